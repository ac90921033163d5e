/*
 * Answers look-ups by code and by name from the constant table kPixelFormats. The switch, the
 * positions and the table all expand the same list, so a code leads straight to its entry, and the
 * name, description and known checks build on that one search. Name look-ups instead search a
 * sorted index, which is built on first use and only read afterwards.
 */
#include "PfncFormat.h"

#include <algorithm>
#include <array>

namespace kelva::pfnc {
namespace {

// Indexes of kPixelFormats sorted by name, built once so name look-ups are a binary search.
using NameIndex = std::array<std::uint16_t, kPixelFormatCount>;

const NameIndex& SortedByName() {
  // Initialising a function-local static is thread-safe, so concurrent first look-ups still build
  // the index once.
  static const NameIndex index = [] {
    NameIndex sorted{};
    for (std::size_t i = 0; i < kPixelFormatCount; ++i) sorted[i] = static_cast<std::uint16_t>(i);
    std::sort(sorted.begin(), sorted.end(), [](std::uint16_t a, std::uint16_t b) {
      return std::string_view(kPixelFormats[a].name) < std::string_view(kPixelFormats[b].name);
    });
    return sorted;
  }();
  return index;
}

// Position of each format in kPixelFormats.
enum TablePosition : std::size_t {
#define KELVA_PFNC_FORMAT(name, code, description) kPositionOf##name,
#include "PfncTable.inc"
#undef KELVA_PFNC_FORMAT
};

}  // namespace

const PixelFormatInfo* FindPixelFormatInfo(PfncFormat format) {
  // A switch over the generated list: the compiler rejects a duplicate code here.
  switch (format) {
#define KELVA_PFNC_FORMAT(name, code, description) \
  case PfncFormat::name:                           \
    return &kPixelFormats[kPositionOf##name];
#include "PfncTable.inc"
#undef KELVA_PFNC_FORMAT
  }
  // Reached by codes without a case, since the enum can hold any 32-bit value.
  return nullptr;
}

bool IsKnownPixelFormat(PfncFormat format) { return FindPixelFormatInfo(format) != nullptr; }

const char* GetPixelFormatName(PfncFormat format) {
  const PixelFormatInfo* info = FindPixelFormatInfo(format);
  return info ? info->name : kUnknownPixelFormatName;
}

const char* GetPixelFormatDescription(PfncFormat format) {
  const PixelFormatInfo* info = FindPixelFormatInfo(format);
  return info ? info->description : kUnknownPixelFormatDescription;
}

bool FindPixelFormat(std::string_view name, PfncFormat& format) {
  const NameIndex& index = SortedByName();
  auto it = std::lower_bound(index.begin(), index.end(), name, [](std::uint16_t entry, std::string_view key) {
    return std::string_view(kPixelFormats[entry].name) < key;
  });
  // lower_bound yields the first name not less than the key, so "Mono" lands on a longer name and
  // needs this equality check.
  if (it == index.end() || std::string_view(kPixelFormats[*it].name) != name) return false;
  format = kPixelFormats[*it].format;
  return true;
}

}  // namespace kelva::pfnc
