/*
 * Finds a camera by MAC through GVCP discovery broadcasts, then talks to its control port over a
 * connected UDP socket. Register and memory calls build a big-endian body and hand it to transact,
 * which adds the request id, resends, waits and turns refusals into LinkError. LinkPort sits on
 * top and maps byte-wise port accesses to the word-wise memory commands. A link keeps its request
 * counter without a lock, so its calls must not overlap.
 */
#include "GvcpLink.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace kelva::kostra
{
namespace
{

constexpr uint16_t gvcpPort = 3956;
constexpr uint16_t discoveryCmd = 0x0002, discoveryAck = 0x0003, pendingAck = 0x0089;
// A multiple of four, so splitting a transfer keeps each chunk on a word boundary if the start
// was. The largest answer, 8 header bytes, 4 address bytes and 512 data bytes, fits the 1024-byte
// receive buffer.
constexpr size_t maxMemoryChunk = 512;

void put16(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void put32(std::vector<uint8_t>& b, uint32_t v)
{
    put16(b, uint16_t(v >> 16));
    put16(b, uint16_t(v));
}
uint16_t get16(const uint8_t* p)
{
    return uint16_t((p[0] << 8) | p[1]);
}
uint32_t get32(const uint8_t* p)
{
    return (uint32_t(get16(p)) << 16) | get16(p + 2);
}

// strnlen stops at the field's end, so a text that fills its field without a terminating zero is
// still read correctly.
std::string text(const uint8_t* p, size_t n)
{
    return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
}

// The length field counts the body without the 8 header bytes: a register read with its 4-byte
// address is sent as 42 01 00 80 00 04, then the request id and the address.
std::vector<uint8_t> command(uint16_t cmd, uint16_t id, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> p = {0x42, 0x01};
    put16(p, cmd);
    put16(p, uint16_t(body.size()));
    put16(p, id);
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

} // namespace

// Each attempt lists the adapters anew and listens for up to 500 ms, so three attempts take about
// 1.5 s when nobody answers. With zero attempts the result is empty at once.
std::optional<FoundCamera> findCamera(uint64_t mac, int attempts)
{
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        // One socket per adapter, bound to its address, asking its subnet's broadcast address:
        // the answer comes back unicast to the adapter that asked.
        std::vector<int> sockets;
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0)
            return std::nullopt;
        for (ifaddrs* i = list; i; i = i->ifa_next)
        {
            // ifa_addr can be null for an adapter without an address, so it is tested before its
            // family is read.
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
                (i->ifa_flags & IFF_LOOPBACK) || !(i->ifa_flags & IFF_BROADCAST) || !i->ifa_netmask)
                continue;
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                continue;
            const int one = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
            sockaddr_in local = *reinterpret_cast<sockaddr_in*>(i->ifa_addr);
            // Port 0 lets the system choose a free port for the answers.
            local.sin_port = 0;
            // The subnet's broadcast address from address and mask: adapters set up without a
            // broadcast address still reach their subnet.
            const uint32_t mask = reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = (local.sin_addr.s_addr & mask) | ~mask;
            to.sin_port = htons(gvcpPort);
            const auto packet = command(discoveryCmd, uint16_t(0x4B00 + attempt), {});
            if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
                ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) <
                    0)
            {
                ::close(fd);
                continue;
            }
            sockets.push_back(fd);
        }
        ::freeifaddrs(list);
        std::optional<FoundCamera> found;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        // Without a usable adapter there is nothing to wait for, and the attempt ends immediately.
        while (!found && !sockets.empty())
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            std::vector<pollfd> polls;
            for (int fd : sockets)
                polls.push_back({fd, POLLIN, 0});
            if (::poll(polls.data(), polls.size(), int(left.count())) <= 0)
                break;
            for (const pollfd& p : polls)
            {
                if (!(p.revents & POLLIN))
                    continue;
                uint8_t buf[1024];
                const ssize_t n = ::recv(p.fd, buf, sizeof buf, 0);
                // Header, then the identity: MAC at 10, address at 36, model at 104, version at 136.
                if (n < 8 + 248 || buf[0] != 0 || buf[1] != 0 || get16(buf + 2) != discoveryAck)
                    continue;
                const uint8_t* id = buf + 8;
                // The 48-bit MAC is joined from its upper 16 and lower 32 bits: 0x0001 and
                // 0x00000002 give 0x000100000002. The argument mac must have this form.
                const uint64_t answered = (uint64_t(get16(id + 10)) << 32) | get32(id + 12);
                if (answered != mac)
                    continue;
                // get32 yields the address in host byte order, the form the GvcpLink constructor
                // expects before it applies htonl.
                found = FoundCamera{get32(id + 36), text(id + 104, 32), text(id + 136, 32)};
            }
        }
        for (int fd : sockets)
            ::close(fd);
        if (found)
            return found;
    }
    return std::nullopt;
}

