#include "grab_func.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "gvsp_packets.h"

namespace
{

// A first transmission this many blocks ahead of the latest one seen still opens a block (its
// leader, and the blocks between, were lost); one farther off is taken for a stray packet.
constexpr uint64_t kMaxBlocksAhead = 4;
// Records the free queue keeps for new blocks while blocks are held.
constexpr uint32_t kMinFreeRecords = 2;
// The receive loop reads the host's drop count about every 100 ms: a count that moved tells of
// drops since up to this long before the previous look at it.
constexpr uint64_t kHostDropsLagUs = 200000;

// Block id that follows `id` in the stream's id space (0 is never a block id).
uint64_t following_block(const grab_record* g, uint64_t id)
{
    uint64_t n = (id + 1) & g->block_mask;
    return n ? n : 1;
}

// Forward distance from `from` to `to` in the block-id space, skipping id 0.
uint64_t forward_distance(const grab_record* g, uint64_t from, uint64_t to)
{
    uint64_t d = (to - from) & g->block_mask;
    if (g->block_mask != ~uint64_t(0) && to < from)
        d -= 1; // 16-bit ids wrap from 65535 to 1
    return d;
}

// True when `id` lies behind `reference` (a late block), false when it is ahead or equal.
bool block_is_behind(const grab_record* g, uint64_t reference, uint64_t id)
{
    uint64_t half = g->block_mask == ~uint64_t(0) ? (uint64_t(1) << 63) : (g->block_mask + 1) / 2;
    return id != reference && forward_distance(g, reference, id) >= half;
}

// Whether host drops seen so far fall in the time a block was on its way: from just before its
// first datagram (`opened_after_us`) until `until_us`.
bool touched_by_host_drops(const grab_record* g, uint64_t opened_after_us, uint64_t until_us)
{
    return g->drops_known && opened_after_us <= g->drops_to_us && until_us >= g->drops_from_us;
}

// Looks at the host's drop count. When it moved, the blocks delivered incomplete within the
// drops' span are counted under host drops from now on, whatever else they lacked: a host that
// drops datagrams is the first thing to mend.
void look_at_host_drops(grab_record* g)
{
    if (!g->host_drops)
        return;
    const uint64_t drops = g->host_drops->load(std::memory_order_relaxed);
    if (drops != g->drops_seen)
    {
        g->drops_seen = drops;
        g->drops_known = true;
        g->drops_from_us = g->drops_looked_us > kHostDropsLagUs ? g->drops_looked_us - kHostDropsLagUs : 0;
        g->drops_to_us = g->now_us;
        for (grab_record::delivered_block& d : g->delivered)
            if (d.id != 0 && d.reason != INCOMPLETE_NONE && d.reason != INCOMPLETE_HOST_DROPPED &&
                touched_by_host_drops(g, d.opened_after_us, d.delivered_us))
            {
                // Counted under the new reason first: a reader never sees the block uncounted.
                g->incomplete_blocks[INCOMPLETE_HOST_DROPPED].fetch_add(1, std::memory_order_relaxed);
                g->incomplete_blocks[d.reason].fetch_sub(1, std::memory_order_relaxed);
                d.reason = INCOMPLETE_HOST_DROPPED;
            }
    }
    g->drops_looked_us = g->now_us;
}

// Block id before `id` in the stream's id space.
uint64_t preceding_block(const grab_record* g, uint64_t id)
{
    return id > 1 ? id - 1 : g->block_mask; // 1 follows the largest id
}

// Whether `id` lies in the run of ids.
bool run_holds(const grab_record* g, const grab_record::lost_run& run, uint64_t id)
{
    return forward_distance(g, run.first, id) <= forward_distance(g, run.first, run.last);
}

// Whether `id` lies among the blocks the id check counted lost that may still come.
bool in_gaps(const grab_record* g, uint64_t id)
{
    for (uint8_t i = 0; i < g->gap_run_count; ++i)
        if (run_holds(g, g->gap_runs[i], id))
            return true;
    return false;
}

// What a block whose id lies behind the stream's (before the id expected next) is.
enum class behind_block
{
    renumbered,    // sent after the latest block delivered in order: the camera started its ids anew
    counted,       // counted lost by the id check, and may still come
    never_counted, // before the first block delivered: no id check passed it
    lost_for_good, // sent before the latest block delivered in order, counted lost and forgotten
    unknown,       // its time stamp does not tell (none, or the same)
};

behind_block what_is_behind(const grab_record* g, uint64_t bid, bool has_timestamp, uint64_t timestamp)
{
    const bool stamps = has_timestamp && g->in_order_has_timestamp;
    if (stamps && timestamp > g->in_order_timestamp)
        return behind_block::renumbered;
    if (in_gaps(g, bid))
        return behind_block::counted;
    if (g->first_delivered && block_is_behind(g, g->first_delivered, bid))
        return behind_block::never_counted;
    if (stamps && timestamp < g->in_order_timestamp)
        return behind_block::lost_for_good;
    return behind_block::unknown;
}

bool is_behind(const grab_record* g, uint64_t bid)
{
    return g->next_block && g->next_block != bid && block_is_behind(g, g->next_block, bid);
}

// The id check counts the blocks [first, last] lost. They are remembered while one of them may
// still come late: runs more than half the id space behind are forgotten, and the oldest when
// there is no room.
void remember_gap(grab_record* g, uint64_t first, uint64_t last, uint64_t count)
{
    grab_record::lost_run* runs = g->gap_runs;
    const auto drop_oldest = [&]
    {
        std::copy(runs + 1, runs + g->gap_run_count, runs);
        --g->gap_run_count;
    };
    while (g->gap_run_count && !block_is_behind(g, first, runs[0].last))
        drop_oldest();
    const uint32_t ids = uint32_t(std::min<uint64_t>(count, 0xFFFFFFFFu));
    if (g->gap_run_count && following_block(g, runs[g->gap_run_count - 1].last) == first)
    {
        runs[g->gap_run_count - 1].last = last;
        runs[g->gap_run_count - 1].count += ids;
        return;
    }
    if (g->gap_run_count == g->kGapRuns)
        drop_oldest();
    runs[g->gap_run_count++] = {first, last, ids};
}

// A block the id check counted lost came: it is no longer among those that may come.
void take_from_gaps(grab_record* g, uint64_t bid)
{
    grab_record::lost_run* runs = g->gap_runs;
    for (uint8_t i = 0; i < g->gap_run_count; ++i)
    {
        grab_record::lost_run& run = runs[i];
        if (!run_holds(g, run, bid))
            continue;
        if (run.first == run.last)
        {
            std::copy(runs + i + 1, runs + g->gap_run_count, runs + i);
            --g->gap_run_count;
        }
        else if (bid == run.first)
            run.first = following_block(g, bid);
        else if (bid == run.last)
            run.last = preceding_block(g, bid);
        else if (g->gap_run_count == g->kGapRuns)
            run.first = following_block(g, bid); // no room to split: the part before it is forgotten
        else
        {
            std::copy_backward(runs + i + 1, runs + g->gap_run_count, runs + g->gap_run_count + 1);
            ++g->gap_run_count;
            runs[i + 1] = {following_block(g, bid), run.last, 0};
            run.last = preceding_block(g, bid);
        }
        return;
    }
}

// A block found no free record: lost, and remembered so that the id check of a later block does
// not count it again. `timestamp`: its leader's, when that came.
void lost_for_want_of_a_record(grab_record* g, uint64_t bid, const uint64_t* timestamp = nullptr)
{
    // A block behind the stream: counted by the id check already when it was held back on the
    // way; else counted here, and no later id check passes it.
    const bool behind = is_behind(g, bid);
    const behind_block what = behind
                                  ? what_is_behind(g, bid, timestamp != nullptr, timestamp ? *timestamp : 0)
                                  : behind_block::unknown;
    if (what == behind_block::counted || what == behind_block::lost_for_good)
        return;
    g->blocks_without_buffer.fetch_add(1, std::memory_order_relaxed);
    g->lost_blocks.fetch_add(1, std::memory_order_relaxed);
    if (behind)
        return;
    if (g->lost_run_count)
    {
        grab_record::lost_run& last = g->lost_runs[g->lost_run_count - 1];
        if (following_block(g, last.last) == bid)
        {
            last.last = bid;
            ++last.count;
            return;
        }
    }
    if (g->lost_run_count == g->kLostRuns)
    {
        g->lost_runs[0].last = g->lost_runs[1].last;
        g->lost_runs[0].count += g->lost_runs[1].count;
        std::copy(g->lost_runs + 2, g->lost_runs + g->lost_run_count, g->lost_runs + 1);
        --g->lost_run_count;
    }
    g->lost_runs[g->lost_run_count++] = {bid, bid, 1};
}

// Takes the blocks lost for want of a record whose ids lie before `end` out of the list; returns
// how many they were.
uint64_t take_lost_runs(grab_record* g, uint64_t end)
{
    uint64_t taken = 0;
    while (g->lost_run_count)
    {
        grab_record::lost_run& run = g->lost_runs[0];
        if (!block_is_behind(g, end, run.first))
            break;
        if (!block_is_behind(g, end, run.last))
        {
            // The run goes on from `end`: only its part before it.
            const uint32_t part = uint32_t(std::min<uint64_t>(forward_distance(g, run.first, end), run.count));
            taken += part;
            run.count -= part;
            run.first = end;
            break;
        }
        taken += run.count;
        std::copy(g->lost_runs + 1, g->lost_runs + g->lost_run_count, g->lost_runs);
        --g->lost_run_count;
    }
    return taken;
}

// When the lost head of a block opened by a later datagram reached the host (or would have):
// after the datagram before that one.
uint64_t head_arrival(const grab_record* g)
{
    return g->previous_arrival_us && g->previous_arrival_us < g->arrival_us ? g->previous_arrival_us : g->arrival_us;
}

void init_record(grab_record* g, image_record* r, uint64_t block_id, uint32_t next_packet)
{
    r->header.block_id = block_id;
    r->header.missing_packets = g->packets_per_block;
    r->header.missing_blocks = 0;
    r->header.padding_x = 0;
    r->header.padding_y = 0;
    r->header.fill_level = 0;
    r->header.resend_requested = 0;
    r->header.resend_received = 0;
    r->header.payload_type = 0;
    r->header.timestamp = 0;
    r->header.pixel_format = g->pixel_format;
    r->header.width = g->width;
    r->header.height = g->height;
    r->header.offset_x = r->header.offset_y = 0;
    r->header.trailer_value_a = r->header.trailer_value_b = 0;
    r->trailer_height = g->height;
    r->packets = g->packets_per_block;
    r->packets_from = BLOCK_SIZE_FROM_POOL;
    memset(r->packet_state, 0, size_t(g->packets_per_block) + 1);
    r->state = IMAGE_STATE_COMPLETE;
    r->next_packet = next_packet;
    r->resend_requested = r->resend_received = r->resend_issued = r->reasked = 0;
    r->resend_us = 0;
    r->fresh_request_us = 0;
    r->rerequest_wait_us = 0;
    r->awaited = 0;
    r->given_up = 0;
    r->cut_off = INCOMPLETE_NONE;
    look_at_host_drops(g);
    r->host_drops_at_open = g->drops_seen;
    r->opened_after_us = g->arrival_us;
    r->reason = INCOMPLETE_NONE;
    r->leader_state = PACKET_MISSING;
    r->trailer_state = PACKET_MISSING;
    r->out_of_order = 0;
    r->gendc_descriptor = 0;
    r->gendc_size = 0;
    r->gendc_flags = 0;
}

image_record* find_record(grab_record* g, uint64_t block_id)
{
    for (image_record* r : {g->cur, g->next, g->prev})
        if (r && r->header.block_id == block_id)
            return r;
    for (uint8_t i = 0; i < g->held_count; ++i)
        if (g->held[i]->header.block_id == block_id)
            return g->held[i];
    return nullptr;
}

bool is_held(const grab_record* g, const image_record* r)
{
    for (uint8_t i = 0; i < g->held_count; ++i)
        if (g->held[i] == r)
            return true;
    return false;
}

// The trailer's packet id follows the block's last payload packet.
uint32_t trailer_id(const image_record* r)
{
    return r->packets + 1;
}

// Sets the block's payload packet count as the stream tells it (never more than the pool's
// records hold) and keeps its missing count in step.
void set_block_packets(grab_record* g, image_record* r, uint32_t packets, uint8_t from)
{
    packets = std::min(packets, g->packets_per_block);
    if (packets == 0 || packets == r->packets)
    {
        r->packets_from = std::max(r->packets_from, from);
        return;
    }
    uint32_t missing = r->header.missing_packets;
    for (uint32_t id = r->packets + 1; id <= packets; ++id)
        missing += r->packet_state[id] != PACKET_RECEIVED;
    for (uint32_t id = packets + 1; id <= r->packets; ++id)
    {
        // Beyond the block's end: nothing to wait for there.
        if (r->packet_state[id] == PACKET_RESEND_REQUESTED && r->awaited)
            --r->awaited;
        if (r->packet_state[id] != PACKET_RECEIVED)
        {
            r->packet_state[id] = PACKET_MISSING;
            missing -= missing ? 1 : 0;
        }
    }
    r->header.missing_packets = missing;
    r->packets = packets;
    r->packets_from = std::max(r->packets_from, from);
}

// The trailer's packet id tells the block's exact packet count. A block longer than the pool's
// records did not fit: what it had beyond them counts as missing.
void trailer_tells_packets(grab_record* g, image_record* r, uint32_t trailer_packet_id)
{
    if (trailer_packet_id < 2 || r->packets_from == BLOCK_SIZE_FROM_TRAILER)
        return;
    const uint32_t packets = trailer_packet_id - 1;
    set_block_packets(g, r, packets, BLOCK_SIZE_FROM_TRAILER);
    if (packets > g->packets_per_block)
        r->header.missing_packets += packets - g->packets_per_block;
}

// A payload packet shows where the block ends, until its leader or trailer says so: a packet
// shorter than the others is the last one, and no block ends before a packet that came.
void payload_tells_packets(grab_record* g, image_record* r, uint32_t pid, size_t data_len, uint8_t format)
{
    if (r->packets_from == BLOCK_SIZE_FROM_TRAILER || pid > g->packets_per_block)
        return;
    if (pid > r->packets)
        set_block_packets(g, r, pid, BLOCK_SIZE_FROM_POOL);
    else if (r->packets_from <= BLOCK_SIZE_FROM_PACKETS && format == gvsp::kFormatGeneric &&
             !g->variable_size && data_len < g->packet_payload && pid < r->packets)
        set_block_packets(g, r, pid, BLOCK_SIZE_FROM_PACKETS);
}

// Payload packets of the image a leader describes (0 when it cannot tell): lines of
// `width` pixels of the format's bits, each followed by padding x, and padding y at the end;
// lines without padding are packed as one bit stream.
uint32_t leader_image_packets(const grab_record* g, const gvsp::Leader& leader)
{
    const uint64_t bits = (leader.pixelFormat >> 16) & 0xFF;
    if (!leader.hasImageInfo || bits == 0 || g->packet_payload == 0 || leader.width == 0 ||
        leader.height == 0)
        return 0;
    const uint64_t bytes =
        leader.paddingX == 0
            ? (uint64_t(leader.width) * leader.height * bits + 7) / 8 + leader.paddingY
            : ((uint64_t(leader.width) * bits + 7) / 8 + leader.paddingX) * leader.height + leader.paddingY;
    const uint64_t packets = (bytes + g->packet_payload - 1) / g->packet_payload + (g->extra_packet ? 1 : 0);
    return packets <= g->packets_per_block ? uint32_t(packets) : 0;
}

// True when a leader belongs to a block delivered lately: one with its time stamp, or one
// delivered without its leader just behind the stream (packets of it came ahead of its leader).
// A camera that starts its block ids anew sends later time stamps.
bool leader_of_delivered_block(const grab_record* g, uint64_t block_id, uint64_t timestamp)
{
    for (const grab_record::delivered_block& d : g->delivered)
        if (d.id != 0 && d.id == block_id &&
            (d.leader ? d.timestamp == timestamp
                      : g->next_block && forward_distance(g, block_id, g->next_block) <= kMaxBlocksAhead))
            return true;
    return false;
}

// Nothing of the block is missing, its leader and trailer included when they were asked for.
bool block_whole(const image_record* r)
{
    return r->header.missing_packets == 0 && r->leader_state != PACKET_RESEND_REQUESTED &&
           r->trailer_state != PACKET_RESEND_REQUESTED;
}

// The block may still be made whole by answers to requests already out.
bool still_hoping(const grab_record* g, const image_record* r)
{
    return r->awaited > 0 && !r->given_up && g->resend_enabled.load(std::memory_order_relaxed);
}

// State slot of a packet id: the leader, a payload packet, or the trailer.
uint8_t* item_state(grab_record*, image_record* r, uint32_t id)
{
    if (id == 0)
        return &r->leader_state;
    if (id <= r->packets)
        return &r->packet_state[id];
    if (id == trailer_id(r))
        return &r->trailer_state;
    return nullptr;
}

uint32_t rerequest_wait_us(const grab_record* g)
{
    // A few hundred packet times of the line, twice the answers' measured turnaround, and no
    // less than the floor.
    const uint64_t line = std::max<uint64_t>(uint64_t(g->rerequest_packets) * g->packet_time_ns / 1000,
                                             uint64_t(g->resend_rtt_us) * 2);
    const uint64_t cap = uint64_t(g->packet_timeout_ms) * 1000;
    return uint32_t(std::min<uint64_t>(std::max<uint64_t>(line, g->rerequest_floor_us), cap));
}

// A request went out for the block now: its answers are awaited from this clock on.
void note_request(grab_record* g, image_record* r)
{
    // The packet time-out runs from the latest loss found, not the block's first one.
    r->fresh_request_us = g->now_us;
    r->resend_us = g->now_us;
    r->rerequest_wait_us = rerequest_wait_us(g);
}

// Sends one PACKETRESEND; false (logged) when it cannot go.
bool send_request(grab_record* g, image_record* r, uint32_t first, uint32_t last)
{
    if (g->hooks.send_resend &&
        g->hooks.send_resend(g->hooks.context, r->header.block_id, first, last, g->mode) == 0)
        return true;
    grab_log(g, 4, "[ERROR] -Can't send packet resend command\n");
    return false;
}

// Requests [first, last]; marks the still-missing ones as requested. Returns success.
bool request_resend(grab_record* g, image_record* r, uint32_t first, uint32_t last)
{
    if (first > last || !send_request(g, r, first, last))
        return false;
    r->resend_issued += last - first + 1;
    note_request(g, r);
    for (uint32_t id = first; id <= last && id <= trailer_id(r); ++id)
    {
        uint8_t* state = item_state(g, r, id);
        if (state && *state == PACKET_MISSING)
        {
            *state = PACKET_RESEND_REQUESTED;
            ++r->resend_requested;
            ++r->awaited;
        }
    }
    return true;
}

// Asks, within the budget, for every payload packet not asked for yet, run by run.
void final_resend_sweep(grab_record* g, image_record* r)
{
    const uint32_t limit = g->resend_limit;
    const uint32_t ppb = r->packets;
    for (uint32_t id = 1; id <= ppb && r->resend_issued < limit; ++id)
    {
        if (r->packet_state[id] != PACKET_MISSING)
            continue;
        uint32_t last = id;
        while (last < ppb && last - id + 1 + r->resend_issued < limit && r->packet_state[last + 1] == PACKET_MISSING)
            ++last;
        if (!request_resend(g, r, id, last))
            break;
        id = last;
    }
}

// The leader (id 0) or trailer of a block, when it is missing and the budget allows.
void request_item(grab_record* g, image_record* r, uint32_t id)
{
    uint8_t* state = item_state(g, r, id);
    if (state && *state == PACKET_MISSING && r->resend_issued < g->resend_limit && !g->variable_size)
    {
        grab_log(g, 16, "Requesting the %s of block %ld\n", id == 0 ? "leader" : "trailer", long(r->header.block_id));
        request_resend(g, r, id, id);
    }
}

// Asks again for the packets of `r` still awaited since its last request, run by run. Asking
// again draws on an allowance as large as the budget, apart from it: answers that are only late
// on a loaded host must not use up what the block's later losses are asked for with. Each packet
// asked for again counts as requested once more, so received never exceeds requested.
uint32_t rerequest_block(grab_record* g, image_record* r)
{
    const uint32_t before = r->reasked;
    const uint32_t last_id = trailer_id(r);
    for (uint32_t id = 0; id <= last_id && r->reasked < g->resend_limit; ++id)
    {
        const uint8_t* state = item_state(g, r, id);
        if (!state || *state != PACKET_RESEND_REQUESTED)
            continue;
        const uint32_t allowed = g->resend_limit - r->reasked;
        uint32_t last = id;
        while (last < last_id && last - id + 1 < allowed && *item_state(g, r, last + 1) == PACKET_RESEND_REQUESTED)
            ++last;
        if (!send_request(g, r, id, last))
            break;
        grab_log(g, 16, "Requesting packets [%d..%d] of block %ld again\n", int(id), int(last),
                 long(r->header.block_id));
        r->reasked += last - id + 1;
        r->resend_requested += last - id + 1;
        id = last;
    }
    r->resend_us = g->now_us;
    // Each round waits twice as long: a camera or host slower than the line is not flooded.
    r->rerequest_wait_us = uint32_t(std::min<uint64_t>(uint64_t(r->rerequest_wait_us) * 2,
                                                       std::max<uint64_t>(uint64_t(g->packet_timeout_ms) * 1000, 1)));
    return r->reasked - before;
}

// A block leaves while answers it asked for may still come: why, should it go out incomplete.
void cut_off(grab_record* g, image_record* r, incomplete_reason why)
{
    if (!block_whole(r) && still_hoping(g, r))
        r->cut_off = why;
}

// Why an incomplete block is incomplete: what would have kept it incomplete however long it
// waited comes first (packets not asked for, refused), then why it did not wait longer.
incomplete_reason why_incomplete(const grab_record* g, const image_record* r)
{
    // Whatever else the block lacked (the stop cutting it short too), datagrams the host dropped
    // while it was on its way come first: they are the host's to mend, not the budget's or the
    // buffers'.
    if (g->drops_seen != r->host_drops_at_open || touched_by_host_drops(g, r->opened_after_us, g->now_us))
        return INCOMPLETE_HOST_DROPPED;
    if (r->cut_off == INCOMPLETE_STOPPED)
        return INCOMPLETE_STOPPED;
    if (!g->resend_enabled.load(std::memory_order_relaxed))
        return INCOMPLETE_NOT_ASKED;
    bool never_asked = r->leader_state == PACKET_MISSING;
    bool refused = r->leader_state == PACKET_UNAVAILABLE || r->trailer_state == PACKET_UNAVAILABLE;
    for (uint32_t id = 1; id <= r->packets; ++id)
    {
        never_asked = never_asked || r->packet_state[id] == PACKET_MISSING;
        refused = refused || r->packet_state[id] == PACKET_UNAVAILABLE;
    }
    if (never_asked)
        return r->resend_issued >= g->resend_limit ? INCOMPLETE_BUDGET_SPENT : INCOMPLETE_NOT_ASKED;
    if (refused)
        return INCOMPLETE_UNANSWERED;
    if (r->cut_off)
        return incomplete_reason(r->cut_off);
    if (r->given_up)
        return INCOMPLETE_UNANSWERED;
    // Nothing lost that was not asked for, and nothing awaited: packets beyond its record.
    return INCOMPLETE_NOT_ASKED;
}

// A resent packet of a block that is no longer in flight: if the block went out incomplete for
// want of this answer, its time ran out before the answer came.
void late_answer(grab_record* g, uint64_t block_id)
{
    for (grab_record::delivered_block& d : g->delivered)
        if (d.id == block_id && d.reason == INCOMPLETE_UNANSWERED)
        {
            // Counted under the new reason first: a reader never sees the block uncounted.
            g->incomplete_blocks[INCOMPLETE_TIMED_OUT].fetch_add(1, std::memory_order_relaxed);
            g->incomplete_blocks[INCOMPLETE_UNANSWERED].fetch_sub(1, std::memory_order_relaxed);
            d.reason = INCOMPLETE_TIMED_OUT;
            grab_log(g, 16, "An answer for block %ld came after its time-out\n", long(block_id));
            return;
        }
}

// Hands the held blocks whose turn has come to the deliver queue, oldest first: whole ones,
// ones that can no longer be repaired, and the oldest ones beyond the held limit or when the
// free queue runs so low that new blocks would find no record.
void drain_held(grab_record* g)
{
    while (g->held_count)
    {
        image_record* r = g->held[0];
        if (!block_whole(r) && still_hoping(g, r) && g->held_count <= g->held_limit &&
            (!g->queues || deque_size(&g->queues->free_queue) >= kMinFreeRecords))
            break;
        std::copy(g->held + 1, g->held + g->held_count, g->held);
        g->held[--g->held_count] = nullptr;
        cut_off(g, r, INCOMPLETE_PUSHED_OUT);
        set_image(g, r);
    }
}

// A block leaves assembly (the line has moved past it): what it still misses is asked for -
// the packets after the last one seen and a lost trailer or leader - and it is delivered when
// whole and no older block waits, else held until its requests are answered or given up.
void retire(grab_record* g, image_record* r)
{
    if (!r)
        return;
    if (g->resend_enabled.load(std::memory_order_relaxed) && !r->out_of_order)
    {
        const bool whole = block_whole(r);
        if (!whole && r->trailer_state == PACKET_MISSING)
            final_resend_sweep(g, r);
        request_item(g, r, 0);
        // A lost trailer is worth asking for when the block's tail is missing too, or when it
        // carries the chunk layout.
        if (!whole || r->header.payload_type == gvsp::kPayloadImageExtendedChunk ||
            r->header.payload_type == gvsp::kPayloadExtendedChunk)
            request_item(g, r, trailer_id(r));
    }
    if (g->held_count == 0 && (block_whole(r) || !still_hoping(g, r)))
    {
        set_image(g, r);
        return;
    }
    if (g->held_count == g->kMaxHeldBlocks)
    {
        image_record* oldest = g->held[0];
        std::copy(g->held + 1, g->held + g->held_count, g->held);
        --g->held_count;
        cut_off(g, oldest, INCOMPLETE_PUSHED_OUT);
        set_image(g, oldest);
    }
    g->held[g->held_count++] = r;
    drain_held(g);
}

void deliver_prev(grab_record* g)
{
    if (g->prev)
    {
        image_record* r = g->prev;
        g->prev = nullptr;
        retire(g, r);
    }
}

// After a packet of `r` arrived: a block out of assembly that is now whole (or the previous
// one) goes on.
void after_arrival(grab_record* g, image_record* r)
{
    if (g->prev == r && block_whole(r))
    {
        grab_log(g, 16, "Sending previous buffer: blockID reached %ld and missing packets is 0\n",
                 long(r->header.block_id));
        deliver_prev(g);
    }
    else if (is_held(g, r))
        drain_held(g);
}

// A requested packet, leader or trailer arrived (or the camera said it has it no more).
void answer_arrived(grab_record* g, image_record* r, uint8_t* state, bool resent, bool unavailable)
{
    if (*state != PACKET_RESEND_REQUESTED)
        return;
    if (resent && g->arrival_us > r->resend_us && r->resend_us)
    {
        const uint64_t rtt = std::min<uint64_t>(g->arrival_us - r->resend_us, 1000000);
        g->resend_rtt_us = uint32_t(g->resend_rtt_us ? (uint64_t(g->resend_rtt_us) * 7 + rtt) / 8 : rtt);
    }
    if (r->awaited)
        --r->awaited;
    if (unavailable)
        *state = PACKET_UNAVAILABLE;
    else if (resent)
    {
        if (r->resend_requested)
            ++r->resend_received;
    }
    else if (r->resend_requested)
        --r->resend_requested; // the first transmission was only late
}

uint32_t count_missing(const image_record* r, uint32_t packets)
{
    uint32_t missing = 0;
    for (uint32_t id = 1; id <= packets; ++id)
        if (r->packet_state[id] != PACKET_RECEIVED)
            ++missing;
    return missing;
}

void process_trailer(grab_record* g, image_record* r, const gvsp::Trailer& t)
{
    const uint32_t type = r->header.payload_type;
    if (type != gvsp::kPayloadImage && type != gvsp::kPayloadExtendedChunk &&
        type != gvsp::kPayloadImageExtendedChunk)
        return;
    if (!t.hasHeight)
        return;
    r->trailer_height = t.height;
    if (t.height != r->header.height)
    {
        g->size_check_armed = 0;
        uint64_t bytes = uint64_t(t.height) * r->header.width * gvsp::bytesPerPixel(r->header.pixel_format);
        if (bytes == 0)
            bytes = g->payload_size;
        uint64_t needed = g->packet_payload ? (bytes + g->packet_payload - 1) / g->packet_payload : 0;
        // A trailer that claims more lines than the leader cannot make packets unnecessary:
        // only packets beyond the trailer's shorter image stop counting as missing.
        if (needed < r->packets)
            r->header.missing_packets = count_missing(r, uint32_t(needed));
    }
    if (type == gvsp::kPayloadImageExtendedChunk)
    {
        r->header.trailer_value_a = t.value8;
        r->header.trailer_value_b = t.value12;
    }
    else if (type == gvsp::kPayloadExtendedChunk)
    {
        r->header.height = t.value8;
        r->header.trailer_value_a = t.height;
        r->header.trailer_value_b = t.value12;
    }
}

// Takes the leader's description of the block into its record.
void apply_leader(grab_record* g, image_record* r, const gvsp::Leader& leader, const uint8_t* payload, size_t length)
{
    const uint64_t bid = r->header.block_id;
    r->leader_state = PACKET_RECEIVED;
    GEV_IMAGE_HEADER& hd = r->header;
    const uint16_t type = leader.payloadType;
    if (type == gvsp::kPayloadImage || type == gvsp::kPayloadImageExtendedChunk ||
        type == gvsp::kPayloadExtendedChunk)
    {
        grab_log(g, 16, "setup ImageHeader from leader packet\n");
        hd.pixel_format = leader.pixelFormat;
        hd.width = leader.width;
        hd.height = leader.height;
        r->trailer_height = leader.height;
        hd.offset_x = leader.offsetX;
        hd.offset_y = leader.offsetY;
        hd.padding_x = leader.paddingX;
        hd.padding_y = leader.paddingY;
        if (type == gvsp::kPayloadImage && r->packets_from < BLOCK_SIZE_FROM_LEADER)
            if (const uint32_t packets = leader_image_packets(g, leader))
                set_block_packets(g, r, packets, BLOCK_SIZE_FROM_LEADER);
        if (type == gvsp::kPayloadImage)
        {
            if (g->geometry_unknown)
            {
                // The payload size is the buffers' size: an image that fits is right.
                uint64_t size = uint64_t(leader.width) * leader.height * gvsp::bytesPerPixel(leader.pixelFormat);
                if (size > g->payload_size)
                {
                    r->state = IMAGE_STATE_HEADER_MISMATCH;
                    hd.padding_x = hd.padding_y = 0;
                    grab_log(g, 4, "[ERROR] -Stream header wrong (%ld):\n", long(bid));
                    grab_log(g, 4, "[ERROR] -Payload size expected -> %d, actual -> %ld\n", int(g->payload_size),
                             long(size));
                }
            }
            else
            {
                bool wrong = false;
                if (leader.width != g->width)
                {
                    grab_log(g, 4, "[ERROR] -Stream header wrong (%ld): Width expected -> %d, actual -> %d\n",
                             long(bid), int(g->width), int(leader.width));
                    hd.width = g->width;
                    wrong = true;
                }
                if (leader.height != g->height)
                {
                    grab_log(g, 4, "[ERROR] -Stream header wrong (%ld): Height expected -> %d, actual -> %d\n",
                             long(bid), int(g->height), int(leader.height));
                    hd.height = g->height;
                    r->trailer_height = g->height;
                    wrong = true;
                }
                if (leader.pixelFormat != g->pixel_format)
                {
                    grab_log(g, 4,
                             "[ERROR] -Stream header wrong (%ld): Pixelformat expected -> 0x%08X, actual -> 0x%08X\n",
                             long(bid), g->pixel_format, leader.pixelFormat);
                    hd.pixel_format = g->pixel_format;
                    wrong = true;
                }
                if (wrong)
                {
                    r->state = IMAGE_STATE_HEADER_MISMATCH;
                    hd.padding_x = hd.padding_y = 0;
                }
            }
        }
        g->variable_size = 0;
    }
    else
    {
        hd.pixel_format = 0;
        hd.height = 0;
        hd.offset_x = hd.offset_y = 0;
        hd.padding_x = hd.padding_y = 0;
        hd.trailer_value_a = hd.trailer_value_b = 0;
        hd.width = 0xFFFFFFFFu;
        g->variable_size = 1;
        uint32_t u32 = 0;
        uint64_t u64 = 0;
        switch (type)
        {
        case gvsp::kPayloadRawData:
            gvsp::leaderU32(payload, length, 16, u32);
            hd.height = u32;
            break;
        case gvsp::kPayloadChunkData:
        case gvsp::kPayloadMultiPart:
        case gvsp::kPayloadMultiPartExtendedChunk:
            hd.height = g->payload_size;
            break;
        case gvsp::kPayloadGenDC:
            gvsp::leaderU32(payload, length, 24, r->gendc_descriptor);
            gvsp::leaderU64(payload, length, 12, u64);
            if (u64 != g->payload_size)
            {
                grab_log(g, 4, "[ERROR] -Payload size expected -> %d, actual -> %ld\n", int(g->payload_size),
                         long(u64));
                u64 = g->payload_size;
            }
            r->gendc_size = u64;
            gvsp::leaderU8(payload, length, 20, r->gendc_flags);
            hd.height = g->payload_size;
            break;
        case gvsp::kPayloadJpeg:
        case gvsp::kPayloadJpegExtendedChunk:
        case gvsp::kPayloadJpeg2000:
        case gvsp::kPayloadJpeg2000ExtendedChunk:
            gvsp::leaderU64(payload, length, 12, u64);
            hd.height = uint32_t(u64);
            hd.trailer_value_a = uint32_t(u64);
            gvsp::leaderU32(payload, length, 28, hd.pixel_format);
            break;
        default:
            break;
        }
    }
    hd.timestamp = leader.timestamp;
    hd.block_id = bid;
    hd.payload_type = type;
}

// A first transmission of `bid` was seen: the latest block id moves on (never back).
void note_block_seen(grab_record* g, uint64_t bid)
{
    if (!g->block_seen || !block_is_behind(g, g->last_seen_block, bid))
        g->last_seen_block = bid;
    g->block_seen = true;
}

// The trailer is all that came of a new block (its leader and packets were lost): its record
// opens here, so the block is asked for (when resend is on) and delivered incomplete or
// counted, never dropped unseen.
image_record* open_block_at_trailer(grab_record* g, uint64_t bid)
{
    if (g->cur && g->next)
        return nullptr; // no place in assembly: the id check of the next block counts it
    image_record* r = get_clean_buffer(g);
    if (!r)
    {
        lost_for_want_of_a_record(g, bid);
        return nullptr;
    }
    grab_log(g, 16, "Allocating buffer to host trailer with [BlockID %ld] (leader and packets lost)\n", long(bid));
    init_record(g, r, bid, 1);
    r->opened_after_us = head_arrival(g);
    (g->cur ? g->next : g->cur) = r;
    if (g->resend_enabled.load(std::memory_order_relaxed))
        request_item(g, r, 0);
    return r;
}

void handle_leader(grab_record* g, const gvsp::Header& h, const uint8_t* payload, size_t length)
{
    grab_log(g, 16, "New Leader packet received\n");
    if (h.blockId == 0)
    {
        grab_log(g, 16, "Ignoring Block 0\n");
        return;
    }
    gvsp::Leader leader;
    if (!gvsp::parseLeader(payload, length, leader))
    {
        grab_log(g, 2, "[WARNING] -Ignoring short leader packet (%d bytes)\n", int(length));
        return;
    }
    const uint64_t bid = h.blockId;
    // A resent leader, or a repeated or late one, of a block already in flight only describes it.
    image_record* known = find_record(g, bid);
    if (gvsp::isResent(h) || (known && known != g->next))
    {
        if (known && known->leader_state != PACKET_RECEIVED)
        {
            answer_arrived(g, known, &known->leader_state, gvsp::isResent(h), false);
            apply_leader(g, known, leader, payload, length);
            after_arrival(g, known);
        }
        return;
    }
    if (leader_of_delivered_block(g, bid, leader.timestamp))
    {
        grab_log(g, 16, "Ignoring leader of block %ld, delivered already\n", long(bid));
        return;
    }
    g->last_leader = bid;
    note_block_seen(g, bid);
    if (gvsp::cameraDroppedBlocks(h))
    {
        uint64_t from = g->next_block;
        if (bid < g->next_block)
        {
            grab_log(g, 2,
                     "[WARNING] -Expected block %ld is past current block. Assuming blocks were dropped since "
                     "%ld instead.\n",
                     long(g->next_block), long(g->block_after_drop));
            from = g->block_after_drop;
        }
        uint64_t diff = bid > from ? bid - from : 0;
        g->dropped_blocks += uint32_t(diff);
        g->block_after_drop = bid + 1;
        if (diff >= 2)
            grab_log(g, 2,
                     "[WARNING] -More than one previous data blocks have been discarded on device side. "
                     "(BlockID: %ld -> %ld)\n",
                     long(from), long(bid - 1));
        else
            grab_log(g, 2, "[WARNING] -One previous data block has been discarded on device side. (BlockID: %ld)\n",
                     long(from));
    }

    // Rotate the blocks in flight.
    if (g->cur)
    {
        deliver_prev(g);
        g->prev = g->cur;
        g->cur = nullptr;
    }
    if (g->next)
    {
        if (g->next->header.block_id == bid)
        {
            g->cur = g->next;
            g->next = nullptr;
        }
        else if (g->next->header.block_id != following_block(g, bid))
        {
            deliver_prev(g);
            g->prev = g->next;
            g->next = nullptr;
        }
    }
    if (!g->cur)
    {
        image_record* r = get_clean_buffer(g);
        if (!r)
        {
            lost_for_want_of_a_record(g, bid, &leader.timestamp);
            grab_log(g, 16, "No buffer available (BlockID: %ld) prev=%x, cur=%x, next=%x\n", long(bid),
                     g->prev ? unsigned(g->prev->header.block_id & 0xFFFF) : 0xDEADu, 0xDEADu,
                     g->next ? unsigned(g->next->header.block_id & 0xFFFF) : 0xDEADu);
            return;
        }
        init_record(g, r, bid, 1);
        g->cur = r;
    }
    image_record* r = g->cur;
    answer_arrived(g, r, &r->leader_state, false, false); // a leader asked for came late
    apply_leader(g, r, leader, payload, length);
    if (g->has_last_timestamp && leader.timestamp <= g->last_timestamp)
        grab_log(g, 2, "[WARNING] -Current image timestamp is smaller or equal as last one\n");
    g->has_last_timestamp = true;
    g->last_timestamp = leader.timestamp;
    g->too_large_reported = 0;
}

void handle_payload(grab_record* g, const gvsp::Header& h, const uint8_t* payload, size_t length)
{
    const uint64_t bid = h.blockId;
    const uint32_t pid = h.packetId;
    const uint8_t* data = payload;
    size_t data_len = length;
    uint64_t part_offset = 0;
    gvsp::GenDCHeader gendc;

    if (h.format == gvsp::kFormatMultiPart)
    {
        gvsp::MultiPartHeader part;
        if (!gvsp::parseMultiPartHeader(payload, length, part))
            return;
        data = payload + gvsp::kMultiPartHeaderSize;
        data_len = length - gvsp::kMultiPartHeaderSize;
        if (part.offset + data_len > g->payload_size)
        {
            grab_log(g, 2, "[WARNING] -Multipart offset %ld is larger than buffer size %d\n", long(part.offset),
                     int(g->payload_size));
            return;
        }
        part_offset = part.offset;
    }
    else if (h.format == gvsp::kFormatGenDC)
    {
        if (!gvsp::parseGenDCHeader(payload, length, gendc))
            return;
        data = payload + gvsp::kGenDCHeaderSize;
        data_len = length - gvsp::kGenDCHeaderSize;
        if (gendc.offset + gendc.dataSize > g->payload_size)
        {
            grab_log(g, 2, "[WARNING] -GenDC data size %ld is larger than buffer size %d\n",
                     long(gendc.offset + gendc.dataSize), int(g->payload_size));
            return;
        }
        if (gendc.flags >= 0x40 && (gendc.flags & 0x10))
            g->variable_size = 1;
    }

    if (pid == 0)
        return; // id 0 belongs to the leader
    if (pid > g->packets_per_block && !g->variable_size)
    {
        if (!g->too_large_reported)
        {
            g->too_large_reported = 1;
            grab_log(g, 2, "[WARNING] -[BlockID %ld] Packet number is larger than maximum (%d > %d)\n", long(bid),
                     int(pid), int(g->packets_per_block));
        }
        return;
    }
    image_record* r = find_record(g, bid);
    if (!r)
    {
        // A first transmission of a block no record holds: the block after the next one
        // rotates the blocks in flight; one ahead of every block seen so far lost its leader.
        if (gvsp::isResent(h))
            return;
        // The first block of an acquisition opens too, whatever its id: its leader was lost.
        const bool opens_block =
            !g->next && (!g->block_seen || (!block_is_behind(g, g->last_seen_block, bid) &&
                                            bid != g->last_seen_block &&
                                            forward_distance(g, g->last_seen_block, bid) <= kMaxBlocksAhead));
        if (g->next && bid == following_block(g, g->next->header.block_id))
        {
            deliver_prev(g);
            g->prev = g->cur;
            g->cur = g->next;
            g->next = nullptr;
        }
        else if (opens_block && !g->block_seen)
            grab_log(g, 16, "Allocating buffer to host packet with [BlockID %ld] (first block, leader lost)\n",
                     long(bid));
        else if (opens_block)
            grab_log(g, 16, "Allocating buffer to host packet with [BlockID %ld] (expected [BlockID %ld])\n",
                     long(bid), long(following_block(g, g->last_seen_block)));
        else
            return;
        r = get_clean_buffer(g);
        if (!r)
        {
            // Lost for want of a buffer, as a block whose leader found none: counted once, and
            // its further packets open nothing.
            lost_for_want_of_a_record(g, bid);
            note_block_seen(g, bid);
            return;
        }
        init_record(g, r, bid, pid);
        // Its lost head came after the datagram before this one.
        r->opened_after_us = head_arrival(g);
        g->next = r;
        note_block_seen(g, bid);
        // Its leader was lost: asked for at once unless it may still come out of order.
        if (g->resend_enabled.load(std::memory_order_relaxed) &&
            pid > uint32_t(g->out_of_order_allowance.load(std::memory_order_relaxed)))
            request_item(g, r, 0);
    }

    payload_tells_packets(g, r, pid, data_len, h.format);
    if (g->size_check_armed && !g->variable_size && pid != r->packets && data_len != g->packet_payload &&
        h.format == gvsp::kFormatGeneric)
    {
        g->size_check_armed = 0;
        grab_log(g, 4,
                 "[ERROR] - [BlockID %ld] Packet size is not equal as the stream channel packet size (SCPS). "
                 "%d -> %d, %d\n",
                 long(bid), int(pid), int(data_len), int(g->packet_payload));
    }

    const uint32_t ppb = g->packets_per_block;
    const uint32_t idx = std::min(pid, ppb);
    const bool resend = g->resend_enabled.load(std::memory_order_relaxed) != 0;
    const uint32_t allowance = g->out_of_order_allowance.load(std::memory_order_relaxed);

    if (resend && r->packet_state[idx] == PACKET_MISSING && !gvsp::isResent(h))
    {
        const uint32_t test_first = g->test_first.load(std::memory_order_relaxed);
        const uint32_t test_count = g->test_count.load(std::memory_order_relaxed);
        if (test_first && pid >= test_first && pid < test_first + test_count)
        {
            // Simulated loss: discard and ask for the window once its last packet is seen.
            r->resend_issued += 1;
            r->packet_state[idx] = PACKET_RESEND_REQUESTED;
            r->resend_requested += 1;
            r->awaited += 1;
            r->next_packet = std::max(r->next_packet, pid + 1);
            if (pid == test_first + test_count - 1)
            {
                if (!g->hooks.send_resend || g->hooks.send_resend(g->hooks.context, bid, test_first, pid, g->mode) != 0)
                    grab_log(g, 4, "[ERROR] -Can't send test packet resend command\n");
                else
                    note_request(g, r);
            }
            return;
        }
        if (uint64_t(r->next_packet) + allowance < pid && r->resend_issued < g->resend_limit)
        {
            const uint32_t first = std::min(r->next_packet, r->packets);
            const uint32_t losses = pid - r->next_packet;
            const uint32_t allowed = g->resend_limit - r->resend_issued;
            uint32_t end = pid;
            if (losses > allowed)
            {
                grab_log(g, 16, "Only requesting %d packet resends for %d losses\n", int(allowed), int(losses));
                end = first + allowed;
            }
            const uint32_t last = std::min(end, r->packets) - 1;
            if (!request_resend(g, r, first, last))
                grab_log(g, 4, "[ERROR] -Can't send packet resend command\n");
        }
        else if (uint64_t(pid) + allowance < r->next_packet)
        {
            r->out_of_order = 1;
            grab_log(g, 2, "[WARNING] -Packets out of order [%ld]\n", long(bid));
        }
    }

    const uint8_t state = r->packet_state[idx];
    if (state == PACKET_RECEIVED)
        return; // duplicate
    // Only ever move forward, so a late packet does not make later ones look lost.
    r->next_packet = std::max(r->next_packet, pid + 1);
    if (r->header.missing_packets > 0)
        --r->header.missing_packets;
    if (state == PACKET_RESEND_REQUESTED)
        answer_arrived(g, r, &r->packet_state[idx], gvsp::isResent(h), false);

    if (pid <= 3)
        grab_log(g, 32, "Writing data into buffer #%d @%p (+%x), filled up to %x so far\n", int(r->buffer_index),
                 static_cast<void*>(r->data), unsigned(pid), unsigned(r->header.fill_level));
    r->packet_state[idx] = PACKET_RECEIVED;

    uint64_t offset = 0;
    size_t bytes = 0;
    if (h.format == gvsp::kFormatMultiPart)
    {
        offset = part_offset;
        bytes = data_len;
    }
    else if (h.format == gvsp::kFormatGenDC)
    {
        offset = gendc.offset;
        bytes = std::min<size_t>(gendc.dataSize, data_len);
    }
    else
    {
        offset = uint64_t(pid - 1) * g->packet_payload;
        bytes = std::min<size_t>(data_len, pid == ppb ? g->last_packet_payload : g->packet_payload);
    }
    // Never write past the record's buffer, whatever the packet claims.
    if (offset < r->data_size)
    {
        bytes = std::min<uint64_t>(bytes, r->data_size - offset);
        memcpy(r->data + offset, data, bytes);
        r->header.fill_level = std::max<uint32_t>(r->header.fill_level, uint32_t(offset + bytes));
    }

    after_arrival(g, r);
}

void handle_trailer(grab_record* g, const gvsp::Header& h, const uint8_t* payload, size_t length)
{
    gvsp::Trailer t;
    if (!gvsp::parseTrailer(payload, length, t))
        return;
    const uint64_t bid = h.blockId;
    const bool resend = g->resend_enabled.load(std::memory_order_relaxed) != 0;
    // A resent trailer, or one of a block already held, completes that block only.
    image_record* known = find_record(g, bid);
    if (gvsp::isResent(h) || (known && is_held(g, known)))
    {
        if (known && known->trailer_state != PACKET_RECEIVED)
        {
            answer_arrived(g, known, &known->trailer_state, gvsp::isResent(h), false);
            trailer_tells_packets(g, known, h.packetId);
            known->trailer_state = PACKET_RECEIVED;
            process_trailer(g, known, t);
            after_arrival(g, known);
        }
        return;
    }
    // A block no record holds that is new (the first one, or ahead of every block seen) lost its
    // leader and packets: it opens at its trailer.
    const bool new_block = !g->block_seen || (!block_is_behind(g, g->last_seen_block, bid) &&
                                              bid != g->last_seen_block &&
                                              forward_distance(g, g->last_seen_block, bid) <= kMaxBlocksAhead);
    // A trailer far ahead is a stray: it moves nothing on.
    if (new_block)
        note_block_seen(g, bid);
    g->size_check_armed = 1;
    if (g->prev)
    {
        grab_log(g, 16, "Sending previous buffer: got trailer for [BlockID %ld]\n", long(bid));
        if (g->prev->header.block_id == bid)
        {
            image_record* p = g->prev;
            answer_arrived(g, p, &p->trailer_state, false, false);
            trailer_tells_packets(g, p, h.packetId);
            if (p->header.missing_packets && !p->out_of_order && resend && p->trailer_state == PACKET_MISSING)
                final_resend_sweep(g, p);
            p->trailer_state = PACKET_RECEIVED;
            process_trailer(g, p, t);
            deliver_prev(g);
            return;
        }
        deliver_prev(g);
    }
    image_record* r = nullptr;
    if (g->next && g->next->header.block_id == bid)
        r = g->next;
    else if (g->cur && g->cur->header.block_id == bid)
        r = g->cur;
    if (!r && new_block)
        r = open_block_at_trailer(g, bid);
    if (!r)
        return;

    answer_arrived(g, r, &r->trailer_state, false, false);
    trailer_tells_packets(g, r, h.packetId);
    if (r->header.missing_packets && !r->out_of_order && resend)
        final_resend_sweep(g, r);
    r->trailer_state = PACKET_RECEIVED;
    process_trailer(g, r, t);

    if (r->header.missing_packets > 0)
    {
        grab_log(g, 1, "[INFO] -Still %d missing packets. Updated buffer pointers\n", int(r->header.missing_packets));
        if (g->cur)
            g->prev = g->cur;
        g->cur = g->next;
        g->next = nullptr;
        return;
    }
    if (!g->cur)
    {
        grab_log(g, 16, "Sending next buffer (no missing packets)\n");
        image_record* n = g->next;
        g->next = nullptr;
        retire(g, n);
        return;
    }
    grab_log(g, 16, r == g->next ? "Sending current buffer (next completed)\n"
                                 : "Sending current buffer (no missing packets)\n");
    image_record* c = g->cur;
    g->cur = nullptr;
    retire(g, c);
    if (g->next && g->next->header.missing_packets == 0)
    {
        grab_log(g, 16, "Sending next buffer (no missing packets)\n");
        image_record* n = g->next;
        g->next = nullptr;
        retire(g, n);
    }
}

// The camera answered a request with "packet unavailable" (or removed from memory): that
// packet is not asked for again.
void packet_unavailable(grab_record* g, uint64_t block_id, uint32_t packet_id)
{
    image_record* r = find_record(g, block_id);
    if (!r)
        return;
    if (uint8_t* state = item_state(g, r, packet_id))
    {
        answer_arrived(g, r, state, true, true);
        after_arrival(g, r);
    }
}

} // namespace

