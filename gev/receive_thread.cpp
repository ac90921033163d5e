// The receive thread: one loop per source (packet ring, UDP socket) around what both do with
// the datagrams they read.
#include "receive_thread.h"

#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "arrival_clock.h"
#include "general_func.h"
#include "gvsp_packets.h"
#include "stream_camera.h"
#include "stream_source_port.h"

namespace
{

constexpr uint32_t kReceiveBatch = 64;           // receives per recvmmsg
constexpr uint32_t kResendTickMs = 2;            // wait between looks at overdue requests on a quiet line
constexpr size_t kCoalescedMax = 65536;          // largest run of datagrams the kernel hands over as one
constexpr uint64_t kDropsLookUs = 100000;        // how often the host's drop counters are read
constexpr uint64_t kSocketLookUs = 5000;         // ring path: longest the UDP socket goes unread
// Ring path: blocks taken per pass. A receiver that fell behind the line finds blocks ready as
// fast as it takes them; between passes the engine's clock and the host's drop count are read,
// and overdue requests asked again, however long it takes to catch up.
constexpr size_t kRingBlocksPerPass = 4;

// Asks the kernel to hand over runs of equal-size datagrams from the camera as one buffer (one
// socket queue entry and one copy-out per run instead of per packet). KELVA_GEV_UDP_GRO=0 keeps
// datagrams apart. False where the kernel refuses: then every datagram comes alone.
bool enable_coalescing(int fd)
{
    const char* choice = getenv("KELVA_GEV_UDP_GRO");
    const int on = choice && strcmp(choice, "0") == 0 ? 0 : 1;
    return setsockopt(fd, IPPROTO_UDP, UDP_GRO, &on, sizeof on) == 0 && on;
}

// The size of each datagram of a coalesced run (the last may be shorter), else 0: one datagram.
size_t segment_size(const msghdr& h)
{
    for (cmsghdr* c = CMSG_FIRSTHDR(const_cast<msghdr*>(&h)); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&h), c))
        if (c->cmsg_level == IPPROTO_UDP && c->cmsg_type == UDP_GRO)
        {
            int size = 0;
            memcpy(&size, CMSG_DATA(c), sizeof size);
            return size > 0 ? size_t(size) : 0;
        }
    return 0;
}

// When the datagram reached the host (its receive time stamp) in the engine's clock, else
// `fallback`.
uint64_t arrival_us(const msghdr& h, arrival_clock& clock, uint64_t fallback)
{
    for (cmsghdr* c = CMSG_FIRSTHDR(const_cast<msghdr*>(&h)); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&h), c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
        {
            timespec t{};
            memcpy(&t, CMSG_DATA(c), sizeof t);
            return clock.to_monotonic(uint64_t(t.tv_sec) * 1000000u + uint64_t(t.tv_nsec) / 1000u);
        }
    return fallback;
}

// What every loop does with what it reads: feeds the engine, stops at the frame limit, measures
// the line after each burst, asks again for overdue packets, and handles a quiet line.
class receive_pass
{
public:
    receive_pass(cancam_param& p, stream_camera& sc)
        : p_(p), sc_(sc), g_(sc.grab), limit_(p.frames_to_grab),
          learned_(p.stream_source_port.load() ? 0 : sc.learned_source_port.load()),
          source_(p.stream_source_port.load(), learned_, sc.grab.foreign_port_datagrams,
                  [this](uint64_t block, uint32_t packet, bool extended, uint64_t& sent_us)
                  { return ask_camera(block, packet, extended, sent_us); },
                  uint64_t(std::max<uint32_t>(sc.grab.packet_timeout_ms, 1)) * 1000)
    {
        // With resend on the wait is a short tick, so requests whose answers are overdue are
        // asked again while the line is quiet; the line counts as quiet after the receive
        // time-out.
        timeout_ms_ = std::max<uint32_t>(p.receive_timeout_ms, 1); // 0 would block for ever
        tick_ms_ = g_.resend_enabled.load() ? std::min(timeout_ms_, kResendTickMs) : timeout_ms_;
        quiet_since_ = MonotonicUs();
    }

    uint32_t tick_ms() const { return tick_ms_; }
    bool limit_reached() const { return limit_reached_; }
    uint32_t datagrams() const { return datagrams_; }

    void begin(uint64_t now)
    {
        g_.now_us = now;
        datagrams_ = 0;
        first_ = last_ = 0;
    }

