// Launches the C rows of calls during an end (CallsDuringEndC.c) against the simulator, each in a
// forked child with a time limit.
#include "CNetTest.h"
#include "CTests.h"

#include <string>
#include <vector>

namespace
{

using namespace kelva::testbed;
using kelva::ctest::InChild;
using kelva::ctest::Small;

// In the order of call_of in CallsDuringEndC.c; the first ten are device calls.
const char* const kCalls[] = {
    "DEV_GetNodeMap",
    "DEV_GetTLDeviceNodeMap",
    "DEV_GetDatastreamNodeMap",
    "DEV_StartAcquisitionEx_StopAcquisition",
    "DEV_StartAcquisition_StopAcquisition",
    "DEV_GetNextImage",
    "DEV_EnableEvents_DisableEvents",
    "DEV_RegisterEventCallback_DeregisterEventCallback",
    "DEV_GetTimestampFrequency",
    "DEV_GetInfo",
    "SYS_EnumerateInterfaces",
    "SYS_GetInterfaceNodemap",
    "SYS_EnumerateDevices",
    "SYS_EnumerateDevicesByInterface",
    "SYS_EnumerateDevicesByInterfaces",
    "SYS_CreateDevice",
    "SYS_GetNodeMap",
};
constexpr int kDeviceCalls = 10;

struct CallRow
{
    int call;
    bool systemEnd;
};

std::vector<CallRow> CallRows()
{
    std::vector<CallRow> rows;
    for (int call = 0; call < static_cast<int>(sizeof kCalls / sizeof kCalls[0]); ++call)
    {
        if (call < kDeviceCalls)
            rows.push_back({call, false});
        rows.push_back({call, true});
    }
    return rows;
}

class CCallDuringEnd : public ::testing::TestWithParam<CallRow>
{
};

// Every C function of a device (under DEV_Dispose and SYS_Dispose) and of the system (under
// SYS_Dispose) loops on a thread while the main thread ends its object.
TEST_P(CCallDuringEnd, RunsWholeOrFailsWithTheEndsStatusAndText)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    const CallRow row = GetParam();
    EXPECT_EQ("",
              InChild([&](char* why, size_t n)
                      { return kc_call_during_end(camera.mac.c_str(), row.call, row.systemEnd, why, n); }));
}

INSTANTIATE_TEST_SUITE_P(Table, CCallDuringEnd, ::testing::ValuesIn(CallRows()),
                         [](const ::testing::TestParamInfo<CallRow>& info) {
                             return std::string(kCalls[info.param.call]) +
                                    (info.param.systemEnd ? "_SYS_Dispose" : "_DEV_Dispose");
                         });

const char* const kEnds[] = {"SYS_Dispose", "DEV_Dispose", "DEV_StopAcquisition"};

class CWaitDuringEnd : public ::testing::TestWithParam<int>
{
};

TEST_P(CWaitDuringEnd, IsToldTheEndThatWokeIt)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    const int end = GetParam();
    EXPECT_EQ("", InChild([&](char* why, size_t n)
                          { return kc_wait_during_end(camera.mac.c_str(), end, why, n); }));
}

INSTANTIATE_TEST_SUITE_P(Table, CWaitDuringEnd, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info)
                         { return std::string(kEnds[info.param]); });

// The device event callback disposes of its own device while the main thread is inside
// DEV_DisableEvents, which waits for that callback: both return.
TEST(CDisposeInCallback, WhileAnotherThreadDisablesTheEventsReturnsAtOnce)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    EXPECT_EQ("", InChild([&](char* why, size_t n)
                          { return kc_dispose_in_callback_while_disabling(camera.mac.c_str(), why, n); }));
}

// DEV_DisableEvents inside a node callback while the event callback waits for that node map:
// refused at once instead of waiting for the event thread, which waits for the node call.
TEST(CDisableEventsInNodeCallback, WhileTheEventCallbackWaitsForThatNodeMapIsRefused)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    EXPECT_EQ("", InChild([&](char* why, size_t n)
                          { return kc_disable_events_in_node_callback(camera.mac.c_str(), why, n); }));
}

} // namespace
