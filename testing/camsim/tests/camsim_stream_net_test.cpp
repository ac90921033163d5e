// The simulator's stream and control faults, chunks, events, test packets, packet delay and
// action commands, checked on the wire by a raw GVSP/GVCP host on a namespace test bed.
#include "GvcpTestClient.h"

#include "DeviceRegisters.h"
#include "NetInterface.h"
#include "PixelFormats.h"
#include "StreamSender.h"
#include "TestBed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

using namespace kelva::camsim;
using namespace kelva::camsim::testing;
using namespace kelva::testbed;
using namespace std::chrono_literals;

namespace
{

CameraOptions withArgs(std::vector<std::string> args, int mtu = 1500)
{
    CameraOptions o;
    o.mtu = mtu;
    o.simulatorArgs = std::move(args);
    return o;
}

struct Datagram
{
    GvspHeader header;
    std::vector<uint8_t> bytes; // the whole datagram
    int64_t kernelNs = 0;       // receive time stamp of the kernel
    const uint8_t* payload() const { return bytes.data() + header.size; }
    size_t payloadSize() const { return bytes.size() - header.size; }
};

// A host that holds the control privilege and receives the camera's stream on its own socket.
class StreamHost
{
public:
    explicit StreamHost(const Camera& cam) : cam_(cam), control_(cam.cameraAddress), stream_(cam.hostAddress)
    {
        const int one = 1;
        ::setsockopt(stream_.fd(), SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
        if (control_.write(reg::Ccp, reg::CcpControl) != gvcp::Success ||
            control_.write(reg::Scda, cam.hostAddressValue) != gvcp::Success ||
            control_.write(reg::Scp, stream_.port()) != gvcp::Success)
            throw std::runtime_error("stream set-up refused");
    }
    GvcpClient& control() { return control_; }
    UdpSocket& stream() { return stream_; }

    void acquire(uint32_t frames)
    {
        ASSERT_EQ(control_.write(reg::AcquisitionMode, 2), gvcp::Success);
        ASSERT_EQ(control_.write(reg::AcquisitionFrameCount, frames), gvcp::Success);
        ASSERT_EQ(control_.write(reg::AcquisitionStart, 1), gvcp::Success);
    }

    using Enough = std::function<bool(const std::vector<Datagram>&)>;
    // Every datagram until `enough` holds for what came (however long a busy host takes to deliver
    // it, 20 s at most), then until the stream has been quiet for `quietMs`.
    std::vector<Datagram> collect(int quietMs = 400, const Enough& enough = {})
    {
        std::vector<Datagram> out;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;)
        {
            int waitMs = quietMs;
            if (enough && !enough(out))
                waitMs = int(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      limit - std::chrono::steady_clock::now())
                                                      .count()));
            pollfd p{stream_.fd(), POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0)
                return out;
            Datagram d;
            d.bytes.resize(65536);
            iovec iov{d.bytes.data(), d.bytes.size()};
            alignas(cmsghdr) char control[128];
            msghdr m{};
            m.msg_iov = &iov;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(stream_.fd(), &m, 0);
            if (n < 0)
                continue;
            d.bytes.resize(size_t(n));
            for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
                {
                    timespec ts;
                    std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                    d.kernelNs = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
                }
            d.header = parseGvspHeader(WireReader(d.bytes.data(), d.bytes.size()));
            out.push_back(std::move(d));
        }
    }

private:
    const Camera& cam_;
    GvcpClient control_;
    UdpSocket stream_;
};

// Packets of each block in arrival order, e.g. "L 1 2 4 3 5 T"; blocks in order of first arrival.
std::vector<std::string> sequences(const std::vector<Datagram>& datagrams);

// Enough once the sequences are the ones expected (then only extras can come).
StreamHost::Enough sequencesAre(const std::vector<std::string>& expected)
{
    return [expected](const std::vector<Datagram>& d) { return sequences(d) == expected; };
}

// Enough once `n` datagrams of `format` came.
StreamHost::Enough atLeast(size_t n, uint8_t format)
{
    return [format, n](const std::vector<Datagram>& d)
    {
        return size_t(std::count_if(d.begin(), d.end(),
                                    [&](const Datagram& x) { return x.header.format == format; })) >= n;
    };
}

std::vector<std::string> sequences(const std::vector<Datagram>& datagrams)
{
    std::vector<uint64_t> order;
    std::map<uint64_t, std::string> text;
    for (const auto& d : datagrams)
    {
        const uint64_t b = d.header.blockId;
        if (!text.count(b))
            order.push_back(b);
        std::string& t = text[b];
        t += t.empty() ? "" : " ";
        t += d.header.format == gvsp::Leader    ? "L"
             : d.header.format == gvsp::Trailer ? "T"
                                                : std::to_string(d.header.packetId);
    }
    std::vector<std::string> out;
    for (uint64_t b : order)
        out.push_back(std::to_string(b) + ": " + text[b]);
    return out;
}

// Reads stream sockets on a thread of its own while the test talks to the camera: per block the
// packet ids that arrived (leader 0, trailer last).
class StreamDrain
{
public:
    using Blocks = std::map<uint64_t, std::set<uint32_t>>;

