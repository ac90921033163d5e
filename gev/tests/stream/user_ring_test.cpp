// The user ring and the record hand-over between the packet engine and the caller, on a camera
// record marked open without any network: the engine's side is driven through the same calls
// the receive thread makes (get_clean_buffer, set_image).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "grab_func.h"
#include "q7m_gev.h"
#include "stream_camera.h"

namespace
{

constexpr uint8_t kCam = 7;
constexpr uint8_t kIndex = kCam - 1;
constexpr uint32_t kPayload = 1000;
constexpr uint32_t kPacketPayload = 100;
uint64_t next_block_id = 0;

// A camera number that the library takes as open, with the stream set-up of a fresh open.
class OpenCameraRecord : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cancam_param& p = cam_param[kIndex];
        p.index = kIndex;
        cam_open[kIndex] = 1;
        StreamSetup(kIndex);
        grab_setup s;
        s.payload_size = kPayload;
        s.packet_payload = kPacketPayload;
        gev_setup_parameters(&engine(), s);
    }

    void TearDown() override
    {
        StreamClose(kIndex);
        StreamReleaseRing(kIndex);
        cam_param[kIndex].one_shot_buffers = 0;
        cam_open[kIndex] = 0;
    }

    static grab_record& engine() { return stream_cameras[kIndex].grab; }

    // The pool an acquisition start makes (queued at once unless a user ring exists).
    void startPool() { ASSERT_EQ(InitImageBuffer(kIndex, kPayload, kPacketPayload, engine().ring == nullptr), 0); }

    // The engine takes a free record and delivers it with its leader and `missing` packets
    // still missing.
    image_record* fill(uint32_t missing)
    {
        image_record* r = get_clean_buffer(&engine());
        if (r)
        {
            r->header.block_id = ++next_block_id; // ids go out once: fresh over all tests
            r->leader_state = PACKET_RECEIVED;
            r->header.missing_packets = missing;
        }
        return r;
    }

    static uint32_t freeCount()
    {
        uint32_t n = 0;
        EXPECT_EQ(GEVGetFreeBufferCount(kCam, &n), STATUS_SUCCESS);
        return n;
    }
};

struct ResultCase
{
    uint16_t state;
    uint32_t missing;
    GEV_STATUS expected;
};

TEST(BlockResult, NoMissingPacketIsSuccessUnlessTheBlockIsIncomplete)
{
    const ResultCase cases[] = {
        {IMAGE_STATE_COMPLETE, 0, STATUS_SUCCESS},
        {IMAGE_STATE_HEADER_MISMATCH, 0, STATUS_SUCCESS}, // e.g. a packed format the size estimate misjudged
        {IMAGE_STATE_INCOMPLETE, 0, STATUS_GRAB_ERROR},   // its leader is missing
        {IMAGE_STATE_INCOMPLETE, 2, STATUS_GRAB_ERROR},
        {IMAGE_STATE_HEADER_MISMATCH, 1, STATUS_DIFFERENT_IMAGE_HEADER},
    };
    for (const auto& c : cases)
    {
        image_record r{};
        r.state = c.state;
        r.header.missing_packets = c.missing;
        EXPECT_EQ(BlockResult(&r), c.expected) << "state " << c.state << ", missing " << c.missing;
    }
}

