// A camera's connection and the protocol library's camera log, through the producer file with
// its log on at Info (this program turns it on; the tests read it): the receive path a stream
// takes, a camera silent for a moment, a camera lost for good, and closing a camera that is gone.
#include "ProducerTest.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

using namespace GenTL;
using namespace kelva::testbed;
using namespace kelva_test;

namespace
{

// Set before the producer file is loaded (by the first test's fixture).
const bool kProducerLogsInfo = setenv("KELVA_GENTL_LOG_LEVEL", "4", 1) == 0;

bool LogShows(const StderrCapture& log, const std::string& text, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (log.Peek().find(text) == std::string::npos)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The whole line of the log that holds `text`, or empty.
std::string LineWith(const std::string& log, const std::string& text)
{
    const size_t at = log.find(text);
    if (at == std::string::npos)
        return {};
    const size_t begin = log.rfind('\n', at);
    const size_t end = log.find('\n', at);
    return log.substr(begin == std::string::npos ? 0 : begin + 1,
                      end == std::string::npos ? end : end - begin - 1);
}

constexpr const char* kHeartbeatMissed = "[WARNING] -CCP lost.";
constexpr const char* kHeartbeatBack = "[INFO] -CCP reconnection.";
constexpr const char* kHeartbeatGaveUp = "[ERROR] -CCP connection failure";
constexpr const char* kStreamBroken = "Connection with the device is broken, unable to receive images.";

class ProducerConnection : public ProducerTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kProducerLogsInfo);
        ProducerTest::SetUp();
    }

    bool NothingWaiting(void* event, uint64_t ms = 0)
    {
        char data[1024];
        size_t size = sizeof data;
        return tl.EventGetData(event, data, &size, ms) == GC_ERR_TIMEOUT;
    }

    // Takes every delivered buffer there is without waiting, queues it again and answers the
    // highest frame id among them (0 when none).
    uint64_t DrainDelivered(const Stream& s)
    {
        uint64_t highest = 0;
        for (;;)
        {
            S_EVENT_NEW_BUFFER data{};
            size_t size = sizeof data;
            if (tl.EventGetData(s.new_buffer, &data, &size, 0) != GC_ERR_SUCCESS)
                return highest;
            highest = std::max(highest, BufferInfo<uint64_t>(s, data.BufferHandle, BUFFER_INFO_FRAMEID));
            EXPECT_EQ(tl.DSQueueBuffer(s.handle, data.BufferHandle), GC_ERR_SUCCESS);
        }
    }
};

TEST_F(ProducerConnection, TheStreamsReceivePathAndItsSummaryReachTheProducerLog)
{
    TestBed bed;
    CameraOptions options;
    options.simulatorArgs = {"--fps", "20"};
    const Camera& camera = bed.addCamera(options);
    void* device = OpenDevice(OpenInterfaceOf(camera));
    ASSERT_NE(device, nullptr);

    StderrCapture log;
    Stream s = StartStream(device);
    ASSERT_NE(Grab(s, 20000), nullptr);
    StopStream(device, s);
    const std::string text = log.Text();

    const std::string ring = "[INFO] -Stream received through a packet ring on " + camera.hostInterface + ".";
    const std::string socket = "[INFO] -Stream received on the UDP socket (";
    const char* ring_setting = std::getenv("KELVA_GEV_PACKET_RING");
    if (ring_setting && std::string(ring_setting) == "0")
    {
        EXPECT_NE(text.find(socket + "the packet ring is switched off)."), std::string::npos) << text;
        EXPECT_EQ(text.find(ring), std::string::npos) << text;
    }
    else
    {
        // The ring where the host gives one; else the socket, with the reason why not.
        EXPECT_NE(text.find(ring) == std::string::npos, text.find(socket) == std::string::npos) << text;
        EXPECT_EQ(text.find("the packet ring is switched off"), std::string::npos) << text;
    }
    const std::string path_line = LineWith(text, "[INFO] -Stream received ");
    EXPECT_EQ(path_line.rfind("LowLevel", 0), 0u) << path_line;
    EXPECT_NE(path_line.find("Info"), std::string::npos) << path_line;
    // The stop's summary follows.
    const size_t summary = text.find("[INFO] -Frames: ");
    EXPECT_NE(summary, std::string::npos) << text;
    EXPECT_GT(summary, text.find("[INFO] -Stream received ")) << text;
    // On the copying path blocks wait for their resends in the library's own records: at least
    // as many can wait as the consumer announced buffers, besides the four in assembly and on
    // their way out.
    const char* copy_setting = std::getenv("KELVA_GENTL_STREAM_COPY");
    if (copy_setting && std::string(copy_setting) == "1")
    {
        const std::string marker = "[INFO] -Allocate ring buffer for ";
        const std::string pool_line = LineWith(text, marker);
        ASSERT_FALSE(pool_line.empty()) << text;
        const unsigned records = unsigned(std::strtoul(pool_line.c_str() + pool_line.find(marker) + marker.size(), nullptr, 10));
        EXPECT_GE(records, 8u + 4u) << pool_line;
    }
    EXPECT_EQ(tl.DevClose(device), GC_ERR_SUCCESS);
}

