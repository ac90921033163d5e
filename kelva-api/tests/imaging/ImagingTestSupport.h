// Shared helpers of the imaging tests: owning image pointers, a scripted IImage, and reference
// packers for the packed pixel layouts written from the format definitions.
#pragma once

#include "IImage.h"

#include <PfncFormat.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace imaging_test
{

struct Disposer
{
    void operator()(Kelva::IImage* image) const { image->Dispose(); }
};
using ImagePtr = std::unique_ptr<Kelva::IImage, Disposer>;

// An image whose answers the test sets; counts how often its data pointer is read.
class ScriptedImage : public Kelva::IImage
{
public:
    ScriptedImage(std::vector<uint8_t> bytes, size_t width, size_t height, PfncFormat format)
        : m_bytes(std::move(bytes)), m_width(width), m_height(height), m_format(format), m_payload(m_bytes.size())
    {
    }
    void Dispose() override { delete this; }
    size_t GetWidth() const override { return m_width; }
    size_t GetHeight() const override { return m_height; }
    size_t GetOffsetX() const override { return 0; }
    size_t GetOffsetY() const override { return 0; }
    size_t GetPaddingX() const override { return 0; }
    size_t GetPaddingY() const override { return 0; }
    PfncFormat GetPixelFormat() const override { return m_format; }
    uint64_t GetFrameID() const override { return 7; }
    uint64_t GetTimestamp() const override { return 9; }
    size_t GetPayloadSize() const override { return m_payload; }
    bool IsIncomplete() const override { return false; }
    size_t GetBytesFilled() const override { return m_payload; }
    uint8_t* GetData() const override
    {
        ++dataReads;
        return m_bytes.empty() ? nullptr : const_cast<uint8_t*>(m_bytes.data());
    }
    bool HasChunkData() const override { return false; }
    GenApi::INode* GetChunkNode(GenICam::gcstring) const override { return nullptr; }
    Kelva::IImage* Clone() const override { return nullptr; }
    Kelva::IImage* Convert(PfncFormat) const override { return nullptr; }

    // Claims fewer bytes than the buffer holds.
    void SetPayloadSize(size_t bytes) { m_payload = bytes; }

    mutable int dataReads = 0;

private:
    std::vector<uint8_t> m_bytes;
    size_t m_width, m_height;
    PfncFormat m_format;
    size_t m_payload;
};

// Continuous little-endian bit stream, least significant bit first (10p, 12p).
inline std::vector<uint8_t> PackLsbFirst(const std::vector<uint16_t>& values, unsigned bits)
{
    std::vector<uint8_t> out((values.size() * bits + 7) / 8, 0);
    size_t bit = 0;
    for (uint16_t v : values)
        for (unsigned b = 0; b < bits; ++b, ++bit)
            if (v & (1u << b))
                out[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    return out;
}

// The older pair layout (10Packed, 12Packed): high bits of pixel 0, a byte with the low bits of
// both (pixel 0 in the low nibble), high bits of pixel 1. An odd last pixel takes two bytes.
inline std::vector<uint8_t> PackPairs(const std::vector<uint16_t>& values, unsigned bits)
{
    const unsigned low = bits - 8;
    const uint16_t lowMask = static_cast<uint16_t>((1u << low) - 1);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < values.size(); i += 2)
    {
        const uint16_t p0 = values[i];
        out.push_back(static_cast<uint8_t>(p0 >> low));
        if (i + 1 < values.size())
        {
            const uint16_t p1 = values[i + 1];
            out.push_back(static_cast<uint8_t>((p0 & lowMask) | ((p1 & lowMask) << 4)));
            out.push_back(static_cast<uint8_t>(p1 >> low));
        }
        else
        {
            out.push_back(static_cast<uint8_t>(p0 & lowMask));
        }
    }
    return out;
}

} // namespace imaging_test
