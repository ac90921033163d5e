// The stream engine and the device's connection through the producer file, against the camera
// simulator: a camera restarted mid-stream ends the connection visibly, a stop wakes the grab in
// progress and leaves every buffer back in its queue, remote-device events keep the camera's ID
// form so its description reads the values it sent, and frames lost for want of a queued buffer
// are counted as underruns while image time-outs have a count of their own.
#include "ProducerTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace GenTL;
using namespace kelva::testbed;
using namespace kelva_test;

namespace
{

constexpr uint64_t reg_frames_sent = 0x10078;
constexpr uint64_t ds_image_timeout = 0x50000010;
constexpr int32_t info_image_timeouts = 5490;

std::string NextError(Cti& tl, void* event, uint64_t timeoutMs)
{
    char text[1024] = {0};
    size_t size = sizeof text;
    const GC_ERROR r = tl.EventGetData(event, text, &size, timeoutMs);
    EXPECT_EQ(r, GC_ERR_SUCCESS) << tl.LastError();
    return r == GC_ERR_SUCCESS ? std::string(text) : std::string();
}

template <typename T> T StreamInfo(Cti& tl, void* stream, int32_t cmd)
{
    T value{};
    INFO_DATATYPE type = 0;
    size_t size = sizeof value;
    EXPECT_EQ(tl.DSGetInfo(stream, cmd, &type, &value, &size), GC_ERR_SUCCESS) << cmd << ": " << tl.LastError();
    return value;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

uint64_t BigEndian(const uint8_t* p, size_t bytes)
{
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i)
        value = (value << 8) | p[i];
    return value;
}

} // namespace

