// The stream path end to end against the camera simulator in a namespace test bed: frames with
// the right pixels, loss recovered by resend, incomplete counts without resend, foreign senders,
// the packet-size search, and the filter driver that is not there.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <chrono>
#include <vector>

#include "DeviceRegisters.h"
#include "FilterLinux.h"
#include "PixelFormats.h"
#include "TestBed.h"
#include "q7m_gev.h"
#include "stream_camera.h"
#include "crafted_frames.h"
#include "net_test_support.h"
#include "stream_test_support.h"

using namespace kelva::testbed;
namespace reg = kelva::camsim::reg;

namespace
{

constexpr uint8_t kCam = 1;
constexpr uint32_t kMono8 = 0x01080001;

using streamtest::address;
using streamtest::camera_log;
using streamtest::collect_log;
using streamtest::log_lock;

class StreamNet : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (opened_)
            GEVClose(kCam);
        streamtest::end_camera_log(HasFailure());
    }

    void open(uint32_t width, uint32_t height, std::vector<std::string> args = {}, int mtu = 1500,
              const std::string& pixelFormat = "Mono8", bool streamChannel = true)
    {
        width_ = width;
        height_ = height;
        CameraOptions options;
        options.mtu = mtu;
        options.simulatorArgs = {"--width", std::to_string(width), "--height", std::to_string(height),
                                 "--pixel-format", pixelFormat, "--packet-size-max", "9000"};
        options.simulatorArgs.insert(options.simulatorArgs.end(), args.begin(), args.end());
        bed_ = std::make_unique<TestBed>();
        camera_ = &bed_->addCamera(options);
        const CONNECTION c = connection();
        ASSERT_EQ(streamtest::open_camera(kCam, c, collect_log, GEV_ACCESS_CONTROL), STATUS_SUCCESS);
        opened_ = true;
        GEVSetDetailedLog(kCam, 0x07);
        // A simulator starved of CPU may answer a register access late, or read the heartbeat
        // late: wait for it, and let it keep the control privilege for longer.
        ASSERT_EQ(GEVSetReadWriteParameter(kCam, 1000, 3), STATUS_SUCCESS);
        ASSERT_EQ(GEVSetHeartbeatRate(kCam, 10000), STATUS_SUCCESS);
        // Room for the simulator's catch-up bursts after it was descheduled.
        ASSERT_EQ(GEVSetBufferCount(kCam, 16), STATUS_SUCCESS);
        if (streamChannel)
        {
            ASSERT_EQ(GEVOpenStreamChannel(kCam, 0, 0, 0), STATUS_SUCCESS);
        }
    }

    CONNECTION connection() const
    {
        CONNECTION c{};
        c.IP_CANCam = address(camera_->cameraAddress);
        c.AdapterIP = address(camera_->hostAddress);
        c.AdapterMask = address(camera_->subnetMask);
        snprintf(c.AdapterName, sizeof c.AdapterName, "%s", camera_->hostInterface.c_str());
        return c;
    }

    void write(uint32_t address, uint32_t value) { ASSERT_EQ(GEVWriteRegister(kCam, address, 1, &value), STATUS_SUCCESS); }

    // The time a starved host needs: a block that comes late is waited for, and so are a
    // simulator that stalls in mid-block and the answers to resend requests (the line counts as
    // quiet, and what is in flight goes as it stands, only after the receive time-out). A stop
    // still wakes the receive thread at once.
    static void giveTime(uint8_t cam = kCam)
    {
        GEV_CHANNEL_PARAM param{};
        ASSERT_EQ(GEVGetChannelParameter(cam, &param), STATUS_SUCCESS);
        param.image_wait_ms = 10000;
        param.receive_timeout_ms = 5000;
        ASSERT_EQ(GEVSetChannelParameter(cam, param), STATUS_SUCCESS);
    }

    // Resend on with room for what a starved host loses, and the time it needs.
    void repairGenerously()
    {
        ASSERT_EQ(GEVSetPacketResend(kCam, 1), STATUS_SUCCESS);
        GEV_CHANNEL_PARAM param{};
        ASSERT_EQ(GEVGetChannelParameter(kCam, &param), STATUS_SUCCESS);
        param.resend_limit = 255;
        ASSERT_EQ(GEVSetChannelParameter(kCam, param), STATUS_SUCCESS);
        giveTime();
    }

    // The binding's start: only the payload size is known.
    void startStream(uint32_t payload = 0)
    {
        ASSERT_EQ(GEVAcquisitionStartEx(kCam, 0, payload ? payload : width_ * height_, 0, 0, 0), STATUS_SUCCESS);
        write(reg::AcquisitionStart, 1);
    }

    // Pulls `frames` blocks into the ledger, whole (pattern checked) or incomplete.
    void pullFrames(int frames, uint8_t cam = kCam)
    {
        for (int i = 0; i < frames; ++i)
        {
            GEV_IMAGE_HEADER header{};
            const GEV_STATUS status = pull(header, cam);
            ASSERT_TRUE(status == STATUS_SUCCESS || status == STATUS_GRAB_ERROR)
                << "frame " << i << ": " << std::hex << status << "; " << ledger_.describe();
            note(header, status);
        }
    }

    // A block handed out, in the ledger; it reports the blocks lost just before it.
    void note(const GEV_IMAGE_HEADER& header, GEV_STATUS status)
    {
        const uint64_t skipped = ledger_.skipped();
        ledger_.delivered(header.block_id, status == STATUS_SUCCESS);
        if (ledger_.frames() > 1)
        {
            EXPECT_EQ(header.missing_blocks, ledger_.skipped() - skipped) << "block " << header.block_id;
        }
    }

    // The frames pulled are the camera's in order, each whole, or counted where the host fell
    // behind (read after the stop); all but `madeIncomplete` whole where it kept up.
    void expectWholeUnlessHostFellBehind(size_t madeIncomplete = 0, uint8_t cam = kCam)
    {
        ledger_.expectWholeUnlessHostFellBehind(streamtest::receiver_counts(cam), madeIncomplete);
    }

    void stopStream()
    {
        write(reg::AcquisitionStop, 1);
        EXPECT_EQ(GEVAcquisitionStopEx(kCam, 0), STATUS_SUCCESS);
    }

    // Takes the next block into `data`. A block late on a starved host is waited for at least
    // 10 s, however short the image wait.
    static GEV_STATUS takeBlock(GEV_IMAGE_HEADER& header, uint8_t* data, uint8_t cam = kCam)
    {
        const auto begin = std::chrono::steady_clock::now();
        GEV_STATUS status = STATUS_TIMEOUT;
        for (;;)
        {
            const auto call = std::chrono::steady_clock::now();
            status = GEVGetImageBuffer(cam, &header, data);
            const auto now = std::chrono::steady_clock::now();
            // Not again after a stop (the answer then comes at once) or past the 10 s. A wait that
            // ended while the heartbeat missed an answer of a starved simulator is a wait too.
            const bool waited = status == STATUS_TIMEOUT || status == STATUS_HEARTBEAT_READ_ERROR;
            if (!waited || now - begin >= std::chrono::seconds(10) ||
                now - call < std::chrono::milliseconds(100))
                break;
        }
        return status;
    }

    // Pulls one block; checks its pattern when it is complete.
    GEV_STATUS pull(GEV_IMAGE_HEADER& header, uint8_t cam = kCam)
    {
        // The library fills as much as its records hold: the buffers may be larger than a block.
        image_.assign(std::max<size_t>(size_t(width_) * height_, engine().payload_size), 0);
        const GEV_STATUS status = takeBlock(header, image_.data(), cam);
        if (status == STATUS_SUCCESS)
        {
            EXPECT_EQ(header.width, width_);
            EXPECT_EQ(header.height, height_);
            EXPECT_EQ(header.pixel_format, kMono8);
            EXPECT_EQ(header.missing_packets, 0u);
            const uint8_t base = image_[0];
            for (uint32_t y = 0; y < height_; ++y)
                for (uint32_t x = 0; x < width_; ++x)
                    if (image_[size_t(y) * width_ + x] != uint8_t(x + y + base))
                    {
                        ADD_FAILURE() << "block " << header.block_id << " pixel (" << x << "," << y << ") wrong";
                        return status;
                    }
        }
        return status;
    }

    const grab_record& engine() const { return stream_cameras[kCam - 1].grab; }

    // The library's incomplete blocks of the acquisition, each counted under its reason.
    static GEV_INCOMPLETE_BLOCKS incompleteBlocks()
    {
        GEV_INCOMPLETE_BLOCKS counts{};
        EXPECT_EQ(GEVGetIncompleteBlocks(kCam, &counts), STATUS_SUCCESS);
        return counts;
    }

    static std::string describe(const GEV_INCOMPLETE_BLOCKS& c)
    {
        std::ostringstream text;
        text << "incomplete blocks counted: host dropped " << c.host_dropped << ", budget spent " << c.budget_spent
             << ", pushed out " << c.pushed_out << ", unanswered " << c.unanswered << ", answers after the time-out "
             << c.timed_out << ", not asked " << c.not_asked << ", stopped " << c.stopped;
        return text.str();
    }

    // Resent packets that came back, per block the library asked a resend for (from the log
    // line each such block leaves at delivery).
    static std::map<uint64_t, int> resentPacketsReceived()
    {
        std::lock_guard<std::mutex> lock(log_lock);
        std::map<uint64_t, int> received;
        std::istringstream lines(camera_log);
        for (std::string line; std::getline(lines, line);)
        {
            uint64_t block = 0;
            int requested = 0, got = 0;
            if (std::sscanf(line.c_str(), "[INFO] -Packet resend [BlockID %" SCNu64 "] -> requested: %d, received: %d",
                            &block, &requested, &got) == 3)
                received[block] = got;
        }
        return received;
    }

    // Complete blocks of `complete` that resent packets made whole.
    static size_t recoveredByResend(const std::set<uint64_t>& complete)
    {
        size_t n = 0;
        for (const auto& [block, got] : resentPacketsReceived())
            n += got > 0 && complete.count(block);
        return n;
    }

    std::unique_ptr<TestBed> bed_;
    const Camera* camera_ = nullptr;
    bool opened_ = false;
    uint32_t width_ = 0, height_ = 0;
    std::vector<uint8_t> image_;
    kelva::testbed::FrameLedger ledger_;
};

