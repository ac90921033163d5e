// What the streaming benchmarks share: the simulated camera they stream from, the protocol
// library receiving alone, the Aravis test tool as a peer, and the CPU accounting of a run.
// Header only: each benchmark is one program and includes this once.
#pragma once

#include <arpa/inet.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "DeviceRegisters.h"
#include "TestBed.h"
#include "camera_tables.h"
#include "q7m_gev.h"
#include "thread_times.h"

namespace kelva_bench
{

constexpr uint8_t kCam = 1;
constexpr uint32_t kWidth = 2048, kHeight = 2048;
constexpr size_t kPayload = size_t(kWidth) * kHeight;

struct Result
{
    std::string receiver;
    uint64_t sent = 0, completed = 0, incomplete = 0;
    double cpu = 0;           // whole receiver process, user + system
    double threadCpu = -1;    // the protocol library's receive thread alone
    int64_t udpDrops = -1;  // datagrams the namespace's UDP sockets dropped; -1 not counted
    int64_t ringTaken = -1; // datagrams the ring took, discarded by the stream socket's filter
    int64_t hostDrops = -1; // datagrams the receiver's host dropped, as the library counts them
    double grabCpu = -1;    // the thread that takes and gives back the frames, alone
    std::string path;       // our receive path, "ring" or "socket"; empty for the peer
    std::string threads;    // CPU ms per frame of each thread of an in-process receiver
    bool ok = false;
};

// A run's result under the receiver's name, as the table prints it.
inline Result named(Result r, const char* receiver)
{
    r.receiver = receiver;
    return r;
}

// The machine's load averages (1, 5, 15 minutes), to print beside the figures.
inline std::string load_average()
{
    char text[64] = {0};
    if (FILE* f = fopen("/proc/loadavg", "r"))
    {
        if (!fgets(text, sizeof text, f))
            text[0] = 0;
        fclose(f);
    }
    const std::string s(text);
    const size_t third = s.find(' ', s.find(' ', s.find(' ') + 1) + 1);
    return third == std::string::npos ? s : s.substr(0, third) + "\n";
}

// CPU seconds of the calling thread.
inline double thread_cpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

inline double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }
inline double cpu_of(const rusage& r) { return seconds(r.ru_utime) + seconds(r.ru_stime); }

// The simulator streaming kWidth x kHeight Mono8 as fast as it can.
inline std::vector<std::string> simulator_args()
{
    return {"--width", std::to_string(kWidth), "--height", std::to_string(kHeight), "--pixel-format", "Mono8",
            "--fps", "0"};
}

inline uint32_t address(const std::string& dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted.c_str(), &a);
    return a.s_addr;
}

inline void print_log(uint8_t, const char* text, uint8_t) { fprintf(stderr, "%s\n", text); }

// verbose: KELVA_BENCH_LOG=1 shows the receiver's warnings and errors on standard error, and a
// failed open is said there.
inline bool open_camera(const kelva::testbed::Camera& cam, bool verbose)
{
    CONNECTION c{};
    c.IP_CANCam = address(cam.cameraAddress);
    c.AdapterIP = address(cam.hostAddress);
    c.AdapterMask = address(cam.subnetMask);
    snprintf(c.AdapterName, sizeof c.AdapterName, "%s", cam.hostInterface.c_str());
    const GEV_STATUS s =
        GEVInit(kCam, &c, verbose && getenv("KELVA_BENCH_LOG") ? print_log : nullptr, 0, GEV_ACCESS_CONTROL);
    if (verbose && s != STATUS_SUCCESS)
        fprintf(stderr, "open failed: 0x%04X\n", unsigned(s));
    return s == STATUS_SUCCESS;
}

// The simulator's own count of frames sent.
inline uint32_t frames_sent(const kelva::testbed::Camera& cam, bool verbose)
{
    uint32_t v = 0;
    if (open_camera(cam, verbose))
    {
        GEVReadRegister(kCam, kelva::camsim::reg::FramesSent, 1, &v);
        GEVClose(kCam);
    }
    return v;
}