TEST_F(ProducerConnection, ACameraSilentForAMomentKeepsItsStreamAndReportsNothing)
{
    TestBed bed;
    CameraOptions options;
    options.simulatorArgs = {"--fps", "20"};
    const Camera& camera = bed.addCamera(options);
    void* device = OpenDevice(OpenInterfaceOf(camera));
    ASSERT_NE(device, nullptr);
    void* device_error = nullptr;
    ASSERT_EQ(tl.GCRegisterEvent(device, EVENT_ERROR, &device_error), GC_ERR_SUCCESS);
    StderrCapture log;
    Stream s = StartStream(device);
    void* stream_error = nullptr;
    ASSERT_EQ(tl.GCRegisterEvent(s.handle, EVENT_ERROR, &stream_error), GC_ERR_SUCCESS);
    void* buffer = Grab(s, 20000);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(tl.DSQueueBuffer(s.handle, buffer), GC_ERR_SUCCESS);

    // Silent until the heartbeat has missed an answer, then back well within the five misses the
    // connection tolerates.
    bed.signalSimulator(camera, SIGSTOP);
    const bool missed = LogShows(log, kHeartbeatMissed, 60000);
    const uint64_t before = DrainDelivered(s);
    bed.signalSimulator(camera, SIGCONT);
    ASSERT_TRUE(missed) << log.Peek();

    // Frames the camera sends after the silence are delivered on the same stream.
    std::set<uint64_t> after;
    while (after.size() < 5)
    {
        buffer = Grab(s, 20000);
        ASSERT_NE(buffer, nullptr) << log.Peek();
        const uint64_t id = BufferInfo<uint64_t>(s, buffer, BUFFER_INFO_FRAMEID);
        if (id > before)
            after.insert(id);
        ASSERT_EQ(tl.DSQueueBuffer(s.handle, buffer), GC_ERR_SUCCESS);
    }
    EXPECT_TRUE(LogShows(log, kHeartbeatBack, 60000)) << log.Peek();
    bool8_t grabbing = 0;
    INFO_DATATYPE type = 0;
    size_t size = sizeof grabbing;
    ASSERT_EQ(tl.DSGetInfo(s.handle, STREAM_INFO_IS_GRABBING, &type, &grabbing, &size), GC_ERR_SUCCESS);
    EXPECT_TRUE(grabbing);
    EXPECT_TRUE(NothingWaiting(stream_error));
    EXPECT_TRUE(NothingWaiting(device_error));
    const std::string text = log.Peek();
    EXPECT_EQ(text.find(kHeartbeatGaveUp), std::string::npos) << text;
    EXPECT_EQ(text.find(kStreamBroken), std::string::npos) << text;

    tl.GCUnregisterEvent(s.handle, EVENT_ERROR);
    tl.GCUnregisterEvent(device, EVENT_ERROR);
    StopStream(device, s);
    EXPECT_EQ(tl.DevClose(device), GC_ERR_SUCCESS);
}

