#include "PixelFormats.h"

#include "PfncFormat.h"

#include <cstring>
#include <stdexcept>

namespace kelva::camsim
{
namespace
{

// The code of each format comes from the kit's shared PFNC table; this list only says how the
// simulator lays each format out.
PixelFormatInfo entry(const std::string& name, unsigned valueBits, unsigned channels, Packing packing)
{
    PfncFormat format = PfncFormat::InvalidPixelFormat;
    if (!kelva::pfnc::FindPixelFormat(name, format))
        throw std::logic_error("pixel format missing from the PFNC table: " + name);
    return {name, static_cast<uint32_t>(format), valueBits, channels, packing};
}

std::vector<PixelFormatInfo> formatTable()
{
    std::vector<PixelFormatInfo> t = {
        entry("Mono8", 8, 1, Packing::Bits8),
        entry("Mono10p", 10, 1, Packing::LsbPacked),
        entry("Mono12p", 12, 1, Packing::LsbPacked),
        entry("Mono12Packed", 12, 1, Packing::GevPacked),
        entry("Mono16", 16, 1, Packing::Bits16),
        entry("BayerGR8", 8, 1, Packing::Bits8),
        entry("BayerRG8", 8, 1, Packing::Bits8),
        entry("BayerGB8", 8, 1, Packing::Bits8),
        entry("BayerBG8", 8, 1, Packing::Bits8),
        entry("BayerRG10", 10, 1, Packing::Bits16),
        entry("BayerRG12", 12, 1, Packing::Bits16),
        entry("RGB8", 8, 3, Packing::Bits8),
    };
    // The kit's polarized formats: four pattern variants per family; in the Bayer families the
    // colour layout turns with the pattern digits.
    struct Family
    {
        const char* stem; // "%s" is replaced by RG, GR, GB, BG in Bayer families
        unsigned bits;
        Packing packing;
    };
    const Family families[] = {
        {"Mono8", 8, Packing::Bits8},
        {"Mono10p", 10, Packing::LsbPacked},
        {"Mono10Packed", 10, Packing::GevPacked},
        {"Mono12p", 12, Packing::LsbPacked},
        {"Mono12Packed", 12, Packing::GevPacked},
        {"Bayer%s8", 8, Packing::Bits8},
        {"Bayer%s10p", 10, Packing::LsbPacked},
        {"Bayer%s10Packed", 10, Packing::GevPacked},
        {"Bayer%s12p", 12, Packing::LsbPacked},
        {"Bayer%s12Packed", 12, Packing::GevPacked},
        {"Mono10", 10, Packing::Bits16},
        {"Mono12", 12, Packing::Bits16},
        {"Bayer%s10", 10, Packing::Bits16},
        {"Bayer%s12", 12, Packing::Bits16},
    };
    const char* patterns[] = {"00", "01", "10", "11"};
    const char* layouts[] = {"RG", "GR", "GB", "BG"};
    for (const Family& f : families)
        for (int v = 0; v < 4; ++v)
        {
            std::string stem = f.stem;
            const auto pos = stem.find("%s");
            if (pos != std::string::npos)
                stem.replace(pos, 2, layouts[v]);
            t.push_back(entry(std::string("Polarized") + patterns[v] + stem, f.bits, 1, f.packing));
        }
    return t;
}

} // namespace

const std::vector<PixelFormatInfo>& supportedPixelFormats()
{
    static const std::vector<PixelFormatInfo> table = formatTable();
    return table;
}

std::optional<PixelFormatInfo> pixelFormatByName(const std::string& name)
{
    for (const auto& f : supportedPixelFormats())
        if (f.name == name)
            return f;
    return std::nullopt;
}

std::optional<PixelFormatInfo> pixelFormatByCode(uint32_t code)
{
    for (const auto& f : supportedPixelFormats())
        if (f.code == code)
            return f;
    return std::nullopt;
}

uint64_t lineBytes(const PixelFormatInfo& format, uint32_t width)
{
    const uint64_t samples = uint64_t(width) * format.channels;
    switch (format.packing)
    {
    case Packing::Bits8:
        return samples;
    case Packing::Bits16:
        return samples * 2;
    case Packing::LsbPacked:
        return (samples * format.valueBits + 7) / 8;
    case Packing::GevPacked:
        return (samples * 12 + 7) / 8;
    }
    return 0;
}

uint64_t imageBytes(const PixelFormatInfo& format, uint32_t width, uint32_t height)
{
    // Packed formats pack the whole image as one bit stream, lines are not padded separately.
    if (format.packing == Packing::LsbPacked)
        return (uint64_t(width) * height * format.channels * format.valueBits + 7) / 8;
    if (format.packing == Packing::GevPacked)
        return (uint64_t(width) * height * format.channels * 12 + 7) / 8;
    return lineBytes(format, width) * height;
}

namespace
{

// Two samples in three bytes: the high bits of each sample in bytes 0 and 2, the low bits
// shared in byte 1 (first sample in the low nibble).
void putGevPackedHalf(uint8_t* p, uint32_t v, bool second, unsigned bits)
{
    const unsigned low = bits - 8;
    const uint8_t lowBits = uint8_t(v & ((1u << low) - 1));
    if (second)
    {
        p[2] = uint8_t(v >> low);
        p[1] = uint8_t((p[1] & 0x0F) | (lowBits << 4));
    }
    else
    {
        p[0] = uint8_t(v >> low);
        p[1] = uint8_t((p[1] & 0xF0) | lowBits);
    }
}

// Sample by sample: the reference layout, and the fallback for widths the fast path cannot slice.
void renderSlow(const PixelFormatInfo& format, uint32_t width, uint32_t height, uint64_t frame,
                std::vector<uint8_t>& out)
{
    out.assign(imageBytes(format, width, height), 0);
    uint8_t* dst = out.data();
    const uint64_t lb = lineBytes(format, width);
    uint64_t bitPos = 0; // LsbPacked runs across lines
    for (uint32_t y = 0; y < height; ++y)
    {
        const bool continuous = format.packing == Packing::LsbPacked || format.packing == Packing::GevPacked;
        uint8_t* line = dst + (continuous ? 0 : y * lb);
        for (uint32_t x = 0; x < width; ++x)
            for (unsigned c = 0; c < format.channels; ++c)
            {
                const uint32_t v = patternValue(x, y, frame, c, format.valueBits);
                const uint64_t s = uint64_t(x) * format.channels + c;
                switch (format.packing)
                {
                case Packing::Bits8:
                    line[s] = uint8_t(v);
                    break;
                case Packing::Bits16:
                    line[2 * s] = uint8_t(v);
                    line[2 * s + 1] = uint8_t(v >> 8);
                    break;
                case Packing::LsbPacked:
                    for (unsigned b = 0; b < format.valueBits; ++b, ++bitPos)
                        if (v & (1u << b))
                            dst[bitPos / 8] |= uint8_t(1u << (bitPos % 8));
                    break;
                case Packing::GevPacked:
                {
                    // Pairs count across lines; a lone last sample of the image ends after two bytes.
                    const uint64_t g = uint64_t(y) * width * format.channels + s;
                    putGevPackedHalf(dst + (g / 2) * 3, v, g % 2 == 1, format.valueBits);
                    break;
                }
                }
            }
    }
}

unsigned storageBits(const PixelFormatInfo& f)
{
    switch (f.packing)
    {
    case Packing::Bits8: return 8;
    case Packing::Bits16: return 16;
    case Packing::LsbPacked: return f.valueBits;
    case Packing::GevPacked: return 12;
    }
    return 8;
}

} // namespace

PatternRenderer::PatternRenderer(const PixelFormatInfo& format, uint32_t width)
    : format_(format), width_(width), range_(uint64_t(1) << format.valueBits)
{
    const unsigned bits = storageBits(format);
    const uint64_t samples = uint64_t(width) * format.channels;
    fast_ = (samples * bits) % 8 == 0 && (format.packing != Packing::GevPacked || samples % 2 == 0);
    if (!fast_)
        return;
    // Smallest step of samples that ends on a byte boundary: 1 for 8/16 bits, 4 for 10p, 2 for 12p.
    group_ = 1;
    while ((uint64_t(group_) * format.channels * bits) % 8 != 0)
        ++group_;
    groupBytes_ = size_t(uint64_t(group_) * format.channels * bits / 8);
    lineBytes_ = size_t(samples * bits / 8);
    // Row r is a line of width + range samples whose first value is r; the line that starts at
    // value s is row (s mod group) from sample s - (s mod group) on.
    rows_.resize(group_);
    for (unsigned r = 0; r < group_; ++r)
        renderSlow(format, uint32_t(width + range_), 1, r, rows_[r]);
}

void PatternRenderer::render(uint32_t height, uint64_t frame, uint8_t* out) const
{
    if (!fast_)
    {
        std::vector<uint8_t> image;
        renderSlow(format_, width_, height, frame, image);
        std::memcpy(out, image.data(), image.size());
        return;
    }
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint64_t start = (y + frame) & (range_ - 1);
        const std::vector<uint8_t>& row = rows_[start % group_];
        std::memcpy(out + size_t(y) * lineBytes_, row.data() + size_t(start / group_) * groupBytes_, lineBytes_);
    }
}

