// Reassembly of crafted GVSP datagram sequences by the packet engine, fed directly.
//
// A case is a script of datagrams and what must come out of it: the delivered blocks with
// their state, the PACKETRESEND requests, and the frame counters. Script tokens:
//   X<b>          whole block b in order (leader, payload 1..N, trailer)
//   Y<b>          the same from a camera that started its block ids anew (a later time stamp)
//   L<b>          leader            W<b>   leader with a wrong width
//   P<b>.<i>[-j]  payload packets i..j             R<b>.<i>[-j]  the same marked resent
//   T<b>[h<n>]    trailer (claiming n lines)
//   s<b>.<i>      payload datagram cut to 5 bytes   c<b>.<i>      payload with half its data
//   o<b>.<i>      payload with 300 extra bytes      E<b>.<i>      payload with status 0x800D
//   A             the camera answers every pending resend request with resent packets
//                 (leader and trailer included)
//   N             the camera refuses them (status 0x800C datagrams, no data)
//   F             end of the acquisition: every block in flight and held is delivered
//   D             the host drops a datagram of the stream (its drop count goes up)
//   a<ms>         the datagrams that follow reached the host at ms (engine clock)
//   G             the caller takes the delivered blocks and gives their records back
//   U             the acquisition stops: blocks not taken are counted lost, not delivered
//   Q             quiet line: blocks in assembly are delivered, or held while requests are out
//   t<ms>         the engine clock reads ms (starts at 0) and everything sent before it was
//                 seen: requests older than the re-request wait (2 ms, doubling per round
//                 for the block) are asked again while the block's allowance for asking
//                 again lasts, blocks past the 200 ms packet time-out are given up
// Expected blocks: "<b>" complete, "<b>i<n>" incomplete with n payload packets missing (0: its
// leader is missing), "<b>h" header mismatch. Expected requests: "<b>:<first>-<last>".
// A case may give the pool's records room for more packets than a block has (buffers larger
// than what the camera sends).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "grab_func.h"
#include "gvsp_packets.h"
#include "stream_test_support.h"

using namespace streamtest;

