// Pixel formats: the GenICam PFNC codes with their PFNC names, plus the kit's polarized formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

// A 32-bit pixel format code. Scoped so that the many short PFNC names (R8, B10, Data8 ...) stay
// out of the global namespace; the underlying type is unsigned because custom codes set bit 31.
enum class PfncFormat : std::uint32_t {
#define KELVA_PFNC_FORMAT(name, code, description) name = code,
#include "PfncTable.inc"
#undef KELVA_PFNC_FORMAT
};

namespace kelva::pfnc {

struct PixelFormatInfo {
  PfncFormat format;
  const char* name;         // the enumerator's name, e.g. "Mono8"
  const char* description;  // UTF-8 display text, e.g. "Monochrome 8-bit"
};

// Every known format in table order (standard, polarized by code, InvalidPixelFormat last).
inline constexpr PixelFormatInfo kPixelFormats[] = {
#define KELVA_PFNC_FORMAT(name, code, description) {PfncFormat::name, #name, description},
#include "PfncTable.inc"
#undef KELVA_PFNC_FORMAT
};
inline constexpr std::size_t kPixelFormatCount = std::size(kPixelFormats);

// Name and description given for codes that are not in the table. The name is no format's name,
// so FindPixelFormat never maps it back to a code.
inline constexpr const char* kUnknownPixelFormatName = "UnknownPixelFormat";
inline constexpr const char* kUnknownPixelFormatDescription = "Unknown pixel format value";

constexpr std::uint32_t ToCode(PfncFormat format) { return static_cast<std::uint32_t>(format); }

// Bits one pixel occupies: bits 16-23 of the code. Holds for any code, known or not.
constexpr unsigned BitsPerPixel(PfncFormat format) { return (ToCode(format) >> 16) & 0xFFu; }

// Custom (non-PFNC) codes have bit 31 set; in this kit these are the polarized formats.
constexpr bool IsCustomFormat(PfncFormat format) { return (ToCode(format) & 0x80000000u) != 0; }

// Table entry of a code, or nullptr when the code is not a known format.
const PixelFormatInfo* FindPixelFormatInfo(PfncFormat format);

// True when the code is in the table (InvalidPixelFormat included).
bool IsKnownPixelFormat(PfncFormat format);

// PFNC name of a code ("Mono8"); "UnknownPixelFormat" when the code is not a known format.
const char* GetPixelFormatName(PfncFormat format);

// Display text of a code; "Unknown pixel format value" for codes not in the table.
const char* GetPixelFormatDescription(PfncFormat format);

// Format of an exact, case-sensitive name ("Mono8"). Leaves `format` unchanged when not found.
bool FindPixelFormat(std::string_view name, PfncFormat& format);

}  // namespace kelva::pfnc