void gev_setup_parameters(grab_record* g, const grab_setup& s)
{
    g->payload_size = s.payload_size;
    g->width = s.width;
    g->height = s.height;
    g->pixel_format = s.pixel_format;
    g->resend_enabled = s.resend_enabled;
    g->resend_limit = s.resend_limit;
    g->packet_timeout_ms = std::max<uint32_t>(s.packet_timeout_ms, 1);
    g->packet_payload = s.packet_payload;
    g->extra_packet = s.extra_packet;
    g->expected_mode = s.expected_mode;
    g->gev_version = s.gev_version;
    g->geometry_unknown = (s.width == 0 && s.height == 0 && s.pixel_format == 0) ? 1 : 0;
    g->size_check_armed = 0;
    g->packets_per_block = packets_for(s.payload_size, s.packet_payload) + (s.extra_packet ? 1 : 0);
    g->last_packet_payload = last_packet_bytes(s.payload_size, s.packet_payload);
}

void gev_init_grab_counters(grab_record* g)
{
    g->frames = 0;
    g->lost_frames = 0;
    g->packet_errors = 0;
    g->dropped_blocks = 0;
    g->blocks_without_buffer = 0;
    g->lost_blocks = 0;
    g->foreign_port_datagrams = 0;
    g->block_after_drop = 1;
    g->resend_asked = 0;
    g->resend_answered = 0;
    g->coalesced_runs = 0;
    for (std::atomic<uint32_t>& count : g->incomplete_blocks)
        count = 0;
}