    explicit StreamDrain(std::vector<const UdpSocket*> sockets) : sockets_(std::move(sockets))
    {
        thread_ = std::thread([this] { run(); });
    }
    ~StreamDrain() { finish(); }

    // Waits until `done` holds for what arrived so far (however long a busy host takes to
    // deliver it), or `limit` passed; returns whether it held.
    bool waitFor(const std::function<bool(const Blocks&, uint64_t resent)>& done,
                 std::chrono::seconds limit = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return arrived_.wait_for(lock, limit, [&] { return done(blocks_, resent_); });
    }
    // Stops once the sockets were quiet for `quietMs` (or after 10 s of a stream that goes on, as
    // after a failed assertion left it running); returns what arrived.
    const Blocks& finish(int quietMs = 200)
    {
        quietMs_ = quietMs;
        finishBy_ = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        finishing_ = true;
        if (thread_.joinable())
            thread_.join();
        return blocks_;
    }
    uint64_t resent() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return resent_;
    }
    size_t blocks() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return blocks_.size();
    }
    // Datagrams the sockets dropped for want of room.
    uint64_t socketDrops() const
    {
        uint64_t drops = 0;
        for (const UdpSocket* s : sockets_)
            drops += s->drops();
        return drops;
    }

private:
    void run()
    {
        std::vector<pollfd> fds;
        for (const UdpSocket* s : sockets_)
            fds.push_back({s->fd(), POLLIN, 0});
        std::vector<uint8_t> buf(65536);
        for (;;)
        {
            const bool finishing = finishing_.load();
            if (finishing && std::chrono::steady_clock::now() > finishBy_)
                return;
            if (::poll(fds.data(), fds.size(), finishing ? quietMs_.load() : 50) <= 0)
            {
                if (finishing)
                    return;
                continue;
            }
            for (const pollfd& p : fds)
            {
                if (!(p.revents & POLLIN))
                    continue;
                const ssize_t n = ::recv(p.fd, buf.data(), buf.size(), MSG_DONTWAIT);
                if (n <= 0)
                    continue;
                const GvspHeader h = parseGvspHeader(WireReader(buf.data(), size_t(n)));
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    resent_ += h.status == gvsp::statusResent16;
                    blocks_[h.blockId].insert(h.packetId);
                }
                arrived_.notify_all();
            }
        }
    }

    std::vector<const UdpSocket*> sockets_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    Blocks blocks_;
    uint64_t resent_ = 0;
    std::atomic<bool> finishing_{false}; // set after quietMs_ and finishBy_
    std::atomic<int> quietMs_{200};
    std::chrono::steady_clock::time_point finishBy_{};
    std::thread thread_;
};

} // namespace

// 64 x 40 Mono8 at packet size 576: 540 payload bytes per packet, five payload packets per block.
// The fault counters run over the whole acquisition, so the pattern moves from block to block.
TEST(CamsimStreamFaults, PacketSequencesOnTheWire)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"no fault", {}, {"1: L 1 2 3 4 5 T", "2: L 1 2 3 4 5 T", "3: L 1 2 3 4 5 T"}},
        {"reorder every 3rd",
         {"--reorder-every", "3"},
         {"1: L 1 2 4 3 5 T", "2: L 2 1 3 5 4 T", "3: L 1 3 2 4 5 T"}},
        {"duplicate every 4th",
         {"--duplicate-every", "4"},
         {"1: L 1 2 3 4 4 5 T", "2: L 1 2 3 3 4 5 T", "3: L 1 2 2 3 4 5 T"}},
        {"burst of 2 in 5", {"--drop-burst", "2/5"}, {"1: L 3 4 5 T", "2: L 3 4 5 T", "3: L 3 4 5 T"}},
        {"leader of every 2nd block",
         {"--drop-leader-every", "2"},
         {"1: L 1 2 3 4 5 T", "2: 1 2 3 4 5 T", "3: L 1 2 3 4 5 T"}},
        {"trailer of every 2nd block",
         {"--drop-trailer-every", "2"},
         {"1: L 1 2 3 4 5 T", "2: L 1 2 3 4 5", "3: L 1 2 3 4 5 T"}},
        {"stop in block 2", {"--stop-mid-frame", "2"}, {"1: L 1 2 3 4 5 T", "2: L 1 2"}},
        // Runs of equal packets handed to the kernel at once still arrive one datagram each.
        {"segmentation offload", {"--gso"}, {"1: L 1 2 3 4 5 T", "2: L 1 2 3 4 5 T", "3: L 1 2 3 4 5 T"}},
        {"segmentation offload, reorder every 3rd",
         {"--gso", "--reorder-every", "3"},
         {"1: L 1 2 4 3 5 T", "2: L 2 1 3 5 4 T", "3: L 1 3 2 4 5 T"}},
    };
    TestBed bed;
    const Camera& cam =
        bed.addCamera(withArgs({"--width", "64", "--height", "40", "--packet-size", "576", "--fps", "20"}));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        bed.restartSimulator(cam, c.args);
        StreamHost host(cam);
        host.acquire(3);
        const auto datagrams = host.collect(400, sequencesAre(c.expected));
        EXPECT_EQ(sequences(datagrams), c.expected);
        // Whatever the fault, the payload that does arrive is the block's own.
        for (const auto& d : datagrams)
        {
            if (d.header.format == gvsp::Payload && d.header.packetId == 1)
            {
                EXPECT_EQ(d.payload()[3], uint8_t(3 + d.header.blockId)) << "block " << d.header.blockId;
            }
        }
    }
}

