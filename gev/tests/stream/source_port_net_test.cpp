// Forged datagrams from the camera's address but from another source port, sent after the host
// started an acquisition and before the camera streams (they wait for the receive thread
// ahead of the camera's first packet): they never take or empty the acquisition, whether the
// camera reports its stream source port or its port is learned from its stream, on the packet
// ring and on the socket path (the _socket_path variant). Every forged datagram is counted as
// refused.
//
// A camera that does not report its port streams in every acquisition of an open device, also
// when its stream source port changes between acquisitions (a new stream socket each time), and
// when a forger took the acquisition before.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceRegisters.h"
#include "TestBed.h"
#include "crafted_frames.h"
#include "q7m_gev.h"
#include "stream_camera.h"
#include "net_test_support.h"
#include "stream_test_support.h"

using namespace kelva::testbed;
namespace reg = kelva::camsim::reg;

namespace
{

constexpr uint8_t kCam = 1;
constexpr uint32_t kMono8 = 0x01080001;
constexpr uint32_t kWidth = 320, kHeight = 240;
constexpr uint16_t kForgedPort = 40001;

using streamtest::address;
using streamtest::camera_log;
using streamtest::collect_log;
using streamtest::log_lock;

using streamtest::log_occurrences;

enum class Forgery
{
    none,
    // Leaders and trailers of the blocks the camera is about to send: before any port is known
    // they never choose one.
    leaders_and_trailers,
    // Leaders, trailers and payload packets of those blocks: refused by a port already known.
    whole_blocks,
};

struct ForgeryRow
{
    const char* name;
    bool hide_port;       // the camera does not report its stream source port
    Forgery first_start;  // sent before the camera streams in the first acquisition
    Forgery second_start; // ... in the second
};

void PrintTo(const ForgeryRow& row, std::ostream* os)
{
    *os << row.name;
}

const ForgeryRow kForgeryRows[] = {
    {"learned_port_forged_between_acquisitions", true, Forgery::none, Forgery::whole_blocks},
    {"learned_port_forged_before_the_first_and_between", true, Forgery::leaders_and_trailers,
     Forgery::whole_blocks},
    {"reported_port_forged_before_both", false, Forgery::whole_blocks, Forgery::whole_blocks},
};

class SourcePortBed : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (opened_)
            GEVClose(kCam);
        streamtest::end_camera_log(HasFailure());
    }

    void open(bool hide_port, uint16_t port_step = 0)
    {
        CameraOptions options;
        options.simulatorArgs = {"--width",        std::to_string(kWidth),
                                 "--height",       std::to_string(kHeight),
                                 "--pixel-format", "Mono8",
                                 "--fps",          "50",
                                 "--link-speed",   "200"};
        if (hide_port)
            options.simulatorArgs.push_back("--hide-stream-port");
        if (port_step)
        {
            options.simulatorArgs.push_back("--stream-port-step");
            options.simulatorArgs.push_back(std::to_string(port_step));
        }
        bed_ = std::make_unique<TestBed>();
        camera_ = &bed_->addCamera(options);
        CONNECTION c{};
        c.IP_CANCam = address(camera_->cameraAddress);
        c.AdapterIP = address(camera_->hostAddress);
        c.AdapterMask = address(camera_->subnetMask);
        snprintf(c.AdapterName, sizeof c.AdapterName, "%s", camera_->hostInterface.c_str());
        ASSERT_EQ(streamtest::open_camera(kCam, c, collect_log, GEV_ACCESS_CONTROL), STATUS_SUCCESS);
        opened_ = true;
        GEVSetDetailedLog(kCam, 0x07);
        ASSERT_EQ(GEVSetBufferCount(kCam, 16), STATUS_SUCCESS);
        ASSERT_EQ(GEVOpenStreamChannel(kCam, 0, 0, 0), STATUS_SUCCESS);
        EXPECT_EQ(cam_param[kCam - 1].stream_source_port.load(), hide_port ? 0 : TestBed::streamSourcePort);
        // What a busy host loses of the camera's own packets is asked for again.
        ASSERT_EQ(GEVSetPacketResend(kCam, 1), STATUS_SUCCESS);
        GEV_CHANNEL_PARAM param{};
        ASSERT_EQ(GEVGetChannelParameter(kCam, &param), STATUS_SUCCESS);
        param.resend_limit = 255;
        param.image_wait_ms = 10000;
        // Also how long a port learned earlier is waited for, and an answer to the request that
        // tells the camera's port: room for a simulator starved of CPU.
        param.receive_timeout_ms = 2000;
        ASSERT_EQ(GEVSetChannelParameter(kCam, param), STATUS_SUCCESS);
    }

    void write(uint32_t at, uint32_t value)
    {
        ASSERT_EQ(GEVWriteRegister(kCam, at, 1, &value), STATUS_SUCCESS);
    }

    // Sends the forgery for the blocks from `first` on, from the camera's address and another
    // port, as frames on the camera's link; returns the datagrams sent. The stream's socket is
    // given the time to take them, so that none is still in its way when the camera streams.
    uint64_t forge(Forgery kind, uint64_t first)
    {
        if (kind == Forgery::none)
            return 0;
        const int wire = craft::raw_socket_in(camera_->nameSpace, camera_->cameraInterface);
        EXPECT_GE(wire, 0);
        if (wire < 0)
            return 0;
        craft::endpoints e;
        e.to_mac = craft::mac_of(camera_->hostInterface);
        e.from_mac = {0x02, 0x6b, 0x76, 0xEE, 0xEE, 0x02};
        e.from_ip = address(camera_->cameraAddress);
        e.to_ip = address(camera_->hostAddress);
        e.from_port = kForgedPort;
        e.to_port = cam_param[kCam - 1].stream_port;
        const uint32_t packets = (kWidth * kHeight + 1463) / 1464;
        streamtest::IdForm form;
        streamtest::paced_wire paced(wire, cam_param[kCam - 1].stream_socket);
        uint64_t sent = 0;
        auto send = [&](std::vector<uint8_t> datagram, bool fill)
        {
            if (fill)
                std::fill(datagram.begin() + 8, datagram.end(), 0xAB);
            EXPECT_TRUE(paced.send(craft::udp_frame(e, datagram)));
            ++sent;
        };
        for (uint64_t b = first; b < first + 20; ++b)
        {
            send(streamtest::leader(form, b & 0xFFFF, kMono8, kWidth / 2, kHeight, 12345), false);
            if (kind == Forgery::whole_blocks)
                for (uint32_t id = 1; id <= packets; ++id)
                    send(streamtest::payload(form, b & 0xFFFF, id, kWidth * kHeight, 1464), true);
            send(streamtest::trailer(form, b & 0xFFFF, packets + 1, kHeight), false);
        }
        paced.drain();
        close(wire);
        return sent;
    }

    // One acquisition with `kind` forged before the camera streams: every frame the camera
    // sends from its first block on comes whole (or, where the host fell behind, is counted), and
    // each forged datagram is refused (and only those, unless `camera_refusals` allows some of
    // the camera's own while its new port is not known yet: its first block is then repaired by
    // resend).
    void acquire(Forgery kind, bool camera_refusals = false)
    {
        uint32_t sent_before = 0;
        ASSERT_EQ(GEVReadRegister(kCam, reg::FramesSent, 1, &sent_before), STATUS_SUCCESS);
        ASSERT_EQ(GEVAcquisitionStartEx(kCam, 0, kWidth * kHeight, 0, 0, 0), STATUS_SUCCESS);
        const uint64_t forged = forge(kind, sent_before + 1);
        write(reg::AcquisitionStart, 1);
        kelva::testbed::FrameLedger ledger;
        ledger.cameraStartsAt(sent_before + 1);
        std::vector<uint8_t> image(kWidth * kHeight);
        for (uint32_t i = 0; i < 10; ++i)
        {
            GEV_IMAGE_HEADER header{};
            const GEV_STATUS status = GEVGetImageBuffer(kCam, &header, image.data());
            ASSERT_TRUE(status == STATUS_SUCCESS || status == STATUS_GRAB_ERROR)
                << "frame " << i << ": " << status << "; " << ledger.describe();
            ledger.delivered(header.block_id, status == STATUS_SUCCESS);
            if (status != STATUS_SUCCESS)
                continue;
            EXPECT_EQ(header.width, kWidth);
            EXPECT_EQ(header.pixel_format, kMono8);
            for (uint32_t y = 0; y < kHeight; ++y)
                for (uint32_t x = 0; x < kWidth; ++x)
                    ASSERT_EQ(image[size_t(y) * kWidth + x], uint8_t(x + y + image[0]))
                        << "block " << header.block_id << " pixel (" << x << "," << y << ")";
        }
        write(reg::AcquisitionStop, 1);
        ASSERT_EQ(GEVAcquisitionStopEx(kCam, 0), STATUS_SUCCESS);
        // The camera's blocks in order from its first.
        ledger.expectWholeUnlessHostFellBehind(streamtest::receiver_counts(kCam));
        const grab_record& g = stream_cameras[kCam - 1].grab;
        // A host too busy for the line may have dropped some forged datagrams before the
        // stream's reader saw them (counted as host drops).
        const uint64_t refused = g.foreign_port_datagrams.load();
        const uint64_t drops = stream_cameras[kCam - 1].host_drops.load();
        if (drops == 0 && !camera_refusals)
        {
            EXPECT_EQ(refused, forged);
        }
        if (!camera_refusals)
        {
            EXPECT_LE(refused, forged);
        }
        EXPECT_GE(refused + drops, forged);
    }

    // One acquisition whose stream the forger takes: its whole blocks come before the camera's
    // first packet and no port was learned before. The camera's datagrams are refused, and the
    // log says from which port the stream was taken and that the camera's address sent on
    // another, without calling it foreign.
    void acquire_forged_away(uint16_t camera_port)
    {
        uint32_t sent_before = 0;
        ASSERT_EQ(GEVReadRegister(kCam, reg::FramesSent, 1, &sent_before), STATUS_SUCCESS);
        ASSERT_EQ(GEVAcquisitionStartEx(kCam, 0, kWidth * kHeight, 0, 0, 0), STATUS_SUCCESS);
        ASSERT_GT(forge(Forgery::whole_blocks, sent_before + 1), 0u);
        write(reg::AcquisitionStart, 1);
        const grab_record& g = stream_cameras[kCam - 1].grab;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (g.foreign_port_datagrams.load() == 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        write(reg::AcquisitionStop, 1);
        ASSERT_EQ(GEVAcquisitionStopEx(kCam, 0), STATUS_SUCCESS);
        ASSERT_GT(g.foreign_port_datagrams.load(), 0u) << "the camera's datagrams never came";
        const std::string forger = std::to_string(kForgedPort);
        EXPECT_EQ(log_occurrences("[ERROR] -Datagrams from the camera's address on source port " +
                                  std::to_string(camera_port) + " are refused: the stream is taken from port " +
                                  forger + " (chosen from the stream)\n"),
                  1u);
        EXPECT_EQ(log_occurrences("[WARNING] -Stream source port " + forger +
                                  " (chosen from the stream): " + std::to_string(g.foreign_port_datagrams.load()) +
                                  " datagrams from the camera's address on other source ports were refused\n"),
                  1u);
    }

    std::unique_ptr<TestBed> bed_;
    const Camera* camera_ = nullptr;
    bool opened_ = false;
};

