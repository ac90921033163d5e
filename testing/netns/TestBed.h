// Throw-away network test bed for tests that need a GigE Vision camera.
//
// A TestBed builds, inside the CURRENT network namespace (the test suite already runs in a
// fresh one made by testing/netns/isolated), one new namespace per camera, joins each to the
// current namespace with a veth pair (or, in bridge layout, through one bridge), gives them
// addresses of 192.0.2.0/24 and starts the camera simulator `camsim` in the camera namespace.
// Everything it made is removed by the destructor, and also when the process dies from a
// fatal signal (SIGINT, SIGTERM, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGHUP).
//
// It refuses to run in the machine's root network namespace: the constructor throws
// std::runtime_error with a message saying so. Names are unique per process and bed
// ("kv" + pid + bed counter + role + index), so parallel test runs do not collide.
//
//   #include "TestBed.h"
//   using namespace kelva::testbed;
//   TestBed bed;                                   // link layout: one veth pair per camera
//   const Camera& cam = bed.addCamera(CameraOptions{});   // starts camsim, waits until it answers
//   // cam.hostAddress "192.0.2.1", cam.cameraAddress "192.0.2.2", cam.hostInterface, cam.mac ...
//   bed.dropStreamPackets(cam, 1.0);               // 1 % of the camera's stream packets lost
//   bed.stopSimulator(cam); bed.startSimulator(cam);
//
// Addresses:
//   Layout::Link   camera n (0..13) gets its own /28: host 192.0.2.(16n+1), camera 192.0.2.(16n+2);
//                  192.0.2.(16n+3) .. (16n+14) are free for force-IP tests (Camera::spareAddress).
//   Layout::Bridge one /24 on the bridge: host 192.0.2.1, camera n at 192.0.2.(10+n); spare
//                  addresses from 192.0.2.200.
// MACs are locally administered: 02:6b:76:PP:BB:NN (PP, BB from pid and bed, NN camera index).
//
// The simulator runs as `ip netns exec <ns> camsim --interface <if> --mac <mac> ...`; its
// standard output and error go to <logDirectory>/camsim-<ns>.log (see Camera::logFile).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelva::testbed
{

enum class Layout
{
    Link,   // one veth pair and one small subnet per camera: every camera is its own host adapter
    Bridge, // all cameras behind one bridge: one host adapter, one subnet
};

struct BedOptions
{
    Layout layout = Layout::Link;
    int bridgeMtu = 1500;       // bridge layout only
    std::string logDirectory;   // empty: $KELVA_BINARY_DIR/testbed-logs, else /tmp
};

struct CameraOptions
{
    int mtu = 1500;                     // MTU of both veth ends (1500 or 9000)
    bool startSimulator = true;         // false: only the namespace and link are built
    std::string camsimPath;             // empty: Camsim::defaultPath()
    std::vector<std::string> simulatorArgs; // extra camsim options, e.g. {"--pixel-format", "Mono16"}
    // How long startSimulator waits for an answer: generous, for a loaded or instrumented host
    // (it returns at the first answer).
    std::chrono::milliseconds readyTimeout{30000};
};

struct Camera
{
    int index = 0;
    std::string nameSpace;       // camera namespace (for `ip netns exec`)
    std::string hostInterface;   // the host's adapter to this camera (veth end or bridge)
    std::string cameraInterface; // veth end inside the camera namespace
    std::string hostAddress;     // dotted IPv4
    std::string cameraAddress;   // address the camera starts with
    std::string subnetMask;      // dotted
    int prefixLength = 24;
    std::string mac;             // "02:6b:76:xx:xx:xx"
    uint32_t hostAddressValue = 0;   // host order
    uint32_t cameraAddressValue = 0; // host order
    int mtu = 1500;
    std::string logFile;         // simulator output
    CameraOptions options;

    // n-th (0-based) free address in the camera's subnet, for force-IP tests.
    std::string spareAddress(int n = 0) const;
};

class TestBed
{
public:
    explicit TestBed(BedOptions options = {});
    ~TestBed();
    TestBed(const TestBed&) = delete;
    TestBed& operator=(const TestBed&) = delete;

    // Builds the camera's namespace and link and, unless told otherwise, starts camsim and waits
    // until it answers a unicast discovery. Throws std::runtime_error on failure. The reference
    // stays valid for the bed's lifetime.
    const Camera& addCamera(const CameraOptions& options = {});
    const std::vector<std::unique_ptr<Camera>>& cameras() const { return cameras_; }

    // Starts camsim (again) with the camera's options plus extraArgs, waits until it answers.
    void startSimulator(const Camera& camera, const std::vector<std::string>& extraArgs = {});
    // Stops camsim (SIGTERM, then SIGKILL after 2 s). No-op when it is not running.
    void stopSimulator(const Camera& camera);
    void restartSimulator(const Camera& camera, const std::vector<std::string>& extraArgs = {});
    bool simulatorRunning(const Camera& camera) const;
    pid_t simulatorPid(const Camera& camera) const;
    // Sends a signal to the running simulator (camsim: SIGUSR1 stops answering GVCP, SIGUSR2
    // answers again; SIGSTOP/SIGCONT freeze the whole camera).
    void signalSimulator(const Camera& camera, int signal);

    // Drops `percent` (0..100, steps of 0.01) of the UDP packets the camera sends from its
    // stream source port, with nftables inside the camera namespace. 0 removes the rule.
    // (A camsim started with --gso hands the kernel runs of packets: the rule drops whole runs.)
    void dropStreamPackets(const Camera& camera, double percent);
    // Drops the first transmission of the camera's leaders (16-bit block ids): of block
    // `block` only, or of every block when it is 0. Resent leaders pass.
    void dropFirstLeaders(const Camera& camera, uint16_t block = 0);

    // Datagrams the camera's end of the link dropped since it was built: the host's queue for
    // what arrives on the link was full (a busy host's drops, not the camera's).
    uint64_t linkDrops(const Camera& camera) const;

    // True when the camera answers a unicast GVCP discovery within the time-out.
    bool cameraAnswers(const Camera& camera, std::chrono::milliseconds timeout) const;
    // Same for any address of the bed (e.g. after a force-IP).
    static bool addressAnswers(const std::string& address, std::chrono::milliseconds timeout);

    // Runs argv (no shell) inside the camera's namespace; returns exit status, output in `output`.
    int runInCamera(const Camera& camera, const std::vector<std::string>& argv, std::string* output = nullptr) const;
    // Runs argv (no shell) in the current (host-side) namespace.
    static int run(const std::vector<std::string>& argv, std::string* output = nullptr);

    // The UDP source port camsim uses for its stream (also what dropStreamPackets matches).
    static constexpr uint16_t streamSourcePort = 20202;

private:
    struct State;
    void buildLink(Camera& camera);
    void teardown();

    BedOptions options_;
    unsigned bedNumber_ = 0; // this bed's number in the process (names and MACs)
    std::string prefix_;
    std::string bridge_;
    std::vector<std::unique_ptr<Camera>> cameras_;
    std::vector<pid_t> simulatorPids_;
};

// Where the simulator program is: $KELVA_CAMSIM, else the build tree's testing/camsim/camsim
// (compiled in), else "camsim" on PATH.
std::string defaultCamsimPath();

// Throws std::runtime_error with a clear message when the current network namespace is the
// machine's root one (the test bed must never touch the real network).
void requireIsolatedNamespace();

} // namespace kelva::testbed