TEST(CamsimStreamFaults, StoppedStreamResumesWithTheNextAcquisition)
{
    TestBed bed;
    const Camera& cam = bed.addCamera(withArgs(
        {"--width", "64", "--height", "40", "--packet-size", "576", "--fps", "20", "--stop-mid-frame", "1"}));
    StreamHost host(cam);
    host.acquire(2);
    EXPECT_EQ(sequences(host.collect(400, sequencesAre({"1: L 1 2"}))),
              (std::vector<std::string>{"1: L 1 2"}));
    ASSERT_EQ(host.control().write(reg::AcquisitionStop, 1), gvcp::Success);
    host.acquire(2);
    EXPECT_EQ(sequences(host.collect(400, sequencesAre({"2: L 1 2"}))),
              (std::vector<std::string>{"2: L 1 2"}))
        << "halts again in its first block";
}

TEST(CamsimStreamFaults, ControlChannelGoesSilentAndThePrivilegeLapses)
{
    TestBed bed;
    const Camera& cam =
        bed.addCamera(withArgs({"--width", "64", "--height", "40", "--fps", "50", "--gvcp-silent-after",
                                "1500", "--heartbeat-timeout", "800"}));
    StreamHost host(cam);
    ASSERT_EQ(host.control().write(reg::AcquisitionStart, 1), gvcp::Success);
    // Heartbeats answered until the camera falls silent.
    uint32_t value = 0;
    const auto deadline = std::chrono::steady_clock::now() + 4s;
    while (host.control().read(reg::Ccp, value) == gvcp::Success &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the camera never fell silent";
    EXPECT_FALSE(bed.cameraAnswers(cam, 300ms));
    // It no longer hears the heartbeat either: the privilege lapses and the stream stops. The
    // camera judges the time-out on the time it ran, less than what passed on a busy machine:
    // the stream is waited on until it pauses (a minute at most).
    const auto stopDeadline = std::chrono::steady_clock::now() + 60s;
    while (!host.collect(50).empty() && std::chrono::steady_clock::now() < stopDeadline)
    {
    }
    bed.signalSimulator(cam, SIGUSR2);
    ASSERT_TRUE(bed.cameraAnswers(cam, 5000ms));
    GvcpClient other(cam.cameraAddress);
    uint32_t ccp = reg::CcpControl;
    while (other.read(reg::Ccp, ccp) != gvcp::Success || ccp != 0)
    {
        ASSERT_LT(std::chrono::steady_clock::now(), stopDeadline) << "the privilege never lapsed";
        std::this_thread::sleep_for(50ms);
    }
    // Nothing was sent in between (another host's reads are no heartbeats), and nothing comes now.
    host.collect(50);
    EXPECT_TRUE(host.collect(300).empty()) << "still streaming without a controlling host";
    EXPECT_EQ(other.write(reg::Ccp, reg::CcpControl), gvcp::Success);
}

// Chunk mode: the block is a chain of chunks (data, then id and length) that a host walks from
// the end back to the first byte; the trailer's chunk data length counts the whole chain.
TEST(CamsimStreamChunks, TimestampAndFrameIdChunks)
{
    struct Case
    {
        const char* format;
        uint32_t width, height;
        bool timestamp, frameId;
    };
    const Case cases[] = {
        {"Mono8", 64, 40, true, true},   {"Mono8", 64, 40, true, false}, {"Mono8", 64, 40, false, true},
        {"Mono8", 64, 40, false, false}, {"Mono12p", 20, 3, true, true}, // 90 image bytes: the image chunk is
                                                                         // padded to 92
    };
    TestBed bed;
    const Camera& cam = bed.addCamera(withArgs({"--fps", "20", "--first-block-id", "7"}));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.format) + (c.timestamp ? " timestamp" : "") +
                     (c.frameId ? " frame-id" : ""));
        bed.restartSimulator(cam, {"--pixel-format", c.format, "--width", std::to_string(c.width), "--height",
                                   std::to_string(c.height)});
        StreamHost host(cam);
        GvcpClient& ctl = host.control();
        ASSERT_EQ(ctl.write(reg::ChunkModeActive, 1), gvcp::Success);
        ASSERT_EQ(ctl.write(reg::ChunkEnableBase, c.timestamp), gvcp::Success);
        ASSERT_EQ(ctl.write(reg::ChunkEnableBase + 4, c.frameId), gvcp::Success);
        const uint32_t payloadSize = ctl.read(reg::PayloadSize);
        host.acquire(2);
        const auto datagrams = host.collect(400, atLeast(2, gvsp::Trailer));

        std::map<uint64_t, std::vector<uint8_t>> block;
        std::map<uint64_t, const Datagram*> leader, trailer;
        for (const auto& d : datagrams)
        {
            if (d.header.format == gvsp::Leader)
                leader[d.header.blockId] = &d;
            else if (d.header.format == gvsp::Trailer)
                trailer[d.header.blockId] = &d;
            else
                block[d.header.blockId].insert(block[d.header.blockId].end(), d.payload(),
                                               d.payload() + d.payloadSize());
        }
        ASSERT_EQ(block.size(), 2u);
        const auto format = *pixelFormatByName(c.format);
        const size_t imageSize = size_t(imageBytes(format, c.width, c.height));
        for (const auto& [id, data] : block)
        {
            SCOPED_TRACE("block " + std::to_string(id));
            ASSERT_TRUE(leader.count(id) && trailer.count(id));
            const uint8_t* l = leader[id]->payload();
            const uint8_t* t = trailer[id]->payload();
            EXPECT_EQ(getU16(l + 2), gvsp::ImageExtendedChunk);
            ASSERT_EQ(trailer[id]->payloadSize(), gvsp::trailerChunkSize);
            EXPECT_EQ(getU16(t + 2), gvsp::ImageExtendedChunk);
            EXPECT_EQ(getU32(t + 8), data.size()) << "chunk data length is the whole block";
            EXPECT_EQ(data.size(), payloadSize);
            EXPECT_NE(getU32(t + 12), 0u) << "chunk layout id";

            std::vector<std::pair<uint32_t, uint32_t>> chunks; // id, length from the end
            std::map<uint32_t, size_t> offsetOf;
            size_t pos = data.size();
            while (pos >= 8)
            {
                const uint32_t length = getU32(&data[pos - 4]);
                ASSERT_LE(uint64_t(length) + 8, pos) << "chunk overruns the block";
                pos -= 8 + length;
                chunks.emplace_back(getU32(&data[pos + length]), length);
                offsetOf[chunks.back().first] = pos;
            }
            EXPECT_EQ(pos, 0u) << "the chain does not end at the first byte";
            std::vector<std::pair<uint32_t, uint32_t>> expected;
            if (c.frameId)
                expected.emplace_back(reg::ChunkIdFrameId, 8);
            if (c.timestamp)
                expected.emplace_back(reg::ChunkIdTimestamp, 8);
            expected.emplace_back(reg::ChunkIdImage, uint32_t((imageSize + 3) & ~size_t(3)));
            ASSERT_EQ(chunks, expected);
            if (c.frameId)
            {
                EXPECT_EQ(getU64(&data[offsetOf[reg::ChunkIdFrameId]]), id);
            }
            if (c.timestamp)
            {
                EXPECT_EQ(getU64(&data[offsetOf[reg::ChunkIdTimestamp]]), getU64(l + 4))
                    << "leader timestamp";
            }
            EXPECT_EQ(sampleAt(format, c.width, data.data(), c.width - 1, c.height - 1),
                      patternValue(c.width - 1, c.height - 1, id, 0, format.valueBits));
        }
        EXPECT_EQ(block.begin()->first, 7u);
    }
}

