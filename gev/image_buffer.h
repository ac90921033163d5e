// Image records, the 72-byte image header, the free and deliver queues, the buffer pool with
// its optional user ring, and the one-second frame-rate window of a streaming camera.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

// The header that travels with every delivered block (host byte order). The filter driver
// hands out the same layout.
struct GEV_IMAGE_HEADER
{
    uint64_t block_id;
    uint64_t timestamp;
    uint32_t pixel_format;     // PFNC, or data format for JPEG payloads
    uint32_t width;            // 0xFFFFFFFF for payloads that are not images
    uint32_t height;           // data size for payloads that are not images
    uint32_t offset_x;
    uint32_t offset_y;
    uint16_t padding_x;
    uint16_t padding_y;
    uint32_t missing_packets;  // still missing at delivery
    uint32_t missing_blocks;   // blocks lost just before this one
    uint32_t payload_type;
    uint32_t trailer_value_a;  // chunk payload length, or data size for JPEG
    uint32_t trailer_value_b;  // chunk layout id
    uint32_t resend_requested; // filter driver path only
    uint32_t resend_received;  // filter driver path only
    uint32_t fill_level;       // bytes written into the buffer
};
static_assert(sizeof(GEV_IMAGE_HEADER) == 72, "the image header is a fixed 72-byte record");

// Record states.
enum : uint16_t
{
    IMAGE_STATE_COMPLETE = 0,
    IMAGE_STATE_INCOMPLETE = 2,
    IMAGE_STATE_HEADER_MISMATCH = 3,
};

// Who holds a record. Only the holder may move it on: the free queue gives it to the packet
// engine, the engine to the deliver queue, the deliver queue to the caller (or straight back to
// the free queue after a copy), and the caller gives it back to the free queue.
enum : uint8_t
{
    RECORD_WITH_CALLER = 0, // handed out, or not queued yet
    RECORD_FREE = 1,        // waits in the free queue
    RECORD_IN_ENGINE = 2,   // being filled (previous, current or next block)
    RECORD_DELIVERED = 3,   // waits in the deliver queue
};

// What a block's packet count was learned from, weakest first: the pool's block size is only
// the most a block may have (buffers may be larger than what the camera sends).
enum : uint8_t
{
    BLOCK_SIZE_FROM_POOL = 0,
    BLOCK_SIZE_FROM_PACKETS = 1, // the packets seen: the short last one, or the highest id
    BLOCK_SIZE_FROM_LEADER = 2,  // the image the leader describes
    BLOCK_SIZE_FROM_TRAILER = 3, // the trailer's packet id: exact
};

// Packet states, one byte per packet id.
enum : uint8_t
{
    PACKET_MISSING = 0,
    PACKET_RECEIVED = 1,
    PACKET_RESEND_REQUESTED = 2,
    PACKET_UNAVAILABLE = 3, // asked for, and the camera answered it has it no more
};

// One pool buffer and its reassembly bookkeeping.
//
// Packet ids: GVSP numbers a block's payload packets 1..N (the leader is 0). Every per-packet
// table of this library (packet states here, offsets in the grab record) is indexed by that
// id directly and has N + 1 entries; entry 0 is never used.
struct image_record
{
    image_record* next;
    uint8_t* data;
    GEV_IMAGE_HEADER header;
    uint16_t state;
    uint16_t buffer_index;
    uint8_t* packet_state;        // packets + 1 bytes
    uint32_t resend_requested;
    uint32_t resend_received;
    uint32_t resend_issued;       // packets asked for, each once: the block's resend budget
    uint32_t reasked;             // packets asked for again, within an allowance of their own
    uint64_t resend_us;           // engine clock of the latest request for this block
    uint64_t fresh_request_us;    // engine clock of the latest request for packets not asked before
    uint32_t rerequest_wait_us;   // from the latest request until its answers count as lost
    uint32_t awaited;             // packets (leader and trailer included) asked for and not here
    uint8_t given_up;             // no more requests: delivered as it stands when its turn comes
    uint8_t cut_off;              // INCOMPLETE_PUSHED_OUT or _STOPPED: left while its answers were awaited
    uint64_t host_drops_at_open;  // the host's count of dropped datagrams when the block opened
    uint64_t opened_after_us;     // arrival of the datagram before the block's first one: its
                                  // datagrams reached the host after that (its lost head too)
    uint8_t reason;               // incomplete_reason it was counted under at delivery
    uint8_t leader_state;         // PACKET_* of the leader (id 0)
    uint8_t trailer_state;        // PACKET_* of the trailer (id packets + 1)
    uint8_t out_of_order;
    uint32_t trailer_height;
    uint32_t packets;     // payload packets of the block, as far as the stream told (at most the pool's)
    uint8_t packets_from; // BLOCK_SIZE_FROM_* of that count
    uint32_t packet_payload;      // payload bytes per packet
    uint32_t last_packet_payload;
    uint32_t gendc_descriptor;
    uint64_t gendc_size;
    uint8_t gendc_flags;
    uint32_t next_packet;         // next expected packet id
    uint32_t data_size;           // capacity of data
    bool user_buffer;             // data belongs to the caller's ring
    uint8_t owner;                // RECORD_*; read across threads through record_owner
};

