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

// The peer's default mode, the base of the cell's CPU ratios.
constexpr const char* kAravisDefault = "Aravis, default (packet socket)";

// Per receiver, in first-run order: median CPU per completed frame, median completeness, host
// drops and UDP drops, the CPU ratios to the Aravis default mode and to the producer file on
// the same receive path, and the grabbing thread's median CPU per frame. A receiver that
// completed no frame in a run has no CPU per frame for it; one that never did says so.
inline void summarize(const std::vector<Result>& cell, int mtu, const char* pacing)
{
    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> perFrame, complete, hostDrops, udpDrops, grab;
    std::map<std::string, std::string> pathOf; // as asked: the label's last part
    std::map<std::string, int> refused;
    for (const Result& r : cell)
    {
        if (!r.ok)
            continue;
        if (!complete.count(r.receiver))
            order.push_back(r.receiver);
        if (!r.path.empty())
            pathOf[r.receiver] = r.receiver.substr(r.receiver.rfind(", ") + 2);
        refused[r.receiver] += r.path == "ring refused";
        if (r.completed)
            perFrame[r.receiver].push_back(r.cpu / double(r.completed) * 1000.0);
        complete[r.receiver].push_back(r.sent ? 100.0 * double(r.completed) / double(r.sent) : 0);
        if (r.hostDrops >= 0)
            hostDrops[r.receiver].push_back(double(r.hostDrops));
        if (r.udpDrops >= 0)
            udpDrops[r.receiver].push_back(double(r.udpDrops));
        if (r.grabCpu >= 0)
            grab[r.receiver].push_back(grab_us(r));
    }
    const auto medianOf = [&](const std::string& name)
    {
        const auto at = perFrame.find(name);
        return at == perFrame.end() ? 0.0 : median(at->second);
    };
    const auto countOf = [](const std::map<std::string, std::vector<double>>& counts, const std::string& name)
    {
        const auto at = counts.find(name);
        char text[32] = "n/a";
        if (at != counts.end())
            snprintf(text, sizeof text, "%.0f", median(at->second));
        return std::string(text);
    };
    const double peerMs = medianOf(kAravisDefault);
    printf("-- MTU %d %s, medians of %zu round(s), load %s", mtu, pacing,
           order.empty() ? size_t(0) : complete[order[0]].size(), load_average().c_str());
    for (const std::string& name : order)
    {
        const double ms = medianOf(name);
        if (ms > 0)
            printf("   %-37s %6.2f ms/frame   ", name.c_str(), ms);
        else
            printf("   %-37s no frame completed", name.c_str());
        printf("  completed %6.2f %%  host drops %6s  UDP drops %6s%s", median(complete[name]),
               countOf(hostDrops, name).c_str(), countOf(udpDrops, name).c_str(),
               name == kAravisDefault ? " (its unread socket)" : "");
        if (peerMs > 0 && ms > 0)
            printf("  x Aravis default %5.2f", ms / peerMs);
        const double producerMs = pathOf[name].empty() ? 0 : medianOf("GenTL producer file, " + pathOf[name]);
        if (producerMs > 0 && ms > 0)
            printf("  x producer file (%s) %5.2f", pathOf[name].c_str(), ms / producerMs);
        if (grab.count(name))
            printf("  grab thread %6.1f us/frame", median(grab[name]));
        if (refused[name])
            printf("  [%d run(s) refused the ring]", refused[name]);
        printf("\n");
    }
    fflush(stdout);
}

} // namespace kelva_bench
