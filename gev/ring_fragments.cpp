// Putting the camera's fragmented datagrams together as the host does: a piece wholly inside
// what is held is a duplicate and dropped alone; a piece overlapping what is held, or one
// disagreeing on where the datagram ends, drops the whole datagram; a piece of a more-fragments
// run is cut to a multiple of 8 bytes; a queue lives the host's reassembly time and is started
// again when too many other pieces came between two of its own.
#include "ring_fragments.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{

constexpr uint16_t kMoreFragments = 0x2000;
constexpr uint16_t kOffset = 0x1FFF;
constexpr size_t kIpHeader = 20;
constexpr size_t kQueues = 64; // datagrams held unfinished; the oldest gives way

// ECN of the pieces as the host tracks it: not-ECT mixed with any ECT or CE spoils the datagram.
constexpr uint8_t kNotEct = 1;

uint16_t be16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

unsigned long read_setting(const char* path, unsigned long fallback)
{
    FILE* f = fopen(path, "re");
    unsigned long value = fallback;
    if (f && fscanf(f, "%lu", &value) != 1)
        value = fallback;
    if (f)
        fclose(f);
    return value;
}

} // namespace

ring_fragments::limits ring_fragments::host_limits(uint32_t mtu)
{
    limits l;
    l.mtu = mtu;
    l.timeout_us = uint64_t(read_setting("/proc/sys/net/ipv4/ipfrag_time", 30)) * 1000000u;
    l.max_distance = uint32_t(read_setting("/proc/sys/net/ipv4/ipfrag_max_dist", 64));
    return l;
}

void ring_fragments::reset(const limits& l)
{
    limits_ = l;
    queues_.reserve(kQueues);
    rid_ = 0;
    for (queue& q : queues_)
        q.used = false;
}

void ring_fragments::drop(queue& q, uint64_t& dropped)
{
    dropped += q.pieces;
    q.used = false;
}

ring_fragments::queue* ring_fragments::find_or_open(uint16_t id, uint64_t now, uint64_t& dropped)
{
    queue* free_one = nullptr;
    queue* oldest = nullptr;
    for (queue& q : queues_)
    {
        if (q.used && now - q.created_us >= limits_.timeout_us && now >= q.created_us)
            drop(q, dropped); // the host's timer ran out
        if (q.used && q.id == id)
            return &q;
        if (!q.used && !free_one)
            free_one = &q;
        if (q.used && (!oldest || q.created_us < oldest->created_us))
            oldest = &q;
    }
    if (!free_one && queues_.size() < kQueues)
    {
        queues_.emplace_back();
        free_one = &queues_.back();
    }
    if (!free_one)
    {
        drop(*oldest, dropped);
        free_one = oldest;
    }
    start_afresh(*free_one, id, now);
    return free_one;
}

void ring_fragments::start_afresh(queue& q, uint16_t id, uint64_t now)
{
    q.used = true;
    q.id = id;
    q.created_us = now;
    q.rid = 0;
    q.length = q.meat = q.pieces = 0;
    q.first_in = q.last_in = q.too_long = false;
    q.ecn = 0;
    q.runs.clear();
}

// Where a piece goes among the runs held: after the last one (appended to it where it starts at
// its end), else in a gap between runs; a piece inside one run is a duplicate, any other
// overlap spoils the datagram.
ring_fragments::placed ring_fragments::place(queue& q, uint32_t start, uint32_t end)
{
    if (q.runs.empty() || q.runs.back().end < end)
    {
        if (!q.runs.empty() && start < q.runs.back().end)
            return placed::overlap;
        if (!q.runs.empty() && start == q.runs.back().end)
            q.runs.back().end = end;
        else
            q.runs.push_back({start, end});
        return placed::added;
    }
    auto at = q.runs.begin();
    for (; at != q.runs.end() && at->end <= start; ++at)
    {
    }
    if (at != q.runs.end() && at->start < end)
        return start >= at->start && end <= at->end ? placed::duplicate : placed::overlap;
    q.runs.insert(at, {start, end});
    return placed::added;
}

bool ring_fragments::add(const ring_fragment& piece, ring_reassembled& whole, uint64_t& dropped)
{
    queue& q = *find_or_open(be16(piece.ip + 4), piece.arrival_us, dropped);
    // Too many pieces from the camera since this queue's last one: the host starts it afresh.
    const uint32_t since = q.rid;
    q.rid = ++rid_;
    if (limits_.max_distance && q.pieces && q.rid - since > limits_.max_distance)
    {
        dropped += q.pieces;
        start_afresh(q, q.id, piece.arrival_us);
        q.rid = rid_;
    }

    const uint16_t field = be16(piece.ip + 6);
    const uint32_t start = uint32_t(field & kOffset) * 8;
    uint32_t end = start + uint32_t(piece.length);
    auto spoil = [&] {
        ++dropped;
        drop(q, dropped);
        return false;
    };
    if (!(field & kMoreFragments))
    {
        // The last piece: nothing held may lie beyond it, and the end may not move.
        if (end < q.length || (q.last_in && end != q.length))
            return spoil();
        q.last_in = true;
        q.length = end;
    }
    else
    {
        end &= ~7u;
        if (end > q.length)
        {
            if (q.last_in)
                return spoil();
            q.length = end;
        }
    }
    if (end == start)
        return spoil();
    switch (place(q, start, end))
    {
    case placed::duplicate:
        ++dropped;
        return false;
    case placed::overlap:
        return spoil();
    case placed::added:
        break;
    }

    if (kIpHeader + end > limits_.mtu)
        q.too_long = true;
    if (!q.too_long)
    {
        if (q.data.size() < end)
            q.data.resize(std::max<size_t>(end, limits_.mtu > kIpHeader ? limits_.mtu - kIpHeader : end));
        memcpy(q.data.data() + start, piece.data, end - start);
    }
    q.meat += end - start;
    ++q.pieces;
    q.ecn |= uint8_t(1u << (piece.ip[1] & 3));
    if (start == 0)
    {
        q.first_in = true;
        memcpy(q.head, piece.ip, kIpHeader);
    }
    if (!q.first_in || !q.last_in || q.meat != q.length)
        return false;

    // Whole. The host refuses pieces mixing not-ECT with ECT or CE; a longer datagram than the
    // link carries reaches the socket.
    q.used = false;
    if ((q.ecn & kNotEct) && (q.ecn & ~kNotEct))
    {
        dropped += q.pieces;
        return false;
    }
    if (q.too_long)
        return false;
    whole.ip = q.head;
    whole.udp = q.data.data();
    whole.length = q.length;
    return true;
}
