/*
 * Builds camera namespaces, veth links and addresses by running the `ip` and `nft` programs as
 * child processes, and runs one simulator process per camera inside its namespace. Commands go
 * through spawn and run; must turns a failing one into an exception, while cleanup calls run and
 * ignores the result. The constructor checks the namespace before it changes anything, addCamera
 * then records a camera before building it, and teardown undoes what was recorded. Simulator pids
 * sit in a vector indexed by the camera's index. A second, process-wide registry of namespaces and
 * pids serves the signal handler, so both records must change together.
 */
#include "TestBed.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kelva::testbed
{
namespace
{

// What a fatal signal must still remove: camera namespaces and simulator processes. Kept in
// fixed arrays so the handler needs no allocation and only async-signal-safe calls.
constexpr int maxEntries = 64;
// An entry is free when its nsUsed flag or its pid is 0. The two tables are independent: index i
// of one has nothing to do with index i of the other.
struct Registry
{
    char nameSpaces[maxEntries][32];
    volatile sig_atomic_t nsUsed[maxEntries];
    volatile pid_t pids[maxEntries];
};
Registry registry{};
std::mutex registryMutex;
std::once_flag handlersInstalled;

// Takes no lock, because the interrupted thread may hold registryMutex and would never release it.
// After the cleanup it restores the default action and raises the signal again, so the process
// still ends with the status its parent expects for that signal.
void cleanupOnSignal(int sig)
{
    // The simulators go first, since a process still running in a namespace keeps it alive after
    // its name is gone.
    for (int i = 0; i < maxEntries; ++i)
        if (registry.pids[i] > 0)
            ::kill(registry.pids[i], SIGKILL);
    for (int i = 0; i < maxEntries; ++i)
        if (registry.nsUsed[i])
        {
            // `ip netns add` keeps a namespace alive through a mount on a file of its name here;
            // detaching the mount and unlinking the file does the work of `ip netns del` without
            // starting a process.
            char path[64] = "/run/netns/";
            std::strncat(path, registry.nameSpaces[i], sizeof path - std::strlen(path) - 1);
            ::umount2(path, MNT_DETACH);
            ::unlink(path);
        }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void installHandlers()
{
    std::call_once(handlersInstalled, [] {
        // A signal the process was started to ignore, as SIGHUP is under nohup, stays ignored.
        for (int sig : {SIGINT, SIGTERM, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGHUP})
        {
            struct sigaction old{};
            ::sigaction(sig, nullptr, &old);
            if (old.sa_handler != SIG_IGN)
                ::signal(sig, cleanupOnSignal);
        }
    });
}

// Takes the first free slot. With all 64 in use the name is silently not recorded, and then the
// destructor alone removes that namespace.
void registerNamespace(const std::string& ns)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    for (int i = 0; i < maxEntries; ++i)
        if (!registry.nsUsed[i])
        {
            std::snprintf(registry.nameSpaces[i], sizeof registry.nameSpaces[i], "%s", ns.c_str());
            // Set after the name is written, so the handler does not pick up a slot whose name is
            // half copied.
            registry.nsUsed[i] = 1;
            return;
        }
}

void unregisterNamespace(const std::string& ns)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    for (int i = 0; i < maxEntries; ++i)
        if (registry.nsUsed[i] && ns == registry.nameSpaces[i])
            registry.nsUsed[i] = 0;
}

// One search serves both directions: adding looks for a slot holding 0, removing for the slot
// holding `pid`. A pid must be removed once it has been waited for, because the system may give
// the number to a stranger that the handler would then kill.
void registerPid(pid_t pid, bool add)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    for (int i = 0; i < maxEntries; ++i)
        if (add ? registry.pids[i] == 0 : registry.pids[i] == pid)
        {
            registry.pids[i] = add ? pid : 0;
            return;
        }
}

// Keeps names short, as Linux limits an interface name to 15 characters. For 12345 the remainders
// are 33, 18 and 9, put in front one by one to give "9ix"; the loop runs at least once, so 0 gives
// "0".
std::string base36(unsigned long v)
{
    const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    do
    {
        s.insert(s.begin(), digits[v % 36]);
        v /= 36;
    } while (v != 0);
    return s;
}

