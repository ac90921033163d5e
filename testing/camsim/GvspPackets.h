// GVSP datagrams the camera sends: headers, leader, trailer, test packet.
#pragma once

#include "Wire.h"

#include <cstdint>
#include <vector>

namespace kelva::camsim
{

namespace gvsp
{
enum Format : uint8_t
{
    Leader = 1,
    Trailer = 2,
    Payload = 3,
};
enum PayloadType : uint16_t
{
    Image = 0x0001,
    ImageExtendedChunk = 0x4001,
};
constexpr size_t ipUdpOverhead = 28;
constexpr size_t headerSize16 = 8;
constexpr size_t headerSizeExtended = 20;
constexpr size_t leaderImageSize = 36;
constexpr size_t trailerImageSize = 8;
constexpr size_t trailerChunkSize = 16;
constexpr uint16_t flagResent = 0x0001; // extended header flags
constexpr uint16_t statusResent16 = 0x0100; // 16-bit mode: a resent packet carries this status
} // namespace gvsp

inline size_t gvspHeaderSize(bool extendedIds) { return extendedIds ? gvsp::headerSizeExtended : gvsp::headerSize16; }

// Writes a GVSP header at `out` (gvspHeaderSize bytes). In 16-bit mode the block id is cut to
// 16 bits and the packet id to 24 bits.
void writeGvspHeader(uint8_t* out, bool extendedIds, uint16_t status, uint64_t blockId, uint8_t format,
                     uint32_t packetId, bool resent);

struct ImageLeader
{
    uint16_t payloadType = gvsp::Image;
    uint64_t timestamp = 0;
    uint32_t pixelFormat = 0, width = 0, height = 0, offsetX = 0, offsetY = 0;
    uint16_t paddingX = 0, paddingY = 0;
};
// Leader payload (after the GVSP header).
std::vector<uint8_t> buildImageLeader(const ImageLeader& l);

struct ImageTrailer
{
    uint16_t payloadType = gvsp::Image;
    uint32_t height = 0;
    uint32_t chunkPayloadLength = 0; // extended chunk payload only
    uint32_t chunkLayoutId = 0;
};
std::vector<uint8_t> buildImageTrailer(const ImageTrailer& t);

// Test packet payload: bytes of the 16-bit LFSR that starts at 0xFFFF and shifts right,
// folding in 0x8016 when a one falls out.
std::vector<uint8_t> testPattern(size_t bytes);

// Received GVSP header (for tests and tools that read the simulator's stream).
struct GvspHeader
{
    uint16_t status = 0;
    uint16_t flags = 0;
    bool extendedIds = false;
    uint8_t format = 0;
    uint64_t blockId = 0;
    uint32_t packetId = 0;
    size_t size = 0; // header bytes
};
GvspHeader parseGvspHeader(const WireReader& r);

} // namespace kelva::camsim
