/*
 * Sends queued events to the host one at a time from a worker thread, each held until it is
 * acknowledged or given up. post() appends to the queue, run() takes from its front, and deliver()
 * does the sending, waiting and resending on the one UDP socket. The mutex guards the queue, the
 * destination settings and the stop flag; it is never held while the worker waits on the network.
 */
#include "MessageChannel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

namespace kelva::camsim
{

MessageChannel::MessageChannel(uint16_t sourcePort) : sourcePort_(sourcePort)
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "message socket");
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(sourcePort);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
    {
        // close() may overwrite errno, so it is saved first. The destructor does not run when a
        // constructor throws, hence the close here.
        const int e = errno;
        ::close(fd_);
        throw std::system_error(e, std::generic_category(), "bind message source port " + std::to_string(sourcePort));
    }
    // Started last, because run() uses the other members at once.
    thread_ = std::thread(&MessageChannel::run, this);
}

MessageChannel::~MessageChannel()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, or the worker could test its condition, miss the change and sleep
        // through the notify.
        stop_ = true;
    }
    cv_.notify_all();
    // The worker may still be polling the socket, so it must end before the close. Events left in
    // the queue are dropped.
    thread_.join();
    ::close(fd_);
}

// Takes effect with the next event; one being delivered keeps the settings it copied. A zero ip or
// port turns the channel off.
void MessageChannel::configure(uint32_t ip, uint16_t port, uint32_t timeoutMs, uint32_t retries, bool extendedIds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ip_ = ip;
    port_ = port;
    timeoutMs_ = timeoutMs;
    retries_ = retries;
    extendedIds_ = extendedIds;
}

void MessageChannel::post(const EventMessage& event)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A full queue drops the new event and keeps the older ones.
        if (ip_ == 0 || port_ == 0 || queue_.size() >= 1024)
            return;
        queue_.push_back(event);
    }
    cv_.notify_all();
}

void MessageChannel::run()
{
    for (;;)
    {
        EventMessage e;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_)
                return;
            e = std::move(queue_.front());
            queue_.pop_front();
        }
        if (deliver(e))
            acknowledged_++;
        else
            unacknowledged_++;
    }
}

bool MessageChannel::deliver(const EventMessage& e)
{
    uint32_t ip, timeoutMs, retries;
    uint16_t port;
    bool extended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ip = ip_;
        port = port_;
        timeoutMs = timeoutMs_;
        retries = retries_;
        extended = extendedIds_;
        // Runs 1 to 0xFFFF and then back to 1, skipping 0. Only the worker touches it, so the read
        // below needs no lock.
        requestId_ = uint16_t(requestId_ == 0xFFFF ? 1 : requestId_ + 1);
    }
    // The destination may have been cleared after the event was queued; it then counts as
    // unacknowledged.
    if (ip == 0 || port == 0)
        return false;
    const uint16_t id = requestId_;
    timeoutMs = std::min(timeoutMs, maxTimeoutMs);
    retries = std::min(retries, maxRetries);
    // Built once, so each resend carries the same id and a late acknowledge of an earlier send
    // still counts.
    const auto packet = buildEvent(id, e, extended);
    const uint16_t expectedAck = e.data.empty() ? gvcp::EventAck : gvcp::EventDataAck;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(ip);
    to.sin_port = htons(port);
    // The first send plus `retries` resends, each waiting the acknowledge time-out.
    // The counter is wider than the register, so a retry count of 0xFFFFFFFF still ends; the
    // count itself is capped where the register is written.
    for (uint64_t attempt = 0; attempt <= uint64_t(retries); ++attempt)
    {
        ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        // A fixed deadline, so unrelated datagrams cannot stretch the wait. With 300 ms and 2
        // retries, a silent host costs three sends and about 900 ms.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;)
        {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stop_)
                    return false;
            }
            // Short waits, so that a closing camera is never held up by a long time-out.
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(std::min<int64_t>(left.count(), 100))) <= 0)
                continue;
            uint8_t buf[gvcp::maxDatagram];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n < 0)
                continue;
            // Keep-alives and strangers' datagrams are ignored; only the matching acknowledge counts.
            WireReader r(buf, size_t(n));
            // Status is at offset 0, the command at 2 and the id at 6. A matching acknowledge with
            // an error status ends delivery without a resend.
            if (r.has(0, gvcp::headerSize) && r.u16(2) == expectedAck && r.u16(6) == id)
                return r.u16(0) == gvcp::Success;
        }
        {
            // With a time-out of 0 the loop above breaks before its own stop check, so the resends
            // need this one.
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_)
                return false;
        }
    }
    return false;
}

} // namespace kelva::camsim
