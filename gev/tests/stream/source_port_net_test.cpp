// Forged datagrams from the camera's address but from another source port, sent after the host
// started an acquisition and before the camera streams (they wait for the receive thread
// ahead of the camera's first packet): they never take or empty the acquisition, whether the
// camera reports its stream source port or its port is learned from its stream, on the packet
// ring and on the socket path (the _socket_path variant). Every forged datagram is counted as
// refused.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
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

class StreamSourcePort : public ::testing::TestWithParam<ForgeryRow>
{
protected:
    void TearDown() override
    {
        if (opened_)
            GEVClose(kCam);
        streamtest::end_camera_log(HasFailure());
    }

    void open(bool hide_port)
    {
        CameraOptions options;
        options.simulatorArgs = {"--width",        std::to_string(kWidth),
                                 "--height",       std::to_string(kHeight),
                                 "--pixel-format", "Mono8",
                                 "--fps",          "50",
                                 "--link-speed",   "200"};
        if (hide_port)
            options.simulatorArgs.push_back("--hide-stream-port");
        bed_ = std::make_unique<TestBed>();
        camera_ = &bed_->addCamera(options);
        CONNECTION c{};
        c.IP_CANCam = address(camera_->cameraAddress);
        c.AdapterIP = address(camera_->hostAddress);
        c.AdapterMask = address(camera_->subnetMask);
        snprintf(c.AdapterName, sizeof c.AdapterName, "%s", camera_->hostInterface.c_str());
        ASSERT_EQ(GEVInit(kCam, &c, collect_log, 0, GEV_ACCESS_CONTROL), STATUS_SUCCESS);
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
        ASSERT_EQ(GEVSetChannelParameter(kCam, param), STATUS_SUCCESS);
    }

    void write(uint32_t at, uint32_t value)
    {
        ASSERT_EQ(GEVWriteRegister(kCam, at, 1, &value), STATUS_SUCCESS);
    }

    // Sends the forgery for the blocks from `first` on, from the camera's address and another
    // port, as frames on the camera's link; returns the datagrams sent.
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
        uint64_t sent = 0;
        auto send = [&](std::vector<uint8_t> datagram, bool fill)
        {
            if (fill)
                std::fill(datagram.begin() + 8, datagram.end(), 0xAB);
            const std::vector<uint8_t> frame = craft::udp_frame(e, datagram);
            EXPECT_EQ(::send(wire, frame.data(), frame.size(), 0), ssize_t(frame.size()));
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
        close(wire);
        return sent;
    }

    // One acquisition with `kind` forged before the camera streams: every frame the camera
    // sends from its first block on comes whole, and each forged datagram is refused.
    void acquire(Forgery kind)
    {
        uint32_t sent_before = 0;
        ASSERT_EQ(GEVReadRegister(kCam, reg::FramesSent, 1, &sent_before), STATUS_SUCCESS);
        ASSERT_EQ(GEVAcquisitionStartEx(kCam, 0, kWidth * kHeight, 0, 0, 0), STATUS_SUCCESS);
        const uint64_t forged = forge(kind, sent_before + 1);
        write(reg::AcquisitionStart, 1);
        std::vector<uint8_t> image(kWidth * kHeight);
        for (uint32_t i = 0; i < 10; ++i)
        {
            GEV_IMAGE_HEADER header{};
            ASSERT_EQ(GEVGetImageBuffer(kCam, &header, image.data()), STATUS_SUCCESS)
                << "frame " << i << " block " << header.block_id << ": " << header.missing_packets
                << " packets missing";
            ASSERT_EQ(header.block_id, sent_before + 1 + i) << "the camera's blocks in order from its first";
            EXPECT_EQ(header.width, kWidth);
            EXPECT_EQ(header.pixel_format, kMono8);
            for (uint32_t y = 0; y < kHeight; ++y)
                for (uint32_t x = 0; x < kWidth; ++x)
                    ASSERT_EQ(image[size_t(y) * kWidth + x], uint8_t(x + y + image[0]))
                        << "block " << header.block_id << " pixel (" << x << "," << y << ")";
        }
        write(reg::AcquisitionStop, 1);
        ASSERT_EQ(GEVAcquisitionStopEx(kCam, 0), STATUS_SUCCESS);
        const grab_record& g = stream_cameras[kCam - 1].grab;
        EXPECT_EQ(g.lost_frames, 0u);
        // A host too busy for the line may have dropped some forged datagrams before the
        // stream's reader saw them (counted as host drops).
        const uint64_t refused = g.foreign_port_datagrams.load();
        const uint64_t drops = stream_cameras[kCam - 1].host_drops.load();
        if (drops == 0)
        {
            EXPECT_EQ(refused, forged);
        }
        EXPECT_LE(refused, forged);
        EXPECT_GE(refused + drops, forged);
    }

    std::unique_ptr<TestBed> bed_;
    const Camera* camera_ = nullptr;
    bool opened_ = false;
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

} // namespace
