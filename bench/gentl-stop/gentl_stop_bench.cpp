// Stop time through the producer file against the camera simulator (640 x 480 Mono8, 8 buffers):
//   idle       DSStopAcquisition while the engine waits for a block the camera does not send
//   streaming  DSStopAcquisition with the camera sending at 30 fps
//   cycle      open device and stream, announce, start, one frame, stop, close stream and device
// Each is run `repeats` times; the table gives the median and the largest time in ms.
//
// Run by hand, always inside a throw-away namespace:
//   testing/netns/isolated build/bench/gentl-stop/kelva_bench_gentl_stop [repeats]
// KELVA_BENCH_CTI names another producer file to measure (e.g. one built from an older commit).
#include "Cti.h"
#include "TestBed.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace kelva::testbed;
using namespace GenTL;
using kelva_test::Cti;

namespace
{

// Camera register addresses, reached through the device's port with read_be and write_be.
constexpr uint64_t reg_payload = 0x1000C;
constexpr uint64_t reg_acquisition_start = 0x10014;
constexpr uint64_t reg_acquisition_stop = 0x10018;
constexpr size_t kBuffers = 8;

using Clock = std::chrono::steady_clock;

// A duration of double keeps the fraction of a millisecond, and the steady clock is not moved by
// changes to the wall clock.
double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sends the most significant byte first whatever the host's byte order: the value 1 goes out as 00
// 00 00 01.
GC_ERROR write_be(Cti& tl, void* port, uint64_t address, uint32_t value)
{
    uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    size_t size = 4;
    return tl.GCWritePort(port, address, b, &size);
}

// Inverse of write_be: 00 04 B0 00 gives 307200, the payload of a 640 x 480 Mono8 frame. Each high
// byte is widened to uint32_t before its shift, since shifting a promoted int by 24 could reach
// the sign bit.
uint32_t read_be(Cti& tl, void* port, uint64_t address)
{
    uint8_t b[4] = {0};
    size_t size = 4;
    tl.GCReadPort(port, address, b, &size);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

// What stays open across all runs: the library, the system, the interface and the found device id.
// timed_cycle can therefore reopen the device without timing discovery. It refers to the Cti,
// which must outlive it.
struct Session
{
    Cti& tl;
    void* system = nullptr;
    void* iface = nullptr;
    std::string device_id;

    // The calls depend on each other in this order, and the first failure ends the chain. The
    // interface list must be updated before it is counted.
    bool open_system(const Camera& cam)
    {
        bool8_t changed = 0;
        uint32_t count = 0;
        if (tl.GCInitLib() != GC_ERR_SUCCESS || tl.TLOpen(&system) != GC_ERR_SUCCESS ||
            tl.TLUpdateInterfaceList(system, &changed, 0) != GC_ERR_SUCCESS ||
            tl.TLGetNumInterfaces(system, &count) != GC_ERR_SUCCESS)
            return false;
        // Takes the first interface whose id contains the camera's host interface name; the loop
        // ends once a handle is set. The size is set anew for each call because the producer
        // writes the actual length back into it.
        for (uint32_t i = 0; i < count && !iface; ++i)
        {
            char id[512] = {0};
            size_t size = sizeof id;
            tl.TLGetInterfaceID(system, i, id, &size);
            if (std::string(id).find(cam.hostInterface) != std::string::npos)
                tl.TLOpenInterface(system, id, &iface);
        }
        char id[512] = {0};
        size_t size = sizeof id;
        // Discovery waits up to 1000 ms, then the first device on the interface is used; the test
        // bed has added only one camera.
        if (!iface || tl.IFUpdateDeviceList(iface, &changed, 1000) != GC_ERR_SUCCESS ||
            tl.IFGetDeviceID(iface, 0, id, &size) != GC_ERR_SUCCESS)
            return false;
        device_id = id;
        return true;
    }
    void close_system() { tl.GCCloseLib(); }
};

// Handles of one opened device and its stream, null until open_stream fills them.
struct Stream
{
    void* device = nullptr;
    void* port = nullptr;
    void* handle = nullptr;
    void* new_buffer = nullptr;
};

// Opens from the outside in: device, port, data stream, buffers, event. Acquisition is left to the
// caller, so the same open stream can serve many timed stops.
bool open_stream(Session& s, Stream& st)
{
    Cti& tl = s.tl;
    if (tl.IFOpenDevice(s.iface, s.device_id.c_str(), DEVICE_ACCESS_CONTROL, &st.device) != GC_ERR_SUCCESS ||
        tl.DevGetPort(st.device, &st.port) != GC_ERR_SUCCESS)
        return false;
    char id[256] = {0};
    size_t size = sizeof id;
    if (tl.DevGetDataStreamID(st.device, 0, id, &size) != GC_ERR_SUCCESS ||
        tl.DevOpenDataStream(st.device, id, &st.handle) != GC_ERR_SUCCESS)
        return false;
    // The buffer size comes from the camera itself, so that a whole frame fits.
    const size_t payload = read_be(tl, st.port, reg_payload);
    for (size_t i = 0; i < kBuffers; ++i)
    {
        void* buffer = nullptr;
        if (tl.DSAllocAndAnnounceBuffer(st.handle, payload, nullptr, &buffer) != GC_ERR_SUCCESS ||
            tl.DSQueueBuffer(st.handle, buffer) != GC_ERR_SUCCESS)
            return false;
    }
    // Registered before any acquisition starts, because take_frames waits on this event.
    return tl.GCRegisterEvent(st.handle, EVENT_NEW_BUFFER, &st.new_buffer) == GC_ERR_SUCCESS;
}

// Works back from open_stream: the buffers are discarded and the event unregistered while the
// stream handle is still valid, and the stream is closed before its device. The final reset leaves
// no stale handles.
void close_stream(Session& s, Stream& st)
{
    Cti& tl = s.tl;
    tl.DSFlushQueue(st.handle, ACQ_QUEUE_ALL_DISCARD);
    tl.GCUnregisterEvent(st.handle, EVENT_NEW_BUFFER);
    tl.DSClose(st.handle);
    tl.DevClose(st.device);
    st = Stream();
}

// Waits up to 5 seconds for each frame and queues its buffer again at once, so the engine does not
// run short of buffers however many frames are taken.
bool take_frames(Cti& tl, const Stream& st, int frames)
{
    for (int i = 0; i < frames; ++i)
    {
        S_EVENT_NEW_BUFFER data{};
        size_t size = sizeof data;
        if (tl.EventGetData(st.new_buffer, &data, &size, 5000) != GC_ERR_SUCCESS ||
            tl.DSQueueBuffer(st.handle, data.BufferHandle) != GC_ERR_SUCCESS)
            return false;
    }
    return true;
}

// One timed stop; `streaming` starts the camera first and takes a few frames.
double timed_stop(Session& s, Stream& st, bool streaming)
{
    Cti& tl = s.tl;
    // The engine starts before the camera so that the first block finds a receiver. With no frame
    // limit, acquisition lasts until the stop that is timed.
    if (tl.DSStartAcquisition(st.handle, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) != GC_ERR_SUCCESS)
        return -1;
    if (streaming)
    {
        write_be(tl, st.port, reg_acquisition_start, 1);
        // Having three frames in hand proves that the stream is flowing when the stop comes.
        if (!take_frames(tl, st, 3))
            return -1;
    }
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(150)); // the engine waits for a block
    // Only the stop call lies between the two clock readings. The camera is told to stop
    // afterwards, so in the streaming case it is still sending meanwhile.
    const auto start = Clock::now();
    const GC_ERROR stopped = tl.DSStopAcquisition(st.handle, ACQ_STOP_FLAGS_DEFAULT);
    const double ms = ms_since(start);
    if (streaming)
        write_be(tl, st.port, reg_acquisition_stop, 1);
    // Puts all buffers back in the input pool, including filled ones nobody took, so the next
    // repeat starts with the full set.
    tl.DSFlushQueue(st.handle, ACQ_QUEUE_ALL_TO_INPUT);
    return stopped == GC_ERR_SUCCESS ? ms : -1;
}

// The clock runs from opening the device until close_stream has returned, as the elapsed time is
// read only in the return statement. A failure gives -1, as in timed_stop.
double timed_cycle(Session& s)
{
    Stream st;
    const auto start = Clock::now();
    if (!open_stream(s, st) ||
        s.tl.DSStartAcquisition(st.handle, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) != GC_ERR_SUCCESS)
        return -1;
    write_be(s.tl, st.port, reg_acquisition_start, 1);
    const bool ok = take_frames(s.tl, st, 1) &&
                    s.tl.DSStopAcquisition(st.handle, ACQ_STOP_FLAGS_DEFAULT) == GC_ERR_SUCCESS;
    write_be(s.tl, st.port, reg_acquisition_stop, 1);
    close_stream(s, st);
    return ok ? ms_since(start) : -1;
}

void report(const char* name, std::vector<double> times)
{
    // A negative time marks a failed run, and a single one voids the whole row rather than
    // distorting its median.
    if (times.empty() || *std::min_element(times.begin(), times.end()) < 0)
    {
        std::printf("%-10s failed\n", name);
        return;
    }
    std::sort(times.begin(), times.end());
    // For an even count this is the upper of the two middle values: 10 runs print the sixth
    // smallest.
    std::printf("%-10s %8.1f %8.1f %5zu\n", name, times[times.size() / 2], times.back(), times.size());
}

} // namespace