int gev_init_extra_buffers(grab_record* g)
{
    gev_close_extra_buffers(g);
    const uint32_t n = g->packets_per_block;
    g->packet_offsets = static_cast<uint32_t*>(malloc((size_t(n) + 1) * sizeof(uint32_t)));
    if (!g->packet_offsets)
        return 12;
    g->packet_offsets[0] = 0;
    for (uint32_t id = 1; id <= n; ++id)
        g->packet_offsets[id] = uint32_t(uint64_t(id - 1) * g->packet_payload);
    return 0;
}

void gev_close_extra_buffers(grab_record* g)
{
    free(g->packet_offsets);
    g->packet_offsets = nullptr;
}

void gev_init_grab_parameters(grab_record* g)
{
    g->mode = BLOCK_ID_MODE_UNKNOWN;
    g->header_len = 8;
    g->block_mask = 0xFFFF;
    g->next_block = 0;
    g->last_leader = 0;
    g->too_large_reported = 0;
    g->version_warned = 0;
    g->has_last_timestamp = false;
    g->prev = g->cur = g->next = nullptr;
    g->last_seen_block = 0;
    g->block_seen = false;
    std::fill(g->held, g->held + g->kMaxHeldBlocks, nullptr);
    g->held_count = 0;
    std::fill(std::begin(g->delivered), std::end(g->delivered), grab_record::delivered_block{});
    g->delivered_next = 0;
    // Held blocks keep pool records from new blocks: the free queue must keep a few (above),
    // and the caller and the blocks in assembly use some.
    g->held_limit = uint8_t(std::clamp<uint32_t>(
        g->buffer_count > g->kRecordsBesideHeld ? g->buffer_count - g->kRecordsBesideHeld : 1u, 1u, g->kMaxHeldBlocks));
    g->packet_time_ns = 0;
    g->resend_rtt_us = 0;
    g->arrival_us = 0;
    g->previous_arrival_us = g->latest_arrival_us = 0;
    g->lost_run_count = 0;
    g->gap_run_count = 0;
    g->first_delivered = 0;
    g->in_order_has_timestamp = false;
    g->in_order_timestamp = 0;
    g->drops_seen = g->host_drops ? g->host_drops->load(std::memory_order_relaxed) : 0;
    g->drops_looked_us = 0;
    g->drops_known = false;
    g->drops_from_us = g->drops_to_us = 0;
}

