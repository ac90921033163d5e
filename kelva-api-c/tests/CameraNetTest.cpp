// Launches the C camera tests (CameraC.c) against the simulator in a test bed of their own.
#include "CNetTest.h"
#include "CTests.h"

#include "TestBed.h"

#include <ChildProcess.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace
{

using namespace kelva::testbed;
using kelva::ctest::InChild;
using kelva::ctest::Small;

class CCamera : public ::testing::Test
{
protected:
    // A check that failed half-way leaves the process's system held: end it for the next test.
    void TearDown() override { SYS_Dispose(); }
};

TEST_F(CCamera, EnumerateOpenAndDispose)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    KC_RUN(kc_camera_enumerate_open(camera.mac.c_str(), camera.cameraAddressValue, why, n));
}

TEST_F(CCamera, NodesOfEveryKind)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    KC_RUN(kc_camera_nodes(camera.mac.c_str(), why, n));
}

TEST_F(CCamera, GrabImagesAttributesAndChunks)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    KC_RUN(kc_camera_grab_and_chunks(camera.mac.c_str(), why, n));
}

TEST_F(CCamera, DeviceEventsReachTheCallback)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    KC_RUN(kc_camera_events(camera.mac.c_str(), why, n));
}

TEST_F(CCamera, EventDataReadsWhatTheCameraSentInBothIdModes)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    KC_RUN(kc_camera_event_data(camera.mac.c_str(), why, n));
}

// The device event callback, and a node callback the event data fires, dispose of their own
// device on the event thread: DEV_Dispose answers success and nothing reads freed memory.
TEST_F(CCamera, ACallbackMayDisposeItsOwnDevice)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    KC_RUN(kc_camera_dispose_from_callbacks(camera.mac.c_str(), why, n));
}

struct CDisposeRow
{
    const char* name;
    int trigger;
    bool system;
};

const CDisposeRow kCDisposeRows[] = {
    {"IntegerSetValue_Device", 0, false}, {"FromString_Device", 1, false},   {"CommandExecute_Device", 2, false},
    {"InvalidateNode_Device", 3, false},  {"InvalidateNodes_Device", 4, false}, {"LoadFromFile_Device", 5, false},
    {"StartAcquisition_Device", 6, false}, {"StopAcquisition_Device", 7, false}, {"EventCallbackWrite_Device", 8, false},
    {"IntegerSetValue_System", 0, true},  {"FromString_System", 1, true},    {"CommandExecute_System", 2, true},
    {"InvalidateNode_System", 3, true},   {"InvalidateNodes_System", 4, true}, {"LoadFromFile_System", 5, true},
};

class CDisposeFromNodeCallback : public ::testing::TestWithParam<CDisposeRow>
{
};

// Whatever fires a node callback, DEV_Dispose or SYS_Dispose inside it answers 0 at once and the
// dispose runs once the outermost node call returned.
TEST_P(CDisposeFromNodeCallback, RunsOnceTheOutermostNodeCallReturned)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    const CDisposeRow row = GetParam();
    char pattern[] = "/tmp/kelva-capi-dispose-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string file = std::string(pattern) + "/settings.txt";
    EXPECT_EQ("", InChild([&](char* why, size_t n) {
        return kc_camera_dispose_from_node_callback(camera.mac.c_str(), row.trigger, row.system, file.c_str(), why, n);
    }));
    std::filesystem::remove_all(pattern);
}

INSTANTIATE_TEST_SUITE_P(Table, CDisposeFromNodeCallback, ::testing::ValuesIn(kCDisposeRows),
                         [](const ::testing::TestParamInfo<CDisposeRow>& info) { return std::string(info.param.name); });

TEST(CDisposeDuringNodeCall, WaitsForTheCallInProgressAndRefusesLaterOnes)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    EXPECT_EQ("", InChild([&](char* why, size_t n) { return kc_camera_dispose_during_node_call(camera.mac.c_str(), why, n); }));
}

