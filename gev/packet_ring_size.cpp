// The packet ring's geometry: what it must keep, and what a given ring keeps.
#include "packet_ring_size.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace
{

// A block must take the largest packet the ring may see: a run of datagrams handed over as one
// (64 KiB) or a datagram of the link's MTU. What 100 Mbit/s brings within the retire period is
// then a good part of a block, so that slow lines do not leave blocks near empty; the period is
// also what the last packets of a frame may wait before the reader sees them.
constexpr uint32_t kRetireMs = 4;
constexpr double kSlowestLine = 100e6;     // bits/s: the slowest line the ring keeps up with
constexpr size_t kMinRingSize = 8 << 20;   // room for a few ms of a 10 Gbit/s line
constexpr size_t kMaxRingSize = 512 << 20; // the largest receive buffer the socket path asks for
constexpr size_t kMinLimit = 1 << 20;
constexpr uint32_t kLargestRun = 65535; // IP datagram of a run handed over whole
constexpr size_t kBlockHeader = 48;     // the block descriptor, aligned
constexpr size_t kPacketHeader = 92;    // tpacket3 header, link address, virtio header, aligned
constexpr size_t kEthernetHeader = 14;
constexpr size_t kWireOverhead = 38;    // Ethernet header, FCS, preamble, inter-frame gap
constexpr size_t kSocketOverhead = 512; // sk_buff and shared info: more on any 64-bit kernel

// Bytes one datagram takes in a block.
size_t slot(uint32_t packet_size)
{
    return (kPacketHeader + kEthernetHeader + packet_size + 7) & ~size_t(7);
}

size_t packets_per_block(size_t block_size, uint32_t packet_size)
{
    return block_size > kBlockHeader ? (block_size - kBlockHeader) / slot(packet_size) : 0;
}

// Datagrams a steady line brings within one retire period (a block closed by its timer holds at
// least one).
size_t packets_per_period(uint32_t packet_size, double line_bits_per_second, uint32_t retire_ms)
{
    const double bytes = line_bits_per_second / 8 * retire_ms / 1000;
    return std::max<size_t>(1, size_t(bytes / double(packet_size + kWireOverhead)));
}

} // namespace

uint64_t socket_capacity(size_t socket_buffer, uint32_t packet_size)
{
    return socket_buffer / (size_t(packet_size) + kSocketOverhead);
}

uint64_t ring_capacity(const ring_geometry& ring, uint32_t packet_size, double line_bits_per_second)
{
    const size_t per_block = std::min(packets_per_block(ring.block_size, packet_size),
                                      packets_per_period(packet_size, line_bits_per_second, ring.retire_ms));
    return uint64_t(ring.block_count) * per_block;
}

ring_geometry size_packet_ring(size_t socket_buffer, uint32_t packet_size, uint32_t mtu, size_t limit)
{
    packet_size = std::clamp(packet_size, 1u, std::max(mtu, 1u));
    const size_t per_period = packets_per_period(packet_size, kSlowestLine, kRetireMs);
    const size_t need = kBlockHeader + slot(std::max(mtu, kLargestRun));
    size_t block = 4096;
    while (block < need)
        block *= 2;
    const size_t per_block = std::min(per_period, packets_per_block(block, packet_size));
    size_t count = size_t((socket_capacity(socket_buffer, packet_size) + per_block - 1) / per_block);
    count = std::clamp(count, kMinRingSize / block, std::max<size_t>(kMaxRingSize / block, 1));
    if (limit)
        count = std::min(count, std::max(std::max(limit, kMinLimit) / block, size_t(1)));
    return {uint32_t(block), uint32_t(count), kRetireMs};
}

bool packet_ring_limit(size_t* limit)
{
    *limit = 0;
    const char* text = getenv("KELVA_GEV_PACKET_RING_MB");
    if (!text || !*text)
        return true;
    char* end = nullptr;
    errno = 0;
    const unsigned long long mib = strtoull(text, &end, 10);
    if (errno || *end || *text == '-' || mib == 0 || mib > (size_t(1) << 20))
        return false;
    *limit = size_t(mib) << 20;
    return true;
}