TEST_F(ProducerTest, ARestartedCameraIsReportedOnTheDeviceAndTheStream)
{
    TestBed bed;
    CameraOptions options;
    options.simulatorArgs = {"--fps", "20"};
    const Camera& camera = bed.addCamera(options);
    void* iface = OpenInterfaceOf(camera);
    void* device = OpenDevice(iface);
    ASSERT_NE(device, nullptr);
    const std::string device_id = DeviceIDOn(iface);
    void* device_error = nullptr;
    ASSERT_EQ(tl.GCRegisterEvent(device, EVENT_ERROR, &device_error), GC_ERR_SUCCESS);
    Stream s = StartStream(device);
    void* stream_error = nullptr;
    ASSERT_EQ(tl.GCRegisterEvent(s.handle, EVENT_ERROR, &stream_error), GC_ERR_SUCCESS);
    void* buffer = Grab(s);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(tl.DSQueueBuffer(s.handle, buffer), GC_ERR_SUCCESS);

    // Same MAC and address, answering again at once, with no privilege holder and its settings
    // back to their defaults: the connection we had is gone.
    bed.restartSimulator(camera);
    EXPECT_EQ(NextError(tl, stream_error, 30000),
              "Connection with the device is broken, unable to receive images.");
    EXPECT_NE(NextError(tl, device_error, 30000).find("Connection with the device is broken"), std::string::npos);
    EXPECT_TRUE(WaitUntil([&] { return !StreamInfo<bool8_t>(tl, s.handle, STREAM_INFO_IS_GRABBING); }, 5000));
    uint8_t word[4] = {0};
    size_t size = sizeof word;
    EXPECT_NE(tl.GCReadPort(Port(device), reg_width, word, &size), GC_ERR_SUCCESS);

    tl.GCUnregisterEvent(s.handle, EVENT_ERROR);
    tl.DSStopAcquisition(s.handle, ACQ_STOP_FLAGS_DEFAULT);
    tl.DSFlushQueue(s.handle, ACQ_QUEUE_ALL_DISCARD);
    EXPECT_EQ(tl.DSClose(s.handle), GC_ERR_SUCCESS);
    tl.GCUnregisterEvent(device, EVENT_ERROR);
    EXPECT_EQ(tl.DevClose(device), GC_ERR_SUCCESS);

    // Opened again, the restarted camera serves as a new one.
    GC_ERROR opened = GC_ERR_ERROR;
    for (int i = 0; i < 40 && opened != GC_ERR_SUCCESS; ++i)
    {
        opened = tl.IFOpenDevice(iface, device_id.c_str(), DEVICE_ACCESS_CONTROL, &device);
        if (opened != GC_ERR_SUCCESS)
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_EQ(opened, GC_ERR_SUCCESS) << tl.LastError();
    Stream again = StartStream(device, 4);
    EXPECT_NE(Grab(again), nullptr);
    StopStream(device, again);
    EXPECT_EQ(tl.DevClose(device), GC_ERR_SUCCESS);
}

// A stop while the engine waits for a block the camera never sends: with a one-minute image
// time-out the stop can only return by waking the wait. Every buffer is back in the input queue
// and the next start streams as the first did, on both engine paths.
TEST_F(ProducerTest, StreamStopWakesTheWaitingGrabAndKeepsEveryBuffer)
{
    TestBed bed;
    CameraOptions options;
    options.simulatorArgs = {"--fps", "50"};
    const Camera& camera = bed.addCamera(options);
    void* device = OpenDevice(OpenInterfaceOf(camera));
    ASSERT_NE(device, nullptr);
    char id[256] = {0};
    size_t size = sizeof id;
    ASSERT_EQ(tl.DevGetDataStreamID(device, 0, id, &size), GC_ERR_SUCCESS);
    void* stream = nullptr;
    ASSERT_EQ(tl.DevOpenDataStream(device, id, &stream), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteLE(tl, stream, ds_image_timeout, 60000), GC_ERR_SUCCESS);
    const size_t payload = ReadBE(tl, Port(device), reg_payload);
    constexpr size_t count = 6;
    for (size_t i = 0; i < count; ++i)
    {
        void* buffer = nullptr;
        ASSERT_EQ(tl.DSAllocAndAnnounceBuffer(stream, payload, nullptr, &buffer), GC_ERR_SUCCESS);
        ASSERT_EQ(tl.DSQueueBuffer(stream, buffer), GC_ERR_SUCCESS);
    }
    void* new_buffer = nullptr;
    ASSERT_EQ(tl.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &new_buffer), GC_ERR_SUCCESS);

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(tl.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        const bool streaming = round == 1; // the middle round stops with frames flowing
        if (streaming)
        {
            ASSERT_EQ(WriteBE(tl, Port(device), reg_acquisition_start, 1), GC_ERR_SUCCESS);
            S_EVENT_NEW_BUFFER data{};
            size = sizeof data;
            ASSERT_EQ(tl.EventGetData(new_buffer, &data, &size, 5000), GC_ERR_SUCCESS) << tl.LastError();
            ASSERT_EQ(tl.DSQueueBuffer(stream, data.BufferHandle), GC_ERR_SUCCESS);
        }
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the engine is in its wait
        ASSERT_EQ(tl.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS) << tl.LastError();
        if (streaming)
        {
            ASSERT_EQ(WriteBE(tl, Port(device), reg_acquisition_stop, 1), GC_ERR_SUCCESS);
        }
        EXPECT_FALSE(StreamInfo<bool8_t>(tl, stream, STREAM_INFO_IS_GRABBING));
        // Delivered and not yet taken, or back in the input queue: none is lost.
        const size_t queued = StreamInfo<size_t>(tl, stream, STREAM_INFO_NUM_QUEUED);
        const size_t waiting = StreamInfo<size_t>(tl, stream, STREAM_INFO_NUM_AWAIT_DELIVERY);
        EXPECT_EQ(queued + waiting, count);
        if (!streaming)
        {
            EXPECT_EQ(queued, count);
        }
        ASSERT_EQ(tl.DSFlushQueue(stream, ACQ_QUEUE_ALL_TO_INPUT), GC_ERR_SUCCESS);
        EXPECT_EQ(StreamInfo<size_t>(tl, stream, STREAM_INFO_NUM_QUEUED), count);
    }

    // And the stream still delivers whole frames after the stops.
    ASSERT_EQ(tl.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteBE(tl, Port(device), reg_acquisition_start, 1), GC_ERR_SUCCESS);
    for (int i = 0; i < 3; ++i)
    {
        S_EVENT_NEW_BUFFER data{};
        size = sizeof data;
        ASSERT_EQ(tl.EventGetData(new_buffer, &data, &size, 5000), GC_ERR_SUCCESS) << tl.LastError();
        bool8_t incomplete = 1;
        INFO_DATATYPE type = 0;
        size = sizeof incomplete;
        ASSERT_EQ(tl.DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE, &type, &incomplete, &size),
                  GC_ERR_SUCCESS);
        EXPECT_FALSE(incomplete);
        ASSERT_EQ(tl.DSQueueBuffer(stream, data.BufferHandle), GC_ERR_SUCCESS);
    }
    WriteBE(tl, Port(device), reg_acquisition_stop, 1);
    ASSERT_EQ(tl.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    tl.DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD);
    EXPECT_EQ(tl.DSClose(stream), GC_ERR_SUCCESS);
    EXPECT_EQ(tl.DevClose(device), GC_ERR_SUCCESS);
}