// Started near the 16-bit wrap, so the ids run 65530 .. 65535, 1, 2 ... The camera is paced for
// a host that keeps up; where the host still fell behind, the ids follow on across what it
// counted lost.
TEST_F(StreamNet, FramesArriveWholeWithConsecutiveIds)
{
    open(320, 240, {"--fps", "25", "--link-speed", "200", "--first-block-id", "65530"});
    ASSERT_NO_FATAL_FAILURE(repairGenerously());
    startStream();
    ASSERT_NO_FATAL_FAILURE(pullFrames(20));
    stopStream();
    expectWholeUnlessHostFellBehind();
    EXPECT_LT(ledger_.ids().back(), ledger_.ids().front()) << "the ids never crossed 65535 -> 1";
    // A version 2 camera without extended ids switched on streams 16-bit ids: nothing to warn of.
    EXPECT_EQ(camera_log.find("Version mismatch"), std::string::npos);
}

TEST_F(StreamNet, ExtendedBlockIdsWithResend)
{
    open(640, 200, {"--fps", "20", "--link-speed", "200", "--drop-every", "97", "--first-block-id", "65534"});
    write(reg::GvspConfig, reg::GvspConfigExtendedIds);
    ASSERT_NO_FATAL_FAILURE(repairGenerously());
    startStream();
    EXPECT_EQ(engine().packet_payload, 1452u); // 1500 less IP, UDP and the 20-byte header
    // Every block is delivered whole, with the next id across 65535: a block waits for its
    // resent packet (asked for with its 64-bit id) while the blocks after it arrive.
    ledger_ = kelva::testbed::FrameLedger(true);
    ASSERT_NO_FATAL_FAILURE(pullFrames(10));
    stopStream();
    EXPECT_EQ(engine().mode, BLOCK_ID_MODE_EXTENDED);
    EXPECT_EQ(camera_log.find("Version mismatch"), std::string::npos);
    expectWholeUnlessHostFellBehind();
    std::set<uint64_t> beyond16Bit;
    for (uint64_t block : ledger_.wholeIds())
        if (block > 0xFFFF)
            beyond16Bit.insert(block);
    EXPECT_GE(recoveredByResend(beyond16Bit), 1u) << "no block beyond 65535 was made whole by resent packets";
}

