/*
 * Translates between GVCP datagrams and plain structs: command bodies are parsed into values,
 * while acknowledges and events are built as complete byte vectors. The header is checked first,
 * and its length and flags then steer most of the body parsers. A bad header gives an empty
 * result, whereas a body whose length does not fit its command throws MalformedPacket. Offsets in
 * the parsers and in buildEvent count from the start of the packet, so a body begins at 8.
 */
#include "GvcpPackets.h"

#include <algorithm>

namespace kelva::camsim
{

std::optional<CommandHeader> parseCommandHeader(const WireReader& r)
{
    if (!r.has(0, gvcp::headerSize) || r.u8(0) != gvcp::key)
        return std::nullopt;
    CommandHeader h;
    h.flags = r.u8(1);
    h.command = r.u16(2);
    h.length = r.u16(4);
    h.requestId = r.u16(6);
    // The announced length must really be present, so body parsers can test h.length alone before
    // they read.
    if (!r.has(gvcp::headerSize, h.length))
        return std::nullopt;
    return h;
}

std::vector<uint8_t> buildAck(uint16_t status, uint16_t ackCommand, uint16_t ackId, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> out(gvcp::headerSize + payload.size());
    putU16(&out[0], status);
    putU16(&out[2], ackCommand);
    // The length field counts the payload without the header and has 16 bits, so a payload must
    // stay below 65536 bytes.
    putU16(&out[4], uint16_t(payload.size()));
    putU16(&out[6], ackId);
    std::copy(payload.begin(), payload.end(), out.begin() + gvcp::headerSize);
    return out;
}

std::vector<uint8_t> buildPendingAck(uint16_t ackId, uint16_t milliseconds)
{
    // The time goes in the last two of the four payload bytes; the first two stay zero.
    std::vector<uint8_t> payload(4, 0);
    putU16(&payload[2], milliseconds);
    return buildAck(gvcp::Success, gvcp::PendingAck, ackId, payload);
}

namespace
{
// Relies on the buffer being zeroed beforehand: only the characters are copied. A 20-character
// text in a 16-byte field keeps 15, and the last byte remains NUL.
void putText(std::vector<uint8_t>& p, size_t offset, size_t field, const std::string& text)
{
    // Fields are NUL-padded; a text that fills its field is cut one short to keep a NUL.
    const size_t n = std::min(text.size(), field - 1);
    std::copy_n(text.begin(), n, p.begin() + offset);
}
} // namespace

std::vector<uint8_t> buildDiscoveryAck(uint16_t ackId, const DeviceIdentity& id)
{
    // Offsets here are relative to the payload, since buildAck puts the header in front; bytes not
    // set below stay zero.
    std::vector<uint8_t> p(gvcp::discoveryPayloadSize, 0);
    putU16(&p[0], id.versionMajor);
    putU16(&p[2], id.versionMinor);
    putU32(&p[4], id.deviceMode);
    // The six MAC bytes are split into a high part of two and a low part of four:
    // 02:11:22:33:44:55 gives 0x0211 here and 0x22334455 at 12.
    putU16(&p[10], uint16_t((id.mac[0] << 8) | id.mac[1]));
    putU32(&p[12], getU32(&id.mac[2]));
    putU32(&p[16], id.ipConfigOptions);
    putU32(&p[20], id.ipConfigCurrent);
    putU32(&p[36], id.ip);
    putU32(&p[52], id.mask);
    putU32(&p[68], id.gateway);
    putText(p, 72, 32, id.manufacturer);
    putText(p, 104, 32, id.model);
    putText(p, 136, 32, id.deviceVersion);
    putText(p, 168, 48, id.manufacturerInfo);
    putText(p, 216, 16, id.serial);
    putText(p, 232, 16, id.userName);
    return buildAck(gvcp::Success, gvcp::DiscoveryAck, ackId, p);
}

ForceIpCommand parseForceIp(const WireReader& r)
{
    ForceIpCommand c;
    const uint8_t* mac = r.bytes(10, 6);
    std::copy_n(mac, 6, c.mac.begin());
    c.ip = r.u32(28);
    c.mask = r.u32(44);
    c.gateway = r.u32(60);
    return c;
}

std::vector<uint32_t> parseReadReg(const WireReader& r, const CommandHeader& h)
{
    // An empty list is refused as well, so the result holds at least one address.
    if (h.length == 0 || h.length % 4 != 0)
        throw MalformedPacket("READREG length is not a multiple of 4");
    std::vector<uint32_t> addresses;
    for (size_t off = 0; off < h.length; off += 4)
        addresses.push_back(r.u32(gvcp::headerSize + off));
    return addresses;
}

std::vector<std::pair<uint32_t, uint32_t>> parseWriteReg(const WireReader& r, const CommandHeader& h)
{
    // Each entry is an address followed by its value; a length of 12 is refused because it would
    // end in half a pair. Order is kept as sent.
    if (h.length == 0 || h.length % 8 != 0)
        throw MalformedPacket("WRITEREG length is not a multiple of 8");
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (size_t off = 0; off < h.length; off += 8)
        pairs.emplace_back(r.u32(gvcp::headerSize + off), r.u32(gvcp::headerSize + off + 4));
    return pairs;
}

ReadMemCommand parseReadMem(const WireReader& r, const CommandHeader& h)
{
    if (h.length < 8)
        throw MalformedPacket("READMEM shorter than 8 bytes");
    // The count sits in the low half of the second word, so the two bytes at 12 are skipped.
    return {r.u32(8), r.u16(14)};
}

WriteMemCommand parseWriteMem(const WireReader& r, const CommandHeader& h)
{
    // Without this check the unsigned subtraction below would wrap to a huge size. A length of
    // exactly 4 passes and gives empty data.
    if (h.length < 4)
        throw MalformedPacket("WRITEMEM shorter than 4 bytes");
    WriteMemCommand c;
    c.address = r.u32(8);
    const uint8_t* d = r.bytes(12, h.length - 4u);
    c.data.assign(d, d + (h.length - 4u));
    return c;
}

PacketResendCommand parsePacketResend(const WireReader& r, const CommandHeader& h)
{
    PacketResendCommand c;
    c.extendedIds = (h.flags & gvcp::flagExtendedIds) != 0;
    // The extended form is 8 bytes longer because its 64-bit block id follows the packet range, at
    // 20 to 27.
    if (h.length < (c.extendedIds ? 20 : 12))
        throw MalformedPacket("PACKETRESEND too short");
    c.streamChannel = r.u16(8);
    // Without extended ids only the low 24 bits form the packet id: 0x01000005 is read as 5.
    c.firstPacket = r.u32(12) & (c.extendedIds ? 0xFFFFFFFFu : 0x00FFFFFFu);
    c.lastPacket = r.u32(16) & (c.extendedIds ? 0xFFFFFFFFu : 0x00FFFFFFu);
    c.blockId = c.extendedIds ? r.u64(20) : r.u16(10);
    return c;
}

ActionCommand parseAction(const WireReader& r, const CommandHeader& h)
{
    ActionCommand c;
    c.scheduled = (h.flags & gvcp::flagScheduledAction) != 0;
    // A scheduled action needs 8 more bytes for the time at 20; otherwise actionTime keeps its
    // default.
    if (h.length < (c.scheduled ? 20 : 12))
        throw MalformedPacket("ACTION too short");
    c.deviceKey = r.u32(8);
    c.groupKey = r.u32(12);
    c.groupMask = r.u32(16);
    if (c.scheduled)
        c.actionTime = r.u64(20);
    return c;
}

std::vector<uint8_t> buildEvent(uint16_t requestId, const EventMessage& e, bool extendedIds)
{
    // Extended ids widen the block id to 64 bits and move it behind the 16-bit fields, which
    // pushes the timestamp from 16 to 24.
    const size_t eventHeader = extendedIds ? 24 : 16;
    std::vector<uint8_t> out(gvcp::headerSize + eventHeader + e.data.size(), 0);
    out[0] = gvcp::key;
    out[1] = uint8_t(gvcp::flagAckRequired | (extendedIds ? gvcp::flagExtendedIds : 0));
    // The presence of data alone chooses the command, and the length below covers event header and
    // data together.
    putU16(&out[2], e.data.empty() ? gvcp::Event : gvcp::EventData);
    putU16(&out[4], uint16_t(eventHeader + e.data.size()));
    putU16(&out[6], requestId);
    putU16(&out[10], e.eventId);
    putU16(&out[12], e.streamChannel);
    if (extendedIds)
    {
        putU64(&out[16], e.blockId);
        putU64(&out[24], e.timestamp);
    }
    else
    {
        // The short form carries only the low 16 bits of the block id, so 65537 goes out as 1.
        putU16(&out[14], uint16_t(e.blockId));
        putU64(&out[16], e.timestamp);
    }
    std::copy(e.data.begin(), e.data.end(), out.begin() + gvcp::headerSize + eventHeader);
    return out;
}

} // namespace kelva::camsim
