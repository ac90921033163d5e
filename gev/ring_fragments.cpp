// Putting the camera's fragmented datagrams together as the host does: a piece wholly inside
// what is held is a duplicate and dropped alone; a piece overlapping what is held, or one
// disagreeing on where the datagram ends, drops the whole datagram; a piece of a more-fragments
// run is cut to a multiple of 8 bytes; a queue lives the host's reassembly time and is started
// again when too many other pieces came between two of its own. As on the host, what bounds the
// datagrams held unfinished is memory: a piece that would take more than the host's limit is
// dropped, and the held ones stay until they are whole or their time runs out.
#include "ring_fragments.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace
{

constexpr uint16_t kMoreFragments = 0x2000;
constexpr uint16_t kOffset = 0x1FFF;
constexpr size_t kIpHeader = 20;
// Queues kept with their buffers once their datagram is done: a stream whose every datagram
// comes in pieces reuses them instead of allocating for each.
constexpr size_t kSpare = 16;
// What a queue takes beside its own size and buffers: its list links, its index entry and the
// allocator's own headers.
constexpr size_t kBookkeeping = 16 * sizeof(void*);
// Runs a new queue has room for: pieces in order make one.
constexpr size_t kRuns = 4;
// A queue's buffer grows in steps of this many bytes.
constexpr size_t kBufferStep = 64;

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
    l.memory = read_setting("/proc/sys/net/ipv4/ipfrag_high_thresh", 4194304);
    return l;
}

void ring_fragments::reset(const limits& l)
{
    limits_ = l;
    whole_size_ = l.mtu > kIpHeader ? l.mtu - kIpHeader : 0;
    rid_ = 0;
    latest_us_ = 0;
    held_.clear();
    spare_.clear();
    decltype(by_id_)().swap(by_id_);
    memory_ = 0;
}

size_t ring_fragments::cost(const queue& q)
{
    return sizeof(queue) + kBookkeeping + q.data.capacity() + q.runs.capacity() * sizeof(run);
}

// The buffer a queue grows to for a piece ending at `end`: about what it holds, as the host
// charges a piece about its own size.
size_t ring_fragments::grown(size_t end) const
{
    return std::min(whole_size_, (end + kBufferStep - 1) / kBufferStep * kBufferStep);
}

// Whether `more` bytes may be taken; spare buffers give way first.
bool ring_fragments::fits(size_t more)
{
    while (memory_ + more > limits_.memory && !spare_.empty())
    {
        memory_ -= cost(spare_.back());
        spare_.pop_back();
    }
    return memory_ + more <= limits_.memory;
}

// A queue out of the running: its datagram done, spoilt or timed out. It keeps its buffers.
void ring_fragments::release(queues::iterator q)
{
    q->entry = by_id_.extract(q->id);
    spare_.splice(spare_.begin(), held_, q);
}

void ring_fragments::drop(queues::iterator q, uint64_t& dropped)
{
    dropped += q->pieces;
    release(q);
}

// The queue of datagram `id`, opened where there is none; held_.end() when there is no memory
// for another.
ring_fragments::queues::iterator ring_fragments::find_or_open(uint16_t id, uint64_t now, uint64_t& dropped)
{
    // No queue is younger than `now` (see add): the host's timer frees them oldest first.
    auto expired = [&](const queue& q) { return now - q.created_us >= limits_.timeout_us; };
    while (!held_.empty() && expired(held_.front()))
        drop(held_.begin(), dropped);
    // Pieces in order come to the datagram opened last.
    if (!held_.empty() && held_.back().id == id && !expired(held_.back()))
        return std::prev(held_.end());
    const auto found = by_id_.find(id);
    if (found != by_id_.end())
    {
        if (!expired(*found->second))
            return found->second;
        drop(found->second, dropped);
    }
    if (!spare_.empty())
        held_.splice(held_.end(), spare_, spare_.begin());
    else
    {
        queue fresh;
        fresh.runs.reserve(kRuns);
        if (!fits(cost(fresh)))
            return held_.end();
        memory_ += cost(fresh);
        held_.push_back(std::move(fresh));
    }
    const auto q = std::prev(held_.end());
    start_afresh(*q, id, now);
    if (q->entry)
    {
        q->entry.key() = id;
        q->entry.mapped() = q;
        by_id_.insert(std::move(q->entry));
    }
    else
        by_id_.emplace(id, q);
    return q;
}

void ring_fragments::start_afresh(queue& q, uint16_t id, uint64_t now)
{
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
    // The datagram handed on last is done with: spare buffers beyond a few are given back.
    while (spare_.size() > kSpare)
    {
        memory_ -= cost(spare_.back());
        spare_.pop_back();
    }
    // The host times its queues on a clock that never runs back; so does this.
    const uint64_t now = latest_us_ = std::max(piece.arrival_us, latest_us_);
    const uint16_t field = be16(piece.ip + 6);
    const bool last = !(field & kMoreFragments);
    const uint32_t start = uint32_t(field & kOffset) * 8;
    // A piece of a more-fragments run is cut to a multiple of 8 bytes.
    const uint32_t end = (start + uint32_t(piece.length)) & (last ? ~0u : ~7u);

    const queues::iterator at = find_or_open(be16(piece.ip + 4), now, dropped);
    if (at == held_.end())
        return ++dropped, false;
    queue& q = *at;
    // What the piece may take: its datagram's buffer grown to hold it, room for one more run.
    // Where that is more than the limit leaves, the host drops the piece.
    const size_t capacity = q.data.capacity();
    size_t more = end > start && end <= whole_size_ && capacity < end ? grown(end) - capacity : 0;
    if (q.runs.size() == q.runs.capacity())
        more += std::max<size_t>(q.runs.capacity(), 1) * sizeof(run);
    if (!fits(more))
    {
        if (!q.pieces)
            release(at);
        return ++dropped, false;
    }

    // Too many pieces from the camera since this queue's last one: the host starts it afresh,
    // and its time with it.
    const uint32_t since = q.rid;
    q.rid = ++rid_;
    if (limits_.max_distance && q.pieces && q.rid - since > limits_.max_distance)
    {
        dropped += q.pieces;
        start_afresh(q, q.id, now);
        q.rid = rid_;
        held_.splice(held_.end(), held_, at);
    }

    auto spoil = [&] {
        ++dropped;
        drop(at, dropped);
        return false;
    };
    if (last)
    {
        // The last piece: nothing held may lie beyond it, and the end may not move.
        if (end < q.length || (q.last_in && end != q.length))
            return spoil();
        q.last_in = true;
        q.length = end;
    }
    else if (end > q.length)
    {
        if (q.last_in)
            return spoil();
        q.length = end;
    }
    if (end == start)
        return spoil();
    const size_t runs_capacity = q.runs.capacity();
    const placed where = place(q, start, end);
    memory_ += (q.runs.capacity() - runs_capacity) * sizeof(run);
    switch (where)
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
        if (capacity < end)
        {
            q.data.reserve(grown(end));
            memory_ += q.data.capacity() - capacity;
        }
        if (q.data.size() < end)
            q.data.resize(end);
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

    // Whole; its buffer stays as it is until the next piece. The host refuses pieces mixing
    // not-ECT with ECT or CE; a longer datagram than the link carries reaches the socket.
    release(at);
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