TEST_F(OpenCameraRecord, RecordsTheEngineHoldsCannotBeQueuedAgain)
{
    std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(kPayload), std::vector<uint8_t>(kPayload)};
    for (auto& b : buffers)
        ASSERT_EQ(GEVSetRingBuffer(kCam, 0, b.data()), STATUS_SUCCESS);
    startPool();
    ASSERT_EQ(GEVQueueRingBuffer(kCam, 0), STATUS_SUCCESS);
    ASSERT_EQ(GEVQueueRingBuffer(kCam, 1), STATUS_SUCCESS);

    image_record* inFlight = fill(0);
    ASSERT_NE(inFlight, nullptr);
    EXPECT_EQ(GEVQueueRingBuffer(kCam, inFlight->buffer_index), STATUS_BUSY);
    EXPECT_EQ(freeCount(), 1u) << "a record being filled went back to the free queue";

    set_image(&engine(), inFlight); // now it waits for delivery
    EXPECT_EQ(GEVQueueRingBuffer(kCam, inFlight->buffer_index), STATUS_BUSY);

    GEV_IMAGE_HEADER header{};
    uint16_t index = 0xFFFF;
    ASSERT_EQ(GEVGetImageRingBuffer(kCam, &header, &index), STATUS_SUCCESS);
    EXPECT_EQ(index, inFlight->buffer_index);
    EXPECT_EQ(GEVQueueRingBuffer(kCam, index), STATUS_SUCCESS);
    EXPECT_EQ(GEVQueueRingBuffer(kCam, index), STATUS_SUCCESS); // a second time changes nothing
    EXPECT_EQ(freeCount(), 2u);

    // A caller's element held by the engine is just as busy.
    std::vector<uint8_t> extra(kPayload);
    uint16_t extraIndex = 0;
    ASSERT_EQ(GEVAddRingBufferElementEx(kCam, kPayload, extra.data(), &extraIndex), STATUS_SUCCESS);
    EXPECT_EQ(extraIndex, 2);
    image_record* held = nullptr;
    while (image_record* r = fill(0))
        if (r->buffer_index == extraIndex)
            held = r;
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(GEVQueueRingBuffer(kCam, extraIndex), STATUS_BUSY);
    // Nor may its element be removed under the engine's hands (the empty free queue answers 0).
    EXPECT_EQ(GEVRemoveRingBufferElement(kCam, extra.data()), STATUS_SUCCESS);
    set_image(&engine(), held);
    ASSERT_EQ(GEVGetImageRingBuffer(kCam, &header, &index), STATUS_SUCCESS);
    EXPECT_EQ(index, extraIndex);
    // Once the caller holds it, it may go.
    EXPECT_EQ(GEVRemoveRingBufferElement(kCam, extra.data()), STATUS_SUCCESS);
    EXPECT_EQ(GEVQueueRingBuffer(kCam, extraIndex), STATUS_INVALID_PARAMETER);
}

