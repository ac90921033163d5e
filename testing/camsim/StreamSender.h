// The GVSP sender: renders blocks, cuts them into leader, payload and trailer packets, sends
// them with sendmmsg, keeps the last blocks for resend requests and applies stream faults.
#pragma once

#include "Clock.h"
#include "FaultPlan.h"
#include "GvcpPackets.h"
#include "LinkSchedule.h"
#include "PixelFormats.h"

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace kelva::camsim
{

struct StreamConfig
{
    PixelFormatInfo format;
    uint32_t width = 0, height = 0, offsetX = 0, offsetY = 0;
    bool chunkMode = false, chunkTimestamp = false, chunkFrameId = false;
    bool extendedIds = false;
    double fps = 0;            // 0: as fast as possible
    uint64_t frameLimit = 0;   // 0: until stopped
};

// Bytes of a block: the image, plus with chunk mode the image's chunk tag and each enabled chunk
// (every chunk padded to whole 32-bit words).
uint64_t blockPayloadSize(const StreamConfig& c);
// Chunk layout id the trailer announces: one value per set of enabled chunks, 0 without chunks.
uint32_t chunkLayoutId(const StreamConfig& c);
constexpr size_t chunkTagSize = 8; // chunk id and length, both big-endian u32

// Wire block id for a running counter: the counter itself with extended ids, otherwise
// 1..65535 repeating (0 is never used).
uint64_t wireBlockId(uint64_t counter, bool extendedIds);

struct StreamCallbacks
{
    std::function<void(uint64_t blockId, uint64_t timestamp)> frameStart;
    std::function<void(uint64_t blockId, uint64_t timestamp)> frameEnd;
    std::function<void()> finished; // frame limit reached
};

class StreamSender
{
public:
    StreamSender(uint16_t sourcePort, const FaultOptions& faults, size_t resendBlocks, Clock& clock);
    ~StreamSender();
    StreamSender(const StreamSender&) = delete;
    StreamSender& operator=(const StreamSender&) = delete;

    uint16_t sourcePort() const { return sourcePort_.load(); }

    void start(const StreamConfig& config, StreamCallbacks callbacks);
    // Ends the acquisition's stream (with FaultOptions::streamPortStep the next one comes from
    // another source port).
    void stop();
    bool running() const { return running_.load(); }

    // Live channel settings. A new destination, packet size or don't-fragment bit changes the
    // socket only between two of its sends, so no packet is lost to the change; the next send
    // goes where the settings say.
    void setDestination(uint32_t ip, uint16_t port);
    void setPacketSize(uint32_t bytes, bool dontFragment);
    void setPacketDelay(uint32_t ticks) { delayTicks_.store(ticks); }
    // Hands runs of equal packets to the kernel in one segmentation-offload send. Far fewer passes
    // through the stack, but a packet capture on the host sees the runs before they are cut, and
    // nftables rules see (and drop) whole runs: off unless asked for.
    void setSegmentation(bool on) { segmented_.store(on); }
    // Paces the stream to a link of this speed (0: as fast as the host takes it), as a camera's
    // wire would: hosts then see the bursts a real link delivers, not one memory copy.
    void setLinkSpeed(uint64_t bitsPerSecond) { linkBitsPerSecond_.store(bitsPerSecond); }
    uint32_t packetSize() const { return packetSize_.load(); }

    // Queues the request for the resend thread: resends go out paced like the stream, and a
    // host asking for many packets must never hold up the control channel meanwhile. The queue
    // holds what a host may fairly ask for in a burst; only requests beyond it are dropped. The
    // same request made again while the first still waits is answered by the first.
    void resend(const PacketResendCommand& request);
    // One GVSP test packet of the current packet size (IP and UDP headers included).
    bool fireTestPacket();

    uint64_t blocksSent() const { return blocksSent_.load(); }
    uint64_t packetsResent() const { return packetsResent_.load(); }
    uint64_t packetsRequested() const { return packetsRequested_.load(); }
    // Requests that came again before the first was answered, answered by that one.
    uint64_t requestsMerged() const { return requestsMerged_.load(); }
    // The most the stream's sends of this (or the last) acquisition came after their time on its
    // schedule (the paced link, the packet delay): what a busy host cost the stream's timing.
    std::chrono::nanoseconds behindSchedule() const { return std::chrono::nanoseconds(behindNs_.load()); }
    void setNextBlockCounter(uint64_t counter) { nextCounter_ = counter; }

private:
    struct Block;
    struct Packet
    {
        size_t headerOffset; // into the header store
        size_t headerSize;
        const uint8_t* data;
        size_t dataSize;
    };
    void run(StreamConfig config, StreamCallbacks callbacks);
    std::shared_ptr<Block> makeBlock(const StreamConfig& c, const PatternRenderer& renderer, uint64_t counter,
                                     uint64_t timestamp);
    // Adds packet `id` of block `b` (0 leader, last trailer) to the list, header into `headers`.
    void addPacket(const Block& b, uint32_t id, bool resent, std::vector<uint8_t>& headers,
                   std::vector<Packet>& out) const;
    // First transmission with faults applied; false when the stream halts in this block.
    bool sendBlock(const Block& b, uint64_t blockInAcquisition, std::chrono::steady_clock::time_point ready);
    // Sends the packets, there to send since `ready`; gives up when `stop` becomes true or the
    // host's address is taken away. A packet the host's stack refuses (a full queue aside) is
    // lost, as on a wire: never sent again. With `behind`, notes how late the sends were.
    void transmit(const std::vector<uint8_t>& headers, const std::vector<Packet>& packets,
                  const std::atomic<bool>& stop, std::chrono::steady_clock::time_point ready,
                  std::atomic<int64_t>* behind = nullptr);
    struct QueuedResend;
    void resendLoop();
    // The kept block a request asks for, or none (forgotten, or never sent).
    std::shared_ptr<Block> keptBlock(const PacketResendCommand& request);
    // Answers the requests in one paced send, there to send since the first one came.
    void sendResends(const std::vector<QueuedResend>& requests);
    // Waits until the wire would have carried packets [begin, end), there to send since `ready`;
    // returns when the next packet is due (now, on an unpaced link).
    std::chrono::steady_clock::time_point paceLink(const std::vector<Packet>& packets, size_t begin,
                                                   size_t end, std::chrono::steady_clock::time_point ready);
    // Sends the run of equal-size packets from `first` in one offloaded send; returns how many
    // packets went, 0 when there is no such run or the kernel refused it. Called with the socket
    // lock held.
    size_t sendSegmented(const std::vector<uint8_t>& headers, const std::vector<Packet>& packets, size_t first,
                         const sockaddr_in* to);
    bool sleepUntil(std::chrono::steady_clock::time_point t);
    // Stops the stream thread; true when one was streaming.
    bool haltStream();
    // A UDP socket bound to the stream source port `port` (throws when it cannot be had).
    static int openStreamSocket(uint16_t port);
    // Connects `fd` to the host's stream port, or undoes the connection while there is none;
    // true when connected.
    static bool connectTo(int fd, uint32_t ip, uint16_t port);
    static void setDontFragment(int fd, bool dontFragment);
    // Sends from `port` from now on, through a new socket set up like the old one before it
    // takes the old one's place (the stream is stopped, resends may be on their way; throws
    // when the port cannot be had).
    void moveSourcePort(uint16_t port);
    // The host's stream address and port; false while the host has not set them. Called with
    // the socket lock held.
    bool destination(sockaddr_in* to) const;
    // The second sender (--stray-port): the payload of block b + strayAhead, bytes inverted.
    void sendStray(const Block& b);

    // Held shared by every send on the stream socket and exclusively by what changes the socket
    // (connect, options, a new port) or the destination the sends read.
    mutable std::shared_mutex socketMutex_;
    int fd_ = -1;
    int strayFd_ = -1;
    std::atomic<uint16_t> sourcePort_;
    FaultPlan faults_;
    size_t resendBlocks_;
    static constexpr size_t resendMemory = 64u << 20; // frame memory kept for resends
    Clock& clock_;
    uint32_t destIp_ = 0;       // socketMutex_
    uint16_t destPort_ = 0;     // socketMutex_
    bool connected_ = false;    // socketMutex_: the socket is connected to the destination
    bool dontFragment_ = false; // socketMutex_
    std::atomic<uint32_t> packetSize_{1500};
    std::atomic<uint32_t> delayTicks_{0};
    std::atomic<bool> segmented_{false};
    std::atomic<uint64_t> linkBitsPerSecond_{0};
    std::mutex wireMutex_;
    LinkSchedule wire_; // the paced wire, shared by the stream and resends
    std::atomic<std::chrono::steady_clock::time_point> wireFree_{}; // when the wire is done with what was booked
    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<uint64_t> blocksSent_{0};
    std::atomic<uint64_t> packetsResent_{0};
    std::atomic<uint64_t> packetsRequested_{0};
    std::atomic<uint64_t> requestsMerged_{0};
    std::atomic<int64_t> behindNs_{0};
    uint64_t nextCounter_ = 1;
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    std::thread thread_;
    std::mutex blocksMutex_;
    std::deque<std::shared_ptr<Block>> recent_;
    static constexpr size_t maxQueuedResends = 4096;
    std::mutex resendMutex_;
    std::condition_variable resendWake_;
    struct QueuedResend
    {
        PacketResendCommand request;
        std::chrono::steady_clock::time_point received;
    };
    std::deque<QueuedResend> resendQueue_;
    std::atomic<bool> resendStop_{false};
    std::thread resendThread_;
};

} // namespace kelva::camsim
