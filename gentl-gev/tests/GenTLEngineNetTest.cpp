// The stream engine and the device's connection through the producer file, against the camera
// simulator: a camera restarted mid-stream ends the connection visibly, a stop wakes the grab in
// progress and leaves every buffer back in its queue, remote-device events keep the camera's ID
// form so its description reads the values it sent, and frames lost for want of a queued buffer
// are counted as underruns while image time-outs have a count of their own. Every frame the
// camera sent and the consumer did not get whole is counted where a consumer reads it, also
// after the stop: blocks lost whole, blocks a stop cuts short, and blocks the host dropped
// datagrams of during a stall.
#include "ProducerTest.h"
#include "crafted_frames.h"
#include "stream_test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

using namespace GenTL;
using namespace kelva::testbed;
using namespace kelva_test;

namespace
{

constexpr uint64_t reg_frames_sent = 0x10078;
constexpr uint64_t reg_acquisition_mode = 0x10010;
constexpr uint64_t reg_acquisition_frame_count = 0x1003C;
constexpr uint64_t reg_packets_requested = 0x100E0; // the simulator's count of packets asked for
constexpr uint64_t reg_stream_port = 0x0D00;        // SCP: the host's stream port (low 16 bits)
constexpr uint64_t reg_stream_packet_size = 0x0D04; // SCPS (low 16 bits)
constexpr int32_t info_image_timeouts = 5490;
constexpr int32_t info_host_drops = 5491;
constexpr int32_t info_lost_blocks = 5499;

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

// Drops the first transmission of every datagram of block `block` (16-bit block ids) in the
// camera's namespace, its trailer too unless `keepTrailer`. Resent datagrams pass.
void DropFirstTransmissionsOf(const TestBed& bed, const Camera& camera, uint16_t block, bool keepTrailer)
{
    const auto nft = [&](std::vector<std::string> words) {
        words.insert(words.begin(), "nft");
        return bed.runInCamera(camera, words);
    };
    nft({"delete", "table", "ip", "kvblock"});
    ASSERT_EQ(nft({"add", "table", "ip", "kvblock"}), 0);
    ASSERT_EQ(nft({"add", "chain", "ip", "kvblock", "out", "{", "type", "filter", "hook", "output", "priority", "0",
                   ";", "}"}),
              0);
    // GVSP after the UDP header: status (0 on a first transmission), block id, format (2: trailer).
    std::vector<std::string> rule = {"add", "rule", "ip", "kvblock", "out", "udp", "sport",
                                     std::to_string(TestBed::streamSourcePort), "@th,64,16", "0", "@th,80,16",
                                     std::to_string(block)};
    if (keepTrailer)
        rule.insert(rule.end(), {"@th,96,8", "!=", "2"});
    rule.emplace_back("drop");
    ASSERT_EQ(nft(rule), 0);
}

// Holds this whole process, every thread of it (the receive thread too), for `ms`, as when a
// consumer is descheduled or frozen: a child stops it and lets it go on. The camera streams on.
void StallThisProcess(long ms)
{
    const pid_t self = getpid();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Only calls a forked child of a threaded process may make.
        timespec left{ms / 1000, (ms % 1000) * 1000000};
        kill(self, SIGSTOP);
        while (nanosleep(&left, &left) != 0 && errno == EINTR)
        {
        }
        kill(self, SIGCONT);
        _exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
}

uint64_t Sum(const std::vector<uint64_t>& counts) { return std::accumulate(counts.begin(), counts.end(), uint64_t(0)); }

// Packets the kernel dropped from its per-CPU input backlogs (a starved machine), before any
// socket or packet ring saw them: the whole machine's count, /proc/net/softnet_stat's second
// column.
uint64_t BacklogDrops()
{
    FILE* f = fopen("/proc/net/softnet_stat", "re");
    uint64_t total = 0;
    char line[512];
    while (f && fgets(line, sizeof line, f))
    {
        unsigned processed = 0, dropped = 0;
        if (sscanf(line, "%x %x", &processed, &dropped) == 2)
            total += dropped;
    }
    if (f)
        fclose(f);
    return total;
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
    options.simulatorArgs = {"--fps", "25", "--link-speed", "200"};
    const Camera& camera = bed.addCamera(options);
    void* device = OpenDevice(OpenInterfaceOf(camera));
    ASSERT_NE(device, nullptr);
    char id[256] = {0};
    size_t size = sizeof id;
    ASSERT_EQ(tl.DevGetDataStreamID(device, 0, id, &size), GC_ERR_SUCCESS);
    void* stream = nullptr;
    ASSERT_EQ(tl.DevOpenDataStream(device, id, &stream), GC_ERR_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(Generously(stream));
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
            ASSERT_EQ(tl.EventGetData(new_buffer, &data, &size, 20000), GC_ERR_SUCCESS) << tl.LastError();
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
    const Stream s{stream, new_buffer, payload};
    FrameLedger ledger;
    for (int i = 0; i < 3; ++i)
    {
        void* buffer = GrabInto(ledger, s, 640, 480);
        ASSERT_NE(buffer, nullptr) << tl.LastError();
        ASSERT_EQ(tl.DSQueueBuffer(stream, buffer), GC_ERR_SUCCESS);
    }
    ledger.expectWholeUnlessHostFellBehind(Counts(stream));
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
    ASSERT_NO_FATAL_FAILURE(Generously(s.handle));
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
    FrameLedger ledger;
    for (int i = 0; i < 20; ++i)
    {
        void* buffer = GrabInto(ledger, s, 640, 480);
        ASSERT_NE(buffer, nullptr) << "frame " << i;
        ASSERT_EQ(tl.DSQueueBuffer(s.handle, buffer), GC_ERR_SUCCESS);
    }
    ledger.expectWholeUnlessHostFellBehind(Counts(s.handle));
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

// What a consumer received and what the stream reports about the rest.
class StreamAccounting : public ProducerTest
{
protected:
    struct Received
    {
        std::vector<uint64_t> ids;
        uint64_t incomplete = 0;
        bool last_incomplete = false;
    };

    // Takes one buffer (whole or not) and queues it again; false when none came in time.
    bool Take(const Stream& s, Received& got, uint64_t timeoutMs)
    {
        S_EVENT_NEW_BUFFER data{};
        size_t size = sizeof data;
        if (tl.EventGetData(s.new_buffer, &data, &size, timeoutMs) != GC_ERR_SUCCESS)
            return false;
        got.ids.push_back(BufferInfo<uint64_t>(s, data.BufferHandle, BUFFER_INFO_FRAMEID));
        got.last_incomplete = BufferInfo<bool8_t>(s, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE);
        if (got.last_incomplete)
            ++got.incomplete;
        EXPECT_EQ(tl.DSQueueBuffer(s.handle, data.BufferHandle), GC_ERR_SUCCESS);
        return true;
    }

    static std::string Describe(const Received& got)
    {
        std::string text = "frames received:";
        for (uint64_t id : got.ids)
            text += " " + std::to_string(id);
        return text + " (" + std::to_string(got.incomplete) + " incomplete)";
    }

    // Everything still on its way to the consumer.
    void Drain(const Stream& s, Received& got, uint64_t quietMs)
    {
        while (Take(s, got, quietMs))
        {
        }
    }

    // Waits until the camera's count of frames sent stands still.
    uint32_t SettledFramesSent(void* port)
    {
        uint32_t sent = ReadBE(tl, port, reg_frames_sent);
        EXPECT_TRUE(WaitUntil(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                const uint32_t now = ReadBE(tl, port, reg_frames_sent);
                const bool settled = now == sent;
                sent = now;
                return settled;
            },
            20000));
        return sent;
    }
};

// A block lost whole (every first transmission of block 5 of ten dropped on the camera's side) is
// counted in STREAM_INFO_NUM_UNDERRUN and in the lost blocks (5499) as soon as the next block
// shows the gap, and still after the stop. A block of which only the trailer came (block 5, the
// last of five: nothing pushes it out while its answers come) is opened at its trailer like the
// first one: asked for with resend on and whole, delivered incomplete and counted under its
// reason without. On every path.
TEST_F(StreamAccounting, StreamCountsABlockLostWholeBeforeAndAfterTheStop)
{
    struct Row
    {
        const char* what;
        bool keepTrailer;
        bool resend;
        uint32_t frames;     // the camera sends
        uint64_t lost;       // blocks the consumer never got
        uint64_t incomplete; // of those it got
    };
    const Row rows[] = {
        {"block 5 lost whole, resend on", false, true, 10, 1, 0},
        {"block 5 lost whole, resend off", false, false, 10, 1, 0},
        {"only the trailer of block 5 came, resend on", true, true, 5, 0, 0},
        {"only the trailer of block 5 came, resend off", true, false, 5, 0, 1},
    };
    for (const Row& row : rows)
    {
        const uint32_t frames = row.frames;
        SCOPED_TRACE(row.what);
        TestBed bed;
        CameraOptions options;
        // A starved host's heartbeat does not cost the camera's stream here.
        options.simulatorArgs = {"--width", "320", "--height", "240", "--fps", "20", "--heartbeat-timeout", "30000"};
        const Camera& camera = bed.addCamera(options);
        void* device = OpenDevice(OpenInterfaceOf(camera));
        ASSERT_NE(device, nullptr);
        void* port = Port(device);
        ASSERT_EQ(WriteBE(tl, port, reg_acquisition_mode, 2), GC_ERR_SUCCESS); // multi-frame
        ASSERT_EQ(WriteBE(tl, port, reg_acquisition_frame_count, frames), GC_ERR_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(DropFirstTransmissionsOf(bed, camera, 5, row.keepTrailer));
        Stream s = OpenStream(device, 8, [&](void* stream) {
            ASSERT_EQ(WriteLE(tl, stream, ds_packet_resend, row.resend ? 1 : 0), GC_ERR_SUCCESS);
            // Room to ask for a whole block of this size (53 packets, its leader and trailer), and
            // time to wait for the answers on a busy host.
            ASSERT_EQ(WriteLE(tl, stream, ds_resend_count, 255), GC_ERR_SUCCESS);
            if (row.resend)
            {
                ASSERT_EQ(WriteLE(tl, stream, ds_packet_timeout, 30000), GC_ERR_SUCCESS);
            }
        });
        ASSERT_EQ(tl.DSStartAcquisition(s.handle, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS)
            << tl.LastError();
        ASSERT_EQ(WriteBE(tl, port, reg_acquisition_start, 1), GC_ERR_SUCCESS);

        Received got;
        while (got.ids.size() < frames - row.lost && Take(s, got, 10000))
        {
        }
        ASSERT_EQ(got.ids.size(), frames - row.lost)
            << Describe(got) << "; the camera sent " << ReadBE(tl, port, reg_frames_sent) << "; host drops "
            << StreamInfo<uint64_t>(tl, s.handle, info_host_drops) << ", lost "
            << StreamInfo<uint64_t>(tl, s.handle, info_lost_blocks) << ", "
            << DescribeIncomplete(IncompleteCounts(s));
        std::vector<uint64_t> expected;
        for (uint64_t id = 1; id <= frames; ++id)
            if (row.lost == 0 || id != 5)
                expected.push_back(id);
        EXPECT_EQ(got.ids, expected);
        EXPECT_EQ(got.incomplete, row.incomplete);
        EXPECT_EQ(SettledFramesSent(port), frames);

        const auto check = [&](const char* when) {
            SCOPED_TRACE(when);
            EXPECT_EQ(StreamInfo<uint64_t>(tl, s.handle, STREAM_INFO_NUM_UNDERRUN), row.lost);
            EXPECT_EQ(StreamInfo<uint64_t>(tl, s.handle, info_lost_blocks), row.lost);
            EXPECT_EQ(StreamInfo<uint64_t>(tl, s.handle, STREAM_INFO_NUM_STARTED), got.ids.size());
            const std::vector<uint64_t> reasons = IncompleteCounts(s);
            EXPECT_EQ(Sum(reasons), row.incomplete) << DescribeIncomplete(reasons);
            EXPECT_EQ(got.ids.size() + row.lost, frames);
        };
        check("before the stop");
        ASSERT_EQ(WriteBE(tl, port, reg_acquisition_stop, 1), GC_ERR_SUCCESS);
        ASSERT_EQ(tl.DSStopAcquisition(s.handle, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        Drain(s, got, 300);
        EXPECT_EQ(got.ids.size(), frames - row.lost) << "nothing more came";
        check("after the stop");
        EXPECT_EQ(StreamInfo<uint64_t>(tl, s.handle, STREAM_INFO_NUM_DELIVERED), got.ids.size());

        tl.DSFlushQueue(s.handle, ACQ_QUEUE_ALL_DISCARD);
        EXPECT_EQ(tl.DSClose(s.handle), GC_ERR_SUCCESS);
        EXPECT_EQ(tl.DevClose(device), GC_ERR_SUCCESS);
    }
}

// Blocks sent in the row's order from the camera's address and stream port, each whole, one at
// a time (each is taken before the next goes): a block held back on the way comes after later
// ones. It is delivered, with its own pixels, and is not counted lost; a block that never comes
// is counted once. Every frame of the camera is delivered or counted lost (5499 and
// STREAM_INFO_NUM_UNDERRUN), never both, on every path.
TEST_F(StreamAccounting, ABlockHeldBackOnTheWayIsDeliveredOrCountedLostNeverBoth)
{
    struct Row
    {
        const char* what;
        std::vector<uint16_t> camera; // block ids in the order the camera sends them
        std::vector<uint16_t> sent;   // those that arrive, in the order they arrive
    };
    const Row rows[] = {
        {"late by one", {1, 2, 3, 4, 5}, {1, 2, 4, 3, 5}},
        {"late by several", {1, 2, 3, 4, 5, 6, 7}, {1, 2, 4, 5, 6, 3, 7}},
        {"never arriving", {1, 2, 3, 4, 5}, {1, 2, 4, 5}},
        {"one late, the other of its gap never arriving", {1, 2, 3, 4, 5, 6}, {1, 2, 5, 3, 6}},
        {"late across the id wrap", {65533, 65534, 65535, 1, 2}, {65533, 65534, 1, 65535, 2}},
        {"the first block of the acquisition late", {1, 2, 3, 4}, {2, 3, 1, 4}},
    };
    constexpr uint32_t width = 64, height = 48, mono8 = 0x01080001;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        const uint64_t lost = row.camera.size() - row.sent.size();
        TestBed bed;
        CameraOptions options;
        options.simulatorArgs = {
            "--width", std::to_string(width), "--height", std::to_string(height), "--pixel-format", "Mono8"};
        const Camera& camera = bed.addCamera(options);
        void* device = OpenDevice(OpenInterfaceOf(camera));
        ASSERT_NE(device, nullptr);
        void* port = Port(device);
        Stream s = OpenStream(device, 8);
        // The host's stream socket is set up: the camera streams nothing, the blocks are sent here.
        ASSERT_EQ(tl.DSStartAcquisition(s.handle, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS)
            << tl.LastError();
        const uint32_t packet_payload = (ReadBE(tl, port, reg_stream_packet_size) & 0xFFFF) - 36;
        const uint32_t packets = (width * height + packet_payload - 1) / packet_payload;
        const int wire = craft::raw_socket_in(camera.nameSpace, camera.cameraInterface);
        ASSERT_GE(wire, 0);
        craft::endpoints e;
        e.to_mac = craft::mac_of(camera.hostInterface);
        e.from_mac = {0x02, 0x6b, 0x76, 0xEE, 0xEE, 0x05};
        e.from_ip = htonl(Dotted(camera.cameraAddress));
        e.to_ip = htonl(Dotted(camera.hostAddress));
        e.from_port = TestBed::streamSourcePort;
        e.to_port = uint16_t(ReadBE(tl, port, reg_stream_port) & 0xFFFF);
        const auto send = [&](const std::vector<uint8_t>& datagram)
        {
            const std::vector<uint8_t> frame = craft::udp_frame(e, datagram);
            EXPECT_EQ(::send(wire, frame.data(), frame.size(), 0), ssize_t(frame.size()));
        };
        const streamtest::IdForm form;
        Received got;
        for (const uint16_t block : row.sent)
        {
            // The camera's time stamps follow the order it sent its blocks in.
            const uint64_t sent_as =
                uint64_t(std::find(row.camera.begin(), row.camera.end(), block) - row.camera.begin());
            send(streamtest::leader(form, block, mono8, width, height, 1000 + sent_as));
            for (uint32_t id = 1; id <= packets; ++id)
                send(streamtest::payload(form, block, id, width * height, packet_payload));
            send(streamtest::trailer(form, block, packets + 1, height));
            S_EVENT_NEW_BUFFER data{};
            size_t size = sizeof data;
            ASSERT_EQ(tl.EventGetData(s.new_buffer, &data, &size, 10000), GC_ERR_SUCCESS)
                << "block " << block << " never came; " << Describe(got);
            const uint64_t id = BufferInfo<uint64_t>(s, data.BufferHandle, BUFFER_INFO_FRAMEID);
            got.ids.push_back(id);
            EXPECT_FALSE(BufferInfo<bool8_t>(s, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE))
                << "block " << id;
            const auto* pixels =
                static_cast<const uint8_t*>(BufferInfo<void*>(s, data.BufferHandle, BUFFER_INFO_BASE));
            for (uint32_t i = 0; pixels && i < width * height; ++i)
                ASSERT_EQ(pixels[i], streamtest::pixel(id, i)) << "block " << id << " byte " << i;
            EXPECT_EQ(tl.DSQueueBuffer(s.handle, data.BufferHandle), GC_ERR_SUCCESS);
        }
        close(wire);
        EXPECT_EQ(got.ids, std::vector<uint64_t>(row.sent.begin(), row.sent.end()));

        const auto check = [&](const char* when)
        {
            SCOPED_TRACE(when);
            EXPECT_EQ(StreamInfo<uint64_t>(tl, s.handle, info_lost_blocks), lost);
            EXPECT_EQ(StreamInfo<uint64_t>(tl, s.handle, STREAM_INFO_NUM_UNDERRUN), lost);
            EXPECT_EQ(StreamInfo<uint64_t>(tl, s.handle, STREAM_INFO_NUM_DELIVERED), row.sent.size());
            EXPECT_EQ(Sum(IncompleteCounts(s)), 0u);
        };
        check("before the stop");
        ASSERT_EQ(tl.DSStopAcquisition(s.handle, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        Drain(s, got, 300);
        EXPECT_EQ(got.ids.size(), row.sent.size()) << "nothing more came";
        check("after the stop");
        tl.DSFlushQueue(s.handle, ACQ_QUEUE_ALL_DISCARD);
        EXPECT_EQ(tl.DSClose(s.handle), GC_ERR_SUCCESS);
        EXPECT_EQ(tl.DevClose(device), GC_ERR_SUCCESS);
    }
}

// The camera halts half-way through block 6 (its leader lost, asked for and answered: proof that
// the block reached the host), and the consumer stops the stream while that block waits in
// assembly. The stop cuts it short: either it never reaches the consumer and is counted as a
// block the consumer did not get, or (the engine took it while the stop went on) the consumer
// gets it incomplete and it is counted under its reason. The counts stay readable after the
// stop, until the next start (STREAM_INFO_NUM_UNDERRUN from the stream's open).
TEST_F(StreamAccounting, StreamStopInMidBlockCountsWhatTheConsumerGot)
{
    TestBed bed;
    CameraOptions options;
    options.simulatorArgs = {"--width", "320", "--height", "240", "--fps", "20", "--stop-mid-frame", "6",
                             "--heartbeat-timeout", "30000"};
    const Camera& camera = bed.addCamera(options);
    void* device = OpenDevice(OpenInterfaceOf(camera));
    ASSERT_NE(device, nullptr);
    void* port = Port(device);
    bed.dropFirstLeaders(camera, 6);
    Stream s = OpenStream(device, 8, [&](void* stream) {
        // The block waits in assembly: the line does not count as quiet before the stop.
        ASSERT_EQ(WriteLE(tl, stream, ds_packet_timeout, 60000), GC_ERR_SUCCESS);
    });
    ASSERT_EQ(tl.DSStartAcquisition(s.handle, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS)
        << tl.LastError();
    ASSERT_EQ(WriteBE(tl, port, reg_acquisition_start, 1), GC_ERR_SUCCESS);
    Received got;
    while (got.ids.size() < 5 && Take(s, got, 10000))
    {
    }
    ASSERT_EQ(got.ids, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
    ASSERT_TRUE(WaitUntil([&] { return ReadBE(tl, port, reg_packets_requested) >= 1; }, 20000))
        << "block 6 never reached the host";
    EXPECT_EQ(StreamInfo<uint64_t>(tl, s.handle, STREAM_INFO_NUM_UNDERRUN), 0u);

    ASSERT_EQ(tl.DSStopAcquisition(s.handle, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    Drain(s, got, 300);
    ASSERT_LE(got.ids.size(), 6u);
    const uint64_t cut_received = got.ids.size() - 5; // block 6, if it reached the consumer
    if (cut_received)
    {
        EXPECT_EQ(got.ids.back(), 6u);
    }
    EXPECT_EQ(got.incomplete, cut_received);
    const std::vector<uint64_t> reasons = IncompleteCounts(s);
    EXPECT_EQ(Sum(reasons), got.incomplete) << DescribeIncomplete(reasons);
    EXPECT_EQ(StreamInfo<uint64_t>(tl, s.handle, STREAM_INFO_NUM_DELIVERED), got.ids.size());
    EXPECT_EQ(StreamInfo<uint64_t>(tl, s.handle, STREAM_INFO_NUM_STARTED), got.ids.size());
    EXPECT_EQ(StreamInfo<uint64_t>(tl, s.handle, STREAM_INFO_NUM_UNDERRUN), 1u - cut_received);
    EXPECT_EQ(StreamInfo<uint64_t>(tl, s.handle, info_lost_blocks), 1u - cut_received);
    ASSERT_EQ(WriteBE(tl, port, reg_acquisition_stop, 1), GC_ERR_SUCCESS);

    // A new start counts its own acquisition afresh; the stream's underruns go on from its open.
    ASSERT_EQ(tl.DSStartAcquisition(s.handle, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    EXPECT_EQ(StreamInfo<uint64_t>(tl, s.handle, info_lost_blocks), 0u);
    EXPECT_EQ(Sum(IncompleteCounts(s)), 0u);
    EXPECT_EQ(StreamInfo<uint64_t>(tl, s.handle, STREAM_INFO_NUM_UNDERRUN), 1u - cut_received);
    EXPECT_EQ(StreamInfo<uint64_t>(tl, s.handle, STREAM_INFO_NUM_STARTED), got.ids.size());
    ASSERT_EQ(tl.DSStopAcquisition(s.handle, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    tl.DSFlushQueue(s.handle, ACQ_QUEUE_ALL_DISCARD);
    EXPECT_EQ(tl.DSClose(s.handle), GC_ERR_SUCCESS);
    EXPECT_EQ(tl.DevClose(device), GC_ERR_SUCCESS);
}

// The consumer's process stands still long enough that the host drops datagrams of the stream
// (the camera sends some 15 MB a second: a stall of 2 s is more than the packet ring or the
// socket keep), and its receive thread then catches up with what the host kept. The blocks
// left incomplete by those drops are counted under host drops (5492), not as a spent resend
// budget or as pushed out; every incomplete frame received is counted under a reason and every
// frame skipped as an underrun. The stream goes on after the stall. What else lost datagrams is
// read, not assumed away: the camera's stop may cut its last block short, and a starved machine
// may drop packets before any socket or ring sees them (counted for the whole machine), each
// such datagram leaving at most one block incomplete for a reason of its own. A camera slowed
// down so much that no stall made the host drop anything leaves no block under host drops.

TEST_F(StreamAccounting, StreamStallWithHostDropsCountsThemFirst)
{
    TestBed bed;
    CameraOptions options;
    options.simulatorArgs = {"--width", "640", "--height", "480", "--fps", "50", "--link-speed", "1000",
                             "--heartbeat-timeout", "30000"};
    const Camera& camera = bed.addCamera(options);
    void* device = OpenDevice(OpenInterfaceOf(camera));
    ASSERT_NE(device, nullptr);
    void* port = Port(device);
    Stream s = OpenStream(device, 16);
    ASSERT_EQ(tl.DSStartAcquisition(s.handle, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS)
        << tl.LastError();
    ASSERT_EQ(WriteBE(tl, port, reg_acquisition_start, 1), GC_ERR_SUCCESS);

    Received got;
    const uint64_t backlog_drops_before = BacklogDrops();
    // Stalls until the host has dropped datagrams: longer each time, for a camera slowed down by
    // a busy machine (its heartbeat time-out outlasts them all).
    uint32_t sent_in_stalls = 0;
    for (long stall = 2000; stall <= 8000 && StreamInfo<uint64_t>(tl, s.handle, info_host_drops) == 0; stall *= 2)
    {
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(Take(s, got, 10000)) << "frame " << got.ids.size();
        const uint32_t before = ReadBE(tl, port, reg_frames_sent);
        StallThisProcess(stall);
        sent_in_stalls += ReadBE(tl, port, reg_frames_sent) - before;
    }
    if (StreamInfo<uint64_t>(tl, s.handle, info_host_drops) == 0)
        std::printf("The stalls made the host drop nothing: the camera sent %u frames meanwhile.\n",
                    sent_in_stalls);
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(Take(s, got, 10000)) << "the stream goes on after the stall";

    ASSERT_EQ(WriteBE(tl, port, reg_acquisition_stop, 1), GC_ERR_SUCCESS);
    SettledFramesSent(port);
    Drain(s, got, 1500);
    ASSERT_EQ(tl.DSStopAcquisition(s.handle, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    Drain(s, got, 300);

    const std::vector<uint64_t> reasons = IncompleteCounts(s);
    const uint64_t drops = StreamInfo<uint64_t>(tl, s.handle, info_host_drops);
    const uint64_t backlog_drops = BacklogDrops() - backlog_drops_before;
    SCOPED_TRACE(DescribeIncomplete(reasons) + "; host drops " + std::to_string(drops) + ", backlog drops " +
                 std::to_string(backlog_drops) + "; " + std::to_string(got.ids.size()) +
                 " frames received, " + std::to_string(got.incomplete) + " incomplete");
    EXPECT_EQ(Sum(reasons), got.incomplete);
    EXPECT_LE(reasons[1] + reasons[2], (got.last_incomplete ? 1u : 0u) + backlog_drops)
        << "counted as a spent resend budget or pushed out";
    if (drops == 0)
    {
        EXPECT_EQ(reasons[0], 0u) << "counted under host drops although the host dropped nothing";
    }
    uint64_t skipped = 0;
    for (size_t i = 1; i < got.ids.size(); ++i)
        skipped += got.ids[i] > got.ids[i - 1] ? got.ids[i] - got.ids[i - 1] - 1 : 0;
    EXPECT_LE(skipped, StreamInfo<uint64_t>(tl, s.handle, STREAM_INFO_NUM_UNDERRUN));
    EXPECT_EQ(StreamInfo<uint64_t>(tl, s.handle, STREAM_INFO_NUM_DELIVERED), got.ids.size());
    tl.DSFlushQueue(s.handle, ACQ_QUEUE_ALL_DISCARD);
    EXPECT_EQ(tl.DSClose(s.handle), GC_ERR_SUCCESS);
    EXPECT_EQ(tl.DevClose(device), GC_ERR_SUCCESS);
}
