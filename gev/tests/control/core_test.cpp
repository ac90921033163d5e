// Library core: status names, the log sink's formatting and mask, the tick arithmetic and the
// refusals of functions called for cameras that are not open.
#include "general_func.h"
#include "gvcp_transactions.h"
#include "control_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

TEST(GevStatus, NamesAndUnnamedCodes)
{
    EXPECT_STREQ(GEVStatusName(0x8006), "STATUS_ACCESS_DENIED");
    EXPECT_STREQ(GEVStatusName(0xC02B), "STATUS_ALLREADY_OPEN");
    EXPECT_STREQ(GEVStatusName(0xC030), "STATUS_XML_NOT_INIT");
    EXPECT_STREQ(GEVStatusName(0x1C008), "STATUS_TIMEOUT") << "only the low 16 bits count";
    for (GEV_STATUS unnamed : {0xC011u, 0xC031u, 0xC033u, 0xC034u, 0xC006u, 0x1234u})
        EXPECT_STREQ(GEVStatusName(unnamed), "UNKNOWN ERROR") << std::hex << unnamed;
}

TEST(GevClock, TickDeltaAcrossTheWrap)
{
    EXPECT_EQ(OsTickDelta(5, 4294967291u), 10u);
    EXPECT_EQ(OsTickDelta(1000, 400), 600u);
    EXPECT_EQ(OsTickDelta(7, 7), 0u);
}

TEST(GevRequestIds, WrapFrom65535ToOneAndNeverGiveZero)
{
    struct Case
    {
        uint32_t stored;      // what the counter holds before the call
        uint16_t taken;       // the id the call hands out
        uint32_t next;        // what the counter holds afterwards
    };
    const Case cases[] = {
        {1, 1, 2}, {65534, 65534, 65535}, {65535, 65535, 1}, {0, 1, 2}, {70000, 1, 2},
    };
    for (const Case& c : cases)
    {
        cancam_param& p = cam_param[5];
        p.request_id = c.stored;
        EXPECT_EQ(NextRequestId(p), c.taken) << c.stored;
        EXPECT_EQ(p.request_id, c.next) << c.stored;
        std::atomic<uint32_t> shared{c.stored};
        EXPECT_EQ(NextRequestId(shared), c.taken) << c.stored;
        EXPECT_EQ(shared.load(), c.next) << c.stored;
    }
    cam_param[5].request_id = 1;
}

namespace
{
struct Captured
{
    uint8_t cam;
    std::string text;
    uint8_t level;
};
std::vector<Captured> captured;
void Capture(uint8_t cam, const char* text, uint8_t level)
{
    captured.push_back({cam, text, level});
}

// The log sink does not need an open camera; it only looks at the record's callback and mask.
struct LogFixture : ::testing::Test
{
    void SetUp() override
    {
        captured.clear();
        cam_param[2].log_callback = &Capture;
        cam_param[2].log_mask = 7;
    }
    void TearDown() override
    {
        cam_param[2].log_callback = nullptr;
        cam_param[2].log_mask = 7;
    }
};
} // namespace

TEST_F(LogFixture, LengthLimitAndTrailingWhiteSpace)
{
    const std::string exact(1023, 'x');
    set_error_string(3, 1, "%s", exact.c_str());
    const std::string longer(1500, 'y');
    set_error_string(3, 1, "%s", longer.c_str());
    set_error_string(3, 1, "   \n");
    set_error_string(3, 2, "[WARNING] -Value %d\n", 12);
    ASSERT_EQ(captured.size(), 4u);
    EXPECT_EQ(captured[0].text, exact);
    EXPECT_EQ(captured[1].text, std::string(1023, 'y'));
    EXPECT_EQ(captured[2].text, "");
    EXPECT_EQ(captured[3].text, "[WARNING] -Value 12");
    EXPECT_EQ(captured[3].cam, 3);
    EXPECT_EQ(captured[3].level, 2);
}

TEST_F(LogFixture, MaskMustHoldEveryBitOfTheLevel)
{
    set_error_string(3, 8, "dump");
    cam_param[2].log_mask = 0x0F;
    set_error_string(3, 8, "dump");
    set_error_string(3, 8 | 16, "needs both");
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].text, "dump");
    set_error_string(0, 1, "no camera 0");
    set_error_string(51, 1, "no camera 51");
    EXPECT_EQ(captured.size(), 1u);
}

TEST(GevLibrarySink, ReceivesTextsWithoutTrailingNewline)
{
    static std::vector<std::pair<uint8_t, std::string>> lines;
    lines.clear();
    GEVSetLibraryLogSink([](uint8_t level, const char* text) { lines.emplace_back(level, text); });
    gev_log_library(4, "[ERROR] -subnet mismatch: pc=%x, camera=%x, mask=%x\n", 1u, 2u, 3u);
    GEVSetLibraryLogSink(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, 4);
    EXPECT_EQ(lines[0].second, "[ERROR] -subnet mismatch: pc=1, camera=2, mask=3");
}

