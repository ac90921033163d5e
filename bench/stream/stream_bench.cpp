// Streaming benchmark on the namespace test bed: the camera simulator streams 2048 x 2048 Mono8
// as fast as it can; our receiver and the Aravis test tool (socket mode, and its packet-socket
// mode) take the same stream in turn. Prints frames sent, completed, incomplete and the
// receiver's CPU seconds per run, and the CPU-per-frame ratio.
//
// Run by hand, always inside a throw-away namespace:
//   testing/netns/isolated build/bench/stream/kelva_bench_stream [seconds]
#include <arpa/inet.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceRegisters.h"
#include "TestBed.h"
#include "q7m_gev.h"
#include "stream_camera.h"

using namespace kelva::testbed;
namespace reg = kelva::camsim::reg;

namespace
{

constexpr uint8_t kCam = 1;
constexpr uint32_t kWidth = 2048, kHeight = 2048;

struct Result
{
    std::string receiver;
    uint64_t sent = 0, completed = 0, incomplete = 0;
    double cpu = 0;           // whole receiver process, user + system
    double threadCpu = -1;    // our receive thread alone
    bool ok = false;
};

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }
double cpu_of(const rusage& r) { return seconds(r.ru_utime) + seconds(r.ru_stime); }

uint32_t address(const std::string& dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted.c_str(), &a);
    return a.s_addr;
}

void print_log(uint8_t, const char* text, uint8_t) { fprintf(stderr, "%s\n", text); }

bool open_camera(const Camera& cam)
{
    CONNECTION c{};
    c.IP_CANCam = address(cam.cameraAddress);
    c.AdapterIP = address(cam.hostAddress);
    c.AdapterMask = address(cam.subnetMask);
    snprintf(c.AdapterName, sizeof c.AdapterName, "%s", cam.hostInterface.c_str());
    // KELVA_BENCH_LOG=1 shows the receiver's warnings and errors on standard error.
    const GEV_STATUS s = GEVInit(kCam, &c, getenv("KELVA_BENCH_LOG") ? print_log : nullptr, 0, GEV_ACCESS_CONTROL);
    if (s != STATUS_SUCCESS)
        fprintf(stderr, "open failed: 0x%04X\n", unsigned(s));
    return s == STATUS_SUCCESS;
}

uint32_t frames_sent(const Camera& cam)
{
    uint32_t v = 0;
    if (open_camera(cam))
    {
        GEVReadRegister(kCam, reg::FramesSent, 1, &v);
        GEVClose(kCam);
    }
    return v;
}

// ring: blocks are assembled in place in the caller's buffers (GEVGetImageRingBuffer); else
// each block is copied into the caller's buffer on delivery (GEVGetImageBuffer).
Result run_ours(const Camera& cam, int mtu, int duration, bool ring)
{
    Result r;
    r.receiver = ring ? "Kelva (ring, in place)" : "Kelva (copy on delivery)";
    const uint32_t before = frames_sent(cam);
    if (!open_camera(cam))
        return r;
    uint32_t scps = uint32_t(mtu);
    GEVWriteRegister(kCam, reg::Scps, 1, &scps);
    GEVSetPacketResend(kCam, 1);
    constexpr uint16_t kBuffers = 32; // room for the consumer's own hiccups
    std::vector<std::vector<uint8_t>> buffers(ring ? kBuffers : 0, std::vector<uint8_t>(size_t(kWidth) * kHeight));
    for (uint16_t i = 0; i < buffers.size(); ++i)
    {
        GEVSetRingBuffer(kCam, 0, buffers[i].data());
        GEVQueueRingBuffer(kCam, i);
    }
    if (!ring)
        GEVSetBufferCount(kCam, kBuffers);
    if (GEVOpenStreamChannel(kCam, 0, 0, 0) != STATUS_SUCCESS ||
        GEVAcquisitionStartEx(kCam, 0, kWidth * kHeight, 0, 0, 0) != STATUS_SUCCESS)
    {
        GEVClose(kCam);
        return r;
    }
    std::vector<uint8_t> image(ring ? 0 : size_t(kWidth) * kHeight);
    rusage r0{}, r1{};
    getrusage(RUSAGE_SELF, &r0);
    clockid_t thread_clock{};
    const bool have_thread_clock =
        pthread_getcpuclockid(cam_param[kCam - 1].receive_thread.native_handle(), &thread_clock) == 0;
    uint32_t one = 1;
    GEVWriteRegister(kCam, reg::AcquisitionStart, 1, &one);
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
    GEVAcquisitionStopEx(kCam, 0);
    GEVReleaseRingBuffer(kCam);
    GEVClose(kCam);
    r.cpu = cpu_of(r1) - cpu_of(r0);
    r.sent = frames_sent(cam) - before;
    r.ok = true;
    return r;
}

Result run_aravis(const Camera& cam, int mtu, int duration, bool socket_mode)
{
    Result r;
    r.receiver = socket_mode ? "Aravis (socket)" : "Aravis (packet socket)";
    const uint32_t before = frames_sent(cam);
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
    r.sent = frames_sent(cam) - before;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!r.ok)
        fprintf(stderr, "%s", text.c_str());
    return r;
}

void print(const Result& r, int mtu)
{
    const double per_frame = r.completed ? r.cpu / double(r.completed) * 1000.0 : 0;
    printf("MTU %4d  %-26s sent %6llu  completed %6llu  incomplete %6llu  lost %6lld  CPU %7.3f s  (%6.3f ms/frame)",
           mtu, r.receiver.c_str(), (unsigned long long)r.sent, (unsigned long long)r.completed,
           (unsigned long long)r.incomplete, (long long)r.sent - (long long)(r.completed + r.incomplete), r.cpu,
           per_frame);
    if (r.threadCpu >= 0)
        printf("  receive thread %.3f s", r.threadCpu);
    printf("%s\n", r.ok ? "" : "  [run failed]");
}

} // namespace

int main(int argc, char** argv)
{
    const int duration = argc > 1 ? atoi(argv[1]) : 10;
    const bool only_ours = argc > 2 && strcmp(argv[2], "kelva") == 0;
    try
    {
        requireIsolatedNamespace();
        for (int mtu : {1500, 9000})
        {
            if (getenv("KELVA_BENCH_MTU") && atoi(getenv("KELVA_BENCH_MTU")) != mtu)
                continue;
            TestBed bed;
            CameraOptions options;
            options.mtu = mtu;
            options.simulatorArgs = {"--width", std::to_string(kWidth), "--height", std::to_string(kHeight),
                                     "--pixel-format", "Mono8", "--fps", "0", "--packet-size-max", "9000"};
            const Camera& cam = bed.addCamera(options);
            const Result ours = run_ours(cam, mtu, duration, true);
            print(ours, mtu);
            print(run_ours(cam, mtu, duration, false), mtu);
            if (only_ours)
                continue;
            const Result socket = run_aravis(cam, mtu, duration, true);
            print(socket, mtu);
            const Result packet = run_aravis(cam, mtu, duration, false);
            print(packet, mtu);
            if (ours.completed && socket.completed && ours.cpu > 0)
                printf("MTU %4d  CPU per completed frame, Aravis socket mode / Kelva ring: %.2f\n", mtu,
                       (socket.cpu / double(socket.completed)) / (ours.cpu / double(ours.completed)));
            fflush(stdout);
        }
    }
    catch (const std::exception& e)
    {
        fprintf(stderr, "kelva_bench_stream: %s\n", e.what());
        return 1;
    }
    return 0;
}
