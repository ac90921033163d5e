// Streaming through the GenTL producer file: the camera simulator sends 2048 x 2048 Mono8, and in
// turn the producer file (16 announced buffers, requeued at once), the camera API, the Python
// module, the protocol library receiving alone (copy on delivery and in place), and the Aravis
// test tool (its default packet-socket mode and socket mode) take the same stream for the same
// time, at MTU 1500 and 9000, unpaced and paced to a 10 Gbit/s link. Our receivers run on each
// receive path in turn: the packet ring and the UDP socket. Then the loss-repair table
// (loss_table.h): the simulator's own drop of first transmissions, through the producer file and
// the library.
//
// Per run: frames the simulator sent (its own counter), completed, incomplete, never delivered,
// the receiver's CPU (user + system of the receiving process, less the benchmark's own sampling
// thread for the receivers in this process) per completed frame, the datagrams
// the receiving host dropped as our library counts them, and the UDP drops of the namespace's
// sockets (socket_drops.h), so a frame never delivered shows whether the receiving host or the
// sender lost it. KELVA_BENCH_ROUNDS=n runs the receivers of a cell n times in turn; each cell
// ends with the medians and their CPU per frame over the Aravis default mode's and over the
// producer file's on the same path.
//
// Run by hand, always inside a throw-away namespace:
//   testing/netns/isolated build/bench/gentl-stream/kelva_bench_gentl_stream [seconds] [kelva]
// `kelva` skips the peer runs; KELVA_BENCH_MTU=1500|9000 and KELVA_BENCH_PACING=paced|unpaced
// narrow the matrix; KELVA_BENCH_PATHS=ring|socket|both (default both) picks our receive paths;
// KELVA_BENCH_GSO=1 makes the simulator segment (runs of datagrams handed to its stack at once);
// KELVA_BENCH_LOSS=0 skips the loss runs, KELVA_BENCH_LOSS=only runs just them
// (KELVA_BENCH_LINK=Mbit/s sets their link, default 1000);
// KELVA_BENCH_THREADS=1 shows the CPU per frame of each thread of the in-process receivers;
// KELVA_BENCH_PACKET_TIMEOUT sets the stream's packet time-out (ms) for the producer runs.
#include "Cti.h"
#include "DeviceRegisters.h"
#include "TestBed.h"
#include "api_receiver.h"
#include "cell_summary.h"
#include "loss_table.h"
#include "socket_drops.h"
#include "stream_runs.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kelva::testbed;
using namespace GenTL;
using namespace kelva_bench;
using kelva_test::Cti;
namespace reg = kelva::camsim::reg;

