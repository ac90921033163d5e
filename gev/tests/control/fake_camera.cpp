/*
 * Plays a GVCP device over UDP on loopback so that a test can steer how its commands are answered.
 * A worker thread started by the constructor polls the socket; run() passes datagrams to handle(),
 * which logs a command, picks a scripted step, has answerFor() act on the register and memory
 * maps, and replies as the step asks. Test threads use the same maps, queues and logs, so these
 * are guarded by mutex_, while the stop, silent, busy and flood values are atomics. Steps must be
 * queued before the command they are meant for is sent; with both queues empty a command gets the
 * plain answer.
 */
#include "fake_camera.h"

#include "gvcp_packets.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace gvcp;

namespace fake
{
namespace
{
// Takes the address in network order but the port in host order. Port 0 lets the system pick a
// free port, which is how the second socket differs from the first.
int Bind(uint32_t address, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("fake camera cannot bind");
    return fd;
}

// Both ip and port must already be in network order, unlike the port given to Bind(): handle()
// passes on what recvfrom() filled in, and sendEvent() converts first.
void SendTo(int fd, const std::vector<uint8_t>& d, uint32_t ip, uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip;
    to.sin_port = port;
    ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

std::vector<uint8_t> AckHeaderBytes(uint16_t status, uint16_t command, uint16_t length, uint16_t id)
{
    std::vector<uint8_t> b(8);
    PutU16(b.data(), status);
    PutU16(b.data() + 2, command);
    PutU16(b.data() + 4, length);
    PutU16(b.data() + 6, id);
    return b;
}
} // namespace

// Only the low 16 bits of the process id are used: pid 4660 (0x1234) with host 2 gives
// 127.18.52.2.
std::string LoopbackAddress(int host)
{
    const unsigned pid = static_cast<unsigned>(::getpid());
    return "127." + std::to_string((pid >> 8) & 0xFF) + "." + std::to_string(pid & 0xFF) + "." + std::to_string(host);
}

Camera::Camera(const std::string& address)
{
    address_ = inet_addr(address.c_str());
    socket_ = Bind(address_, kPort);
    // Same address as socket_ but another port, so a forged answer can be told from a real one by
    // its source port alone.
    foreign_ = Bind(address_, 0);
    // Bootstrap registers of a version 1.2 camera with every capability the library uses.
    registers_ = {
        {REG_VERSION, 0x00010002},
        {REG_MAC_HIGH, 0x0000026b},
        {REG_MAC_LOW, 0x76000001},
        {REG_CURRENT_IP_CONFIG, 0x00000004},
        {REG_CURRENT_SUBNET, 0xFF000000},
        {REG_CURRENT_GATEWAY, 0},
        {REG_MESSAGE_CHANNELS, 1},
        {REG_STREAM_CHANNELS, 0},
        {REG_GVCP_CAPABILITY, CAP_MULTI_REGISTER | CAP_WRITEMEM | CAP_EVENT | CAP_EVENTDATA | CAP_PENDING_ACK |
                                  CAP_ACTION | CAP_SCHEDULED_ACTION},
        {REG_MESSAGE_CAPABILITY, 0},
        {REG_HEARTBEAT_TIMEOUT, 3000},
        {REG_TIMESTAMP_FREQ_HIGH, 0},
        {REG_TIMESTAMP_FREQ_LOW, 1000000000},
        {REG_GVCP_CONFIG, 0},
        {REG_PENDING_TIMEOUT, 1000},
        {REG_CCP, 0},
        {REG_MCP, 0},
        {REG_MCDA, 0},
    };
    // Started last: the thread uses the sockets and registers at once, and the constructor fills
    // them without taking the lock.
    thread_ = std::thread([this] { run(); });
}

Camera::~Camera()
{
    {
        // stop_ is atomic, yet it is set under the mutex so that it cannot change between the
        // predicate check and the sleep of a held answer. The wake-up would then be lost and
        // join() could wait for the full 30 seconds.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    released_cond_.notify_all();
    // The descriptors are closed only after the join, because the thread may still be polling or
    // sending on them.
    thread_.join();
    ::close(socket_);
    ::close(foreign_);
}

void Camera::setRegister(uint32_t address, uint32_t value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    registers_[address] = value;
}

uint32_t Camera::getRegister(uint32_t address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Indexing the map creates a missing register with value 0, so an unknown address reads as 0.
    return registers_[address];
}

void Camera::setMemory(uint32_t address, const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < bytes.size(); ++i)
        memory_[address + static_cast<uint32_t>(i)] = bytes[i];
}

std::vector<uint8_t> Camera::getMemory(uint32_t address, size_t size)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = memory_[address + static_cast<uint32_t>(i)];
    return out;
}

// Replaces whatever steps are still queued instead of adding to them.
void Camera::script(const std::vector<Step>& steps)
{
    std::lock_guard<std::mutex> lock(mutex_);
    steps_.assign(steps.begin(), steps.end());
}

void Camera::scriptFor(uint16_t command, const std::vector<Step>& steps)
{
    std::lock_guard<std::mutex> lock(mutex_);
    steps_for_command_ = command;
    steps_for_.assign(steps.begin(), steps.end());
}

size_t Camera::holding()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return holding_;
}

