// The ICMP echo probe in a namespace bed: a host that answers, an address nobody holds and the
// probing host's own address, with the datagram ICMP socket and with the raw one.
#include "Pping.h"
#include "TestBed.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>

namespace
{

using namespace kelva::testbed;

// Which ICMP socket kind the system hands out depends on the namespace's ping group range.
void AllowDatagramIcmp(bool allow)
{
    std::ofstream f("/proc/sys/net/ipv4/ping_group_range");
    f << (allow ? "0 2147483647" : "1 0");
    ASSERT_TRUE(f.good());
}

class Probe : public testing::TestWithParam<bool>
{
};

TEST_P(Probe, AnsweringSilentAndOwnAddress)
{
    requireIsolatedNamespace();
    AllowDatagramIcmp(GetParam());
    TestBed bed;
    CameraOptions options;
    options.startSimulator = false; // only the camera namespace with its address: it answers pings
    const Camera& host = bed.addCamera(options);

    pping_context* context = pping_init(host.cameraAddress.c_str());
    ASSERT_NE(nullptr, context);
    ASSERT_GE(context->socket, 0);
    EXPECT_EQ(GetParam() ? 0 : 1, context->raw);
    // The first request also waits for the address to be resolved; on a loaded machine that
    // can outlast one probe's wait, so the first answer is waited for over a few probes.
    int warm_up = 0;
    while (pping_ping(context) != 0 && ++warm_up < 5)
    {
    }
    ASSERT_LT(warm_up, 5) << "the camera's address never answered";
    // Repeated on one socket: every reply is matched to its own request.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(0, pping_ping(context)) << "round " << i;
    pping_free(context);

    EXPECT_EQ(0, pping_easy_ping(host.cameraAddress.c_str()));
    EXPECT_EQ(2, pping_easy_ping(host.spareAddress(0).c_str()));
    // Our own address: on a raw socket the looped-back request arrives first and must not count.
    EXPECT_EQ(0, pping_easy_ping(host.hostAddress.c_str()));
    EXPECT_EQ(1, pping_easy_ping(nullptr));
    EXPECT_EQ(1, pping_easy_ping("no-such-host.invalid"));
    EXPECT_EQ(1, pping_ping(nullptr));
}

INSTANTIATE_TEST_SUITE_P(SocketKinds, Probe, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Datagram" : "Raw"; });

// A silent host still lets the probe of a host that answers pass afterwards, and no socket
// stays open over a run of probes.
TEST(ProbeSeries, LeavesNoSocketOpen)
{
    requireIsolatedNamespace();
    TestBed bed;
    CameraOptions options;
    options.startSimulator = false;
    const Camera& host = bed.addCamera(options);
    auto openFiles = [] {
        int n = 0;
        for (int fd = 0; fd < 1024; ++fd)
            if (fcntl(fd, F_GETFD) != -1)
                ++n;
        return n;
    };
    const int before = openFiles();
    EXPECT_EQ(2, pping_easy_ping(host.spareAddress(1).c_str()));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(0, pping_easy_ping(host.cameraAddress.c_str()));
    EXPECT_EQ(before, openFiles());
}

} // namespace
