// Stall benchmark: how much of a stream each receive path absorbs while the receiving process is
// held up. The camera simulator streams Mono8 frames, paced to a line rate or as fast as it can;
// a receiver process (the protocol library, blocks assembled in place) takes them, and once
// frames flow it is stopped (SIGSTOP) for the stall and let go on (SIGCONT). Every thread of
// the process stands still meanwhile, its receive thread too, as when a consumer is descheduled,
// throttled by its CPU quota or frozen: the host must keep what arrives in the stream socket's
// receive buffer or the packet ring. Per run: frames sent, completed, incomplete, never
// delivered, and the datagrams the host dropped (the library's count).
//
// Run by hand, always inside a throw-away namespace:
//   testing/netns/isolated build/bench/stream-stall/kelva_bench_stream_stall
// KELVA_BENCH_MTU=1500|9000 (default 1500), KELVA_BENCH_FRAMES=640x480,2048x2048 (the default),
// KELVA_BENCH_LINES=100,1000,0 (Mbit/s, 0 unpaced; the default), KELVA_BENCH_STALLS=0.1,0.2,0.4
// (seconds; the default), KELVA_BENCH_PATHS=ring,socket (the default).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestBed.h"
#include "stream_runs.h"

using namespace kelva::testbed;
using namespace kelva_bench;

namespace
{

constexpr int kSeconds = 4;          // each receiver's run, from acquisition start
constexpr double kBeforeStall = 0.5; // the stall starts this long after the first frame
constexpr uint16_t kBuffers = 16;

std::vector<std::string> list(const char* variable, const char* fallback)
{
    const char* text = getenv(variable);
    std::stringstream in(text && *text ? text : fallback);
    std::vector<std::string> items;
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty())
            items.push_back(item);
    return items;
}

// The receiver process: one run of the library on the path its environment names; says
// "flowing" once the first frame came and its result as the last line.
int receive(char** argv)
{
    Camera cam;
    cam.cameraAddress = argv[0];
    cam.hostAddress = argv[1];
    cam.subnetMask = argv[2];
    cam.hostInterface = argv[3];
    const int mtu = atoi(argv[4]);
    const size_t payload = strtoull(argv[5], nullptr, 10);
    const Result r = run_library(cam, mtu, kSeconds, true, kBuffers, false, 0, payload, [] {
        printf("flowing\n");
        fflush(stdout);
    });
    printf("result %d %llu %llu %llu %lld %.3f\n", r.ok ? 1 : 0, (unsigned long long)r.sent,
           (unsigned long long)r.completed, (unsigned long long)r.incomplete, (long long)r.hostDrops, r.cpu);
    return r.ok ? 0 : 1;
}

struct StallRun
{
    Result result;
    double stalled = 0; // seconds the receiver was stopped, as measured
};

