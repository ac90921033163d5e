// CPU time of each thread of this process, from /proc/self/task, so a run can show where its
// CPU went (receive thread, engine threads, the grabbing thread). Threads that ended between two
// readings are missing from the later one.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace kelva_bench
{

// The name of the benchmark's own helper threads: their CPU is no receiver's.
constexpr const char* kBenchThreadName = "bench-drops";

struct ThreadTime
{
    std::string name;
    double seconds = 0; // user + system
};

inline std::map<int, ThreadTime> thread_times()
{
    std::map<int, ThreadTime> times;
    const double tick = double(sysconf(_SC_CLK_TCK));
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return times;
    while (const dirent* entry = readdir(tasks))
    {
        const int tid = atoi(entry->d_name);
        if (tid <= 0)
            continue;
        const std::string dir = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream stat(dir + "/stat");
        std::string text;
        std::getline(stat, text);
        // The name in parentheses may hold spaces; the fields after it are fixed.
        const size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i == 14)
                utime = std::stoull(field);
            else if (i == 15)
                stime = std::stoull(field);
        ThreadTime& t = times[tid];
        std::ifstream comm(dir + "/comm");
        std::getline(comm, t.name);
        t.seconds = double(utime + stime) / tick;
    }
    closedir(tasks);
    return times;
}

// CPU seconds the threads of this name used between the readings.
inline double cpu_of_threads(const std::map<int, ThreadTime>& before, const std::map<int, ThreadTime>& after,
                             const std::string& name)
{
    double used = 0;
    for (const auto& [tid, t] : after)
        if (t.name == name)
        {
            const auto b = before.find(tid);
            used += t.seconds - (b == before.end() ? 0 : b->second.seconds);
        }
    return used;
}

// The benchmark's own threads' CPU between the readings.
inline double bench_cpu(const std::map<int, ThreadTime>& before, const std::map<int, ThreadTime>& after)
{
    return cpu_of_threads(before, after, kBenchThreadName);
}

// Per thread of a receiver that used CPU between the readings: its name and ms per frame.
inline std::string thread_share(const std::map<int, ThreadTime>& before,
                                const std::map<int, ThreadTime>& after, uint64_t frames)
{
    std::string text;
    for (const auto& [tid, t] : after)
    {
        const auto b = before.find(tid);
        const double used = t.seconds - (b == before.end() ? 0 : b->second.seconds);
        if (used <= 0 || frames == 0 || t.name == kBenchThreadName)
            continue;
        char part[96];
        snprintf(part, sizeof part, "%s%s %.3f", text.empty() ? "" : ", ", t.name.c_str(),
                 used * 1000.0 / double(frames));
        text += part;
    }
    return text;
}

} // namespace kelva_bench