namespace
{

// Custom stream info: datagrams the host dropped before the library read them, this acquisition.
constexpr int32_t kStreamInfoHostDrops = 5491;

GC_ERROR write_be(Cti& tl, void* port, uint64_t address, uint32_t value)
{
    uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    size_t size = 4;
    return tl.GCWritePort(port, address, b, &size);
}

// resendCount < 0 keeps the default.
Result run_producer(Cti& tl, const Camera& cam, int mtu, int duration, int resendCount, const char* name)
{
    Result r;
    r.receiver = name;
    const uint32_t before = frames_sent(cam, false);
    void* system = nullptr;
    void* iface = nullptr;
    void* device = nullptr;
    void* stream = nullptr;
    void* event = nullptr;
    bool8_t changed = 0;
    uint32_t count = 0;
    if (tl.GCInitLib() != GC_ERR_SUCCESS || tl.TLOpen(&system) != GC_ERR_SUCCESS ||
        tl.TLUpdateInterfaceList(system, &changed, 0) != GC_ERR_SUCCESS ||
        tl.TLGetNumInterfaces(system, &count) != GC_ERR_SUCCESS)
        return r;
    for (uint32_t i = 0; i < count && !iface; ++i)
    {
        char id[512] = {0};
        size_t size = sizeof id;
        tl.TLGetInterfaceID(system, i, id, &size);
        if (std::string(id).find(cam.hostInterface) != std::string::npos)
            tl.TLOpenInterface(system, id, &iface);
    }
    char device_id[512] = {0};
    char stream_id[256] = {0};
    size_t size = sizeof device_id;
    if (!iface || tl.IFUpdateDeviceList(iface, &changed, 1000) != GC_ERR_SUCCESS ||
        tl.IFGetDeviceID(iface, 0, device_id, &size) != GC_ERR_SUCCESS ||
        tl.IFOpenDevice(iface, device_id, DEVICE_ACCESS_CONTROL, &device) != GC_ERR_SUCCESS)
    {
        fprintf(stderr, "open through the producer failed: %s\n", tl.LastError().c_str());
        tl.GCCloseLib();
        return r;
    }
    void* port = nullptr;
    tl.DevGetPort(device, &port);
    // Every receiver gets the same packet size: the link's MTU.
    write_be(tl, port, reg::Scps, uint32_t(mtu));
    size = sizeof stream_id;
    tl.DevGetDataStreamID(device, 0, stream_id, &size);
    tl.DevOpenDataStream(device, stream_id, &stream);
    if (resendCount >= 0)
    {
        uint32_t value = uint32_t(resendCount);
        size = 4;
        tl.GCWritePort(stream, 0x50000024, &value, &size); // qvMaxPacketResendCount
    }
    if (const char* timeout = getenv("KELVA_BENCH_PACKET_TIMEOUT"))
    {
        uint32_t value = uint32_t(atoi(timeout));
        size = 4;
        tl.GCWritePort(stream, 0x50000020, &value, &size); // qvStreamChannelTimeout, ms
    }
    // Buffers of the camera's payload size (the loss table streams other frame sizes too).
    uint8_t be[4] = {0};
    size = sizeof be;
    tl.GCReadPort(port, reg::PayloadSize, be, &size);
    const size_t payload = (size_t(be[0]) << 24) | (size_t(be[1]) << 16) | (size_t(be[2]) << 8) | be[3];
    for (int i = 0; i < 16; ++i)
    {
        void* buffer = nullptr;
        tl.DSAllocAndAnnounceBuffer(stream, payload, nullptr, &buffer);
        tl.DSQueueBuffer(stream, buffer);
    }
    tl.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event);
    if (tl.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) != GC_ERR_SUCCESS)
    {
        fprintf(stderr, "start failed: %s\n", tl.LastError().c_str());
        tl.GCCloseLib();
        return r;
    }
    rusage r0{}, r1{};
    const auto threads0 = thread_times();
    getrusage(RUSAGE_SELF, &r0);
    const double grab0 = thread_cpu();
    write_be(tl, port, reg::AcquisitionStart, 1);
    auto take = [&](uint64_t timeout) {
        S_EVENT_NEW_BUFFER data{};
        size_t n = sizeof data;
        if (tl.EventGetData(event, &data, &n, timeout) != GC_ERR_SUCCESS)
            return false;
        bool8_t incomplete = 0;
        INFO_DATATYPE type = 0;
        n = sizeof incomplete;
        tl.DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE, &type, &incomplete, &n);
        ++(incomplete ? r.incomplete : r.completed);
        tl.DSQueueBuffer(stream, data.BufferHandle);
        return true;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(duration);
    while (std::chrono::steady_clock::now() < end)
        take(500);
    write_be(tl, port, reg::AcquisitionStop, 1);
    while (take(1500))
    {
    }
    r.grabCpu = thread_cpu() - grab0;
    getrusage(RUSAGE_SELF, &r1);
    const auto threads1 = thread_times();
    r.threads = thread_share(threads0, threads1, r.completed + r.incomplete);
    uint64_t hostDrops = 0;
    INFO_DATATYPE type = 0;
    size = sizeof hostDrops;
    if (tl.DSGetInfo(stream, kStreamInfoHostDrops, &type, &hostDrops, &size) == GC_ERR_SUCCESS)
        r.hostDrops = int64_t(hostDrops);
    tl.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT);
    tl.DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD);
    tl.DSClose(stream);
    tl.DevClose(device);
    tl.GCCloseLib();
    r.cpu = cpu_of(r1) - cpu_of(r0) - bench_cpu(threads0, threads1);
    r.sent = frames_sent(cam, false) - before;
    r.ok = true;
    return r;
}

