// Choosing, confirming and holding to the stream's source port (see stream_source_port.h).
#include "stream_source_port.h"

#include "gvsp_packets.h"

stream_source_guard::stream_source_guard(uint16_t known, std::atomic<uint64_t>& refused)
    : refused_(refused), port_(known), confirmed_(known != 0)
{
}

source_verdict stream_source_guard::admit(const uint8_t* data, size_t size, uint16_t port,
                                          uint64_t arrival_us)
{
    if (port_ == 0)
        return choose(data, size, port, arrival_us);
    if (port != port_)
    {
        refused_.fetch_add(1, std::memory_order_relaxed);
        return source_verdict::refused;
    }
    if (!confirmed_)
        watch(data, size);
    return source_verdict::take;
}

bool stream_source_guard::take_confirmation()
{
    const bool now = confirmed_now_;
    confirmed_now_ = false;
    return now;
}

void stream_source_guard::drop(candidate& c)
{
    if (c.port != 0)
        refused_.fetch_add(1, std::memory_order_relaxed);
    c.port = 0;
    c.first.clear();
}

void stream_source_guard::finish()
{
    for (candidate& c : candidates_)
        drop(c);
}

source_verdict stream_source_guard::choose(const uint8_t* data, size_t size, uint16_t port,
                                           uint64_t arrival_us)
{
    gvsp::Header h;
    if (!gvsp::parseHeader(data, size, h))
    {
        refused_.fetch_add(1, std::memory_order_relaxed);
        return source_verdict::refused;
    }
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
    if (c && (payload || c->payload) && c->extended == h.extended && c->block == h.blockId &&
        c->packet != h.packetId)
    {
        // Two packets of one block from the same port, a payload packet among them: that port
        // feeds the stream from now on.
        port_ = port;
        held_.swap(c->first);
        held_arrival_ = c->arrival;
        c->port = 0;
        finish(); // the other ports' held datagrams
        watch(held_.data(), held_.size());
        watch(data, size);
        return source_verdict::chosen;
    }
    if (!c)
        c = spare; // a free entry, else the one longest without a datagram
    drop(*c);      // what it held is not handed on
    c->port = port;
    c->extended = h.extended;
    c->block = h.blockId;
    c->packet = h.packetId;
    c->payload = payload;
    c->last_use = uses_;
    c->arrival = arrival_us;
    c->first.assign(data, data + size);
    return source_verdict::held;
}

void stream_source_guard::watch(const uint8_t* data, size_t size)
{
    gvsp::Header h;
    // An answer that a packet is gone (or another error) carries none.
    if (!gvsp::parseHeader(data, size, h) || ((h.status & 0x8000) && h.status != gvsp::kStatusDataOverrun))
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
    }
}