    void datagram(const uint8_t* data, size_t size, uint64_t arrival, uint16_t source_port)
    {
        if (limit_reached_)
            return;
        // The header is read here once, for the port guard and the engine.
        gvsp::Header header;
        const gvsp::Header* h = gvsp::parseHeader(data, size, header) ? &header : nullptr;
        const source_verdict verdict = source_.admit(h, data, size, source_port, arrival);
        if (verdict != source_verdict::take)
        {
            if (source_.take_choice())
                tell_choice();
            tell_refusal();
            if (verdict == source_verdict::held || verdict == source_verdict::refused)
                return;
            const held_datagrams& released = source_.released();
            for (size_t i = 0; i < released.count(); ++i)
                feed(&released.at(i).header, released.data(i), released.at(i).size, released.at(i).arrival_us);
            source_.clear_released();
            if (verdict == source_verdict::answered)
            {
                tell_confirmation();
                return; // it answered the guard's request, not one of the engine's
            }
        }
        feed(h, data, size, arrival);
        tell_confirmation();
    }

    // The acquisition ends: what waited for a port to be chosen is refused.
    void finish()
    {
        source_.finish();
        tell_refusal();
    }

    // The burst is processed: the line's time per packet, and how far the host has seen it.
    void end(uint64_t now)
    {
        quiet_since_ = now;
        if (datagrams_ >= 8 && last_ > first_)
        {
            const uint64_t per_packet = (last_ - first_) * 1000 / uint64_t(datagrams_ - 1);
            g_.packet_time_ns = uint32_t(std::min<uint64_t>(
                g_.packet_time_ns ? (uint64_t(g_.packet_time_ns) * 7 + per_packet) / 8 : per_packet, 1000000));
        }
        gev_resend_overdue(&g_, last_ ? last_ : now);
    }

    // Nothing came within the wait (broken: the source failed). True when the loop ends.
    // Everything that reached the host before `seen` is processed: overdue answers are asked
    // again.
    bool nothing(uint64_t now, bool broken, uint64_t seen)
    {
        gev_resend_overdue(&g_, seen);
        if (!broken && tick_ms_ < timeout_ms_ && now - quiet_since_ < uint64_t(timeout_ms_) * 1000 &&
            !p_.acquisition_stopped.load())
            return false;
        quiet_since_ = now;
        // Quiet line: what is in flight gets no more first transmissions.
        const int ready = broken ? -1 : 0;
        if (g_.prev)
            log_camera(p_, GEV_LOG_THREAD_TRACE, "select() returned %d, pushing previous buffer\n", ready);
        if (g_.cur)
            log_camera(p_, GEV_LOG_THREAD_TRACE, "select() returned %d, pushing image buffer\n", ready);
        if (p_.acquisition_stopped.load())
        {
            log_camera(p_, GEV_LOG_INFO, "[INFO] -Acknowledge kill request\n");
            return true;
        }
        gev_retire_in_flight(&g_);
        return false;
    }

    // A stop came with data waiting.
    void acknowledge_stop_with_data() const
    {
        if (!g_.cur)
            log_camera(p_, GEV_LOG_INFO, "[INFO] -Acknowledge kill request despites data\n");
        else if (g_.too_large_reported)
            log_camera(p_, GEV_LOG_INFO, "[INFO] -Acknowledge kill request with PacketLarger\n");
    }

    // The end of the acquisition's word on its source port.
    void summary() const
    {
        const uint64_t refused = g_.foreign_port_datagrams.load();
        if (refused == 0)
            return;
        if (source_.port() == 0)
            log_camera(p_, GEV_LOG_WARNING,
                       "[WARNING] -No stream source port was found: %llu datagrams from the camera's address were "
                       "refused\n",
                       (unsigned long long)refused);
        else
            log_camera(p_, GEV_LOG_WARNING,
                       "[WARNING] -Stream source port %d (%s): %llu datagrams from the camera's address on other "
                       "source ports were refused\n",
                       int(source_.port()), basis_text(source_.basis()), (unsigned long long)refused);
    }

private:
    static const char* basis_text(source_basis basis)
    {
        switch (basis)
        {
        case source_basis::reported:
            return "reported by the camera";
        case source_basis::learned:
            return "learned from its stream in an earlier acquisition";
        case source_basis::chosen:
            return "chosen from the stream";
        case source_basis::answered:
            return "it answered a resend request";
        case source_basis::waited:
            return "it kept sending while the port learned earlier sent nothing";
        case source_basis::none:
            break;
        }
        return "none";
    }

