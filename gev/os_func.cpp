/*
 * Wraps the monotonic clock, timed waits and IPv4 UDP sockets of the system in small calls that
 * report failure by return value. A socket goes from CreateSocket through WaitReadable and
 * ReceiveDatagram or SendDatagram to CloseSocket. No state is kept here between calls, so
 * descriptors and locks stay the caller's.
 */
#include "os_func.h"

#include "general_func.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <ctime>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

uint32_t GetTickCount()
{
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return 0;
    const uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    // The cast drops the high bits, so the tick restarts at 0 after about 49.7 days; intervals
    // across that point need OsTickDelta.
    return static_cast<uint32_t>(ms);
}

uint64_t MonotonicUs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

uint64_t OsTickDelta(uint64_t now, uint64_t then)
{
    // With then = 4294967290 and now = 5 the tick has wrapped: the unsigned difference plus 2^32
    // gives 11 ms.
    if (now < then)
        return now - then + (uint64_t{1} << 32);
    return now - then;
}

// A spurious wake-up also returns 0, so the caller must check its own condition again. The lock is
// held again on return, and also while the time-out is logged.
int OsWaitSignal(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, uint32_t milliseconds)
{
    // A steady clock keeps the wait length when the wall clock is stepped.
    if (condition.wait_for(lock, std::chrono::milliseconds(milliseconds)) == std::cv_status::timeout)
    {
        gev_log_library(GEV_LOG_WARNING, "[WARNING] -Time out while waiting for a new image (%d)\n",
                        static_cast<int>(milliseconds));
        return ETIMEDOUT;
    }
    return 0;
}

void OsSleepMs(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int CreateSocket(uint32_t address, uint16_t port, bool broadcast, bool reuse, bool largeReceiveBuffer)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    // After the first failed option `ok` stays false and skips the remaining steps, so one exit
    // closes the descriptor.
    bool ok = true;
    if (reuse)
        ok = ok && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
    if (broadcast)
        ok = ok && setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
    if (ok && largeReceiveBuffer)
    {
        // Linux caps this request at its system limit without an error, so success does not
        // promise the full 1 MiB.
        int size = 1048576;
        socklen_t len = sizeof size;
        ok = setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == 0 &&
             getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &len) == 0;
    }
    if (ok)
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = address;
        local.sin_port = port;
        ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    }
    if (!ok)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

void CloseSocket(int socket)
{
    // Zero counts as "no socket" here, matching the 0 that StopMessageChannel leaves in its shared
    // descriptor.
    if (socket <= 0)
        return;
    ::shutdown(socket, SHUT_WR);
    ::close(socket);
}

uint16_t SocketLocalPort(int socket)
{
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &len) != 0)
        return 0;
    return ntohs(local.sin_port);
}

int WaitReadableUs(int socket, uint64_t microseconds)
{
    // poll() with a deadline so that signals (EINTR) do not stretch or cut the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        // A negative poll() time-out would wait for ever: very long waits are cut into slices.
        const long long left_ms = left.count() <= 0 ? 0 : (left.count() + 999) / 1000;
        const int ms = static_cast<int>(std::min<long long>(left_ms, 1000000));
        pollfd p{socket, POLLIN, 0};
        const int r = ::poll(&p, 1, ms);
        if (r > 0)
        {
            // poll() reports a bad descriptor as an event and not as an error, so errno is set by
            // hand. Other events, such as a socket error, count as readable and show up in the
            // next receive.
            if (p.revents & POLLNVAL)
            {
                errno = EBADF;
                return -1;
            }
            return 1;
        }
        if (r == 0)
        {
            // Only a slice ran out: 2500000 ms takes two polls of 1000000 and one of about 500000.
            if (left_ms > ms)
                continue;
            return 0;
        }
        if (errno != EINTR)
            return -1;
    }
}

int WaitReadable(int socket, uint32_t milliseconds)
{
    return WaitReadableUs(socket, uint64_t{milliseconds} * 1000u);
}

long SendDatagram(int socket, const void* data, size_t size, uint32_t ip, uint16_t port)
{
    if (socket <= 0)
    {
        // Gives callers that log errno a meaningful value, since no system call has run.
        errno = EBADF;
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip;
    to.sin_port = htons(port);
    return ::sendto(socket, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

long ReceiveDatagram(int socket, void* buffer, size_t capacity, uint32_t& sender_ip, uint16_t& sender_port)
{
    sockaddr_in from{};
    socklen_t len = sizeof from;
    // A datagram longer than `capacity` is cut to it without notice. On failure the sender fields
    // come out as 0 from the cleared address.
    const long n = ::recvfrom(socket, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&from), &len);
    sender_ip = from.sin_addr.s_addr;
    sender_port = from.sin_port;
    return n;
}

// Acts on the calling thread alone, so a thread calls it first in its own body; threads it starts
// later inherit the mask.
void BlockAllSignals()
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}
