#include "StreamSender.h"

#include "DeviceRegisters.h"
#include "GvspPackets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <system_error>

namespace kelva::camsim
{

struct StreamSender::Block
{
    uint64_t counter = 0;
    uint64_t wireId = 0;
    bool extendedIds = false;
    uint32_t payloadPerPacket = 0;
    uint32_t payloadPackets = 0;
    std::vector<uint8_t> payload, leader, trailer;
};

uint64_t blockPayloadSize(const StreamConfig& c)
{
    const uint64_t image = imageBytes(c.format, c.width, c.height);
    if (!c.chunkMode)
        return image;
    // Every chunk, the image included, is padded to whole 32-bit words and ends in its tag.
    return ((image + 3) & ~uint64_t(3)) + chunkTagSize + (c.chunkTimestamp ? 8 + chunkTagSize : 0) +
           (c.chunkFrameId ? 8 + chunkTagSize : 0);
}

uint32_t chunkLayoutId(const StreamConfig& c)
{
    return c.chunkMode ? 1u + (c.chunkTimestamp ? 1u : 0u) + (c.chunkFrameId ? 2u : 0u) : 0u;
}

uint64_t wireBlockId(uint64_t counter, bool extendedIds)
{
    if (extendedIds)
        return counter;
    return ((counter - 1) % 65535) + 1;
}

StreamSender::StreamSender(uint16_t sourcePort, const FaultOptions& faults, size_t resendBlocks, Clock& clock)
    : sourcePort_(sourcePort), faults_(faults), resendBlocks_(std::max<size_t>(resendBlocks, 1)), clock_(clock)
{
    fd_ = openStreamSocket(sourcePort);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (faults.strayPort != 0)
    {
        strayFd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        a.sin_port = htons(faults.strayPort);
        if (strayFd_ < 0 || ::bind(strayFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
        {
            const int e = errno;
            if (strayFd_ >= 0)
                ::close(strayFd_);
            ::close(fd_);
            throw std::system_error(e, std::generic_category(),
                                    "bind stray port " + std::to_string(faults.strayPort));
        }
    }
    setPacketSize(1500, false);
    resendThread_ = std::thread(&StreamSender::resendLoop, this);
}

StreamSender::~StreamSender()
{
    {
        std::lock_guard<std::mutex> lock(resendMutex_);
        resendStop_ = true;
    }
    resendWake_.notify_all();
    resendThread_.join();
    haltStream();
    ::close(fd_);
    if (strayFd_ >= 0)
        ::close(strayFd_);
}

int StreamSender::openStreamSocket(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "stream socket");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const int sndbuf = 8 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
    {
        const int e = errno;
        ::close(fd);
        throw std::system_error(e, std::generic_category(), "bind stream source port " + std::to_string(port));
    }
    return fd;
}

bool StreamSender::connectTo(int fd, uint32_t ip, uint16_t port)
{
    // A connected socket keeps its route, which saves a routing lookup per packet; where the
    // host cannot be reached that way the packets carry their address instead.
    sockaddr_in to{};
    to.sin_family = AF_UNSPEC;
    ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (ip == 0 || port == 0)
        return false;
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(ip);
    to.sin_port = htons(port);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

void StreamSender::setDontFragment(int fd, bool dontFragment)
{
    // Without the don't-fragment bit the kernel fragments packets larger than the MTU, as
    // the camera would; with it such packets are refused, so a packet-size test fails.
    const int mode = dontFragment ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
    ::setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &mode, sizeof mode);
}

void StreamSender::moveSourcePort(uint16_t port)
{
    const int fd = openStreamSocket(port);
    std::unique_lock<std::shared_mutex> lock(socketMutex_);
    setDontFragment(fd, dontFragment_);
    const bool connected = connectTo(fd, destIp_, destPort_);
    // The new socket takes the old one's number, so the resend thread and the control thread
    // never see the stream without a socket.
    ::dup2(fd, fd_);
    ::close(fd);
    connected_ = connected;
    sourcePort_ = port;
}

bool StreamSender::destination(sockaddr_in* to) const
{
    if (destIp_ == 0 || destPort_ == 0)
        return false;
    to->sin_family = AF_INET;
    to->sin_addr.s_addr = htonl(destIp_);
    to->sin_port = htons(destPort_);
    return true;
}

void StreamSender::setDestination(uint32_t ip, uint16_t port)
{
    std::unique_lock<std::shared_mutex> lock(socketMutex_);
    destIp_ = ip;
    destPort_ = port;
    connected_ = connectTo(fd_, ip, port);
}

void StreamSender::setPacketSize(uint32_t bytes, bool dontFragment)
{
    // Blocks take the size when they are cut; the bit goes on the socket between two sends.
    packetSize_.store(bytes);
    std::unique_lock<std::shared_mutex> lock(socketMutex_);
    dontFragment_ = dontFragment;
    setDontFragment(fd_, dontFragment);
}

void StreamSender::start(const StreamConfig& config, StreamCallbacks callbacks)
{
    stop();
    stopRequested_ = false;
    behindNs_ = 0;
    running_ = true;
    thread_ = std::thread(&StreamSender::run, this, config, std::move(callbacks));
}

bool StreamSender::haltStream()
{
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
    const bool streamed = thread_.joinable();
    if (streamed)
        thread_.join();
    running_ = false;
    return streamed;
}

void StreamSender::stop()
{
    // A camera that closes its stream socket at the end of each acquisition and opens another
    // for the next: from now on (resend answers included) it sends from another port.
    if (haltStream() && faults_.options().streamPortStep != 0)
    {
        try
        {
            moveSourcePort(uint16_t(sourcePort_.load() + faults_.options().streamPortStep));
        }
        catch (const std::system_error&)
        {
            // The port is taken: the stream stays where it was.
        }
    }
}

bool StreamSender::sleepUntil(std::chrono::steady_clock::time_point t)
{
    std::unique_lock<std::mutex> lock(wakeMutex_);
    return !wake_.wait_until(lock, t, [this] { return stopRequested_.load(); });
}

std::shared_ptr<StreamSender::Block> StreamSender::makeBlock(const StreamConfig& c, const PatternRenderer& renderer,
                                                             uint64_t counter, uint64_t timestamp)
{
    std::shared_ptr<Block> b;
    {
        // Reuse the buffer of the oldest kept block when nobody else holds it. A camera keeps
        // what its frame memory holds: at least the blocks asked for, more of small ones.
        const size_t blockBytes = std::max<size_t>(size_t(blockPayloadSize(c)), 1);
        const size_t keep = std::max(resendBlocks_, std::min<size_t>(resendMemory / blockBytes, 4096));
        std::lock_guard<std::mutex> lock(blocksMutex_);
        if (recent_.size() >= keep)
        {
            if (recent_.front().use_count() == 1)
                b = recent_.front();
            recent_.pop_front();
        }
    }
    if (!b)
        b = std::make_shared<Block>();
    b->counter = counter;
    b->extendedIds = c.extendedIds;
    b->wireId = wireBlockId(counter, c.extendedIds);
    const size_t imageSize = size_t(imageBytes(c.format, c.width, c.height));
    b->payload.resize(size_t(blockPayloadSize(c))); // every byte is written below, no clearing
    renderer.render(c.height, counter, b->payload.data());
    ImageLeader l;
    l.payloadType = c.chunkMode ? gvsp::ImageExtendedChunk : gvsp::Image;
    l.timestamp = timestamp;
    l.pixelFormat = c.format.code;
    l.width = c.width;
    l.height = c.height;
    l.offsetX = c.offsetX;
    l.offsetY = c.offsetY;
    b->leader = buildImageLeader(l);
    ImageTrailer t;
    t.payloadType = l.payloadType;
    t.height = c.height;
    if (c.chunkMode)
    {
        // The block is a chain of chunks, each its data followed by its id and length, so a host
        // walks it backwards from the end; the image is the first chunk.
        uint8_t* p = b->payload.data();
        size_t at = (imageSize + 3) & ~size_t(3);
        std::memset(p + imageSize, 0, at - imageSize);
        auto tag = [&](uint32_t id, uint32_t length) {
            putU32(p + at, id);
            putU32(p + at + 4, length);
            at += chunkTagSize;
        };
        tag(reg::ChunkIdImage, uint32_t(at));
        if (c.chunkTimestamp)
        {
            putU64(p + at, timestamp);
            at += 8;
            tag(reg::ChunkIdTimestamp, 8);
        }
        if (c.chunkFrameId)
        {
            putU64(p + at, b->wireId);
            at += 8;
            tag(reg::ChunkIdFrameId, 8);
        }
        // The chunk data length counts the whole chain from the start of the block.
        t.chunkPayloadLength = uint32_t(at);
        t.chunkLayoutId = chunkLayoutId(c);
    }
    b->trailer = buildImageTrailer(t);
    const uint32_t header = uint32_t(gvsp::ipUdpOverhead + gvspHeaderSize(c.extendedIds));
    const uint32_t size = packetSize_.load();
    b->payloadPerPacket = size > header ? size - header : 1;
    b->payloadPackets = uint32_t((b->payload.size() + b->payloadPerPacket - 1) / b->payloadPerPacket);
    return b;
}

void StreamSender::addPacket(const Block& b, uint32_t id, bool resent, std::vector<uint8_t>& headers,
                             std::vector<Packet>& out) const
{
    const size_t hs = gvspHeaderSize(b.extendedIds);
    Packet p{headers.size(), hs, nullptr, 0};
    headers.resize(headers.size() + hs);
    uint8_t format = gvsp::Payload;
    if (id == 0)
    {
        format = gvsp::Leader;
        p.data = b.leader.data();
        p.dataSize = b.leader.size();
    }
    else if (id == b.payloadPackets + 1)
    {
        format = gvsp::Trailer;
        p.data = b.trailer.data();
        p.dataSize = b.trailer.size();
    }
    else
    {
        const size_t offset = size_t(id - 1) * b.payloadPerPacket;
        p.data = b.payload.data() + offset;
        p.dataSize = std::min<size_t>(b.payloadPerPacket, b.payload.size() - offset);
    }
    const uint16_t status = (resent && !b.extendedIds) ? gvsp::statusResent16 : 0;
    writeGvspHeader(&headers[p.headerOffset], b.extendedIds, status, b.wireId, format, id, resent);
    out.push_back(p);
}

void StreamSender::transmit(const std::vector<uint8_t>& headers, const std::vector<Packet>& packets,
                            const std::atomic<bool>& stop, std::chrono::steady_clock::time_point ready,
                            std::atomic<int64_t>* behind)
{
    constexpr size_t batch = 64;
    mmsghdr msgs[batch];
    iovec iov[batch][2];
    auto due = ready; // when the next packet may go by the schedule
    const auto noteLateness = [&]
    {
        if (!behind)
            return;
        const int64_t late =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - due)
                .count();
        int64_t most = behind->load();
        while (late > most && !behind->compare_exchange_weak(most, late))
        {
        }
    };
    size_t i = 0;
    while (i < packets.size())
    {
        if (stop.load())
            return;
        const uint32_t delay = delayTicks_.load();
        // On a paced link short batches keep the bursts a host must buffer small.
        const size_t limit = linkBitsPerSecond_.load() != 0 ? 8 : batch;
        size_t n = delay != 0 ? 1 : std::min(limit, packets.size() - i);
        int sent = 0;
        int error = 0;
        {
            // Where the packets go is read with the socket held: a new destination or port
            // comes between two sends, never inside one.
            std::shared_lock<std::shared_mutex> socket(socketMutex_);
            sockaddr_in to{};
            if (!destination(&to))
                return; // the host's address was taken away: nowhere to send the rest
            if (segmented_.load() && delay == 0)
            {
                const size_t run = sendSegmented(headers, packets, i, connected_ ? nullptr : &to);
                if (run != 0)
                {
                    socket.unlock();
                    noteLateness();
                    due = paceLink(packets, i, i + run, ready);
                    i += run;
                    continue;
                }
                n = 1; // a packet of its own size (leader, trailer, last payload) goes alone
            }
            for (size_t k = 0; k < n; ++k)
            {
                const Packet& p = packets[i + k];
                iov[k][0].iov_base = const_cast<uint8_t*>(&headers[p.headerOffset]);
                iov[k][0].iov_len = p.headerSize;
                iov[k][1].iov_base = const_cast<uint8_t*>(p.data);
                iov[k][1].iov_len = p.dataSize;
                std::memset(&msgs[k], 0, sizeof msgs[k]);
                if (!connected_)
                {
                    msgs[k].msg_hdr.msg_name = &to;
                    msgs[k].msg_hdr.msg_namelen = sizeof to;
                }
                msgs[k].msg_hdr.msg_iov = iov[k];
                msgs[k].msg_hdr.msg_iovlen = 2;
            }
            sent = ::sendmmsg(fd_, msgs, unsigned(n), 0);
            error = errno;
        }
        if (sent < 0)
        {
            // ECONNREFUSED reports an ICMP error for an earlier packet: this one was not sent yet.
            if (error == EAGAIN || error == ENOBUFS || error == EINTR || error == ECONNREFUSED)
            {
                std::this_thread::yield();
                continue;
            }
            // Refused packets (e.g. larger than the MTU with don't-fragment, or dropped by a
            // packet filter) are lost, as on a wire.
            noteLateness();
            due = paceLink(packets, i, i + 1, ready);
            i += 1;
            continue;
        }
        noteLateness();
        // Fewer sent than given: the next one was refused and its error swallowed. Sending it
        // again would make a dropping filter lose far less than it says: it is lost.
        const size_t taken = size_t(sent) < n ? size_t(sent) + 1 : size_t(sent);
        due = paceLink(packets, i, i + taken, ready);
        i += taken;
        if (delay != 0)
        {
            // The delay runs from this packet's send, so a sender held up before it never
            // shortens the gaps that follow.
            due = std::max(due, std::chrono::steady_clock::now() + std::chrono::nanoseconds(delay));
            while (std::chrono::steady_clock::now() < due)
                if (stop.load())
                    return;
        }
    }
}

std::chrono::steady_clock::time_point StreamSender::paceLink(const std::vector<Packet>& packets, size_t begin,
                                                             size_t end,
                                                             std::chrono::steady_clock::time_point ready)
{
    const uint64_t bitsPerSecond = linkBitsPerSecond_.load();
    if (bitsPerSecond == 0)
        return std::chrono::steady_clock::now();
    // Each datagram occupies the wire with its IP, UDP and Ethernet framing (header, FCS,
    // preamble and inter-frame gap: 38 bytes).
    uint64_t bytes = 0;
    for (size_t k = begin; k < end; ++k)
        bytes += packets[k].headerSize + packets[k].dataSize + gvsp::ipUdpOverhead + 38;
    std::chrono::steady_clock::time_point free;
    {
        // Resends share the wire with the stream.
        std::lock_guard<std::mutex> lock(wireMutex_);
        free = wire_.book(bytes, bitsPerSecond, ready);
    }
    wireFree_.store(free);
    std::this_thread::sleep_until(free);
    return free;
}

size_t StreamSender::sendSegmented(const std::vector<uint8_t>& headers, const std::vector<Packet>& packets,
                                  size_t first, const sockaddr_in* to)
{
    // A run of equal datagrams is laid out back to back and cut into datagrams by the kernel:
    // one pass through the stack for up to 64 packets.
    constexpr size_t maxSegments = 64;
    constexpr size_t maxBytes = 65000;
    const auto datagramSize = [&](size_t k) { return packets[k].headerSize + packets[k].dataSize; };
    const size_t size = datagramSize(first);
    size_t run = 1;
    while (first + run < packets.size() && run < maxSegments && (run + 1) * size <= maxBytes &&
           datagramSize(first + run) == size)
        ++run;
    if (run < 2)
        return 0;
    thread_local std::vector<uint8_t> stage;
    stage.resize(run * size);
    for (size_t k = 0; k < run; ++k)
    {
        const Packet& p = packets[first + k];
        std::memcpy(&stage[k * size], &headers[p.headerOffset], p.headerSize);
        std::memcpy(&stage[k * size + p.headerSize], p.data, p.dataSize);
    }
    iovec iov{stage.data(), stage.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
    msghdr m{};
    if (to)
    {
        m.msg_name = const_cast<sockaddr_in*>(to);
        m.msg_namelen = sizeof *to;
    }
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_UDP;
    c->cmsg_type = UDP_SEGMENT;
    c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    const uint16_t segment = uint16_t(size);
    std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
    for (;;)
    {
        if (::sendmsg(fd_, &m, 0) >= 0)
            return run;
        // ECONNREFUSED reports an ICMP error for an earlier packet: this run was not sent yet.
        if (errno != EINTR && errno != EAGAIN && errno != ENOBUFS && errno != ECONNREFUSED)
            return 0; // e.g. segments beyond the MTU with don't-fragment: the packets go one by one
    }
}

bool StreamSender::sendBlock(const Block& b, uint64_t blockInAcquisition, std::chrono::steady_clock::time_point ready)
{
    std::vector<uint8_t> headers;
    std::vector<Packet> packets;
    headers.reserve(size_t(b.payloadPackets + 4) * gvspHeaderSize(b.extendedIds));
    packets.reserve(b.payloadPackets + 4);
    if (!faults_.dropLeader(blockInAcquisition) && faults_.otherPacket() != PacketFate::Drop)
        addPacket(b, 0, false, headers, packets);
    const bool halt = faults_.stopInBlock(blockInAcquisition);
    const uint32_t last = halt ? b.payloadPackets / 2 : b.payloadPackets;
    bool holding = false;
    uint32_t held = 0;
    for (uint32_t id = 1; id <= last; ++id)
    {
        const PacketFate fate = faults_.payloadPacket();
        if (fate == PacketFate::Drop)
            continue;
        if (fate == PacketFate::SwapWithNext && !holding && id < last)
        {
            holding = true;
            held = id;
            continue;
        }
        addPacket(b, id, false, headers, packets);
        if (fate == PacketFate::Duplicate)
            addPacket(b, id, false, headers, packets);
        if (holding)
        {
            addPacket(b, held, false, headers, packets);
            holding = false;
        }
    }
    if (holding)
        addPacket(b, held, false, headers, packets);
    if (!halt && !faults_.dropTrailer(blockInAcquisition) && faults_.otherPacket() != PacketFate::Drop)
        addPacket(b, b.payloadPackets + 1, false, headers, packets);
    transmit(headers, packets, stopRequested_, ready, &behindNs_);
    if (strayFd_ >= 0 && !halt)
        sendStray(b);
    return !halt;
}

void StreamSender::sendStray(const Block& b)
{
    sockaddr_in to{};
    {
        std::shared_lock<std::shared_mutex> lock(socketMutex_);
        if (!destination(&to))
            return;
    }
    const uint64_t wireId = wireBlockId(b.counter + faults_.options().strayAhead, b.extendedIds);
    const size_t hs = gvspHeaderSize(b.extendedIds);
    std::vector<uint8_t> datagram;
    for (uint32_t id = 1; id <= b.payloadPackets; ++id)
    {
        const size_t offset = size_t(id - 1) * b.payloadPerPacket;
        const size_t size = std::min<size_t>(b.payloadPerPacket, b.payload.size() - offset);
        datagram.assign(hs + size, 0);
        writeGvspHeader(datagram.data(), b.extendedIds, 0, wireId, gvsp::Payload, id, false);
        for (size_t i = 0; i < size; ++i)
            datagram[hs + i] = uint8_t(~b.payload[offset + i]);
        ::sendto(strayFd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
}

void StreamSender::run(StreamConfig config, StreamCallbacks callbacks)
{
    const auto start = std::chrono::steady_clock::now();
    const PatternRenderer renderer(config.format, config.width);
    uint64_t inAcquisition = 0;
    wireFree_.store({});
    bool halted = false;
    while (!stopRequested_.load())
    {
        if (halted || (config.frameLimit != 0 && inAcquisition >= config.frameLimit))
        {
            if (!halted && callbacks.finished)
                callbacks.finished();
            // Stay "running" until stopped, as a camera does after its last frame or a halt.
            sleepUntil(std::chrono::steady_clock::now() + std::chrono::hours(1));
            continue;
        }
        // When the frame is there to send: its due time, or, as fast as possible, when the wire
        // finished the previous one (a frame always waits then). A sender that wakes late, or is
        // held up rendering, still sends it on the link's schedule from then.
        auto ready = std::chrono::steady_clock::now();
        const auto wireFree = wireFree_.load();
        if (config.fps <= 0 && inAcquisition > 0 && wireFree.time_since_epoch().count() != 0)
            ready = std::min(ready, wireFree);
        if (config.fps > 0)
        {
            const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(double(inAcquisition) / config.fps));
            if (!sleepUntil(due))
                break;
            ready = due;
        }
        const uint64_t counter = nextCounter_++;
        ++inAcquisition;
        const uint64_t timestamp = clock_.ticks();
        auto block = makeBlock(config, renderer, counter, timestamp);
        if (callbacks.frameStart)
            callbacks.frameStart(block->wireId, timestamp);
        {
            std::lock_guard<std::mutex> lock(blocksMutex_);
            recent_.push_back(block);
        }
        halted = !sendBlock(*block, inAcquisition, ready);
        if (!halted)
        {
            blocksSent_++;
            if (callbacks.frameEnd)
                callbacks.frameEnd(block->wireId, clock_.ticks());
        }
    }
}

void StreamSender::resend(const PacketResendCommand& request)
{
    {
        std::lock_guard<std::mutex> lock(resendMutex_);
        if (resendQueue_.size() >= maxQueuedResends)
            return;
        if (request.lastPacket >= request.firstPacket)
            packetsRequested_ += uint64_t(request.lastPacket - request.firstPacket) + 1;
        // The same request again before the first was answered (a host that asks again for an
        // answer still on its way): the one answer serves both.
        const auto same = [&](const QueuedResend& q) {
            return q.request.extendedIds == request.extendedIds && q.request.blockId == request.blockId &&
                   q.request.firstPacket == request.firstPacket && q.request.lastPacket == request.lastPacket;
        };
        if (std::any_of(resendQueue_.begin(), resendQueue_.end(), same))
        {
            requestsMerged_++;
            return;
        }
        resendQueue_.push_back({request, std::chrono::steady_clock::now()});
    }
    resendWake_.notify_one();
}

void StreamSender::resendLoop()
{
    for (;;)
    {
        std::vector<QueuedResend> due;
        {
            std::unique_lock<std::mutex> lock(resendMutex_);
            resendWake_.wait(lock, [this] { return resendStop_.load() || !resendQueue_.empty(); });
            if (resendStop_.load())
                return;
            // Requests are answered in the order they came, each no sooner than the delay after it.
            const auto delay = std::chrono::milliseconds(faults_.options().resendDelayMs);
            if (resendWake_.wait_until(lock, resendQueue_.front().received + delay,
                                       [this] { return resendStop_.load(); }))
                return;
            // Every request due by now goes out in one paced send: a sender that got the CPU late
            // answers its backlog at the line's rate, not one wake-up per request.
            const auto now = std::chrono::steady_clock::now();
            while (!resendQueue_.empty() && resendQueue_.front().received + delay <= now)
            {
                due.push_back(resendQueue_.front());
                resendQueue_.pop_front();
            }
        }
        sendResends(due);
    }
}

std::shared_ptr<StreamSender::Block> StreamSender::keptBlock(const PacketResendCommand& request)
{
    std::lock_guard<std::mutex> lock(blocksMutex_);
    for (auto it = recent_.rbegin(); it != recent_.rend(); ++it)
    {
        const Block& b = **it;
        if (b.extendedIds == request.extendedIds &&
            (request.extendedIds ? b.wireId == request.blockId : (b.wireId & 0xFFFF) == request.blockId))
            return *it;
    }
    return nullptr;
}

void StreamSender::sendResends(const std::vector<QueuedResend>& requests)
{
    std::vector<uint8_t> headers;
    std::vector<Packet> packets;
    std::vector<std::shared_ptr<Block>> blocks; // kept while their packets are sent
    for (const QueuedResend& queued : requests)
    {
        const PacketResendCommand& request = queued.request;
        if (request.lastPacket < request.firstPacket)
            continue;
        std::shared_ptr<Block> block = keptBlock(request);
        const bool usable = block && !faults_.options().refuseResend;
        const uint32_t lastKnown = block ? block->payloadPackets + 1 : request.firstPacket;
        // A request far beyond the block (e.g. "to the end") is cut to what the block has.
        const uint32_t last = std::min(request.lastPacket, std::max(lastKnown, request.firstPacket));
        if (last - request.firstPacket > 100000)
            continue;
        // A 64-bit counter: with last = 0xFFFFFFFF a 32-bit one would wrap to 0 and never end.
        for (uint64_t next = request.firstPacket; next <= last; ++next)
        {
            const uint32_t id = uint32_t(next);
            if (usable && id <= block->payloadPackets + 1)
            {
                // Lost on the way like a first transmission, when asked for.
                if (faults_.resentPacket() == PacketFate::Drop)
                    continue;
                addPacket(*block, id, true, headers, packets);
                packetsResent_++;
                continue;
            }
            // Gone or refused: one header-only packet per id with the "packet unavailable" status.
            const size_t hs = gvspHeaderSize(request.extendedIds);
            Packet p{headers.size(), hs, nullptr, 0};
            headers.resize(headers.size() + hs);
            writeGvspHeader(&headers[p.headerOffset], request.extendedIds, gvcp::PacketUnavailable, request.blockId,
                            gvsp::Payload, id, true);
            packets.push_back(p);
        }
        if (block)
            blocks.push_back(std::move(block));
    }
    if (!packets.empty())
        transmit(headers, packets, resendStop_, requests.front().received);
}

bool StreamSender::fireTestPacket()
{
    const uint32_t size = packetSize_.load();
    if (size < gvsp::ipUdpOverhead + gvsp::headerSize16)
        return false;
    std::vector<uint8_t> datagram(size - gvsp::ipUdpOverhead, 0);
    const auto data = testPattern(datagram.size() - gvsp::headerSize16);
    std::copy(data.begin(), data.end(), datagram.begin() + gvsp::headerSize16);
    std::shared_lock<std::shared_mutex> lock(socketMutex_);
    sockaddr_in to{};
    if (!destination(&to))
        return false;
    return ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           ssize_t(datagram.size());
}

} // namespace kelva::camsim
