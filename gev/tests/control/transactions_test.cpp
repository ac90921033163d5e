// Register, memory, connection, heartbeat, event and action exchanges against a scripted camera
// on a loopback address (the suite runs in its own network namespace).
#include "fake_camera.h"
#include "wait_for.h"
#include "general_func.h"
#include "gvcp_packets.h"
#include "gvcp_transactions.h"
#include "os_func.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace gvcp;
using fake::Script;
using fake::Step;

namespace
{
constexpr uint8_t kCam = 1;

CONNECTION LoopbackConnection(uint32_t camera_ip)
{
    CONNECTION con{};
    con.IP_CANCam = camera_ip;
    con.AdapterIP = inet_addr("127.0.0.1");
    con.AdapterMask = inet_addr("255.0.0.0");
    std::strcpy(con.AdapterName, "lo");
    return con;
}

// Values handed over by library threads (callbacks) to the test thread.
template <typename T>
class Collected
{
public:
    void add(T value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        values_.push_back(std::move(value));
    }
    std::vector<T> values()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return values_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        values_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<T> values_;
};


class OpenCamera : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A long heartbeat time-out keeps the heartbeat's reads out of the scripted exchanges.
        camera.setRegister(REG_HEARTBEAT_TIMEOUT, 60000);
        const CONNECTION con = LoopbackConnection(camera.address());
        ASSERT_EQ(GEVInit(kCam, &con, nullptr, 0, GEV_ACCESS_CONTROL), 0u);
        // The heartbeat thread reads the privilege once as soon as it runs, which on a busy
        // machine may be well after the open returned. Let that read (the second one of the
        // control register, after the open's own) reach the camera before a test scripts the
        // camera's answers or counts what it received.
        ASSERT_TRUE(WaitFor([&] { return sent(READREG_CMD, REG_CCP) >= 2; }, 30000));
        camera.clearReceived();
    }
    void TearDown() override { GEVClose(kCam); }

    // Commands of one kind whose first register is `address`: the heartbeat thread's own
    // exchanges (with the control register) may land between a test's commands.
    size_t sent(uint16_t command, uint32_t address)
    {
        size_t n = 0;
        for (const auto& r : camera.received())
            n += r.command == command && r.payload.size() >= 4 && GetU32(r.payload.data()) == address;
        return n;
    }

    fake::Camera camera;
};
} // namespace

TEST_F(OpenCamera, OpeningTakesControlAndConfiguresTheMessageChannel)
{
    EXPECT_EQ(camera.getRegister(REG_CCP), 2u);
    EXPECT_EQ(camera.getRegister(REG_GVCP_CONFIG) & 0x2, 0x2u) << "PENDING_ACK enabled";
    EXPECT_EQ(camera.getRegister(REG_MCDA), 0x7F000001u);
    EXPECT_NE(camera.getRegister(REG_MCP), 0u);
    uint8_t status = 9, setup = 9;
    ASSERT_EQ(GEVGetConnectionStatus(kCam, &status, &setup), 0u);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(setup, 0);
    double ns = 0;
    GEVGetTimeOneTick(kCam, &ns);
    EXPECT_DOUBLE_EQ(ns, 1.0);
}

TEST_F(OpenCamera, SecondOpenOfTheSameNumberIsRefused)
{
    const CONNECTION con = LoopbackConnection(camera.address());
    EXPECT_EQ(GEVInit(kCam, &con, nullptr, 0, GEV_ACCESS_CONTROL), 0xC002u);
    uint32_t v = 0;
    EXPECT_EQ(GEVReadRegister(kCam, REG_VERSION, 1, &v), 0u) << "the open camera is left untouched";
}

TEST_F(OpenCamera, ReadAndWriteRegisters)
{
    const uint32_t values[3] = {1, 2, 3};
    ASSERT_EQ(GEVWriteRegister(kCam, 0x10000, 3, values), 0u);
    uint32_t back[3] = {};
    ASSERT_EQ(GEVReadRegister(kCam, 0x10000, 3, back), 0u);
    EXPECT_EQ(std::vector<uint32_t>(back, back + 3), std::vector<uint32_t>({1, 2, 3}));
    EXPECT_EQ(sent(WRITEREG_CMD, 0x10000), 1u);
    EXPECT_EQ(sent(READREG_CMD, 0x10000), 1u);
}

TEST_F(OpenCamera, AnswerScripts)
{
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        GEV_STATUS expected;
        size_t sends;
    };
    const std::vector<Case> cases = {
        {"pending acknowledge extends the wait", {{Script::PendingFirst, 500, 0}}, 0, 1},
        {"stale acknowledge is not an attempt", {{Script::StaleFirst, 0, 0}}, 0, 1},
        {"foreign answer is ignored", {{Script::ForeignFirst, 0, 0}}, 0, 1},
        {"lost answers are retried", {{Script::Drop, 0, 0}, {Script::Drop, 0, 0}}, 0, 3},
        {"three lost answers time out", {{Script::Drop}, {Script::Drop}, {Script::Drop}}, STATUS_TIMEOUT, 3},
        {"device status is the result", {{Script::Status, 0, 0x8003}}, 0x8003, 1},
        {"an answer without the value is no success", {{Script::ShortRead}}, STATUS_INVALID_ACK, 1},
    };
    camera.setRegister(0x20000, 0xCAFEF00D);
    for (const Case& c : cases)
    {
        camera.clearReceived();
        camera.script(c.steps);
        uint32_t value = 0;
        EXPECT_EQ(GEVReadRegister(kCam, 0x20000, 1, &value), c.expected) << c.name;
        if (c.expected == 0)
        {
            EXPECT_EQ(value, 0xCAFEF00Du) << c.name;
        }
        EXPECT_EQ(sent(READREG_CMD, 0x20000), c.sends) << c.name;
        camera.script({});
    }
    uint32_t flag_left = cam_param[0].pending_ack.load();
    EXPECT_EQ(flag_left, 0u) << "the pending flag is cleared when the read ends";

    // Fewer values than asked: the registers left over would keep whatever the caller had.
    camera.script({{Script::ShortRead}});
    uint32_t three[3] = {};
    EXPECT_EQ(GEVReadRegister(kCam, 0x20000, 3, three), STATUS_INVALID_ACK);
    camera.script({});
}

