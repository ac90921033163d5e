// A minimal GVCP/GVSP host for the simulator's tests: one control socket and one stream socket.
#pragma once

#include "GvcpPackets.h"
#include "GvspPackets.h"
#include "Wire.h"

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelva::camsim::testing
{

// Takes the address as dotted IPv4 text and the port in host byte order. The structure starts
// zeroed, so the fields not set here are 0.
inline sockaddr_in socketAddress(const std::string& ip, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

// Owns one bound IPv4 datagram socket and closes it on destruction. It cannot be copied, since two
// owners would close the same descriptor. Port 0 lets the system choose a free port, which port()
// then reads back.
class UdpSocket
{
public:
    explicit UdpSocket(const std::string& bindIp = "0.0.0.0", uint16_t port = 0)
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // 8 << 20 is 8 MiB of receive buffer.
        const int one = 1, rcv = 8 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        // Room for whole acquisitions while a busy test thread is not reading: beyond the
        // system's limit where the test may (it runs as root in its namespace).
        if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &rcv, sizeof rcv) != 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
        auto a = socketAddress(bindIp, port);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("bind failed");
    }
    ~UdpSocket() { ::close(fd_); }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    int fd() const { return fd_; }
    uint16_t port() const
    {
        // Asks the system instead of remembering the constructor's argument, which is 0 when the
        // system chose the port.
        sockaddr_in a{};
        socklen_t l = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
        return ntohs(a.sin_port);
    }
    // Datagrams the socket dropped because its queue was full (the host did not keep up).
    uint32_t drops() const
    {
        uint32_t info[SK_MEMINFO_VARS] = {};
        socklen_t size = sizeof info;
        // A failed query also gives 0, so 0 alone does not prove that nothing was lost.
        return ::getsockopt(fd_, SOL_SOCKET, SO_MEMINFO, info, &size) == 0 ? info[SK_MEMINFO_DROPS] : 0;
    }
    void sendTo(const std::vector<uint8_t>& d, const std::string& ip, uint16_t port) const
    {
        auto a = socketAddress(ip, port);
        ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Waits for one datagram. Nothing is returned on a time-out, on an error, or when a signal
    // interrupts the wait; an empty datagram comes back as an empty vector.
    std::optional<std::vector<uint8_t>> receive(int timeoutMs) const
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return std::nullopt;
        // Larger than the largest UDP datagram, so nothing is cut off.
        std::vector<uint8_t> buf(65536);
        const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
        if (n < 0)
            return std::nullopt;
        buf.resize(size_t(n));
        return buf;
    }

private:
    int fd_ = -1;
};

struct Answer
{
    uint16_t status = 0xFFFF; // 0xFFFF: no answer
    std::vector<uint8_t> payload;
    // Set when a PENDING_ACK for this request came in, whether or not the final answer followed.
    bool sawPending = false;
};

// Sends GVCP requests to one camera from one socket and pairs each with its answer by request id.
// The other calls build a payload and go through transact, which handles one request at a time.
// Two clients have two sockets, and so look like two applications to the camera.
class GvcpClient
{
public:
    explicit GvcpClient(std::string camera, const std::string& bindIp = "0.0.0.0", uint16_t bindPort = 0)
        : camera_(std::move(camera)), socket_(bindIp, bindPort)
    {
    }
    // Sends one request and waits for the answer with the same id. With a time-out of 0 the loop
    // is never entered: the request goes out and the result is "no answer", which suits resend
    // requests, whose packets arrive on the stream socket.
    Answer transact(uint16_t cmd, const std::vector<uint8_t>& payload, int timeoutMs = 1000, uint8_t flags = 1)
    {
        // Id 0 is skipped when the counter wraps: after 65535 comes 1.
        const uint16_t id = ++id_ == 0 ? ++id_ : id_;
        std::vector<uint8_t> p(8 + payload.size());
        p[0] = 0x42;
        p[1] = flags;
        putU16(&p[2], cmd);
        // The length field counts the payload only, not the 8 header bytes.
        putU16(&p[4], uint16_t(payload.size()));
        putU16(&p[6], id);
        std::copy(payload.begin(), payload.end(), p.begin() + 8);
        socket_.sendTo(p, camera_, 3956);
        Answer a;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // At least 1 ms: a remainder rounded down to 0 would spin without waiting, and a
            // negative one would make poll wait forever.
            auto r = socket_.receive(int(std::max<long>(1, left.count())));
            // Drops late answers to earlier requests, which carry another id, and anything too
            // short to hold a header.
            if (!r || r->size() < 8 || getU16(&(*r)[6]) != id)
                continue;
            if (getU16(&(*r)[2]) == gvcp::PendingAck)
            {
                // The final answer is still to come; the deadline is not extended for it.
                a.sawPending = true;
                continue;
            }
            a.status = getU16(&(*r)[0]);
            a.payload.assign(r->begin() + 8, r->end());
            return a;
        }
        return a;
    }
    // The value is 0 when the answer carries none, so only the status tells a register that reads
    // 0 from a failed read.
    uint16_t read(uint32_t address, uint32_t& value)
    {
        std::vector<uint8_t> p(4);
        putU32(p.data(), address);
        const Answer a = transact(gvcp::ReadReg, p);
        value = a.payload.size() >= 4 ? getU32(a.payload.data()) : 0;
        return a.status;
    }
    // For registers that must be readable: any failure, a missing answer included, throws and so
    // fails the test.
    uint32_t read(uint32_t address)
    {
        uint32_t v = 0;
        const uint16_t s = read(address, v);
        if (s != 0)
            throw std::runtime_error("READREG " + std::to_string(address) + " failed: " + std::to_string(s));
        return v;
    }
    uint16_t write(uint32_t address, uint32_t value)
    {
        std::vector<uint8_t> p(8);
        putU32(p.data(), address);
        putU32(p.data() + 4, value);
        return transact(gvcp::WriteReg, p).status;
    }
    Answer readMemory(uint32_t address, uint16_t count)
    {
        std::vector<uint8_t> p(8, 0);
        putU32(p.data(), address);
        // The count sits in the last two of the eight bytes; the two before it stay 0.
        putU16(p.data() + 6, count);
        return transact(gvcp::ReadMem, p);
    }
    uint16_t writeMemory(uint32_t address, const std::vector<uint8_t>& data)
    {
        std::vector<uint8_t> p(4 + data.size());
        putU32(p.data(), address);
        std::copy(data.begin(), data.end(), p.begin() + 4);
        return transact(gvcp::WriteMem, p).status;
    }
    UdpSocket& socket() { return socket_; }
    const std::string& camera() const { return camera_; }

private:
    std::string camera_;
    UdpSocket socket_;
    uint16_t id_ = 0;
};

} // namespace kelva::camsim::testing
