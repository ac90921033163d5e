/*
 * Lays out the camera's stream packets byte by byte and reads their headers back. The payload
 * builders leave out the header, so a sender puts it in front with writeGvspHeader.
 * parseGvspHeader undoes that header, and its size field tells where the payload starts.
 */
#include "GvspPackets.h"

namespace kelva::camsim
{

void writeGvspHeader(uint8_t* out, bool extendedIds, uint16_t status, uint64_t blockId, uint8_t format,
                     uint32_t packetId, bool resent)
{
    putU16(out, status);
    if (extendedIds)
    {
        putU16(out + 2, resent ? gvsp::flagResent : 0);
        // Bit 0x80 of byte 4 marks the 20-byte header, and parseGvspHeader tells the two forms
        // apart by it; format 3 gives byte 0x83.
        putU32(out + 4, uint32_t(0x80 | (format & 0x0F)) << 24);
        putU64(out + 8, blockId);
        putU32(out + 16, packetId);
    }
    else
    {
        // There is no flags field here, so `resent` has no effect and the caller marks a resend
        // through `status`. Block id 0x10001 goes out as 1.
        putU16(out + 2, uint16_t(blockId));
        putU32(out + 4, (uint32_t(format & 0x0F) << 24) | (packetId & 0x00FFFFFF));
    }
}

std::vector<uint8_t> buildImageLeader(const ImageLeader& l)
{
    // Zero-filled, so the first two bytes, which no line below writes, go out as 0.
    std::vector<uint8_t> p(gvsp::leaderImageSize, 0);
    putU16(&p[2], l.payloadType);
    putU64(&p[4], l.timestamp);
    putU32(&p[12], l.pixelFormat);
    putU32(&p[16], l.width);
    putU32(&p[20], l.height);
    putU32(&p[24], l.offsetX);
    putU32(&p[28], l.offsetY);
    putU16(&p[32], l.paddingX);
    putU16(&p[34], l.paddingY);
    return p;
}

std::vector<uint8_t> buildImageTrailer(const ImageTrailer& t)
{
    const bool chunk = t.payloadType == gvsp::ImageExtendedChunk;
    std::vector<uint8_t> p(chunk ? gvsp::trailerChunkSize : gvsp::trailerImageSize, 0);
    putU16(&p[2], t.payloadType);
    putU32(&p[4], t.height);
    if (chunk)
    {
        putU32(&p[8], t.chunkPayloadLength);
        putU32(&p[12], t.chunkLayoutId);
    }
    return p;
}

std::vector<uint8_t> testPattern(size_t bytes)
{
    std::vector<uint8_t> out(bytes);
    uint16_t reg = 0xFFFF;
    for (size_t i = 0; i < bytes; ++i)
    {
        // The low byte goes out before the shift: 0xFFFF gives FF, then 0x7FFF ^ 0x8016 = 0xFFE9
        // gives E9.
        out[i] = uint8_t(reg);
        const bool carry = reg & 1;
        reg = uint16_t(reg >> 1);
        if (carry)
            reg ^= 0x8016;
    }
    return out;
}

GvspHeader parseGvspHeader(const WireReader& r)
{
    GvspHeader h;
    h.status = r.u16(0);
    // Byte 4 holds the format in both layouts, so it can be read before the layout is known.
    const uint8_t formatByte = r.u8(4);
    h.extendedIds = (formatByte & 0x80) != 0;
    h.format = formatByte & 0x0F;
    if (h.extendedIds)
    {
        h.flags = r.u16(2);
        h.blockId = r.u64(8);
        h.packetId = r.u32(16);
        h.size = gvsp::headerSizeExtended;
    }
    else
    {
        h.blockId = r.u16(2);
        h.packetId = r.u32(4) & 0x00FFFFFF;
        h.size = gvsp::headerSize16;
    }
    return h;
}

} // namespace kelva::camsim
