/*
 * Keeps the image records of a streaming camera moving: a pool allocates them, the free queue
 * hands them to the packet engine, and filled ones wait in the deliver queue. The queues link
 * records through their own next field, so a record can sit in one queue at a time and must be
 * unlinked before its pool goes away. While no pool exists, user-ring buffers wait as indexes in a
 * deferred list threaded through the ring table, and return to the free queue once a pool is
 * built. A separate frame-rate window counts frames under its own lock.
 */
#include "image_buffer.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "grab_func.h"

// Passes one line to the log hook, but only if every bit of level is set in the mask. The text
// ends without trailing blanks or newlines, so the sink must add its own line end.
void grab_log(const grab_record* g, uint8_t level, const char* format, ...)
{
    if (!g || !g->hooks.log || (g->log_mask->load(std::memory_order_relaxed) & level) != level)
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return;
    // When text is cut at 1023 characters, n holds the length it would have had, so the real
    // length is measured instead.
    size_t len = strnlen(text, sizeof text);
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == ' ' || text[len - 1] == '\t' ||
                       text[len - 1] == '\r'))
        text[--len] = 0;
    g->hooks.log(g->hooks.context, level, text);
}

// The millisecond count is cut to 32 bits and wraps to 0 after about 49.7 days, so differences
// must go through OsTickDeltaStream. A failed clock read also gives 0.
uint32_t stream_tick_ms()
{
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return 0;
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

// Allows for one wrap of the 32-bit tick between the two readings. With then = 4294967290 and now
// = 5, the result is 5 + 4294967296 - 4294967290 = 11.
uint64_t OsTickDeltaStream(uint32_t now, uint32_t then)
{
    if (now >= then)
        return uint64_t(now) - then;
    return uint64_t(now) + (uint64_t(1) << 32) - then;
}

// ---- queues ----

void deque_init(image_deque* q)
{
    // Records still linked are forgotten, not freed; the pool owns their memory.
    if (!q)
        return;
    std::lock_guard<std::mutex> lock(q->lock);
    q->head = q->tail = nullptr;
    q->count = 0;
    q->cancelled = false;
}

void deque_close(image_deque* q)
{
    if (!q)
        return;
    std::lock_guard<std::mutex> lock(q->lock);
    q->head = q->tail = nullptr;
    q->count = 0;
}

void deque_push_back(image_deque* q, image_record* r)
{
    if (!q || !r)
        return;
    {
        std::lock_guard<std::mutex> lock(q->lock);
        r->next = nullptr;
        if (q->tail)
            q->tail->next = r;
        else
            q->head = r;
        q->tail = r;
        ++q->count;
    }
    // Signalled after the lock is released, so the woken thread does not at once block on it.
    q->signal.notify_one();
}

void deque_push_front(image_deque* q, image_record* r)
{
    if (!q || !r)
        return;
    {
        std::lock_guard<std::mutex> lock(q->lock);
        r->next = q->head;
        q->head = r;
        if (!q->tail)
            q->tail = r;
        ++q->count;
    }
    q->signal.notify_one();
}

// The caller must hold q->lock. The tail is cleared along with the last record, or the next
// push_back would append to a record that has left the queue and head would stay null.
static image_record* pop_locked(image_deque* q)
{
    image_record* r = q->head;
    if (!r)
        return nullptr;
    q->head = r->next;
    if (!q->head)
        q->tail = nullptr;
    r->next = nullptr;
    --q->count;
    return r;
}

image_record* deque_pop_front(image_deque* q)
{
    if (!q)
        return nullptr;
    std::lock_guard<std::mutex> lock(q->lock);
    return pop_locked(q);
}

// The wait is skipped when a record is already there, and the predicate sends spurious wake-ups
// back to sleep. A cancel ends the wait but does not hide a queued record: it is still popped and
// returned.
image_record* deque_pop_timed(image_deque* q, uint32_t ms)
{
    if (!q)
        return nullptr;
    std::unique_lock<std::mutex> lock(q->lock);
    // A cancel stays until deque_rearm: one that lands just before the wait still ends it.
    if (!q->head && !q->cancelled)
        q->signal.wait_for(lock, std::chrono::milliseconds(ms),
                           [q] { return q->head != nullptr || q->cancelled; });
    return pop_locked(q);
}

uint32_t deque_size(image_deque* q)
{
    if (!q)
        return 0;
    std::lock_guard<std::mutex> lock(q->lock);
    return q->count;
}

uint32_t deque_flush(image_deque* q, uint16_t* indexes, uint32_t capacity)
{
    if (!q)
        return 0;
    std::lock_guard<std::mutex> lock(q->lock);
    uint32_t n = 0;
    while (image_record* r = pop_locked(q))
    {
        // Records past the capacity are still removed and counted, so a result above capacity
        // tells the caller that some indexes were not stored.
        if (indexes && n < capacity)
            indexes[n] = r->buffer_index;
        ++n;
    }
    return n;
}

void deque_rearm(image_deque* q)
{
    if (!q)
        return;
    std::lock_guard<std::mutex> lock(q->lock);
    q->cancelled = false;
}

void deque_cancel(image_deque* q)
{
    if (!q)
        return;
    {
        std::lock_guard<std::mutex> lock(q->lock);
        // Set under the lock, so a waiter cannot test the flag, miss the change and then sleep
        // through the notification.
        q->cancelled = true;
    }
    q->signal.notify_all();
}

// Searches by data address and unlinks the first match, or returns null. Removing the head moves
// head on, and removing the tail steps tail back to the record before, which is null if it was the
// only one.
image_record* remove_buffer_from_deque(image_deque* q, const uint8_t* data)
{
    if (!q)
        return nullptr;
    std::lock_guard<std::mutex> lock(q->lock);
    image_record* before = nullptr;
    for (image_record* r = q->head; r; before = r, r = r->next)
    {
        if (r->data != data)
            continue;
        if (before)
            before->next = r->next;
        else
            q->head = r->next;
        if (q->tail == r)
            q->tail = before;
        r->next = nullptr;
        --q->count;
        return r;
    }
    return nullptr;
}

// Compares addresses without reading r. The answer holds only while no other thread moves records,
// since the lock is released on return.
bool deque_contains(image_deque* q, const image_record* r)
{
    if (!q)
        return false;
    std::lock_guard<std::mutex> lock(q->lock);
    for (const image_record* e = q->head; e; e = e->next)
        if (e == r)
            return true;
    return false;
}

// ---- pool ----

uint32_t packets_for(uint32_t payload_size, uint32_t packet_payload)
{
    if (packet_payload == 0)
        return 0;
    // Rounds up, in 64 bits so that the sum cannot overflow. A payload of 1000 in packets of 300
    // gives 1299 / 300 = 4 packets.
    return uint32_t((uint64_t(payload_size) + packet_payload - 1) / packet_payload);
}

uint32_t last_packet_bytes(uint32_t payload_size, uint32_t packet_payload)
{
    if (packet_payload == 0)
        return 0;
    // 1000 bytes in packets of 300 leave 100 for the last one; 900 divide evenly, so the last
    // packet is a full 300 and not 0.
    uint32_t rest = payload_size % packet_payload;
    return rest ? rest : packet_payload;
}

// Releases what the record points to, not the record, which lives inside the pool array. Ring
// memory belongs to the caller and is only let go of.
static void free_record(image_record* r)
{
    if (!r->user_buffer)
        free(r->data);
    free(r->packet_state);
    r->data = nullptr;
    r->packet_state = nullptr;
}

// Builds the records in a local array and stores it in g->pool only when all of them are complete,
// so a failure leaves the grab record without a half-built pool. The first ring_count records
// borrow the caller's buffers; the others get their own.
int init_image_pool(grab_record* g, uint32_t payload_size, uint32_t packet_payload, bool queue_now)
{
    const uint16_t count = g->buffer_count;
    if (packet_payload == 0)
        return 12;
    // At least one slot, so that an empty pool still exists (one-shot buffers).
    auto* pool = static_cast<image_record*>(calloc(count ? count : 1, sizeof(image_record)));
    if (!pool)
        return 12;
    const uint32_t packets = packets_for(payload_size, packet_payload) + (g->extra_packet ? 1 : 0);
    for (uint16_t i = 0; i < count; ++i)
    {
        image_record& r = pool[i];
        r.buffer_index = i;
        r.packet_payload = packet_payload;
        r.packets = packets;
        r.last_packet_payload = last_packet_bytes(payload_size, packet_payload);
        r.data_size = payload_size;
        if (g->ring && i < g->ring_count)
        {
            r.data = reinterpret_cast<uint8_t*>(uintptr_t(g->ring[i].buffer));
            r.user_buffer = true;
        }
        else
        {
            // Page-aligned so the one copy per packet runs at full speed.
            void* p = nullptr;
            // A zero payload still asks for one byte, because a request for 0 bytes may yield
            // null, which would be taken for lack of memory below.
            if (posix_memalign(&p, 4096, payload_size ? payload_size : 1) != 0)
                p = nullptr;
            r.data = static_cast<uint8_t*>(p);
        }
        // Indexed directly by packet id from 1 to packets, hence the extra byte for the unused
        // entry 0. calloc leaves every state at PACKET_MISSING.
        r.packet_state = static_cast<uint8_t*>(calloc(packets + 1, 1));
        r.header.pixel_format = g->pixel_format;
        r.header.width = g->width;
        r.header.height = g->height;
        if (!r.data || !r.packet_state)
        {
            // Includes record i itself, which may hold only one of its two allocations; freeing
            // the null one does nothing.
            for (uint16_t j = 0; j <= i; ++j)
                free_record(&pool[j]);
            free(pool);
            return 12;
        }
    }
    g->pool = pool;
    const bool queue = queue_now && g->queues;
    for (uint16_t i = 0; i < count; ++i)
    {
        // The owner is set before the push: once queued, another thread may pop the record and
        // mark it RECORD_IN_ENGINE, which a later write here would overwrite.
        set_record_owner(&pool[i], queue ? RECORD_FREE : RECORD_WITH_CALLER);
        if (queue)
            deque_push_back(&g->queues->free_queue, &pool[i]);
    }
    g->buffers_ready = 1;
    return 0;
}

// Flushes both queues and clears the engine's slots before freeing, so none of them keeps a
// pointer into the pool. The ring table and the user's buffers stay; gev_close_ring_buffer drops
// the table.
void close_image_pool(grab_record* g)
{
    if (g->queues && g->pool)
        grab_log(g, 32, "Queues state for %p at close_buffer: %d pending, %d to deliver\n", static_cast<void*>(g),
                 int(deque_size(&g->queues->free_queue)), int(deque_size(&g->queues->deliver_queue)));
    // Unlink every record before the records go away.
    if (g->queues)
    {
        deque_flush(&g->queues->free_queue, nullptr, 0);
        deque_flush(&g->queues->deliver_queue, nullptr, 0);
    }
    g->prev = g->cur = g->next = nullptr;
    if (g->pool)
    {
        int delegated = 0;
        for (uint16_t i = 0; i < g->buffer_count; ++i)
        {
            if (g->pool[i].user_buffer)
                ++delegated;
            free_record(&g->pool[i]);
        }
        if (delegated)
            grab_log(g, 32, "Delegating %d/%d ring buffers to the 'release' step\n", delegated,
                     int(g->buffer_count));
        free(g->pool);
        g->pool = nullptr;
    }
    g->buffers_ready = 0;
}

// Takes the oldest free record and marks it as held by the engine. Returns null when none is free,
// so the caller must cope with having nowhere to store a block.
image_record* get_clean_buffer(grab_record* g)
{
    image_record* r = g->queues ? deque_pop_front(&g->queues->free_queue) : nullptr;
    if (r)
        set_record_owner(r, RECORD_IN_ENGINE);
    if (!r && g->queues)
        grab_log(g, 2,
                 "[WARNING] -There is no buffer available in the queue to store the data. "
                 "(QueuedList: %d, DeliverList: %d)\n\n",
                 int(deque_size(&g->queues->free_queue)), int(deque_size(&g->queues->deliver_queue)));
    return r;
}

// Frees the table, not the buffers its entries point to. The deferred list must be emptied with it
// because its links are stored in those entries.
void gev_close_ring_buffer(grab_record* g)
{
    free(g->ring);
    g->ring = nullptr;
    g->ring_count = 0;
    if (g->queues)
        g->queues->deferred_first = g->queues->deferred_last = RING_NOT_LINKED;
}

// ---- deferred list ----

void DeferBuffer(queue_record* q, ring_entry* ring, uint16_t ring_count, uint16_t index)
{
    if (!q || !ring || index >= ring_count)
        return;
    // An unlinked entry and the last one both carry RING_NOT_LINKED, so the second test is needed
    // to recognise the tail. With the list 2, 5, index 2 is refused because its link is 5, and
    // index 5 because it is deferred_last. Linking 2 again would cut 5 off the list.
    if (ring[index].link != RING_NOT_LINKED || q->deferred_last == index)
        return;
    if (q->deferred_last == RING_NOT_LINKED)
        q->deferred_first = index;
    else
        ring[q->deferred_last].link = index;
    q->deferred_last = index;
    ring[index].link = RING_NOT_LINKED;
}

// Unlinks the oldest index, or returns RING_NOT_LINKED when the list is empty. The entry's link is
// reset so that the buffer can be deferred again later.
static uint16_t take_deferred(queue_record* q, ring_entry* ring)
{
    uint16_t index = q->deferred_first;
    if (index == RING_NOT_LINKED)
        return index;
    q->deferred_first = ring[index].link;
    ring[index].link = RING_NOT_LINKED;
    if (q->deferred_first == RING_NOT_LINKED || index == q->deferred_last)
    {
        q->deferred_first = RING_NOT_LINKED;
        q->deferred_last = RING_NOT_LINKED;
    }
    return index;
}

// Call it once the pool exists: indexes are unlinked even if there is no pool record to queue for
// them.
void QueueDeferredBuffers(grab_record* g)
{
    queue_record* q = g->queues;
    if (!q || !g->ring)
        return;
    uint16_t index;
    while ((index = take_deferred(q, g->ring)) != RING_NOT_LINKED)
    {
        grab_log(g, 32, "Queueing deferred buffer %d\n", int(index));
        if (g->pool && index < g->buffer_count)
        {
            set_record_owner(&g->pool[index], RECORD_FREE);
            deque_push_back(&q->free_queue, &g->pool[index]);
        }
    }
}

// Moves the ring buffers back to the deferred list in a fixed order: free, to be delivered, in the
// engine, then held. They are requeued in that order later. The engine slots and held records are
// handled without a lock, so the packet engine must not be using them meanwhile.
void DeferQueuedBuffers(grab_record* g)
{
    queue_record* q = g->queues;
    if (!g->ring || !q)
    {
        grab_log(g, 32, "Grabber has no ring buffer. Skipping DeferQueuedBuffers\n");
        return;
    }
    while (image_record* r = deque_pop_front(&q->free_queue))
    {
        grab_log(g, 32, "Defer queueing of buffer %d (queue=%d..%d)\n", int(r->buffer_index),
                 int(q->deferred_first), int(q->deferred_last));
        DeferBuffer(q, g->ring, g->ring_count, r->buffer_index);
    }
    while (image_record* r = deque_pop_front(&q->deliver_queue))
    {
        grab_log(g, 32, "Cancel delivery of buffer %d (queue=%d..%d)\n", int(r->buffer_index),
                 int(q->deferred_first), int(q->deferred_last));
        DeferBuffer(q, g->ring, g->ring_count, r->buffer_index);
    }
    auto idx = [](image_record* r) { return r ? int(r->buffer_index) : -1; };
    grab_log(g, 16, "Cancelling ongoing buffers: prev=%d, curr=%d, next=%d\n", idx(g->prev), idx(g->cur),
             idx(g->next));
    // DeferBuffer ignores an index already listed, so a record met twice is linked once.
    for (image_record* r : {g->prev, g->cur, g->next})
        if (r)
            DeferBuffer(q, g->ring, g->ring_count, r->buffer_index);
    g->prev = g->cur = g->next = nullptr;
    for (uint8_t i = 0; i < g->held_count; ++i)
        DeferBuffer(q, g->ring, g->ring_count, g->held[i]->buffer_index);
    g->held_count = 0;
}

uint32_t FlushDeferredBuffers(grab_record* g, uint16_t* indexes, uint32_t capacity)
{
    queue_record* q = g->queues;
    if (!q || !g->ring)
        return 0;
    uint32_t n = 0;
    uint16_t index;
    while ((index = take_deferred(q, g->ring)) != RING_NOT_LINKED)
    {
        if (indexes && n < capacity)
            indexes[n] = index;
        ++n;
    }
    grab_log(g, 32, "Flushed %d deferred buffers\n", int(n));
    return n;
}

// ---- frame-rate window ----

void ResetTimeStats(fps_record* s, uint32_t tick, uint64_t ticks_per_second)
{
    if (!s)
        return;
    std::lock_guard<std::mutex> lock(s->lock);
    s->started = false;
    s->window_start = tick;
    s->current = tick;
    // Never left at 0, because the rate and time calculations divide by it.
    s->ticks_per_second = ticks_per_second ? ticks_per_second : 1000;
    s->running_frames = 0;
    s->running_ticks = 0;
    s->last_frames = 0;
    s->last_ticks = 0;
}

// Called once per frame with its tick; a window closes on the first frame at or past one second.
void set_fps_at(grab_record* g, uint32_t now)
{
    fps_record* s = g->fps;
    if (!s)
        return;
    std::lock_guard<std::mutex> lock(s->lock);
    // The first frame only opens the window and is not counted, so the count is of intervals.
    // Frames at ticks 0, 100, up to 1000 give 10 frames in 1000 ticks, which is 10 per second.
    if (!s->started)
    {
        s->started = true;
        s->window_start = now;
        return;
    }
    s->current = now;
    s->running_ticks = OsTickDeltaStream(s->current, s->window_start);
    ++s->running_frames;
    if (s->running_ticks >= s->ticks_per_second)
    {
        grab_log(g, 32, "set_fps update: %d frames in %ld time ticks (%ld ticks/sec)\n", int(s->running_frames),
                 long(s->running_ticks), long(s->ticks_per_second));
        s->last_frames = s->running_frames;
        s->last_ticks = s->running_ticks;
        s->running_frames = 0;
        s->running_ticks = 0;
        // The closing frame also starts the next window, so no time is lost between windows.
        s->window_start = s->current;
    }
}

// Prefers the last full window and falls back to the running one until a window has closed. The
// measured length is used, not a nominal second: 31 frames in 1020 ticks at 1000 per second give
// 31 / 1.02, about 30.4. Returns 0.0 while there is nothing to divide.
double fps_from_stats(const grab_record* g, fps_record* s)
{
    if (!s)
        return 0.0;
    std::lock_guard<std::mutex> lock(s->lock);
    uint32_t frames = s->last_frames;
    uint64_t ticks = s->last_ticks;
    if (frames == 0)
    {
        grab_log(g, 1, "[INFO] -Fps computation for camera %d hasn't stabilized yet. Using running average\n",
                 g ? int(g->cam_nr) : 0);
        frames = s->running_frames;
        ticks = s->running_ticks;
    }
    if (frames == 0 || ticks == 0)
        return 0.0;
    return double(frames) / (double(ticks) / double(s->ticks_per_second));
}

void time_stats(const grab_record* g, fps_record* s, uint32_t* frames, uint32_t* ms)
{
    if (!s)
        return;
    std::lock_guard<std::mutex> lock(s->lock);
    grab_log(g, 16, "Time stats: last = (%d / %ld), ongoing = (%d)\n", int(s->last_frames), long(s->last_ticks),
             int(s->running_frames));
    // Starts from the running window and replaces both values together, so frames and time come
    // from the same window.
    uint32_t f = s->running_frames;
    uint64_t t = s->running_ticks;
    if (s->last_frames && s->last_ticks)
    {
        f = s->last_frames;
        t = s->last_ticks;
    }
    if (frames)
        *frames = f;
    // Multiplies first to keep the fraction of a second: 93600 ticks at 90000 per second give 1040
    // ms.
    if (ms)
        *ms = uint32_t(t * 1000 / s->ticks_per_second);
}
