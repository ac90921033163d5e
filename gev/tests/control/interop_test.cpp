// The control path against another implementation's fake camera (run as a network peer in a
// test-bed namespace): discovery, opening, and the XML read through memory reads compared with
// what that implementation's own tool downloads.
#include "TestBed.h"
#include "general_func.h"
#include "gvcp_packets.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kelva::testbed;

namespace
{
constexpr uint8_t kCam = 1;

// The fake camera as a child process inside the camera's namespace.
class Peer
{
public:
    // Forks and returns at once without waiting for the program to come up, so a caller has to
    // poll the camera's address before using it.
    explicit Peer(const Camera& cam)
    {
        pid_ = ::fork();
        if (pid_ == 0)
        {
            // For a named namespace, ip replaces itself with the program instead of forking, so
            // pid_ remains the fake camera's own pid and the destructor's SIGTERM reaches it.
            execlp("ip", "ip", "netns", "exec", cam.nameSpace.c_str(), "arv-fake-gv-camera-0.8", "-i",
                   cam.cameraInterface.c_str(), static_cast<char*>(nullptr));
            // Reached only if the exec fails; _exit skips the test process's exit handlers and
            // buffered output, which the child inherited.
            _exit(127);
        }
    }
    ~Peer()
    {
        // After a failed fork pid_ is -1, and kill(-1) would signal every process it may.
        if (pid_ > 0)
        {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

std::string Trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\0' || s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}
} // namespace

TEST(Interop, DiscoverOpenAndReadTheXml)
{
    if (TestBed::run({"sh", "-c", "command -v arv-fake-gv-camera-0.8 && command -v arv-tool-0.8"}) != 0)
        GTEST_SKIP() << "aravis-tools not installed";
    TestBed bed;
    CameraOptions options;
    options.startSimulator = false;
    const Camera& cam = bed.addCamera(options);
    // The peer listens for discovery on the interface's broadcast address: give it one.
    bed.runInCamera(cam, {"ip", "addr", "replace", cam.cameraAddress + "/" + std::to_string(cam.prefixLength), "brd",
                          "+", "dev", cam.cameraInterface});
    // Declared after bed, so it is destroyed first: the camera process ends before the bed goes.
    Peer peer(cam);
    ASSERT_TRUE(TestBed::addressAnswers(cam.cameraAddress, std::chrono::milliseconds(5000)));

    ADAPTER_PARAM adapter{};
    adapter.ip = inet_addr(cam.hostAddress.c_str());
    adapter.mask = inet_addr(cam.subnetMask.c_str());
    // std::string::copy adds no terminator; the zeroed struct and the spared last byte supply it.
    cam.hostInterface.copy(adapter.name, sizeof adapter.name - 1);
    std::unique_ptr<DEVICE_LIST> list(new DEVICE_LIST{});
    ASSERT_EQ(GEVDiscoveryAdapter(list.get(), &adapter, nullptr, 500, 0, 0), 0u);
    ASSERT_EQ(list->count, 1);
    EXPECT_EQ(list->device[0].ip, inet_addr(cam.cameraAddress.c_str()));
    EXPECT_EQ(list->device[0].availability, GEV_AVAILABLE);

    CONNECTION con{};
    con.IP_CANCam = list->device[0].ip;
    con.AdapterIP = adapter.ip;
    con.AdapterMask = adapter.mask;
    std::memcpy(con.AdapterName, adapter.name, sizeof con.AdapterName);
    ASSERT_EQ(GEVInit(kCam, &con, nullptr, 0, GEV_ACCESS_CONTROL), 0u);
    // One byte more than is read, so the text ends in NUL even if all 512 bytes are filled.
    char url[513] = {};
    ASSERT_EQ(GEVReadMemory(kCam, gvcp::REG_FIRST_URL, 512, url), 0u);
    const std::string text(url);
    const size_t first = text.find(';');
    // With no ';' at all, first is npos and first + 1 wraps to 0; this search then fails too, so
    // checking second covers both.
    const size_t second = text.find(';', first + 1);
    ASSERT_NE(second, std::string::npos) << text;
    // Both numbers are hexadecimal without a prefix: "Local:a.xml;10000;2f0" gives address 0x10000
    // and length 752.
    const uint32_t address = static_cast<uint32_t>(std::stoul(text.substr(first + 1, second - first - 1), nullptr, 16));
    const uint32_t length = static_cast<uint32_t>(std::stoul(text.substr(second + 1), nullptr, 16));
    std::string xml(length, '\0');
    ASSERT_EQ(GEVReadMemory(kCam, address, length, &xml[0]), 0u);
    // Gives up control before the other tool contacts the camera.
    EXPECT_EQ(GEVClose(kCam), 0u);

    std::string downloaded;
    ASSERT_EQ(TestBed::run({"arv-tool-0.8", "-a", cam.cameraAddress, "genicam"}, &downloaded), 0);
    ASSERT_FALSE(downloaded.empty());
    // Only trailing NULs, line ends and spaces may differ between the two copies.
    EXPECT_EQ(Trimmed(xml), Trimmed(downloaded));
}