TEST_F(OpenCamera, CountLimits)
{
    uint32_t values[300] = {};
    // A read longer than one GVCP message goes out as several commands of at most 548 bytes.
    for (uint32_t i = 0; i < 300; ++i)
        camera.setRegister(0x40000 + 4 * i, 0x5000 + i);
    camera.clearReceived();
    ASSERT_EQ(GEVReadRegister(kCam, 0x40000, 300, values), 0u);
    std::vector<size_t> addresses;
    for (const auto& r : camera.received())
    {
        ASSERT_EQ(r.command, READREG_CMD);
        EXPECT_LE(r.payload.size() + 8, 548u) << "within one GVCP message";
        addresses.push_back(r.payload.size() / 4);
    }
    EXPECT_EQ(addresses, (std::vector<size_t>{135, 135, 30}));
    for (uint32_t i = 0; i < 300; ++i)
        ASSERT_EQ(values[i], 0x5000u + i) << "register " << i;

    // A write longer than one GVCP message goes out as several well-formed commands, and every
    // register asked for is written.
    for (uint32_t i = 0; i < 200; ++i)
        values[i] = 0x1000 + i;
    camera.clearReceived();
    ASSERT_EQ(GEVWriteRegister(kCam, 0x30000, 200, values), 0u);
    std::vector<size_t> pairs;
    std::vector<uint16_t> ids;
    for (const auto& r : camera.received())
    {
        ASSERT_EQ(r.command, WRITEREG_CMD);
        EXPECT_LE(r.payload.size() + 8, 548u) << "within one GVCP message";
        pairs.push_back(r.payload.size() / 8);
        ids.push_back(r.request_id);
    }
    EXPECT_EQ(pairs, (std::vector<size_t>{67, 67, 66}));
    EXPECT_EQ(std::set<uint16_t>(ids.begin(), ids.end()).size(), ids.size()) << "one request id per command";
    EXPECT_EQ(camera.getRegister(0x30000), 0x1000u);
    EXPECT_EQ(camera.getRegister(0x30000 + 4 * 134), 0x1000u + 134);
    EXPECT_EQ(camera.getRegister(0x30000 + 4 * 199), 0x1000u + 199);

    // A failing command ends the run: the later registers are not written, and the failure is
    // reported.
    camera.clearReceived();
    camera.script({{Script::Answer}, {Script::Status, 0, 0x8003}});
    const uint32_t zeros[150] = {};
    EXPECT_EQ(GEVWriteRegister(kCam, 0x30000, 150, zeros), 0x8003u);
    EXPECT_EQ(camera.count(WRITEREG_CMD), 2u);
    EXPECT_EQ(camera.getRegister(0x30000 + 4 * 149), 0x1000u + 149);
}

TEST_F(OpenCamera, StaleAnswersCannotHoldATransactionForEver)
{
    // Answers with another id restart the wait only a bounded number of times.
    ASSERT_EQ(GEVSetReadWriteParameter(kCam, 40, 1), 0u);
    camera.script({{Script::StaleFlood, 5, 0}});
    uint32_t value = 0;
    EXPECT_EQ(GEVReadRegister(kCam, 0x20000, 1, &value), STATUS_TIMEOUT);
    // Counted, not timed: the transaction gave up while the camera still had stale answers to send.
    EXPECT_LT(camera.floodSent(), fake::Camera::kStaleFloodLength / 2);
    camera.waitIdle();
}