// FrameStart sends EVENT, FrameEnd EVENTDATA carrying the block id; both carry the block's id
// and the frame start carries the leader's timestamp.
TEST(CamsimEvents, FrameStartAndEndOnTheMessageChannel)
{
    for (bool extended : {false, true})
    {
        SCOPED_TRACE(extended ? "extended ids" : "16-bit ids");
        TestBed bed;
        const Camera& cam = bed.addCamera(withArgs({"--width", "64", "--height", "40", "--fps", "10"}));
        StreamHost host(cam);
        UdpSocket messages(cam.hostAddress);
        GvcpClient& ctl = host.control();
        ASSERT_EQ(ctl.write(reg::GvspConfig, extended ? reg::GvspConfigExtendedIds : 0), gvcp::Success);
        ASSERT_EQ(ctl.write(reg::Mcda, cam.hostAddressValue), gvcp::Success);
        ASSERT_EQ(ctl.write(reg::Mcp, messages.port()), gvcp::Success);
        ASSERT_EQ(ctl.write(reg::Mctt, 5000), gvcp::Success); // time for a busy host's acknowledge
        ASSERT_EQ(ctl.write(reg::EventNotificationBase, 1), gvcp::Success);     // FrameStart
        ASSERT_EQ(ctl.write(reg::EventNotificationBase + 4, 1), gvcp::Success); // FrameEnd
        host.acquire(2);

        struct Seen
        {
            uint16_t command, eventId;
            uint64_t blockId, timestamp;
            std::vector<uint8_t> data;
        };
        std::vector<Seen> events;
        const size_t eventHeader = extended ? 24 : 16;
        // The four events however slowly a busy host gets them, then anything more.
        while (auto d = messages.receive(events.size() < 4 ? 5000 : 700))
        {
            ASSERT_GE(d->size(), 8 + eventHeader);
            const uint8_t* p = d->data();
            EXPECT_EQ(p[0], gvcp::key);
            EXPECT_EQ(p[1], extended ? 0x11 : 0x01) << "acknowledge required, extended-id flag";
            EXPECT_EQ(getU16(p + 4), d->size() - 8);
            Seen s{getU16(p + 2), getU16(p + 10), extended ? getU64(p + 16) : getU16(p + 14),
                   getU64(p + (extended ? 24 : 16)),
                   std::vector<uint8_t>(d->begin() + long(8 + eventHeader), d->end())};
            events.push_back(s);
            std::vector<uint8_t> ack(8, 0);
            putU16(&ack[2], uint16_t(s.command + 1));
            putU16(&ack[6], getU16(p + 6));
            messages.sendTo(ack, cam.cameraAddress, 20203);
        }
        const auto datagrams = host.collect(100, atLeast(2, gvsp::Leader));
        std::map<uint64_t, uint64_t> leaderTimestamp;
        for (const auto& d : datagrams)
            if (d.header.format == gvsp::Leader)
                leaderTimestamp[d.header.blockId] = getU64(d.payload() + 4);
        ASSERT_EQ(leaderTimestamp.size(), 2u);
        ASSERT_EQ(events.size(), 4u);
        uint64_t block = leaderTimestamp.begin()->first;
        for (size_t i = 0; i < events.size(); i += 2, ++block)
        {
            const Seen& start = events[i];
            const Seen& end = events[i + 1];
            EXPECT_EQ(start.command, gvcp::Event);
            EXPECT_EQ(start.eventId, reg::EventIdFrameStart);
            EXPECT_EQ(start.blockId, block);
            EXPECT_EQ(start.timestamp, leaderTimestamp[block]);
            EXPECT_TRUE(start.data.empty());
            EXPECT_EQ(end.command, gvcp::EventData);
            EXPECT_EQ(end.eventId, reg::EventIdFrameEnd);
            EXPECT_EQ(end.blockId, block);
            EXPECT_GE(end.timestamp, start.timestamp);
            ASSERT_EQ(end.data.size(), 8u);
            EXPECT_EQ(getU64(end.data.data()), block) << "EventFrameEndFrameID";
        }
    }
}

