// The packet ring's geometry: at every line rate from 100 Mbit/s to 10 Gbit/s it keeps as many
// datagrams as the stream socket's receive buffer could, every block takes the largest packet
// (a datagram of the link's MTU, a run handed over whole), and the memory bound is kept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "packet_ring_size.h"

namespace
{

constexpr double kLines[] = {100e6, 150e6, 300e6, 622e6, 1e9, 2.5e9, 5e9, 10e9};

struct Stream
{
    uint32_t packet_size;
    uint32_t mtu;
    size_t socket_buffer; // SO_RCVBUF as the kernel reports it
};

// Receive buffers as the socket path sizes them (eight payloads, at least 1 MiB; the kernel
// counts twice what was asked) and the kernel's default, on the usual links.
constexpr Stream kStreams[] = {
    {1500, 1500, 212992},    {1500, 1500, 2 << 20}, {1500, 1500, 4915200},  {1500, 1500, 64 << 20},
    {1500, 1500, 128 << 20}, {576, 1500, 4915200},  {1500, 9000, 64 << 20}, {4000, 9000, 64 << 20},
    {9000, 9000, 2 << 20},   {9000, 9000, 4915200}, {9000, 9000, 64 << 20}, {9000, 9000, 128 << 20},
    {1400, 65536, 212992},
};

TEST(PacketRingSize, KeepsWhatTheSocketKeptAtEveryLineRate)
{
    for (const Stream& s : kStreams)
    {
        const ring_geometry ring = size_packet_ring(s.socket_buffer, s.packet_size, s.mtu, 0);
        for (const double line : kLines)
            EXPECT_GE(ring_capacity(ring, s.packet_size, line),
                      socket_capacity(s.socket_buffer, s.packet_size))
                << s.packet_size << "-byte datagrams, MTU " << s.mtu << ", socket buffer " << s.socket_buffer
                << ", line " << line / 1e6 << " Mbit/s: " << ring.block_count << " blocks of "
                << ring.block_size;
    }
}

TEST(PacketRingSize, AFewLargeBlocksKeepOnlyWhatTheirTimersLetIn)
{
    // 64 blocks of 128 KiB closed every ms: at 100 Mbit/s each holds the 8 datagrams of 1500 bytes
    // a ms brings, 512 in all, where a 4.9 MB socket buffer keeps 2,442.
    const ring_geometry few_large{128 << 10, 64, 1};
    EXPECT_EQ(ring_capacity(few_large, 1500, 100e6), 512u);
    EXPECT_EQ(socket_capacity(4915200, 1500), 2442u);
    // On a line that fills blocks within the period they are full: 81 datagrams each.
    EXPECT_EQ(ring_capacity(few_large, 1500, 10e9), 64u * 81);
}

TEST(PacketRingSize, EveryBlockTakesTheLargestPacketAndIsWholePages)
{
    for (const Stream& s : kStreams)
    {
        const ring_geometry ring = size_packet_ring(s.socket_buffer, s.packet_size, s.mtu, 0);
        EXPECT_GE(ring_capacity(ring, s.mtu, 100e9), ring.block_count) << "MTU " << s.mtu;
        EXPECT_GE(ring_capacity(ring, 65535, 100e9), ring.block_count)
            << "a run of datagrams handed over whole";
        EXPECT_EQ(ring.block_size % 4096, 0u);
        EXPECT_EQ(ring.block_size & (ring.block_size - 1), 0u)
            << "the kernel allocates blocks in powers of two";
        EXPECT_LE(ring.retire_ms, 4u) << "the last packets of a frame wait at most this long";
        EXPECT_GE(ring.bytes(), size_t(8) << 20) << "room for a few ms of a fast line";
    }
}

TEST(PacketRingSize, TheLimitBoundsTheMemory)
{
    for (const Stream& s : kStreams)
    {
        const ring_geometry free = size_packet_ring(s.socket_buffer, s.packet_size, s.mtu, 0);
        for (const size_t limit : {size_t(1) << 20, size_t(16) << 20, free.bytes(), free.bytes() * 2})
        {
            const ring_geometry bound = size_packet_ring(s.socket_buffer, s.packet_size, s.mtu, limit);
            EXPECT_LE(bound.bytes(), std::max<size_t>(limit, bound.block_size));
            EXPECT_EQ(bound.block_size, free.block_size);
            EXPECT_GE(bound.block_count, 1u);
            if (limit >= free.bytes())
            {
                EXPECT_EQ(bound.block_count, free.block_count) << "a limit above the need changes nothing";
            }
        }
    }
}

TEST(PacketRingSize, TheLimitSettingTakesWholeMiB)
{
    const struct
    {
        const char* text; // nullptr: not set
        bool valid;
        size_t limit;
    } cases[] = {
        {nullptr, true, 0},
        {"", true, 0},
        {"64", true, size_t(64) << 20},
        {"1", true, size_t(1) << 20},
        {"0", false, 0},
        {"-8", false, 0},
        {"12x", false, 0},
        {"1.5", false, 0},
        {"MiB", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const auto& c : cases)
    {
        if (c.text)
            setenv("KELVA_GEV_PACKET_RING_MB", c.text, 1);
        else
            unsetenv("KELVA_GEV_PACKET_RING_MB");
        size_t limit = 12345;
        EXPECT_EQ(packet_ring_limit(&limit), c.valid) << (c.text ? c.text : "(not set)");
        EXPECT_EQ(limit, c.limit) << (c.text ? c.text : "(not set)");
    }
    unsetenv("KELVA_GEV_PACKET_RING_MB");
}

} // namespace