bool switched_on(const char* variable)
{
    const char* v = getenv(variable);
    return v && atoi(v) != 0;
}

// A count, or "n/a" where the run could not take it.
std::string count_text(int64_t n) { return n < 0 ? "n/a" : std::to_string(n); }

void print(const Result& r, int mtu, const char* pacing)
{
    const double per_frame = r.completed ? r.cpu / double(r.completed) * 1000.0 : 0;
    printf("MTU %4d %-8s %-37s sent %6llu  completed %6llu  incomplete %5llu  lost %5lld  CPU %7.3f s  "
           "(%6.2f ms/frame)  host drops %s  UDP drops %s",
           mtu, pacing, r.receiver.c_str(), (unsigned long long)r.sent, (unsigned long long)r.completed,
           (unsigned long long)r.incomplete, (long long)r.sent - (long long)(r.completed + r.incomplete), r.cpu,
           per_frame, count_text(r.hostDrops).c_str(), count_text(r.udpDrops).c_str());
    if (r.receiver == kAravisDefault)
        printf(" (its unread socket)");
    if (r.path == "ring")
        printf("  ring took %s", count_text(r.ringTaken).c_str());
    else if (r.path == "ring refused")
        printf("  [ring refused: socket path]");
    if (r.grabCpu >= 0)
        printf("  grab thread %.1f us/frame", grab_us(r));
    printf("%s\n", r.ok ? "" : "  [run failed]");
    if (switched_on("KELVA_BENCH_THREADS") && !r.threads.empty())
        printf("    threads, CPU ms per frame: %s\n", r.threads.c_str());
    fflush(stdout);
}

bool wanted(const char* variable, const std::string& value)
{
    const char* v = getenv(variable);
    return !v || value == v;
}

// Our receive paths to run, from KELVA_BENCH_PATHS: ring, socket or both (the default).
std::vector<std::string> receive_paths()
{
    const char* v = getenv("KELVA_BENCH_PATHS");
    const std::string paths = v ? v : "both";
    if (paths == "ring" || paths == "socket")
        return {paths};
    if (paths != "both")
        throw std::runtime_error("KELVA_BENCH_PATHS is ring, socket or both, not \"" + paths + "\"");
    return {"ring", "socket"};
}

// Our receivers read the switch at each acquisition start; the Python receiver inherits it.
void use_path(const std::string& path) { setenv("KELVA_GEV_PACKET_RING", path == "ring" ? "1" : "0", 1); }

// One receiver's run with the UDP drops counted over it, printed and kept for the cell's
// summary. path: our receive path, empty for the peer.
void measure(std::vector<Result>& cell, int mtu, const char* pacing, const Camera& cam, const std::string& path,
             const std::function<Result()>& run)
{
    SocketDrops drops(cam.cameraAddress);
    Result r = run();
    const DropReading d = read_drops(path, drops.Stop());
    r.path = d.path;
    r.udpDrops = d.udpDrops;
    r.ringTaken = d.ringTaken;
    if (r.path == "ring refused")
        fprintf(stderr, "%s: the receiver opened no packet socket; its ring was refused\n", r.receiver.c_str());
    print(r, mtu, pacing);
    cell.push_back(r);
}

