/*
 * Turns raw stream datagrams into plain structs and builds the command that asks for packets
 * again. parseHeader comes first, since its headerSize tells where the payload starts that the
 * other parsers expect, and its format tells which kind of payload follows. The parsers keep no
 * state and copy values out, so the results outlive the receive buffer. A false return means too
 * few bytes; values are not checked for plausibility.
 */
#include "gvsp_packets.h"

namespace gvsp
{

namespace
{

// One field of a leader at `offset`; 0 and false when the leader is too short to hold it.
template <typename T, typename Read>
bool readLeaderField(const uint8_t* payload, size_t length, size_t offset, T& out, Read read)
{
    out = 0;
    // The field's last byte counts too: a 4-byte field at offset 12 needs a length of at least 16.
    if (offset + sizeof(T) > length)
        return false;
    out = read(payload + offset);
    return true;
}

} // namespace

bool parseHeader(const uint8_t* data, size_t length, Header& out)
{
    if (length < kHeaderSize16)
        return false;
    out.status = be16(data);
    // Byte 4 lies at the same place in both header forms, so it can be read before the form is
    // known. 0x81 gives extended with format 1.
    out.extended = (data[4] & 0x80) != 0;
    out.format = data[4] & 0x0F;
    if (!out.extended)
    {
        out.flags = 0;
        out.blockId = be16(data + 2);
        out.packetId = be24(data + 5);
        out.headerSize = kHeaderSize16;
        return true;
    }
    // On this failure status, extended and format are already set, so out is usable only after
    // true.
    if (length < kHeaderSizeExtended)
        return false;
    out.flags = be16(data + 2);
    out.blockId = be64(data + 8);
    out.packetId = be32(data + 16);
    out.headerSize = kHeaderSizeExtended;
    return true;
}

bool parseLeader(const uint8_t* payload, size_t length, Leader& out)
{
    out = Leader{};
    if (length < 12)
        return false;
    out.payloadType = be16(payload + 2);
    out.timestamp = be64(payload + 4);
    // Length alone decides this, not payloadType: hasImageInfo says that bytes 12 to 35 were
    // present, and the caller still has to check the type.
    if (length >= 36)
    {
        out.pixelFormat = be32(payload + 12);
        out.width = be32(payload + 16);
        out.height = be32(payload + 20);
        out.offsetX = be32(payload + 24);
        out.offsetY = be32(payload + 28);
        out.paddingX = be16(payload + 32);
        out.paddingY = be16(payload + 34);
        out.hasImageInfo = true;
    }
    return true;
}

bool leaderU32(const uint8_t* payload, size_t length, size_t offset, uint32_t& out)
{
    return readLeaderField(payload, length, offset, out, be32);
}

bool leaderU64(const uint8_t* payload, size_t length, size_t offset, uint64_t& out)
{
    return readLeaderField(payload, length, offset, out, be64);
}

bool leaderU8(const uint8_t* payload, size_t length, size_t offset, uint8_t& out)
{
    return readLeaderField(payload, length, offset, out, [](const uint8_t* p) { return *p; });
}

bool parseTrailer(const uint8_t* payload, size_t length, Trailer& out)
{
    out = Trailer{};
    if (length < 4)
        return false;
    out.payloadType = be16(payload + 2);
    // Each optional field stands on its own length check, so a 10-byte trailer yields height but
    // leaves hasValue8 false.
    if (length >= 8)
    {
        out.height = be32(payload + 4);
        out.hasHeight = true;
    }
    if (length >= 12)
    {
        out.value8 = be32(payload + 8);
        out.hasValue8 = true;
    }
    if (length >= 16)
    {
        out.value12 = be32(payload + 12);
        out.hasValue12 = true;
    }
    return true;
}

bool parseMultiPartHeader(const uint8_t* payload, size_t length, MultiPartHeader& out)
{
    if (length < kMultiPartHeaderSize)
        return false;
    out.partId = payload[0];
    out.offset = be56(payload + 1);
    return true;
}

bool parseGenDCHeader(const uint8_t* payload, size_t length, GenDCHeader& out)
{
    if (length < kGenDCHeaderSize)
        return false;
    out.dataSize = be32(payload);
    out.offset = be64(payload + 4);
    out.flags = payload[12];
    return true;
}

size_t buildPacketResend(uint8_t* out, size_t capacity, uint16_t requestId, uint64_t blockId,
                         uint32_t firstPacket, uint32_t lastPacket, bool extended)
{
    const size_t size = extended ? kResendSizeExtended : kResendSize16;
    if (capacity < size)
        return 0;
    out[0] = 0x42;
    out[1] = extended ? 0x10 : 0x00;
    put16(out + 2, kCommandPacketResend);
    // The length field leaves out the 8 command header bytes: 12 for the short form, 20 for the
    // extended one.
    put16(out + 4, uint16_t(size - 8));
    put16(out + 6, requestId);
    put16(out + 8, 0); // stream channel index
    // Short ids keep the low 16 bits, so block 0x12345 goes out as 0x2345. Extended commands put 0
    // here and append the full id at byte 20.
    put16(out + 10, extended ? 0 : uint16_t(blockId));
    put32(out + 12, firstPacket);
    put32(out + 16, lastPacket);
    if (extended)
        put64(out + 20, blockId);
    return size;
}

} // namespace gvsp