// Starts a receiver process on `path`, stops it for `stall` seconds once frames flow.
StallRun run_stalled(const Camera& cam, int mtu, size_t payload, const std::string& path, double stall)
{
    StallRun run;
    int out[2];
    if (pipe(out) != 0)
        return run;
    const std::string mtuText = std::to_string(mtu), payloadText = std::to_string(payload);
    const char* args[] = {"kelva_bench_stream_stall",
                          "--receive",
                          cam.cameraAddress.c_str(),
                          cam.hostAddress.c_str(),
                          cam.subnetMask.c_str(),
                          cam.hostInterface.c_str(),
                          mtuText.c_str(),
                          payloadText.c_str(),
                          nullptr};
    // The environment is made before the fork: the child only calls what is safe there.
    const std::string choice = std::string("KELVA_GEV_PACKET_RING=") + (path == "ring" ? "1" : "0");
    std::vector<const char*> environment;
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, "KELVA_GEV_PACKET_RING=", 22) != 0)
            environment.push_back(*e);
    environment.push_back(choice.c_str());
    environment.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execve("/proc/self/exe", const_cast<char* const*>(args),
               const_cast<char* const*>(environment.data()));
        _exit(127);
    }
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    char line[256];
    while (in && fgets(line, sizeof line, in))
    {
        if (strncmp(line, "flowing", 7) == 0)
        {
            std::this_thread::sleep_for(std::chrono::duration<double>(kBeforeStall));
            const auto from = std::chrono::steady_clock::now();
            kill(pid, SIGSTOP);
            std::this_thread::sleep_for(std::chrono::duration<double>(stall));
            kill(pid, SIGCONT);
            run.stalled = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        }
        int ok = 0;
        unsigned long long sent = 0, completed = 0, incomplete = 0;
        long long drops = -1;
        double cpu = 0;
        if (sscanf(line, "result %d %llu %llu %llu %lld %lf", &ok, &sent, &completed, &incomplete, &drops,
                   &cpu) == 6)
        {
            run.result.ok = ok != 0 && run.stalled > 0;
            run.result.sent = sent;
            run.result.completed = completed;
            run.result.incomplete = incomplete;
            run.result.hostDrops = drops;
            run.result.cpu = cpu;
        }
    }
    if (in)
        fclose(in);
    int status = 0;
    waitpid(pid, &status, 0);
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 8 && strcmp(argv[1], "--receive") == 0)
        return receive(argv + 2);
    try
    {
        requireIsolatedNamespace();
        const int mtu = getenv("KELVA_BENCH_MTU") ? atoi(getenv("KELVA_BENCH_MTU")) : 1500;
        printf("load average %s", load_average().c_str());
        printf("MTU %d, %d buffers, %d s per run, the receiver stopped %.1f s after its first frame\n", mtu,
               kBuffers, kSeconds, kBeforeStall);
        printf("%-10s %-8s %-6s %-7s %6s %9s %10s %5s %10s %8s\n", "frame", "line", "stall", "path", "sent",
               "completed", "incomplete", "lost", "host drops", "stalled");
        for (const std::string& frame : list("KELVA_BENCH_FRAMES", "640x480,2048x2048"))
        {
            const size_t x = frame.find('x');
            const uint32_t width = uint32_t(atoi(frame.c_str()));
            const uint32_t height = x == std::string::npos ? 0 : uint32_t(atoi(frame.c_str() + x + 1));
            if (!width || !height)
                throw std::runtime_error("KELVA_BENCH_FRAMES: WIDTHxHEIGHT expected, not " + frame);
            for (const std::string& line : list("KELVA_BENCH_LINES", "100,1000,0"))
            {
                TestBed bed;
                CameraOptions options;
                options.mtu = mtu;
                options.simulatorArgs = {"--width",
                                         std::to_string(width),
                                         "--height",
                                         std::to_string(height),
                                         "--pixel-format",
                                         "Mono8",
                                         "--fps",
                                         "0",
                                         "--packet-size-max",
                                         "9000"};
                if (atoi(line.c_str()) > 0)
                    options.simulatorArgs.insert(options.simulatorArgs.end(), {"--link-speed", line});
                const Camera& cam = bed.addCamera(options);
                const std::string lineName = atoi(line.c_str()) > 0 ? line + " Mb/s" : "unpaced";
                for (const std::string& stall : list("KELVA_BENCH_STALLS", "0.1,0.2,0.4"))
                    for (const std::string& path : list("KELVA_BENCH_PATHS", "ring,socket"))
                    {
                        const StallRun run =
                            run_stalled(cam, mtu, size_t(width) * height, path, atof(stall.c_str()));
                        const Result& r = run.result;
                        printf("%-10s %-8s %-6s %-7s %6llu %9llu %10llu %5lld %10lld %7.3fs%s\n",
                               frame.c_str(), lineName.c_str(), stall.c_str(), path.c_str(),
                               (unsigned long long)r.sent, (unsigned long long)r.completed,
                               (unsigned long long)r.incomplete,
                               (long long)r.sent - (long long)(r.completed + r.incomplete),
                               (long long)r.hostDrops, run.stalled, r.ok ? "" : "  [run failed]");
                        fflush(stdout);
                    }
            }
        }
    }
    catch (const std::exception& e)
    {
        fprintf(stderr, "kelva_bench_stream_stall: %s\n", e.what());
        return 1;
    }
    return 0;
}
