// GVSP wire format: the one place that reads stream datagrams and writes PACKETRESEND
// commands. Every field read checks the datagram size first; all values are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gvsp
{

// Big-endian accessors. Callers check the size before reading.
inline uint16_t be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t be24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
inline uint32_t be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint64_t be64(const uint8_t* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }
inline uint64_t be56(const uint8_t* p) { return (uint64_t(be24(p)) << 32) | be32(p + 3); }
inline void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline void put64(uint8_t* p, uint64_t v) { put32(p, uint32_t(v >> 32)); put32(p + 4, uint32_t(v)); }

constexpr size_t kHeaderSize16 = 8;
constexpr size_t kHeaderSizeExtended = 20;

enum PacketFormat : uint8_t
{
    kFormatLeader = 1,
    kFormatTrailer = 2,
    kFormatGeneric = 3,
    kFormatMultiPart = 7,
    kFormatGenDC = 8,
};

enum PayloadType : uint16_t
{
    kPayloadImage = 0x0001,
    kPayloadRawData = 0x0002,
    kPayloadChunkData = 0x0004,
    kPayloadExtendedChunk = 0x0005,
    kPayloadJpeg = 0x0006,
    kPayloadJpeg2000 = 0x0007,
    kPayloadMultiPart = 0x000A,
    kPayloadGenDC = 0x000B,
    kPayloadImageExtendedChunk = 0x4001,
    kPayloadJpegExtendedChunk = 0x4006,
    kPayloadJpeg2000ExtendedChunk = 0x4007,
    kPayloadMultiPartExtendedChunk = 0x400A,
};

constexpr uint16_t kStatusResent16 = 0x0100;   // 16-bit mode marks resent packets in the status
constexpr uint16_t kStatusDataOverrun = 0x800D; // still carries usable data

// The common GVSP header of one datagram.
struct Header
{
    uint16_t status = 0;
    uint16_t flags = 0;      // extended ids only: bit 0 resent, bit 1 earlier blocks dropped
    bool extended = false;
    uint8_t format = 0;
    uint64_t blockId = 0;
    uint32_t packetId = 0;
    size_t headerSize = 0;   // 8 or 20
};

// Reads the header. False when the datagram is too short for the header its flag announces.
bool parseHeader(const uint8_t* data, size_t length, Header& out);
// Answers to a resend request for a packet the camera no longer has.
inline bool isGoneForGood(uint16_t status) { return status == 0x800C || status == 0x8011 || status == 0x8012; }

inline bool isResent(const Header& h)
{
    return h.extended ? (h.flags & 0x0001) != 0 : h.status == kStatusResent16;
}
inline bool cameraDroppedBlocks(const Header& h) { return h.extended && (h.flags & 0x0002) != 0; }

// Leader payload (after the GVSP header).
struct Leader
{
    uint16_t payloadType = 0;
    uint64_t timestamp = 0;
    // image payloads
    uint32_t pixelFormat = 0, width = 0, height = 0, offsetX = 0, offsetY = 0;
    uint16_t paddingX = 0, paddingY = 0;
    bool hasImageInfo = false;
    // other payload types read their own fields through leaderU32/leaderU64 below
};
// False when the leader is shorter than its common fields (type and timestamp).
bool parseLeader(const uint8_t* payload, size_t length, Leader& out);
// A field of the leader payload; false (and 0) when it lies beyond the datagram.
bool leaderU32(const uint8_t* payload, size_t length, size_t offset, uint32_t& out);
bool leaderU64(const uint8_t* payload, size_t length, size_t offset, uint64_t& out);
bool leaderU8(const uint8_t* payload, size_t length, size_t offset, uint8_t& out);

// Trailer payload (after the GVSP header).
struct Trailer
{
    uint16_t payloadType = 0;
    uint32_t height = 0;     // bytes 4..7
    uint32_t value8 = 0;     // bytes 8..11
    uint32_t value12 = 0;    // bytes 12..15
    bool hasHeight = false;
    bool hasValue8 = false;
    bool hasValue12 = false;
};
// False when even the payload type is missing.
bool parseTrailer(const uint8_t* payload, size_t length, Trailer& out);

// Multi-part payload: 8-byte part header, data follows.
constexpr size_t kMultiPartHeaderSize = 8;
struct MultiPartHeader
{
    uint8_t partId = 0;
    uint64_t offset = 0;     // 56-bit byte offset in the block
};
bool parseMultiPartHeader(const uint8_t* payload, size_t length, MultiPartHeader& out);

// GenDC payload: 16-byte header, data follows.
constexpr size_t kGenDCHeaderSize = 16;
struct GenDCHeader
{
    uint32_t dataSize = 0;
    uint64_t offset = 0;
    uint8_t flags = 0;
};
bool parseGenDCHeader(const uint8_t* payload, size_t length, GenDCHeader& out);

// PACKETRESEND command: 20 bytes with 16-bit ids, 28 with extended ids. Returns its size.
constexpr size_t kResendSize16 = 20;
constexpr size_t kResendSizeExtended = 28;
constexpr uint16_t kCommandPacketResend = 0x0040;
size_t buildPacketResend(uint8_t* out, size_t capacity, uint16_t requestId, uint64_t blockId,
                         uint32_t firstPacket, uint32_t lastPacket, bool extended);

// Test packet payload sequence: a 16-bit register from 0xFFFF; each byte is the low 8 bits,
// then the register shifts right, xor 0x8016 when a 1 was shifted out.
class TestSequence
{
public:
    uint8_t next()
    {
        uint8_t value = uint8_t(reg_);
        bool out = reg_ & 1;
        reg_ = uint16_t(reg_ >> 1);
        if (out)
            reg_ ^= 0x8016;
        return value;
    }

private:
    uint16_t reg_ = 0xFFFF;
};

// Bytes per pixel of a PFNC pixel format: 2 for 9 to 15 bits, else bits / 8.
inline uint32_t bytesPerPixel(uint32_t pixelFormat)
{
    uint32_t bits = (pixelFormat >> 16) & 0xFF;
    if (bits >= 9 && bits <= 15)
        return 2;
    return bits / 8;
}

} // namespace gvsp