GvcpLink::GvcpLink(uint32_t cameraIp, std::chrono::milliseconds pendingBudget) : pendingBudget_(pendingBudget)
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw LinkError("cannot open a socket for the camera");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(gvcpPort);
    to.sin_addr.s_addr = htonl(cameraIp);
    // Connecting a UDP socket sends nothing; it fixes the peer, so datagrams from other senders
    // are not delivered. The destructor does not run when a constructor throws, hence the explicit
    // close on failure.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
    {
        ::close(fd_);
        throw LinkError("cannot reach the camera's control port");
    }
}

GvcpLink::~GvcpLink()
{
    ::close(fd_);
}

// Sends the same packet up to four times and returns the answer's body. The id stays the same
// across resends, so a late answer to an earlier send still counts. A lost answer therefore means
// that the camera may receive a write more than once. pendingUsed belongs to the caller and adds
// up over several commands.
std::vector<uint8_t> GvcpLink::transact(uint16_t cmd, const std::vector<uint8_t>& body,
                                        std::chrono::milliseconds& pendingUsed)
{
    // The counter wraps from 0xFFFF to 1, because 0 is not used as a request id.
    requestId_ = uint16_t(requestId_ == 0xFFFF ? 1 : requestId_ + 1);
    const auto packet = command(cmd, requestId_, body);
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        ::send(fd_, packet.data(), packet.size(), 0);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        for (;;)
        {
            // The time left is computed anew for each datagram, so unrelated ones cannot prolong
            // the wait.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
                break;
            uint8_t buf[1024];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            // A failed recv returns -1 and is dropped by the same length test, before any byte of
            // buf is read.
            if (n < 8 || get16(buf + 6) != requestId_)
                continue; // stale answers of earlier attempts
            if (get16(buf + 2) == pendingAck && n >= 12)
            {
                // A camera may ask for more time, but only within the call's budget: one that
                // keeps asking would otherwise hold the library (and its lock) for ever. Each
                // extension is charged as the wait it adds, so the budget bounds wall time.
                const auto budgetLeft = pendingBudget_ - pendingUsed;
                if (budgetLeft.count() <= 0)
                    throw LinkError("the camera kept the command waiting (PENDING_ACK) for more than " +
                                    std::to_string(pendingBudget_.count()) + " ms");
                // A request for 5000 ms is granted 5100, but only 3000 if that is all the budget
                // has left; the next PENDING_ACK then throws.
                const auto granted =
                    std::min(std::chrono::milliseconds(get16(buf + 10)) + std::chrono::milliseconds(100), budgetLeft);
                pendingUsed += granted;
                deadline = std::chrono::steady_clock::now() + granted;
                continue;
            }
            const uint16_t status = get16(buf);
            // An acknowledge code is the command plus one, so 0x0080 is answered by 0x0081.
            // PENDING_ACK does not follow this and had to be handled first.
            if (get16(buf + 2) != cmd + 1)
                continue;
            // A refusal is a definite answer, so it ends the call without further attempts.
            if (status != 0)
            {
                char message[96];
                std::snprintf(message, sizeof message, "the camera refused command 0x%04X with status 0x%04X",
                              unsigned(cmd), unsigned(status));
                throw LinkError(message);
            }
            return std::vector<uint8_t>(buf + 8, buf + n);
        }
    }
    throw LinkError("the camera stopped answering");
}