namespace
{

constexpr uint32_t kPacketPayload = 100;
constexpr uint32_t kMono8 = 0x01080001;

struct Case
{
    const char* name;
    const char* script;
    const char* delivered;
    const char* requests = "";
    bool resend = false;
    bool extended = false;
    uint32_t packets = 10;       // last packet carries 63 bytes
    uint8_t allowance = 0;
    uint32_t limit = 10;
    bool knownGeometry = false;
    uint32_t frames = ~0u;       // ~0: number of delivered blocks
    uint32_t lostFrames = 0;
    const char* logContains = nullptr;
    uint16_t testFirst = 0;      // resend test window
    uint16_t testCount = 1;
    uint32_t rttMs = 0;          // answer turnaround measured before the script
    uint32_t capacity = 0; // packets a pool record holds; 0: the block's
};

Case withCapacity(Case c, uint32_t capacity)
{
    c.capacity = capacity;
    return c;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct Request
{
    uint64_t block;
    uint32_t first, last;
};

class Harness
{
public:
    explicit Harness(const Case& c) : c_(c), form_{c.extended}
    {
        payloadSize_ = (c.packets - 1) * kPacketPayload + 63;
        const uint32_t bufferSize = c.capacity ? c.capacity * kPacketPayload : payloadSize_;
        // a geometry whose size is the payload: 107 x 9 for 10 packets, else one line
        height_ = (payloadSize_ % 9 == 0) ? 9 : 1;
        width_ = payloadSize_ / height_;
        g_.queues = &queues_;
        g_.fps = &fps_;
        g_.cam_nr = 1;
        g_.default_log_mask = 0x3F;
        g_.hooks.context = this;
        g_.hooks.send_resend = [](void* ctx, uint64_t block, uint32_t first, uint32_t last, int) {
            static_cast<Harness*>(ctx)->requests_.push_back({block, first, last});
            return 0;
        };
        g_.hooks.log = [](void* ctx, uint8_t, const char* text) { static_cast<Harness*>(ctx)->logs_ += text, static_cast<Harness*>(ctx)->logs_ += '\n'; };
        g_.host_drops = &hostDrops_;
        g_.buffer_count = 8;
        grab_setup s;
        s.payload_size = bufferSize;
        if (c.knownGeometry)
        {
            s.width = width_;
            s.height = height_;
            s.pixel_format = kMono8;
        }
        s.resend_enabled = c.resend;
        s.resend_limit = c.limit;
        s.packet_timeout_ms = 200;
        s.packet_payload = kPacketPayload;
        gev_setup_parameters(&g_, s);
        g_.out_of_order_allowance = c.allowance;
        g_.test_first = c.testFirst;
        g_.test_count = c.testCount;
        EXPECT_EQ(init_image_pool(&g_, bufferSize, kPacketPayload, true), 0);
        EXPECT_EQ(gev_init_extra_buffers(&g_), 0);
        gev_init_grab_counters(&g_);
        gev_init_grab_parameters(&g_);
        g_.resend_rtt_us = c.rttMs * 1000;
    }
    ~Harness()
    {
        close_image_pool(&g_);
        gev_close_extra_buffers(&g_);
    }

    void feed(const std::vector<uint8_t>& d) { gev_process(&g_, d.data(), d.size()); }

    void run(const std::string& script)
    {
        std::istringstream in(script);
        std::string tok;
        while (in >> tok)
            step(tok);
    }

    // Every block delivered so far, in order (the caller takes them and gives the records back).
    std::string delivered()
    {
        take();
        return delivered_;
    }

    std::string requests() const
    {
        std::string out;
        for (const auto& r : requests_)
            out += (out.empty() ? "" : " ") + blockName(r.block) + ":" + std::to_string(r.first) + "-" +
                   std::to_string(r.last);
        return out;
    }

    grab_record g_;
    std::string logs_;

private:
    void take()
    {
        while (image_record* r = deque_pop_front(&queues_.deliver_queue))
        {
            if (!delivered_.empty())
                delivered_ += ' ';
            delivered_ += blockName(r->header.block_id);
            if (r->state == IMAGE_STATE_INCOMPLETE)
                delivered_ += "i" + std::to_string(r->header.missing_packets);
            else if (r->state == IMAGE_STATE_HEADER_MISMATCH)
                delivered_ += "h";
            checkPixels(r);
            deque_push_back(&queues_.free_queue, r);
        }
    }

    std::string blockName(uint64_t b) const
    {
        if (!form_.extended)
            return std::to_string(b);
        std::ostringstream s;
        s << "0x" << std::hex << b;
        return s.str();
    }

    // Every packet marked received holds exactly the camera's bytes; complete blocks whole.
    void checkPixels(const image_record* r)
    {
        for (uint32_t id = 1; id <= std::min(c_.packets, g_.packets_per_block); ++id)
        {
            if (r->packet_state[id] != PACKET_RECEIVED)
                continue;
            uint32_t begin = (id - 1) * kPacketPayload;
            uint32_t end = std::min(begin + kPacketPayload, payloadSize_);
            if (halfPackets_.count(key(r->header.block_id, id)))
                end = begin + kPacketPayload / 2;
            for (uint32_t i = begin; i < end; ++i)
                if (r->data[i] != pixel(r->header.block_id, i))
                {
                    ADD_FAILURE() << c_.name << ": block " << r->header.block_id << " byte " << i << " wrong";
                    return;
                }
        }
        if (r->state == IMAGE_STATE_COMPLETE && halfPackets_.empty() && r->trailer_height == r->header.height)
        {
            EXPECT_EQ(r->header.fill_level, payloadSize_) << c_.name;
        }
    }

    static uint64_t key(uint64_t block, uint32_t id) { return (block << 20) ^ id; }

    // A block's leader time stamp: `base` plus its id, going on across the wrap of 16-bit ids (a
    // low id after a high one was sent later).
    uint64_t stamp(uint64_t block, uint64_t base = 1000)
    {
        const bool high = !form_.extended && block >= 0x8000;
        highSeen_ = highSeen_ || high;
        return base + block + (highSeen_ && !high && !form_.extended ? 0x10000 : 0);
    }

    // The datagram marked as a resent one (status 0x0100, or flag bit 0 with extended ids).
    std::vector<uint8_t> resent(std::vector<uint8_t> d) const
    {
        if (form_.extended)
            d[3] |= 0x01;
        else
        {
            d[0] = 0x01;
            d[1] = 0x00;
        }
        return d;
    }

    void step(const std::string& tok)
    {
        char kind = tok[0];
        if (kind == 'A' || kind == 'N')
        {
            std::vector<Request> pending(requests_.begin() + long(answered_), requests_.end());
            answered_ = requests_.size();
            for (const auto& r : pending)
                for (uint32_t id = r.first; id <= r.last; ++id)
                {
                    if (kind == 'A' && id == 0)
                        feed(resent(leader(form_, r.block, kMono8, width_, height_, stamp(r.block))));
                    else if (kind == 'A' && id == c_.packets + 1)
                        feed(resent(trailer(form_, r.block, id, height_)));
                    else if (kind == 'A')
                        feed(payload(form_, r.block, id, payloadSize_, kPacketPayload, true));
                    else
                        feed(gvspHeader(form_, 0x800C, 0, r.block, gvsp::kFormatGeneric, id));
                }
            return;
        }
        if (kind == 'D')
        {
            ++hostDrops_;
            return;
        }
        if (kind == 'G')
        {
            take();
            return;
        }
        if (kind == 'U')
        {
            gev_count_undelivered(&g_);
            undelivered_ = deque_size(&queues_.deliver_queue);
            // Not handed out: the records go back unseen.
            while (image_record* r = deque_pop_front(&queues_.deliver_queue))
                deque_push_back(&queues_.free_queue, r);
            return;
        }
        if (kind == 'a')
        {
            g_.arrival_us = uint64_t(strtoull(tok.c_str() + 1, nullptr, 10)) * 1000;
            return;
        }
        if (kind == 'F')
        {
            gev_flush_in_flight(&g_, false);
            return;
        }
        if (kind == 'Q')
        {
            gev_retire_in_flight(&g_);
            return;
        }
        if (kind == 't')
        {
            g_.now_us = uint64_t(strtoull(tok.c_str() + 1, nullptr, 10)) * 1000;
            gev_resend_overdue(&g_, g_.now_us);
            return;
        }
        char* rest = nullptr;
        uint64_t block = strtoull(tok.c_str() + 1, &rest, 0);
        uint32_t first = 0, last = 0, lines = height_;
        if (*rest == '.')
        {
            first = last = uint32_t(strtoul(rest + 1, &rest, 10));
            if (*rest == '-')
                last = uint32_t(strtoul(rest + 1, &rest, 10));
        }
        if (*rest == 'h')
            lines = uint32_t(strtoul(rest + 1, &rest, 10));
        switch (kind)
        {
        case 'X':
        case 'Y':
            feed(leader(form_, block, kMono8, width_, height_, stamp(block, kind == 'Y' ? 5000 : 1000)));
            for (uint32_t id = 1; id <= c_.packets; ++id)
                feed(payload(form_, block, id, payloadSize_, kPacketPayload));
            feed(trailer(form_, block, c_.packets + 1, height_));
            break;
        case 'L':
            feed(leader(form_, block, kMono8, width_, height_, stamp(block)));
            break;
        case 'W':
            feed(leader(form_, block, kMono8, width_ + 1, height_, stamp(block)));
            break;
        case 'T':
            feed(trailer(form_, block, c_.packets + 1, lines));
            break;
        case 'P':
        case 'R':
            for (uint32_t id = first; id <= last; ++id)
                feed(payload(form_, block, id, payloadSize_, kPacketPayload, kind == 'R'));
            break;
        case 's':
        {
            auto d = payload(form_, block, first, payloadSize_, kPacketPayload);
            EXPECT_EQ(gev_process(&g_, d.data(), 5), 1) << c_.name;
            break;
        }
        case 'c':
        {
            auto d = payload(form_, block, first, payloadSize_, kPacketPayload);
            d.resize(d.size() - kPacketPayload / 2);
            halfPackets_.insert(key(block, first));
            feed(d);
            break;
        }
        case 'o':
        {
            auto d = payload(form_, block, first, payloadSize_, kPacketPayload);
            d.insert(d.end(), 300, 0xEE);
            feed(d);
            break;
        }
        case 'E':
            feed(payload(form_, block, first, payloadSize_, kPacketPayload, false, 0x800D));
            break;
        default:
            ADD_FAILURE() << "bad script token " << tok;
        }
    }

    const Case& c_;
    IdForm form_;
    uint32_t payloadSize_ = 0, width_ = 0, height_ = 0;
    queue_record queues_;
    fps_record fps_;
    std::vector<Request> requests_;
    size_t answered_ = 0;
    std::set<uint64_t> halfPackets_;
    bool highSeen_ = false;
    std::atomic<uint64_t> hostDrops_{0};
    std::string delivered_;

public:
    uint32_t undelivered_ = 0; // blocks the stop found not taken
};

uint32_t incompleteCounted(const grab_record& g)
{
    uint32_t sum = 0;
    for (const std::atomic<uint32_t>& count : g.incomplete_blocks)
        sum += count.load();
    return sum;
}

const Case kCases[] = {
    {"in_order", "X1 X2 X3", "1 2 3"},
    {"reordered_without_resend", "L1 P1.1 P1.3 P1.2 P1.5 P1.4 P1.6-10 T1 X2", "1 2"},
    {"reordered_within_allowance", "L1 P1.1 P1.3 P1.2 P1.4-10 T1", "1", "", true, false, 10, 1},
    {"reordered_beyond_allowance_requests_once", "L1 P1.1 P1.4 P1.2 P1.3 P1.5-10 T1", "1", "1:2-3", true},
    {"duplicated_packets_leader_trailer", "L1 L1 P1.1-5 P1.5 P1.3 P1.6-10 T1 T1 X2", "1 2"},
    {"lost_leader", "X1 P2.1-10 T2 X3", "1 2i0 3"},
    {"lost_leader_refused", "X1 P2.1-10 T2 N X3", "1 2i0 3", "2:0-0", true},
    {"lost_trailer", "X1 L2 P2.1-10 X3", "1 2 3"},
    {"lost_last_packet", "X1 L2 P2.1-9 T2 X3", "1 2i1 3"},
    {"lost_last_packet_resent", "L1 P1.1-9 T1 A X2", "1 2", "1:10-10", true},
    {"lost_middle_packets_resent_in_flight", "L1 P1.1-4 P1.7 A P1.8-10 T1", "1", "1:5-6", true},
    {"resend_answered_after_trailer", "L1 P1.1-3 P1.7-10 T1 A X2", "1 2", "1:4-6", true, false, 10, 3},
    {"resend_refused", "L1 P1.1-4 P1.7-10 N T1 X2", "1i2 2", "1:5-6", true},
    // A resent packet lost on the way again: asked for once more after the packet time-out.
    {"resent_packet_lost_again", "L1 P1.1-4 P1.7-10 T1 R1.5 t2 A X2", "1 2", "1:5-6 1:6-6", true, false, 10,
     0, 10, false, ~0u, 0, "requested: 3, received: 2 packets"},
    {"rerequest_waits_for_the_rerequest_interval", "L1 P1.1-4 P1.7-10 T1 R1.5 t1 X2 F", "1i1 2", "1:5-6",
     true},
    {"rerequest_wait_doubles_each_round", "t1000 L1 P1.1-4 P1.7-10 T1 t1002 t1005 t1006 A X2", "1 2",
     "1:5-6 1:5-6 1:5-6", true},
    // Asking again draws on an allowance of its own, as large as the budget.
    {"rerequests_stay_within_their_allowance", "L1 P1.1-4 P1.7-10 T1 t2 t6 t14 X2 t199 t200", "1i2 2",
     "1:5-6 1:5-6 1:5-5", true, false, 10, 0, 3},
    // Answers late on a loaded host are asked for again; the block's later losses still get
    // the rest of the budget.
    {"rerequests_leave_the_budget_to_later_losses", "L1 P1.1-4 P1.7 t2 P1.8 P1.10 T1 A X2", "1 2",
     "1:5-6 1:5-6 1:9-9", true, false, 10, 0, 3},
    {"rerequests_repeat_until_answered", "L1 P1.1-4 P1.7-10 T1 t2 t6 A X2", "1 2", "1:5-6 1:5-6 1:5-6", true},
    {"rerequests_end_at_the_packet_timeout", "L1 P1.1-4 P1.7-10 T1 X2 t2 t6 t14 t30 t62 t126 t199 t200", "1i2 2",
     "1:5-6 1:5-6 1:5-6 1:5-6 1:5-6 1:5-6 1:5-6", true, false, 10, 0, 255},
    // A slow turnaround (50 ms) spaces the rounds out; the block is still waited for long enough
    // to ask again a few times.
    {"slow_turnaround_still_allows_rounds_of_asking_again", "L1 P1.1-4 P1.7-10 T1 t100 t300 t500 A X2", "1 2",
     "1:5-6 1:5-6 1:5-6 1:5-6", true, false, 10, 0, 255, false, ~0u, 0, nullptr, 0, 1, 50},
    // A receiver held up past the packet time-out asks once more before it gives the block up.
    {"held_up_receiver_asks_once_more_after_the_timeout", "L1 P1.1-4 P1.7-10 T1 X2 t250 A t252", "1 2",
     "1:5-6 1:5-6", true},
    {"held_up_receiver_gives_up_when_that_round_is_unanswered", "L1 P1.1-4 P1.7-10 T1 X2 t250 t251 t254", "1i2 2",
     "1:5-6 1:5-6", true},
    {"no_rerequest_after_delivery", "L1 P1.1-4 P1.7-10 T1 X2 F t200 t400", "1i2 2", "1:5-6", true},
    {"no_rerequest_once_all_arrived", "L1 P1.1-4 P1.7 A P1.8-10 t200 T1", "1", "1:5-6", true},
    {"no_rerequest_without_resend", "L1 P1.1-4 P1.7-10 T1 t200 X2", "1i2 2"},
    // The budget bounds the packets asked for; the unanswered ones are still asked again.
    {"resend_budget", "L1 P1.1 P1.32-40 T1 X2 t2 t200", "1i30 2", "1:2-11 1:2-11", true, false, 40,
     0, 10, false, ~0u, 0, "Only requesting 10 packet resends for 30 losses"},
    // Loss repair that keeps up with the line.
    {"lost_leader_asked_for", "X1 P2.1-10 T2 A X3", "1 2 3", "2:0-0", true},
    {"lost_leaders_in_a_row_open_their_blocks", "X1 P2.1-10 T2 P3.1-10 T3 X4", "1 2i0 3i0 4"},
    {"lost_leaders_in_a_row_asked_for", "X1 P2.1-10 T2 P3.1-10 T3 A X4", "1 2 3 4", "2:0-0 3:0-0", true},
    {"lost_tail_and_trailer_asked_for_when_the_next_block_shows_it", "X1 L2 P2.1-8 X3 A", "1 2 3",
     "2:9-10 2:11-11", true},
    {"spent_allowance_still_waits_for_the_answers", "L1 P1.1-4 P1.7-10 T1 t2 t6 X2 A", "1 2", "1:5-6 1:5-6 1:5-5",
     true, false, 10, 0, 3},
    {"held_block_keeps_the_later_ones_behind_it", "L1 P1.1-4 P1.7-10 T1 X2 X3 A", "1 2 3", "1:5-6", true},
    {"held_blocks_beyond_the_limit_go_as_they_stand", "L1 P1.1-4 P1.7-10 T1 X2 X3 X4 X5 X6", "1i2 2 3 4 5 6",
     "1:5-6", true},
    {"quiet_line_holds_a_block_with_requests_out", "L1 P1.1-4 P1.7-10 T1 Q A", "1", "1:5-6", true},
    {"quiet_line_gives_up_after_the_packet_timeout", "L1 P1.1-4 P1.7-10 T1 Q t2 t6 t200", "1i2",
     "1:5-6 1:5-6 1:5-6", true},
    {"unavailable_packets_are_not_asked_again", "L1 P1.1-4 P1.7-10 T1 N t2 X2", "1i2 2", "1:5-6", true},
    {"short_datagram_rejected", "L1 P1.1-4 s1.5 P1.6-10 T1 F", "1i1"},
    {"short_payload_kept_and_reported", "X1 L2 P2.1-4 c2.5 P2.6-10 T2", "1 2", "", false, false, 10, 0, 10,
     false, ~0u, 0, "Packet size is not equal"},
    {"oversize_payload_bounded", "L1 P1.1-4 o1.5 P1.6-9 o1.10 T1", "1"},
    {"data_overrun_status_processed", "L1 P1.1-4 E1.5 P1.6-10 T1", "1"},
    {"id_wrap_16bit", "X65534 X65535 X1 X2", "65534 65535 1 2"},
    {"missing_block_counted", "X1 X3", "1 3", "", false, false, 10, 0, 10, false, 3, 1},
    // A block held back on the way and delivered after a later one is not lost.
    {"late_block_after_delivery", "X1 X3 X2", "1 3 2", "", false, false, 10, 0, 10, false, 3, 0},
    {"extended_ids", "X0x100000001 L0x100000002 P0x100000002.1-8 P0x100000002.10 A T0x100000002",
     "0x100000001 0x100000002", "0x100000002:9-9", true, true},
    {"trailer_claims_more_lines", "L1 P1.1-8 T1h100 X2", "1i2 2"},
    {"trailer_shortens_image", "L1 P1.1-5 T1h4 X2", "1 2"},
    {"header_mismatch", "W1 P1.1-10 T1 X2", "1h 2", "", false, false, 10, 0, 10, true},
    {"timeout_delivers_in_flight", "X1 L2 P2.1-6 F", "1 2i4"},
    {"timeout_delivers_block_without_leader_and_trailer", "X1 P2.1-10 F", "1 2i0"},
    {"resend_test_window", "L1 P1.1-10 A T1 X2 F", "1 2i3", "1:5-7 2:5-7", true, false, 10, 0, 10, false, ~0u,
     0, nullptr, 5, 3},
    {"foreign_block_ignored", "L1 P1.1-5 P77.1-10 P1.6-10 T1", "1"},
    // A block id goes out once: packets of a block ahead that come before its leader open it,
    // and the leader and packets that follow its delivery open nothing again.
    {"block_opened_ahead_goes_once", "X1 P3.1-10 X2 X3 X4", "1 2 3i0 4"},
    {"late_leader_of_a_delivered_block_opens_nothing", "X1 X2 L1 P1.1-10 T1 X3", "1 2 3"},
    {"camera_starting_its_ids_anew", "X1 X2 X3 Y1 Y2", "1 2 3 1 2"},
    // The first block of an acquisition, whatever its id, opens at its first packet or at its
    // trailer when its leader was lost; asked for with resend on, else delivered incomplete.
    {"first_block_lost_leader", "P1.1-10 T1 X2", "1i0 2"},
    {"first_block_lost_leader_asked_for", "P1.1-10 T1 A X2", "1 2", "1:0-0", true},
    {"first_block_lost_leader_and_packets_asked_for", "P1.3-10 T1 A X2", "1 2", "1:0-0 1:1-2", true},
    {"first_block_with_a_later_id_lost_leader", "P7.1-10 T7 X8", "7i0 8"},
    {"first_block_with_a_later_id_lost_leader_asked_for", "P7.1-10 T7 A X8", "7 8", "7:0-0", true},
    {"first_block_lost_leader_and_trailer", "P1.1-10 X2 F", "1i0 2"},
    {"first_block_only_its_trailer", "T1 X2", "1i10 2"},
    {"first_block_only_its_trailer_asked_for", "T1 A X2", "1 2", "1:0-0 1:1-10", true, false, 10, 0, 20},
    // A later block of which only the trailer came opens there too: asked for with resend on.
    {"later_block_only_its_trailer", "X1 T2 X3", "1 2i10 3"},
    {"later_block_only_its_trailer_asked_for", "X1 T2 A X3", "1 2 3", "2:0-0 2:1-10", true, false, 10, 0, 20},
    {"later_block_only_its_trailer_behind_one_without_its_own", "X1 L2 P2.1-10 T3 A X4", "1 2 3 4",
     "3:0-0 3:1-10", true, false, 10, 0, 20},
    {"trailer_far_ahead_opens_nothing", "X1 T9 X2 X3", "1 2 3", "", true},
    {"first_block_lost_leader_extended_ids", "P0x100000007.1-10 T0x100000007 X0x100000008",
     "0x100000007i0 0x100000008", "", false, true},
    // Buffers larger than the blocks: the leader, the trailer or the short last packet tell
    // where a block ends.
    withCapacity({"larger_buffer_whole_blocks", "X1 X2 X3", "1 2 3", "", true}, 15),
    withCapacity({"larger_buffer_lost_trailer", "X1 L2 P2.1-10 X3", "1 2 3", "", true}, 15),
    withCapacity({"larger_buffer_lost_tail_and_trailer_asked_for", "X1 L2 P2.1-8 X3 A", "1 2 3",
                  "2:9-10 2:11-11", true},
                 15),
    withCapacity({"larger_buffer_lost_leader_and_trailer_asked_for", "X1 P2.1-10 X3 A", "1 2 3",
                  "2:0-0 2:11-11", true},
                 15),
    withCapacity({"larger_buffer_lost_last_packet_resent", "L1 P1.1-9 T1 A X2", "1 2", "1:10-10", true}, 15),
    withCapacity({"larger_buffer_without_resend", "X1 L2 P2.1-9 T2 X3", "1 2i1 3"}, 15),
    // A block larger than the records: what did not fit is missing.
    withCapacity({"block_larger_than_the_buffer", "L1 P1.1-10 T1 F", "1i2"}, 8),
};

class Reassembly : public ::testing::TestWithParam<Case>
{
};

TEST_P(Reassembly, Script)
{
    const Case& c = GetParam();
    Harness h(c);
    h.run(c.script);
    EXPECT_EQ(h.requests(), c.requests);
    std::string got = h.delivered();
    EXPECT_EQ(got, c.delivered);
    size_t count = got.empty() ? 0 : size_t(std::count(got.begin(), got.end(), ' ') + 1);
    EXPECT_EQ(h.g_.frames, c.frames == ~0u ? count : c.frames);
    // Every block that went out incomplete is counted under one reason.
    EXPECT_EQ(incompleteCounted(h.g_), uint32_t(std::count(got.begin(), got.end(), 'i')));
    EXPECT_EQ(h.g_.lost_frames, c.lostFrames);
    if (c.logContains)
    {
        EXPECT_NE(h.logs_.find(c.logContains), std::string::npos) << h.logs_;
    }
}

INSTANTIATE_TEST_SUITE_P(Gvsp, Reassembly, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Why each incomplete block is incomplete: the reason it is counted under.
struct ReasonCase
{
    const char* name;
    const char* script;
    const char* delivered;
    incomplete_reason reason; // the one reason counted, once
    bool resend = true;
    uint32_t limit = 10;
    uint32_t packets = 10;
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

const ReasonCase kReasonCases[] = {
    {"resend_off", "L1 P1.1-4 P1.7-10 T1 X2", "1i2 2", INCOMPLETE_NOT_ASKED, false},
    {"resend_off_host_dropped", "L1 P1.1-4 D P1.7-10 T1 X2", "1i2 2", INCOMPLETE_HOST_DROPPED, false},
    {"host_dropped_before_the_block_opened_is_not_its_reason", "D t1 t300 a300 L1 P1.1-4 P1.7-10 T1 X2", "1i2 2",
     INCOMPLETE_NOT_ASKED, false},
    {"budget_spent", "L1 P1.1 P1.32-40 T1 X2 t2 t200", "1i30 2", INCOMPLETE_BUDGET_SPENT, true, 10, 40},
    // Host drops come first: what the budget could not ask for may be what the host dropped.
    {"host_drops_come_before_the_budget_spent", "L1 P1.1 D P1.32-40 T1 X2 t2 t200", "1i30 2",
     INCOMPLETE_HOST_DROPPED, true, 10, 40},
    {"pushed_out_beyond_the_held_limit", "L1 P1.1-4 P1.7-10 T1 X2 X3 X4 X5 X6", "1i2 2 3 4 5 6",
     INCOMPLETE_PUSHED_OUT},
    {"host_drops_come_before_pushed_out", "L1 P1.1-4 D P1.7-10 T1 X2 X3 X4 X5 X6", "1i2 2 3 4 5 6",
     INCOMPLETE_HOST_DROPPED},
    // A stalled receiver: the host's drop count moves at the first look after the stall (t500),
    // before the datagrams queued during the stall (from 110 ms on) are processed. A block of
    // that backlog lost datagrams to the host.
    {"host_dropped_datagrams_of_a_block_from_the_backlog", "t100 D t500 a110 L1 P1.1 P1.32-40 T1 a120 X2 t502 t700",
     "1i30 2", INCOMPLETE_HOST_DROPPED, true, 10, 40},
    {"host_dropped_datagrams_of_a_block_from_the_backlog_without_resend", "t100 D t500 a110 L1 P1.1-4 P1.7-10 T1 X2",
     "1i2 2", INCOMPLETE_HOST_DROPPED, false},
    // Its head dropped: the block opens with a datagram that came after the stall, but its lost
    // leader and packets came before, after the backlog's last datagram.
    {"host_dropped_head_of_a_block_after_the_backlog", "t100 D t500 a110 X1 a510 P2.5-10 T2 a520 X3", "1 2i4 3",
     INCOMPLETE_HOST_DROPPED, false},
    {"a_block_after_the_drops_is_not_touched_by_them", "t100 D t500 a110 X1 a510 L2 P2.1-4 P2.7-10 T2 a520 X3",
     "1 2i2 3", INCOMPLETE_NOT_ASKED, false},
    // The count is read now and then: drops it shows later were in the span of a block delivered
    // just before, which is then counted under them.
    {"host_drops_seen_after_delivery_count_for_the_block_before", "t100 a100 L1 P1.1-4 P1.7-10 T1 X2 D t150",
     "1i2 2", INCOMPLETE_HOST_DROPPED, false},
    {"host_drops_seen_long_after_delivery_are_not_its_reason", "t100 a100 L1 P1.1-4 P1.7-10 T1 X2 t1000 D t1100",
     "1i2 2", INCOMPLETE_NOT_ASKED, false},
    {"unanswered_until_the_packet_timeout", "L1 P1.1-4 P1.7-10 T1 X2 t2 t6 t14 t30 t62 t126 t199 t200", "1i2 2",
     INCOMPLETE_UNANSWERED, true, 255},
    {"unanswered_on_a_quiet_line", "L1 P1.1-4 P1.7-10 T1 Q t2 t6 t200", "1i2", INCOMPLETE_UNANSWERED},
    {"refused", "L1 P1.1-4 P1.7-10 N T1 X2", "1i2 2", INCOMPLETE_UNANSWERED},
    {"leader_refused", "X1 P2.1-10 T2 N X3", "1 2i0 3", INCOMPLETE_UNANSWERED},
    {"host_dropped_while_answers_were_awaited", "L1 P1.1-4 D P1.7-10 T1 X2 t2 t6 t14 t30 t62 t126 t199 t200",
     "1i2 2", INCOMPLETE_HOST_DROPPED, true, 255},
    // The answers came after the block was given up: its time ran out, they were not lost.
    {"answers_after_the_timeout", "L1 P1.1-4 P1.7-10 T1 X2 t2 t6 t14 t30 t62 t126 t199 t200 A", "1i2 2",
     INCOMPLETE_TIMED_OUT, true, 255},
    // Host drops come before every other reason.
    {"host_drops_come_before_refused", "L1 P1.1-4 D P1.7-10 N T1 X2", "1i2 2", INCOMPLETE_HOST_DROPPED},
    {"host_drops_come_before_answers_after_the_timeout",
     "L1 P1.1-4 D P1.7-10 T1 X2 t2 t6 t14 t30 t62 t126 t199 t200 A", "1i2 2", INCOMPLETE_HOST_DROPPED, true, 255},
    {"host_drops_come_before_stopped", "L1 P1.1-4 D P1.7-10 T1 F", "1i2", INCOMPLETE_HOST_DROPPED},
    {"host_drops_come_before_stopped_without_resend", "X1 L2 P2.1-3 D P2.5-6 F", "1 2i5", INCOMPLETE_HOST_DROPPED,
     false},
    {"host_drops_seen_after_delivery_count_for_a_block_the_stop_cut", "t100 a100 X1 L2 P2.1-6 F D t150", "1 2i4",
     INCOMPLETE_HOST_DROPPED, false},
    {"stopped_while_answers_were_awaited", "L1 P1.1-4 P1.7-10 T1 F", "1i2", INCOMPLETE_STOPPED},
    {"stopped_in_the_middle_of_a_block", "X1 L2 P2.1-6 F", "1 2i4", INCOMPLETE_STOPPED},
    {"stopped_without_resend", "X1 L2 P2.1-6 F", "1 2i4", INCOMPLETE_STOPPED, false},
};

class IncompleteReasons : public ::testing::TestWithParam<ReasonCase>
{
};

TEST_P(IncompleteReasons, EachIncompleteBlockIsCountedUnderItsReason)
{
    const ReasonCase& rc = GetParam();
    Case c{rc.name, rc.script, rc.delivered};
    c.resend = rc.resend;
    c.limit = rc.limit;
    c.packets = rc.packets;
    Harness h(c);
    h.run(rc.script);
    EXPECT_EQ(h.delivered(), rc.delivered);
    for (uint8_t why = INCOMPLETE_NONE; why < INCOMPLETE_REASONS; ++why)
        EXPECT_EQ(h.g_.incomplete_blocks[why].load(), why == rc.reason ? 1u : 0u) << "reason " << int(why);
}

INSTANTIATE_TEST_SUITE_P(Gvsp, IncompleteReasons, ::testing::ValuesIn(kReasonCases),
                         [](const ::testing::TestParamInfo<ReasonCase>& info) { return std::string(info.param.name); });

// A new acquisition counts from nothing.
TEST(IncompleteReasons, CountsStartAgainWithTheAcquisition)
{
    const Case c{"counts_restart", "", ""};
    Harness h(c);
    h.run("L1 P1.1-4 P1.7-10 T1 X2");
    EXPECT_EQ(h.g_.incomplete_blocks[INCOMPLETE_NOT_ASKED].load(), 1u);
    gev_init_grab_counters(&h.g_);
    EXPECT_EQ(incompleteCounted(h.g_), 0u);
}

// Blocks the caller never got: lost whole (an id gap, no free record), seen and never
// finished, or not taken when the acquisition stopped. Each is counted once, and one left
// undelivered by the stop is no longer counted under an incomplete reason.
struct LostCase
{
    const char* name;
    const char* script;
    const char* delivered;
    uint64_t lost;
    uint32_t incomplete = 0; // counted under a reason in the end
    bool resend = false;
};

void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

const LostCase kLostCases[] = {
    {"none", "X1 X2 X3 G F U", "1 2 3", 0},
    {"a_block_lost_whole", "X1 X3 X4", "1 3 4", 1},
    {"blocks_lost_whole_in_a_row", "X1 X5", "1 5", 3},
    {"lost_whole_across_the_id_wrap", "X65534 X1", "65534 1", 1},
    {"lost_whole_with_resend", "X1 X3 A X4", "1 3 4", 1, 0, true},
    // Eight records: the ninth and tenth block find none (counted at once), the id check of the
    // eleventh does not count them again.
    {"no_record_counted_once", "X1 X2 X3 X4 X5 X6 X7 X8 X9 X10 G X11", "1 2 3 4 5 6 7 8 11", 2},
    {"no_record_and_lost_whole_between", "X1 X2 X3 X4 X5 X6 X7 X8 X10 G X12", "1 2 3 4 5 6 7 8 12", 3},
    {"no_record_without_its_leader", "X1 X2 X3 X4 X5 X6 X7 X8 P9.1-10 T9 G X10", "1 2 3 4 5 6 7 8 10", 1},
    {"no_record_at_the_end", "X1 X2 X3 X4 X5 X6 X7 X8 X9 X10 F", "1 2 3 4 5 6 7 8", 2},
    // Seen, but with two blocks in assembly there was no place for the third: lost at the end.
    {"seen_and_never_opened", "X1 L2 P2.1-5 P3.1-5 T4 F", "1 2i5 3i5", 1, 2},
    {"a_stray_trailer_far_ahead_is_not_a_lost_block", "X1 X2 T40 F G", "1 2", 0},
    // The stop finds blocks not taken: lost, and the one it cut short is no longer incomplete.
    {"not_taken_at_the_stop", "X1 G X2 L3 P3.1-5 F U", "1", 2},
    {"not_taken_at_the_stop_with_resend", "X1 G L2 P2.1-4 P2.7-10 T2 X3 L4 P4.1-3 F U", "1", 3, 0, true},
    {"taken_before_the_stop", "X1 L2 P2.1-5 F G U", "1 2i5", 0, 1},
    // A block held back on the way comes after later ones: delivered, and no longer counted lost
    // once it came; one that never comes stays counted.
    {"late_by_one", "X1 X3 X2 X4", "1 3 2 4", 0},
    {"late_by_several", "X1 X3 X4 X5 G X2 X6", "1 3 4 5 2 6", 0},
    {"late_by_one_with_resend", "X1 X3 A X2 X4", "1 3 2 4", 0, 0, true},
    {"late_incomplete", "X1 X3 L2 P2.1-4 P2.6-10 T2 X4", "1 3 2i1 4", 0, 1},
    {"late_two_of_one_gap", "X1 X4 X3 X2 X5", "1 4 3 2 5", 0},
    {"late_one_of_a_gap_the_other_never_comes", "X1 X4 X2 X5 F", "1 4 2 5", 1},
    {"late_across_the_id_wrap", "X65534 X1 X65535 X2", "65534 1 65535 2", 0},
    {"late_first_block_of_the_acquisition", "X2 X3 X1 X4", "2 3 1 4", 0},
    {"late_and_not_taken_at_the_stop", "X1 G X3 X2 F U", "1", 2},
    // Eight records: the late block finds none; it was counted by the id check, not again.
    {"late_without_a_record", "X1 X2 X3 X4 X5 X6 X7 X9 X8 G X10", "1 2 3 4 5 6 7 9 10", 1},
    // A camera that started its ids anew (later time stamps): its blocks were not counted lost.
    {"renumbered_blocks_in_a_gap_are_not_taken_back", "X1 X3 X4 Y2 Y3", "1 3 4 2 3", 1},
    // Sixteen gaps are remembered: a block older than those stays counted lost, not delivered.
    {"late_beyond_the_gaps_remembered",
     "X1 X3 G X5 G X7 G X9 G X11 G X13 G X15 G X17 G X19 G X21 G X23 G X25 G X27 G X29 G X31 G X33 G X35 G "
     "X2 X4 X36",
     "1 3 5 7 9 11 13 15 17 19 21 23 25 27 29 31 33 35 4 36", 16},
};

class LostBlocks : public ::testing::TestWithParam<LostCase>
{
};

TEST_P(LostBlocks, EveryBlockTheCallerDidNotGetIsCountedOnce)
{
    const LostCase& lc = GetParam();
    Case c{lc.name, lc.script, lc.delivered};
    c.resend = lc.resend;
    Harness h(c);
    h.run(lc.script);
    EXPECT_EQ(h.delivered(), lc.delivered);
    EXPECT_EQ(h.g_.lost_blocks.load(), lc.lost);
    EXPECT_EQ(incompleteCounted(h.g_), lc.incomplete);
}

INSTANTIATE_TEST_SUITE_P(Gvsp, LostBlocks, ::testing::ValuesIn(kLostCases),
                         [](const ::testing::TestParamInfo<LostCase>& info) { return std::string(info.param.name); });

// With every record delivered and none given back, a block finds no record whether its leader
// came or not; each such block is counted once.
TEST(Underruns, ABlockWithoutARecordIsCountedOnceWithOrWithoutItsLeader)
{
    const Case c{"underruns", "", ""};
    Harness h(c);
    h.run("X1 X2 X3 X4 X5 X6 X7 X8");
    h.run("P9.1-10 T9 X10");
    EXPECT_EQ(h.g_.blocks_without_buffer.load(), 2u);
    EXPECT_EQ(h.delivered(), "1 2 3 4 5 6 7 8");
}

} // namespace

// Multi-part and GenDC payload packets carry their own byte offsets: data lands there, and an
// offset that would reach past the block is refused instead of written.
namespace
{

struct OffsetPayload : ::testing::Test
{
    void SetUp() override
    {
        g.queues = &queues;
        g.fps = &fps;
        g.buffer_count = 2;
        g.default_log_mask = 0x3F;
        g.hooks.context = &log;
        g.hooks.log = [](void* ctx, uint8_t, const char* text) { *static_cast<std::string*>(ctx) += text; };
        grab_setup s;
        s.payload_size = 1000;
        s.packet_payload = 100;
        gev_setup_parameters(&g, s);
        ASSERT_EQ(init_image_pool(&g, 1000, 100, true), 0);
        gev_init_grab_parameters(&g);
    }
    void TearDown() override { close_image_pool(&g); }

    void feed(std::vector<uint8_t> d) { gev_process(&g, d.data(), d.size()); }

    // A packet of `format` with an 8- (multi-part) or 16-byte (GenDC) header and `n` bytes of `fill`.
    std::vector<uint8_t> packet(uint8_t format, uint32_t id, uint64_t offset, uint32_t n, uint8_t fill)
    {
        auto d = gvspHeader(IdForm{}, 0, 0, 1, format, id);
        size_t at = d.size();
        if (format == gvsp::kFormatMultiPart)
        {
            d.resize(at + 8, 0);
            d[at] = 0; // part 0
            for (int i = 0; i < 7; ++i)
                d[at + 1 + size_t(i)] = uint8_t(offset >> (8 * (6 - i)));
        }
        else
        {
            d.resize(at + 16, 0);
            gvsp::put32(d.data() + at, n);
            gvsp::put64(d.data() + at + 4, offset);
        }
        d.insert(d.end(), n, fill);
        return d;
    }

    grab_record g;
    queue_record queues;
    fps_record fps;
    std::string log;
};

TEST_F(OffsetPayload, MultiPartDataLandsAtItsOffsetAndOverreachIsRefused)
{
    feed(leader(IdForm{}, 1, 0, 0, 0, 1, 0x000A));
    feed(packet(gvsp::kFormatMultiPart, 1, 900, 100, 0x11)); // the last 100 bytes
    feed(packet(gvsp::kFormatMultiPart, 2, 950, 100, 0x22)); // would end at 1050: refused
    feed(packet(gvsp::kFormatMultiPart, 3, 0, 100, 0x33));
    feed(trailer(IdForm{}, 1, 11, 0, 0x000A));
    gev_flush_in_flight(&g, false);
    image_record* r = deque_pop_front(&queues.deliver_queue);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->header.width, 0xFFFFFFFFu);
    EXPECT_EQ(r->header.height, 1000u); // multi-part: the data size is the payload size
    EXPECT_EQ(r->data[0], 0x33);
    EXPECT_EQ(r->data[999], 0x11);
    EXPECT_EQ(r->data[950], 0x11);
    EXPECT_NE(log.find("Multipart offset 950 is larger than buffer size 1000"), std::string::npos) << log;
}

TEST_F(OffsetPayload, GenDCDataLandsAtItsOffsetAndOverreachIsRefused)
{
    auto l = leader(IdForm{}, 1, 0, 0, 0, 1, 0x000B);
    feed(l);
    feed(packet(gvsp::kFormatGenDC, 1, 0, 64, 0x44));
    feed(packet(gvsp::kFormatGenDC, 2, 990, 64, 0x55)); // reaches past the block
    feed(packet(gvsp::kFormatGenDC, 3, 936, 64, 0x66));
    gev_flush_in_flight(&g, false);
    image_record* r = deque_pop_front(&queues.deliver_queue);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->data[63], 0x44);
    EXPECT_EQ(r->data[999], 0x66);
    EXPECT_EQ(r->header.fill_level, 1000u);
    EXPECT_NE(log.find("GenDC data size 1054 is larger than buffer size 1000"), std::string::npos) << log;
}

} // namespace

// The id form of the first datagram against the form the camera was set up for: a version 2
// camera streams 16-bit ids until extended ids are switched on, so only a contradiction warns.
namespace
{

TEST(BlockIdForm, OnlyAFormTheCameraExcludesWarns)
{
    struct Case
    {
        uint8_t expected;
        bool extended;
        bool warns;
    };
    const Case cases[] = {
        {BLOCK_ID_MODE_16BIT, false, false},   // version 1, or version 2 with extended ids off
        {BLOCK_ID_MODE_16BIT, true, true},
        {BLOCK_ID_MODE_EXTENDED, true, false}, // version 2 with extended ids on
        {BLOCK_ID_MODE_EXTENDED, false, true},
        {BLOCK_ID_MODE_UNKNOWN, false, false}, // configuration unreadable: either form
        {BLOCK_ID_MODE_UNKNOWN, true, false},
    };
    for (const Case& c : cases)
    {
        grab_record g;
        queue_record queues;
        fps_record fps;
        std::string log;
        g.queues = &queues;
        g.fps = &fps;
        g.buffer_count = 2;
        g.hooks.context = &log;
        g.hooks.log = [](void* ctx, uint8_t, const char* text) { *static_cast<std::string*>(ctx) += text; };
        grab_setup s;
        s.payload_size = 1000;
        s.packet_payload = 100;
        s.expected_mode = c.expected;
        s.gev_version = 2;
        gev_setup_parameters(&g, s);
        ASSERT_EQ(init_image_pool(&g, 1000, 100, true), 0);
        gev_init_grab_parameters(&g);
        for (uint64_t block = 1; block <= 2; ++block)
        {
            auto l = leader(IdForm{c.extended}, block, kMono8, 1000, 1, 0);
            gev_process(&g, l.data(), l.size());
        }
        const size_t at = log.find("[WARNING] -Version mismatch.");
        EXPECT_EQ(at != std::string::npos, c.warns) << "expected " << int(c.expected) << ", extended " << c.extended;
        if (at != std::string::npos)
        {
            EXPECT_EQ(log.find("Version mismatch", at + 12), std::string::npos) << "warned more than once";
        }
        close_image_pool(&g);
    }
}

} // namespace