TEST_F(StreamNet, UserRingBuffersAreFilledInPlace)
{
    open(320, 240, {"--fps", "25", "--link-speed", "200"});
    // Packets a loaded kernel drops are repaired in place too.
    ASSERT_NO_FATAL_FAILURE(repairGenerously());
    std::vector<std::vector<uint8_t>> ring(4, std::vector<uint8_t>(320 * 240));
    for (auto& b : ring)
        ASSERT_EQ(GEVSetRingBuffer(kCam, 0, b.data()), STATUS_SUCCESS);
    uint16_t count = 0;
    ASSERT_EQ(GEVGetBufferCount(kCam, &count), STATUS_SUCCESS);
    EXPECT_EQ(count, 4);
    // Queued before the start: they wait in the deferred list until the pool exists.
    for (uint16_t i = 0; i < 4; ++i)
        ASSERT_EQ(GEVQueueRingBuffer(kCam, i), STATUS_SUCCESS);
    startStream();
    for (int i = 0; i < 12; ++i)
    {
        GEV_IMAGE_HEADER header{};
        uint16_t index = 0xFFFF;
        const GEV_STATUS status = GEVGetImageRingBuffer(kCam + 50, &header, &index);
        ASSERT_TRUE(status == STATUS_SUCCESS || status == STATUS_GRAB_ERROR)
            << "frame " << i << ": " << status;
        note(header, status);
        ASSERT_LT(index, 4);
        const std::vector<uint8_t>& image = ring[index];
        const uint8_t base = image[0];
        if (status == STATUS_SUCCESS)
        {
            EXPECT_EQ(image[size_t(239) * 320 + 319], uint8_t(319 + 239 + base));
        }
        EXPECT_EQ(GEVQueueRingBuffer(kCam, index), STATUS_SUCCESS);
        EXPECT_EQ(GEVQueueRingBuffer(kCam, index), STATUS_SUCCESS); // twice changes nothing
    }
    EXPECT_EQ(GEVQueueRingBuffer(kCam, 4), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(GEVReleaseRingBuffer(kCam), STATUS_BUSY); // not while the pool uses them
    stopStream();
    uint16_t flushed[4];
    uint32_t capacity = 4;
    EXPECT_EQ(GEVFlushRingBuffer(kCam, flushed, &capacity), STATUS_SUCCESS);
    EXPECT_EQ(capacity, 4u); // every buffer came back to the caller
    EXPECT_EQ(GEVReleaseRingBuffer(kCam), STATUS_SUCCESS);
    expectWholeUnlessHostFellBehind();
}

// Unpaced, with the default budget and packet time-out: on a busy machine the camera's answers
// may come after a block's time-out, and the host may drop datagrams itself. What must hold:
// every frame the camera sent is delivered, in order, or counted as lost; every incomplete one
// is counted under its reason; and resend made frames whole. The camera sends a set number of
// frames and stops on its own, so that no stop cuts one short.
TEST_F(StreamNet, OnePercentLossIsRecoveredByResend)
{
    constexpr uint32_t kFrames = 30;
    open(2048, 256, {"--fps", "10", "--drop-ratio", "0.01", "--seed", "7"});
    ASSERT_EQ(GEVSetPacketResend(kCam, 1), STATUS_SUCCESS);
    write(reg::AcquisitionMode, 2); // multi-frame
    write(reg::AcquisitionFrameCount, kFrames);
    uint32_t sent_before = 0, sent_after = 0;
    ASSERT_EQ(GEVReadRegister(kCam, reg::FramesSent, 1, &sent_before), STATUS_SUCCESS);
    startStream();
    // Until every frame is delivered or counted lost, or the library had a pull's wait (10 s
    // and more) without one.
    for (;;)
    {
        GEV_IMAGE_HEADER header{};
        const GEV_STATUS status = pull(header);
        if (status == STATUS_TIMEOUT)
            break;
        ASSERT_TRUE(status == STATUS_SUCCESS || status == STATUS_GRAB_ERROR)
            << "frame " << ledger_.frames() << ": " << status;
        note(header, status);
        uint64_t lost = 0;
        ASSERT_EQ(GEVGetLostBlocks(kCam, &lost), STATUS_SUCCESS);
        if (ledger_.frames() + lost >= kFrames)
            break;
    }
    stopStream();
    ASSERT_EQ(GEVReadRegister(kCam, reg::FramesSent, 1, &sent_after), STATUS_SUCCESS);
    const uint32_t sent = sent_after - sent_before;
    EXPECT_EQ(sent, kFrames);
    const kelva::testbed::ReceiverCounts counts = streamtest::receiver_counts(kCam);
    ledger_.expectCounted(counts);
    ledger_.expectEveryBlockAccounted(sent, counts);
    EXPECT_NE(camera_log.find("Packet resend [BlockID"), std::string::npos) << "no packet was lost at all";
    EXPECT_GE(recoveredByResend(ledger_.wholeIds()), 1u) << "no block was made whole by resent packets";
}

// 5 % of the stream lost on the wire, resent packets, leaders and trailers included: a packet
// whose resent copy is lost too is asked for again, so with a budget as large as a block every
// frame completes, unless the host was too slow for it (answers after the packet time-out, or
// datagrams the host dropped itself, as the stream counts them). One frame per camera start, so
// no later block can push a waiting one out.
TEST_F(StreamNet, ResentPacketsLostAgainAreAskedForAgain)
{
    open(2048, 512, {"--link-speed", "200", "--seed", "11"});
    bed_->dropStreamPackets(*camera_, 5.0);
    GEVSetDetailedLog(kCam, 0x17); // the resend trace
    ASSERT_EQ(GEVSetPacketResend(kCam, 1), STATUS_SUCCESS);
    GEV_CHANNEL_PARAM param{};
    ASSERT_EQ(GEVGetChannelParameter(kCam, &param), STATUS_SUCCESS);
    param.resend_limit = 1000; // a block is 719 packets, leader and trailer included
    param.receive_timeout_ms = 200; // also the quiet line that ends a block: room for a stalled camera
    param.image_wait_ms = 20000; // a frame the camera sends late on a starved host is still waited for
    ASSERT_EQ(GEVSetChannelParameter(kCam, param), STATUS_SUCCESS);
    write(reg::AcquisitionMode, 1); // single frame
    // The geometry is given: a block whose leader is lost for good is still described.
    ASSERT_EQ(GEVAcquisitionStartEx(kCam, 0, width_ * height_, width_, height_, kMono8), STATUS_SUCCESS);
    constexpr int kFrames = 30;
    uint32_t sent_before = 0, sent_after = 0;
    ASSERT_EQ(GEVReadRegister(kCam, reg::FramesSent, 1, &sent_before), STATUS_SUCCESS);
    int complete = 0, incomplete = 0;
    std::string other_statuses, incomplete_blocks;
    for (int i = 0; i < kFrames; ++i)
    {
        write(reg::AcquisitionStart, 1);
        GEV_IMAGE_HEADER header{};
        const GEV_STATUS status = pull(header);
        if (status == STATUS_SUCCESS)
            ++complete;
        else if (status == STATUS_GRAB_ERROR)
        {
            ++incomplete;
            incomplete_blocks += " " + std::to_string(header.block_id) + " (" +
                                 std::to_string(header.missing_packets) + " packets missing)";
        }
        else
        {
            char text[32];
            snprintf(text, sizeof text, " frame %d: 0x%04X", i, unsigned(status));
            other_statuses += text;
        }
        write(reg::AcquisitionStop, 1);
    }
    ASSERT_EQ(GEVReadRegister(kCam, reg::FramesSent, 1, &sent_after), STATUS_SUCCESS);
    // A frame the camera sent that no pull took yet (one delivered after its pull gave up on a
    // starved host moves the later ones back by one) is still owed: it must come, and whole.
    for (int owed = int(sent_after - sent_before) - complete - incomplete; owed > 0; --owed)
    {
        GEV_IMAGE_HEADER header{};
        const GEV_STATUS status = pull(header);
        complete += status == STATUS_SUCCESS;
        incomplete += status == STATUS_GRAB_ERROR;
        if (status == STATUS_GRAB_ERROR)
            incomplete_blocks += " " + std::to_string(header.block_id);
        else if (status != STATUS_SUCCESS)
        {
            char text[40];
            snprintf(text, sizeof text, " owed frame: 0x%04X", unsigned(status));
            other_statuses += text;
        }
    }
    EXPECT_EQ(GEVAcquisitionStopEx(kCam, 0), STATUS_SUCCESS);
    // Lost answers are asked for again until they come, lost leaders and trailers included: a
    // frame still incomplete is one whose answers came only after its packet time-out (a host
    // starved of CPU), or whose datagrams the host dropped itself; never one whose requests went
    // unanswered, that ran out of budget or of records, or whose losses were not asked for.
    const GEV_INCOMPLETE_BLOCKS counts = incompleteBlocks();
    EXPECT_EQ(counts.unanswered + counts.budget_spent + counts.pushed_out + counts.not_asked, 0u)
        << describe(counts) << "; incomplete:" << incomplete_blocks;
    EXPECT_LE(uint32_t(incomplete), counts.timed_out + counts.host_dropped)
        << describe(counts) << "; incomplete:" << incomplete_blocks;
    // Every frame the camera sent comes, whole but for those. (A simulator starved of CPU may
    // send a frame after its start was already taken back.)
    EXPECT_EQ(complete + incomplete, int(sent_after - sent_before)) << other_statuses;
    EXPECT_GE(complete, kFrames / 2) << other_statuses;
    std::lock_guard<std::mutex> lock(log_lock);
    EXPECT_NE(camera_log.find("Requesting packets"), std::string::npos) << "no resent packet was lost again";
}

// The first leader of the acquisition is lost (a drop rule takes exactly block 1's first
// transmission of it): block 1 still comes, whole when resend asks for its leader, else
// incomplete; no block id goes uncounted. In single-frame mode each start sends one block.
struct FirstLeaderRow
{
    const char* name;
    bool singleFrame;
    bool resend;
};

void PrintTo(const FirstLeaderRow& row, std::ostream* os)
{
    *os << row.name;
}

const FirstLeaderRow kFirstLeaderRows[] = {
    {"continuous_resend", false, true},
    {"continuous_no_resend", false, false},
    {"single_frame_resend", true, true},
    {"single_frame_no_resend", true, false},
};

class FirstLeaderLost : public StreamNet, public ::testing::WithParamInterface<FirstLeaderRow>
{
};

TEST_P(FirstLeaderLost, TheFirstBlockIsStillDelivered)
{
    const FirstLeaderRow& row = GetParam();
    open(320, 240, {"--fps", "20"});
    bed_->dropFirstLeaders(*camera_, 1);
    GEVSetDetailedLog(kCam, 0x17); // the resend trace
    if (row.resend)
    {
        ASSERT_NO_FATAL_FAILURE(repairGenerously());
    }
    else
    {
        ASSERT_EQ(GEVSetPacketResend(kCam, 0), STATUS_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(giveTime());
    }
    if (row.singleFrame)
        write(reg::AcquisitionMode, 1);
    // Only the payload size is known: nothing but the leader describes a block.
    ASSERT_EQ(GEVAcquisitionStartEx(kCam, 0, width_ * height_, 0, 0, 0), STATUS_SUCCESS);
    if (!row.singleFrame)
        write(reg::AcquisitionStart, 1);
    constexpr int kFrames = 5;
    ledger_.cameraStartsAt(1);
    uint32_t first_missing = 0;
    for (int i = 0; i < kFrames; ++i)
    {
        if (row.singleFrame)
            write(reg::AcquisitionStart, 1);
        GEV_IMAGE_HEADER header{};
        const GEV_STATUS status = pull(header);
        ASSERT_TRUE(status == STATUS_SUCCESS || status == STATUS_GRAB_ERROR)
            << "frame " << i << ": " << status;
        note(header, status);
        if (header.block_id == 1 && !row.resend)
        {
            EXPECT_EQ(status, STATUS_GRAB_ERROR) << "block 1 came without its leader";
            first_missing = header.missing_packets;
        }
        if (row.singleFrame)
            write(reg::AcquisitionStop, 1);
    }
    if (!row.singleFrame)
        write(reg::AcquisitionStop, 1);
    EXPECT_EQ(GEVAcquisitionStopEx(kCam, 0), STATUS_SUCCESS);
    // Block 1 comes, whole with resend, else missing only its leader.
    const kelva::testbed::ReceiverCounts counts = streamtest::receiver_counts(kCam);
    ledger_.expectWholeUnlessHostFellBehind(counts, row.resend ? 0 : 1);
    if (!counts.hostFellBehind())
    {
        EXPECT_EQ(ledger_.ids().front(), 1u);
        EXPECT_EQ(first_missing, 0u) << "only its leader was lost";
    }
    std::lock_guard<std::mutex> lock(log_lock);
    EXPECT_EQ(camera_log.find("Requesting the leader of block 1") != std::string::npos, row.resend);
}

INSTANTIATE_TEST_SUITE_P(Rows, FirstLeaderLost, ::testing::ValuesIn(kFirstLeaderRows),
                         [](const ::testing::TestParamInfo<FirstLeaderRow>& info)
                         { return std::string(info.param.name); });

// Loss repair through the library: the simulator drops a share of its first transmissions
// (leaders and trailers too) on a paced 1 Gbit/s link at a frame rate the receiver keeps up
// with; every frame must come whole, in order, every resent packet asked for must be one the
// camera sent, and the camera's resends must have been answered.
struct LossRow
{
    const char* name;
    const char* dropRatio;
    uint32_t width, height;
    uint32_t limit; // 0: the default budget
    int frames;
    const char* fps;
    bool hiddenPort = false; // the camera does not report its stream source port
};

void PrintTo(const LossRow& row, std::ostream* os) { *os << row.name; }

const LossRow kLossRows[] = {
    {"one_percent_640x480_default_budget", "0.01", 640, 480, 0, 100, "25"},
    {"one_percent_2048x2048_budget_255", "0.01", 2048, 2048, 255, 12, "4"},
    {"five_percent_640x480_budget_255", "0.05", 640, 480, 255, 100, "25"},
    {"five_percent_2048x2048_budget_255", "0.05", 2048, 2048, 255, 12, "4"},
    // The stream's source port learned from the stream while its first blocks lose packets too.
    {"five_percent_640x480_hidden_stream_port", "0.05", 640, 480, 255, 100, "25", true},
};

class LossRepair : public StreamNet, public ::testing::WithParamInterface<LossRow>
{
};

TEST_P(LossRepair, EveryFrameIsMadeWhole)
{
    const LossRow& row = GetParam();
    // The camera keeps its blocks for resend long enough for a receiver a few seconds behind on
    // a loaded host.
    std::vector<std::string> args = {"--fps", row.fps, "--link-speed", "1000", "--drop-ratio", row.dropRatio,
                                     "--seed", "5", "--resend-blocks", "32"};
    if (row.hiddenPort)
        args.push_back("--hide-stream-port");
    open(row.width, row.height, args);
    GEVSetDetailedLog(kCam, 0x03);
    ASSERT_EQ(GEVSetPacketResend(kCam, 1), STATUS_SUCCESS);
    if (row.limit)
    {
        GEV_CHANNEL_PARAM param{};
        ASSERT_EQ(GEVGetChannelParameter(kCam, &param), STATUS_SUCCESS);
        param.resend_limit = row.limit;
        ASSERT_EQ(GEVSetChannelParameter(kCam, param), STATUS_SUCCESS);
    }
    ASSERT_NO_FATAL_FAILURE(giveTime());
    startStream();
    EXPECT_EQ(engine().resend_limit, row.limit ? row.limit : 10u);
    ASSERT_NO_FATAL_FAILURE(pullFrames(row.frames));
    stopStream();
    expectWholeUnlessHostFellBehind();
    uint32_t resent = 0;
    ASSERT_EQ(GEVReadRegister(kCam, reg::PacketsResent, 1, &resent), STATUS_SUCCESS);
    EXPECT_GT(engine().resend_answered, 0u) << "nothing was lost and repaired";
    EXPECT_LE(engine().resend_answered, engine().resend_asked);
    EXPECT_LE(engine().resend_answered, resent);
}

INSTANTIATE_TEST_SUITE_P(Rows, LossRepair, ::testing::ValuesIn(kLossRows),
                         [](const ::testing::TestParamInfo<LossRow>& info) { return std::string(info.param.name); });

// A sender that hands the stack runs of equal datagrams (as a host with segmentation offload,
// or a NIC that coalesces on receive) reaches a receiver that takes coalesced runs as one buffer
// per run: each run must be cut back into its datagrams, at both packet sizes, with loss
// repaired as before. KELVA_GEV_UDP_GRO=0 runs the same table on the path that takes datagrams
// one by one. The runs are paced as on a 1 Gbit/s wire, so that a receiver on a loaded host is
// not flooded.
struct CoalescedRow
{
    const char* name;
    int mtu;
    const char* dropRatio;
    uint32_t width, height;
};

void PrintTo(const CoalescedRow& row, std::ostream* os) { *os << row.name; }

const CoalescedRow kCoalescedRows[] = {
    {"mtu1500_no_loss", 1500, "0", 1000, 700},
    {"mtu1500_one_percent_loss", 1500, "0.01", 1000, 700},
    {"mtu9000_no_loss", 9000, "0", 1000, 700},
    {"mtu9000_one_percent_loss", 9000, "0.01", 1000, 700},
};

class CoalescedRuns : public StreamNet, public ::testing::WithParamInterface<CoalescedRow>
{
};

TEST_P(CoalescedRuns, AreCutIntoTheirDatagrams)
{
    const CoalescedRow& row = GetParam();
    open(row.width, row.height,
         {"--gso", "--fps", "20", "--link-speed", "1000", "--drop-ratio", row.dropRatio, "--seed", "7",
          "--resend-blocks", "32"},
         row.mtu,
         "Mono8", false);
    GEVSetDetailedLog(kCam, 0x03);
    write(reg::Scps, uint32_t(row.mtu));
    ASSERT_EQ(GEVOpenStreamChannel(kCam, 0, 0, 0), STATUS_SUCCESS);
    // Without loss, resend stays off: a datagram the cutting missed cannot be repaired unseen.
    const bool lossy = std::string(row.dropRatio) != "0";
    ASSERT_EQ(GEVSetPacketResend(kCam, lossy ? 1 : 0), STATUS_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(giveTime());
    startStream();
    ASSERT_NO_FATAL_FAILURE(pullFrames(30));
    stopStream();
    expectWholeUnlessHostFellBehind();
    if (lossy)
    {
        EXPECT_GT(engine().resend_answered, 0u) << "nothing was lost and repaired";
    }
    const char* choice = getenv("KELVA_GEV_UDP_GRO");
    if (choice && std::string(choice) == "0")
    {
        EXPECT_EQ(engine().coalesced_runs, 0u);
    }
    else
    {
        EXPECT_GT(engine().coalesced_runs, 0u) << "every datagram came alone: the runs were not exercised";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CoalescedRuns, ::testing::ValuesIn(kCoalescedRows),
                         [](const ::testing::TestParamInfo<CoalescedRow>& info) { return std::string(info.param.name); });

// Packets larger than the link carries reach the host in fragments: the host reassembles them,
// so they come through the stream socket while leaders and trailers, small enough to travel
// whole, come through the packet ring where there is one. Every frame still comes whole.
TEST_F(StreamNet, PacketsLargerThanTheLinkArriveWhole)
{
    open(640, 480, {"--fps", "30", "--link-speed", "500"}, 1500);
    write(reg::Scps, 4000u);
    ASSERT_EQ(GEVOpenStreamChannel(kCam, 0, 0, 0), STATUS_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(repairGenerously());
    startStream();
    ASSERT_NO_FATAL_FAILURE(pullFrames(20));
    stopStream();
    expectWholeUnlessHostFellBehind();
    EXPECT_GT(engine().packets_per_block, 0u);
    EXPECT_LT(engine().packets_per_block, 640u * 480u / 1400u) << "the packets were not larger than the link";
}

TEST_F(StreamNet, WithoutResendTheLostLastPacketsMakeIncompleteBlocks)
{
    // 240 x 122 bytes = 20 packets of 1464 bytes; every 40th payload packet is dropped, which is
    // the last packet of every second block.
    open(240, 122, {"--fps", "25", "--link-speed", "200", "--drop-every", "40"});
    ASSERT_EQ(GEVSetPacketResend(kCam, 0), STATUS_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(giveTime());
    startStream();
    ASSERT_EQ(engine().packets_per_block, 20u);
    size_t even = 0;
    std::string more_missing;
    for (int i = 0; i < 20; ++i)
    {
        GEV_IMAGE_HEADER header{};
        const GEV_STATUS status = pull(header);
        ASSERT_TRUE(status == STATUS_SUCCESS || status == STATUS_GRAB_ERROR)
            << "frame " << i << ": " << status;
        note(header, status);
        if (header.block_id % 2 == 0)
        {
            ++even;
            EXPECT_EQ(status, STATUS_GRAB_ERROR) << "block " << header.block_id << " lost its last packet";
            if (header.missing_packets != 1)
                more_missing += " " + std::to_string(header.block_id);
        }
    }
    stopStream();
    const kelva::testbed::ReceiverCounts received = streamtest::receiver_counts(kCam);
    ledger_.expectWholeUnlessHostFellBehind(received, even);
    if (!received.hostFellBehind())
    {
        EXPECT_EQ(even, 10u);
        EXPECT_EQ(more_missing, "") << "blocks missing more than their last packet";
    }
    // Not asked for (or the host's drops, should a loaded host have dropped some of those blocks).
    const GEV_INCOMPLETE_BLOCKS counts = incompleteBlocks();
    EXPECT_GE(counts.not_asked + counts.host_dropped + counts.stopped, even) << describe(counts);
    // The stop's summary says so too.
    std::lock_guard<std::mutex> lock(log_lock);
    unsigned summed = 0, not_asked = 0;
    const size_t line = camera_log.find("[INFO] -Incomplete blocks: ");
    ASSERT_NE(line, std::string::npos) << "no summary of the incomplete blocks";
    ASSERT_EQ(std::sscanf(camera_log.c_str() + line, "[INFO] -Incomplete blocks: %u (host dropped datagrams %*u, "
                                                     "resend budget spent %*u, pushed out for want of a free record "
                                                     "%*u, resend unanswered %*u, answers after the time-out %*u, not "
                                                     "asked for %u,",
                          &summed, &not_asked),
              2)
        << camera_log.substr(line, 300);
    EXPECT_EQ(summed, counts.total());
    EXPECT_EQ(not_asked, counts.not_asked);
}

TEST_F(StreamNet, DatagramsFromOtherSendersAreIgnored)
{
    open(320, 240, {"--fps", "25", "--link-speed", "200"});
    ASSERT_NO_FATAL_FAILURE(giveTime());
    startStream();
    GEV_IMAGE_HEADER first{};
    const GEV_STATUS status = pull(first);
    ASSERT_TRUE(status == STATUS_SUCCESS || status == STATUS_GRAB_ERROR) << status;
    note(first, status);

    // An intruder on the host side aims leaders, trailers and payload at the stream port.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address(camera_->hostAddress);
    to.sin_port = htons(cam_param[kCam - 1].stream_port);
    streamtest::IdForm form;
    for (uint64_t b = first.block_id; b < first.block_id + 40; ++b)
    {
        std::vector<std::vector<uint8_t>> junk = {
            streamtest::leader(form, b & 0xFFFF, kMono8, 320, 240, 0),
            streamtest::payload(form, b & 0xFFFF, 3, 320 * 240, 1464),
            streamtest::trailer(form, (b + 5000) & 0xFFFF, 53, 9999),
        };
        for (auto& d : junk)
        {
            std::fill(d.begin() + 8, d.end(), 0xAB);
            sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
    }
    close(fd);
    ASSERT_NO_FATAL_FAILURE(pullFrames(10));
    stopStream();
    expectWholeUnlessHostFellBehind();
}

// Buffers larger than the camera's blocks (a consumer rounds them to pages, or keeps them after a
// smaller ROI): the camera's leaders and trailers tell where each block ends, so every frame is
// whole and nothing is asked for that the camera never sends.
TEST_F(StreamNet, BuffersLargerThanTheBlocksGiveWholeFrames)
{
    open(320, 240, {"--fps", "25", "--link-speed", "200"});
    ASSERT_NO_FATAL_FAILURE(repairGenerously());
    startStream(320 * 240 + 2 * 4096);
    for (int i = 0; i < 20; ++i)
    {
        GEV_IMAGE_HEADER header{};
        const GEV_STATUS status = pull(header);
        ASSERT_TRUE(status == STATUS_SUCCESS || status == STATUS_GRAB_ERROR)
            << "frame " << i << ": " << status;
        note(header, status);
        if (status == STATUS_SUCCESS)
        {
            EXPECT_EQ(header.fill_level, 320u * 240u) << "block " << header.block_id;
        }
    }
    stopStream();
    expectWholeUnlessHostFellBehind();
}

// Every third leader is lost and the camera refuses to send it again: such a block is delivered
// incomplete (nothing says what it is), never as a whole frame with no geometry.
TEST_F(StreamNet, ABlockWhoseLeaderCouldNotBeResentIsIncomplete)
{
    open(320, 240, {"--fps", "25", "--link-speed", "200", "--drop-leader-every", "3", "--refuse-resend"});
    ASSERT_EQ(GEVSetPacketResend(kCam, 1), STATUS_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(giveTime());
    startStream();
    uint32_t leaderless = 0;
    for (int i = 0; i < 30; ++i)
    {
        GEV_IMAGE_HEADER header{};
        const GEV_STATUS status = pull(header);
        ASSERT_TRUE(status == STATUS_SUCCESS || status == STATUS_GRAB_ERROR)
            << "frame " << i << ": " << status;
        note(header, status);
        // Block n is the n-th of the acquisition.
        if (header.block_id % 3 == 0)
        {
            ++leaderless;
            EXPECT_EQ(status, STATUS_GRAB_ERROR) << "block " << header.block_id << " lost its leader";
        }
        if (status == STATUS_SUCCESS)
        {
            EXPECT_NE(header.timestamp, 0u) << "block " << header.block_id;
        }
    }
    stopStream();
    EXPECT_GT(leaderless, 0u);
    const kelva::testbed::ReceiverCounts received = streamtest::receiver_counts(kCam);
    ledger_.expectWholeUnlessHostFellBehind(received, leaderless);
    // The camera refused the leaders asked for (a block the host also dropped datagrams of may
    // be counted under that).
    const GEV_INCOMPLETE_BLOCKS counts = incompleteBlocks();
    EXPECT_GE(counts.unanswered + (received.hostFellBehind() ? counts.host_dropped : 0), leaderless)
        << describe(counts);
}

// A second sender on the camera's address, from another source port, sends payload packets of
// blocks ahead of the camera's (bytes inverted). Only the camera's stream channel feeds the
// stream: its source port as the camera reports it, or as its stream shows it. Every
// frame is the camera's, whole, and each block id comes once.
struct StrayRow
{
    const char* name;
    std::vector<std::string> args;
    bool learned;
};

void PrintTo(const StrayRow& row, std::ostream* os)
{
    *os << row.name;
}

const StrayRow kStrayRows[] = {
    {"reported_port_next_block", {"--stray-port", "40000", "--stray-ahead", "1"}, false},
    {"reported_port_two_blocks_ahead", {"--stray-port", "40000", "--stray-ahead", "2"}, false},
    {"learned_port_next_block", {"--hide-stream-port", "--stray-port", "40000", "--stray-ahead", "1"}, true},
    {"learned_port_two_blocks_ahead",
     {"--hide-stream-port", "--stray-port", "40000", "--stray-ahead", "2"},
     true},
};

class StrayPort : public StreamNet, public ::testing::WithParamInterface<StrayRow>
{
};

TEST_P(StrayPort, NeverFeedsTheStream)
{
    const StrayRow& row = GetParam();
    std::vector<std::string> args = {"--fps", "25", "--link-speed", "200"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    open(320, 240, args);
    EXPECT_EQ(cam_param[kCam - 1].stream_source_port.load(), row.learned ? 0 : 20202);
    ASSERT_NO_FATAL_FAILURE(repairGenerously());
    startStream();
    ASSERT_NO_FATAL_FAILURE(pullFrames(20));
    stopStream();
    expectWholeUnlessHostFellBehind();
    EXPECT_GT(engine().foreign_port_datagrams.load(), 0u) << "the second sender's packets never came";
    if (row.learned)
    {
        EXPECT_NE(camera_log.find("Stream channel source port (from the stream): 20202"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, StrayPort, ::testing::ValuesIn(kStrayRows),
                         [](const ::testing::TestParamInfo<StrayRow>& info)
                         { return std::string(info.param.name); });

TEST_F(StreamNet, BlocksNotMatchingTheExpectedGeometryAreLoggedButGood)
{
    open(320, 240, {"--fps", "25", "--link-speed", "200"});
    ASSERT_NO_FATAL_FAILURE(giveTime());
    // Told to expect Mono16 at half the width (the same payload size); the camera sends Mono8.
    // Every packet arrives, so the block is good; its header carries the expected geometry.
    ASSERT_EQ(GEVAcquisitionStartEx(kCam, 0, 320 * 240, 160, 240, 0x01100007), STATUS_SUCCESS);
    write(reg::AcquisitionStart, 1);
    for (int i = 0; i < 3; ++i)
    {
        GEV_IMAGE_HEADER header{};
        std::vector<uint8_t> image(320 * 240);
        const GEV_STATUS status = takeBlock(header, image.data());
        ASSERT_TRUE(status == STATUS_SUCCESS || status == STATUS_GRAB_ERROR)
            << "frame " << i << ": " << status;
        note(header, status);
        EXPECT_EQ(header.width, 160u);
        EXPECT_EQ(header.pixel_format, 0x01100007u);
        if (status == STATUS_SUCCESS)
        {
            EXPECT_EQ(header.missing_packets, 0u);
            EXPECT_EQ(image[1], uint8_t(image[0] + 1)) << "the pixels are the camera's";
        }
    }
    stopStream();
    expectWholeUnlessHostFellBehind();
    EXPECT_NE(camera_log.find("Stream header wrong"), std::string::npos);
}

// Packed lines never match the whole-bytes-per-pixel size estimate of a leader; the blocks are
// whole all the same. Even widths: no line ends inside a byte.
TEST_F(StreamNet, PackedFormatsArriveWholeAndGood)
{
    const char* formats[] = {"Mono10p", "Mono12p", "Mono12Packed", "Polarized00Mono10Packed",
                             "Polarized01BayerGR10p", "Polarized11BayerBG12Packed"};
    constexpr uint32_t kWidth = 320, kHeight = 60;
    for (const char* name : formats)
    {
        SCOPED_TRACE(name);
        const auto format = kelva::camsim::pixelFormatByName(name);
        ASSERT_TRUE(format.has_value());
        const uint32_t payload = uint32_t(kelva::camsim::imageBytes(*format, kWidth, kHeight));
        open(kWidth, kHeight, {"--fps", "25", "--link-speed", "200"}, 1500, name);
        ASSERT_NO_FATAL_FAILURE(giveTime());
        uint32_t announced = 0;
        ASSERT_EQ(GEVReadRegister(kCam, reg::PayloadSize, 1, &announced), STATUS_SUCCESS);
        ASSERT_EQ(announced, payload);
        startStream(payload);
        ledger_ = kelva::testbed::FrameLedger();
        for (int i = 0; i < 3; ++i)
        {
            GEV_IMAGE_HEADER header{};
            std::vector<uint8_t> image(payload);
            const GEV_STATUS status = takeBlock(header, image.data());
            ASSERT_TRUE(status == STATUS_SUCCESS || status == STATUS_GRAB_ERROR)
                << "frame " << i << ": " << status;
            note(header, status);
            if (status != STATUS_SUCCESS)
                continue;
            EXPECT_EQ(header.missing_packets, 0u);
            EXPECT_EQ(header.pixel_format, format->code);
            EXPECT_EQ(header.width, kWidth);
            const uint32_t range = 1u << format->valueBits;
            const uint32_t frame = kelva::camsim::sampleAt(*format, kWidth, image.data(), 0, 0);
            for (uint32_t y = 0; y < kHeight; ++y)
                for (uint32_t x = 0; x < kWidth; ++x)
                    if (kelva::camsim::sampleAt(*format, kWidth, image.data(), x, y) != (x + y + frame) % range)
                    {
                        ADD_FAILURE() << "frame " << i << " pixel (" << x << "," << y << ") wrong";
                        y = kHeight;
                        break;
                    }
        }
        stopStream();
        expectWholeUnlessHostFellBehind();
        GEVClose(kCam);
        opened_ = false;
        bed_.reset();
    }
}

// One-shot buffers: no pool of its own; each buffer the caller adds is filled once and handed
// over for good.
TEST_F(StreamNet, OneShotBuffersAreFilledOnceEach)
{
    open(320, 240, {"--fps", "25", "--link-speed", "200"});
    ASSERT_EQ(GEVSetBufferCount(kCam, 0), STATUS_SUCCESS);
    startStream();
    std::vector<std::vector<uint8_t>> buffers(3, std::vector<uint8_t>(320 * 240));
    std::vector<uint16_t> indexes(3);
    for (size_t i = 0; i < buffers.size(); ++i)
        ASSERT_EQ(GEVAddRingBufferElementEx(kCam, 320 * 240, buffers[i].data(), &indexes[i]), STATUS_SUCCESS);
    auto bufferOf = [&](uint16_t index) -> std::vector<uint8_t>* {
        for (size_t i = 0; i < indexes.size(); ++i)
            if (indexes[i] == index)
                return &buffers[i];
        return nullptr;
    };
    std::vector<uint16_t> handedOver;
    for (int pulls = 0; pulls < 30 && handedOver.size() < 3; ++pulls)
    {
        GEV_IMAGE_HEADER header{};
        uint16_t index = 0xFFFF;
        const GEV_STATUS status = GEVGetImageRingBuffer(kCam, &header, &index);
        if (status != STATUS_SUCCESS)
            continue; // an incomplete block goes back for the next one
        std::vector<uint8_t>* image = bufferOf(index);
        ASSERT_NE(image, nullptr) << "index " << index;
        for (uint16_t done : handedOver)
            EXPECT_NE(done, index) << "a buffer was handed over twice";
        handedOver.push_back(index);
        const uint8_t base = (*image)[0];
        EXPECT_EQ((*image)[size_t(239) * 320 + 319], uint8_t(319 + 239 + base));
    }
    ASSERT_EQ(handedOver.size(), 3u);
    // Nothing comes: the wait ends (or a starved simulator's heartbeat missed an answer meanwhile).
    uint16_t index = 0xFFFF;
    const GEV_STATUS empty = GEVGetImageRingBuffer(kCam, nullptr, &index);
    EXPECT_TRUE(empty == STATUS_TIMEOUT || empty == STATUS_HEARTBEAT_READ_ERROR)
        << "no buffer was left to fill: " << std::hex << empty;
    // A buffer given again is filled again.
    ASSERT_EQ(GEVAddRingBufferElementEx(kCam, 320 * 240, buffers[1].data(), &indexes[1]), STATUS_SUCCESS);
    GEV_STATUS status = STATUS_TIMEOUT;
    for (int pulls = 0; pulls < 10 && status != STATUS_SUCCESS; ++pulls)
        status = GEVGetImageRingBuffer(kCam, nullptr, &index);
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(index, indexes[1]);
    stopStream();
}

TEST_F(StreamNet, CloseReleasesTheUserRingTable)
{
    open(64, 64);
    std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(64 * 64), std::vector<uint8_t>(64 * 64)};
    for (auto& b : buffers)
        ASSERT_EQ(GEVSetRingBuffer(kCam, 0, b.data()), STATUS_SUCCESS);
    ASSERT_EQ(engine().ring_count, 2);
    ASSERT_EQ(GEVClose(kCam), STATUS_SUCCESS);
    opened_ = false;
    EXPECT_EQ(engine().ring, nullptr);
    EXPECT_EQ(engine().ring_count, 0);
}

// A second opening without control access receives the stream the controlling one set up,
// without touching the camera's stream registers.
TEST_F(StreamNet, AMonitorReceivesTheStreamWithoutWritingRegisters)
{
    constexpr uint8_t kMonitor = 2;
    open(320, 240, {"--fps", "25", "--link-speed", "200"}, 1500, "Mono8", false);
    // The controller points the stream at a port of the host; the monitor will listen there.
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = address(camera_->hostAddress);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    socklen_t len = sizeof any;
    getsockname(probe, reinterpret_cast<sockaddr*>(&any), &len);
    close(probe);
    const uint16_t port = ntohs(any.sin_port);
    write(reg::Scda, ntohl(address(camera_->hostAddress)));
    write(reg::Scp, port);

    const CONNECTION c = connection();
    ASSERT_EQ(streamtest::open_camera(kMonitor, c, collect_log, GEV_ACCESS_NONE), STATUS_SUCCESS);
    struct Closer
    {
        ~Closer() { GEVClose(kMonitor); }
    } closer;
    ASSERT_EQ(GEVSetBufferCount(kMonitor, 16), STATUS_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(giveTime(kMonitor));
    ASSERT_EQ(GEVOpenStreamChannel(kMonitor, 0, 0, 0), STATUS_SUCCESS);
    EXPECT_EQ(cam_param[kMonitor - 1].stream_port, port);
    ASSERT_EQ(GEVAcquisitionStartEx(kMonitor, 0, 320 * 240, 0, 0, 0), STATUS_SUCCESS);
    write(reg::AcquisitionStart, 1);
    ASSERT_NO_FATAL_FAILURE(pullFrames(5, kMonitor));
    write(reg::AcquisitionStop, 1);
    EXPECT_EQ(GEVAcquisitionStopEx(kMonitor, 0), STATUS_SUCCESS);
    expectWholeUnlessHostFellBehind(0, kMonitor);
    uint32_t size = 99;
    EXPECT_EQ(GEVTestPacket(kMonitor, &size), STATUS_SUCCESS);
    EXPECT_EQ(size, 0u) << "a monitor cannot fire a test packet";
    EXPECT_EQ(GEVCloseStreamChannel(kMonitor), STATUS_SUCCESS);
    uint32_t scp = 0, scda = 0;
    ASSERT_EQ(GEVReadRegister(kCam, reg::Scp, 1, &scp), STATUS_SUCCESS);
    ASSERT_EQ(GEVReadRegister(kCam, reg::Scda, 1, &scda), STATUS_SUCCESS);
    EXPECT_EQ(scp, port) << "the monitor changed the stream port";
    EXPECT_EQ(scda, ntohl(address(camera_->hostAddress)));
}

TEST_F(StreamNet, StoppingWakesAWaitingDelivery)
{
    open(320, 240);
    GEV_CHANNEL_PARAM channel{};
    ASSERT_EQ(GEVGetChannelParameter(kCam, &channel), STATUS_SUCCESS);
    channel.image_wait_ms = 30000;
    ASSERT_EQ(GEVSetChannelParameter(kCam, channel), STATUS_SUCCESS);
    // The library waits for blocks; the camera was never told to send any.
    ASSERT_EQ(GEVAcquisitionStartEx(kCam, 0, 320 * 240, 0, 0, 0), STATUS_SUCCESS);
    GEV_STATUS pulled = STATUS_SUCCESS;
    const auto begin = std::chrono::steady_clock::now();
    std::thread consumer([&] {
        std::vector<uint8_t> image(320 * 240);
        pulled = GEVGetImageBuffer(kCam, nullptr, image.data());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(GEVAcquisitionStopEx(kCam, 0), STATUS_SUCCESS);
    consumer.join();
    EXPECT_EQ(pulled, STATUS_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10)) << "the stop waited out the image wait";
}

TEST_F(StreamNet, PacketSizeSearchFindsTheMtu_1500)
{
    open(64, 64);
    uint16_t size = 0;
    ASSERT_EQ(GEVTestFindMaxPacketSize(kCam, &size, 576, 9000, 4), STATUS_SUCCESS);
    EXPECT_EQ(size, 1500);
}

TEST_F(StreamNet, PacketSizeSearchFindsTheLargestFitting_9000)
{
    open(64, 64, {"--fps", "25", "--link-speed", "200"}, 9000);
    ASSERT_NO_FATAL_FAILURE(giveTime());
    // An acquisition before the search leaves the stream socket as able to take big packets.
    startStream();
    ASSERT_NO_FATAL_FAILURE(pullFrames(1));
    stopStream();
    expectWholeUnlessHostFellBehind();
    uint16_t size = 0;
    ASSERT_EQ(GEVTestFindMaxPacketSize(kCam, &size, 576, 9000, 4), STATUS_SUCCESS);
    EXPECT_EQ(size, 9000);
    uint32_t test = 0;
    EXPECT_EQ(GEVTestPacket(kCam, &test), STATUS_SUCCESS);
    EXPECT_EQ(test, 9000u);
    EXPECT_NE(camera_log.find("[INFO] -GEVTestPacket: data ok."), std::string::npos); // the LFSR data was checked
}

TEST_F(StreamNet, MissingFilterDriverLeavesTheSocketPathServing)
{
    if (access("/dev/q7mgevfilter0", F_OK) == 0)
        GTEST_SKIP() << "a filter driver is installed here";
    open(320, 240, {"--fps", "25", "--link-speed", "200"});
    ASSERT_NO_FATAL_FAILURE(giveTime());
    EXPECT_EQ(GEVInitFilterDriver(kCam), STATUS_CANNOT_OPEN_DRIVER);
    EXPECT_NE(camera_log.find("Can't open q7mGEVFilter driver.."), std::string::npos);
    uint8_t major = 9, minor = 9;
    EXPECT_EQ(GEVGetFilterDriverVersion(kCam, &major, &minor), STATUS_CANNOT_OPEN_DRIVER);
    EXPECT_EQ(major, 0);
    startStream();
    ASSERT_NO_FATAL_FAILURE(pullFrames(5));
    stopStream();
    expectWholeUnlessHostFellBehind();
}

// A stand-in driver that records the records the library hands it.
std::vector<std::pair<unsigned long, std::vector<uint8_t>>> driver_calls;

TEST_F(StreamNet, FilterDriverGetsTheStartAndStopRecords)
{
    static const filter_driver_ops ops = {
        [](const char*, int) { return 77; },
        [](int) { return 0; },
        [](int) { return 0; },
        [](int, unsigned long request, void* record) {
            size_t size = 2; // resend and out-of-order switches, version
            if (request == FILTER_REQ_START || request == FILTER_REQ_STOP)
                size = sizeof(FILTER_START_RECORD);
            else if (request == FILTER_REQ_STATISTICS)
                size = sizeof(FILTER_STATISTICS_RECORD);
            else if (request == FILTER_REQ_ATTACH)
                size = sizeof(FILTER_ATTACH_RECORD);
            else if (request == FILTER_REQ_BUFFER_COUNT)
                size = sizeof(FILTER_BUFFER_COUNT_RECORD);
            auto* bytes = static_cast<uint8_t*>(record);
            driver_calls.emplace_back(request, std::vector<uint8_t>(bytes, bytes + size));
            return 0;
        },
        [](int, void*, size_t) -> ssize_t { return 0; },
    };
    open(320, 240);
    driver_calls.clear();
    SetFilterDriverOps(&ops);
    const GEV_STATUS init = GEVInitFilterDriver(kCam);
    ASSERT_EQ(init, STATUS_SUCCESS);
    ASSERT_EQ(GEVSetPacketResend(kCam, 1), STATUS_SUCCESS);
    ASSERT_EQ(GEVAcquisitionStartEx(kCam, 0, 320 * 240, 320, 240, kMono8), STATUS_SUCCESS);
    EXPECT_EQ(GEVAcquisitionStopEx(kCam, 0), STATUS_SUCCESS);
    EXPECT_EQ(GEVCloseFilterDriver(kCam), STATUS_SUCCESS);
    SetFilterDriverOps(nullptr);

    const FILTER_START_RECORD* start = nullptr;
    const FILTER_START_RECORD* stop = nullptr;
    for (const auto& c : driver_calls)
    {
        if (c.first == FILTER_REQ_START)
            start = reinterpret_cast<const FILTER_START_RECORD*>(c.second.data());
        if (c.first == FILTER_REQ_STOP)
            stop = reinterpret_cast<const FILTER_START_RECORD*>(c.second.data());
    }
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->width, 320u);
    EXPECT_EQ(start->height, 240u);
    EXPECT_EQ(start->payload_size, 320u * 240u);
    EXPECT_EQ(start->pixel_format, kMono8);
    EXPECT_EQ(start->camera_ip, address(camera_->cameraAddress));
    EXPECT_EQ(start->destination_ip, address(camera_->hostAddress));
    EXPECT_EQ(start->stream_port, cam_param[kCam - 1].stream_port);
    EXPECT_EQ(start->bytes_per_packet, 1464);
    EXPECT_EQ(start->resend_on, 1);
    EXPECT_EQ(start->resend_limit, 10u);
    EXPECT_EQ(start->image_wait_ms, 1000u);
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->filter_number, start->filter_number);
    EXPECT_EQ(stop->width, 0u);
}

} // namespace

// Frames the host's IP or UDP layer refuses, sent into the host's adapters from the camera's
// side while it streams, each carrying a payload packet of a coming block filled with a byte
// the camera never sends; and datagrams the host delivers that are no whole GVSP packet. On
// either receive path no forged byte reaches a frame, every frame arrives whole and exact, and
// the ring counts what it refused.
TEST_F(StreamNet, CraftedFramesNeverReachAFrame)
{
    open(320, 240, {"--fps", "25", "--link-speed", "200"});
    // A second adapter to the camera's side, on which the host's strict reverse-path filter
    // refuses the camera's address: its route leaves by the first.
    CameraOptions other;
    other.startSimulator = false;
    const Camera& side = bed_->addCamera(other);
    ASSERT_EQ(TestBed::run({"sysctl", "-qw", "net.ipv4.conf." + side.hostInterface + ".rp_filter=1"}), 0);
    // What a busy host loses of the camera's own packets is asked for again.
    ASSERT_NO_FATAL_FAILURE(repairGenerously());
    startStream();
    GEV_IMAGE_HEADER first{};
    const GEV_STATUS status = pull(first);
    ASSERT_TRUE(status == STATUS_SUCCESS || status == STATUS_GRAB_ERROR) << status;
    note(first, status);

    const int wire = craft::raw_socket_in(camera_->nameSpace, camera_->cameraInterface);
    const int side_wire = craft::raw_socket_in(side.nameSpace, side.cameraInterface);
    ASSERT_GE(wire, 0);
    ASSERT_GE(side_wire, 0);
    // The stream goes on meanwhile: the forged frames leave its socket room for it.
    streamtest::paced_wire paced(wire, cam_param[kCam - 1].stream_socket);
    streamtest::paced_wire paced_beside(side_wire, cam_param[kCam - 1].stream_socket);
    craft::endpoints e;
    e.to_mac = craft::mac_of(camera_->hostInterface);
    e.from_mac = {0x02, 0x6b, 0x76, 0xEE, 0xEE, 0x01};
    e.from_ip = address(camera_->cameraAddress);
    e.to_ip = address(camera_->hostAddress);
    e.from_port = TestBed::streamSourcePort;
    e.to_port = cam_param[kCam - 1].stream_port;
    craft::endpoints beside = e;
    beside.to_mac = craft::mac_of(side.hostInterface);

    struct refused_kind
    {
        uint64_t cut_short = 0, not_for_host = 0, bad_ip = 0, bad_udp = 0;
    } expected;
    auto send = [](streamtest::paced_wire& to, const std::vector<uint8_t>& frame)
    { ASSERT_TRUE(to.send(frame)); };
    streamtest::IdForm form;
    for (uint64_t b = first.block_id + 1; b < first.block_id + 30; ++b)
    {
        std::vector<uint8_t> forged = streamtest::payload(form, b & 0xFFFF, 1 + b % 40, 320 * 240, 1464);
        std::fill(forged.begin() + 8, forged.end(), 0xAB);
        const std::vector<uint8_t> good = craft::udp_frame(e, forged);

        auto bad_ip_checksum = good;
        bad_ip_checksum[craft::kIp + 10] ^= 0x10;
        send(paced, bad_ip_checksum);
        auto longer_than_frame = good;
        craft::set_lengths(longer_than_frame, uint16_t(good.size() - craft::kIp + 200),
                           craft::get16(good, craft::kUdp + 4));
        send(paced, longer_than_frame);
        auto total_20 = good;
        craft::set_lengths(total_20, 20, 65535);
        send(paced, total_20);
        auto short_frame = good;
        short_frame.resize(82);
        craft::set_lengths(short_frame, 20, 1028);
        send(paced, short_frame);
        expected.bad_ip += 4;

        auto other_mac = good;
        other_mac[5] ^= 0x55;
        send(paced, other_mac);
        send(paced, craft::vlan_tagged(good, 5));
        send(paced_beside, craft::udp_frame(beside, forged));
        expected.not_for_host += 3;

        auto bad_udp_checksum = good;
        bad_udp_checksum[craft::kUdp + 20] ^= 0x01;
        send(paced, bad_udp_checksum);
        expected.bad_udp += 1;

        // Delivered by the host on either path, refused by the stream's reader.
        for (size_t cut = 0; cut < 8; ++cut)
            send(paced, craft::udp_frame(e, std::vector<uint8_t>(forged.begin(), forged.begin() + cut)));
        send(paced, craft::udp_frame(e, streamtest::payload(form, b & 0xFFFF, 0xFFFFFF, 320 * 240, 1464)));
        auto huge = streamtest::gvspHeader({true}, 0, 0, ~uint64_t(0), 3, 0xFFFFFFFF);
        huge.resize(1400, 0xAB);
        send(paced, craft::udp_frame(e, huge));
    }
    // A flood of the frames that once made the ring read past its end.
    auto total_20 = craft::udp_frame(e, std::vector<uint8_t>(1400, 0xAB));
    craft::set_lengths(total_20, 20, 65535);
    for (int i = 0; i < 1000; ++i)
        send(paced, total_20);
    expected.bad_ip += 1000;
    close(wire);
    close(side_wire);

    ASSERT_NO_FATAL_FAILURE(pullFrames(40));
    stopStream();
    // On the socket path the kernel counts the datagrams with a wrong UDP checksum it dropped
    // among the host's drops: those the test sent are none the host fell behind with.
    kelva::testbed::ReceiverCounts received = streamtest::receiver_counts(kCam);
    if (!packet_ring::wanted())
        received.hostDrops -= std::min(received.hostDrops, expected.bad_udp);
    ledger_.expectWholeUnlessHostFellBehind(received);
    const packet_ring& ring = stream_cameras[kCam - 1].receive_ring;
    if (packet_ring::wanted())
    {
        // Each forged frame refused once; a ring that overflowed on a busy host (counted as host
        // drops) may have lost some of them before they could be looked at.
        const ring_refusals& refused = ring.refused();
        const uint64_t drops = stream_cameras[kCam - 1].host_drops;
        for (const auto& [name, got, sent] :
             {std::tuple{"bad IP", refused.bad_ip, expected.bad_ip},
              std::tuple{"not for this host", refused.not_for_host, expected.not_for_host},
              std::tuple{"bad UDP", refused.bad_udp, expected.bad_udp}})
        {
            if (drops == 0)
            {
                EXPECT_EQ(got, sent) << name;
            }
            EXPECT_LE(got, sent) << name;
            EXPECT_GE(got + drops, sent) << name;
        }
        EXPECT_EQ(refused.cut_short, 0u);
        EXPECT_EQ(refused.not_the_stream, 0u);
    }
}