// The release is a flag, not a count. Given while nothing is held, it stays set and lets the next
// Hold step through at once; given twice, it still frees one answer.
void Camera::release()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
    }
    released_cond_.notify_all();
}

std::vector<Received> Camera::received()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void Camera::clearReceived()
{
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
}

// Counts commands that were dropped or met with silence too, since handle() logs a command before
// it decides on the answer.
size_t Camera::count(uint16_t command)
{
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const Received& r : received_)
        n += r.command == command;
    return n;
}

void Camera::sendEvent(const std::vector<uint8_t>& datagram)
{
    uint32_t mcda, mcp;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        mcda = registers_[REG_MCDA];
        mcp = registers_[REG_MCP];
    }
    // The registers hold host-order values, hence the conversions here. The send happens after the
    // lock is gone, from copies of both values.
    SendTo(socket_, datagram, htonl(mcda), htons(static_cast<uint16_t>(mcp)));
}

std::vector<std::vector<uint8_t>> Camera::eventAcks()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return event_acks_;
}

void Camera::waitIdle()
{
    while (busy_)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void Camera::run()
{
    while (!stop_)
    {
        pollfd p{socket_, POLLIN, 0};
        // A time-out and an error both lead back to the stop_ check, so an idle thread notices the
        // end within about 20 ms.
        if (::poll(&p, 1, 20) <= 0)
            continue;
        uint8_t buffer[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const long n = ::recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n > 0)
            handle(buffer, static_cast<size_t>(n), from.sin_addr.s_addr, from.sin_port);
    }
}

// status goes in as the scripted value and may be replaced for an unknown command. The command
// takes effect whatever the status: a WRITEREG scripted to fail still changes the registers.
std::vector<uint8_t> Camera::answerFor(const Received& r, uint16_t& status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const uint8_t* pl = r.payload.data();
    const size_t n = r.payload.size();
    std::vector<uint8_t> body;
    uint16_t ack = 0;
    switch (r.command)
    {
    case READREG_CMD:
        ack = READREG_ACK;
        // A trailing piece shorter than one address is ignored: a payload of 10 bytes yields two
        // values.
        for (size_t i = 0; i + 4 <= n; i += 4)
        {
            body.resize(body.size() + 4);
            PutU32(body.data() + body.size() - 4, registers_[GetU32(pl + i)]);
        }
        break;
    case WRITEREG_CMD:
        ack = WRITEREG_ACK;
        for (size_t i = 0; i + 8 <= n; i += 8)
            registers_[GetU32(pl + i)] = GetU32(pl + i + 4);
        body = {0, 0, 0, static_cast<uint8_t>(n / 8)};
        break;
    case READMEM_CMD:
    {
        ack = READMEM_ACK;
        const uint32_t address = GetU32(pl);
        const uint16_t count = GetU16(pl + 6);
        body.resize(4 + count);
        PutU32(body.data(), address);
        for (uint16_t i = 0; i < count; ++i)
            body[4 + i] = memory_[address + i];
        break;
    }
    case WRITEMEM_CMD:
    {
        ack = WRITEMEM_ACK;
        const uint32_t address = GetU32(pl);
        for (size_t i = 4; i < n; ++i)
            memory_[address + static_cast<uint32_t>(i - 4)] = pl[i];
        body = {0, 0, 0, static_cast<uint8_t>(n - 4)};
        break;
    }
    case ACTION_CMD:
        ack = ACTION_ACK;
        break;
    default:
        status = 0x8001;
        // Follows the numbering of the known pairs, where an acknowledge is its command plus one,
        // such as 0x80 and 0x81 for READREG.
        ack = static_cast<uint16_t>(r.command + 1);
        break;
    }
    std::vector<uint8_t> out = AckHeaderBytes(status, ack, static_cast<uint16_t>(body.size()), r.request_id);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void Camera::handle(const uint8_t* data, size_t size, uint32_t from_ip, uint16_t from_port)
{
    if (size < 8)
        return;
    // Commands start with the key byte, whereas an acknowledge starts with its status, so the
    // first byte separates the two.
    if (data[0] != kKey)
    {
        // An acknowledge the host sent to one of our events.
        std::lock_guard<std::mutex> lock(mutex_);
        event_acks_.emplace_back(data, data + size);
        return;
    }
    Received r{data[1], GetU16(data + 2), GetU16(data + 6), std::vector<uint8_t>(data + 8, data + size)};
    Step step;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(r);
        // A read starting at the control register is kept from using up a step meant for
        // scriptFor(); it can still take one from the general queue.
        const bool heartbeat = r.command == READREG_CMD && r.payload.size() >= 4 && GetU32(r.payload.data()) == REG_CCP;
        if (r.command == steps_for_command_ && !heartbeat && !steps_for_.empty())
        {
            step = steps_for_.front();
            steps_for_.pop_front();
        }
        else if (!steps_.empty())
        {
            step = steps_.front();
            steps_.pop_front();
        }
    }
    // Like a camera: PACKETRESEND is never acknowledged.
    if (silent_ || step.script == Script::Drop || r.command == PACKETRESEND_CMD)
        return;
    // Commands that ended above have used up their step and are in the log, but changed no
    // register or memory. From here on the effect is applied before any delay below, so a test can
    // see it before the answer arrives.
    uint16_t status = step.script == Script::Status ? step.status : 0;
    const std::vector<uint8_t> answer = answerFor(r, status);
    switch (step.script)
    {
    case Script::PendingFirst:
    {
        std::vector<uint8_t> pending = AckHeaderBytes(0, PENDING_ACK, 4, r.request_id);
        pending.resize(12, 0);
        PutU16(pending.data() + 10, step.pending_ms);
        SendTo(socket_, pending, from_ip, from_port);
        // Answer after most of the announced time, so a wait of the plain ack time-out would
        // have failed.
        std::this_thread::sleep_for(std::chrono::milliseconds(step.pending_ms * 3 / 4));
        break;
    }
    case Script::StaleFirst:
    {
        std::vector<uint8_t> stale = answer;
        // The cast lets id 0 wrap to 65535, which still differs from the real id.
        PutU16(stale.data() + 6, static_cast<uint16_t>(r.request_id - 1));
        if (stale.size() >= 12)
            stale[stale.size() - 1] ^= 0xFF;   // different content: must not be taken
        SendTo(socket_, stale, from_ip, from_port);
        break;
    }
    case Script::StaleFlood:
    {
        std::vector<uint8_t> stale = answer;
        PutU16(stale.data() + 6, static_cast<uint16_t>(r.request_id - 1));
        busy_ = true;
        flood_sent_ = 0;
        // Checking stop_ on each round keeps the destructor from waiting for the whole flood.
        for (int i = 0; i < kStaleFloodLength && !stop_; ++i)
        {
            SendTo(socket_, stale, from_ip, from_port);
            ++flood_sent_;
            std::this_thread::sleep_for(std::chrono::milliseconds(step.pending_ms));
        }
        busy_ = false;
        return;
    }
    case Script::ShortRead:
    {
        std::vector<uint8_t> cut = answer;
        if (cut.size() >= 12)
        {
            cut.resize(cut.size() - 4);
            // The length field is rewritten to match the cut, so the datagram itself is
            // consistent: two values (16 bytes) become 12 bytes with length 4, and only the number
            // of values is wrong.
            PutU16(cut.data() + 4, static_cast<uint16_t>(cut.size() - 8));
        }
        SendTo(socket_, cut, from_ip, from_port);
        return;
    }
    case Script::Hold:
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++holding_;
        // Waiting gives up the mutex, so the test can call holding() and release() meanwhile.
        released_cond_.wait_for(lock, std::chrono::seconds(30), [this] { return released_ || stop_.load(); });
        --holding_;
        // Uses up the release, so that the next Hold step waits again.
        released_ = false;
        break;
    }
    case Script::PendingQuick:
    {
        std::vector<uint8_t> pending = AckHeaderBytes(0, PENDING_ACK, 4, r.request_id);
        pending.resize(12, 0);
        PutU16(pending.data() + 10, step.pending_ms);
        SendTo(socket_, pending, from_ip, from_port);
        break;
    }
    case Script::ForeignFirst:
    {
        std::vector<uint8_t> forged = answer;
        if (forged.size() >= 12)
            forged[forged.size() - 1] ^= 0xFF;   // different content: must not be taken
        SendTo(foreign_, forged, from_ip, from_port);
        // Gives the host time to meet the forged answer before the real one is sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        break;
    }
    default:
        break;
    }
    SendTo(socket_, answer, from_ip, from_port);
}
} // namespace fake
