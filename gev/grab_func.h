// The GVSP packet engine: reassembles leader, payload and trailer packets into pool records,
// keeps up to three blocks in assembly (previous, current, next), asks for lost packets within
// a per-block budget and hands finished blocks to the deliver queue in block order.
//
// Loss repair keeps up with the line: a gap is asked for as soon as a later packet (or the
// trailer, or the next block) shows it, lost leaders and trailers included; what is still
// missing a few hundred packet times after a request is asked for again, each time waiting
// twice as long, until an allowance as large as the block's budget or the packet time-out is
// spent; asking again never takes from the budget for the block's other losses. A block that left
// assembly while its requests are out is held (a bounded number of blocks), and the blocks
// after it wait behind it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "image_buffer.h"

namespace gvsp
{
struct Header;
}

// What the engine needs of the outside world. The camera's stream set-up fills these with
// the control socket and the camera's log; tests put their own in.
struct grab_hooks
{
    void* context = nullptr;
    // Sends one PACKETRESEND for [first, last] of the block; 0 or the errno of the send.
    int (*send_resend)(void* context, uint64_t block_id, uint32_t first, uint32_t last, int mode) = nullptr;
    // Receives one formatted log line of the given level.
    void (*log)(void* context, uint8_t level, const char* text) = nullptr;
};

enum : uint8_t
{
    BLOCK_ID_MODE_UNKNOWN = 0,
    BLOCK_ID_MODE_16BIT = 1,
    BLOCK_ID_MODE_EXTENDED = 2,
};

// Why a block went out incomplete; each such block is counted under one reason.
enum incomplete_reason : uint8_t
{
    INCOMPLETE_NONE = 0,
    INCOMPLETE_NOT_ASKED,    // lost packets not asked for: resend off, or packets out of order
    INCOMPLETE_PUSHED_OUT,   // left while its answers were awaited: no free record was left
    INCOMPLETE_BUDGET_SPENT, // lost packets beyond what the block's resend budget may ask for
    INCOMPLETE_HOST_DROPPED, // the host dropped datagrams of the stream while the block was in flight
    INCOMPLETE_UNANSWERED,   // asked for and not answered (or the camera had the packets no more)
    INCOMPLETE_TIMED_OUT,    // its packet time-out ran out before the answers came: they came later
    INCOMPLETE_STOPPED,      // the acquisition stopped while its answers were awaited
    INCOMPLETE_REASONS
};

// The reassembly state and buffer pool of one streaming camera.
struct grab_record
{
    uint8_t cam_index = 0;
    uint8_t cam_nr = 0;
    const std::atomic<uint8_t>* log_mask = &default_log_mask; // the camera's log mask
    std::atomic<uint8_t> default_log_mask{7};
    grab_hooks hooks;

    // pool (image_buffer)
    image_record* pool = nullptr;
    uint16_t buffer_count = 4;
    uint8_t buffers_ready = 0;
    uint32_t payload_size = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixel_format = 0;
    uint32_t packets_per_block = 0;
    uint32_t packet_payload = 0;
    uint32_t last_packet_payload = 0;
    uint32_t* packet_offsets = nullptr; // indexed by packet id, packets_per_block + 1 entries
    image_record* prev = nullptr;
    image_record* cur = nullptr;
    image_record* next = nullptr;
    // Blocks out of assembly waiting for resent packets, oldest first; the blocks behind the
    // oldest wait with it so that delivery keeps the block order.
    static constexpr uint8_t kMaxHeldBlocks = 32;
    image_record* held[kMaxHeldBlocks] = {};
    uint8_t held_count = 0;
    uint8_t held_limit = 1; // from the buffer count: the pool must keep records for new blocks
    // Records of the pool besides the held blocks: those in assembly, the free queue's reserve
    // and the caller's. A pool of more than this plus the held maximum gains loss repair nothing.
    static constexpr uint16_t kRecordsBesideHeld = 4;
    static constexpr uint16_t kRecordsForRepair = kMaxHeldBlocks + kRecordsBesideHeld;
    uint32_t frames = 0;
    uint32_t lost_frames = 0;
    uint32_t packet_errors = 0;
    // Blocks delivered incomplete over the acquisition, by incomplete_reason (read by other threads).
    std::atomic<uint32_t> incomplete_blocks[INCOMPLETE_REASONS] = {};
    // The stream's count of datagrams the host dropped before reception (none: not known).
    const std::atomic<uint64_t>* host_drops = nullptr;
    // That count as the engine last looked at it (engine clock), and the latest span in which
    // the host dropped datagrams: from before the look that last saw the count unchanged (the
    // count is read only now and then) to the look that saw it move.
    uint64_t drops_seen = 0;
    uint64_t drops_looked_us = 0;
    bool drops_known = false;
    uint64_t drops_from_us = 0;
    uint64_t drops_to_us = 0;
    ring_entry* ring = nullptr;
    uint16_t ring_count = 0;
    queue_record* queues = nullptr;
    fps_record* fps = nullptr;

