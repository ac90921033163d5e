// Launches the C rows of node calls at the pause point of a dispose (NodeMapsAtEndC.c) against the
// simulator, each in a forked child with a time limit. The program exports the pause point the
// library calls (see the CMake entry).
#include "CNetTest.h"
#include "CTests.h"

#include <ostream>
#include <string>
#include <vector>

namespace
{

using namespace kelva::testbed;
using kelva::ctest::InChild;
using kelva::ctest::Small;

// In the order of NodeMapsAtEndC.c; the first three are the device's.
const char* const kMaps[] = {"DEV_GetNodeMap", "DEV_GetTLDeviceNodeMap", "DEV_GetDatastreamNodeMap",
                             "SYS_GetInterfaceNodemap", "SYS_GetNodeMap"};
constexpr int kDeviceMaps = 3;
const char* const kCalls[] = {"NODE_IntegerGetValue",    "NODE_IntegerSetValue", "NODE_InvalidateNode",
                              "NODEMAP_InvalidateNodes", "NODEMAP_Poll",         "NODEMAP_GetNode",
                              "NODE_RegisterCallback"};

struct AtEndRow
{
    int map;
    bool systemEnd;
    int call;
};

void PrintTo(const AtEndRow& row, std::ostream* out)
{
    *out << kMaps[row.map] << (row.systemEnd ? " SYS_Dispose " : " DEV_Dispose ") << kCalls[row.call];
}

// The device's maps under either dispose, the system's and its interfaces' under the system's.
std::vector<AtEndRow> AtEndRows()
{
    std::vector<AtEndRow> rows;
    for (int map = 0; map < static_cast<int>(sizeof kMaps / sizeof kMaps[0]); ++map)
        for (bool systemEnd : {false, true})
            if (systemEnd || map < kDeviceMaps)
                for (int call = 0; call < static_cast<int>(sizeof kCalls / sizeof kCalls[0]); ++call)
                    rows.push_back({map, systemEnd, call});
    return rows;
}

class CNodeMapCallAtEnd : public ::testing::TestWithParam<AtEndRow>
{
};

TEST_P(CNodeMapCallAtEnd, RunsWholeOrFailsWithTheDisposesStatusAndText)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    const AtEndRow row = GetParam();
    EXPECT_EQ("", InChild(
                      [&](char* why, size_t n) {
                          return kc_node_map_call_at_end(camera.mac.c_str(), row.map, row.systemEnd, row.call,
                                                         why, n);
                      }));
}

INSTANTIATE_TEST_SUITE_P(Table, CNodeMapCallAtEnd, ::testing::ValuesIn(AtEndRows()),
                         [](const ::testing::TestParamInfo<AtEndRow>& info)
                         {
                             return std::string(kMaps[info.param.map]) +
                                    (info.param.systemEnd ? "_SYS_Dispose_" : "_DEV_Dispose_") +
                                    kCalls[info.param.call];
                         });

} // namespace