// SCPS bit 31 fires one test packet of the packet size; bit 30 forbids fragmenting it, so a size
// beyond the link MTU never arrives.
TEST(CamsimTestPackets, SizeAndDontFragmentBit)
{
    struct Case
    {
        uint32_t size;
        bool dontFragment;
        size_t expectedBytes; // UDP payload; 0: nothing arrives
    };
    const Case cases[] = {
        {1500, true, 1472},
        {576, true, 548},
        {1600, true, 0},
        {1600, false, 1572},
    };
    TestBed bed;
    const Camera& cam = bed.addCamera();
    StreamHost host(cam);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.size) + (c.dontFragment ? " DF" : ""));
        const uint32_t bits = c.size | (c.dontFragment ? reg::ScpsDoNotFragment : 0);
        ASSERT_EQ(host.control().write(reg::Scps, bits | reg::ScpsFireTestPacket), gvcp::Success);
        EXPECT_EQ(host.control().read(reg::Scps), bits) << "fire bit self-clears, the rest is kept";
        // A test packet's header is all zeros but for its status: format 0.
        const auto datagrams = host.collect(300, c.expectedBytes == 0 ? StreamHost::Enough{} : atLeast(1, 0));
        if (c.expectedBytes == 0)
        {
            EXPECT_TRUE(datagrams.empty());
            continue;
        }
        ASSERT_EQ(datagrams.size(), 1u);
        const Datagram& d = datagrams[0];
        EXPECT_EQ(d.bytes.size(), c.expectedBytes);
        EXPECT_EQ(d.header.blockId, 0u);
        const auto lfsr = testPattern(c.expectedBytes - gvsp::headerSize16);
        EXPECT_TRUE(std::equal(lfsr.begin(), lfsr.end(), d.bytes.begin() + gvsp::headerSize16));
    }
}