void print_legend(const std::vector<std::string>& paths, bool gso)
{
    printf("load average %s", load_average().c_str());
    printf("receive paths:");
    for (const std::string& p : paths)
        printf(" %s", p.c_str());
    printf("; simulator: %s\n", gso ? "segmenting sender (--gso)" : "datagram by datagram");
    printf("host drops: datagrams the receiving host dropped before our library read them (ring full, or the\n"
           "  socket queue full), as the library counts them; n/a where the receiver does not expose the count.\n"
           "UDP drops: /proc/net/udp drops of this namespace's sockets over the run, less our ring-path stream\n"
           "  socket, whose filter discards the datagrams the ring took (\"ring took\"). The Aravis default\n"
           "  mode receives on a packet socket: its UDP drops are its stream socket, which it leaves unread.\n");
    fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const int duration = argc > 1 ? atoi(argv[1]) : 5;
    const bool only_ours = argc > 2 && strcmp(argv[2], "kelva") == 0;
    const int rounds = getenv("KELVA_BENCH_ROUNDS") ? std::max(1, atoi(getenv("KELVA_BENCH_ROUNDS"))) : 1;
    try
    {
        requireIsolatedNamespace();
        const std::vector<std::string> paths = receive_paths();
        const bool gso = switched_on("KELVA_BENCH_GSO");
        const char* original = getenv("KELVA_GEV_PACKET_RING");
        const std::string originalPath = original ? original : "";
        Cti tl(KELVA_CTI_PATH);
        const bool only_loss = getenv("KELVA_BENCH_LOSS") && strcmp(getenv("KELVA_BENCH_LOSS"), "only") == 0;
        if (!only_loss)
            print_legend(paths, gso);
        for (int mtu : {1500, 9000})
        {
            if (only_loss)
                break;
            if (!wanted("KELVA_BENCH_MTU", std::to_string(mtu)))
                continue;
            for (const char* pacing : {"paced", "unpaced"})
            {
                if (!wanted("KELVA_BENCH_PACING", pacing))
                    continue;
                TestBed bed;
                CameraOptions options;
                options.mtu = mtu;
                options.simulatorArgs = simulator_args();
                options.simulatorArgs.insert(options.simulatorArgs.end(), {"--packet-size-max", "9000"});
                if (strcmp(pacing, "paced") == 0)
                    options.simulatorArgs.insert(options.simulatorArgs.end(), {"--link-speed", "10000"});
                if (gso)
                    options.simulatorArgs.push_back("--gso");
                const Camera& cam = bed.addCamera(options);
                constexpr uint16_t kBuffers = 16;
                std::vector<Result> cell;
                for (int round = 0; round < rounds; ++round)
                {
                    for (const std::string& path : paths)
                    {
                        use_path(path);
                        const auto label = [&](const char* receiver) { return std::string(receiver) + ", " + path; };
                        measure(cell, mtu, pacing, cam, path, [&] {
                            return run_producer(tl, cam, mtu, duration, -1, label("GenTL producer file").c_str());
                        });
                        measure(cell, mtu, pacing, cam, path,
                                [&] { return named(run_api(cam, mtu, duration), label("camera API").c_str()); });
                        measure(cell, mtu, pacing, cam, path,
                                [&] { return named(run_python(cam, mtu, duration), label("Python module").c_str()); });
                        measure(cell, mtu, pacing, cam, path, [&] {
                            return named(run_library(cam, mtu, duration, false, kBuffers, false),
                                         label("protocol library, copy").c_str());
                        });
                        measure(cell, mtu, pacing, cam, path, [&] {
                            return named(run_library(cam, mtu, duration, true, kBuffers, false),
                                         label("protocol library, in place").c_str());
                        });
                    }
                    if (only_ours)
                        continue;
                    measure(cell, mtu, pacing, cam, "",
                            [&] { return named(run_aravis(cam, mtu, duration, false, false), kAravisDefault); });
                    measure(cell, mtu, pacing, cam, "",
                            [&] { return named(run_aravis(cam, mtu, duration, true, false), "Aravis, socket mode"); });
                }
                summarize(cell, mtu, pacing);
            }
        }
        // The loss table runs on the path the caller's environment chose.
        if (original)
            setenv("KELVA_GEV_PACKET_RING", originalPath.c_str(), 1);
        else
            unsetenv("KELVA_GEV_PACKET_RING");
        if (wanted("KELVA_BENCH_LOSS", "1") || only_loss)
            run_loss_table(duration, [&](const Camera& cam, int mtu, int limit) {
                return run_producer(tl, cam, mtu, duration, limit, "GenTL producer file");
            });
    }
    catch (const std::exception& e)
    {
        fprintf(stderr, "kelva_bench_gentl_stream: %s\n", e.what());
        return 1;
    }
    return 0;
}