    // engine
    uint8_t mode = BLOCK_ID_MODE_UNKNOWN;
    uint8_t header_len = 8;
    uint64_t block_mask = 0xFFFF;
    uint64_t last_leader = 0;
    // Latest block any first transmission of this acquisition belonged to; meaningful only once
    // `block_seen` says a block was seen (the first block may have any id).
    uint64_t last_seen_block = 0;
    bool block_seen = false;
    uint64_t next_block = 0;          // 0: not yet known
    uint64_t block_after_drop = 1;
    uint32_t dropped_blocks = 0;
    // Blocks that found no free record (at their leader, or at their first packet when the
    // leader was lost): blocks lost for want of a queued buffer.
    std::atomic<uint32_t> blocks_without_buffer{0};
    // Blocks of the camera the caller never got (read by other threads): lost whole (an id gap
    // after the first block, or no free record), seen but not finished when the acquisition
    // ended, or still waiting for delivery when it stopped.
    std::atomic<uint64_t> lost_blocks{0};
    // Blocks counted lost for want of a record that no block id check has passed yet, as runs of
    // ids, oldest first: the check does not count them again. A run merged with the next one when
    // there is no room keeps the count of both.
    struct lost_run
    {
        uint64_t first = 0;
        uint64_t last = 0;
        uint32_t count = 0;
    };
    static constexpr uint8_t kLostRuns = 16;
    lost_run lost_runs[kLostRuns];
    uint8_t lost_run_count = 0;
    // Blocks the id check counted lost (a gap in the ids), as runs of ids, oldest first: one of
    // them held back on the way may still come after later ones. It is then delivered and taken
    // out of the count again; a block older than the runs kept is not delivered (it stays lost).
    static constexpr uint8_t kGapRuns = 16;
    lost_run gap_runs[kGapRuns];
    uint8_t gap_run_count = 0;
    // The first block delivered in this acquisition (0: none yet): a block behind it was never
    // counted lost.
    uint64_t first_delivered = 0;
    // The time stamp of the latest block delivered in id order, when it had its leader: a block
    // behind the stream sent before it was held back on the way, one sent after it belongs to
    // a camera that started its ids anew.
    bool in_order_has_timestamp = false;
    uint64_t in_order_timestamp = 0;
    // The latest blocks handed to the deliver queue: a block goes out once. The time stamp tells
    // a block again from a camera that started its block ids anew.
    struct delivered_block
    {
        uint64_t id = 0; // 0: empty
        uint64_t timestamp = 0;
        bool leader = false; // the block had its leader (and its time stamp)
        uint8_t reason = INCOMPLETE_NONE;
        uint64_t opened_after_us = 0; // see image_record
        uint64_t delivered_us = 0;    // engine clock at delivery
    };
    static constexpr uint8_t kDeliveredHistory = 64;
    delivered_block delivered[kDeliveredHistory];
    uint8_t delivered_next = 0;
    // Datagrams from the camera's address that came from another source port than its stream's.
    std::atomic<uint64_t> foreign_port_datagrams{0};
    std::atomic<uint8_t> resend_enabled{0};
    uint32_t resend_limit = 10;
    uint32_t packet_timeout_ms = 200; // a block's requests end this long after its first one
    uint64_t now_us = 0;              // engine clock (µs) at which requests now go out
    uint32_t packet_time_ns = 0;      // the line's time per packet, as measured on arrival
    uint32_t rerequest_packets = 256; // packet times from a request until its answer counts lost
    uint32_t rerequest_floor_us = 2000; // ... but never less than this (camera and host turnaround)
    uint64_t arrival_us = 0;          // engine clock at which the datagram being processed arrived
    uint64_t latest_arrival_us = 0;   // ... the latest datagram processed
    uint64_t previous_arrival_us = 0; // ... and the one before it
    uint32_t resend_rtt_us = 0;       // request to answer, as measured on resent packets
    uint32_t resend_asked = 0;        // packets asked for (again) over the acquisition
    uint32_t resend_answered = 0;     // resent packets that came for them
    uint64_t coalesced_runs = 0;      // receives that carried a run of datagrams at once
    std::atomic<uint8_t> out_of_order_allowance{0};
    std::atomic<uint16_t> test_first{0};
    std::atomic<uint16_t> test_count{1};
    uint8_t extra_packet = 0;
    uint8_t geometry_unknown = 0;
    uint8_t size_check_armed = 0;
    uint8_t too_large_reported = 0;
    uint8_t variable_size = 0;
    uint8_t version_warned = 0;
    uint8_t expected_mode = BLOCK_ID_MODE_UNKNOWN; // id form the camera is set up for (unknown: either)
    uint16_t gev_version = 0;                      // camera's GigE Vision major version, for the log
    bool has_last_timestamp = false;
    uint64_t last_timestamp = 0;
};