TEST(GevClosedCamera, PerCameraFunctionsAnswerNotOpen)
{
    uint8_t byte = 0;
    uint32_t word = 0;
    const uint32_t value = 1;
    for (int cam : {0, 1, 50, 51, 255})
    {
        const uint8_t nr = static_cast<uint8_t>(cam);
        EXPECT_EQ(GEVSetDetailedLog(nr, 7), STATUS_CAMERA_NOT_INIT) << cam;
        EXPECT_EQ(GEVGetDetailedLog(nr, &byte), STATUS_CAMERA_NOT_INIT) << cam;
        EXPECT_EQ(GEVReadRegister(nr, 0, 1, &word), STATUS_CAMERA_NOT_INIT) << cam;
        EXPECT_EQ(GEVWriteRegister(nr, 0, 1, &value), STATUS_CAMERA_NOT_INIT) << cam;
        EXPECT_EQ(GEVReadMemory(nr, 0, 4, &word), STATUS_CAMERA_NOT_INIT) << cam;
        EXPECT_EQ(GEVWriteMemory(nr, 0, 4, &word), STATUS_CAMERA_NOT_INIT) << cam;
    }
}

TEST(GevSecureTransfer, RefusedWhenAskedFor)
{
    uint8_t on = 9;
    EXPECT_EQ(GEVSetSecureTransfer(1, 1), 0xC033u);
    EXPECT_EQ(GEVSetSecureTransfer(1, 0), 0u);
    EXPECT_EQ(GEVGetSecureTransfer(1, &on), 0u);
    EXPECT_EQ(on, 0);
}

// What one slice of an acknowledge wait spends: the time it took, unless the host did not run
// meanwhile (a wake-up far later than the slice), when only the slice is spent.
TEST(AcknowledgeWait, AWakeUpFarLaterThanItsSliceSpendsOnlyTheSlice)
{
    struct Row
    {
        const char* what;
        uint64_t slice_us, elapsed_us, spent_us;
    };
    const Row rows[] = {
        {"on time", 20000, 20000, 20000},
        {"an answer before the slice ended", 20000, 3000, 3000},
        {"a little late: counted in full", 20000, 20000 + gvcp::kStallUs, 20000 + gvcp::kStallUs},
        {"a stopped process", 20000, 5000000, 20000},
        {"just past the line", 20000, 20001 + gvcp::kStallUs, 20000},
        {"a short last slice after a stall", 700, 9000000, 700},
        {"an empty slice", 0, 400000, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(gvcp::SpentOnWake(r.slice_us, r.elapsed_us), r.spent_us) << r.what;
}

namespace
{
template <typename Predicate>
bool Eventually(Predicate predicate)
{
    for (int i = 0; i < 3000 && !predicate(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return predicate();
}
} // namespace

// The order in which the control channel is handed on: a waiting heartbeat before waiting
// callers, and a long call that let a heartbeat through between two commands before them too.
TEST(ControlLock, TheHeartbeatGoesFirstAndALongCallResumesBeforeOthers)
{
    ControlLock channel;
    std::mutex order_lock;
    std::vector<std::string> order;
    const auto note = [&](const char* who) {
        std::lock_guard<std::mutex> lock(order_lock);
        order.emplace_back(who);
    };

    // A caller holds the channel; another caller, then the heartbeat, queue up.
    channel.lock();
    std::thread caller([&] {
        channel.lock();
        note("caller");
        channel.unlock();
    });
    EXPECT_TRUE(Eventually([&] { return channel.callers_waiting() == 1; }));
    std::thread heartbeat([&] {
        ControlLock::Heartbeat held(channel);
        note("heartbeat");
    });
    const bool heartbeat_waits = Eventually([&] { return channel.heartbeats_waiting() == 1; });
    EXPECT_TRUE(heartbeat_waits);
    // Between two commands of the long call: the heartbeat goes, the caller still waits.
    channel.yield();
    note("long call resumes");
    if (!heartbeat_waits)
    {
        channel.unlock();
        heartbeat.join();
        caller.join();
        return;
    }
    heartbeat.join();
    EXPECT_EQ(channel.callers_waiting(), 1u);
    channel.yield();   // nothing waits with priority: returns at once
    note("long call ends");
    channel.unlock();
    caller.join();
    EXPECT_EQ(order, (std::vector<std::string>{"heartbeat", "long call resumes", "long call ends", "caller"}));
}