TEST_F(ProducerConnection, ACameraLostForGoodIsReportedOnceByDeviceAndStreamAndClosesPromptly)
{
    TestBed bed;
    CameraOptions options;
    options.simulatorArgs = {"--fps", "20", "--heartbeat-timeout", "1000"};
    const Camera& camera = bed.addCamera(options);
    void* device = OpenDevice(OpenInterfaceOf(camera));
    ASSERT_NE(device, nullptr);
    void* device_error = nullptr;
    ASSERT_EQ(tl.GCRegisterEvent(device, EVENT_ERROR, &device_error), GC_ERR_SUCCESS);
    StderrCapture log;
    Stream s = StartStream(device);
    void* stream_error = nullptr;
    ASSERT_EQ(tl.GCRegisterEvent(s.handle, EVENT_ERROR, &stream_error), GC_ERR_SUCCESS);
    ASSERT_NE(Grab(s, 20000), nullptr);

    bed.signalSimulator(camera, SIGSTOP);
    char error[1024] = {0};
    size_t size = sizeof error;
    ASSERT_EQ(tl.EventGetData(stream_error, error, &size, 60000), GC_ERR_SUCCESS)
        << tl.LastError() << log.Peek();
    EXPECT_STREQ(error, kStreamBroken);
    size = sizeof error;
    ASSERT_EQ(tl.EventGetData(device_error, error, &size, 60000), GC_ERR_SUCCESS)
        << tl.LastError() << log.Peek();
    EXPECT_NE(std::string(error).find("Connection with the device is broken"), std::string::npos) << error;

    // Both reports follow the heartbeat giving the connection up, not its first missed answer.
    const std::string text = log.Peek();
    const size_t missed = text.find(kHeartbeatMissed);
    const size_t gave_up = text.find(kHeartbeatGaveUp);
    const size_t stream_reported = text.find(kStreamBroken);
    ASSERT_NE(missed, std::string::npos) << text;
    ASSERT_NE(gave_up, std::string::npos) << text;
    ASSERT_NE(stream_reported, std::string::npos) << text;
    EXPECT_LT(missed, gave_up) << text;
    EXPECT_LT(gave_up, stream_reported) << text;

    // Once each: with every producer thread of the stream joined, nothing more is waiting.
    EXPECT_EQ(tl.DSStopAcquisition(s.handle, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS) << tl.LastError();
    EXPECT_TRUE(NothingWaiting(stream_error));
    EXPECT_TRUE(NothingWaiting(device_error));
    tl.GCUnregisterEvent(s.handle, EVENT_ERROR);
    tl.GCUnregisterEvent(device, EVENT_ERROR);

    // Closing a camera that is gone waits for nothing it could only wait out. The bound is
    // loose for a busy machine; the time taken is printed.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(tl.DSClose(s.handle), GC_ERR_SUCCESS);
    EXPECT_EQ(tl.DevClose(device), GC_ERR_SUCCESS);
    const double seconds = SecondsSince(started);
    std::printf("closing a camera whose connection failed took %.3f s\n", seconds);
    EXPECT_LT(seconds, 3.0);
    bed.signalSimulator(camera, SIGCONT);
}

TEST_F(ProducerConnection, ACameraClosedWhileSilentClosesPromptly)
{
    TestBed bed;
    CameraOptions options;
    options.simulatorArgs = {"--fps", "20"};
    const Camera& camera = bed.addCamera(options);
    void* device = OpenDevice(OpenInterfaceOf(camera));
    ASSERT_NE(device, nullptr);
    StderrCapture log;
    Stream s = StartStream(device);
    ASSERT_NE(Grab(s, 20000), nullptr);

    // The consumer gives up on a camera the heartbeat has found silent, before the connection
    // is declared failed: the close sends the silent camera nothing and waits for none of it.
    bed.signalSimulator(camera, SIGSTOP);
    ASSERT_TRUE(LogShows(log, kHeartbeatMissed, 60000)) << log.Peek();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(tl.DSStopAcquisition(s.handle, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS) << tl.LastError();
    EXPECT_EQ(tl.DSClose(s.handle), GC_ERR_SUCCESS);
    EXPECT_EQ(tl.DevClose(device), GC_ERR_SUCCESS);
    const double seconds = SecondsSince(started);
    std::printf("closing a silent camera took %.3f s\n", seconds);
    EXPECT_LT(seconds, 3.0) << log.Peek();
    bed.signalSimulator(camera, SIGCONT);
}

} // namespace
