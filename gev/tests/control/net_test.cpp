// The control path against the camera simulator in throw-away namespaces: adapters, discovery,
// force-IP, opening, memory reads of the camera's XML, heartbeat, reconnection, events, actions.
#include "TestBed.h"
#include "general_func.h"
#include "gvcp_packets.h"
#include "wait_for.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace gvcp;
using namespace kelva::testbed;

namespace
{
constexpr uint8_t kCam = 1;

std::string Text(const char* field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

std::string MacText(const DEVICE_PARAM& d)
{
    uint8_t mac[6];
    std::memcpy(mac, &d.mac_high, 2);
    std::memcpy(mac + 2, &d.mac_low, 4);
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

std::vector<uint8_t> MacBytes(const std::string& text)
{
    unsigned b[6] = {};
    std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    return std::vector<uint8_t>(b, b + 6);
}

ADAPTER_PARAM AdapterFor(const Camera& cam)
{
    ADAPTER_PARAM a{};
    a.ip = inet_addr(cam.hostAddress.c_str());
    a.mask = inet_addr(cam.subnetMask.c_str());
    std::strncpy(a.name, cam.hostInterface.c_str(), sizeof a.name - 1);
    return a;
}

CONNECTION ConnectionFor(const Camera& cam)
{
    CONNECTION con{};
    con.IP_CANCam = inet_addr(cam.cameraAddress.c_str());
    con.AdapterIP = inet_addr(cam.hostAddress.c_str());
    con.AdapterMask = inet_addr(cam.subnetMask.c_str());
    std::strncpy(con.AdapterName, cam.hostInterface.c_str(), sizeof con.AdapterName - 1);
    return con;
}

std::unique_ptr<DEVICE_LIST> Discover(const Camera& cam, uint8_t broadcast_ack = 0)
{
    std::unique_ptr<DEVICE_LIST> list(new DEVICE_LIST{});
    const ADAPTER_PARAM adapter = AdapterFor(cam);
    EXPECT_EQ(GEVDiscoveryAdapter(list.get(), &adapter, nullptr, 500, broadcast_ack, 0), 0u);
    return list;
}
} // namespace

TEST(NetAdapters, TheTestLinkIsListedLoopbackIsNot)
{
    TestBed bed;
    const Camera& cam = bed.addCamera(CameraOptions{});
    ADAPTER_LIST list{};
    ASSERT_EQ(GEVEnumerateAdapters(&list), 0u);
    bool found = false;
    for (int i = 0; i < list.count; ++i)
    {
        EXPECT_STRNE(list.adapter[i].name, "lo");
        if (cam.hostInterface == list.adapter[i].name)
        {
            found = true;
            EXPECT_EQ(list.adapter[i].ip, inet_addr(cam.hostAddress.c_str()));
            EXPECT_EQ(list.adapter[i].mask, inet_addr(cam.subnetMask.c_str()));
        }
    }
    EXPECT_TRUE(found);
}

TEST(NetDiscovery, OneCamera)
{
    TestBed bed;
    const Camera& cam = bed.addCamera(CameraOptions{});
    for (uint8_t broadcast : {0, 1})
    {
        const auto list = Discover(cam, broadcast);
        ASSERT_EQ(list->count, 1) << int(broadcast);
        const DEVICE_PARAM& d = list->device[0];
        EXPECT_EQ(d.ip, inet_addr(cam.cameraAddress.c_str()));
        EXPECT_EQ(Text(d.manufacturer, sizeof d.manufacturer), "Kelva");
        EXPECT_EQ(Text(d.model, sizeof d.model), "CamSim");
        EXPECT_EQ(MacText(d), cam.mac);
        EXPECT_EQ(d.adapter_ip, inet_addr(cam.hostAddress.c_str()));
        EXPECT_EQ(std::string(d.adapter_name), cam.hostInterface);
        EXPECT_EQ(d.availability, GEV_AVAILABLE);
    }
}

TEST(NetDiscovery, SeveralCamerasSortedAndProbed)
{
    BedOptions options;
    options.layout = Layout::Bridge;
    TestBed bed(options);
    for (int i = 0; i < 3; ++i)
        bed.addCamera(CameraOptions{});
    // Another application holds the second camera.
    const Camera& held = *bed.cameras()[1];
    {
        CONNECTION con = ConnectionFor(held);
        ASSERT_EQ(GEVInit(kCam, &con, nullptr, 0, GEV_ACCESS_CONTROL), 0u);
    }
    // A loaded host may take longer than one discovery window to hear every answer: asked
    // again, up to a generous bound, until all three are there.
    std::unique_ptr<DEVICE_LIST> list(new DEVICE_LIST{});
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        *list = DEVICE_LIST{};
        ASSERT_EQ(GEVDiscovery(list.get(), nullptr, 500, 0, 0), 0u);
        if (list->count >= 3)
            break;
    }
    GEVClose(kCam);
    ASSERT_EQ(list->count, 3);
    for (int i = 0; i < 3; ++i)
    {
        const Camera& cam = *bed.cameras()[i];
        EXPECT_EQ(list->device[i].ip, inet_addr(cam.cameraAddress.c_str())) << i;
        EXPECT_EQ(list->device[i].availability, &cam == &held ? GEV_AVAILABLE_CONTROL_HELD : GEV_AVAILABLE) << i;
    }
}

TEST(NetForceIp, MovesACameraOutOfAndBackIntoTheSubnet)
{
    TestBed bed;
    const Camera& cam = bed.addCamera(CameraOptions{});
    const std::vector<uint8_t> mac = MacBytes(cam.mac);
    const uint32_t adapter_ip = inet_addr(cam.hostAddress.c_str());
    // Out of the host's subnet: the camera answers by broadcast.
    ASSERT_EQ(GEVForceIp(inet_addr("192.0.2.200"), inet_addr("255.255.255.0"), 0, mac.data(), adapter_ip), 0u);
    const auto moved = Discover(cam, 1);
    ASSERT_EQ(moved->count, 1);
    EXPECT_EQ(moved->device[0].ip, inet_addr("192.0.2.200"));
    EXPECT_EQ(moved->device[0].availability, GEV_AVAILABLE_OTHER_SUBNET);
    // And back into it.
    const std::string spare = cam.spareAddress(0);
    ASSERT_EQ(GEVForceIp(inet_addr(spare.c_str()), inet_addr(cam.subnetMask.c_str()), 0, mac.data(), adapter_ip), 0u);
    EXPECT_TRUE(TestBed::addressAnswers(spare, std::chrono::milliseconds(2000)));
    const auto back = Discover(cam);
    ASSERT_EQ(back->count, 1);
    EXPECT_EQ(back->device[0].ip, inet_addr(spare.c_str()));
    EXPECT_EQ(back->device[0].availability, GEV_AVAILABLE);
}

TEST(NetForceIp, UnknownMacGetsNoAnswer)
{
    TestBed bed;
    const Camera& cam = bed.addCamera(CameraOptions{});
    const uint8_t mac[6] = {0x02, 0x6b, 0x76, 0xee, 0xee, 0xee};
    EXPECT_EQ(GEVForceIp(inet_addr(cam.spareAddress(1).c_str()), inet_addr(cam.subnetMask.c_str()), 0, mac,
                         inet_addr(cam.hostAddress.c_str())),
              STATUS_TIMEOUT);
}

namespace
{
class NetOpenCamera : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CameraOptions options;
        options.simulatorArgs = extraArgs();
        cam = &bed.addCamera(options);
        const CONNECTION con = ConnectionFor(*cam);
        ASSERT_EQ(GEVInit(kCam, &con, nullptr, 0, GEV_ACCESS_EXCLUSIVE), 0u);
    }
    void TearDown() override { GEVClose(kCam); }
    virtual std::vector<std::string> extraArgs() const { return {}; }