    // The guard's request: one packet of the block a port sends while the port learned earlier
    // has sent nothing. Only with resend on, as any other request.
    bool ask_camera(uint64_t block, uint32_t packet, bool extended, uint64_t& sent_us)
    {
        if (!g_.resend_enabled.load() || !g_.hooks.send_resend)
            return false;
        log_camera(p_, GEV_LOG_THREAD_TRACE,
                   "Stream channel source port %d learned earlier has sent nothing: asking for packet %d of block "
                   "%ld, seen from another port\n",
                   int(learned_), int(packet), long(block));
        sent_us = MonotonicUs(); // an answer cannot come before the request
        return g_.hooks.send_resend(g_.hooks.context, block, packet, packet,
                                    extended ? BLOCK_ID_MODE_EXTENDED : BLOCK_ID_MODE_16BIT) == 0;
    }

    void tell_choice() const
    {
        const int port = int(source_.port());
        switch (source_.basis())
        {
        case source_basis::answered:
            log_camera(p_, GEV_LOG_INFO,
                       "[INFO] -Stream channel source port chosen from the stream: %d (it answered a resend request; "
                       "port %d, learned earlier, sent nothing)\n",
                       port, int(learned_));
            break;
        case source_basis::waited:
            log_camera(p_, GEV_LOG_INFO,
                       "[INFO] -Stream channel source port chosen from the stream: %d (port %d, learned earlier, sent "
                       "nothing for %d ms)\n",
                       port, int(learned_), int(std::max<uint32_t>(g_.packet_timeout_ms, 1)));
            break;
        default:
            log_camera(p_, GEV_LOG_INFO, "[INFO] -Stream channel source port chosen from the stream: %d\n", port);
            break;
        }
    }

    void tell_confirmation()
    {
        if (!source_.take_confirmation())
            return;
        // The next acquisition on this channel starts with it.
        sc_.learned_source_port = source_.port();
        log_camera(p_, GEV_LOG_INFO, "[INFO] -Stream channel source port (from the stream): %d\n",
                   int(source_.port()));
    }

    // Once per acquisition, at the first datagram refused: which port feeds the stream and why.
    void tell_refusal()
    {
        const uint16_t refused = source_.first_refused_port();
        if (refusal_told_ || refused == 0)
            return;
        refusal_told_ = true;
        if (source_.port() == 0)
            log_camera(p_, GEV_LOG_ERROR,
                       "[ERROR] -Datagrams from the camera's address on source port %d are refused: no source port "
                       "has shown the camera's stream yet\n",
                       int(refused));
        else if (source_.basis() == source_basis::reported)
            log_camera(p_, GEV_LOG_ERROR,
                       "[ERROR] -Datagrams from the camera's address on source port %d are refused: the camera "
                       "reports %d as its stream source port\n",
                       int(refused), int(source_.port()));
        else
            log_camera(p_, GEV_LOG_ERROR,
                       "[ERROR] -Datagrams from the camera's address on source port %d are refused: the stream is "
                       "taken from port %d (%s)\n",
                       int(refused), int(source_.port()), basis_text(source_.basis()));
    }

    // Hands one datagram of the stream's source port to the engine (`h`: its header, null when
    // it has none).
    void feed(const gvsp::Header* h, const uint8_t* data, size_t size, uint64_t arrival)
    {
        if (limit_reached_)
            return;
        ++datagrams_;
        first_ = first_ ? first_ : arrival;
        last_ = arrival;
        g_.arrival_us = arrival;
        if (h)
            gev_process(&g_, *h, data, size);
        else if (size >= gvsp::kHeaderSize16)
            gev_process(&g_, data, size); // no header to read: the engine only notes that it came
        if (limit_)
            limit_reached_ = g_.frames - (p_.count_error_images ? 0 : g_.lost_frames) >= limit_;
    }

    cancam_param& p_;
    stream_camera& sc_;
    grab_record& g_;
    const uint32_t limit_;
    const uint16_t learned_; // the port learned earlier on the channel, 0: none
    stream_source_guard source_;
    bool refusal_told_ = false;
    bool limit_reached_ = false;
    uint32_t timeout_ms_ = 1;
    uint32_t tick_ms_ = 1;
    uint64_t quiet_since_ = 0;
    uint32_t datagrams_ = 0;
    uint64_t first_ = 0;
    uint64_t last_ = 0;
};

