// The walk over one block of a TPACKET_V3 receive ring, as the kernel lays it out: the packets
// it holds, and which of them carry a datagram of the stream. The kernel copies into a ring
// what the adapter received, before its IP and UDP layers look at it, so the walk takes a
// datagram only where those layers would have handed it to the stream's socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "arrival_clock.h"
#include "ring_fragments.h"

// One datagram read from the ring: the UDP payload and when it reached the host.
struct ring_datagram
{
    const uint8_t* data = nullptr;
    size_t length = 0;
    uint64_t arrival_us = 0;  // the engine's (monotonic) clock
    uint16_t source_port = 0; // the sender's, host order
};

// An adapter the host takes the camera's datagrams on.
struct ring_adapter
{
    int index = 0; // interface index
    // Whether a datagram to our address in a link-layer broadcast or multicast frame is taken
    // (unless the adapter is told to drop those).
    bool takes_link_multicast = true;
};

// What a packet must be for its datagram to be taken; fixed when the ring opens.
struct ring_stream_rules
{
    uint32_t local_ip = 0;  // network order
    uint32_t camera_ip = 0; // network order
    uint16_t port = 0;      // host order
    // Longer datagrams are the socket's: the host put them together from fragments.
    uint32_t mtu = 1500;
    bool has_vnet = false; // a virtio header comes before each packet
    // Adapters the host accepts the camera's packets on; others are refused.
    std::vector<ring_adapter> adapters;
};

// Packets read and not taken, by reason.
struct ring_refusals
{
    uint64_t cut_short = 0; // not whole in the block, or not captured whole
    uint64_t not_for_host =
        0;               // to another link address, of another VLAN, or on an adapter the host refuses it on
    uint64_t bad_ip = 0; // version, IP options, total length, header checksum
    uint64_t not_the_stream = 0; // another protocol, address or port
    uint64_t bad_udp = 0;        // UDP length, checksum, or a run that cannot be cut
    uint64_t bad_fragment = 0;   // pieces the host's reassembly drops (duplicate, overlap, timed out)
    uint64_t total() const { return cut_short + not_for_host + bad_ip + not_the_stream + bad_udp + bad_fragment; }
};

// Hands every datagram of the block (block_size bytes from `block`) that the host would have
// delivered to the stream's socket to call(context, datagram), in arrival order; counts what
// it refuses and the packets that carried a run. Pieces of fragmented datagrams go to
// `fragments`, which hands on those that fit the link once whole (without it, they are refused).
// The kernel's arrival stamps are turned into the monotonic clock by `clock` (sampled by the
// caller once the block was handed over). Reads nothing outside the block, whatever it holds.
// Returns the datagrams handed on.
size_t walk_ring_block(const uint8_t* block, size_t block_size, const ring_stream_rules& rules,
                       ring_refusals& refused, uint64_t& runs, ring_fragments* fragments,
                       arrival_clock& clock, void (*call)(void*, const ring_datagram&), void* context);
