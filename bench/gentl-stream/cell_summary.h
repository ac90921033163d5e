// The summary that ends each cell of the producer-file streaming benchmark: per receiver the
// medians over the rounds and the CPU per frame over the Aravis default mode's, same cell.
#pragma once

#include "stream_runs.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace kelva_bench
{

// The grabbing thread's CPU per frame handed out, in microseconds: the cost of the layer the
// frames come through, apart from the receive thread under it.
inline double grab_us(const Result& r)
{
    const uint64_t frames = r.completed + r.incomplete;
    return r.grabCpu >= 0 && frames ? r.grabCpu / double(frames) * 1e6 : -1;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Per receiver, in first-run order: median CPU per completed frame, median completeness and
// socket drops, the CPU ratios to the Aravis default mode and to the producer file of the same
// cell, and the grabbing thread's median CPU per frame.
inline void summarize(const std::vector<Result>& cell, int mtu, const char* pacing)
{
    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> perFrame, complete, drops, grab;
    for (const Result& r : cell)
    {
        if (!r.ok || r.completed == 0)
            continue;
        if (!perFrame.count(r.receiver))
            order.push_back(r.receiver);
        perFrame[r.receiver].push_back(r.cpu / double(r.completed) * 1000.0);
        complete[r.receiver].push_back(r.sent ? 100.0 * double(r.completed) / double(r.sent) : 0);
        drops[r.receiver].push_back(double(r.socketDrops));
        if (r.grabCpu >= 0)
            grab[r.receiver].push_back(grab_us(r));
    }
    const auto peer = perFrame.find("Aravis, default (packet socket)");
    const double peerMs = peer == perFrame.end() ? 0 : median(peer->second);
    const auto producer = perFrame.find("GenTL producer file");
    const double producerMs = producer == perFrame.end() ? 0 : median(producer->second);
    printf("-- MTU %d %s, medians of %zu round(s), load %s", mtu, pacing,
           order.empty() ? size_t(0) : perFrame[order[0]].size(), load_average().c_str());
    for (const std::string& name : order)
    {
        const double ms = median(perFrame[name]);
        printf("   %-34s %6.2f ms/frame  completed %6.2f %%  socket drops %6.0f", name.c_str(), ms,
               median(complete[name]), median(drops[name]));
        if (peerMs > 0)
            printf("  x Aravis default %5.2f", ms / peerMs);
        if (producerMs > 0)
            printf("  x producer file %5.2f", ms / producerMs);
        if (grab.count(name))
            printf("  grab thread %6.1f us/frame", median(grab[name]));
        printf("\n");
    }
    fflush(stdout);
}

} // namespace kelva_bench
