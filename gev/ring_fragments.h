// IP fragments of the camera's datagrams, put together for one ring by the rules the host's own
// reassembly follows. The stream socket's filter cannot tell a datagram the host put together
// from one that came whole (reassembly writes a fresh header), so the ring keeps those that fit
// the link and leaves the longer ones to the socket. Every ring keeps its own: no queue is shared
// with another ring, and each piece's IP header was checked before it came here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

// One piece: its IP header (20 bytes, no options; checksum, lengths and addresses checked) and
// the bytes after it that the total length covers.
struct ring_fragment
{
    const uint8_t* ip = nullptr;
    const uint8_t* data = nullptr;
    size_t length = 0;
    uint64_t arrival_us = 0; // monotonic clock
};

// A datagram put together: the head piece's IP header and the UDP datagram (header and payload,
// `length` bytes). Valid until the next piece is added.
struct ring_reassembled
{
    const uint8_t* ip = nullptr;
    const uint8_t* udp = nullptr;
    size_t length = 0;
};

// The host's own limits for the namespace the ring is opened in.
struct ring_fragment_limits
{
    uint32_t mtu = 1500;            // longer datagrams are the socket's
    uint64_t timeout_us = 30000000; // net.ipv4.ipfrag_time
    uint32_t max_distance = 64;     // net.ipv4.ipfrag_max_dist (0: no limit)
    uint64_t memory = 4194304;      // net.ipv4.ipfrag_high_thresh: bytes held (0: no pieces at all)
};

class ring_fragments
{
public:
    using limits = ring_fragment_limits;
    static limits host_limits(uint32_t mtu);

    explicit ring_fragments(const limits& l = limits()) { reset(l); }
    ring_fragments(const ring_fragments&) = delete;
    ring_fragments& operator=(const ring_fragments&) = delete;
    // Forgets every piece held and gives its memory back.
    void reset(const limits& l);

    // Adds one piece. True with the datagram when this piece completes one that fits the link.
    // `dropped` grows by the pieces the host would have dropped with it: a duplicate, a piece
    // that found the memory for unfinished datagrams spent, or every piece of a datagram whose
    // pieces overlap or disagree on its end, or whose time ran out.
    bool add(const ring_fragment& piece, ring_reassembled& whole, uint64_t& dropped);

    // Bytes taken for datagrams not yet whole (never more than the limit's `memory`).
    size_t memory() const { return memory_; }
    // Datagrams of which pieces are held.
    size_t unfinished() const { return held_.size(); }

private:
    struct run
    {
        uint32_t start;
        uint32_t end;
    };
    struct queue;
    using queues = std::list<queue>;
    using index = std::unordered_map<uint16_t, queues::iterator>;
    struct queue
    {
        uint16_t id = 0;
        uint64_t created_us = 0;
        uint32_t rid = 0;
        uint32_t length = 0; // of the IP payload, as far as known
        uint32_t meat = 0;   // bytes held
        uint32_t pieces = 0;
        bool first_in = false;
        bool last_in = false;
        bool too_long = false; // longer than the link: the socket's
        uint8_t ecn = 0;
        uint8_t head[20] = {};
        std::vector<run> runs; // ordered, apart
        std::vector<uint8_t> data;
        index::node_type entry; // its index entry while out of the running, kept for the next
    };
    enum class placed
    {
        added,
        duplicate,
        overlap
    };

    static size_t cost(const queue& q);
    size_t grown(size_t end) const;
    bool fits(size_t more);
    queues::iterator find_or_open(uint16_t id, uint64_t now, uint64_t& dropped);
    static void start_afresh(queue& q, uint16_t id, uint64_t now);
    void drop(queues::iterator q, uint64_t& dropped);
    void release(queues::iterator q);
    static placed place(queue& q, uint32_t start, uint32_t end);

    limits limits_;
    size_t whole_size_ = 0; // IP payload of the longest datagram the link carries
    uint32_t rid_ = 0; // pieces from the camera so far
    // Datagrams in progress, oldest first: the host's time-out frees them in this order.
    queues held_;
    index by_id_;
    // Queues of datagrams finished or dropped, their buffers kept for the next ones; the one
    // finished last holds the datagram handed on.
    queues spare_;
    size_t memory_ = 0;      // what held_ and spare_ take
    uint64_t latest_us_ = 0; // the latest arrival seen
};
