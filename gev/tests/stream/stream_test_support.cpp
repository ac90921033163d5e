/*
 * Builds GVSP datagrams as byte vectors for the stream tests. gvspHeader writes the 8-byte short
 * header or the 20-byte extended one, and leader, trailer and payload append their body to its
 * result. Bytes that no builder sets stay zero.
 */
#include "stream_test_support.h"

#include "gvsp_packets.h"

namespace streamtest
{

std::vector<uint8_t> gvspHeader(IdForm form, uint16_t status, uint16_t flags, uint64_t block, uint8_t format,
                                uint32_t packetId)
{
    std::vector<uint8_t> d(form.extended ? 20 : 8, 0);
    gvsp::put16(d.data(), status);
    if (form.extended)
    {
        gvsp::put16(d.data() + 2, flags);
        d[4] = uint8_t(0x80 | format);
        gvsp::put64(d.data() + 8, block);
        gvsp::put32(d.data() + 16, packetId);
    }
    else
    {
        // The short form has room for 16 bits of block and 24 bits of packetId, so block 0x10001
        // goes out as 1.
        gvsp::put16(d.data() + 2, uint16_t(block));
        d[4] = format;
        d[5] = uint8_t(packetId >> 16);
        d[6] = uint8_t(packetId >> 8);
        d[7] = uint8_t(packetId);
    }
    return d;
}

std::vector<uint8_t> leader(IdForm form, uint64_t block, uint32_t pixelFormat, uint32_t width, uint32_t height,
                            uint64_t timestamp, uint16_t payloadType)
{
    auto d = gvspHeader(form, 0, 0, block, gvsp::kFormatLeader, 0);
    size_t at = d.size();
    d.resize(at + 36, 0);
    uint8_t* p = d.data() + at;
    gvsp::put16(p + 2, payloadType);
    gvsp::put64(p + 4, timestamp);
    gvsp::put32(p + 12, pixelFormat);
    gvsp::put32(p + 16, width);
    gvsp::put32(p + 20, height);
    return d;
}

std::vector<uint8_t> trailer(IdForm form, uint64_t block, uint32_t packetId, uint32_t height, uint16_t payloadType)
{
    auto d = gvspHeader(form, 0, 0, block, gvsp::kFormatTrailer, packetId);
    size_t at = d.size();
    d.resize(at + 8, 0);
    gvsp::put16(d.data() + at + 2, payloadType);
    gvsp::put32(d.data() + at + 4, height);
    return d;
}

std::vector<uint8_t> payload(IdForm form, uint64_t block, uint32_t id, uint32_t payloadSize, uint32_t packetPayload,
                             bool resent, uint16_t status)
{
    uint16_t flags = 0;
    // The extended form marks a resent packet by a flag; the short form has no flags field, so the
    // mark replaces the caller's status.
    if (resent)
    {
        if (form.extended)
            flags = 1;
        else
            status = gvsp::kStatusResent16;
    }
    auto d = gvspHeader(form, status, flags, block, gvsp::kFormatGeneric, id);
    // Ids start at 1. With 250 bytes in pieces of 100, id 3 covers 200 to 249, and id 4 yields a
    // bare header.
    uint32_t begin = (id - 1) * packetPayload;
    uint32_t end = begin + packetPayload < payloadSize ? begin + packetPayload : payloadSize;
    for (uint32_t i = begin; i < end; ++i)
        d.push_back(pixel(block, i));
    return d;
}

} // namespace streamtest