// A node callback may call any C function while another thread waits inside the library for
// that callback (SYS_CreateDevice of the camera the callback disposed of; the event thread's
// callback reading the node map the node callback holds). Each row runs in a child with a time
// limit, so a hang fails its row only.
struct CCallRow
{
    const char* name;
    int call;     // the kind of SYS_ function (CameraC.c), or -1: the event callback's swap
    int expected; // its status
    bool deregister = false;
};

const CCallRow kCCallRows[] = {
    {"SYS_GetDeviceCount", 0, KELVAC_STATUS_SUCCESS},
    {"SYS_GetDeviceByIndex", 1, KELVAC_STATUS_SUCCESS},
    {"SYS_GetInterfaceCount", 2, KELVAC_STATUS_SUCCESS},
    {"SYS_GetInterfaceByIndex", 3, KELVAC_STATUS_SUCCESS},
    {"SYS_EnumerateInterfaces", 4, KELVAC_STATUS_SUCCESS},
    {"SYS_EnumerateDevices", 5, KELVAC_STATUS_SUCCESS},
    {"SYS_EnumerateDevicesByInterface", 6, KELVAC_STATUS_SUCCESS},
    {"SYS_EnumerateDevicesByInterfaces", 7, KELVAC_STATUS_SUCCESS},
    {"SYS_GetNodeMap", 8, KELVAC_STATUS_SUCCESS},
    {"SYS_GetInterfaceNodemap", 9, KELVAC_STATUS_SUCCESS},
    // the camera is still held by the device whose dispose this very callback deferred
    {"SYS_CreateDevice", 10, KELVAC_STATUS_ACCESS},
    // one system per process
    {"SYS_Initialize", 11, KELVAC_STATUS_ACCESS},
    {"DEV_RegisterEventCallback", -1, KELVAC_STATUS_SUCCESS, false},
    {"DEV_DeregisterEventCallback", -1, KELVAC_STATUS_SUCCESS, true},
};

void PrintTo(const CCallRow& row, std::ostream* out)
{
    *out << row.name;
}

class CCallFromNodeCallback : public ::testing::TestWithParam<CCallRow>
{
};

TEST_P(CCallFromNodeCallback, WhileAnotherThreadWaitsForTheCallback)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    const CCallRow row = GetParam();
    EXPECT_EQ("", kelva::child_process::InForkedChild(
                      [&]
                      {
                          char why[2048] = "";
                          const int failed =
                              row.call < 0 ? kc_camera_node_callback_swaps_event_callback_in_delivery(
                                                 camera.mac.c_str(), row.deregister, why, sizeof why)
                                           : kc_camera_node_callback_calls_while_another_thread_opens(
                                                 camera.mac.c_str(), row.call, row.expected, why, sizeof why);
                          return failed ? std::string(why[0] != '\0' ? why : "failed without a reason")
                                        : std::string();
                      },
                      120));
}

INSTANTIATE_TEST_SUITE_P(Table, CCallFromNodeCallback, ::testing::ValuesIn(kCCallRows),
                         [](const ::testing::TestParamInfo<CCallRow>& info)
                         { return std::string(info.param.name); });

struct CImageEndRow
{
    const char* name;
    int callbackDisposes;
    int trigger;
};

const CImageEndRow kCImageEndRows[] = {
    {"Callback_Stop", 1, 0},
    {"Callback_DeviceDispose", 1, 1},
    {"Callback_SystemDispose", 1, 2},
    {"Callback_InvalidateNode", 1, 4},
    {"Callback_InvalidateNodes", 1, 5},
    {"Callback_ImposeMax", 1, 6},
    {"DuringCall_ImageDispose", 0, 3},
    {"DuringCall_Stop", 0, 0},
    {"DuringCall_DeviceDispose", 0, 1},
    {"DuringCall_SystemDispose", 0, 2},
};

class CImageEnds : public ::testing::TestWithParam<CImageEndRow>
{
};

