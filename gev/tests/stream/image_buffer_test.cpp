// Pool sizing, queues and the frame-rate window of the stream path.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "grab_func.h"
#include "image_buffer.h"
#include "stream_camera.h"

namespace
{

struct Sizing
{
    uint32_t payload, perPacket, packets, lastBytes;
};

TEST(ImagePool, PacketCountAndLastPacket)
{
    const Sizing cases[] = {
        {1000000, 1400, 715, 400},
        {14000, 1400, 10, 1400},
        {5000000, 1464, 3416, 5000000 - 3415 * 1464},
        {1, 1400, 1, 1},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(packets_for(c.payload, c.perPacket), c.packets) << c.payload;
        EXPECT_EQ(last_packet_bytes(c.payload, c.perPacket), c.lastBytes) << c.payload;
    }
}

TEST(ImagePool, RecordsHaveOneStateSlotPerPacketIdAndGoToTheFreeQueue)
{
    queue_record q;
    grab_record g;
    g.queues = &q;
    g.buffer_count = 3;
    grab_setup s;
    s.payload_size = 14000;
    s.packet_payload = 1400;
    gev_setup_parameters(&g, s);
    ASSERT_EQ(init_image_pool(&g, 14000, 1400, true), 0);
    EXPECT_EQ(deque_size(&q.free_queue), 3u);
    for (uint16_t i = 0; i < 3; ++i)
    {
        image_record* r = get_clean_buffer(&g);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->buffer_index, i);
        EXPECT_EQ(r->packets, 10u);
        EXPECT_EQ(r->last_packet_payload, 1400u);
        r->packet_state[r->packets] = PACKET_RECEIVED; // last id is a valid slot
    }
    EXPECT_EQ(get_clean_buffer(&g), nullptr);
    close_image_pool(&g);
    EXPECT_EQ(g.pool, nullptr);
}

TEST(ImageQueue, FlushStoresWhileCapacityLastsAndCountsAll)
{
    image_deque q;
    image_record records[5] = {};
    for (uint16_t i = 0; i < 5; ++i)
    {
        records[i].buffer_index = uint16_t(10 + i);
        deque_push_back(&q, &records[i]);
    }
    uint16_t indexes[2] = {};
    EXPECT_EQ(deque_flush(&q, indexes, 2), 5u);
    EXPECT_EQ(indexes[0], 10);
    EXPECT_EQ(indexes[1], 11);
    EXPECT_EQ(deque_size(&q), 0u);
    EXPECT_EQ(deque_pop_timed(&q, 10), nullptr);
}

// A stop cancels the delivery wait; a cancel that lands just before the wait must end it too, or
// the stop would wait out the whole image time-out. It holds until the next start rearms.
TEST(ImageQueue, ACancelEndsLaterWaitsUntilRearmed)
{
    image_deque q;
    deque_cancel(&q);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(deque_pop_timed(&q, 600000), nullptr);
    EXPECT_EQ(deque_pop_timed(&q, 600000), nullptr);
    // Ten minutes asked for twice: anything near that means the cancel was lost.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    image_record r{};
    deque_push_back(&q, &r);
    EXPECT_EQ(deque_pop_timed(&q, 600000), &r); // records still come out while cancelled

    deque_rearm(&q);
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        deque_push_back(&q, &r);
    });
    EXPECT_EQ(deque_pop_timed(&q, 600000), &r); // rearmed: the wait lasts until a record comes
    late.join();
}

TEST(ImageQueue, RemoveByBufferKeepsOrder)
{
    image_deque q;
    uint8_t a[1], b[1], c[1];
    image_record records[3] = {};
    records[0].data = a;
    records[1].data = b;
    records[2].data = c;
    for (auto& r : records)
        deque_push_back(&q, &r);
    EXPECT_EQ(remove_buffer_from_deque(&q, c), &records[2]);
    EXPECT_EQ(remove_buffer_from_deque(&q, c), nullptr);
    deque_push_front(&q, &records[2]);
    EXPECT_EQ(deque_pop_front(&q), &records[2]);
    EXPECT_EQ(deque_pop_front(&q), &records[0]);
    EXPECT_EQ(deque_pop_front(&q), &records[1]);
}

TEST(FrameRate, WindowOfOneSecond)
{
    fps_record stats;
    grab_record g;
    g.fps = &stats;
    ResetTimeStats(&stats, 0, 1000);
    set_fps_at(&g, 5000); // first call only starts the window
    for (uint32_t i = 1; i <= 25; ++i)
        set_fps_at(&g, 5000 + i * 40);
    uint32_t frames = 0, ms = 0;
    time_stats(&g, &stats, &frames, &ms);
    EXPECT_EQ(frames, 25u);
    EXPECT_EQ(ms, 1000u);
    EXPECT_DOUBLE_EQ(fps_from_stats(&g, &stats), 25.0);
}

TEST(FrameRate, TickDeltaWraps)
{
    EXPECT_EQ(OsTickDeltaStream(5, 4294967291u), 10u);
    EXPECT_EQ(OsTickDeltaStream(10, 4), 6u);
}

} // namespace

namespace
{

TEST(StreamSocket, ReceiveBufferHoldsSeveralPayloads)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const uint32_t payload = 4u << 20;
    const int asked = SizeStreamReceiveBuffer(fd, payload);
    EXPECT_EQ(asked, int(8 * payload));
    int got = 0;
    socklen_t len = sizeof got;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &len), 0);
    EXPECT_GE(got, 1 << 20); // never below the 1 MiB floor
    if (geteuid() == 0)
    {
        EXPECT_GE(got, asked); // privileged: forced beyond rmem_max
    }
    close(fd);
    // A small payload still gets the floor.
    const int fd2 = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(SizeStreamReceiveBuffer(fd2, 1000), 1 << 20);
    close(fd2);
}

} // namespace
