// Builders of GVSP datagrams for the stream tests.
#pragma once

#include <cstdint>
#include <vector>

namespace streamtest
{

struct IdForm
{
    bool extended = false;
};

// Deterministic pixel content of a block: byte i of block b.
inline uint8_t pixel(uint64_t block, uint32_t i) { return uint8_t(i * 7 + block * 13 + (i >> 8)); }

std::vector<uint8_t> gvspHeader(IdForm form, uint16_t status, uint16_t flags, uint64_t block, uint8_t format,
                                uint32_t packetId);
std::vector<uint8_t> leader(IdForm form, uint64_t block, uint32_t pixelFormat, uint32_t width, uint32_t height,
                            uint64_t timestamp, uint16_t payloadType = 0x0001);
std::vector<uint8_t> trailer(IdForm form, uint64_t block, uint32_t packetId, uint32_t height,
                             uint16_t payloadType = 0x0001);
// Payload packet `id` (1-based) of a block of `payloadSize` bytes cut into `packetPayload` pieces.
std::vector<uint8_t> payload(IdForm form, uint64_t block, uint32_t id, uint32_t payloadSize, uint32_t packetPayload,
                             bool resent = false, uint16_t status = 0);

} // namespace streamtest