TEST_F(OpenCameraRecord, ElementIndexesStayUniqueAfterRemovals)
{
    engine().buffer_count = 2;
    startPool();
    std::vector<std::vector<uint8_t>> buffers(4, std::vector<uint8_t>(kPayload));
    uint16_t index[4] = {};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(GEVAddRingBufferElementEx(kCam, kPayload, buffers[size_t(i)].data(), &index[i]), STATUS_SUCCESS);
    EXPECT_EQ(index[0], 2);
    EXPECT_EQ(index[1], 3);
    EXPECT_EQ(index[2], 4);
    EXPECT_EQ(GEVAddRingBufferElement(kCam, kPayload, buffers[0].data()), STATUS_BUSY); // one record per buffer
    EXPECT_EQ(GEVAddRingBufferElement(kCam, kPayload - 1, buffers[3].data()), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(GEVRemoveRingBufferElement(kCam, buffers[1].data()), STATUS_SUCCESS);
    ASSERT_EQ(GEVAddRingBufferElementEx(kCam, kPayload, buffers[3].data(), &index[3]), STATUS_SUCCESS);
    EXPECT_EQ(index[3], 3); // the freed index, not one of the live ones
    EXPECT_EQ(freeCount(), 2u + 3u);
}

TEST_F(OpenCameraRecord, OneShotBuffersAreHandedOverOnceAndIncompleteOnesReused)
{
    ASSERT_EQ(GEVSetBufferCount(kCam, 0), STATUS_SUCCESS);
    EXPECT_EQ(cam_param[kIndex].one_shot_buffers, 1u);
    startPool(); // no records of its own: the caller's elements are all there is
    EXPECT_EQ(freeCount(), 0u);
    std::vector<uint8_t> a(kPayload), b(kPayload);
    uint16_t ia = 0, ib = 0;
    ASSERT_EQ(GEVAddRingBufferElementEx(kCam, kPayload, a.data(), &ia), STATUS_SUCCESS);
    ASSERT_EQ(GEVAddRingBufferElementEx(kCam, kPayload, b.data(), &ib), STATUS_SUCCESS);
    EXPECT_NE(ia, ib);

    // An incomplete block: reported, and its buffer goes to the front of the free queue.
    image_record* r = fill(3);
    ASSERT_NE(r, nullptr);
    set_image(&engine(), r);
    GEV_IMAGE_HEADER header{};
    uint16_t index = 0xFFFF;
    EXPECT_EQ(GEVGetImageRingBuffer(kCam, &header, &index), STATUS_GRAB_ERROR);
    EXPECT_EQ(index, ia);
    EXPECT_EQ(freeCount(), 2u);

    // A complete block: the buffer is the caller's for good, its record is gone.
    r = fill(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->data, a.data()) << "the reused record was not taken first";
    set_image(&engine(), r);
    ASSERT_EQ(GEVGetImageRingBuffer(kCam, &header, &index), STATUS_SUCCESS);
    EXPECT_EQ(index, ia);
    EXPECT_EQ(freeCount(), 1u);
    EXPECT_EQ(GEVQueueRingBuffer(kCam, ia), STATUS_INVALID_PARAMETER); // nothing left to queue

    // Handed back as a new element it is filled again.
    ASSERT_EQ(GEVAddRingBufferElementEx(kCam, kPayload, a.data(), &index), STATUS_SUCCESS);
    EXPECT_EQ(freeCount(), 2u);
}

TEST_F(OpenCameraRecord, CloseForgetsTheUserRingTable)
{
    std::vector<uint8_t> buffer(kPayload);
    ASSERT_EQ(GEVSetRingBuffer(kCam, 0, buffer.data()), STATUS_SUCCESS);
    ASSERT_EQ(GEVQueueRingBuffer(kCam, 0), STATUS_SUCCESS); // deferred
    StreamReleaseRing(kIndex);
    EXPECT_EQ(engine().ring, nullptr);
    EXPECT_EQ(engine().ring_count, 0);
    EXPECT_EQ(stream_cameras[kIndex].queues.deferred_first, RING_NOT_LINKED);
}

// Elements come and go while another thread queues indexes back: every change to the element
// list and the queues happens under one lock (run under ThreadSanitizer to see it).
TEST_F(OpenCameraRecord, AddingAndRemovingWhileQueueingKeepsTheListsWhole)
{
    engine().buffer_count = 1;
    startPool();
    constexpr int kElements = 8;
    std::vector<std::vector<uint8_t>> buffers(kElements, std::vector<uint8_t>(kPayload));
    std::atomic<bool> done{false};
    std::thread queuer([&] {
        while (!done.load())
            for (uint16_t i = 0; i <= kElements; ++i)
            {
                const GEV_STATUS s = GEVQueueRingBuffer(kCam, i);
                EXPECT_TRUE(s == STATUS_SUCCESS || s == STATUS_INVALID_PARAMETER) << std::hex << s;
            }
    });
    for (int round = 0; round < 300; ++round)
    {
        for (auto& b : buffers)
            EXPECT_EQ(GEVAddRingBufferElement(kCam, kPayload, b.data()), STATUS_SUCCESS);
        for (auto& b : buffers)
            EXPECT_EQ(GEVRemoveRingBufferElement(kCam, b.data()), STATUS_SUCCESS);
    }
    done = true;
    queuer.join();
    EXPECT_EQ(freeCount(), 1u); // only the pool's own record is left
    uint16_t flushed[4] = {};
    uint32_t capacity = 4;
    ASSERT_EQ(GEVFlushRingBuffer(kCam, flushed, &capacity), STATUS_SUCCESS);
    EXPECT_EQ(capacity, 1u);
    EXPECT_EQ(flushed[0], 0);
}

} // namespace