int gev_process(grab_record* g, const uint8_t* datagram, size_t length)
{
    gvsp::Header h;
    if (!gvsp::parseHeader(datagram, length, h))
    {
        g->previous_arrival_us = std::exchange(g->latest_arrival_us, g->arrival_us);
        return 1;
    }
    return gev_process(g, h, datagram, length);
}

int gev_process(grab_record* g, const gvsp::Header& h, const uint8_t* datagram, size_t length)
{
    // A block that opens with this datagram, its head lost, began after the one before it.
    g->previous_arrival_us = std::exchange(g->latest_arrival_us, g->arrival_us);
    if (h.status & 0x8000)
    {
        if (h.status != gvsp::kStatusDataOverrun)
        {
            grab_log(g, 2, "[WARNING] -Skipping packet with error status %x (format %x)\n", unsigned(h.status),
                     unsigned(h.format));
            if (gvsp::isGoneForGood(h.status) && g->mode != BLOCK_ID_MODE_UNKNOWN &&
                h.extended == (g->mode == BLOCK_ID_MODE_EXTENDED))
                packet_unavailable(g, h.blockId, h.packetId);
            return 1;
        }
        grab_log(g, 2, "[WARNING] -Processing packet with error status %x (format %x)\n", unsigned(h.status),
                 unsigned(h.format));
    }
    if (g->mode == BLOCK_ID_MODE_UNKNOWN)
    {
        if (h.extended)
        {
            g->mode = BLOCK_ID_MODE_EXTENDED;
            g->header_len = 20;
            g->block_mask = ~uint64_t(0);
            grab_log(g, 1, "[INFO] -Stream uses extended block IDs\n");
        }
        else
        {
            g->mode = BLOCK_ID_MODE_16BIT;
            g->header_len = 8;
            g->block_mask = 0xFFFF;
            grab_log(g, 1, "[INFO] -Stream uses 16-bit block IDs\n");
        }
        // A version 2 camera streams 16-bit ids unless extended ids are switched on: only an id
        // form the camera's set-up excludes is worth a warning.
        if (g->expected_mode != BLOCK_ID_MODE_UNKNOWN && g->mode != g->expected_mode && !g->version_warned)
        {
            g->version_warned = 1;
            grab_log(g, 2, "[WARNING] -Version mismatch. GEV Version: %d, GVSP Version (Extended ID): %d\n",
                     int(g->gev_version), int(g->mode));
        }
    }
    else if (h.extended != (g->mode == BLOCK_ID_MODE_EXTENDED))
        return 1; // a datagram of the other id form cannot belong to this stream

    const uint8_t* payload = datagram + h.headerSize;
    const size_t payload_len = length - h.headerSize;
    if (gvsp::isResent(h) && !find_record(g, h.blockId))
        late_answer(g, h.blockId);
    switch (h.format)
    {
    case gvsp::kFormatLeader:
        handle_leader(g, h, payload, payload_len);
        break;
    case gvsp::kFormatTrailer:
        handle_trailer(g, h, payload, payload_len);
        break;
    case gvsp::kFormatGeneric:
    case gvsp::kFormatMultiPart:
    case gvsp::kFormatGenDC:
        if (h.blockId == 0)
            return 0; // test packets are not part of a block
        handle_payload(g, h, payload, payload_len);
        break;
    default:
        grab_log(g, 2, "[WARNING] -Ignoring packet format %x (%d bytes)\n", unsigned(h.format), int(length));
        break;
    }
    return 0;
}

