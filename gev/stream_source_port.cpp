// Choosing, confirming and holding to the stream's source port (see stream_source_port.h).
#include "stream_source_port.h"

#include <utility>

void held_datagrams::push(const gvsp::Header& h, const uint8_t* data, size_t size, uint64_t arrival_us)
{
    entries_.push_back({h, bytes_.size(), size, arrival_us});
    bytes_.insert(bytes_.end(), data, data + size);
}

void held_datagrams::append(const held_datagrams& other)
{
    for (size_t i = 0; i < other.count(); ++i)
        push(other.at(i).header, other.data(i), other.at(i).size, other.at(i).arrival_us);
}

void held_datagrams::clear()
{
    bytes_.clear();
    entries_.clear();
}

void held_datagrams::swap(held_datagrams& other)
{
    bytes_.swap(other.bytes_);
    entries_.swap(other.entries_);
}

stream_source_guard::stream_source_guard(uint16_t reported, uint16_t learned, std::atomic<uint64_t>& refused,
                                         probe_sender probe, uint64_t wait_us)
    : refused_(refused), probe_sender_(std::move(probe)), wait_us_(wait_us)
{
    if (reported)
    {
        port_ = reported;
        basis_ = source_basis::reported;
        settled_ = confirmed_ = true;
    }
    else if (learned)
    {
        port_ = learned;
        basis_ = source_basis::learned;
        confirmed_ = true;
    }
    update_steady();
}

bool stream_source_guard::take_confirmation()
{
    return std::exchange(confirmed_now_, false);
}

bool stream_source_guard::take_choice()
{
    return std::exchange(chosen_now_, false);
}

void stream_source_guard::refuse(uint16_t port, uint64_t count)
{
    if (count == 0)
        return;
    refused_.fetch_add(count, std::memory_order_relaxed);
    if (first_refused_port_ == 0)
        first_refused_port_ = port;
}

void stream_source_guard::drop(candidate& c)
{
    if (c.port != 0)
        refuse(c.port, c.first.count());
    c.port = 0;
    c.first.clear();
}

void stream_source_guard::drop_candidates()
{
    for (candidate& c : candidates_)
        drop(c);
}

void stream_source_guard::drop_contender()
{
    if (contender_ != 0)
        refuse(contender_, contest_.count());
    contender_ = 0;
    contest_.clear();
}

void stream_source_guard::finish()
{
    drop_candidates();
    drop_contender();
    probe_.open = false;
    released_.clear();
    update_steady();
}

void stream_source_guard::take(uint16_t port, source_basis basis)
{
    port_ = port;
    basis_ = basis;
    settled_ = true;
    chosen_now_ = true;
    // An answer to the request is the camera's word; a port taken otherwise confirms itself
    // with a whole block.
    confirmed_ = confirmed_now_ = basis == source_basis::answered;
    if (!confirmed_)
        watch_ = block_watch{};
    drop_candidates();
    update_steady();
}

bool stream_source_guard::answers_probe(const gvsp::Header& h, uint64_t arrival_us) const
{
    // Sent before the request went, it cannot answer it.
    return h.blockId == probe_.block && h.packetId == probe_.packet && h.extended == probe_.extended &&
           arrival_us >= probe_.sent_us && (gvsp::isResent(h) || (h.status & 0x8000));
}

source_verdict stream_source_guard::admit_slowly(const gvsp::Header* h, const uint8_t* data, size_t size,
                                                 uint16_t port, uint64_t arrival_us)
{
    released_.clear();
    if (probe_.open && h)
    {
        if (arrival_us >= probe_.until_us)
        {
            probe_.open = false; // a late answer goes to the engine as any other
            update_steady();
        }
        else if (answers_probe(*h, arrival_us) && (!settled_ || port == port_))
        {
            // Only the camera's stream channel answers what it was asked: its port takes the
            // stream, the held datagrams first when they are its own.
            probe_.open = false;
            if (!settled_)
            {
                if (port == contender_)
                {
                    released_.swap(contest_);
                    contender_ = 0;
                }
                else
                {
                    drop_contender();
                    for (candidate& c : candidates_)
                        if (c.port == port)
                        {
                            released_.swap(c.first);
                            c.port = 0;
                        }
                }
                if (port == port_ && basis_ == source_basis::learned)
                {
                    settled_ = true;
                    drop_candidates();
                }
                else
                    take(port, source_basis::answered);
            }
            update_steady();
            return source_verdict::answered;
        }
    }
    if (!h)
    {
        if (port == port_)
            return source_verdict::take; // the engine has nothing to read in it either
        refuse(port);
        return source_verdict::refused;
    }
    if (settled_)
    {
        if (port != port_)
        {
            refuse(port);
            return source_verdict::refused;
        }
        if (!confirmed_)
            watch(*h);
        return source_verdict::take;
    }
    if (port_ != 0 && port == port_)
    {
        // The port learned earlier delivers: it keeps the stream.
        settled_ = true;
        drop_contender();
        drop_candidates();
        update_steady();
        return source_verdict::take;
    }
    if (port_ != 0 && !contest_over_)
        return contend(*h, data, size, port, arrival_us);
    return choose(*h, data, size, port, arrival_us);
}