// Every GVCP write that changes the stream channel's socket while the camera streams (a new
// destination port or address, the packet size register with its don't-fragment bit) takes effect
// between two of its sends: no packet is lost to the change, wherever the packets then go. Every
// block but the last (the stop may cut it) arrives whole at one of the host's two ports; what the
// host itself dropped is read from its counts.
TEST(CamsimStreamChannel, ChangesWhileStreamingLoseNoPacket)
{
    struct Ports
    {
        uint32_t host;
        uint16_t a, b;
    };
    struct Case
    {
        const char* what;
        std::function<uint16_t(GvcpClient&, const Ports&, int k)> write;
    };
    const Case cases[] = {
        {"SCP written again", [](GvcpClient& c, const Ports& p, int) { return c.write(reg::Scp, p.a); }},
        {"SCDA written again", [](GvcpClient& c, const Ports& p, int) { return c.write(reg::Scda, p.host); }},
        {"SCP moved between two host ports",
         [](GvcpClient& c, const Ports& p, int k) { return c.write(reg::Scp, k % 2 ? p.b : p.a); }},
        {"SCPS with the don't-fragment bit toggled", [](GvcpClient& c, const Ports&, int k)
         { return c.write(reg::Scps, 1500 | (k % 2 ? reg::ScpsDoNotFragment : 0)); }},
    };
    // 1024 x 64 Mono8 in 45 payload packets of 1464 bytes; paced, so that the host keeps up.
    constexpr uint32_t packets = (1024 * 64 + 1463) / 1464 + 2;
    constexpr int writes = 1000;
    TestBed bed;
    const Camera& cam =
        bed.addCamera(withArgs({"--width", "1024", "--height", "64", "--fps", "0", "--link-speed", "200"}));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        bed.restartSimulator(cam);
        StreamHost host(cam);
        GvcpClient& ctl = host.control();
        UdpSocket second(cam.hostAddress);
        const Ports ports{cam.hostAddressValue, host.stream().port(), second.port()};
        ASSERT_EQ(ctl.write(reg::GvcpConfig, reg::GvcpConfigHeartbeatDisable), gvcp::Success);
        const uint64_t linkDropsBefore = bed.linkDrops(cam);
        StreamDrain drain({&host.stream(), &second});
        ASSERT_EQ(ctl.write(reg::AcquisitionMode, 0), gvcp::Success);
        ASSERT_EQ(ctl.write(reg::AcquisitionStart, 1), gvcp::Success);
        // The writes go on until the stream ran alongside them for a while, however long a busy
        // camera takes to get going.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (int k = 0; k < writes || (drain.blocks() < 20 && std::chrono::steady_clock::now() < deadline);
             ++k)
            ASSERT_EQ(c.write(ctl, ports, k), gvcp::Success) << "write " << k;
        ASSERT_EQ(ctl.write(reg::AcquisitionStop, 1), gvcp::Success);
        // Blocks 1..sent went; the stop may have cut the last one. Once the one before it ended
        // (or anything of the last came), all the camera sent before is on the host.
        const uint64_t sent = ctl.read(reg::FramesSent);
        drain.waitFor(
            [&](const StreamDrain::Blocks& b, uint64_t)
            {
                const auto before = b.find(sent - 1);
                return b.count(sent) != 0 || (before != b.end() && before->second.count(packets - 1) != 0);
            });
        const auto& blocks = drain.finish();
        ASSERT_GE(blocks.size(), 3u) << "the stream hardly ran while the writes went";
        uint64_t missing = 0;
        std::string where;
        for (uint64_t id = blocks.begin()->first; id < blocks.rbegin()->first; ++id)
        {
            const auto it = blocks.find(id);
            const size_t seen = it == blocks.end() ? 0 : it->second.size();
            if (seen == packets)
                continue;
            missing += packets - seen;
            if (where.size() < 200)
                where += " " + std::to_string(id) + " (" + std::to_string(packets - seen) + ")";
        }
        const uint64_t hostDrops = drain.socketDrops() + bed.linkDrops(cam) - linkDropsBefore;
        if (hostDrops != 0)
            std::cout << "[   NOTE   ] " << c.what << ": the host dropped " << hostDrops
                      << " datagrams; those may be missing\n";
        EXPECT_LE(missing, hostDrops) << blocks.size() << " blocks; missing packets in blocks:" << where;
    }
}