class StreamSourcePort : public SourcePortBed, public ::testing::WithParamInterface<ForgeryRow>
{
};

TEST_P(StreamSourcePort, ForgedDatagramsNeverTakeAnAcquisition)
{
    const ForgeryRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(open(row.hide_port));
    ASSERT_NO_FATAL_FAILURE(acquire(row.first_start));
    ASSERT_NO_FATAL_FAILURE(acquire(row.second_start));
    const std::string own = std::to_string(TestBed::streamSourcePort);
    if (row.hide_port)
    {
        // Learned once, from the camera's first block; the second acquisition starts with it.
        EXPECT_EQ(log_occurrences("[INFO] -Stream channel source port chosen from the stream: " + own + "\n"),
                  1u);
        EXPECT_EQ(log_occurrences("[INFO] -Stream channel source port (from the stream): " + own + "\n"), 1u);
    }
    EXPECT_EQ(log_occurrences("chosen from the stream: " + std::to_string(kForgedPort)), 0u);
    EXPECT_EQ(stream_cameras[kCam - 1].learned_source_port.load(),
              row.hide_port ? TestBed::streamSourcePort : 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, StreamSourcePort, ::testing::ValuesIn(kForgeryRows),
                         [](const ::testing::TestParamInfo<ForgeryRow>& info)
                         { return std::string(info.param.name); });

// A camera without the source port register in several acquisitions of one open device: what
// is forged before it streams, and where it streams from. The forger may take an acquisition
// before any port is learned, never a later one.
struct ChangeRow
{
    const char* name;
    uint16_t port_step;          // the camera's stream source port moves this far at each acquisition's end
    std::vector<Forgery> forged; // per acquisition: sent before the camera streams
    bool forger_takes_first;     // the first acquisition's whole blocks come from the forger first
};

void PrintTo(const ChangeRow& row, std::ostream* os)
{
    *os << row.name;
}

const ChangeRow kChangeRows[] = {
    {"port_moved_between_acquisitions", 1000, {Forgery::none, Forgery::none, Forgery::none}, false},
    {"port_moved_and_forged_before_the_camera", 1000, {Forgery::none, Forgery::whole_blocks}, false},
    {"forger_took_the_first_acquisition", 0, {Forgery::whole_blocks, Forgery::none}, true},
    {"forger_took_the_first_acquisition_and_the_port_moved", 1000, {Forgery::whole_blocks, Forgery::none}, true},
};

class StreamSourcePortChanges : public SourcePortBed, public ::testing::WithParamInterface<ChangeRow>
{
};

TEST_P(StreamSourcePortChanges, EveryAcquisitionAfterTheFirstStreams)
{
    const ChangeRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(open(true, row.port_step));
    std::map<std::string, size_t> taken; // how often each port was taken anew
    uint16_t learned = 0;
    for (size_t k = 0; k < row.forged.size(); ++k)
    {
        SCOPED_TRACE("acquisition " + std::to_string(k + 1));
        const uint16_t camera_port = uint16_t(TestBed::streamSourcePort + k * row.port_step);
        if (k == 0 && row.forger_takes_first)
        {
            ASSERT_NO_FATAL_FAILURE(acquire_forged_away(camera_port));
            learned = kForgedPort;
        }
        else
        {
            const bool moved = k > 0 && camera_port != learned;
            ASSERT_NO_FATAL_FAILURE(acquire(row.forged[k], moved && row.forged[k] != Forgery::none));
            if (camera_port == learned)
            {
                continue;
            }
            learned = camera_port;
        }
        ++taken[std::to_string(learned)];
        EXPECT_EQ(stream_cameras[kCam - 1].learned_source_port.load(), learned);
    }
    for (const auto& [port, times] : taken)
    {
        EXPECT_EQ(log_occurrences("[INFO] -Stream channel source port chosen from the stream: " + port), times)
            << port;
        EXPECT_EQ(log_occurrences("[INFO] -Stream channel source port (from the stream): " + port + "\n"), times)
            << port;
    }
    if (!row.forger_takes_first && row.forged == std::vector<Forgery>(row.forged.size(), Forgery::none))
    {
        EXPECT_EQ(log_occurrences("[ERROR] -Datagrams from the camera's address"), 0u) << "nothing was refused";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, StreamSourcePortChanges, ::testing::ValuesIn(kChangeRows),
                         [](const ::testing::TestParamInfo<ChangeRow>& info)
                         { return std::string(info.param.name); });

} // namespace