void renderPattern(const PixelFormatInfo& format, uint32_t width, uint32_t height, uint64_t frame,
                   std::vector<uint8_t>& out)
{
    out.resize(imageBytes(format, width, height));
    PatternRenderer(format, width).render(height, frame, out.data());
}

uint32_t sampleAt(const PixelFormatInfo& format, uint32_t width, const uint8_t* image, uint32_t x, uint32_t y,
                  unsigned channel)
{
    const uint64_t s = uint64_t(x) * format.channels + channel;
    const uint64_t lb = lineBytes(format, width);
    switch (format.packing)
    {
    case Packing::Bits8:
        return image[y * lb + s];
    case Packing::Bits16:
        return uint32_t(image[y * lb + 2 * s]) | (uint32_t(image[y * lb + 2 * s + 1]) << 8);
    case Packing::LsbPacked:
    {
        uint64_t bit = (uint64_t(y) * width * format.channels + s) * format.valueBits;
        uint32_t v = 0;
        for (unsigned b = 0; b < format.valueBits; ++b, ++bit)
            if (image[bit / 8] & (1u << (bit % 8)))
                v |= 1u << b;
        return v;
    }
    case Packing::GevPacked:
    {
        const uint64_t g = uint64_t(y) * width * format.channels + s;
        const uint8_t* p = image + (g / 2) * 3;
        const unsigned low = format.valueBits - 8;
        const uint32_t mask = (1u << low) - 1;
        if (g % 2 == 0)
            return (uint32_t(p[0]) << low) | (p[1] & mask);
        return (uint32_t(p[2]) << low) | ((p[1] >> 4) & mask);
    }
    }
    return 0;
}

} // namespace kelva::camsim
