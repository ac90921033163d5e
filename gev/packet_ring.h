// A receive ring the kernel shares with the receive thread (a TPACKET_V3 packet socket): the
// kernel copies each datagram of the camera's stream into mapped blocks as it arrives, and the
// thread reads whole blocks of datagrams with no system call per datagram. A process without
// CAP_NET_RAW cannot have one; its stream is received on the UDP socket as before.
//
// The stream's UDP socket stays bound to the port, so the host keeps the port open (no ICMP
// "port unreachable" to the camera). While the ring runs, a filter on that socket discards what
// the ring takes and keeps only datagrams longer than the link carries: those the host
// reassembled from many fragments. A datagram from fragments that fits the link the ring puts
// together itself, by the host's rules, each ring for its own stream.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ring_block.h"

struct tpacket_block_desc;

class packet_ring
{
public:
    packet_ring() = default;
    packet_ring(const packet_ring&) = delete;
    packet_ring& operator=(const packet_ring&) = delete;
    ~packet_ring() { close(); }

    // Whether stream receivers should try a ring (KELVA_GEV_PACKET_RING=0 says no).
    static bool wanted();

    // What a ring is opened for: datagrams from camera_ip to local_ip:port (addresses network
    // order, port host order) arriving on any interface; an interface must hold local_ip (its
    // name is logged, its MTU bounds the packets). udp_socket is the stream's bound socket.
    struct stream
    {
        int udp_socket = -1;
        uint32_t local_ip = 0;
        uint16_t port = 0;
        uint32_t camera_ip = 0;
        uint32_t payload_size = 0; // block size (the socket buffer that sizes the ring follows it)
        uint32_t packet_size = 0;  // IP datagram size the camera sends (0: not known)
    };
    // Opens the ring and filters the UDP socket. False with a reason in `why` when the ring
    // cannot be had or would not carry this stream (packets larger than the link carries whole
    // arrive in fragments); nothing is left changed then.
    bool open(const stream& s, const char** why);
    // Gives the ring back and lifts the UDP socket's filter.
    void close();
    bool is_open() const { return fd_ >= 0; }
    const char* interface_name() const { return ifname_; }

    // Waits up to timeout_ms for a filled block, a datagram on the UDP socket or a wake.
    // Returns what is ready to read (kRingReady, kSocketReady), 0 on a time-out or wake. After a
    // block that came full it first sleeps 1 ms: a fast line is read a millisecond's blocks at a
    // time.
    static constexpr int kRingReady = 1;
    static constexpr int kSocketReady = 2;
    int wait(int timeout_ms);
    // Makes a wait return at once (any thread).
    void wake();

    // Hands every datagram of the filled blocks (at most `most_blocks` of them) to
    // visit(const ring_datagram&) in arrival order and gives the blocks back to the kernel.
    // Returns the datagrams visited.
    template <typename Visit>
    size_t drain(Visit&& visit, size_t most_blocks = SIZE_MAX)
    {
        size_t count = 0;
        for (size_t taken = 0; taken < most_blocks; ++taken)
        {
            tpacket_block_desc* block = ready_block();
            if (!block)
                break;
            count += visit_block(block, [](void* v, const ring_datagram& d) { (*static_cast<Visit*>(v))(d); }, &visit);
            release_block(block);
        }
        return count;
    }

    // Datagrams the kernel could not put in the ring (it was full) since the last call.
    uint64_t take_drops();
    // Packets read and not taken since the ring opened: those the host's IP or UDP layer would
    // not have delivered to the stream socket.
    const ring_refusals& refused() const { return refused_; }
    // Packets that carried a run of datagrams the sender handed over as one.
    uint64_t runs() const { return runs_; }
    // Kernel memory the ring takes.
    size_t memory() const { return map_ ? map_size_ : 0; }
    // Longest a datagram waits in an open block before the reader can see it.
    uint32_t retire_ms() const { return retire_ms_; }

private:
    tpacket_block_desc* ready_block();
    void release_block(tpacket_block_desc* block);
    size_t visit_block(tpacket_block_desc* block, void (*call)(void*, const ring_datagram&), void* context);
    bool filter_udp_socket(uint32_t mtu);

    int fd_ = -1;
    std::atomic<int> wake_fd_{-1}; // made at the first open, kept: a stop may wake at any time
    ring_stream_rules rules_;
    int udp_socket_ = -1;
    uint8_t* map_ = nullptr;
    size_t map_size_ = 0;
    uint32_t block_size_ = 0;
    uint32_t block_count_ = 0;
    uint32_t retire_ms_ = 1;
    uint32_t next_block_ = 0;
    ring_fragments fragments_;
    arrival_clock clock_;
    ring_refusals refused_;
    bool paced_ = false; // the last block handed over was full, not closed by its timer
    uint64_t runs_ = 0;
    char ifname_[16] = {};
};