    TestBed bed;
    const Camera* cam = nullptr;
};

class NetPendingCamera : public NetOpenCamera
{
    std::vector<std::string> extraArgs() const override { return {"--pending-ack", "150", "--pending-timeout", "50"}; }
};

class NetShortHeartbeatCamera : public NetOpenCamera
{
    std::vector<std::string> extraArgs() const override { return {"--heartbeat-timeout", "600"}; }
};
} // namespace

TEST_F(NetOpenCamera, ReadsItsXmlThroughMemoryReads)
{
    char url[513] = {};
    ASSERT_EQ(GEVReadMemory(kCam, REG_FIRST_URL, 512, url), 0u);
    // "Local:<name>;<hex address>;<hex length>"
    const std::string text(url);
    ASSERT_EQ(text.rfind("Local:", 0), 0u) << text;
    const size_t first = text.find(';');
    const size_t second = text.find(';', first + 1);
    ASSERT_NE(second, std::string::npos) << text;
    const uint32_t address = static_cast<uint32_t>(std::stoul(text.substr(first + 1, second - first - 1), nullptr, 16));
    const uint32_t length = static_cast<uint32_t>(std::stoul(text.substr(second + 1), nullptr, 16));
    ASSERT_GT(length, 0u);
    std::string xml(length, '\0');
    ASSERT_EQ(GEVReadMemory(kCam, address, length, &xml[0]), 0u);
    if (text.find(".zip") == std::string::npos)
    {
        EXPECT_EQ(xml.rfind("<?xml", 0), 0u);
        EXPECT_NE(xml.find("RegisterDescription"), std::string::npos);
    }
}