uint32_t gev_resend_overdue(grab_record* g, uint64_t seen_us)
{
    uint32_t asked = 0;
    look_at_host_drops(g);
    if (!g->resend_enabled.load(std::memory_order_relaxed))
    {
        drain_held(g);
        return 0;
    }
    // The packet time-out or, on a host slower than that, room for three rounds of asking again
    // (waits of two, four and eight answer turnarounds) and their answers: a packet whose answer
    // the wire lost twice is still repaired however slow the turnaround.
    const uint64_t timeout_us = std::max<uint64_t>(uint64_t(g->packet_timeout_ms) * 1000, uint64_t(g->resend_rtt_us) * 16);
    auto overdue = [&](image_record* r) {
        if (!r || !still_hoping(g, r) || seen_us < r->resend_us)
            return;
        // Answers that did not come within the wait were lost: asked again while the allowance
        // for asking again and the packet time-out last, else the block goes as it stands.
        // With the allowance spent the answers already asked for are still waited for.
        const bool timed_out = seen_us - r->fresh_request_us >= timeout_us;
        const bool due = seen_us - r->resend_us >= r->rerequest_wait_us;
        const bool asked_again = r->resend_us != r->fresh_request_us;
        const bool can_ask_again = r->reasked < g->resend_limit;
        // A receiver held up past the time-out has not asked again yet: it asks once more, and
        // waits for that round's answers, before the block goes as it stands.
        const bool late_round = asked_again && r->resend_us - r->fresh_request_us >= timeout_us;
        if (timed_out && !asked_again && due && can_ask_again)
            asked += rerequest_block(g, r);
        else if (timed_out && late_round && !due)
            return;
        else if (timed_out)
        {
            grab_log(g, 16, "Giving up %d packets of block %ld\n", int(r->awaited), long(r->header.block_id));
            r->given_up = 1;
        }
        else if (due && can_ask_again)
            asked += rerequest_block(g, r);
    };
    for (uint8_t i = 0; i < g->held_count; ++i)
        overdue(g->held[i]);
    for (image_record* r : {g->prev, g->cur, g->next})
        overdue(r);
    drain_held(g);
    if (g->prev && (block_whole(g->prev) || !still_hoping(g, g->prev)) && g->held_count == 0)
        deliver_prev(g);
    return asked;
}

