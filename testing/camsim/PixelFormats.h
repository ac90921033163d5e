// The pixel formats the simulator can stream, and how each one is laid out on the wire.
//
// The PFNC codes come from the kit's shared table (platform/pfnc); this file adds the layout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelva::camsim
{

enum class Packing
{
    Bits8,       // one byte per sample
    Bits16,      // little-endian 16-bit word per sample (value in the low bits)
    LsbPacked,   // PFNC "p" formats: samples packed LSB first, no padding bits (10p, 12p)
    GevPacked,   // GigE Vision "Packed" formats: two samples in three bytes (10Packed, 12Packed); the
                 // pairs run on across lines, so an odd line ends inside a pair
};

struct PixelFormatInfo
{
    std::string name;
    uint32_t code = 0;
    unsigned valueBits = 8; // significant bits of one sample
    unsigned channels = 1;  // 3 for RGB8
    Packing packing = Packing::Bits8;
};

const std::vector<PixelFormatInfo>& supportedPixelFormats();
std::optional<PixelFormatInfo> pixelFormatByName(const std::string& name);
std::optional<PixelFormatInfo> pixelFormatByCode(uint32_t code);

// Bytes of one line and of a whole image of this format. Packed images are one continuous bit
// stream without padding between lines (the leader announces none); lineBytes rounds a line
// that ends inside a byte up.
uint64_t lineBytes(const PixelFormatInfo& format, uint32_t width);
uint64_t imageBytes(const PixelFormatInfo& format, uint32_t width, uint32_t height);

// The test pattern: sample (x, y, channel) of frame f is (x + y + f + 64 * channel) modulo
// 2^valueBits. It moves by one step per frame, so tests can compute every expected value.
inline uint32_t patternValue(uint32_t x, uint32_t y, uint64_t frame, unsigned channel, unsigned valueBits)
{
    const uint64_t v = uint64_t(x) + y + frame + 64u * channel;
    return uint32_t(v & ((uint64_t(1) << valueBits) - 1));
}

// Fills `out` (resized to imageBytes) with frame `frame` of the pattern in the format's layout.
void renderPattern(const PixelFormatInfo& format, uint32_t width, uint32_t height, uint64_t frame,
                   std::vector<uint8_t>& out);

// Renders frames of the pattern for one format and width at streaming speed. Line y of frame f
// only depends on (y + f) modulo the value range, so every line is a slice of a few wide rows
// packed once up front: a frame costs one memcpy per line, whatever the packing. Widths whose
// lines do not start on a byte (odd packed tails) fall back to packing sample by sample.
class PatternRenderer
{
public:
    PatternRenderer(const PixelFormatInfo& format, uint32_t width);
    // Writes frame `frame` into `out`, which holds at least imageBytes(format, width, height).
    void render(uint32_t height, uint64_t frame, uint8_t* out) const;

private:
    PixelFormatInfo format_;
    uint32_t width_;
    bool fast_ = false;
    uint64_t range_ = 256;     // number of distinct sample values
    unsigned group_ = 1;       // samples per byte-aligned step along a row
    size_t groupBytes_ = 1;    // bytes of one such step
    size_t lineBytes_ = 0;
    std::vector<std::vector<uint8_t>> rows_; // row r starts at value r, r < group_
};

// Reads sample (x, y, channel) back from an image in the format's layout (the inverse of the
// packing above; used by tests and by anyone checking received frames).
uint32_t sampleAt(const PixelFormatInfo& format, uint32_t width, const uint8_t* image, uint32_t x, uint32_t y,
                  unsigned channel = 0);

} // namespace kelva::camsim