TEST_F(NetOpenCamera, RegisterWritesAndSecondOpenerRefused)
{
    const uint32_t key = 0x1234;
    ASSERT_EQ(GEVWriteRegister(kCam, 0x9800, 1, &key), 0u);
    uint32_t back = 0;
    ASSERT_EQ(GEVReadRegister(kCam, 0x9800, 1, &back), 0u);
    EXPECT_EQ(back, key);
    // Another camera number on the same camera: the exclusive holder keeps it.
    const CONNECTION con = ConnectionFor(*cam);
    EXPECT_EQ(GEVInit(2, &con, nullptr, 0, GEV_ACCESS_CONTROL), STATUS_ALLREADY_OPEN);
    EXPECT_EQ(debug_info(2), STATUS_CAMERA_NOT_INIT);
}

TEST_F(NetOpenCamera, EventsReachTheCallback)
{
    // Filled on the message-channel thread.
    static std::mutex mutex;
    static std::vector<uint16_t> ids;
    static std::vector<uint32_t> payloads;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ids.clear();
        payloads.clear();
    }
    ASSERT_EQ(GEVSetMessageChannelCallback(kCam,
                                           [](uint8_t, GEV_EVENT ev) {
                                               std::lock_guard<std::mutex> lock(mutex);
                                               ids.push_back(ev.event_id);
                                               if (ev.data && ev.data_length >= 4)
                                                   payloads.push_back(GetU32(ev.data));
                                           }),
              0u);
    const uint32_t on = 1;
    ASSERT_EQ(GEVWriteRegister(kCam, 0x10060 + 8, 1, &on), 0u);   // notification of the test event
    ASSERT_EQ(GEVWriteRegister(kCam, 0x10054, 1, &on), 0u);       // generate it
    ASSERT_EQ(GEVWriteRegister(kCam, 0x10054, 1, &on), 0u);
    ASSERT_TRUE(WaitFor([] { std::lock_guard<std::mutex> lock(mutex); return ids.size() >= 2; }, 3000));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(ids[0], 0x9003);
    EXPECT_EQ(payloads, (std::vector<uint32_t>{1, 2}));
}

TEST_F(NetOpenCamera, ActionCommandsReachTheCamera)
{
    const uint32_t device_key = 0xABCD, group_key = 0x10, group_mask = 0x1;
    ASSERT_EQ(GEVWriteRegister(kCam, 0x090C, 1, &device_key), 0u);
    ASSERT_EQ(GEVWriteRegister(kCam, 0x9800, 1, &group_key), 0u);
    ASSERT_EQ(GEVWriteRegister(kCam, 0x9804, 1, &group_mask), 0u);
    ASSERT_EQ(GEVSetActionCommand(kCam, device_key, group_key, group_mask, 0), 0u);
    ASSERT_EQ(GEVSetActionCommandIp(inet_addr(cam->hostAddress.c_str()), inet_addr(cam->cameraAddress.c_str()),
                                    device_key, group_key, group_mask, 0, 0),
              0u);
    uint32_t count = 0;
    ASSERT_EQ(GEVReadRegister(kCam, 0x1005C, 1, &count), 0u);
    EXPECT_EQ(count, 2u);
}