std::string dotted(uint32_t a)
{
    char b[16];
    std::snprintf(b, sizeof b, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    return b;
}

// Returns host byte order, so callers can add offsets to the value and pass it back to dotted.
uint32_t parseDotted(const std::string& s)
{
    in_addr a{};
    if (::inet_pton(AF_INET, s.c_str(), &a) != 1)
        throw std::invalid_argument("not an IPv4 address: " + s);
    return ntohl(a.s_addr);
}

std::string joined(const std::vector<std::string>& argv)
{
    std::string s;
    for (const auto& a : argv)
        s += (s.empty() ? "" : " ") + a;
    return s;
}

// For steps the bed cannot do without: a nonzero status throws, with the command and its output in
// the message.
void must(const std::vector<std::string>& argv)
{
    std::string out;
    const int rc = TestBed::run(argv, &out);
    if (rc != 0)
        throw std::runtime_error("test bed: '" + joined(argv) + "' failed (" + std::to_string(rc) + "): " + out);
}

// Returns as soon as the child is started; the caller must wait for the pid. A negative outFd
// leaves the child with this process's own output and error.
pid_t spawn(const std::vector<std::string>& argv, int outFd)
{
    std::vector<char*> args;
    // The pointers borrow the strings of argv, which outlive the posix_spawnp call.
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0)
    {
        // The copies made by dup2 do not inherit close-on-exec, so the child keeps descriptors 1
        // and 2 while the original outFd closes when the program starts.
        posix_spawn_file_actions_adddup2(&fa, outFd, 1);
        posix_spawn_file_actions_adddup2(&fa, outFd, 2);
    }
    pid_t pid = -1;
    // The error comes back as the return value and not in errno, hence strerror(rc) below.
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        throw std::runtime_error("test bed: cannot start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

// Follows the shell's convention for a child ended by a signal: SIGKILL (9) gives 137. A failed
// wait gives -1.
int waitFor(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::atomic<unsigned> bedCounter{0};

} // namespace

void requireIsolatedNamespace()
{
    const char* refusal = "test bed refused: this process runs in the machine's root network namespace; "
                          "run it through testing/netns/isolated so nothing reaches the real network";
    struct stat self{}, init{};
    if (::stat("/proc/self/ns/net", &self) != 0)
        throw std::runtime_error("test bed: cannot read /proc/self/ns/net");
    // A namespace is identified by the inode and device of its /proc entry together. When both
    // entries can be read, this comparison alone decides and the interface list is not consulted.
    if (::stat("/proc/1/ns/net", &init) == 0)
    {
        if (self.st_ino == init.st_ino && self.st_dev == init.st_dev)
            throw std::runtime_error(refusal);
        return;
    }
    // Where init's namespace cannot be inspected (sandboxes deny it), accept only a namespace
    // that holds nothing but loopback and test-bed interfaces: the root one has real adapters.
    struct if_nameindex* names = ::if_nameindex();
    if (!names)
        throw std::runtime_error("test bed: cannot list network interfaces");
    std::string foreign;
    for (auto* n = names; n->if_index != 0; ++n)
        if (std::strcmp(n->if_name, "lo") != 0 && std::strncmp(n->if_name, "kv", 2) != 0)
            foreign = n->if_name;
    ::if_freenameindex(names);
    if (!foreign.empty())
        throw std::runtime_error(std::string(refusal) + " (interface " + foreign + " is not a test interface)");
}

std::string defaultCamsimPath()
{
    // An explicit setting is returned without a check, so a wrong path shows up when the simulator
    // is started; the build paths below are taken only if executable. An empty variable counts as
    // unset.
    if (const char* env = std::getenv("KELVA_CAMSIM"); env && *env)
        return env;
#ifdef KELVA_CAMSIM_BUILD_PATH
    if (::access(KELVA_CAMSIM_BUILD_PATH, X_OK) == 0)
        return KELVA_CAMSIM_BUILD_PATH;
#endif
    if (const char* bin = std::getenv("KELVA_BINARY_DIR"); bin && *bin)
    {
        const std::string p = std::string(bin) + "/testing/camsim/camsim";
        if (::access(p.c_str(), X_OK) == 0)
            return p;
    }
    return "camsim";
}

std::string Camera::spareAddress(int n) const
{
    const uint32_t base = cameraAddressValue & ~((prefixLength == 0) ? 0u : (0xFFFFFFFFu >> prefixLength));
    if (prefixLength >= 24 && prefixLength == 24)
        return dotted(base + 200u + uint32_t(n));
    return dotted(base + 3u + uint32_t(n));
}

// Returns the exit status, 128 plus the signal number for a killed child, or -1 when no pipe could
// be made or the wait failed. A program that cannot be started throws instead.
int TestBed::run(const std::vector<std::string>& argv, std::string* output)
{
    int pipeFds[2];
    // Close-on-exec keeps the write end out of other children started meanwhile; one holding it
    // open would delay the end of file the loop below waits for.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid;
    try
    {
        pid = spawn(argv, pipeFds[1]);
    }
    catch (...)
    {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        throw;
    }
    ::close(pipeFds[1]);
    // The output is read to its end before the wait: a child that filled the pipe would otherwise
    // block on writing while this process blocked on its exit.
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            out.append(buf, size_t(n));
    ::close(pipeFds[0]);
    const int rc = waitFor(pid);
    if (output)
        *output = out;
    return rc;
}

TestBed::TestBed(BedOptions options) : options_(std::move(options))
{
    requireIsolatedNamespace();
    installHandlers();
    bedNumber_ = bedCounter++;
    // Bed numbers are cut to one base-36 digit to keep names short, so bed 36 gets the prefix of
    // bed 0; two such beds must not be alive together.
    prefix_ = "kv" + base36(unsigned(::getpid())) + base36(bedNumber_ % 36);
    if (options_.logDirectory.empty())
    {
        const char* bin = std::getenv("KELVA_BINARY_DIR");
        options_.logDirectory = bin && *bin ? std::string(bin) + "/testbed-logs" : "/tmp";
    }
    ::mkdir(options_.logDirectory.c_str(), 0755);
    if (options_.layout == Layout::Bridge)
    {
        bridge_ = prefix_ + "br";
        must({"ip", "link", "add", bridge_, "type", "bridge"});
        try
        {
            must({"ip", "link", "set", bridge_, "mtu", std::to_string(options_.bridgeMtu), "up"});
            must({"ip", "addr", "add", "192.0.2.1/24", "dev", bridge_});
        }
        catch (...)
        {
            // No destructor runs for a half-built bed.
            run({"ip", "link", "del", bridge_});
            throw;
        }
    }
}

TestBed::~TestBed() { teardown(); }

// Commands may fail here without harm: deleting a namespace can already have taken the veth pair
// with it, and a half-built camera may lack some parts. The simulator is stopped first so that
// nothing keeps the namespace alive.
void TestBed::teardown()
{
    for (auto& cam : cameras_)
    {
        stopSimulator(*cam);
        run({"ip", "netns", "del", cam->nameSpace});
        unregisterNamespace(cam->nameSpace);
        // In bridge layout hostInterface names the shared bridge, so the camera's own veth end is
        // rebuilt from the prefix and index as addCamera formed it.
        run({"ip", "link", "del", cam->hostInterface == bridge_ ? prefix_ + "h" + std::to_string(cam->index)
                                                              : cam->hostInterface});
    }
    if (!bridge_.empty())
        run({"ip", "link", "del", bridge_});
    cameras_.clear();
}

// Works in two stages: it fills in the Camera record without touching the system, then runs the
// commands. A failure in the second stage throws but leaves the camera listed, so the destructor
// still clears what was made.
const Camera& TestBed::addCamera(const CameraOptions& options)
{
    auto cam = std::make_unique<Camera>();
    Camera& c = *cam;
    c.index = int(cameras_.size());
    c.options = options;
    c.mtu = options.mtu;
    const std::string n = std::to_string(c.index);
    c.nameSpace = prefix_ + "c" + n;
    const std::string hostEnd = prefix_ + "h" + n;
    c.cameraInterface = prefix_ + "v" + n;
    if (options_.layout == Layout::Link)
    {
        if (c.index >= 14)
            throw std::runtime_error("test bed: at most 14 cameras in link layout");
        c.prefixLength = 28;
        c.hostAddressValue = parseDotted("192.0.2.0") + 16u * uint32_t(c.index) + 1;
        c.cameraAddressValue = c.hostAddressValue + 1;
        c.hostInterface = hostEnd;
    }
    else
    {
        if (c.index >= 180)
            throw std::runtime_error("test bed: too many cameras");
        c.prefixLength = 24;
        c.hostAddressValue = parseDotted("192.0.2.1");
        c.cameraAddressValue = parseDotted("192.0.2.10") + uint32_t(c.index);
        c.hostInterface = bridge_;
    }
    c.hostAddress = dotted(c.hostAddressValue);
    c.cameraAddress = dotted(c.cameraAddressValue);
    // For /28 the shift is 4, giving 255.255.255.240. The prefix length must stay above 0, as a
    // shift by 32 is undefined.
    c.subnetMask = dotted(0xFFFFFFFFu << (32 - c.prefixLength));
    char mac[18];
    std::snprintf(mac, sizeof mac, "02:6b:76:%02x:%02x:%02x", unsigned(::getpid()) & 0xFF,
                  bedNumber_ & 0xFF, unsigned(c.index) & 0xFF);
    c.mac = mac;
    c.logFile = options_.logDirectory + "/camsim-" + c.nameSpace + ".log";
    // Stored before the first command, so teardown knows of it. The vector holds pointers, so `c`
    // and references handed out earlier stay valid as it grows; simulatorPids_ gets its matching
    // entry at the same index.
    cameras_.push_back(std::move(cam));
    simulatorPids_.push_back(0);

    must({"ip", "netns", "add", c.nameSpace});
    registerNamespace(c.nameSpace);
    // The peer is created directly inside the camera namespace, so it never appears among this
    // namespace's interfaces.
    must({"ip", "link", "add", hostEnd, "type", "veth", "peer", "name", c.cameraInterface, "netns", c.nameSpace});
    must({"ip", "link", "set", hostEnd, "mtu", std::to_string(c.mtu)});
    if (options_.layout == Layout::Link)
        must({"ip", "addr", "add", c.hostAddress + "/" + std::to_string(c.prefixLength), "dev", hostEnd});
    else
        must({"ip", "link", "set", hostEnd, "master", bridge_});
    must({"ip", "link", "set", hostEnd, "up"});
    must({"ip", "-n", c.nameSpace, "link", "set", "lo", "up"});
    // The MAC is set before the link comes up and before the simulator, which is told the same
    // MAC, starts.
    must({"ip", "-n", c.nameSpace, "link", "set", c.cameraInterface, "address", c.mac, "mtu", std::to_string(c.mtu)});
    must({"ip", "-n", c.nameSpace, "addr", "add", c.cameraAddress + "/" + std::to_string(c.prefixLength), "dev",
          c.cameraInterface});
    must({"ip", "-n", c.nameSpace, "link", "set", c.cameraInterface, "up"});
    if (options.startSimulator)
        startSimulator(c);
    return c;
}

// Any simulator already running for this camera is stopped first, so there is at most one. It
// returns once a discovery is answered, and throws if the process exits or the time runs out,
// leaving no simulator recorded.
void TestBed::startSimulator(const Camera& camera, const std::vector<std::string>& extraArgs)
{
    stopSimulator(camera);
    const std::string path = camera.options.camsimPath.empty() ? defaultCamsimPath() : camera.options.camsimPath;
    // `ip netns exec` replaces itself with the program, so the pid returned by spawn is the
    // simulator's own and signals reach it directly.
    std::vector<std::string> argv = {"ip",         "netns",    "exec",       camera.nameSpace, path,
                                     "--interface", camera.cameraInterface, "--mac", camera.mac,
                                     "--stream-port", std::to_string(streamSourcePort)};
    argv.insert(argv.end(), camera.options.simulatorArgs.begin(), camera.options.simulatorArgs.end());
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    // Opened for appending, so the log keeps the output of earlier starts; the exception for an
    // early exit quotes the whole file.
    const int fd = ::open(camera.logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const pid_t pid = spawn(argv, fd);
    if (fd >= 0)
        ::close(fd);
    // Recorded before the wait for an answer, so that a time-out or a fatal signal meanwhile can
    // still end the process.
    simulatorPids_[size_t(camera.index)] = pid;
    registerPid(pid, true);
    const auto deadline = std::chrono::steady_clock::now() + camera.options.readyTimeout;
    while (std::chrono::steady_clock::now() < deadline)
    {
        int status;
        // WNOHANG makes this a poll. A match means the child has exited and is now reaped, so its
        // pid is dropped from both records at once.
        if (::waitpid(pid, &status, WNOHANG) == pid)
        {
            simulatorPids_[size_t(camera.index)] = 0;
            registerPid(pid, false);
            std::ifstream log(camera.logFile);
            std::stringstream text;
            text << log.rdbuf();
            throw std::runtime_error("test bed: camsim exited at start: " + text.str());
        }
        // Waits up to 200 ms for an answer, which also paces the loop.
        if (cameraAnswers(camera, std::chrono::milliseconds(200)))
            return;
    }
    stopSimulator(camera);
    throw std::runtime_error("test bed: camsim in " + camera.nameSpace + " did not answer a discovery in time (see " +
                             camera.logFile + ")");
}

void TestBed::stopSimulator(const Camera& camera)
{
    // A reference into the vector, so the assignment at the end clears the record itself.
    pid_t& pid = simulatorPids_[size_t(camera.index)];
    if (pid <= 0)
        return;
    ::kill(pid, SIGCONT);
    ::kill(pid, SIGTERM);
    // SIGCONT was sent first because a process frozen with SIGSTOP would not act on SIGTERM until
    // continued.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int status;
    // 0 means still running; the pid (now reaped) or an error ends the loop.
    while (::waitpid(pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    registerPid(pid, false);
    pid = 0;
}

void TestBed::restartSimulator(const Camera& camera, const std::vector<std::string>& extraArgs)
{
    stopSimulator(camera);
    startSimulator(camera, extraArgs);
}

bool TestBed::simulatorRunning(const Camera& camera) const
{
    const pid_t pid = simulatorPids_[size_t(camera.index)];
    // Signal 0 sends nothing and tests only that the pid exists. The check for a positive pid
    // matters, because kill with pid 0 addresses the caller's whole process group.
    return pid > 0 && ::kill(pid, 0) == 0;
}

pid_t TestBed::simulatorPid(const Camera& camera) const { return simulatorPids_[size_t(camera.index)]; }

void TestBed::signalSimulator(const Camera& camera, int signal)
{
    const pid_t pid = simulatorPids_[size_t(camera.index)];
    if (pid <= 0)
        throw std::runtime_error("test bed: camsim is not running");
    ::kill(pid, signal);
}

void TestBed::dropStreamPackets(const Camera& camera, double percent)
{
    // Written as a negation so that NaN, for which both comparisons are false, is rejected too.
    if (!(percent >= 0 && percent <= 100))
        throw std::invalid_argument("test bed: drop percentage must be 0..100");
    const auto nft = [&](std::vector<std::string> words) {
        std::vector<std::string> argv = {"ip", "netns", "exec", camera.nameSpace, "nft"};
        argv.insert(argv.end(), words.begin(), words.end());
        return argv;
    };
    // Removing the old table first makes a new call replace the percentage rather than add a
    // second rule. The result is ignored, as on the first call there is no table.
    run(nft({"delete", "table", "ip", "kvdrop"}));
    if (percent == 0)
        return;
    // 1.0 becomes 100: the rule draws a number from 0 to 9999 for each packet and drops it when
    // below 100, which is 1 %.
    const long threshold = std::lround(percent * 100); // of 10000
    must(nft({"add", "table", "ip", "kvdrop"}));
    // No shell is involved, so the braces and the semicolon are passed as plain words and need no
    // quoting.
    must(nft({"add", "chain", "ip", "kvdrop", "out", "{", "type", "filter", "hook", "output", "priority", "0", ";",
              "}"}));
    must(nft({"add", "rule", "ip", "kvdrop", "out", "udp", "sport", std::to_string(streamSourcePort), "numgen",
              "random", "mod", "10000", "<", std::to_string(threshold), "drop"}));
}

// Uses a table of its own, so it can be active together with dropStreamPackets. A new call
// replaces the previous choice of block; no value of `block` turns the dropping off.
void TestBed::dropFirstLeaders(const Camera& camera, uint16_t block)
{
    const auto nft = [&](std::vector<std::string> words) {
        std::vector<std::string> argv = {"ip", "netns", "exec", camera.nameSpace, "nft"};
        argv.insert(argv.end(), words.begin(), words.end());
        return argv;
    };
    run(nft({"delete", "table", "ip", "kvleader"}));
    must(nft({"add", "table", "ip", "kvleader"}));
    must(nft({"add", "chain", "ip", "kvleader", "out", "{", "type", "filter", "hook", "output", "priority", "0",
              ";", "}"}));
    // GVSP after the UDP header: status (0 on a first transmission; a resent one says 0x0100),
    // block id, then the format byte (1: leader).
    std::vector<std::string> rule = {"add", "rule", "ip", "kvleader", "out", "udp", "sport",
                                     std::to_string(streamSourcePort), "@th,64,16", "0", "@th,96,8", "1"};
    // Inserted ahead of the verdict: block 5 adds the condition that the 16 bits at offset 80
    // equal 5.
    if (block != 0)
        rule.insert(rule.end(), {"@th,80,16", std::to_string(block)});
    rule.emplace_back("drop");
    must(nft(rule));
}

bool TestBed::cameraAnswers(const Camera& camera, std::chrono::milliseconds timeout) const
{
    return addressAnswers(camera.cameraAddress, timeout);
}

uint64_t TestBed::linkDrops(const Camera& camera) const
{
    uint64_t drops = 0;
    for (const char* counter : {"tx_dropped", "rx_dropped"})
    {
        std::string out;
        // Read through a command in the camera namespace, because `ip netns exec` mounts a /sys
        // that shows that namespace's interfaces; this process's own /sys does not list the
        // camera's end.
        const std::string path = "/sys/class/net/" + camera.cameraInterface + "/statistics/" + counter;
        if (runInCamera(camera, {"cat", path}, &out) != 0)
            throw std::runtime_error("cannot read " + path + " in " + camera.nameSpace);
        drops += std::stoull(out);
    }
    return drops;
}

// Sends the request again on each pass, since one datagram may be lost or arrive before the
// simulator listens. A zero time-out sends nothing and returns false.
bool TestBed::addressAnswers(const std::string& address, std::chrono::milliseconds timeout)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(3956);
    to.sin_addr.s_addr = htonl(parseDotted(address));
    const uint8_t discovery[8] = {0x42, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < deadline)
    {
        ::sendto(fd, discovery, sizeof discovery, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        // Waits at most 100 ms before the next send: 250 ms left gives 100, 30 gives 30. The lower
        // bound of 1 covers a deadline that passed since the loop test, as a negative time-out
        // would make poll wait without limit.
        const auto slice = std::min<long>(
            100, std::max<long>(1, long(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count())));
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(slice)) > 0)
        {
            uint8_t buf[600];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // A datagram that is too short, carries other values in its third and fourth bytes or
            // comes from another address is ignored, and the loop asks again until the deadline.
            answered = n >= 8 && buf[2] == 0x00 && buf[3] == 0x03 && from.sin_addr.s_addr == to.sin_addr.s_addr;
        }
    }
    ::close(fd);
    return answered;
}

// Exit status, captured output and exceptions are those of run.
int TestBed::runInCamera(const Camera& camera, const std::vector<std::string>& argv, std::string* output) const
{
    std::vector<std::string> full = {"ip", "netns", "exec", camera.nameSpace};
    full.insert(full.end(), argv.begin(), argv.end());
    return run(full, output);
}

} // namespace kelva::testbed