bool gev_resend_outstanding(const grab_record* g)
{
    for (uint8_t i = 0; i < g->held_count; ++i)
        if (still_hoping(g, g->held[i]))
            return true;
    for (const image_record* r : {g->prev, g->cur, g->next})
        if (r && still_hoping(g, r))
            return true;
    return false;
}

void gev_retire_in_flight(grab_record* g)
{
    deliver_prev(g);
    for (image_record** slot : {&g->cur, &g->next})
        if (*slot)
        {
            image_record* r = *slot;
            *slot = nullptr;
            retire(g, r);
        }
}

void set_image(grab_record* g, image_record* r)
{
    if (!r)
        return;
    const uint64_t bid = r->header.block_id;
    const bool leader = r->leader_state == PACKET_RECEIVED;
    for (const grab_record::delivered_block& d : g->delivered)
        if (d.id != 0 && d.id == bid && d.leader == leader && d.timestamp == r->header.timestamp)
        {
            grab_log(g, 2, "[WARNING] -Block %ld was delivered already: not again\n", long(bid));
            set_record_owner(r, RECORD_FREE);
            if (g->queues)
                deque_push_back(&g->queues->free_queue, r);
            return;
        }
    // A block behind the stream: one held back on the way that the id check counted lost is taken
    // out of that count before it is delivered (a reader never sees it counted both ways); one
    // counted lost and forgotten since is not delivered. Nothing was counted for a block before
    // the first one delivered, nor for one of a camera that started its ids anew.
    const bool late = is_behind(g, bid);
    const behind_block what =
        late ? what_is_behind(g, bid, leader, r->header.timestamp) : behind_block::unknown;
    if (what == behind_block::lost_for_good)
    {
        grab_log(g, 2, "[WARNING] -Block %ld came after it was counted lost: not delivered\n", long(bid));
        set_record_owner(r, RECORD_FREE);
        if (g->queues)
            deque_push_back(&g->queues->free_queue, r);
        return;
    }
    const bool taken_back = what == behind_block::counted;
    if (taken_back)
    {
        take_from_gaps(g, bid);
        g->lost_blocks.fetch_sub(1, std::memory_order_relaxed);
        --g->frames;
        --g->lost_frames;
        g->packet_errors -= std::min(g->packet_errors, g->packets_per_block);
        grab_log(g, 1, "[INFO] -Block %ld came late: delivered, no longer counted lost\n", long(bid));
    }
    look_at_host_drops(g);
    grab_record::delivered_block& history = g->delivered[g->delivered_next];
    history = {bid, r->header.timestamp, leader, INCOMPLETE_NONE, r->opened_after_us, g->now_us};
    r->reason = INCOMPLETE_NONE;
    g->delivered_next = uint8_t((g->delivered_next + 1) % g->kDeliveredHistory);
    g->resend_asked += r->resend_requested;
    g->resend_answered += r->resend_received;
    if (r->resend_issued)
        grab_log(g, 1, "[INFO] -Packet resend [BlockID %ld] -> requested: %d, received: %d packets\n",
                 long(r->header.block_id), int(r->resend_requested), int(r->resend_received));
    if (r->header.missing_packets)
    {
        r->state = IMAGE_STATE_INCOMPLETE;
        g->packet_errors += r->header.missing_packets;
    }
    else if (r->leader_state != PACKET_RECEIVED)
    {
        // Without its leader nothing says what the block is (geometry, format, time stamp).
        r->state = IMAGE_STATE_INCOMPLETE;
        ++g->packet_errors;
    }
    else if (r->state != IMAGE_STATE_HEADER_MISMATCH)
        r->state = IMAGE_STATE_COMPLETE;
    if (r->state == IMAGE_STATE_INCOMPLETE)
    {
        const incomplete_reason why = why_incomplete(g, r);
        history.reason = why;
        r->reason = why;
        g->incomplete_blocks[why].fetch_add(1, std::memory_order_relaxed);
    }
    ++g->frames;
    grab_log(g, 16, "Enqueueing image #%d ...\n", int(g->frames));

    uint32_t gap = 0;
    if (g->next_block)
    {
        if (g->next_block != bid)
        {
            if (!late)
            {
                uint64_t d = forward_distance(g, g->next_block, bid);
                gap = uint32_t(std::min<uint64_t>(d, 0xFFFFFFFFu));
                // Those that found no record were counted lost already.
                const uint64_t counted = std::min<uint64_t>(take_lost_runs(g, bid), d);
                g->lost_blocks.fetch_add(d - counted, std::memory_order_relaxed);
                remember_gap(g, g->next_block, preceding_block(g, bid), d);
                g->frames += gap;
                g->lost_frames += gap;
                g->packet_errors += uint32_t(uint64_t(gap) * g->packets_per_block);
                if (gap == 1)
                    grab_log(g, 4, "[ERROR] -Missing frame: %ld\n", long(g->next_block));
                else
                    grab_log(g, 4, "[ERROR] -Missing frames: %ld -> %ld\n", long(g->next_block),
                             long((bid - 1) & g->block_mask));
            }
        }
        else
            grab_log(g, 16, "BlockIDCheck ok: %ld\n", long(bid));
    }
    else
        grab_log(g, 16, "Setting up BlockIDCheck: %ld\n", long(bid));
    r->header.missing_blocks = gap;

    set_record_owner(r, RECORD_DELIVERED);
    if (g->queues)
        deque_push_back(&g->queues->deliver_queue, r);
    grab_log(g, 16, "Image #%d enqueued. Updating fps.\n", int(g->frames));
    set_fps_at(g, stream_tick_ms());

    // Block complete: move the expected id on.
    if (!late)
    {
        if (!g->next_block)
        {
            take_lost_runs(g, bid); // before the first block delivered no gap is known
            g->first_delivered = bid;
        }
        g->in_order_has_timestamp = leader;
        g->in_order_timestamp = r->header.timestamp;
        if (g->mode == BLOCK_ID_MODE_EXTENDED && g->last_leader > g->next_block)
            g->block_after_drop = g->next_block;
        g->next_block = following_block(g, bid);
    }
}