// A camera that streams each acquisition from a new source port changes its socket at the
// acquisition's end while resends may be on their way: none of them is lost to the change.
TEST(CamsimStreamChannel, ResendsGoOnWhileTheSourcePortMoves)
{
    constexpr uint32_t payloadPackets = (1024 * 64 + 1463) / 1464;
    constexpr int acquisitions = 300;
    TestBed bed;
    const Camera& cam = bed.addCamera(withArgs({"--width", "1024", "--height", "64", "--fps", "20",
                                                "--link-speed", "200", "--stream-port-step", "1"}));
    StreamHost host(cam);
    GvcpClient& ctl = host.control();
    ASSERT_EQ(ctl.write(reg::GvcpConfig, reg::GvcpConfigHeartbeatDisable), gvcp::Success);
    ASSERT_EQ(ctl.write(reg::AcquisitionMode, 0), gvcp::Success);
    const uint64_t linkDropsBefore = bed.linkDrops(cam);
    StreamDrain drain({&host.stream()});
    for (int k = 1; k <= acquisitions; ++k)
    {
        // Once the acquisition's first block went, the whole of it again, and the acquisition's
        // end right behind the request: the stream moves to the next port while the answer is
        // still going out on the paced link.
        const uint32_t sent = ctl.read(reg::FramesSent);
        ASSERT_EQ(ctl.write(reg::AcquisitionStart, 1), gvcp::Success) << "acquisition " << k;
        uint32_t now = sent;
        while ((now = ctl.read(reg::FramesSent)) == sent)
            std::this_thread::yield();
        std::vector<uint8_t> req(12, 0);
        putU16(&req[2], uint16_t(now));
        putU32(&req[4], 1);
        putU32(&req[8], payloadPackets);
        ctl.transact(gvcp::PacketResend, req, 0, 0);
        ASSERT_EQ(ctl.write(reg::AcquisitionStop, 1), gvcp::Success) << "acquisition " << k;
    }
    // Every request is answered in full, however long a busy camera takes for it.
    const uint32_t requested = uint32_t(acquisitions) * payloadPackets;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    uint32_t resent = 0;
    while ((resent = ctl.read(reg::PacketsResent)) < requested && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(resent, requested);
    drain.waitFor(
        [&](const StreamDrain::Blocks&, uint64_t arrived)
        { return arrived + drain.socketDrops() + bed.linkDrops(cam) - linkDropsBefore >= requested; });
    drain.finish();
    const uint64_t hostDrops = drain.socketDrops() + bed.linkDrops(cam) - linkDropsBefore;
    if (hostDrops != 0)
        std::cout << "[   NOTE   ] the host dropped " << hostDrops << " datagrams; those may be missing\n";
    EXPECT_LE(resent, drain.resent() + hostDrops) << "resent packets lost on their way";
    EXPECT_EQ(ctl.read(reg::Scsp), TestBed::streamSourcePort + uint32_t(acquisitions))
        << "every acquisition's end moved the port";
}

// The inter-packet delay (GevSCPD, in 1 GHz timestamp ticks) and a paced link both stretch a
// block over time; the kernel's receive time stamps show the span from leader to trailer. A
// sender that a busy host held up sends what is overdue at once to keep to its schedule: the
// span then falls short by at most what the camera reports it fell behind.
TEST(CamsimStreamTiming, PacketDelayAndLinkSpeedSpreadTheBlock)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        uint32_t delayTicks;
        size_t packets;
        int64_t minimumSpanNs; // a little below the nominal span, for time-stamping slack
    };
    const Case cases[] = {
        // 64 x 40 Mono8, packet size 576: leader, 5 payload packets, trailer: six gaps of 3 ms.
        {"3 ms packet delay", {"--width", "64", "--height", "40"}, 3000000, 7, 6 * 3000000 * 9 / 10},
        // 640 x 240 Mono8: 285 payload packets, about 175 kB on the wire, 140 ms at 10 Mbit/s.
        {"10 Mbit/s link", {"--width", "640", "--height", "240", "--link-speed", "10"}, 0, 287, 100000000},
    };
    TestBed bed;
    const Camera& cam = bed.addCamera(withArgs({"--packet-size", "576"}));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        bed.restartSimulator(cam, c.args);
        StreamHost host(cam);
        ASSERT_EQ(host.control().write(reg::Scpd, c.delayTicks), gvcp::Success);
        EXPECT_EQ(host.control().read(reg::Scpd), c.delayTicks);
        host.acquire(1);
        const auto datagrams =
            host.collect(400, [&](const std::vector<Datagram>& d) { return d.size() >= c.packets; });
        ASSERT_EQ(datagrams.size(), c.packets) << "the host dropped " << host.stream().drops();
        ASSERT_NE(datagrams.front().kernelNs, 0);
        const int64_t behindNs = int64_t(host.control().read(reg::StreamBehindSchedule)) * 1000;
        EXPECT_GE(datagrams.back().kernelNs - datagrams.front().kernelNs + behindNs, c.minimumSpanNs)
            << "the camera fell behind its schedule by " << behindNs << " ns";
    }
}

// Only a command whose device key, group key and group mask match is executed and, when asked,
// acknowledged; the keys are the protection, so nothing betrays a mismatch.
TEST(CamsimActions, MatchingKeysOnly)
{
    TestBed bed;
    const Camera& cam = bed.addCamera();
    GvcpClient owner(cam.cameraAddress);
    ASSERT_EQ(owner.write(reg::Ccp, reg::CcpControl), gvcp::Success);
    ASSERT_EQ(owner.write(reg::ActionDeviceKey, 0x11223344), gvcp::Success);
    ASSERT_EQ(owner.write(reg::ActionGroupKey, 5), gvcp::Success);
    ASSERT_EQ(owner.write(reg::ActionGroupMask, 0x6), gvcp::Success);
    struct Case
    {
        const char* what;
        uint32_t deviceKey, groupKey, groupMask;
        uint8_t flags;
        bool executed;
    };
    const Case cases[] = {
        {"match", 0x11223344, 5, 0x2, 0x01, true},
        {"match, mask with extra bits", 0x11223344, 5, 0xFFFFFFFF, 0x01, true},
        {"match without acknowledge", 0x11223344, 5, 0x4, 0x00, true},
        {"wrong device key", 0x11223345, 5, 0x2, 0x01, false},
        {"wrong group key", 0x11223344, 6, 0x2, 0x01, false},
        {"disjoint mask", 0x11223344, 5, 0x1, 0x01, false},
        {"scheduled, match", 0x11223344, 5, 0x2, 0x81, true},
    };
    // Sent by broadcast from the host's adapter, as hosts address a group of cameras.
    UdpSocket host(cam.hostAddress);
    uint32_t executed = 0;
    uint16_t requestId = 100;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const bool scheduled = c.flags & gvcp::flagScheduledAction;
        std::vector<uint8_t> p(8 + (scheduled ? 20 : 12), 0);
        p[0] = gvcp::key;
        p[1] = c.flags;
        putU16(&p[2], gvcp::Action);
        putU16(&p[4], uint16_t(p.size() - 8));
        putU16(&p[6], ++requestId);
        putU32(&p[8], c.deviceKey);
        putU32(&p[12], c.groupKey);
        putU32(&p[16], c.groupMask);
        if (scheduled)
            putU64(&p[20], 1000);
        host.sendTo(p, "255.255.255.255", gvcp::port);
        const auto answer = host.receive(300);
        executed += c.executed;
        if (c.executed && (c.flags & gvcp::flagAckRequired))
        {
            ASSERT_TRUE(answer);
            EXPECT_EQ(getU16(&(*answer)[0]), gvcp::Success);
            EXPECT_EQ(getU16(&(*answer)[2]), gvcp::ActionAck);
            EXPECT_EQ(getU16(&(*answer)[6]), requestId);
        }
        else
            EXPECT_FALSE(answer);
        EXPECT_EQ(owner.read(reg::ActionCount), executed);
    }
    uint32_t key = 0;
    EXPECT_EQ(owner.read(reg::ActionDeviceKey, key), gvcp::AccessDenied) << "the device key is write-only";
}