TEST_F(OpenCamera, WithoutMultiRegisterAccessOnlySingleRegisters)
{
    cam_param[0].multi_register = 0;
    uint32_t values[2] = {};
    EXPECT_EQ(GEVReadRegister(kCam, 0, 2, values), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(GEVWriteRegister(kCam, 0, 2, values), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(camera.received().size(), 0u);
}

TEST_F(OpenCamera, ReadMemoryDownloadsTheXmlInPieces)
{
    std::vector<uint8_t> xml(1500);
    for (size_t i = 0; i < xml.size(); ++i)
        xml[i] = static_cast<uint8_t>('a' + i % 26);
    camera.setMemory(0x40000, xml);
    std::vector<uint8_t> back(xml.size());
    ASSERT_EQ(GEVReadMemory(kCam, 0x40000, static_cast<uint32_t>(back.size()), back.data()), 0u);
    EXPECT_EQ(back, xml);
    EXPECT_EQ(camera.count(READMEM_CMD), 3u);

    camera.clearReceived();
    uint8_t six[6] = {};
    ASSERT_EQ(GEVReadMemory(kCam, 0x40002, 6, six), 0u);
    EXPECT_EQ(std::vector<uint8_t>(six, six + 6), std::vector<uint8_t>(xml.begin() + 2, xml.begin() + 8));
    const auto received = camera.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(GetU32(received[0].payload.data()), 0x40000u) << "address rounded down";
    EXPECT_EQ(GetU16(received[0].payload.data() + 6), 8u) << "whole words asked for";
}

TEST_F(OpenCamera, WriteMemoryInPiecesWithProgress)
{
    static std::vector<uint32_t> progress;
    progress.clear();
    ASSERT_EQ(GEVSetReadWriteMemoryCallback(kCam, [](uint8_t, uint32_t percent) { progress.push_back(percent); }), 0u);
    std::vector<uint8_t> data(1100, 0x5A);
    ASSERT_EQ(GEVWriteMemory(kCam, 0x50000, static_cast<uint32_t>(data.size()), data.data()), 0u);
    std::vector<size_t> pieces;
    for (const auto& r : camera.received())
        if (r.command == WRITEMEM_CMD)
            pieces.push_back(r.payload.size() - 4);
    EXPECT_EQ(pieces, (std::vector<size_t>{536, 536, 28}));
    EXPECT_EQ(progress, (std::vector<uint32_t>{0, 34, 67}));
    EXPECT_EQ(camera.getMemory(0x50000, 1100), data);
    EXPECT_EQ(GEVWriteMemory(kCam, 0x50002, 4, data.data()), STATUS_BAD_ALIGNMENT);
}

TEST_F(OpenCamera, MemoryBlocksMayNotWrapPastTheAddressSpace)
{
    uint8_t bytes[64] = {};
    EXPECT_EQ(GEVReadMemory(kCam, 0xFFFFFFF0u, 0x20, bytes), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(GEVWriteMemory(kCam, 0xFFFFFFF0u, 0x20, bytes), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(camera.count(READMEM_CMD) + camera.count(WRITEMEM_CMD), 0u) << "nothing sent to address 0";
    // The last bytes of the address space are still reachable.
    camera.setMemory(0xFFFFFFF0u, std::vector<uint8_t>(16, 0xAB));
    ASSERT_EQ(GEVReadMemory(kCam, 0xFFFFFFF0u, 16, bytes), 0u);
    EXPECT_EQ(bytes[15], 0xAB);
}

TEST_F(OpenCamera, WriteMemoryNeedsTheCapability)
{
    camera.setRegister(REG_GVCP_CAPABILITY, CAP_MULTI_REGISTER);
    uint8_t data[4] = {};
    EXPECT_EQ(GEVWriteMemory(kCam, 0x50000, 4, data), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(camera.count(WRITEMEM_CMD), 0u);
}

TEST_F(OpenCamera, NetConfigWritesWhatItReports)
{
    ASSERT_EQ(GEVSetNetConfig(kCam, 0, inet_addr(fake::LoopbackAddress(9).c_str()), inet_addr("255.0.0.0"), 0), 0u);
    EXPECT_EQ(camera.getRegister(REG_CURRENT_IP_CONFIG) & 3, 1u);
    EXPECT_EQ(camera.getRegister(REG_PERSISTENT_IP), ntohl(inet_addr(fake::LoopbackAddress(9).c_str())));
    uint8_t dhcp = 9;
    uint32_t ip = 0, mask = 0, gateway = 1;
    ASSERT_EQ(GEVGetNetConfig(kCam, &dhcp, &ip, &mask, &gateway), 0u);
    EXPECT_EQ(dhcp, 0);
    EXPECT_EQ(ip, inet_addr(fake::LoopbackAddress(9).c_str()));
    EXPECT_EQ(mask, inet_addr("255.0.0.0"));
    EXPECT_EQ(gateway, 0u);
    // Both modes off is written too, not just reported.
    ASSERT_EQ(GEVSetNetConfig(kCam, 0, 0, 0, 0), 0u);
    EXPECT_EQ(camera.getRegister(REG_CURRENT_IP_CONFIG) & 3, 0u);
    cam_param[0].ip_config_changed = 0;   // no configuration restart at close in this test
}

TEST_F(OpenCamera, EventsReachTheCallbackAndAreAcknowledged)
{
    static Collected<std::pair<uint8_t, GEV_EVENT>> events;
    static Collected<std::string> lines;
    events.clear();
    lines.clear();
    GEVSetLibraryLogSink([](uint8_t, const char* text) { lines.add(text); });
    ASSERT_EQ(GEVSetMessageChannelCallback(kCam, [](uint8_t cam, GEV_EVENT ev) { events.add({cam, ev}); }), 0u);

    std::vector<uint8_t> bad(24, 0);
    bad[0] = 0x43;
    bad[1] = 0x01;
    PutU16(bad.data() + 2, EVENT_CMD);
    camera.sendEvent(bad);                      // must be dropped, the thread goes on

    std::vector<uint8_t> ev(24, 0);
    ev[0] = 0x42;
    ev[1] = 0x01;
    PutU16(ev.data() + 2, EVENT_CMD);
    PutU16(ev.data() + 4, 16);
    PutU16(ev.data() + 6, 0x0BAD);
    PutU16(ev.data() + 10, 0x0003);
    PutU16(ev.data() + 14, 7);
    PutU32(ev.data() + 20, 99);
    camera.sendEvent(ev);

    ASSERT_TRUE(WaitFor([] { return !events.values().empty(); }, 30000));
    GEVSetLibraryLogSink(nullptr);
    const auto got = events.values();
    EXPECT_EQ(got[0].first, kCam);
    EXPECT_EQ(got[0].second.event_id, 3);
    EXPECT_EQ(got[0].second.block_id, 7u);
    EXPECT_EQ(got[0].second.timestamp, 99u);
    EXPECT_EQ(got[0].second.data, nullptr);
    ASSERT_TRUE(WaitFor([&] { return !camera.eventAcks().empty(); }, 30000));
    const auto ack = camera.eventAcks().front();
    EXPECT_EQ(ack, (std::vector<uint8_t>{0, 0, 0x00, 0xC1, 0, 0, 0x0B, 0xAD}));
    const auto text = lines.values();
    EXPECT_NE(std::find(text.begin(), text.end(), "[INFO] -Message Channel Device 1 ->  (ack) start of exposure"),
              text.end());
}

TEST_F(OpenCamera, ActionCommandsReachTheCamera)
{
    ASSERT_EQ(GEVSetActionCommand(kCam, 0x11, 0x22, 0x33, 0), 0u);
    const auto received = camera.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].command, ACTION_CMD);
    EXPECT_EQ(received[0].flags, 0x01);
    EXPECT_EQ(GetU32(received[0].payload.data()), 0x11u);
    EXPECT_EQ(GetU32(received[0].payload.data() + 8), 0x33u);

    camera.clearReceived();
    ASSERT_EQ(GEVSetActionCommandExAbsolute(kCam, 1, 2, 3, 5000000000ull, 0), 0u);
    ASSERT_EQ(camera.received().size(), 1u);
    EXPECT_EQ(camera.received()[0].flags, 0x81);
    EXPECT_EQ(GetU64(camera.received()[0].payload.data() + 12), 5000000000ull);

    cam_param[0].action_caps = 0x1;   // no scheduled actions
    camera.clearReceived();
    EXPECT_EQ(GEVSetActionCommandEx(kCam, 1, 2, 3, 1000, 0), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(camera.received().size(), 0u);

    ASSERT_EQ(GEVSetActionCommandIp(inet_addr("127.0.0.1"), camera.address(), 4, 5, 6, 0, 0), 0u);
}

TEST(ActionWithoutCamera, NoAnswerTimesOut)
{
    const auto start = std::chrono::steady_clock::now();
    const uint32_t nobody = inet_addr(fake::LoopbackAddress(77).c_str());
    EXPECT_EQ(GEVSetActionCommandIp(inet_addr("127.0.0.1"), nobody, 1, 2, 3, 0, 0), STATUS_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
}

// The acknowledge wait is spent from one start: the time the host takes to throw away datagrams
// that do not answer counts as well as the time it waits, so no flood of them stretches it. The
// clock here moves only while a datagram is thrown away (its protocol trace line takes 10 ms, as
// to a slow file): a wait of 200 ms takes 20 of a flood of 100 and ends with a time-out. An
// answer behind a shorter flood is still taken.
namespace
{
uint64_t trace_clock_us = 0;
uint64_t TraceClock()
{
    return trace_clock_us;
}
void SlowTrace(uint8_t, const char* text, uint8_t)
{
    if (std::strstr(text, "Dropped"))
        trace_clock_us += 10000;
}

int BoundUdpSocket(const std::string& address, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr(address.c_str());
    a.sin_port = htons(port);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace

TEST(AcknowledgeWait, AFloodOfDatagramsThatDoNotAnswerCannotStretchIt)
{
    const std::string camera_address = fake::LoopbackAddress(41);
    const int host = BoundUdpSocket("127.0.0.1", 0);
    const int camera = BoundUdpSocket(camera_address, kPort);
    const int stranger = BoundUdpSocket(fake::LoopbackAddress(42), 0);
    ASSERT_GE(host, 0);
    ASSERT_GE(camera, 0);
    ASSERT_GE(stranger, 0);
    const uint16_t host_port = SocketLocalPort(host);
    cancam_param& traced = cam_param[GEV_MAX_CAMERAS - 1];
    traced.log_cam_nr = GEV_MAX_CAMERAS;
    traced.log_mask = GEV_LOG_PROTOCOL_TRACE;
    traced.log_callback = SlowTrace;
    constexpr uint16_t kRequest = 0x1234;
    // WRITEREG_ACK: status 0, command, length 4, the request's id; index 1.
    uint8_t answer[12] = {};
    PutU16(answer + 2, WRITEREG_ACK);
    PutU16(answer + 4, 4);
    PutU16(answer + 6, kRequest);
    PutU16(answer + 10, 1);
    struct Row
    {
        const char* what;
        int from; // the flood's sender
        std::vector<uint8_t> datagram;
        size_t flood;
        bool answered; // the answer follows the flood
        WaitEvent end;
        size_t thrown_away;
    };
    const std::vector<uint8_t> foreign(answer, answer + sizeof answer);
    const std::vector<Row> rows = {
        {"a flood from another sender", stranger, foreign, 100, false, WaitEvent::Timeout, 20},
        {"a flood of short datagrams from the camera",
         camera,
         {0x00, 0x00, 0x00},
         100,
         false,
         WaitEvent::Timeout,
         20},
        {"an answer behind a shorter flood", stranger, foreign, 10, true, WaitEvent::Final, 10},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        trace_clock_us = 0;
        for (size_t i = 0; i < row.flood; ++i)
        {
            ASSERT_EQ(SendDatagram(row.from, row.datagram.data(), row.datagram.size(), inet_addr("127.0.0.1"),
                                   host_port),
                      long(row.datagram.size()));
        }
        if (row.answered)
        {
            ASSERT_EQ(SendDatagram(camera, answer, sizeof answer, inet_addr("127.0.0.1"), host_port),
                      long(sizeof answer));
        }
        uint8_t received[kMaxDatagram];
        AckWaiter waiter(host, received, sizeof received, inet_addr(camera_address.c_str()), kRequest,
                         WRITEREG_ACK, 200000, &traced, nullptr, TraceClock);
        EXPECT_EQ(waiter.Next(), row.end);
        EXPECT_EQ(trace_clock_us, row.thrown_away * 10000) << "datagrams thrown away";
        // What the wait left: the rest of the flood.
        size_t left = 0;
        uint32_t ip = 0;
        uint16_t port = 0;
        while (WaitReadableUs(host, 0) > 0 && ReceiveDatagram(host, received, sizeof received, ip, port) >= 0)
            ++left;
        EXPECT_EQ(left, row.flood + (row.answered ? 1 : 0) - row.thrown_away -
                            (row.end == WaitEvent::Final ? 1 : 0));
    }
    traced.log_callback = nullptr;
    traced.log_mask = 0;
    traced.log_cam_nr = 0;
    CloseSocket(host);
    CloseSocket(camera);
    CloseSocket(stranger);
}

TEST(Connection, SubnetMismatchOpensNothing)
{
    CONNECTION con = LoopbackConnection(inet_addr(fake::LoopbackAddress(2).c_str()));
    con.AdapterIP = inet_addr("192.0.2.1");
    con.AdapterMask = inet_addr("255.255.255.0");
    EXPECT_EQ(GEVInit(kCam, &con, nullptr, 0, GEV_ACCESS_CONTROL), STATUS_SUBNET_MISMATCH);
    EXPECT_EQ(debug_info(kCam), STATUS_CAMERA_NOT_INIT);
}

TEST(Connection, CameraHeldElsewhereIsRefusedAndTheNumberFreed)
{
    fake::Camera camera;
    camera.script({{Script::Status, 0, 0x8006}});
    const CONNECTION con = LoopbackConnection(camera.address());
    EXPECT_EQ(GEVInit(kCam, &con, nullptr, 0, GEV_ACCESS_EXCLUSIVE), STATUS_ALLREADY_OPEN);
    EXPECT_EQ(debug_info(kCam), STATUS_CAMERA_NOT_INIT);
    camera.script({});
    ASSERT_EQ(GEVInit(kCam, &con, nullptr, 0, GEV_ACCESS_EXCLUSIVE), 0u);
    EXPECT_EQ(camera.getRegister(REG_CCP), 1u);
    EXPECT_EQ(GEVClose(kCam), 0u);
    EXPECT_EQ(camera.getRegister(REG_CCP), 0u) << "privilege given back";
    EXPECT_EQ(camera.getRegister(REG_MCP), 0u) << "message channel switched off";
}

TEST(Connection, VersionTwoCameraUsesItsPendingTimeoutUpToACeiling)
{
    struct Case
    {
        uint32_t pending_ms, ack_ms;
    };
    // The pending time-out becomes the wait of every transaction; a camera reporting an absurd
    // one must not make each call on a silent camera wait for days.
    const Case cases[] = {{3000, 3000}, {10000, 10000}, {10001, 10000}, {0xFFFFFFFF, 10000}, {0, 200}};
    for (const Case& c : cases)
    {
        fake::Camera camera;
        camera.setRegister(REG_VERSION, 0x00020000);
        camera.setRegister(REG_PENDING_TIMEOUT, c.pending_ms);
        camera.setRegister(REG_HEARTBEAT_TIMEOUT, 60000);
        const CONNECTION con = LoopbackConnection(camera.address());
        ASSERT_EQ(GEVInit(kCam, &con, nullptr, 0, GEV_ACCESS_CONTROL), 0u);
        uint32_t timeout = 0;
        uint8_t retries = 0;
        GEVGetReadWriteParameter(kCam, &timeout, &retries);
        EXPECT_EQ(timeout, c.ack_ms) << c.pending_ms;
        EXPECT_EQ(cam_param[0].ack_timeout_s.load(), c.ack_ms / 1000) << c.pending_ms;
        GEVClose(kCam);
    }
}

TEST(Connection, WithoutControlNothingIsWrittenAndWritesAreRefused)
{
    fake::Camera camera;
    const CONNECTION con = LoopbackConnection(camera.address());
    ASSERT_EQ(GEVInit(kCam, &con, nullptr, 0, GEV_ACCESS_NONE), 0u);
    EXPECT_EQ(camera.count(WRITEREG_CMD), 0u);
    EXPECT_EQ(cam_param[0].heartbeat_running.load(), 0u);
    EXPECT_EQ(GEVSetMessageChannelCallback(kCam, nullptr), STATUS_NOT_SUPPORTED);
    const uint32_t v = 1;
    EXPECT_EQ(GEVWriteRegister(kCam, 0x10000, 1, &v), STATUS_ACCESS_DENIED);
    EXPECT_EQ(camera.count(WRITEREG_CMD), 0u);
    EXPECT_EQ(GEVClose(kCam), 0u);
}

TEST(Heartbeat, DetectsLossAndAWithdrawnPrivilege)
{
    fake::Camera camera;
    camera.setRegister(REG_HEARTBEAT_TIMEOUT, 600);   // read every 200 ms
    const CONNECTION con = LoopbackConnection(camera.address());
    ASSERT_EQ(GEVInit(kCam, &con, nullptr, 0, GEV_ACCESS_CONTROL), 0u);
    EXPECT_EQ(cam_param[0].heartbeat_period_ms.load(), 200u);

    ASSERT_EQ(GEVSetReadWriteParameter(kCam, 50, 1), 0u);
    camera.setSilent(true);
    uint8_t status = 0, setup = 0;
    EXPECT_TRUE(WaitFor([&] { GEVGetConnectionStatus(kCam, &status, &setup); return status == GEV_CONNECTION_LOST; }, 30000));
    camera.setSilent(false);
    EXPECT_TRUE(WaitFor([&] { GEVGetConnectionStatus(kCam, &status, &setup); return status == GEV_CONNECTED; }, 30000))
        << "an answer before the fifth failure reconnects";

    camera.setSilent(true);
    EXPECT_TRUE(WaitFor([&] { GEVGetConnectionStatus(kCam, &status, &setup); return status == GEV_CONNECTION_FAILED; }, 30000));
    uint32_t v = 0;
    EXPECT_EQ(GEVReadRegister(kCam, REG_CCP, 1, &v), STATUS_ACCESS_DENIED) << "a failed connection refuses transactions";
    camera.setSilent(false);
    // A failed camera can be opened again.
    ASSERT_EQ(GEVInit(kCam, &con, nullptr, 0, GEV_ACCESS_CONTROL), 0u);
    EXPECT_TRUE(WaitFor([&] { GEVGetConnectionStatus(kCam, &status, &setup); return status == GEV_CONNECTED; }, 30000));

    // A camera that answers without our privilege (it restarted, or another host has it) ends
    // the connection: the privilege is not claimed back, and the owner hears of it once.
    static std::atomic<int> failures{0};
    failures = 0;
    ASSERT_EQ(GEVSetConnectionCallback(kCam, [](uint8_t cam, uint8_t reported) {
                  if (cam == kCam && reported == GEV_CONNECTION_FAILED)
                      ++failures;
              }),
              0u);
    camera.setRegister(REG_CCP, 0);
    EXPECT_TRUE(WaitFor([&] { GEVGetConnectionStatus(kCam, &status, &setup); return status == GEV_CONNECTION_FAILED; }, 30000));
    EXPECT_TRUE(WaitFor([] { return failures.load() == 1; }, 30000));
    EXPECT_EQ(camera.getRegister(REG_CCP), 0u);
    EXPECT_EQ(GEVReadRegister(kCam, REG_CCP, 1, &v), STATUS_ACCESS_DENIED);
    GEVClose(kCam);
    EXPECT_EQ(failures.load(), 1);
}

TEST(Heartbeat, ACameraLostIsClosedWithoutWaitingOrSendingAnything)
{
    fake::Camera camera;
    camera.setRegister(REG_HEARTBEAT_TIMEOUT, 600); // read every 200 ms
    const CONNECTION con = LoopbackConnection(camera.address());
    ASSERT_EQ(GEVInit(kCam, &con, nullptr, 0, GEV_ACCESS_CONTROL), 0u);
    // Every acknowledge wait lasts 8 s: a close that waited for one would take that long.
    ASSERT_EQ(GEVSetReadWriteParameter(kCam, 8000, 1), 0u);
    camera.setSilent(true);
    uint8_t status = 0, setup = 0;
    ASSERT_TRUE(WaitFor(
        [&]
        {
            GEVGetConnectionStatus(kCam, &status, &setup);
            return status == GEV_CONNECTION_LOST;
        },
        60000));
    // The heartbeat's next read is on its way: the close finds it waiting for its answer.
    const size_t reads = camera.count(READREG_CMD);
    ASSERT_TRUE(WaitFor([&] { return camera.count(READREG_CMD) > reads; }, 30000));
    const size_t reads_before_close = camera.count(READREG_CMD);
    const size_t writes_before_close = camera.count(WRITEREG_CMD);

    const auto started = std::chrono::steady_clock::now();
    GEVClose(kCam);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("closing a lost camera took %.3f s\n", seconds);
    // Nothing more was sent to the lost camera (no farewell writes, no read retried), and the
    // close did not wait out the read in progress (8 s). The bound is loose for a busy machine.
    EXPECT_EQ(camera.count(WRITEREG_CMD), writes_before_close);
    EXPECT_EQ(camera.count(READREG_CMD), reads_before_close);
    EXPECT_LT(seconds, 3.0);
    EXPECT_EQ(GEVGetConnectionStatus(kCam, &status, &setup), STATUS_CAMERA_NOT_INIT);

    // A camera that answers is still told goodbye: the privilege is given back.
    camera.setSilent(false);
    ASSERT_EQ(GEVInit(kCam, &con, nullptr, 0, GEV_ACCESS_CONTROL), 0u);
    EXPECT_NE(camera.getRegister(REG_CCP), 0u);
    EXPECT_EQ(GEVClose(kCam), 0u);
    EXPECT_EQ(camera.getRegister(REG_CCP), 0u);
}

TEST(Heartbeat, RateHasAFloorOf500)
{
    fake::Camera camera;
    camera.setRegister(REG_HEARTBEAT_TIMEOUT, 60000);
    const CONNECTION con = LoopbackConnection(camera.address());
    ASSERT_EQ(GEVInit(kCam, &con, nullptr, 0, GEV_ACCESS_CONTROL), 0u);
    ASSERT_EQ(GEVSetHeartbeatRate(kCam, 100), 0u);
    EXPECT_EQ(camera.getRegister(REG_HEARTBEAT_TIMEOUT), 500u);
    EXPECT_EQ(cam_param[0].heartbeat_period_ms.load(), 166u);
    // A channel period longer than a very short camera time-out is clamped, never wrapped.
    camera.setRegister(REG_HEARTBEAT_TIMEOUT, 150);
    GEV_CHANNEL_PARAM param{};
    ASSERT_EQ(GEVGetChannelParameter(kCam, &param), 0u);
    param.heartbeat_period_ms = 1000;
    ASSERT_EQ(GEVSetChannelParameter(kCam, param), 0u);
    EXPECT_EQ(cam_param[0].heartbeat_period_ms.load(), 50u);
    camera.setRegister(REG_HEARTBEAT_TIMEOUT, 3000);
    ASSERT_EQ(GEVSetChannelParameter(kCam, param), 0u);
    EXPECT_EQ(cam_param[0].heartbeat_period_ms.load(), 1000u);
    camera.setRegister(REG_HEARTBEAT_TIMEOUT, 800);
    ASSERT_EQ(GEVSetChannelParameter(kCam, param), 0u);
    EXPECT_EQ(cam_param[0].heartbeat_period_ms.load(), 600u);
    GEVClose(kCam);
}

TEST(MessageChannel, SharedThreadEndsWithTheLastCamera)
{
    fake::Camera first(fake::LoopbackAddress(2));
    fake::Camera second(fake::LoopbackAddress(3));
    const CONNECTION a = LoopbackConnection(first.address());
    const CONNECTION b = LoopbackConnection(second.address());
    ASSERT_EQ(GEVInit(1, &a, nullptr, 0, GEV_ACCESS_CONTROL), 0u);
    ASSERT_EQ(GEVInit(2, &b, nullptr, 0, GEV_ACCESS_CONTROL), 0u);
    EXPECT_EQ(first.getRegister(REG_MCP), second.getRegister(REG_MCP)) << "one shared port";
    EXPECT_TRUE(message_channel_thread.joinable());
    GEVClose(1);
    EXPECT_TRUE(message_channel_thread.joinable());
    GEVClose(2);
    EXPECT_FALSE(message_channel_thread.joinable());
    EXPECT_EQ(message_channel_socket.load(), 0);
    ASSERT_EQ(GEVInit(1, &a, nullptr, 0, GEV_ACCESS_CONTROL), 0u);
    EXPECT_TRUE(message_channel_thread.joinable()) << "a later open starts a new thread";
    GEVClose(1);
}

namespace
{
std::vector<uint8_t> TriggerEvent(uint16_t request_id)
{
    std::vector<uint8_t> ev(24, 0);
    ev[0] = 0x42;
    ev[1] = 0x01;
    PutU16(ev.data() + 2, EVENT_CMD);
    PutU16(ev.data() + 4, 16);
    PutU16(ev.data() + 6, request_id);
    PutU16(ev.data() + 10, 0x0002);
    return ev;
}
} // namespace

TEST(MessageChannel, EventsOfUnknownOrClosedCamerasAreDropped)
{
    static Collected<uint8_t> callers;
    callers.clear();
    fake::Camera first(fake::LoopbackAddress(2));
    fake::Camera second(fake::LoopbackAddress(3));
    fake::Camera stranger(fake::LoopbackAddress(4));
    const CONNECTION a = LoopbackConnection(first.address());
    const CONNECTION b = LoopbackConnection(second.address());
    ASSERT_EQ(GEVInit(1, &a, nullptr, 0, GEV_ACCESS_CONTROL), 0u);
    ASSERT_EQ(GEVInit(2, &b, nullptr, 0, GEV_ACCESS_CONTROL), 0u);
    const auto record = [](uint8_t cam, GEV_EVENT) { callers.add(cam); };
    ASSERT_EQ(GEVSetMessageChannelCallback(1, record), 0u);
    ASSERT_EQ(GEVSetMessageChannelCallback(2, record), 0u);
    // The stranger aims at the same message port without being an open camera.
    stranger.setRegister(REG_MCDA, first.getRegister(REG_MCDA));
    stranger.setRegister(REG_MCP, first.getRegister(REG_MCP));
    GEVClose(1);
    first.setRegister(REG_MCP, second.getRegister(REG_MCP));   // as if it kept sending
    first.sendEvent(TriggerEvent(10));
    stranger.sendEvent(TriggerEvent(11));
    second.sendEvent(TriggerEvent(12));
    ASSERT_TRUE(WaitFor([] { return !callers.values().empty(); }, 30000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(callers.values(), std::vector<uint8_t>{2});
    EXPECT_TRUE(first.eventAcks().empty()) << "a closed camera's event is not answered";
    EXPECT_TRUE(stranger.eventAcks().empty()) << "an unknown sender is not answered";
    // The acknowledge may reach the camera after the callback has run.
    EXPECT_TRUE(WaitFor([&] { return second.eventAcks().size() == 1; }, 30000)) << second.eventAcks().size();
    GEVClose(2);
}

TEST_F(OpenCamera, NoRetriesMeansNoTransactionNotASilentSuccess)
{
    ASSERT_EQ(GEVSetReadWriteParameter(kCam, 200, 0), 0u);
    const uint32_t v = 5;
    uint32_t back = 0;
    EXPECT_EQ(GEVWriteRegister(kCam, 0x10000, 1, &v), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(GEVReadRegister(kCam, 0x10000, 1, &back), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(camera.received().size(), 0u);
    // Memory transfers still ask once.
    uint8_t bytes[4] = {};
    EXPECT_EQ(GEVReadMemory(kCam, 0x40000, 4, bytes), 0u);
    EXPECT_EQ(camera.count(READMEM_CMD), 1u);
}

TEST_F(OpenCamera, MemoryBufferPointersStayInside)
{
    uint8_t* pointer = nullptr;
    EXPECT_EQ(GEVGetPixelPtr(kCam, 0, &pointer), STATUS_INVALID_PARAMETER) << "no buffer yet";
    ASSERT_EQ(GEVSetMemorySize(kCam, 64), 0u);
    ASSERT_EQ(GEVGetPixelPtr(kCam, 10, &pointer), 0u);
    pointer[0] = 0x77;
    ASSERT_EQ(GEVSetMemorySize(kCam, 128), 0u);
    uint8_t* again = nullptr;
    ASSERT_EQ(GEVGetPixelPtr(kCam, 10, &again), 0u);
    EXPECT_EQ(again[0], 0x77) << "resizing keeps the content";
    EXPECT_EQ(GEVGetPixelPtr(kCam, 128, &pointer), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(pointer, nullptr);
    uint32_t size = 0;
    ASSERT_EQ(GEVGetMemorySize(kCam, &size), 0u);
    EXPECT_EQ(size, 128u);
}

TEST_F(OpenCamera, CloseWaitsForARunningEventCallback)
{
    static std::atomic<int> stage{0};
    stage = 0;
    // A second open camera keeps the message-channel thread running through the close.
    fake::Camera other(fake::LoopbackAddress(3));
    const CONNECTION con = LoopbackConnection(other.address());
    ASSERT_EQ(GEVInit(2, &con, nullptr, 0, GEV_ACCESS_CONTROL), 0u);
    ASSERT_EQ(GEVSetMessageChannelCallback(kCam, [](uint8_t, GEV_EVENT) {
                  stage = 1;
                  std::this_thread::sleep_for(std::chrono::milliseconds(300));
                  stage = 2;
              }),
              0u);
    camera.sendEvent(TriggerEvent(20));
    ASSERT_TRUE(WaitFor([] { return stage.load() == 1; }, 30000));
    EXPECT_EQ(GEVClose(kCam), 0u);
    EXPECT_EQ(stage.load(), 2) << "no callback of a closed camera may still run";
    EXPECT_EQ(GEVClose(2), 0u);
}

TEST_F(OpenCamera, AnEventCallbackMayCloseTheLastCamera)
{
    static std::atomic<int> closed{0};
    closed = 0;
    const CONNECTION con = LoopbackConnection(camera.address());
    ASSERT_EQ(GEVSetMessageChannelCallback(kCam, [](uint8_t cam, GEV_EVENT) { closed = GEVClose(cam) == 0 ? 1 : 2; }), 0u);
    camera.sendEvent(TriggerEvent(21));
    ASSERT_TRUE(WaitFor([] { return closed.load() != 0; }, 30000));
    EXPECT_EQ(closed.load(), 1);
    EXPECT_EQ(debug_info(kCam), STATUS_CAMERA_NOT_INIT);
    EXPECT_EQ(message_channel_socket.load(), 0);

    // The library stays usable: a new open gets a working message channel.
    static Collected<uint16_t> ids;
    ids.clear();
    ASSERT_EQ(GEVInit(kCam, &con, nullptr, 0, GEV_ACCESS_CONTROL), 0u);
    ASSERT_EQ(GEVSetMessageChannelCallback(kCam, [](uint8_t, GEV_EVENT ev) { ids.add(ev.event_id); }), 0u);
    camera.sendEvent(TriggerEvent(22));
    EXPECT_TRUE(WaitFor([] { return !ids.values().empty(); }, 30000));
    GEVClose(kCam);
}

TEST(Concurrency, TransactionsEventsAndOpeningsSideBySide)
{
    // The heartbeat, application threads, the message-channel thread and the opening and closing
    // of another camera all run at once (the thread sanitizer build watches this test).
    static Collected<uint16_t> ids;
    ids.clear();
    fake::Camera first(fake::LoopbackAddress(2));
    fake::Camera second(fake::LoopbackAddress(3));
    first.setRegister(REG_HEARTBEAT_TIMEOUT, 500);   // heartbeat every 166 ms
    second.setRegister(REG_HEARTBEAT_TIMEOUT, 500);
    const CONNECTION a = LoopbackConnection(first.address());
    const CONNECTION b = LoopbackConnection(second.address());
    ASSERT_EQ(GEVInit(1, &a, nullptr, 0, GEV_ACCESS_CONTROL), 0u);
    ASSERT_EQ(GEVSetMessageChannelCallback(1, [](uint8_t, GEV_EVENT ev) { ids.add(ev.event_id); }), 0u);
    ASSERT_EQ(GEVSetHeartbeatRate(1, 500), 0u);

    std::atomic<int> read_failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 40; ++i)
            {
                uint32_t v = 0;
                if (GEVReadRegister(1, REG_VERSION, 1, &v) != 0 || v != 0x00010002)
                    ++read_failures;
            }
        });
    threads.emplace_back([&] {
        for (uint16_t i = 0; i < 20; ++i)
        {
            first.sendEvent(TriggerEvent(static_cast<uint16_t>(100 + i)));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 4; ++i)
        {
            if (GEVInit(2, &b, nullptr, 0, GEV_ACCESS_CONTROL) == 0)
                GEVClose(2);
        }
    });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(read_failures.load(), 0);
    EXPECT_TRUE(WaitFor([] { return ids.values().size() == 20; }, 30000)) << ids.values().size();
    EXPECT_EQ(GEVClose(1), 0u);
}

// PACKETRESEND needs the control socket but not the transaction: it goes out while a register
// read waits for its answer, and a close replacing the socket meanwhile never meets a send on
// it (run under ThreadSanitizer to see the second).
TEST_F(OpenCamera, PacketResendGoesOutWhileATransactionWaits)
{
    camera.script({{Script::PendingFirst, 1500, 0}});
    std::atomic<bool> read_done{false};
    std::thread reader([&] {
        uint32_t value = 0;
        EXPECT_EQ(GEVReadRegister(kCam, 0x20000, 1, &value), 0u);
        read_done = true;
    });
    ASSERT_TRUE(WaitFor([&] { return sent(READREG_CMD, 0x20000) == 1; }, 30000));
    EXPECT_EQ(GEVPacketResend(kCam, 0, 77, 3, 5), 0u);
    EXPECT_FALSE(read_done.load()) << "the resend waited for the register read";
    reader.join();
    ASSERT_TRUE(WaitFor([&] { return camera.count(PACKETRESEND_CMD) == 1; }, 30000));
    for (const auto& r : camera.received())
        if (r.command == PACKETRESEND_CMD)
        {
            ASSERT_EQ(r.payload.size(), 12u);
            EXPECT_EQ(GetU32(r.payload.data()), 77u);     // block id
            EXPECT_EQ(GetU32(r.payload.data() + 4), 3u);  // first packet
            EXPECT_EQ(GetU32(r.payload.data() + 8), 5u);  // last packet
        }

    std::atomic<bool> stop{false};
    // Paced: a flood would bury the close's own command in the camera's queue until it timed out.
    std::thread resender([&] {
        while (!stop.load() && GEVPacketResend(kCam, 0, 78, 1, 1) != STATUS_CAMERA_NOT_INIT)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(GEVClose(kCam), 0u);
    stop = true;
    resender.join();
    const CONNECTION con = LoopbackConnection(camera.address());
    ASSERT_EQ(GEVInit(kCam, &con, nullptr, 0, GEV_ACCESS_CONTROL), 0u); // for TearDown
}

// PENDING_ACKs may stretch one call by a bounded time in all, not that time per piece: no other
// caller gets the channel until the whole transfer is done.
std::vector<std::string> pending_lines;
std::mutex pending_lines_lock;

void CollectPendingLines(uint8_t, const char* text, uint8_t)
{
    if (std::strstr(text, "Pending acknowledge"))
    {
        std::lock_guard<std::mutex> lock(pending_lines_lock);
        pending_lines.emplace_back(text);
    }
}

TEST_F(OpenCamera, PendingAcknowledgesShareOneBudgetPerCall)
{
    camera.setMemory(0x40000, std::vector<uint8_t>(4 * 536, 0x5A));
    cam_param[0].log_callback = CollectPendingLines;
    pending_lines.clear();
    // Each piece is announced to take 50 s and answered at once; the budget is 120 s per call.
    camera.script({{Script::PendingQuick, 50000}, {Script::PendingQuick, 50000}, {Script::PendingQuick, 50000},
                   {Script::PendingQuick, 50000}});
    std::vector<uint8_t> back(4 * 536);
    ASSERT_EQ(GEVReadMemory(kCam, 0x40000, static_cast<uint32_t>(back.size()), back.data()), 0u);
    cam_param[0].log_callback = nullptr;
    std::vector<std::string> granted;
    for (const std::string& line : pending_lines)
        granted.push_back(line.substr(line.find("Wait ")));
    EXPECT_EQ(granted, (std::vector<std::string>{"Wait 50000 msec", "Wait 50000 msec", "Wait 20000 msec",
                                                 "Wait 0 msec"}));
    // A new call has its own budget.
    pending_lines.clear();
    cam_param[0].log_callback = CollectPendingLines;
    camera.script({{Script::PendingQuick, 50000}});
    uint32_t value = 0;
    EXPECT_EQ(GEVReadRegister(kCam, 0x20000, 1, &value), 0u);
    cam_param[0].log_callback = nullptr;
    ASSERT_EQ(pending_lines.size(), 1u);
    EXPECT_NE(pending_lines[0].find("Wait 50000 msec"), std::string::npos);
}

// The heartbeat reads the control register every 166 ms. While another call holds the channel
// for several commands (or waits out its retries with another caller queued behind it), the
// camera holds back its answer to one of that call's commands until the heartbeat is seen
// waiting for the channel: the heartbeat's read must then be the very next command the camera
// receives, not one after the rest of the call (or after the queued caller).
TEST(HeartbeatWhileTheChannelIsHeld, GoesOutBetweenTheCallsCommands)
{
    fake::Camera camera;
    camera.setRegister(REG_HEARTBEAT_TIMEOUT, 500);   // read every 166 ms
    std::vector<uint8_t> memory(1500);
    for (size_t i = 0; i < memory.size(); ++i)
        memory[i] = static_cast<uint8_t>(i * 7);
    camera.setMemory(0x40000, memory);
    for (uint32_t i = 0; i < 300; ++i)
        camera.setRegister(0x60000 + 4 * i, 0x7000 + i);
    const CONNECTION con = LoopbackConnection(camera.address());
    ASSERT_EQ(GEVInit(kCam, &con, nullptr, 0, GEV_ACCESS_CONTROL), 0u);
    // Room for the held answers on a busy machine; one lost answer costs one time-out.
    ASSERT_EQ(GEVSetReadWriteParameter(kCam, 4000, 3), 0u);

    std::vector<uint8_t> read_back(memory.size());
    uint32_t registers[300] = {};
    const std::vector<uint8_t> written(1100, 0xC3);
    uint32_t run[200];
    for (uint32_t i = 0; i < 200; ++i)
        run[i] = 0x9000 + i;
    uint32_t single = 0, queued = 0;
    struct Row
    {
        const char* name;
        uint16_t command;                    // the kind of the held command
        std::vector<Step> steps;             // for the commands of that kind, in order
        std::function<GEV_STATUS()> call;
        std::function<GEV_STATUS()> queued;  // a second caller waiting for the channel, or none
    };
    const std::vector<Row> rows = {
        {"a memory read of three pieces", READMEM_CMD, {{Script::Answer}, {Script::Hold}},
         [&] { return GEVReadMemory(kCam, 0x40000, static_cast<uint32_t>(read_back.size()), read_back.data()); },
         nullptr},
        {"a memory write of three pieces", WRITEMEM_CMD, {{Script::Answer}, {Script::Hold}},
         [&] { return GEVWriteMemory(kCam, 0x50000, static_cast<uint32_t>(written.size()), written.data()); },
         nullptr},
        {"a register read of three commands", READREG_CMD, {{Script::Answer}, {Script::Hold}},
         [&] { return GEVReadRegister(kCam, 0x60000, 300, registers); }, nullptr},
        {"a register write of three commands", WRITEREG_CMD, {{Script::Answer}, {Script::Hold}},
         [&] { return GEVWriteRegister(kCam, 0x30000, 200, run); }, nullptr},
        {"a caller retrying with another one waiting", READREG_CMD, {{Script::Drop}, {Script::Hold}},
         [&] { return GEVReadRegister(kCam, 0x60000, 1, &single); },
         [&] { return GEVReadRegister(kCam, 0x60004, 1, &queued); }},
    };
    ControlLock& channel = cam_param[0].ctrl_mutex;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        camera.clearReceived();
        camera.scriptFor(row.command, row.steps);
        std::atomic<GEV_STATUS> first{0xFFFF}, second{0};
        std::thread caller([&] { first = row.call(); });
        std::thread other;
        const bool held = WaitFor([&] { return camera.holding() == 1; }, 30000);
        if (held && row.queued)
        {
            second = 0xFFFF;
            other = std::thread([&] { second = row.queued(); });
            EXPECT_TRUE(WaitFor([&] { return channel.callers_waiting() == 1; }, 30000));
        }
        const bool heartbeat_waits = held && WaitFor([&] { return channel.heartbeats_waiting() == 1; }, 30000);
        camera.release();
        caller.join();
        if (other.joinable())
            other.join();
        ASSERT_TRUE(held);
        ASSERT_TRUE(heartbeat_waits);
        EXPECT_EQ(first.load(), 0u);
        EXPECT_EQ(second.load(), 0u);

        // The held command is the second of its kind (not counting the heartbeat's reads).
        const auto received = camera.received();
        const auto heartbeat = [](const fake::Received& r) {
            return r.command == READREG_CMD && r.payload.size() >= 4 && GetU32(r.payload.data()) == REG_CCP;
        };
        size_t seen = 0, held_at = received.size();
        for (size_t i = 0; i < received.size() && held_at == received.size(); ++i)
            if (received[i].command == row.command && !heartbeat(received[i]) && ++seen == 2)
                held_at = i;
        ASSERT_LT(held_at + 1, received.size());
        EXPECT_TRUE(heartbeat(received[held_at + 1]))
            << "after the held command came command 0x" << std::hex << received[held_at + 1].command;
        camera.script({});
        camera.scriptFor(0, {});
    }
    // What the calls moved is intact.
    EXPECT_EQ(read_back, memory);
    EXPECT_EQ(camera.getMemory(0x50000, written.size()), written);
    EXPECT_EQ(registers[0], 0x7000u);
    EXPECT_EQ(registers[299], 0x7000u + 299);
    EXPECT_EQ(camera.getRegister(0x30000 + 4 * 199), 0x9000u + 199);
    EXPECT_EQ(single, 0x7000u);
    EXPECT_EQ(queued, 0x7001u);
    GEVClose(kCam);
}