inline uint8_t record_owner(const image_record* r) { return __atomic_load_n(&r->owner, __ATOMIC_ACQUIRE); }
inline void set_record_owner(image_record* r, uint8_t owner) { __atomic_store_n(&r->owner, owner, __ATOMIC_RELEASE); }

// A blocking queue of records. All functions lock it and accept a null queue.
struct image_deque
{
    std::mutex lock;
    std::condition_variable signal;
    image_record* head = nullptr;
    image_record* tail = nullptr;
    uint32_t count = 0;
    bool cancelled = false;
};

void deque_init(image_deque* q);
void deque_close(image_deque* q);
void deque_push_back(image_deque* q, image_record* r);
void deque_push_front(image_deque* q, image_record* r);
image_record* deque_pop_front(image_deque* q);
// Waits up to ms for a record; none when still empty, or at once while cancelled.
image_record* deque_pop_timed(image_deque* q, uint32_t ms);
uint32_t deque_size(image_deque* q);
// Empties the queue, storing buffer indexes while capacity lasts; returns how many it held.
uint32_t deque_flush(image_deque* q, uint16_t* indexes, uint32_t capacity);
// Ends every timed wait, now and later, until deque_rearm.
void deque_cancel(image_deque* q);
void deque_rearm(image_deque* q);
image_record* remove_buffer_from_deque(image_deque* q, const uint8_t* data);
bool deque_contains(image_deque* q, const image_record* r);

constexpr uint16_t RING_NOT_LINKED = 65535;

struct ring_entry
{
    uint64_t buffer;
    uint16_t link;
};

// Per camera: the two queues and the deferred list of user-ring records.
struct queue_record
{
    image_deque free_queue;
    image_deque deliver_queue;
    uint16_t deferred_first = RING_NOT_LINKED;
    uint16_t deferred_last = RING_NOT_LINKED;
};

// Per camera: frames per one-second window.
struct fps_record
{
    std::mutex lock;
    bool started = false;
    uint32_t window_start = 0;
    uint32_t current = 0;
    uint64_t ticks_per_second = 1000;
    uint32_t running_frames = 0;
    uint64_t running_ticks = 0;
    uint32_t last_frames = 0;
    uint64_t last_ticks = 0;
};

struct grab_record;

// Log sink used by the buffer and packet code; the mask test happens before formatting.
void grab_log(const grab_record* g, uint8_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Pool of one grab record (buffer count records of the payload size). A count of 0 (one-shot
// buffers) makes an empty pool: every record then comes from the caller's ring elements.
// Returns 0 or 12 when memory runs out (nothing left allocated).
int init_image_pool(grab_record* g, uint32_t payload_size, uint32_t packet_payload, bool queue_now);
void close_image_pool(grab_record* g);
image_record* get_clean_buffer(grab_record* g);
// Bytes of the last packet and packet count of a block.
uint32_t packets_for(uint32_t payload_size, uint32_t packet_payload);
uint32_t last_packet_bytes(uint32_t payload_size, uint32_t packet_payload);

// Frees the user ring table, forgets it (count 0) and empties the deferred list.
void gev_close_ring_buffer(grab_record* g);

// Deferred list (user ring records held back while no pool exists).
void DeferBuffer(queue_record* q, ring_entry* ring, uint16_t ring_count, uint16_t index);
void QueueDeferredBuffers(grab_record* g);
void DeferQueuedBuffers(grab_record* g);
uint32_t FlushDeferredBuffers(grab_record* g, uint16_t* indexes, uint32_t capacity);

// Frame-rate window.
void ResetTimeStats(fps_record* s, uint32_t tick, uint64_t ticks_per_second);
void set_fps_at(grab_record* g, uint32_t now);
double fps_from_stats(const grab_record* g, fps_record* s);
void time_stats(const grab_record* g, fps_record* s, uint32_t* frames, uint32_t* ms);

uint64_t OsTickDeltaStream(uint32_t now, uint32_t then);
uint32_t stream_tick_ms();