TEST_F(NetPendingCamera, PendingAcknowledgesAreWaitedOut)
{
    // The camera announces 150 ms while the acknowledge time-out is its pending time-out of 50 ms.
    uint32_t version = 0;
    ASSERT_EQ(GEVReadRegister(kCam, REG_VERSION, 1, &version), 0u);
    EXPECT_NE(version, 0u);
    const uint32_t key = 7;
    ASSERT_EQ(GEVWriteRegister(kCam, 0x9800, 1, &key), 0u);
    char url[64] = {};
    EXPECT_EQ(GEVReadMemory(kCam, REG_FIRST_URL, sizeof url, url), 0u);
}

TEST_F(NetShortHeartbeatCamera, HeartbeatLossDetectedWhenTheCameraStopsAnswering)
{
    ASSERT_EQ(GEVSetReadWriteParameter(kCam, 50, 1), 0u);
    bed.signalSimulator(*cam, SIGUSR1);
    uint8_t status = 0, setup = 0;
    EXPECT_TRUE(WaitFor([&] { GEVGetConnectionStatus(kCam, &status, &setup); return status == GEV_CONNECTION_LOST; }, 3000));
    EXPECT_TRUE(WaitFor([&] { GEVGetConnectionStatus(kCam, &status, &setup); return status == GEV_CONNECTION_FAILED; }, 5000));
    uint32_t v = 0;
    EXPECT_EQ(GEVReadRegister(kCam, REG_CCP, 1, &v), STATUS_ACCESS_DENIED);
}

TEST_F(NetShortHeartbeatCamera, ARestartedCameraEndsTheConnection)
{
    static std::atomic<int> failures{0};
    failures = 0;
    ASSERT_EQ(GEVSetConnectionCallback(kCam, [](uint8_t camera, uint8_t status) {
                  if (camera == kCam && status == GEV_CONNECTION_FAILED)
                      ++failures;
              }),
              0u);
    // Reads the restart makes fail take seconds each: five in a row would take far longer than
    // the wait below, so the failure seen is the restarted camera's answer.
    ASSERT_EQ(GEVSetReadWriteParameter(kCam, 1000, 3), 0u);
    bed.restartSimulator(*cam);
    // The restarted camera answers with its privilege bits clear: it no longer grants us control,
    // and its settings are back to their defaults. The connection is over, not claimed back.
    uint8_t status = 0, setup = 0;
    EXPECT_TRUE(WaitFor([&] { GEVGetConnectionStatus(kCam, &status, &setup); return status == GEV_CONNECTION_FAILED; }, 9000));
    EXPECT_TRUE(WaitFor([] { return failures.load() == 1; }, 2000));
    uint32_t v = 0;
    EXPECT_EQ(GEVReadRegister(kCam, REG_CCP, 1, &v), STATUS_ACCESS_DENIED);

    // The camera is free for the next open, which starts without the callback. (The close cannot
    // give back a privilege the camera no longer grants: its answer is not the point here.)
    GEVClose(kCam);
    const CONNECTION con = ConnectionFor(*cam);
    ASSERT_EQ(GEVInit(kCam, &con, nullptr, 0, GEV_ACCESS_EXCLUSIVE), 0u);
    ASSERT_EQ(GEVReadRegister(kCam, REG_CCP, 1, &v), 0u);
    EXPECT_EQ(v, uint32_t(GEV_ACCESS_EXCLUSIVE));
    ASSERT_EQ(GEVClose(kCam), 0u);
    EXPECT_EQ(failures.load(), 1);
}

TEST(NetDiscovery, ProgressCallbackWithoutAList)
{
    TestBed bed;
    const Camera& cam = bed.addCamera(CameraOptions{});
    static std::vector<uint32_t> percents;
    static std::vector<DEVICE_PARAM> found;
    const ADAPTER_PARAM adapter = AdapterFor(cam);
    for (int run = 0; run < 2; ++run)
    {
        percents.clear();
        found.clear();
        ASSERT_EQ(GEVDiscoveryAdapter(nullptr, &adapter,
                                      [](uint32_t percent, DEVICE_PARAM* d) {
                                          percents.push_back(percent);
                                          if (d)
                                              found.push_back(*d);
                                      },
                                      400, 0, 0),
                  0u);
        ASSERT_EQ(found.size(), 1u) << run;
        EXPECT_EQ(found[0].ip, inet_addr(cam.cameraAddress.c_str()));
        EXPECT_EQ(found[0].availability, GEV_AVAILABLE_NOT_PROBED);
        ASSERT_GE(percents.size(), 3u);
        EXPECT_LT(percents.front(), 50u) << "each discovery counts its own progress (run " << run << ")";
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_LE(percents.back(), 100u);
    }
}

