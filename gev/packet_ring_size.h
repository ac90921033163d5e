// How large a stream's packet ring is made: as many datagrams as the stream socket's receive
// buffer could hold, kept at every line rate from 100 Mbit/s up.
//
// The kernel hands a ring block to the reader when it is full or one retire period after it
// opened. On a line too slow to fill a block within the period every block closes part-filled,
// so what a ring keeps while nobody reads it is its block count times the packets one period
// brings; the period is set so that 100 Mbit/s fills a good part of a block, and the count so
// that the ring keeps at that rate what the socket could. On a fast line the reader does not
// wake for each block (packet_ring::wait).
#pragma once

#include <cstddef>
#include <cstdint>

struct ring_geometry
{
    uint32_t block_size = 0;
    uint32_t block_count = 0;
    uint32_t retire_ms = 0; // a block holding packets goes to the reader at most this long after it opened
    size_t bytes() const { return size_t(block_size) * block_count; }
};

// The ring for a stream of `packet_size`-byte IP datagrams on a link of `mtu` (every block holds
// a datagram of the link's largest size) whose stream socket has `socket_buffer` bytes of
// receive buffer as the kernel counts it (SO_RCVBUF). `limit` (bytes, 0: none) bounds the
// ring's memory; a ring cut by it keeps proportionally less.
ring_geometry size_packet_ring(size_t socket_buffer, uint32_t packet_size, uint32_t mtu, size_t limit);

// Most datagrams of `packet_size` bytes the socket's buffer holds: the kernel charges each its
// buffer's true size, never less than the datagram and the bookkeeping around it.
uint64_t socket_capacity(size_t socket_buffer, uint32_t packet_size);

// Datagrams of `packet_size` bytes a ring keeps of a steady stream at `line_bits_per_second`
// (Ethernet framing included) while nobody reads it.
uint64_t ring_capacity(const ring_geometry& ring, uint32_t packet_size, double line_bits_per_second);

// The bound on a ring's memory from KELVA_GEV_PACKET_RING_MB (whole MiB): 0 when not set; false
// when it is set to anything but a whole number of MiB from 1 up.
bool packet_ring_limit(size_t* limit);
