/*
 * Sends one ICMP echo request and waits for the matching reply, telling an answer, a silence and a
 * failure apart. pping_easy_ping runs the whole path: resolve the name, open a socket, probe,
 * release. The separate init, ping and free calls let a caller repeat the probe on one socket.
 * Both socket kinds share one send and receive loop, where the raw flag decides how the identifier
 * is obtained and whether an IP header is skipped. Failure reasons are thread-local, so read them
 * on the probing thread before its next probe.
 */
#include "Pping.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

constexpr size_t requestSize = 64;
constexpr int timeToLive = 56;
constexpr uint8_t echoReply = 0;
constexpr uint8_t echoRequest = 8;

// Shared by the threads, so probes running at the same time get different numbers and a late reply
// to the previous probe doesn't match. After 65535 it wraps to 0.
std::atomic<uint16_t> nextSequence{1};

// Why the last probe of this thread failed (result 1): the caller says it in its own message.
thread_local std::string lastFailure;
thread_local bool lastLackedPermission = false;
// Why this thread's last socket could not be opened, for the probe that finds none.
thread_local std::string socketFailure;
thread_local bool socketRefused = false;

int Failed(const std::string& what)
{
    lastFailure = what;
    lastLackedPermission = false;
    return 1;
}

int NoSocket()
{
    Failed(socketFailure.empty() ? "no ICMP socket" : "no ICMP socket: " + socketFailure);
    // Has to follow Failed, which resets the flag. The socket values come from this thread's last
    // openSocket, so opening the context on another thread would lose the reason.
    lastLackedPermission = socketRefused;
    return 1;
}

bool Refused(int error)
{
    return error == EACCES || error == EPERM;
}

int FailedWithErrno(const char* what)
{
    return Failed(std::string(what) + ": " + std::strerror(errno));
}

uint16_t checksum(const uint8_t* data, size_t size)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2)
    {
        uint16_t word;
        std::memcpy(&word, data + i, 2);
        sum += word;
    }
    if (size % 2)
        sum += data[size - 1];
    // Folds the carries back into 16 bits, twice because the first fold can carry again: 0x1FFFF
    // becomes 0x10000, then 0x10001, whose low half 0x0001 is kept. Words are summed in memory
    // order, so the caller stores the result without swapping bytes.
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    return static_cast<uint16_t>(~sum);
}

int openSocket(int& raw)
{
    raw = 0;
    socketFailure.clear();
    socketRefused = false;
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (s >= 0)
        return s;
    const int datagramError = errno;
    raw = 1;
    s = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (s >= 0)
        return s;
    const int rawError = errno;
    socketFailure = std::string("the datagram socket: ") + std::strerror(datagramError) +
                    ", the raw socket: " + std::strerror(rawError);
    socketRefused = Refused(datagramError) && Refused(rawError);
    return -1;
}

bool resolve(const char* host, sockaddr_in& target)
{
    if (host == nullptr)
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_RAW;
    addrinfo* result = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &result) != 0 || result == nullptr)
        return false;
    std::memset(&target, 0, sizeof target);
    // The AF_INET hint makes the result a sockaddr_in, which this copy size relies on. Only the
    // first entry is used, and it must be copied before the list is freed.
    std::memcpy(&target, result->ai_addr, sizeof target);
    target.sin_port = 0;
    freeaddrinfo(result);
    return true;
}

} // namespace

