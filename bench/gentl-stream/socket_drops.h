// Datagrams the kernel dropped at UDP sockets in this network namespace during a run, from
// /proc/net/udp (drops column, per socket). A socket's count is gone once it is closed, so a
// thread samples every socket while the run goes on and keeps each one's highest count.
//
// The same thread asks the camera where it streams to (its stream channel's host port, read over
// GVCP from a socket of our own; reads need no control access) and keeps the drops of the
// sockets on that port apart: on the packet-ring path the receiver's stream socket stays bound
// with a filter that discards every datagram the ring takes, and the kernel counts those as the
// socket's drops. They are not losses. Whether a receiver took the ring path shows as a packet
// socket opened in the namespace during its run (/proc/net/packet); where the ring was refused,
// the stream socket's drops are losses again. A packet-socket receiver's own ring losses are in
// no UDP count.
#pragma once

#include <arpa/inet.h>
#include <pthread.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "DeviceRegisters.h"
#include "thread_times.h"

namespace kelva_bench
{

// One socket's line of /proc/net/udp: its local port, inode and drops.
struct UdpSocketLine
{
    uint16_t port = 0;
    std::string inode;
    uint64_t drops = 0;
};

// Parses a line below the header; nullopt for anything else.
inline std::optional<UdpSocketLine> parse_udp_line(const std::string& line)
{
    std::istringstream fields(line);
    std::string field[13];
    for (std::string& f : field)
        fields >> f;
    const size_t colon = field[1].rfind(':');
    if (field[12].empty() || colon == std::string::npos ||
        field[12].find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    UdpSocketLine s;
    s.port = uint16_t(std::stoul(field[1].substr(colon + 1), nullptr, 16));
    s.inode = field[9];
    s.drops = std::stoull(field[12]);
    return s;
}

// The camera's stream channel 0 host port, read with one GVCP READREG; 0 when unknown (no
// answer, or no stream channel open).
class StreamPortReader
{
public:
    explicit StreamPortReader(const std::string& cameraAddress)
    {
        m_camera.sin_family = AF_INET;
        m_camera.sin_port = htons(3956);
        inet_pton(AF_INET, cameraAddress.c_str(), &m_camera.sin_addr);
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        timeval wait{0, 100000};
        if (m_fd >= 0)
            setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~StreamPortReader()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    StreamPortReader(const StreamPortReader&) = delete;
    StreamPortReader& operator=(const StreamPortReader&) = delete;

    uint16_t Read()
    {
        if (m_fd < 0)
            return 0;
        m_id = uint16_t(m_id == 0xFFFF ? 1 : m_id + 1);
        const uint32_t address = kelva::camsim::reg::Scp; // port in the low 16 bits
        const uint8_t command[12] = {0x42,
                                     0x01,
                                     0x00,
                                     0x80,
                                     0x00,
                                     0x04,
                                     uint8_t(m_id >> 8),
                                     uint8_t(m_id),
                                     uint8_t(address >> 24),
                                     uint8_t(address >> 16),
                                     uint8_t(address >> 8),
                                     uint8_t(address)};
        if (sendto(m_fd, command, sizeof command, 0, reinterpret_cast<const sockaddr*>(&m_camera),
                   sizeof m_camera) != ssize_t(sizeof command))
            return 0;
        uint8_t ack[64];
        for (;;) // answers to earlier, timed-out reads may come first
        {
            const ssize_t n = recv(m_fd, ack, sizeof ack, 0);
            if (n < 0)
                return 0;
            const bool ours = n >= 12 && ack[2] == 0x00 && ack[3] == 0x81 && ack[6] == uint8_t(m_id >> 8) &&
                              ack[7] == uint8_t(m_id);
            if (!ours)
                continue;
            if (ack[0] != 0 || ack[1] != 0)
                return 0;
            return uint16_t((ack[10] << 8) | ack[11]);
        }
    }

private:
    int m_fd = -1;
    sockaddr_in m_camera{};
    uint16_t m_id = 0;
};

// Drops over a run: of the sockets on the camera's stream port, and of all others.
struct UdpDrops
{
    uint64_t stream = 0, other = 0;
    bool streamPortSeen = false; // else every drop is in `other`
    bool packetSocketOpened = false;
};

// What a run's UDP drops say, by the receive path asked for ("ring", "socket"; empty for the
// peer, whose counts are taken as they are).
struct DropReading
{
    std::string path;       // as taken: "ring refused" where no packet socket was opened
    int64_t udpDrops = -1;  // losses at UDP sockets; -1 where they cannot be told apart
    int64_t ringTaken = -1; // on the ring path: what the stream socket's filter discarded
};

inline DropReading read_drops(const std::string& path, const UdpDrops& d)
{
    DropReading r;
    r.path = path == "ring" && !d.packetSocketOpened ? "ring refused" : path;
    if (r.path != "ring")
        r.udpDrops = int64_t(d.stream + d.other);
    else if (d.streamPortSeen)
    {
        r.udpDrops = int64_t(d.other);
        r.ringTaken = int64_t(d.stream);
    }
    return r;
}

class SocketDrops
{
public:
    // Sockets open before the run count only with what they drop during it.
    explicit SocketDrops(const std::string& cameraAddress) : m_port(cameraAddress)
    {
        Sample(m_baseline);
        SamplePacketSockets(m_packetBaseline);
        m_thread = std::thread(
            [this]
            {
                // In-process receivers leave this thread's CPU out of theirs by its name.
                pthread_setname_np(pthread_self(), kBenchThreadName);
                std::unique_lock<std::mutex> lock(m_mutex);
                while (!m_stop)
                {
                    lock.unlock();
                    Sample(m_highest);
                    SamplePacketSockets(m_packetSockets);
                    if (const uint16_t port = m_port.Read())
                        m_streamPorts.insert(port);
                    lock.lock();
                    m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stop; });
                }
            });
    }
    ~SocketDrops() { Stop(); }

    // Drops over the run so far; ends the sampling.
    UdpDrops Stop()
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
        UdpDrops d;
        d.streamPortSeen = !m_streamPorts.empty();
        for (const std::string& inode : m_packetSockets)
            d.packetSocketOpened = d.packetSocketOpened || !m_packetBaseline.count(inode);
        for (const auto& [inode, s] : m_highest)
        {
            const auto before = m_baseline.find(inode);
            const uint64_t start = before == m_baseline.end() ? 0 : before->second.drops;
            const uint64_t dropped = s.drops > start ? s.drops - start : 0;
            (m_streamPorts.count(s.port) ? d.stream : d.other) += dropped;
        }
        return d;
    }

private:
    using Sockets = std::map<std::string, UdpSocketLine>; // by inode

    static void Sample(Sockets& highest)
    {
        for (const char* path : {"/proc/net/udp", "/proc/net/udp6"})
        {
            std::ifstream file(path);
            std::string line;
            std::getline(file, line); // header
            while (std::getline(file, line))
                if (const auto s = parse_udp_line(line))
                {
                    UdpSocketLine& kept = highest[s->inode];
                    if (kept.inode.empty() || s->drops > kept.drops)
                        kept = *s;
                }
        }
    }

    // Inodes of the namespace's packet sockets.
    static void SamplePacketSockets(std::set<std::string>& inodes)
    {
        std::ifstream file("/proc/net/packet");
        std::string line;
        std::getline(file, line); // header
        while (std::getline(file, line))
        {
            std::istringstream fields(line);
            std::string field[9];
            for (std::string& f : field)
                fields >> f;
            if (!field[8].empty())
                inodes.insert(field[8]);
        }
    }

    StreamPortReader m_port;
    std::set<std::string> m_packetBaseline, m_packetSockets;
    Sockets m_baseline, m_highest;
    std::set<uint16_t> m_streamPorts;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace kelva_bench