source_verdict stream_source_guard::contend(const gvsp::Header& h, const uint8_t* data, size_t size, uint16_t port,
                                            uint64_t arrival_us)
{
    if (contender_ == 0)
        return choose(h, data, size, port, arrival_us);
    const bool waited = arrival_us >= contest_start_us_ + wait_us_;
    if (port == contender_)
    {
        if (waited)
        {
            // Still sending once the wait is over, with no answer and nothing from the learned
            // port: it takes the stream.
            released_.swap(contest_);
            contender_ = 0;
            take(port, source_basis::waited);
            watch_released();
            watch(h);
            return source_verdict::chosen;
        }
        if (contest_.bytes() + size > kMaxHeldBytes)
        {
            refuse(port);
            return source_verdict::refused;
        }
        contest_.push(h, data, size, arrival_us);
        return source_verdict::held;
    }
    if (waited)
    {
        // The contender went quiet: from now on a port is chosen as with none learned.
        drop_contender();
        contest_over_ = true;
    }
    return choose(h, data, size, port, arrival_us);
}

source_verdict stream_source_guard::choose(const gvsp::Header& h, const uint8_t* data, size_t size, uint16_t port,
                                           uint64_t arrival_us)
{
    ++uses_;
    candidate* c = nullptr;
    candidate* spare = &candidates_[0];
    for (candidate& k : candidates_)
    {
        if (k.port == port)
            c = &k;
        if (k.port == 0 ? spare->port != 0 : (spare->port != 0 && k.last_use < spare->last_use))
            spare = &k;
    }
    const bool payload = h.format != gvsp::kFormatLeader && h.format != gvsp::kFormatTrailer;
    const gvsp::Header* first = c && c->first.count() ? &c->first.at(0).header : nullptr;
    const bool pair = first && (payload || c->payload) && first->extended == h.extended &&
                      first->blockId == h.blockId && first->packetId != h.packetId;
    // While the learned port is contested, a second port that meets the rule waits as any other.
    if (pair && contender_ == 0)
    {
        if (port_ == 0 || contest_over_)
        {
            // Two packets of one block from the same port, a payload packet among them: that
            // port feeds the stream from now on.
            released_.swap(c->first);
            c->port = 0;
            take(port, source_basis::chosen);
            watch_released();
            watch(h);
            return source_verdict::chosen;
        }
        // The learned port has sent nothing yet: this port is held back whole while the camera
        // is asked for one of its packets.
        contest_.swap(c->first);
        c->port = 0;
        contest_.push(h, data, size, arrival_us);
        contender_ = port;
        contest_start_us_ = arrival_us;
        const gvsp::Header& asked = payload ? h : contest_.at(0).header;
        probe_ = probe_request{};
        uint64_t sent_us = arrival_us;
        if (probe_sender_ && probe_sender_(asked.blockId, asked.packetId, asked.extended, sent_us))
        {
            probe_.open = true;
            probe_.extended = asked.extended;
            probe_.block = asked.blockId;
            probe_.packet = asked.packetId;
            probe_.sent_us = sent_us;
            probe_.until_us = sent_us + wait_us_;
        }
        update_steady();
        return source_verdict::held;
    }
    if (!c)
        c = spare; // a free entry, else the one longest without a datagram
    drop(*c);      // what it held is not handed on
    c->port = port;
    c->payload = payload;
    c->last_use = uses_;
    c->first.push(h, data, size, arrival_us);
    return source_verdict::held;
}

void stream_source_guard::watch_released()
{
    for (size_t i = 0; i < released_.count(); ++i)
        watch(released_.at(i).header);
}

void stream_source_guard::watch(const gvsp::Header& h)
{
    // An answer that a packet is gone (or another error) carries none.
    if ((h.status & 0x8000) && h.status != gvsp::kStatusDataOverrun)
        return;
    block_watch& w = watch_;
    if (!w.active || h.blockId != w.block || h.extended != w.extended)
    {
        // A first transmission starts the watch of its block; answers for others leave it.
        if (gvsp::isResent(h))
            return;
        w.active = true;
        w.extended = h.extended;
        w.block = h.blockId;
        w.leader = false;
        w.trailer_id = 0;
        w.payloads = 0;
        w.seen.assign(w.seen.size(), false);
    }
    if (h.format == gvsp::kFormatLeader)
    {
        w.leader = w.leader || h.packetId == 0;
    }
    else if (h.format == gvsp::kFormatTrailer)
    {
        if (w.trailer_id != 0 || h.packetId == 0 || h.packetId > kMaxWatchedIds)
            return;
        w.trailer_id = h.packetId;
        w.payloads = 0;
        for (uint32_t id = 1; id < w.trailer_id && id < w.seen.size(); ++id)
            w.payloads += w.seen[id];
    }
    else
    {
        if (h.packetId == 0 || h.packetId >= kMaxWatchedIds || (w.trailer_id && h.packetId >= w.trailer_id))
            return;
        if (h.packetId >= w.seen.size())
            w.seen.resize(size_t(h.packetId) + 1, false);
        if (w.seen[h.packetId])
            return;
        w.seen[h.packetId] = true;
        ++w.payloads;
    }
    if (w.leader && w.trailer_id && w.payloads + 1 == w.trailer_id)
    {
        confirmed_ = confirmed_now_ = true;
        w = block_watch{};
        update_steady();
    }
}