int main(int argc, char** argv)
{
    // Without an argument there are 10 runs. Text that is no number gives 0 from atoi and is
    // raised to 1, so there is always at least one time to report.
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const char* other = std::getenv("KELVA_BENCH_CTI");
    // An empty variable counts as unset and falls back to the producer path built in.
    const std::string path = other && *other ? other : KELVA_CTI_PATH;
    try
    {
        TestBed bed;
        CameraOptions options;
        options.simulatorArgs = {"--fps", "30"};
        const Camera& cam = bed.addCamera(options);
        Cti tl(path);
        Session s{tl, nullptr, nullptr, {}};
        if (!s.open_system(cam))
        {
            std::fprintf(stderr, "cannot open the camera through %s: %s\n", path.c_str(), tl.LastError().c_str());
            return 1;
        }
        std::printf("producer %s\n%-10s %8s %8s %5s\n", path.c_str(), "run", "median", "max", "runs");
        Stream st;
        if (!open_stream(s, st))
        {
            std::fprintf(stderr, "cannot open the stream: %s\n", tl.LastError().c_str());
            return 1;
        }
        // Both kinds of stop use the one open stream. Idle goes first, while nothing has yet told
        // the camera to send.
        for (bool streaming : {false, true})
        {
            std::vector<double> times;
            for (int i = 0; i < repeats; ++i)
                times.push_back(timed_stop(s, st, streaming));
            report(streaming ? "streaming" : "idle", times);
        }
        // The device must be released here, because each cycle opens it again with control access.
        close_stream(s, st);
        std::vector<double> cycles;
        for (int i = 0; i < repeats; ++i)
            cycles.push_back(timed_cycle(s));
        report("cycle", cycles);
        s.close_system();
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