// Every frame the camera sent is either delivered or counted as an underrun when the consumer
// holds its only buffers, also the frames whose leader was lost (their first packet finds no
// buffer); time-outs while nothing is sent are counted apart.
class UnderrunCounting : public ProducerTest
{
protected:
    void CountUnderruns(const std::vector<std::string>& faults);
};

TEST_F(UnderrunCounting, StreamWithTooFewBuffersCountsEveryLostFrameAsUnderrun)
{
    const std::vector<std::vector<std::string>> cases = {{}, {"--drop-leader-every", "2"}};
    for (const std::vector<std::string>& faults : cases)
    {
        SCOPED_TRACE(faults.empty() ? "every leader sent" : "every second leader lost");
        CountUnderruns(faults);
    }
}

void UnderrunCounting::CountUnderruns(const std::vector<std::string>& faults)
{
    TestBed bed;
    CameraOptions options;
    options.simulatorArgs = {"--fps", "25", "--width", "64", "--height", "16"};
    options.simulatorArgs.insert(options.simulatorArgs.end(), faults.begin(), faults.end());
    const Camera& camera = bed.addCamera(options);
    void* device = OpenDevice(OpenInterfaceOf(camera));
    ASSERT_NE(device, nullptr);
    void* port = Port(device);
    char id[256] = {0};
    size_t size = sizeof id;
    ASSERT_EQ(tl.DevGetDataStreamID(device, 0, id, &size), GC_ERR_SUCCESS);
    Stream s;
    ASSERT_EQ(tl.DevOpenDataStream(device, id, &s.handle), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteLE(tl, s.handle, ds_image_timeout, 100), GC_ERR_SUCCESS);
    s.payload = ReadBE(tl, port, reg_payload);
    std::vector<void*> buffers(2);
    for (void*& buffer : buffers)
    {
        ASSERT_EQ(tl.DSAllocAndAnnounceBuffer(s.handle, s.payload, nullptr, &buffer), GC_ERR_SUCCESS);
        ASSERT_EQ(tl.DSQueueBuffer(s.handle, buffer), GC_ERR_SUCCESS);
    }
    ASSERT_EQ(tl.GCRegisterEvent(s.handle, EVENT_NEW_BUFFER, &s.new_buffer), GC_ERR_SUCCESS);
    ASSERT_EQ(tl.DSStartAcquisition(s.handle, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);

    // Nothing sent yet: the engine's waits run out, and no frame is lost.
    EXPECT_TRUE(WaitUntil([&] { return StreamInfo<uint64_t>(tl, s.handle, info_image_timeouts) >= 2; }, 20000));
    EXPECT_EQ(StreamInfo<uint64_t>(tl, s.handle, STREAM_INFO_NUM_UNDERRUN), 0u);

    // The consumer keeps both buffers while the camera sends on.
    ASSERT_EQ(WriteBE(tl, port, reg_acquisition_start, 1), GC_ERR_SUCCESS);
    std::vector<void*> held = {Grab(s), Grab(s)};
    ASSERT_NE(held[0], nullptr);
    ASSERT_NE(held[1], nullptr);
    EXPECT_TRUE(WaitUntil([&] { return StreamInfo<uint64_t>(tl, s.handle, STREAM_INFO_NUM_UNDERRUN) >= 10; }, 30000));
    ASSERT_EQ(WriteBE(tl, port, reg_acquisition_stop, 1), GC_ERR_SUCCESS);
    uint32_t sent = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
            const uint32_t now = ReadBE(tl, port, reg_frames_sent);
            const bool settled = now == sent;
            sent = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return settled;
        },
        10000));

    // Given buffers again, the engine delivers what it still holds (the copying path keeps a
    // few blocks of its own); every other frame sent was lost for want of a buffer.
    uint64_t delivered = held.size();
    for (void* buffer : held)
        ASSERT_EQ(tl.DSQueueBuffer(s.handle, buffer), GC_ERR_SUCCESS);
    for (;;)
    {
        S_EVENT_NEW_BUFFER data{};
        size = sizeof data;
        if (tl.EventGetData(s.new_buffer, &data, &size, 1500) != GC_ERR_SUCCESS)
            break;
        ++delivered;
        ASSERT_EQ(tl.DSQueueBuffer(s.handle, data.BufferHandle), GC_ERR_SUCCESS);
    }
    const uint64_t underruns = StreamInfo<uint64_t>(tl, s.handle, STREAM_INFO_NUM_UNDERRUN);
    EXPECT_GE(underruns, 10u);
    EXPECT_EQ(delivered + underruns, sent) << delivered << " delivered, " << underruns << " underruns";
    EXPECT_EQ(StreamInfo<uint64_t>(tl, s.handle, STREAM_INFO_NUM_STARTED), delivered);

    ASSERT_EQ(tl.DSStopAcquisition(s.handle, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    tl.DSFlushQueue(s.handle, ACQ_QUEUE_ALL_DISCARD);
    EXPECT_EQ(tl.DSClose(s.handle), GC_ERR_SUCCESS);
    EXPECT_EQ(tl.DevClose(device), GC_ERR_SUCCESS);
}

// A consumer may announce buffers larger than the payload (rounded to pages, or kept after a
// smaller ROI): every frame is complete and fills exactly the camera's payload.
TEST_F(ProducerTest, StreamIntoBuffersLargerThanThePayloadGivesCompleteFrames)
{
    TestBed bed;
    CameraOptions options;
    options.simulatorArgs = {"--fps", "25", "--link-speed", "200"};
    const Camera& camera = bed.addCamera(options);
    void* device = OpenDevice(OpenInterfaceOf(camera));
    ASSERT_NE(device, nullptr);
    char id[256] = {0};
    size_t size = sizeof id;
    ASSERT_EQ(tl.DevGetDataStreamID(device, 0, id, &size), GC_ERR_SUCCESS);
    Stream s;
    ASSERT_EQ(tl.DevOpenDataStream(device, id, &s.handle), GC_ERR_SUCCESS);
    s.payload = ReadBE(tl, Port(device), reg_payload);
    ASSERT_EQ(WriteLE(tl, s.handle, ds_resend_count, 255),
              GC_ERR_SUCCESS); // room for a starved host's losses
    const size_t buffer_size = (s.payload + 4095) / 4096 * 4096 + 4096;
    for (int i = 0; i < 8; ++i)
    {
        void* buffer = nullptr;
        ASSERT_EQ(tl.DSAllocAndAnnounceBuffer(s.handle, buffer_size, nullptr, &buffer), GC_ERR_SUCCESS);
        ASSERT_EQ(tl.DSQueueBuffer(s.handle, buffer), GC_ERR_SUCCESS);
    }
    ASSERT_EQ(tl.GCRegisterEvent(s.handle, EVENT_NEW_BUFFER, &s.new_buffer), GC_ERR_SUCCESS);
    ASSERT_EQ(tl.DSStartAcquisition(s.handle, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS)
        << tl.LastError();
    ASSERT_EQ(WriteBE(tl, Port(device), reg_acquisition_start, 1), GC_ERR_SUCCESS);
    for (int i = 0; i < 20; ++i)
    {
        void* buffer = Grab(s);
        ASSERT_NE(buffer, nullptr) << "frame " << i;
        EXPECT_FALSE(BufferInfo<bool8_t>(s, buffer, BUFFER_INFO_IS_INCOMPLETE)) << "frame " << i;
        EXPECT_EQ(BufferInfo<size_t>(s, buffer, BUFFER_INFO_SIZE_FILLED), s.payload) << "frame " << i;
        EXPECT_TRUE(PatternOk(BufferInfo<uint8_t*>(s, buffer, BUFFER_INFO_BASE), 640, 480)) << "frame " << i;
        ASSERT_EQ(tl.DSQueueBuffer(s.handle, buffer), GC_ERR_SUCCESS);
    }
    StopStream(device, s);
    EXPECT_EQ(tl.DevClose(device), GC_ERR_SUCCESS);
}

// Every third leader is lost and the camera refuses to send it again: those frames are
// delivered incomplete, the others complete with the camera's geometry.
TEST_F(ProducerTest, StreamFramesWhoseLeaderWasLostAreIncomplete)
{
    TestBed bed;
    CameraOptions options;
    options.simulatorArgs = {"--fps",          "25", "--link-speed", "200", "--drop-leader-every", "3",
                             "--refuse-resend"};
    const Camera& camera = bed.addCamera(options);
    void* device = OpenDevice(OpenInterfaceOf(camera));
    ASSERT_NE(device, nullptr);
    Stream s = StartStream(device);
    int leaderless = 0;
    for (int i = 0; i < 15; ++i)
    {
        void* buffer = Grab(s);
        ASSERT_NE(buffer, nullptr) << "frame " << i;
        const uint64_t frame = BufferInfo<uint64_t>(s, buffer, BUFFER_INFO_FRAMEID);
        const bool incomplete = BufferInfo<bool8_t>(s, buffer, BUFFER_INFO_IS_INCOMPLETE);
        // Frame n is the n-th of the acquisition.
        if (frame % 3 == 0)
        {
            ++leaderless;
            EXPECT_TRUE(incomplete) << "frame " << frame << " lost its leader";
        }
        if (!incomplete)
        {
            EXPECT_EQ(BufferInfo<size_t>(s, buffer, BUFFER_INFO_WIDTH), 640u) << "frame " << frame;
            EXPECT_NE(BufferInfo<uint64_t>(s, buffer, BUFFER_INFO_TIMESTAMP), 0u) << "frame " << frame;
        }
        ASSERT_EQ(tl.DSQueueBuffer(s.handle, buffer), GC_ERR_SUCCESS);
    }
    StopStream(device, s);
    EXPECT_GT(leaderless, 0);
    EXPECT_EQ(tl.DevClose(device), GC_ERR_SUCCESS);
}

// The camera's description places event data after the event header of its own ID mode: the
// packets handed to the consumer keep that form, so the data sits where the description looks.
TEST_F(ProducerTest, RemoteDeviceEventsKeepTheCamerasIdForm)
{
    TestBed bed;
    CameraOptions options;
    options.simulatorArgs = {"--fps", "20", "--width", "64", "--height", "16"};
    const Camera& camera = bed.addCamera(options);
    void* device = OpenDevice(OpenInterfaceOf(camera));
    ASSERT_NE(device, nullptr);
    void* port = Port(device);
    void* event = nullptr;
    ASSERT_EQ(tl.GCRegisterEvent(device, EVENT_REMOTE_DEVICE, &event), GC_ERR_SUCCESS) << tl.LastError();
    for (uint32_t selector : {1u, 2u}) // FrameEnd, Test
    {
        ASSERT_EQ(WriteBE(tl, port, reg_event_selector, selector), GC_ERR_SUCCESS);
        ASSERT_EQ(WriteBE(tl, port, reg_event_notification + 4 * selector, 1), GC_ERR_SUCCESS);
    }

    // The next event of `wanted`, skipping others.
    auto next = [&](uint16_t wanted) {
        std::vector<uint8_t> packet(600);
        for (int i = 0; i < 50; ++i)
        {
            size_t size = packet.size();
            if (tl.EventGetData(event, packet.data(), &size, 5000) != GC_ERR_SUCCESS)
                break;
            if (size >= 12 && BigEndian(&packet[10], 2) == wanted)
            {
                packet.resize(size);
                return packet;
            }
        }
        ADD_FAILURE() << "no event " << wanted;
        return std::vector<uint8_t>();
    };

    uint64_t test_counter = 0;
    for (bool extended : {false, true})
    {
        SCOPED_TRACE(extended ? "extended ids" : "16-bit ids");
        ASSERT_EQ(WriteBE(tl, port, reg_extended_ids, extended ? 0x40000000 : 0), GC_ERR_SUCCESS);
        const size_t data_at = extended ? 32 : 24; // GVCP header + the event header of the mode

        ASSERT_EQ(WriteBE(tl, port, reg_test_event, 1), GC_ERR_SUCCESS);
        const std::vector<uint8_t> test = next(0x9003);
        ASSERT_EQ(test.size(), data_at + 4);
        EXPECT_EQ(test[1] & 0x10, extended ? 0x10 : 0x00);
        EXPECT_EQ(BigEndian(&test[4], 2), test.size() - 8);
        EXPECT_EQ(BigEndian(&test[data_at], 4), ++test_counter); // the Test event's counter

        Stream s = StartStream(device, 4);
        void* buffer = Grab(s);
        ASSERT_NE(buffer, nullptr);
        const uint64_t frame_id = BufferInfo<uint64_t>(s, buffer, BUFFER_INFO_FRAMEID);
        const std::vector<uint8_t> end = next(0x9002);
        ASSERT_EQ(end.size(), data_at + 8);
        const uint64_t header_block = extended ? BigEndian(&end[16], 8) : BigEndian(&end[14], 2);
        // The first frame of the acquisition ended first: its id is the event's data and its block.
        EXPECT_EQ(BigEndian(&end[data_at], 8), frame_id);
        EXPECT_EQ(header_block, frame_id);
        StopStream(device, s);
        // Events still queued from this acquisition belong to it.
        uint8_t drain[600];
        size_t size = sizeof drain;
        while (tl.EventGetData(event, drain, &size, 300) == GC_ERR_SUCCESS)
            size = sizeof drain;
    }
    EXPECT_EQ(tl.GCUnregisterEvent(device, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
    EXPECT_EQ(tl.DevClose(device), GC_ERR_SUCCESS);
}