// What acquisition start hands to the engine.
struct grab_setup
{
    uint32_t payload_size = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixel_format = 0;
    uint8_t resend_enabled = 0;
    uint32_t resend_limit = 10;
    uint32_t packet_timeout_ms = 200;
    uint32_t packet_payload = 0;
    uint8_t extra_packet = 0;
    uint8_t expected_mode = BLOCK_ID_MODE_UNKNOWN;
    uint16_t gev_version = 0;
};

void gev_setup_parameters(grab_record* g, const grab_setup& s);
void gev_init_grab_counters(grab_record* g);
int gev_init_extra_buffers(grab_record* g);   // 0 or 12
void gev_close_extra_buffers(grab_record* g);
void gev_init_grab_parameters(grab_record* g);

// Feeds one datagram whose header the receive path has parsed (once, for the port guard and the
// engine); 0, or 1 when it is rejected at once.
int gev_process(grab_record* g, const gvsp::Header& h, const uint8_t* datagram, size_t length);
// The same for a datagram as it came: its header is parsed here.
int gev_process(grab_record* g, const uint8_t* datagram, size_t length);
// Every datagram that reached the host up to `seen_us` (engine clock) has been processed: asks
// again, within each block's allowance for asking again, for what was asked for before
// `seen_us` less the re-request wait and is still missing, gives up blocks whose packet
// time-out is spent, and delivers the held blocks whose turn has come. Returns the packets
// asked again.
uint32_t gev_resend_overdue(grab_record* g, uint64_t seen_us);
// True while any block in assembly or held still waits for requested packets.
bool gev_resend_outstanding(const grab_record* g);
// The line went quiet: the blocks in assembly will get no more first transmissions. Those
// still waiting for resent packets are held, the others delivered.
void gev_retire_in_flight(grab_record* g);
// Hands a record to the deliver queue with its statistics.
void set_image(grab_record* g, image_record* r);
// Delivers every block still in flight, held ones first (end of the acquisition); blocks seen
// and never delivered are counted lost.
void gev_flush_in_flight(grab_record* g, bool late);
// The acquisition stopped: the blocks still waiting in the deliver queue are not handed out.
// They are counted lost instead of delivered (an incomplete one no longer under its reason).
void gev_count_undelivered(grab_record* g);