TEST_F(NetShortHeartbeatCamera, LossStopsARunningAcquisition)
{
    ASSERT_EQ(GEVSetReadWriteParameter(kCam, 50, 1), 0u);
    ASSERT_EQ(GEVOpenStreamChannel(kCam, 0, 0, 0), 0u);
    ASSERT_EQ(GEVAcquisitionStartEx(kCam, 0, 640 * 480, 640, 480, 0x01080001), 0u);
    EXPECT_EQ(cam_param[0].acquisition_stopped.load(), 0u);
    bed.signalSimulator(*cam, SIGUSR1);
    uint8_t status = 0, setup = 0;
    EXPECT_TRUE(WaitFor([&] { GEVGetConnectionStatus(kCam, &status, &setup); return status != GEV_CONNECTED; }, 3000));
    EXPECT_TRUE(WaitFor([] { return cam_param[0].acquisition_stopped.load() == 1; }, 2000));
    bed.signalSimulator(*cam, SIGUSR2);
}

namespace
{
// The machine stalls, as when it is suspended or starved: this process is stopped for
// `stall_ms`, then goes on, and the camera (stopped before, by the caller) goes on
// `camera_after_ms` later. A child does it: a stopped process cannot wake itself.
void StallHostThenLetTheCameraGoOn(pid_t camera, long stall_ms, long camera_after_ms)
{
    const pid_t self = getpid();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Only calls a forked child of a threaded process may make.
        kill(self, SIGSTOP);
        timespec left{stall_ms / 1000, (stall_ms % 1000) * 1000000};
        while (nanosleep(&left, &left) != 0 && errno == EINTR)
        {
        }
        kill(self, SIGCONT);
        left = {camera_after_ms / 1000, (camera_after_ms % 1000) * 1000000};
        while (nanosleep(&left, &left) != 0 && errno == EINTR)
        {
        }
        kill(camera, SIGCONT);
        _exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
}

class NetMachineStall : public NetOpenCamera
{
};

std::atomic<bool> read_sent{false};

void NoteTheReadSent(uint8_t, const char* text, uint8_t)
{
    if (std::strstr(text, "ReadRegister[0x00009800] command sent"))
        read_sent = true;
}
} // namespace

// A transaction is under way when the whole machine stalls for longer than the acknowledge
// time-out: the host is stopped, and the camera, stopped before the command reached it, goes on
// only after the host. The one attempt allowed still gets its answer: the time in which the
// host did not run is not spent of its wait.
TEST_F(NetMachineStall, AnAcknowledgeWaitIsNotSpentWhileTheHostDidNotRun)
{
    const uint32_t key = 0x5A5A;
    ASSERT_EQ(GEVWriteRegister(kCam, 0x9800, 1, &key), 0u);
    ASSERT_EQ(GEVSetHeartbeatRate(kCam, 60000), 0u);   // no heartbeat read during the stall
    ASSERT_EQ(GEVSetReadWriteParameter(kCam, 3000, 1), 0u);
    ASSERT_EQ(GEVSetDetailedLog(kCam, 0x27), 0u);      // the "command sent" trace
    read_sent = false;
    cam_param[0].log_callback = NoteTheReadSent;

    bed.signalSimulator(*cam, SIGSTOP);
    std::atomic<GEV_STATUS> status{0xFFFF};
    uint32_t value = 0;
    std::thread reader([&] { status = GEVReadRegister(kCam, 0x9800, 1, &value); });
    const bool sent = WaitFor([] { return read_sent.load(); }, 30000);
    if (sent)
        StallHostThenLetTheCameraGoOn(bed.simulatorPid(*cam), 4000, 100);
    else
        bed.signalSimulator(*cam, SIGCONT);
    reader.join();
    cam_param[0].log_callback = nullptr;
    ASSERT_TRUE(sent);
    EXPECT_EQ(status.load(), 0u) << GEVStatusName(status.load());
    EXPECT_EQ(value, key);
}