uint32_t GvcpLink::readRegister(uint32_t address)
{
    std::vector<uint8_t> body;
    put32(body, address);
    std::chrono::milliseconds pendingUsed{0};
    const auto a = transact(0x0080, body, pendingUsed);
    if (a.size() < 4)
        throw LinkError("short register answer");
    return get32(a.data());
}

// The answer's body is ignored: returning without an exception means the camera acknowledged with
// status 0.
void GvcpLink::writeRegister(uint32_t address, uint32_t value)
{
    std::vector<uint8_t> body;
    put32(body, address);
    put32(body, value);
    std::chrono::milliseconds pendingUsed{0};
    transact(0x0082, body, pendingUsed);
}

// Reads in chunks, so 700 bytes are fetched as 512 and 188. On an exception the chunks already
// received remain in data.
void GvcpLink::readMemory(uint32_t address, uint8_t* data, uint32_t length)
{
    std::chrono::milliseconds pendingUsed{0}; // one budget for the whole call
    for (uint32_t done = 0; done < length;)
    {
        const uint32_t n = std::min<uint32_t>(uint32_t(maxMemoryChunk), length - done);
        std::vector<uint8_t> body;
        put32(body, address + done);
        put16(body, 0);
        put16(body, uint16_t(n));
        const auto a = transact(0x0084, body, pendingUsed);
        // The answer repeats the 4-byte address before the data, so any other size means that the
        // bytes asked for did not all arrive.
        if (a.size() != 4 + n)
            throw LinkError("short memory answer");
        std::memcpy(data + done, a.data() + 4, n);
        done += n;
    }
}

// Chunks go out in order and each is acknowledged before the next. An exception halfway leaves the
// earlier chunks written in the camera.
void GvcpLink::writeMemory(uint32_t address, const uint8_t* data, uint32_t length)
{
    std::chrono::milliseconds pendingUsed{0}; // one budget for the whole call
    for (uint32_t done = 0; done < length;)
    {
        const uint32_t n = std::min<uint32_t>(uint32_t(maxMemoryChunk), length - done);
        std::vector<uint8_t> body;
        put32(body, address + done);
        body.insert(body.end(), data + done, data + done + n);
        transact(0x0086, body, pendingUsed);
        done += n;
    }
}

void LinkPort::Read(void* buffer, int64_t address, int64_t length)
{
    // Memory access moves whole words: widen to them and take the bytes asked for.
    const uint64_t first = uint64_t(address) & ~uint64_t(3),
                   last = (uint64_t(address + length) + 3) & ~uint64_t(3);
    // For address 6 and length 3, first is 4 and last is 12: 8 bytes are read and the copy starts
    // 2 bytes in.
    std::vector<uint8_t> words(last - first);
    link_.readMemory(uint32_t(first), words.data(), uint32_t(words.size()));
    std::memcpy(buffer, words.data() + (uint64_t(address) - first), size_t(length));
}

void LinkPort::Write(const void* buffer, int64_t address, int64_t length)
{
    const uint64_t first = uint64_t(address) & ~uint64_t(3),
                   last = (uint64_t(address + length) + 3) & ~uint64_t(3);
    std::vector<uint8_t> words(last - first);
    // An unaligned start or end shares its word with bytes that are not being written. They are
    // read first so that they go back unchanged; a fully aligned write skips the extra read.
    if (first != uint64_t(address) || last != uint64_t(address + length))
        link_.readMemory(uint32_t(first), words.data(), uint32_t(words.size()));
    std::memcpy(words.data() + (uint64_t(address) - first), buffer, size_t(length));
    link_.writeMemory(uint32_t(first), words.data(), uint32_t(words.size()));
}

} // namespace kelva::kostra
