// The namespace test bed itself: several cameras behind one bridge, and nothing left behind.
#include "TestBed.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>

using namespace kelva::testbed;
using namespace std::chrono_literals;

namespace
{

std::string output(const std::vector<std::string>& argv)
{
    std::string out;
    // A non-zero exit is recorded as a test failure but does not stop here, so callers go on to
    // parse whatever text was captured.
    EXPECT_EQ(TestBed::run(argv, &out), 0) << out;
    return out;
}

// Interface names of the current namespace.
std::set<std::string> links()
{
    std::set<std::string> names;
    std::istringstream in(output({"ip", "-o", "link", "show"}));
    std::string line;
    while (std::getline(in, line))
    {
        // "7: kv1h0@if6: <...": the name ends at '@' or ':'.
        const auto start = line.find(": ") + 2;
        // In the example above, ": " is found at 1, so start is 3; '@' is at 8, and the five
        // characters between give "kv1h0". Stopping at '@' keeps the peer suffix out of the name.
        names.insert(line.substr(start, line.find_first_of("@:", start) - start));
    }
    return names;
}

bool namespaceExists(const std::string& ns)
{
    struct stat st
    {
    };
    // Either sign is enough, so a false answer means that both the file and the list entry are
    // gone. The ip command runs only when stat fails.
    return ::stat(("/run/netns/" + ns).c_str(), &st) == 0 ||
           output({"ip", "netns", "list"}).find(ns) != std::string::npos;
}

// One broadcast discovery from the host's address; every answer's source address and MAC.
std::set<std::pair<std::string, std::string>> discover(const std::string& hostAddress)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Without SO_BROADCAST the kernel refuses to send to a broadcast address.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, hostAddress.c_str(), &local.sin_addr);
    // Port 0 lets the kernel choose the port that answers come back to. Linux sends a limited
    // broadcast through the interface owning the bound source address, so this also picks the
    // network searched.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(3956);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    const uint8_t discovery[8] = {0x42, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x07};
    ::sendto(fd, discovery, sizeof discovery, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    std::set<std::pair<std::string, std::string>> found;
    pollfd p{fd, POLLIN, 0};
    // The 500 ms wait starts again after each datagram, so collection ends at the first half
    // second of silence, not at a fixed time.
    while (::poll(&p, 1, 500) > 0)
    {
        uint8_t buf[600];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        // 24 bytes is the least that holds the MAC read below, at offsets 18 to 23. A failed
        // receive (-1) is skipped here too.
        if (n < 8 + 16 || buf[3] != 0x03)
            continue;
        char ip[16], mac[18];
        ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
        const uint8_t* m = buf + 8 + 10;
        std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
        // The set folds repeated answers and makes the result independent of arrival order.
        found.emplace(ip, mac);
    }
    ::close(fd);
    return found;
}

} // namespace

TEST(TestBedLayouts, TwoCamerasBehindOneBridge)
{
    TestBed bed(BedOptions{Layout::Bridge, 1500, ""});
    const Camera& a = bed.addCamera();
    const Camera& b = bed.addCamera();
    EXPECT_EQ(a.hostInterface, b.hostInterface) << "one host adapter";
    EXPECT_EQ(a.hostAddress, "192.0.2.1");
    EXPECT_EQ(a.cameraAddress, "192.0.2.10");
    EXPECT_EQ(b.cameraAddress, "192.0.2.11");
    EXPECT_NE(a.mac, b.mac);
    // Comparing whole sets makes an unexpected extra answer fail as well as a missing one.
    EXPECT_EQ(discover(a.hostAddress), (std::set<std::pair<std::string, std::string>>{
                                           {a.cameraAddress, a.mac}, {b.cameraAddress, b.mac}}));
    // Each camera is its own simulator: stopping one leaves the other answering.
    bed.stopSimulator(a);
    EXPECT_FALSE(bed.cameraAnswers(a, 300ms));
    EXPECT_TRUE(bed.cameraAnswers(b, 1000ms));
    EXPECT_EQ(discover(a.hostAddress),
              (std::set<std::pair<std::string, std::string>>{{b.cameraAddress, b.mac}}));
}

// Each case builds a bed in an inner scope, notes its namespaces and process ids, and checks after
// the destructor has run that they and the interfaces are gone.
TEST(TestBedCleanup, NothingLeftAfterTheBed)
{
    struct Case
    {
        const char* what;
        Layout layout;
        std::vector<std::string> secondCameraArgs; // a camsim that cannot start makes addCamera throw
    };
    const Case cases[] = {
        {"link layout", Layout::Link, {}},
        {"bridge layout", Layout::Bridge, {}},
        {"link layout, second simulator fails", Layout::Link, {"--pixel-format", "NoSuchFormat"}},
        {"bridge layout, second simulator fails", Layout::Bridge, {"--pixel-format", "NoSuchFormat"}},
    };
    // Taken once, before the first bed, so every case is held to the same starting state.
    const std::set<std::string> before = links();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::string> nameSpaces;
        std::vector<pid_t> pids;
        {
            TestBed bed(BedOptions{c.layout, 1500, ""});
            const Camera& first = bed.addCamera();
            bed.dropStreamPackets(first, 5);
            // Copied by value, because the camera reference must not be used once the bed is gone.
            nameSpaces.push_back(first.nameSpace);
            pids.push_back(bed.simulatorPid(first));
            CameraOptions o;
            o.simulatorArgs = c.secondCameraArgs;
            // A second simulator that fails to start adds no process id, so those cases check only
            // the first one.
            if (c.secondCameraArgs.empty())
            {
                const Camera& second = bed.addCamera(o);
                pids.push_back(bed.simulatorPid(second));
            }
            else
                EXPECT_THROW(bed.addCamera(o), std::runtime_error);
            // After a throw this is whichever camera the bed still lists last; a repeated name is
            // merely checked twice.
            nameSpaces.push_back(bed.cameras().back()->nameSpace);
            for (const auto& ns : nameSpaces)
                EXPECT_TRUE(namespaceExists(ns)) << ns;
            // Shows that the bed did add interfaces, so the equality check after the scope means
            // something.
            EXPECT_GT(links().size(), before.size());
        }
        for (const auto& ns : nameSpaces)
            EXPECT_FALSE(namespaceExists(ns)) << ns;
        EXPECT_EQ(links(), before) << "interfaces left behind";
        for (pid_t pid : pids)
        {
            // kill treats zero and negative ids as process groups, which would say nothing about
            // one simulator.
            ASSERT_GT(pid, 0);
            // Signal 0 only tests for existence. An unreaped child still exists, so ESRCH also
            // requires that the simulator was waited for.
            EXPECT_EQ(::kill(pid, 0), -1) << "simulator " << pid << " still running";
            EXPECT_EQ(errno, ESRCH);
        }
    }
}