// Two cameras behind one bridge stream at the same time to one host adapter, each to its port.
TEST(CamsimBridge, TwoCamerasStreamAtOnce)
{
    TestBed bed(BedOptions{Layout::Bridge, 1500, ""});
    const std::vector<std::string> args = {"--width",       "64",  "--height", "40",
                                           "--packet-size", "576", "--fps",    "20"};
    const Camera& a = bed.addCamera(withArgs(args));
    const Camera& b = bed.addCamera(withArgs(args));
    StreamHost hostA(a), hostB(b);
    hostA.acquire(2);
    hostB.acquire(2);
    const std::vector<std::string> expected = {"1: L 1 2 3 4 5 T", "2: L 1 2 3 4 5 T"};
    EXPECT_EQ(sequences(hostA.collect(400, sequencesAre(expected))), expected);
    EXPECT_EQ(sequences(hostB.collect(400, sequencesAre(expected))), expected);
    EXPECT_EQ(hostA.control().read(reg::CurrentIp), a.cameraAddressValue);
    EXPECT_EQ(hostB.control().read(reg::CurrentIp), b.cameraAddressValue);
}

// After a force-IP the stream leaves from the camera's new address, without the host setting
// the channel up again.
TEST(CamsimStreamAddress, StreamFollowsAForcedAddress)
{
    TestBed bed;
    const Camera& cam = bed.addCamera(withArgs({"--width", "64", "--height", "40", "--fps", "20"}));
    UdpSocket stream(cam.hostAddress);
    uint16_t controlPort = 0;
    {
        GvcpClient before(cam.cameraAddress, cam.hostAddress);
        controlPort = before.socket().port();
        ASSERT_EQ(before.write(reg::Ccp, reg::CcpControl), gvcp::Success);
        ASSERT_EQ(before.write(reg::Scda, cam.hostAddressValue), gvcp::Success);
        ASSERT_EQ(before.write(reg::Scp, stream.port()), gvcp::Success);
    }
    const std::string moved = cam.spareAddress(1);
    std::vector<uint8_t> force(64, 0);
    force[0] = gvcp::key;
    force[1] = gvcp::flagAckRequired;
    putU16(&force[2], gvcp::ForceIp);
    putU16(&force[4], 56);
    putU16(&force[6], 1);
    const auto mac = parseMac(cam.mac);
    std::copy(mac.begin(), mac.end(), force.begin() + 10);
    putU32(&force[28], parseIpv4(moved));
    putU32(&force[44], parseIpv4(cam.subnetMask));
    UdpSocket broadcaster(cam.hostAddress);
    broadcaster.sendTo(force, "255.255.255.255", gvcp::port);
    ASSERT_TRUE(broadcaster.receive(1000)) << "force-IP not acknowledged";
    // The same application (address and port) still holds the privilege at the new address.
    GvcpClient after(moved, cam.hostAddress, controlPort);
    ASSERT_EQ(after.read(reg::CurrentIp), parseIpv4(moved));
    ASSERT_EQ(after.write(reg::AcquisitionMode, 1), gvcp::Success);
    ASSERT_EQ(after.write(reg::AcquisitionStart, 1), gvcp::Success);
    const size_t expected = 2u + (64 * 40 + 1500 - 36 - 1) / (1500 - 36);
    size_t packets = 0;
    for (;;)
    {
        // The block however slowly a busy host gets it, then anything more.
        pollfd p{stream.fd(), POLLIN, 0};
        if (::poll(&p, 1, packets < expected ? 20000 : 400) <= 0)
            break;
        uint8_t buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        if (::recvfrom(stream.fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len) < 0)
            continue;
        EXPECT_EQ(ntohl(from.sin_addr.s_addr), parseIpv4(moved));
        ++packets;
    }
    EXPECT_EQ(packets, expected) << "one whole block";
}