void gev_flush_in_flight(grab_record* g, bool late)
{
    // What is not whole now was cut short by the stop.
    for (image_record* r : {g->prev, g->cur, g->next})
        if (r && !block_whole(r))
            r->cut_off = INCOMPLETE_STOPPED;
    for (uint8_t i = 0; i < g->held_count; ++i)
        if (!block_whole(g->held[i]))
            g->held[i]->cut_off = INCOMPLETE_STOPPED;
    while (g->held_count)
    {
        image_record* r = g->held[0];
        std::copy(g->held + 1, g->held + g->held_count, g->held);
        g->held[--g->held_count] = nullptr;
        set_image(g, r);
    }
    if (g->prev)
    {
        if (late)
            grab_log(g, 1, "[INFO] -Late delivery for previous buffer\n");
        image_record* r = g->prev;
        g->prev = nullptr;
        set_image(g, r);
    }
    if (g->cur)
    {
        if (late)
            grab_log(g, 1, "[INFO] -Late delivery for image buffer\n");
        image_record* r = g->cur;
        g->cur = nullptr;
        set_image(g, r);
    }
    // A block whose leader and trailer were both lost sits in the next slot: it goes too.
    if (g->next)
    {
        image_record* r = g->next;
        g->next = nullptr;
        set_image(g, r);
    }
    // Blocks seen after the last one delivered never went out: lost (those that found no
    // record are counted already). A block far ahead is a stray, not a lost one.
    if (g->block_seen && g->next_block && !block_is_behind(g, g->next_block, g->last_seen_block))
    {
        const uint64_t seen = forward_distance(g, g->next_block, g->last_seen_block) + 1;
        const uint64_t counted = take_lost_runs(g, following_block(g, g->last_seen_block));
        if (seen > counted)
            g->lost_blocks.fetch_add(std::min<uint64_t>(seen - counted, kMaxBlocksAhead), std::memory_order_relaxed);
    }
    g->lost_run_count = 0;
}

void gev_count_undelivered(grab_record* g)
{
    if (!g->queues)
        return;
    image_deque* q = &g->queues->deliver_queue;
    for (uint32_t n = deque_size(q); n > 0; --n)
    {
        image_record* r = deque_pop_front(q);
        if (!r)
            break;
        g->lost_blocks.fetch_add(1, std::memory_order_relaxed);
        if (r->state == IMAGE_STATE_INCOMPLETE)
        {
            // The history holds the reason as it stands now (answers after the time-out, host
            // drops seen later); the record the one it was counted under at delivery.
            uint8_t why = r->reason;
            const bool leader = r->leader_state == PACKET_RECEIVED;
            for (grab_record::delivered_block& d : g->delivered)
                if (d.id != 0 && d.id == r->header.block_id && d.leader == leader &&
                    d.timestamp == r->header.timestamp)
                {
                    why = d.reason;
                    d.reason = INCOMPLETE_NONE;
                    break;
                }
            if (why != INCOMPLETE_NONE)
                g->incomplete_blocks[why].fetch_sub(1, std::memory_order_relaxed);
        }
        r->reason = INCOMPLETE_NONE;
        deque_push_back(q, r);
    }
}
