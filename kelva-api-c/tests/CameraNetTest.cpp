// Launches the C camera tests (CameraC.c) against the simulator in a test bed of their own.
#include "CTests.h"

#include "TestBed.h"

#include <ChildProcess.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

using namespace kelva::testbed;

CameraOptions Small()
{
    CameraOptions options;
    options.simulatorArgs = {"--width", "320", "--height", "240"};
    return options;
}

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

TEST_F(CCamera, PersistenceFileReachesTheCamera)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    char pattern[] = "/tmp/kelva-capi-net-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    KC_RUN(kc_camera_persistence(camera.mac.c_str(), pattern, why, n));
    std::filesystem::remove_all(pattern);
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