namespace kelva::tools
{

const std::string& LastProbeFailure()
{
    return lastFailure;
}

bool LastProbeLackedPermission()
{
    return lastLackedPermission;
}

std::string ProbeFailedText(const std::string& address, const std::string& otherwise)
{
    const std::string& why = lastFailure;
    std::string text = "ERROR: Can't tell whether " + address + " is free: the ICMP probe could not be sent" +
                       (why.empty() ? std::string() : " (" + why + ")") + ". Nothing was written; ";
    if (lastLackedPermission)
        return text + "this user may not open ICMP sockets. Run the command as root (sudo), give the program "
                      "the CAP_NET_RAW capability, or add one of your groups to the range of "
                      "net.ipv4.ping_group_range, which allows ICMP datagram sockets.";
    return text + otherwise;
}

int pingWithTimeout(int sock, const sockaddr_in* target, int raw, std::chrono::milliseconds timeout)
{
    // Cleared up front so that a result of 0 or 2 leaves no reason from an earlier probe.
    lastFailure.clear();
    lastLackedPermission = false;
    if (sock < 0 || target == nullptr)
        return NoSocket();
    if (setsockopt(sock, IPPROTO_IP, IP_TTL, &timeToLive, sizeof timeToLive) != 0)
        return FailedWithErrno("setting the time-to-live failed");

    const uint16_t identifier = raw ? static_cast<uint16_t>(getpid() & 0xFFFF) : 0;
    const uint16_t sequence = nextSequence.fetch_add(1);
    uint8_t request[requestSize] = {};
    request[0] = echoRequest;
    request[1] = 0;
    std::memcpy(request + 4, &identifier, 2);
    const uint16_t seqWire = htons(sequence);
    std::memcpy(request + 6, &seqWire, 2);
    for (size_t i = 8; i < requestSize - 1; ++i)
        request[i] = static_cast<uint8_t>(0x30 + (i - 8));
    // The checksum field is still zero here, as the sum requires; a later change to the request
    // would invalidate it.
    const uint16_t sum = checksum(request, requestSize);
    std::memcpy(request + 2, &sum, 2);

    if (sendto(sock, request, requestSize, 0, reinterpret_cast<const sockaddr*>(target), sizeof *target) <= 0)
    {
        if (errno == EHOSTUNREACH)
            return 2; // the kernel already knows nobody answers there
        return FailedWithErrno("sending failed");
    }

    // On a datagram socket the system puts its own identifier in and delivers only replies
    // that carry it; on a raw socket every ICMP packet of the host arrives.
    uint16_t expectedId = identifier;
    if (!raw)
    {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        // This has to follow the send, since an unbound datagram socket gets its identifier only
        // then. It arrives in sin_port in network order, the form the reply carries.
        if (getsockname(sock, reinterpret_cast<sockaddr*>(&local), &length) != 0)
            return FailedWithErrno("reading the socket's identifier failed");
        expectedId = local.sin_port;
    }

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    uint8_t packet[1500];
    while (true)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return 2;
        pollfd p{sock, POLLIN, 0};
        // left was cut to whole milliseconds, so 999.7 reads as 999; adding 1 lets the wait reach
        // the deadline instead of ending just short of it.
        const int ready = poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (ready < 0)
        {
            if (errno == EINTR)
                continue;
            return FailedWithErrno("waiting for the reply failed");
        }
        if (ready == 0)
            continue; // the loop head decides whether the deadline has passed
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // Readiness from poll can be stale. MSG_DONTWAIT turns that into EAGAIN and another pass,
        // where a blocking read could outlast the deadline.
        const ssize_t got =
            recvfrom(sock, packet, sizeof packet, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0)
        {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            if (errno == EHOSTUNREACH)
                return 2;
            return FailedWithErrno("receiving failed");
        }
        if (from.sin_addr.s_addr != target->sin_addr.s_addr)
            continue;
        size_t offset = 0;
        if (raw)
        {
            if (got < 20)
                continue;
            // The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20, so the
            // ICMP part starts at byte 20. Header options move it further.
            const size_t headerLength = static_cast<size_t>(packet[0] & 0x0F) * 4;
            if ((packet[0] >> 4) != 4 || headerLength < 20 || static_cast<size_t>(got) < headerLength)
                continue;
            offset = headerLength;
        }
        if (static_cast<size_t>(got) < offset + 8)
            continue;
        const uint8_t* icmp = packet + offset;
        uint16_t id, seq;
        std::memcpy(&id, icmp + 4, 2);
        std::memcpy(&seq, icmp + 6, 2);
        if (icmp[0] != echoReply || icmp[1] != 0 || id != expectedId || seq != seqWire)
            continue; // our own request looped back, another program's ping, an error message
        return 0;
    }
}

} // namespace kelva::tools

extern "C" {

// The socket stays the caller's to close, and raw must match its kind, or the reply would be
// parsed at the wrong offset.
int pping_ping_posix(int sock, const sockaddr_in* target, int raw)
{
    return kelva::tools::pingWithTimeout(sock, target, raw, std::chrono::seconds(1));
}

pping_context* pping_init(const char* host)
{
    sockaddr_in target{};
    if (!resolve(host, target))
        return nullptr;
    auto* context = static_cast<pping_context*>(std::malloc(sizeof(pping_context)));
    if (context == nullptr)
        return nullptr;
    context->target = target;
    // A socket that can't be opened still yields a context, with -1 in it, so pping_ping can
    // report why. Null therefore means that the name didn't resolve or memory ran out. The caller
    // releases the context with pping_free.
    context->socket = openSocket(context->raw);
    return context;
}

int pping_ping(pping_context* context)
{
    if (context == nullptr || context->socket < 0)
        return context == nullptr ? Failed("no probe context") : NoSocket();
    return pping_ping_posix(context->socket, &context->target, context->raw);
}

void pping_free(pping_context* context)
{
    if (context == nullptr)
        return;
    if (context->socket >= 0)
        close(context->socket);
    std::free(context);
}

int pping_easy_ping(const char* host)
{
    pping_context* context = pping_init(host);
    if (context == nullptr)
        return Failed("the name does not resolve");
    // The result is held while the context is released; the failure reason is thread-local and
    // outlives the context.
    const int result = pping_ping(context);
    pping_free(context);
    return result;
}
}
