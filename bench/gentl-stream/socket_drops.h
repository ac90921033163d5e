// Datagrams the kernel dropped at full UDP receive queues in this network namespace during a
// run, from /proc/net/udp (drops column, per socket). A socket's count is gone once it is
// closed, so a thread samples every socket while the run goes on and keeps each one's highest
// count. Counts UDP sockets only: a packet-socket receiver's ring losses are not in it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace kelva_bench
{

class SocketDrops
{
public:
    // Sockets open before the run count only with what they drop during it.
    SocketDrops()
    {
        Sample(m_baseline);
        m_thread = std::thread(
            [this]
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                while (!m_stop)
                {
                    lock.unlock();
                    Sample(m_highest);
                    lock.lock();
                    m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stop; });
                }
            });
    }
    ~SocketDrops() { Stop(); }

    // Drops over the run so far; ends the sampling.
    uint64_t Stop()
    {
        if (m_thread.joinable())
        {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_stop = true;
            }
            m_wake.notify_all();
            m_thread.join();
            Sample(m_highest);
        }
        uint64_t total = 0;
        for (const auto& [inode, drops] : m_highest)
        {
            const auto before = m_baseline.find(inode);
            const uint64_t start = before == m_baseline.end() ? 0 : before->second;
            total += drops > start ? drops - start : 0;
        }
        return total;
    }

private:
    using Counts = std::map<std::string, uint64_t>;

    static void Sample(Counts& highest)
    {
        for (const char* path : {"/proc/net/udp", "/proc/net/udp6"})
        {
            std::ifstream file(path);
            std::string line;
            std::getline(file, line); // header
            while (std::getline(file, line))
            {
                std::istringstream fields(line);
                std::string field[13];
                for (std::string& f : field)
                    fields >> f;
                if (field[12].empty())
                    continue;
                const uint64_t drops = std::stoull(field[12]);
                uint64_t& kept = highest[field[9]];
                if (drops > kept)
                    kept = drops;
            }
        }
    }

    Counts m_baseline, m_highest;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace kelva_bench