// Whatever ends an image from DEV_GetNextImage while it is in use, nothing reads freed memory and
// nothing waits for ever: a chunk node's callback may IMG_Dispose its image whatever fired it,
// and an end on another thread waits for the chunk node call in progress and refuses the calls
// begun after it began with its own status and text.
TEST_P(CImageEnds, NoFreedMemoryNoHangTheEndsOwnText)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    const CImageEndRow row = GetParam();
    EXPECT_EQ("", InChild(
                      [&](char* why, size_t n) {
                          return kc_camera_image_end(camera.mac.c_str(), row.callbackDisposes, row.trigger,
                                                     why, n);
                      }));
}

INSTANTIATE_TEST_SUITE_P(Table, CImageEnds, ::testing::ValuesIn(kCImageEndRows),
                         [](const ::testing::TestParamInfo<CImageEndRow>& info)
                         { return std::string(info.param.name); });

TEST_F(CCamera, PersistenceFileReachesTheCamera)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    char pattern[] = "/tmp/kelva-capi-net-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    KC_RUN(kc_camera_persistence(camera.mac.c_str(), pattern, why, n));
    std::filesystem::remove_all(pattern);
}

// The ends of an acquisition: the stop, the device's dispose (which closes its stream), the
// system's dispose. Each row runs in a child process of this program (the hidden CCameraEnd
// tests), so that a crash or a hang fails its row only.
const char* const kEnders[] = {"stop", "device dispose", "system dispose"};

void RunEnderRows(const char* hiddenTest, const CameraOptions& options)
{
    for (const char* ender : kEnders)
    {
        SCOPED_TRACE(ender);
        TestBed bed;
        const Camera& camera = bed.addCamera(options);
        kelva::child_process::ExpectHiddenTestPasses(std::string("CCameraEnd.DISABLED_") + hiddenTest,
                                                     {{"KELVA_TEST_ENDER", ender}, {"KELVA_TEST_CAMERA_MAC", camera.mac}});
    }
}

// Four threads convert one image while the acquisition ends: the end returns while they still
// convert, and their later conversions are refused with the ended image's text.
TEST_F(CCamera, AnEndReturnsWhileThreadsKeepReadingItsImage)
{
    CameraOptions options;
    options.simulatorArgs = {"--width", "1024", "--height", "1024", "--pixel-format", "BayerRG8"};
    RunEnderRows("EndWhileConverting", options);
}

// An image kept across the end and a later start: refused in every use, its chunk node too, and
// its dispose queues nothing into the later acquisition.
TEST_F(CCamera, AnImageKeptAcrossAnEndNeverReachesALaterAcquisition)
{
    RunEnderRows("KeptAcrossAnEnd", Small());
}

class CCameraEnd : public CCamera
{
protected:
    void SetUp() override
    {
        const char* ender = std::getenv("KELVA_TEST_ENDER");
        const char* mac = std::getenv("KELVA_TEST_CAMERA_MAC");
        if (!ender || !mac)
            GTEST_SKIP() << "runs as a child of a CCamera test";
        m_ender = ender;
        m_mac = mac;
    }
    std::string m_ender;
    std::string m_mac;
};

TEST_F(CCameraEnd, DISABLED_EndWhileConverting)
{
    KC_RUN(kc_camera_end_while_converting(m_mac.c_str(), m_ender.c_str(), why, n));
}

TEST_F(CCameraEnd, DISABLED_KeptAcrossAnEnd)
{
    KC_RUN(kc_camera_kept_across_end(m_mac.c_str(), m_ender.c_str(), why, n));
}

// The documentation's example lists the bed's camera with its address.
TEST_F(CCamera, ListCamerasExample)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    std::string output;
    // Discovery answers may be slow on a loaded machine: a few runs before giving up.
    for (int attempt = 0; attempt < 5 && output.find(camera.cameraAddress) == std::string::npos; ++attempt)
    {
        const kelva::child_process::ProgramRun run = kelva::child_process::RunProgram({KELVA_C_LIST_CAMERAS});
        ASSERT_EQ("", run.startFailure);
        EXPECT_EQ(0, run.status) << run.err;
        output = run.out;
    }
    EXPECT_NE(std::string::npos, output.find("Kelva CamSim")) << output;
    EXPECT_NE(std::string::npos, output.find(" at " + camera.cameraAddress + "\n")) << output;
}

} // namespace