// The protocol library receiving alone. ring: blocks are assembled in place in the caller's
// buffers (GEVGetImageRingBuffer); else each block is copied into the caller's buffer on delivery
// (GEVGetImageBuffer).
// resend_limit 0 keeps the default budget; payload is the block size the camera sends;
// `flowing` is called once, when the first frame has come.
inline Result run_library(const kelva::testbed::Camera& cam, int mtu, int duration, bool ring, uint16_t buffer_count,
                          bool verbose, uint32_t resend_limit = 0, size_t payload = kPayload,
                          const std::function<void()>& flowing = {})
{
    namespace reg = kelva::camsim::reg;
    Result r;
    const uint32_t before = frames_sent(cam, verbose);
    if (!open_camera(cam, verbose))
        return r;
    uint32_t scps = uint32_t(mtu);
    GEVWriteRegister(kCam, reg::Scps, 1, &scps);
    GEVSetPacketResend(kCam, 1);
    if (resend_limit)
    {
        GEV_CHANNEL_PARAM param{};
        GEVGetChannelParameter(kCam, &param);
        param.resend_limit = resend_limit;
        GEVSetChannelParameter(kCam, param);
    }
    std::vector<std::vector<uint8_t>> buffers(ring ? buffer_count : 0, std::vector<uint8_t>(payload));
    for (uint16_t i = 0; i < buffers.size(); ++i)
    {
        GEVSetRingBuffer(kCam, 0, buffers[i].data());
        GEVQueueRingBuffer(kCam, i);
    }
    if (!ring)
        GEVSetBufferCount(kCam, buffer_count);
    if (GEVOpenStreamChannel(kCam, 0, 0, 0) != STATUS_SUCCESS ||
        GEVAcquisitionStartEx(kCam, 0, uint32_t(payload), 0, 0, 0) != STATUS_SUCCESS)
    {
        GEVClose(kCam);
        return r;
    }
    std::vector<uint8_t> image(ring ? 0 : payload);
    rusage r0{}, r1{};
    const auto threads0 = thread_times();
    getrusage(RUSAGE_SELF, &r0);
    clockid_t thread_clock{};
    const bool have_thread_clock =
        pthread_getcpuclockid(cam_param[kCam - 1].receive_thread.native_handle(), &thread_clock) == 0;
    uint32_t one = 1;
    GEVWriteRegister(kCam, reg::AcquisitionStart, 1, &one);
    bool announced = false;
    // One delivery; false once nothing more comes.
    auto take = [&]() {
        GEV_STATUS s;
        if (ring)
        {
            uint16_t index = 0;
            s = GEVGetImageRingBuffer(kCam, nullptr, &index);
            if (s == STATUS_SUCCESS || s == STATUS_GRAB_ERROR || s == STATUS_DIFFERENT_IMAGE_HEADER)
                GEVQueueRingBuffer(kCam, index);
        }
        else
            s = GEVGetImageBuffer(kCam, nullptr, image.data());
        if (s == STATUS_SUCCESS)
            ++r.completed;
        else if (s == STATUS_GRAB_ERROR || s == STATUS_DIFFERENT_IMAGE_HEADER)
            ++r.incomplete;
        if (flowing && !announced && r.completed + r.incomplete > 0)
        {
            announced = true;
            flowing();
        }
        return s != STATUS_TIMEOUT && s != STATUS_HEARTBEAT_READ_ERROR;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(duration);
    while (std::chrono::steady_clock::now() < end)
        take();
    GEVWriteRegister(kCam, reg::AcquisitionStop, 1, &one);
    // Take what the camera sent before it stopped, so that only real losses count as lost.
    while (take())
    {
    }
    timespec ts{};
    if (have_thread_clock && clock_gettime(thread_clock, &ts) == 0)
        r.threadCpu = double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    getrusage(RUSAGE_SELF, &r1);
    const auto threads1 = thread_times();
    r.threads = thread_share(threads0, threads1, r.completed + r.incomplete);
    uint64_t host_drops = 0;
    if (GEVGetHostDrops(kCam, &host_drops) == STATUS_SUCCESS)
        r.hostDrops = int64_t(host_drops);
    GEVAcquisitionStopEx(kCam, 0);
    GEVReleaseRingBuffer(kCam);
    GEVClose(kCam);
    r.cpu = cpu_of(r1) - cpu_of(r0) - bench_cpu(threads0, threads1);
    r.sent = frames_sent(cam, verbose) - before;
    r.ok = true;
    return r;
}

// The Aravis test tool as a separate process: its own counts, its CPU from wait4.
// socket_mode: plain sockets; else its default packet-socket mode.
inline Result run_aravis(const kelva::testbed::Camera& cam, int mtu, int duration, bool socket_mode, bool verbose)
{
    Result r;
    const uint32_t before = frames_sent(cam, verbose);
    int out[2];
    if (pipe(out) != 0)
        return r;
    const std::string d = "--duration=" + std::to_string(duration);
    const std::string size = std::to_string(mtu);
    std::vector<const char*> argv = {"arv-camera-test-0.8", "-n", cam.cameraAddress.c_str(), d.c_str(), "-j", "never",
                                     "-i", size.c_str()};
    if (socket_mode)
        argv.push_back("--no-packet-socket");
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        close(out[0]);
        execvp(argv[0], const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    r.cpu = cpu_of(usage);
    auto value = [&](const char* key) -> uint64_t {
        const size_t at = text.find(key);
        if (at == std::string::npos)
            return 0;
        const size_t eq = text.find('=', at);
        return eq == std::string::npos ? 0 : strtoull(text.c_str() + eq + 1, nullptr, 10);
    };
    r.completed = value("n_completed_buffers");
    r.incomplete = value("n_failures");
    r.sent = frames_sent(cam, verbose) - before;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!r.ok)
        fprintf(stderr, "%s", text.c_str());
    return r;
}

} // namespace kelva_bench
