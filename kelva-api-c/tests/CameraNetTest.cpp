// Launches the C camera tests (CameraC.c) against the simulator in a test bed of their own.
#include "CTests.h"

#include "TestBed.h"

#include <cstdlib>
#include <filesystem>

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

TEST_F(CCamera, PersistenceFileReachesTheCamera)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    char pattern[] = "/tmp/kelva-capi-net-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    KC_RUN(kc_camera_persistence(camera.mac.c_str(), pattern, why, n));
    std::filesystem::remove_all(pattern);
}

} // namespace