// Batched reads from the UDP stream socket, with arrival stamps and coalesced runs cut apart.
class socket_reader
{
public:
    socket_reader(int fd, grab_record& g, bool coalescing) : fd_(fd), g_(g), coalescing_(coalescing)
    {
        const size_t datagram_max = size_t(g.packet_payload) + kReceiveHeadroom + gvsp::kHeaderSizeExtended;
        const size_t slot = coalescing ? std::max(datagram_max, kCoalescedMax) : datagram_max;
        arena_.resize(slot * kReceiveBatch);
        for (uint32_t i = 0; i < kReceiveBatch; ++i)
        {
            vectors_[i].iov_base = arena_.data() + i * slot;
            vectors_[i].iov_len = slot;
            messages_[i].msg_hdr = msghdr{};
            messages_[i].msg_hdr.msg_name = &senders_[i];
            messages_[i].msg_hdr.msg_iov = &vectors_[i];
            messages_[i].msg_hdr.msg_iovlen = 1;
            messages_[i].msg_hdr.msg_control = controls_[i];
        }
        // Arrival times: a resend request is judged against what reached the host after it
        // went out, however late this thread gets to the datagrams.
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    }

    size_t slot() const { return vectors_[0].iov_len; }

    // One recvmmsg: blocks for the first datagram unless `flags` says otherwise, then takes
    // whatever else is queued. What recvmmsg returns.
    int receive(int flags)
    {
        for (uint32_t i = 0; i < kReceiveBatch; ++i)
        {
            messages_[i].msg_hdr.msg_namelen = sizeof senders_[i];
            messages_[i].msg_hdr.msg_controllen = sizeof controls_[i];
        }
        count_ = recvmmsg(fd_, messages_, kReceiveBatch, flags, nullptr);
        clock_.sample();
        return count_;
    }

    // Feeds what the last receive read; `now` stands in for a missing arrival stamp.
    void feed(receive_pass& pass, uint64_t now)
    {
        const uint32_t camera_ip = cam_param[g_.cam_index].camera_ip;
        for (int i = 0; i < count_ && !pass.limit_reached(); ++i)
        {
            const msghdr& h = messages_[i].msg_hdr;
            // Only the camera may feed its stream; a truncated datagram is not a GVSP packet.
            if (h.msg_namelen < sizeof(sockaddr_in) || senders_[i].sin_addr.s_addr != camera_ip ||
                (h.msg_flags & MSG_TRUNC))
                continue;
            const uint64_t arrival = arrival_us(h, clock_, now);
            const auto* data = static_cast<const uint8_t*>(vectors_[i].iov_base);
            const size_t length = messages_[i].msg_len;
            const size_t segment = coalescing_ ? segment_size(h) : 0;
            const size_t step = segment ? segment : length;
            g_.coalesced_runs += step < length;
            // A coalesced run is cut back into its datagrams, each handled as if it came alone.
            for (size_t at = 0; at < length && !pass.limit_reached(); at += step)
                pass.datagram(data + at, std::min(step, length - at), arrival, ntohs(senders_[i].sin_port));
        }
    }

private:
    const int fd_;
    grab_record& g_;
    const bool coalescing_;
    arrival_clock clock_;
    int count_ = 0;
    std::vector<uint8_t> arena_;
    mmsghdr messages_[kReceiveBatch];
    iovec vectors_[kReceiveBatch];
    sockaddr_in senders_[kReceiveBatch];
    alignas(cmsghdr) char controls_[kReceiveBatch][CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(int))];
};

void receive_from_socket(cancam_param& p, stream_camera& sc, receive_pass& pass, uint32_t drops_at_start)
{
    const int fd = p.stream_socket;
    const bool coalescing = enable_coalescing(fd);
    socket_reader reader(fd, sc.grab, coalescing);
    log_camera(p, GEV_LOG_PROTOCOL_TRACE, "Entering grab_func loop with rcvbuf_size = %d, bufs=(%x, %x, %x)\n",
               int(reader.slot()), 0u, 0u, 0u);
    if (coalescing)
        log_camera(p, GEV_LOG_PROTOCOL_TRACE, "Receiving runs of datagrams coalesced\n");
    uint64_t drops_looked = 0;

    // One system call per burst: block for the first datagram, then take whatever else is
    // already queued.
    timeval wait{};
    wait.tv_sec = pass.tick_ms() / 1000;
    wait.tv_usec = (pass.tick_ms() % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    while (!p.acquisition_stopped.load())
    {
        const int n = reader.receive(MSG_WAITFORONE);
        const uint64_t now = MonotonicUs();
        pass.begin(now);
        if (now - drops_looked >= kDropsLookUs)
        {
            sc.host_drops = StreamSocketDrops(fd) - drops_at_start;
            drops_looked = now;
        }
        if (n <= 0)
        {
            const bool broken = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
            if (broken)
                WaitReadable(fd, p.receive_timeout_ms); // a broken socket must not make this spin
            if (pass.nothing(now, broken, now))
                break;
            continue;
        }
        if (p.acquisition_stopped.load())
        {
            pass.acknowledge_stop_with_data();
            break;
        }
        reader.feed(pass, now);
        if (pass.limit_reached())
        {
            p.acquisition_stopped = 1;
            break;
        }
        pass.end(now);
    }
    sc.host_drops = StreamSocketDrops(fd) - drops_at_start;
    const timeval no_wait{};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &no_wait, sizeof no_wait);
}

