// The loss-repair table of the streaming benchmark: the simulator drops a share of its first
// transmissions (leaders, payload packets and trailers; resent packets arrive), paced to a
// 1 Gbit/s link (KELVA_BENCH_LINK), as fast as that link carries the frames. Per row the producer file and then the protocol
// library alone receive for the same time; the table shows completed of sent frames and the
// packets asked for and answered, as the simulator counted them.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "DeviceRegisters.h"
#include "TestBed.h"
#include "stream_runs.h"

namespace kelva_bench
{

struct LossRow
{
    double percent;
    uint32_t width, height;
    uint32_t limit; // 0: the default budget (10)
    int mtu;
};

// The rows asked of loss repair, and the low loss of a large frame at a jumbo MTU.
inline std::vector<LossRow> loss_rows()
{
    return {{1, 640, 480, 0, 1500},     {1, 2048, 2048, 255, 1500}, {5, 640, 480, 255, 1500},
            {5, 2048, 2048, 255, 1500}, {0.1, 2048, 2048, 0, 9000}, {1, 2048, 2048, 0, 1500}};
}

// The simulator's resend counters: packets asked for, packets sent again.
struct ResendCount
{
    uint32_t asked = 0, answered = 0;
};

inline ResendCount resend_count(const kelva::testbed::Camera& cam)
{
    namespace reg = kelva::camsim::reg;
    ResendCount c;
    if (open_camera(cam, false))
    {
        GEVReadRegister(kCam, reg::PacketsRequested, 1, &c.asked);
        GEVReadRegister(kCam, reg::PacketsResent, 1, &c.answered);
        GEVClose(kCam);
    }
    return c;
}

inline void print_loss(const LossRow& row, const char* receiver, const Result& r, ResendCount before,
                       ResendCount after)
{
    const double share = r.sent ? 100.0 * double(r.completed) / double(r.sent) : 0;
    printf("loss %4.1f%%  %4ux%-4u MTU %4d limit %3u  %-14s completed %6llu of %6llu sent (%6.2f %%)  "
           "incomplete %4llu  resends asked %7u answered %7u%s\n",
           row.percent, row.width, row.height, row.mtu, row.limit ? row.limit : 10, receiver,
           (unsigned long long)r.completed, (unsigned long long)r.sent, share, (unsigned long long)r.incomplete,
           after.asked - before.asked, after.answered - before.answered, r.ok ? "" : "  [run failed]");
    fflush(stdout);
}

// producer(camera, mtu, resend limit or -1 for the default) runs the producer file.
inline void run_loss_table(int duration,
                           const std::function<Result(const kelva::testbed::Camera&, int, int)>& producer)
{
    const char* link = getenv("KELVA_BENCH_LINK"); // Mbit/s of the simulator's link
    for (const LossRow& row : loss_rows())
    {
        kelva::testbed::TestBed bed;
        kelva::testbed::CameraOptions options;
        options.mtu = row.mtu;
        char ratio[32];
        snprintf(ratio, sizeof ratio, "%.4f", row.percent / 100.0);
        options.simulatorArgs = {"--width",   std::to_string(row.width),
                                 "--height",  std::to_string(row.height),
                                 "--pixel-format", "Mono8",
                                 "--fps",     "0",
                                 "--packet-size-max", "9000",
                                 "--link-speed", link ? link : "1000",
                                 "--drop-ratio", ratio};
        const auto& cam = bed.addCamera(options);
        ResendCount before = resend_count(cam);
        const Result p = producer(cam, row.mtu, row.limit ? int(row.limit) : -1);
        ResendCount after = resend_count(cam);
        print_loss(row, "producer file", p, before, after);
        before = after;
        const Result l = run_library(cam, row.mtu, duration, true, 16, false, row.limit,
                                     size_t(row.width) * row.height);
        after = resend_count(cam);
        print_loss(row, "library", l, before, after);
    }
}

} // namespace kelva_bench