// The ring carries the stream; the UDP socket only what the host reassembled from fragments.
void receive_from_ring(cancam_param& p, stream_camera& sc, receive_pass& pass)
{
    packet_ring& ring = sc.receive_ring;
    socket_reader reassembled(p.stream_socket, sc.grab, false);
    log_camera(p, GEV_LOG_PROTOCOL_TRACE, "Entering grab_func loop on the packet ring of %s\n", ring.interface_name());
    uint64_t drops_looked = 0;
    uint64_t socket_looked = 0;
    while (!p.acquisition_stopped.load())
    {
        const int ready = ring.wait(int(pass.tick_ms()));
        const uint64_t now = MonotonicUs();
        pass.begin(now);
        if (now - drops_looked >= kDropsLookUs)
        {
            sc.host_drops += ring.take_drops();
            drops_looked = now;
        }
        if (p.acquisition_stopped.load())
        {
            if (ready)
                pass.acknowledge_stop_with_data();
            else
                log_camera(p, GEV_LOG_INFO, "[INFO] -Acknowledge kill request\n");
            break;
        }
        ring.drain([&](const ring_datagram& d)
                   { pass.datagram(d.data, d.length, d.arrival_us, d.source_port); },
                   kRingBlocksPerPass);
        sc.grab.coalesced_runs = ring.runs();
        // While blocks keep coming the wait does not look at the socket: look every few ms.
        if ((ready & packet_ring::kSocketReady) || now - socket_looked >= kSocketLookUs)
        {
            socket_looked = now;
            if (reassembled.receive(MSG_DONTWAIT) > 0)
                reassembled.feed(pass, now);
        }
        if (pass.limit_reached())
        {
            p.acquisition_stopped = 1;
            break;
        }
        if (pass.datagrams() == 0)
        {
            // What came within the last retire period may still wait in the ring's open block.
            if (pass.nothing(now, false, now - uint64_t(ring.retire_ms()) * 1000))
                break;
            continue;
        }
        pass.end(now);
    }
    sc.host_drops += ring.take_drops();
    const ring_refusals& refused = ring.refused();
    if (refused.total())
        log_camera(p, GEV_LOG_WARNING,
                   "[WARNING] -Packet ring: %llu packets refused (%llu cut short, %llu not for this host, %llu bad IP "
                   "header, %llu not of the stream, %llu bad UDP length or checksum, %llu fragments the host "
                   "drops)\n",
                   (unsigned long long)refused.total(), (unsigned long long)refused.cut_short,
                   (unsigned long long)refused.not_for_host, (unsigned long long)refused.bad_ip,
                   (unsigned long long)refused.not_the_stream, (unsigned long long)refused.bad_udp,
                   (unsigned long long)refused.bad_fragment);
}

} // namespace

uint32_t StreamSocketDrops(int fd)
{
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof info;
    return getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &size) == 0 ? info[SK_MEMINFO_DROPS] : 0;
}

void ReceiveThread(uint8_t index, uint32_t socket_drops_at_start)
{
    BlockAllSignals();
    cancam_param& p = cam_param[index];
    stream_camera& sc = stream_cameras[index];
    grab_record& g = sc.grab;
    gev_init_grab_parameters(&g);
    receive_pass pass(p, sc);
    if (sc.receive_ring.is_open())
        receive_from_ring(p, sc, pass);
    else
        receive_from_socket(p, sc, pass, socket_drops_at_start);
    pass.finish();
    log_camera(p, GEV_LOG_INFO, "[INFO] -GrabFunc leaving main loop\n");
    pass.summary();
    gev_flush_in_flight(&g, true);
}
