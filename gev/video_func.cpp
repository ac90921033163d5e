// Stream channel, acquisition start and stop on both reception paths, the receive thread and
// the delivery of blocks with their headers.
#include "video_func.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

#include "FilterLinux.h"
#include "general_func.h"
#include "gvsp_packets.h"
#include "receive_thread.h"
#include "stream_camera.h"

// Never destroyed: a process may exit (or a forked child end) while a receive thread still
// waits on a record's condition variable.
stream_camera (&stream_cameras)[GEV_MAX_CAMERAS] = *new stream_camera[1][GEV_MAX_CAMERAS];

namespace
{

constexpr uint16_t kGvcpPort = 3956;
// Bounds for SizeStreamReceiveBuffer: it asks the kernel for no less than 1 MiB and no more than
// 256 MiB, whatever the payload size.
constexpr int kMinReceiveBuffer = 1 << 20;
constexpr int kMaxReceiveBuffer = 256 << 20;

// The context is no pointer to an object but the camera index itself, cast to a pointer by
// StreamSetup. The text goes through "%s", so that a percent sign inside it is not read as a
// format.
void stream_log(void* context, uint8_t level, const char* text)
{
    const auto index = uint8_t(reinterpret_cast<uintptr_t>(context));
    log_camera(cam_param[index], level, "%s", text);
}

void log_clock(const cancam_param& p, const char* what)
{
    // localtime_r fills the local struct instead of a buffer shared by the process, so cameras
    // that start or stop on different threads do not disturb each other's time.
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    log_camera(p, GEV_LOG_INFO, "[INFO] -%s acquisition time: %02d:%02d:%02d\n", what, local.tm_hour, local.tm_min,
               local.tm_sec);
}

GEV_STATUS read_reg(uint8_t cam_nr, uint32_t address, uint32_t* value)
{
    return GEVReadRegister(cam_nr, address, 1, value);
}

GEV_STATUS write_reg(uint8_t cam_nr, uint32_t address, uint32_t value)
{
    return GEVWriteRegister(cam_nr, address, 1, &value);
}

bool send_keep_alive(int socket, uint32_t camera_ip, uint16_t port)
{
    const uint32_t word = 0x12345678; // host order: the camera does not read it
    return SendDatagram(socket, &word, sizeof word, camera_ip, port) == long(sizeof word);
}

// This flag picks the reception path: nonzero means the filter driver receives the blocks, zero
// means the receive thread and the image pool here do. The user ring calls refuse to work while it
// is set.
bool filter_active(const cancam_param& p) { return p.filter_in_use.load() != 0; }

// A stream getter: the camera must be open, then there must be a place for the answer.
template <typename T, typename Read>
GEV_STATUS read_stream_value(uint8_t cam_nr, T* out, Read&& read)
{
    return WithOpenStreamCamera(cam_nr, [&](cancam_param&, stream_camera& sc) -> GEV_STATUS {
        // The null check sits inside the lambda, so a closed camera is reported before a missing
        // out pointer. On that error nothing has been read or written.
        if (!out)
            return STATUS_INVALID_PARAMETER;
        *out = read(sc);
        return STATUS_SUCCESS;
    });
}

// Declared ahead because stop_socket_path needs it, while its body needs extra_ring_records, which
// is defined further down.
void close_extra_ring_records(stream_camera& sc);

void read_incomplete_blocks(const grab_record& g, GEV_INCOMPLETE_BLOCKS& out)
{
    // The counters are loaded one by one without ordering. While blocks are still being received
    // the seven numbers need not belong to the same moment; after the receive thread is joined
    // they are final.
    const auto count = [&](incomplete_reason why) { return g.incomplete_blocks[why].load(std::memory_order_relaxed); };
    out.host_dropped = count(INCOMPLETE_HOST_DROPPED);
    out.budget_spent = count(INCOMPLETE_BUDGET_SPENT);
    out.pushed_out = count(INCOMPLETE_PUSHED_OUT);
    out.unanswered = count(INCOMPLETE_UNANSWERED);
    out.timed_out = count(INCOMPLETE_TIMED_OUT);
    out.not_asked = count(INCOMPLETE_NOT_ASKED);
    out.stopped = count(INCOMPLETE_STOPPED);
}

// Wakes a receive thread blocked for the next datagram, so a stop need not wait out the receive
// time-out: an empty datagram to the stream socket's own unicast address, delivered on this host
// and dropped by the thread as not the camera's. A multicast socket waits out its time-out.
void wake_receive_thread(const cancam_param& p)
{
    sockaddr_in self{};
    socklen_t length = sizeof self;
    // getsockname tells where the socket is bound. The datagram needs one concrete unicast address
    // of this host as its target, which a socket bound to INADDR_ANY does not give.
    if (p.stream_socket <= 0 || getsockname(p.stream_socket, reinterpret_cast<sockaddr*>(&self), &length) != 0 ||
        self.sin_family != AF_INET || self.sin_addr.s_addr == htonl(INADDR_ANY) ||
        IN_MULTICAST(ntohl(self.sin_addr.s_addr)))
        return;
    // MSG_DONTWAIT keeps the stopping thread from blocking here. The result is not looked at: if
    // the datagram is lost, the stop merely takes as long as the receive time-out.
    sendto(p.stream_socket, "", 0, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&self), sizeof self);
}

// A unicast stream is received through a packet ring where the process may have one.
void open_receive_ring(cancam_param& p, stream_camera& sc, uint32_t payload_size, uint32_t packet_size)
{
    // This first text stands when packet_ring::wanted() says no. A multicast stream replaces it,
    // and a failed open gets the pointer to put its own reason there. None of the three is an
    // error: the stream is then read from the UDP socket.
    const char* why = "the packet ring is switched off";
    if (p.multicast_group)
        why = "multicast stream";
    else if (packet_ring::wanted() &&
             sc.receive_ring.open({p.stream_socket, p.adapter_ip, p.stream_port, p.camera_ip, payload_size, packet_size},
                                  &why))
    {
        log_camera(p, GEV_LOG_INFO, "[INFO] -Stream received through a packet ring on %s.\n",
                   sc.receive_ring.interface_name());
        return;
    }
    log_camera(p, GEV_LOG_INFO, "[INFO] -Stream received on the UDP socket (%s).\n", why);
}

// Stops the receive thread and releases the pool; the caller holds the acquisition mutex.
void stop_socket_path(uint8_t index)
{
    cancam_param& p = cam_param[index];
    stream_camera& sc = stream_cameras[index];
    // The join comes before everything else, because the thread works on the receive ring, the
    // socket and the pool records that the next steps take away. GEVAcquisitionStopEx has set
    // acquisition_stopped by the time it calls this, which is what lets the join end.
    if (p.receive_thread.joinable())
    {
        log_camera(p, GEV_LOG_THREAD_TRACE, "joining thread %p\n", static_cast<void*>(&p.receive_thread));
        p.receive_thread.join();
    }
    sc.receive_ring.close();
    if (p.stream_socket > 0)
    {
        // A nonzero size means that GEVAcquisitionStartEx has sized this buffer before. Asking for
        // 0 makes Linux fall back to its minimum, so little more can pile up while the flush below
        // empties the socket. The next start on the socket path sizes the buffer again.
        if (p.stream_rcvbuf_size)
        {
            int zero = 0;
            int err = setsockopt(p.stream_socket, SOL_SOCKET, SO_RCVBUF, &zero, sizeof zero);
            log_camera(p, GEV_LOG_PROTOCOL_TRACE, "Discarded remaining buffers (cached size %d): err=%d\n",
                       int(p.stream_rcvbuf_size), err);
            FlushStreamSocket(p.stream_socket, sc.grab.packet_payload + kReceiveHeadroom);
        }
        else
            log_camera(p, GEV_LOG_WARNING, "[WARNING] -Cowardly refusing to discard buffers with cached size of %d\n",
                       int(p.stream_rcvbuf_size));
    }
    // The ring mutex is taken inside the acquisition mutex, as in StreamClose,
    // GEVAcquisitionStartEx and GEVGetImageRingBuffer. Taking the two the other way round anywhere
    // could deadlock against these.
    std::lock_guard<std::mutex> ring_lock(p.ring_mutex);
    // What the caller did not take is not handed out any more: counted lost, not delivered.
    gev_count_undelivered(&sc.grab);
    // Counterpart of QueueDeferredBuffers in GEVAcquisitionStartEx. It must come before
    // close_image_pool, while the queued records still exist.
    if (sc.grab.ring)
        DeferQueuedBuffers(&sc.grab);
    log_camera(p, GEV_LOG_INFO, "[INFO] -Free index buffer for images.\n");
    gev_close_extra_buffers(&sc.grab);
    log_camera(p, GEV_LOG_INFO, "[INFO] -Free ring buffer for images.\n");
    // The caller's element records end with the pool. After a stop the caller has to add the
    // elements again, once the next start has made a new pool.
    close_extra_ring_records(sc);
    close_image_pool(&sc.grab);
}

// Records made for the caller's ring elements (GEVAddRingBufferElement), per camera. Like the
// rest of the user ring they change only under the camera's ring mutex.
std::vector<image_record*> extra_ring_records[GEV_MAX_CAMERAS];

void close_extra_ring_records(stream_camera& sc)
{
    // The camera index is the distance from the start of stream_cameras, so sc must be a reference
    // into that array and not a copy.
    auto& extras = extra_ring_records[&sc - stream_cameras];
    for (image_record* r : extras)
    {
        // A record may wait in either queue, so it is taken out of both before it is freed;
        // otherwise a queue would keep a dangling pointer. The data buffer belongs to the caller
        // and is left alone.
        remove_buffer_from_deque(&sc.queues.free_queue, r->data);
        remove_buffer_from_deque(&sc.queues.deliver_queue, r->data);
        free(r->packet_state);
        delete r;
    }
    extras.clear();
}

// Frees a caller's element record; false when `r` is not one (a pool record).
bool forget_extra_record(uint8_t index, image_record* r)
{
    // The record is not unlinked from a queue here. Both callers make sure of that first:
    // GEVGetImageRingBuffer has popped it, and GEVRemoveRingBufferElement has removed it from the
    // free queue or found it with the caller. After true, r must not be used again.
    auto& extras = extra_ring_records[index];
    auto it = std::find(extras.begin(), extras.end(), r);
    if (it == extras.end())
        return false;
    extras.erase(it);
    // packet_state comes from calloc and the record from new, so they are released in two
    // different ways. The order matters too, as the pointer to packet_state is inside the record.
    free(r->packet_state);
    delete r;
    return true;
}

// The record of a ring index while the pool exists: a pool record or a caller's element.
image_record* ring_record(uint8_t index, uint16_t buffer_index)
{
    // The two kinds cannot clash, because GEVAddRingBufferElementEx gives out indexes from
    // buffer_count upwards. With a buffer_count of 4 the pool has 0 to 3 and the first element
    // gets 4. With a count of 0 just the elements are found.
    for (image_record* e : extra_ring_records[index])
        if (e->buffer_index == buffer_index)
            return e;
    grab_record& g = stream_cameras[index].grab;
    return g.pool && buffer_index < g.buffer_count ? &g.pool[buffer_index] : nullptr;
}


void percent(uint64_t part, uint64_t whole, int* units, int* hundredths)
{
    // Works in hundredths of a percent and cuts off the rest: 3 of 800 gives 30000 / 800 = 37, so
    // 0 units and 37 hundredths. A whole of 0 gives 0.00 instead of a division by zero.
    uint64_t v = whole ? part * 10000 / whole : 0;
    *units = int(v / 100);
    *hundredths = int(v % 100);
}

// Copies a delivered record into dest (at least the payload size) by the padding and trailer rules.
void copy_block(const cancam_param& p, const stream_camera& sc, const image_record* r, uint8_t* dest)
{
    const grab_record& g = sc.grab;
    const GEV_IMAGE_HEADER& h = r->header;
    const uint32_t payload = g.payload_size;
    log_camera(p, GEV_LOG_PROTOCOL_TRACE, "copy %dx%d pixel data in image memory\n", int(h.width), int(h.height));
    // In a block with this width the height field is taken as a byte count. It is capped at the
    // payload size, the room dest must have; bytes of dest beyond the count keep their old
    // content.
    if (h.width == 0xFFFFFFFFu)
    {
        memcpy(dest, r->data, std::min(h.height, payload));
        return;
    }
    const uint64_t bpp = gvsp::bytesPerPixel(h.pixel_format);
    if (h.padding_x)
    {
        const uint64_t line = uint64_t(h.width) * bpp;
        const uint64_t stride = line + h.padding_x;
        for (uint64_t y = 0; y < h.height; ++y)
        {
            // The first half keeps the read inside the record, the second keeps the write inside
            // the payload. The first line that fails ends the copy, and the rest of dest stays as
            // it was.
            if (y * stride + line <= r->data_size && (y + 1) * line <= payload)
                memcpy(dest + y * line, r->data + y * stride, line);
            else
            {
                log_camera(p, GEV_LOG_INFO, "[INFO] -Wrong value of Padding X: %d\n", int(h.padding_x));
                break;
            }
        }
        return;
    }
    // The trailer tells how many lines were really sent. With a width of 100, one byte per pixel,
    // a trailer height of 6 and a payload of 1000, the first 600 bytes are copied and the other
    // 400 are zeroed, so no lines of an older image show through.
    if (r->trailer_height != h.height)
    {
        uint64_t size = uint64_t(h.width) * r->trailer_height * bpp;
        log_camera(p, GEV_LOG_INFO, "[INFO] -header/trailer (%d) size mismatch. Adjusted size to %d\n",
                   int(r->trailer_height), int(size));
        // Without this cap the memcpy would run past dest, and payload - size in the memset would
        // wrap to a huge length.
        if (size > payload)
        {
            log_camera(p, GEV_LOG_ERROR, "[ERROR] -planned size was beyond buffer size %d\n", int(payload));
            size = payload;
        }
        memcpy(dest, r->data, size);
        memset(dest + size, 0, payload - size);
        log_camera(p, GEV_LOG_PROTOCOL_TRACE, "Copied: %d bytes, now image header\n", int(size));
        return;
    }
    memcpy(dest, r->data, payload);
    log_camera(p, GEV_LOG_PROTOCOL_TRACE, "Copied: %d bytes, no adjustment needed\n", int(payload));
}

void store_last_header(cancam_param& p, const GEV_IMAGE_HEADER& h, GEV_IMAGE_HEADER* out)
{
    // This copy is what GEVGetImageHeaderLegacy returns later on the socket path, so it is kept
    // even when the caller passes no header of its own.
    memcpy(p.last_image_header, &h, sizeof h);
    if (out)
        *out = h;
}

GEV_STATUS pull_from_driver(cancam_param& p, stream_camera& sc, GEV_IMAGE_HEADER* header, uint8_t* dest)
{
    log_camera(p, GEV_LOG_THREAD_TRACE, "Pulling image from filter. Buffer size = %d, connection status = %d\n",
               int(p.payload_size), int(p.connection_status.load()));
    GEV_STATUS status = FilterRead(p.filter_handle, p.filter_number, dest, p.payload_size);
    // On a time-out both the stored header and the caller's are zeroed, so an old block's header
    // is not taken for a new one. A nonzero connection status means that the camera is lost, and
    // that is reported in place of the plain time-out.
    if (status == STATUS_TIMEOUT)
    {
        GEV_IMAGE_HEADER zero{};
        store_last_header(p, zero, header);
        return p.connection_status.load() ? STATUS_HEARTBEAT_READ_ERROR : STATUS_TIMEOUT;
    }
    // The driver hands out data and header by separate calls. If the second one fails, dest has
    // been passed to the read already, but the stored header stays that of the previous block.
    FILTER_HEADER_RECORD rec{};
    rec.filter_number = p.filter_number;
    if (FilterQuery(p.filter_handle, FILTER_REQ_HEADER, &rec) != STATUS_SUCCESS)
        return STATUS_DRIVER_CALL_FAILED;
    store_last_header(p, rec.header, header);
    (void)sc;
    log_camera(p, GEV_LOG_PROTOCOL_TRACE, "Image pulled from filter driver\n");
    return status;
}

// Shared body of the copying deliveries. The caller holds the acquisition mutex.
GEV_STATUS get_image(uint8_t index, GEV_IMAGE_HEADER* header, uint8_t* dest, uint32_t* out_size)
{
    cancam_param& p = cam_param[index];
    stream_camera& sc = stream_cameras[index];
    // The size is cleared first, so a return without a block leaves 0 there.
    if (out_size)
        *out_size = 0;
    if (filter_active(p))
    {
        GEV_STATUS status = pull_from_driver(p, sc, header, dest);
        if (out_size && status != STATUS_TIMEOUT && status != STATUS_HEARTBEAT_READ_ERROR)
            *out_size = p.payload_size;
        return status;
    }
    // Without a pool nothing can reach the deliver queue, so the call reports this at once instead
    // of waiting out the image time-out.
    if (!sc.grab.pool)
        return STATUS_STREAM_BUFFERS_MISSING;
    // Once stopped, only blocks already delivered are handed out; nothing more will come.
    image_record* r = p.acquisition_stopped.load() ? deque_pop_front(&sc.queues.deliver_queue)
                                                   : deque_pop_timed(&sc.queues.deliver_queue, p.image_wait_ms);
    // An empty result means that the wait ran out, that GEVAcquisitionStopEx cancelled it, or that
    // a stopped acquisition has no delivered blocks left.
    if (!r)
    {
        log_camera(p, GEV_LOG_THREAD_TRACE, "No images found, connection status = %d\n",
                   int(p.connection_status.load()));
        return p.connection_status.load() ? STATUS_HEARTBEAT_READ_ERROR : STATUS_TIMEOUT;
    }
    // Data, header and result have to be read before the record goes to the free queue: from that
    // push on, the receive thread may take it and fill it with the next block. The owner is set
    // before the push for the same reason, or it could overwrite what the engine has set by then.
    copy_block(p, sc, r, dest);
    store_last_header(p, r->header, header);
    const GEV_STATUS status = BlockResult(r);
    set_record_owner(r, RECORD_FREE);
    deque_push_back(&sc.queues.free_queue, r);
    log_camera(p, GEV_LOG_PROTOCOL_TRACE, "Returned buffer to free list\n");
    // An incomplete block also reports the full size, since it was copied as well. Whether the
    // data is whole is told by the status.
    if (out_size)
        *out_size = sc.grab.payload_size;
    return status;
}

GEV_STATUS open_driver(uint8_t index)
{
    cancam_param& p = cam_param[index];
    // A negative handle means that the driver is not open. If a handle is already there it is kept
    // with a warning, and the call ends in success like a first open.
    if (p.filter_handle < 0)
    {
        p.filter_handle = OpenFilterDriver(uint8_t(index + 1), &p.filter_number);
        if (p.filter_handle >= 0)
            log_camera(p, GEV_LOG_INFO, "[INFO] -GEVInitFilterDriver handle: %llx\n",
                       (unsigned long long)p.filter_handle);
    }
    else
        log_camera(p, GEV_LOG_WARNING, "[WARNING] -GEVInitFilterDriver already opened. Handle: %llx\n",
                   (unsigned long long)p.filter_handle);
    // filter_in_use is set after the handle is known to be valid, because from then on the other
    // calls take the driver path and use that handle.
    if (p.filter_handle >= 0)
    {
        p.filter_in_use = 1;
        return STATUS_SUCCESS;
    }
    log_camera(p, GEV_LOG_INFO, "[INFO] -GEVInitFilterDriver: Can't open q7mGEVFilter driver..\n");
    log_camera(p, GEV_LOG_INFO,
               "[INFO] -GEVInitFilterDriver: Check if driver is installed or you don't have administrator "
               "privileges.\n");
    return STATUS_CANNOT_OPEN_DRIVER;
}

GEV_STATUS close_driver(uint8_t index)
{
    cancam_param& p = cam_param[index];
    GEV_STATUS status = STATUS_SUCCESS;
    // A driver that is not in use counts as closed, and the call succeeds. Otherwise the flag is
    // cleared before the handle is given up, so that calls looking at it afterwards no longer
    // choose the driver path. The -1 lets open_driver open it anew.
    if (p.filter_in_use.load())
    {
        p.filter_in_use = 0;
        status = CloseFilterDriver(p.filter_handle, p.filter_number);
        p.filter_handle = -1;
    }
    return status;
}

} // namespace

// ---- per-camera helpers ----

GEV_STATUS BlockResult(const image_record* r)
{
    // Every packet arrived: the data is whole. A leader that did not match what the stream
    // expected (packed formats never match the whole-byte size estimate) has been logged and
    // its geometry replaced, but the block itself is good. A block without its leader is not.
    if (r->header.missing_packets == 0 && r->state != IMAGE_STATE_INCOMPLETE)
        return STATUS_SUCCESS;
    // Packets or the leader are missing here. A header mismatch with 1 packet missing gives
    // STATUS_DIFFERENT_IMAGE_HEADER, while an incomplete block gives STATUS_GRAB_ERROR even with 0
    // missing packets.
    return r->state == IMAGE_STATE_HEADER_MISMATCH ? STATUS_DIFFERENT_IMAGE_HEADER : STATUS_GRAB_ERROR;
}

// Turns a camera number into an array index, or returns -1 and puts the reason in status. With
// stream_numbers a second range is accepted: GEV_MAX_CAMERAS + 1 leads to index 0, the same camera
// as number 1. A number outside the ranges is STATUS_INVALID_PARAMETER with stream_numbers and
// STATUS_CAMERA_NOT_INIT without.
int StreamCameraIndex(uint8_t number, bool stream_numbers, GEV_STATUS* status)
{
    int index = -1;
    if (number >= 1 && number <= GEV_MAX_CAMERAS)
        index = number - 1;
    else if (stream_numbers && number > GEV_MAX_CAMERAS && number <= 2 * GEV_MAX_CAMERAS)
        index = number - GEV_MAX_CAMERAS - 1;
    else if (stream_numbers)
    {
        *status = STATUS_INVALID_PARAMETER;
        return -1;
    }
    // Here an index below 0 can come just from a number out of range without stream_numbers; the
    // branch above has returned for the other case.
    if (index < 0 || !cam_open[index].load())
    {
        *status = STATUS_CAMERA_NOT_INIT;
        return -1;
    }
    *status = STATUS_SUCCESS;
    return index;
}

// Sends one resend request and returns 0 or an errno value. The packet engine calls it through the
// hook that StreamSetup installs, and GEVPacketResend calls it directly; the context is the camera
// index cast to a pointer.
int stream_send_resend(void* context, uint64_t block_id, uint32_t first, uint32_t last, int mode)
{
    const auto index = uint8_t(reinterpret_cast<uintptr_t>(context));
    cancam_param& p = cam_param[index];
    cancam_resend& rr = cam_resend[index];
    rr.block_id = block_id;
    rr.first_packet = first;
    rr.last_packet = last;
    rr.block_id_mode = uint8_t(mode);
    const bool extended = mode == BLOCK_ID_MODE_EXTENDED;
    uint8_t packet[gvsp::kResendSizeExtended];
    const size_t size = gvsp::buildPacketResend(packet, sizeof packet, uint16_t(rr.request_id), block_id, first,
                                                last, extended);
    if (extended)
        log_camera(p, GEV_LOG_THREAD_TRACE, "Issueing resend request for packets [%d..%d] of block %ld(gv=2)\n",
                   int(first), int(last), long(block_id));
    else
        log_camera(p, GEV_LOG_THREAD_TRACE, "Issueing resend request for packets [%d..%d] of block %d\n", int(first),
                   int(last), int(block_id & 0xFFFF));
    // Request ids run from 1 to 65535 and then start at 1 again, so 0 is skipped. The id moves on
    // before the send, so a failed request uses one up as well.
    rr.request_id = rr.request_id >= 65535 ? 1 : rr.request_id + 1;
    // Not the control mutex: a register transaction holds it while it waits for its answer, and
    // the receive thread must never wait on that. PACKETRESEND has no answer to collect; the
    // socket lock only keeps the heartbeat (or a close) from replacing the socket under the send.
    long sent = -1;
    // EIO stands for a failure without an errno, such as a control socket that is closed or a send
    // that took fewer bytes. errno is cleared under the lock, so that a leftover value from an
    // earlier call is not reported as the cause.
    int err = EIO;
    {
        std::lock_guard<std::mutex> socket_lock(p.ctrl_socket_mutex);
        errno = 0;
        if (p.ctrl_socket > 0)
            sent = SendDatagram(p.ctrl_socket, packet, size, p.camera_ip, kGvcpPort);
        err = sent == long(size) ? 0 : (errno ? errno : EIO);
    }
    if (sent != long(size))
    {
        log_camera(p, GEV_LOG_WARNING, "[WARNING] -Failed to send %d bytes packet resend request (%d only), error %d\n",
                   int(size), int(sent), err);
        return err;
    }
    return 0;
}

int SizeStreamReceiveBuffer(int socket, uint32_t payload_size)
{
    // Room for eight blocks, within the two bounds. A payload of 1,000,000 bytes asks for
    // 8,000,000; one of 10,000 would give 80,000 and is raised to 1 MiB. The product is taken in
    // 64 bits, as eight times a large payload does not fit in 32, and the cap makes the cast to
    // int fit.
    uint64_t wanted = std::max<uint64_t>(kMinReceiveBuffer, uint64_t(payload_size) * 8);
    wanted = std::min<uint64_t>(wanted, kMaxReceiveBuffer);
    int size = int(wanted);
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    int got = 0;
    socklen_t len = sizeof got;
    getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &got, &len);
    // The kernel reports twice what it grants; beyond rmem_max only a privileged force helps.
    if (got / 2 < size)
        setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    // The result is the size asked for, not the size granted. Callers that need the real value
    // read SO_RCVBUF themselves, as GEVAcquisitionStartEx does for its log.
    return size;
}

long FlushStreamSocket(int socket, uint32_t buffer_size)
{
    if (socket <= 0)
        return 0;
    // A recv takes one whole datagram off the socket even if the buffer is shorter, so the size
    // affects the returned byte count and not how much is flushed. The minimum of 64 keeps the
    // buffer from being empty.
    std::vector<uint8_t> buffer(std::max<uint32_t>(buffer_size, 64));
    long total = 0;
    // Bounded, so that a camera that keeps sending cannot hold the caller here.
    for (int i = 0; i < 100000; ++i)
    {
        ssize_t n = recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
        // With MSG_DONTWAIT an empty socket ends the loop here, as does a real error. A datagram
        // of length 0 gives n = 0 and does not end it, so what is queued behind it is drained too.
        if (n < 0)
            break;
        total += n;
    }
    return total;
}

// Brings a camera's stream state to that of a fresh open: first it releases what an earlier use
// left, then it sets links and defaults, and last it makes the queues and time statistics ready.
// It closes the pool without joining a receive thread, so none may be running.
void StreamSetup(uint8_t index)
{
    if (index >= GEV_MAX_CAMERAS)
        return;
    cancam_param& p = cam_param[index];
    stream_camera& sc = stream_cameras[index];
    grab_record& g = sc.grab;
    {
        std::lock_guard<std::mutex> ring_lock(p.ring_mutex);
        close_extra_ring_records(sc);
        close_image_pool(&g);
        gev_close_extra_buffers(&g);
        // The link is set before gev_close_ring_buffer, which also empties the deferred list and
        // reaches it through g.queues. On the first open the pointer has not been set before.
        g.queues = &sc.queues;
        gev_close_ring_buffer(&g);
    }
    g.cam_index = index;
    g.cam_nr = uint8_t(index + 1);
    g.log_mask = &p.log_mask;
    // stream_log and stream_send_resend turn this value back into the camera index. Both need the
    // 0-based index, not cam_nr.
    g.hooks.context = reinterpret_cast<void*>(uintptr_t(index));
    g.hooks.send_resend = stream_send_resend;
    g.hooks.log = stream_log;
    g.queues = &sc.queues;
    // The engine writes through these pointers into the same stream_camera that holds it. The
    // entries of stream_cameras stay in place for the life of the process, so the pointers do not
    // go stale.
    g.fps = &sc.fps;
    g.host_drops = &sc.host_drops;
    // Defaults until the caller changes them: four records, resend off, a resend limit of 10.
    // resend_on and resend_limit in sc are the settings that GEVAcquisitionStartEx copies into the
    // engine, so both places start with the same values.
    g.buffer_count = 4;
    g.resend_enabled = 0;
    g.resend_limit = 10;
    g.out_of_order_allowance = 0;
    g.test_first = 0;
    g.test_count = 1;
    sc.resend_on = 0;
    sc.resend_limit = 10;
    sc.packet_payload = 0;
    cam_resend[index].request_id = 1;
    InitImageQueue(index);
    InitTimeStats(index);
}

// A value stored for the camera, apart from grab.packet_payload. GEVAcquisitionStartEx does not
// use it but works out the payload per packet from the camera's packet size register.
void StreamSetPacketPayload(uint8_t index, uint32_t bytes)
{
    if (index < GEV_MAX_CAMERAS)
        stream_cameras[index].packet_payload = bytes;
}

uint32_t StreamGetPacketPayload(uint8_t index)
{
    return index < GEV_MAX_CAMERAS ? stream_cameras[index].packet_payload : 0;
}

// Changes the stored setting and not the engine's copy, so a running acquisition keeps its limit
// until the next start.
void StreamSetResendLimit(uint8_t index, uint32_t limit)
{
    if (index < GEV_MAX_CAMERAS)
        stream_cameras[index].resend_limit = limit;
}

uint32_t StreamGetResendLimit(uint8_t index)
{
    return index < GEV_MAX_CAMERAS ? stream_cameras[index].resend_limit : 0;
}

void StreamStop(uint8_t index)
{
    if (index >= GEV_MAX_CAMERAS)
        return;
    cancam_param& p = cam_param[index];
    // The stop is skipped if nothing is left to stop: no running acquisition, no thread to join
    // and no pool. Otherwise it has to come before the socket is closed, as the thread still reads
    // from it. GEVAcquisitionStopEx works on open cameras, so this must run while the camera still
    // counts as open.
    if (!p.acquisition_stopped.load() || p.receive_thread.joinable() || stream_cameras[index].grab.pool)
        GEVAcquisitionStopEx(uint8_t(index + 1), 0);
    CloseTimeStats(index);
    if (p.stream_socket > 0)
        CloseSocket(p.stream_socket);
    p.stream_socket = 0;
    stream_cameras[index].learned_source_port = 0;
}

// Releases what is left of the stream without a stop's statistics and log. The user ring table is
// not part of it; StreamReleaseRing drops that separately.
void StreamClose(uint8_t index)
{
    if (index >= GEV_MAX_CAMERAS)
        return;
    cancam_param& p = cam_param[index];
    stream_camera& sc = stream_cameras[index];
    log_camera(p, GEV_LOG_THREAD_TRACE, "StreamClose()\n");
    std::lock_guard<std::mutex> lock(p.acq_mutex);
    if (p.filter_in_use.load())
    {
        GEV_STATUS s = close_driver(index);
        log_camera(p, GEV_LOG_PROTOCOL_TRACE, "GEVCloseFilterDriver(%d) => %x\n", int(index + 1), unsigned(s));
    }
    // The flag is set before the join so that the receive thread can end; without it the join
    // would wait for a thread that has no reason to return.
    p.acquisition_stopped = 1;
    if (p.receive_thread.joinable())
        p.receive_thread.join();
    {
        std::lock_guard<std::mutex> ring_lock(p.ring_mutex);
        close_extra_ring_records(sc);
        close_image_pool(&sc.grab);
        gev_close_extra_buffers(&sc.grab);
    }
    // The queues are closed after the records are gone, since releasing the caller's elements
    // still searches both queues.
    CloseImageQueue(index);
}

void StreamReleaseRing(uint8_t index)
{
    if (index >= GEV_MAX_CAMERAS)
        return;
    // Takes just the ring mutex, so it must not run while an acquisition still uses the table.
    std::lock_guard<std::mutex> lock(cam_param[index].ring_mutex);
    gev_close_ring_buffer(&stream_cameras[index].grab);
}

void InitImageQueue(uint8_t index)
{
    if (index >= GEV_MAX_CAMERAS)
        return;
    queue_record& q = stream_cameras[index].queues;
    deque_init(&q.free_queue);
    deque_init(&q.deliver_queue);
    // RING_NOT_LINKED in both ends means that the deferred list is empty. It cannot be mistaken
    // for an entry, because GEVSetRingBuffer stops the table short of that number.
    q.deferred_first = q.deferred_last = RING_NOT_LINKED;
}

void CloseImageQueue(uint8_t index)
{
    if (index >= GEV_MAX_CAMERAS)
        return;
    queue_record& q = stream_cameras[index].queues;
    deque_close(&q.free_queue);
    deque_close(&q.deliver_queue);
    q.deferred_first = q.deferred_last = RING_NOT_LINKED;
}

void InitTimeStats(uint8_t index)
{
    if (index < GEV_MAX_CAMERAS)
        ResetTimeStats(&stream_cameras[index].fps, stream_tick_ms(), 1000);
}

void CloseTimeStats(uint8_t index)
{
    if (index < GEV_MAX_CAMERAS)
        ResetTimeStats(&stream_cameras[index].fps, 0, 1000);
}

// Returns 0 on success and a nonzero code on failure. A queue_now of 0 is meant for a user ring,
// where a record enters the free queue when the caller queues its index.
int InitImageBuffer(uint8_t index, uint32_t payload_size, uint32_t packet_payload, uint8_t queue_now)
{
    if (index >= GEV_MAX_CAMERAS)
        return 12;
    std::lock_guard<std::mutex> lock(cam_param[index].ring_mutex);
    if (stream_cameras[index].grab.pool)
        return 12; // a second pool would orphan the records of the first
    return init_image_pool(&stream_cameras[index].grab, payload_size, packet_payload, queue_now != 0);
}

void CloseImageBuffer(uint8_t index)
{
    if (index >= GEV_MAX_CAMERAS)
        return;
    std::lock_guard<std::mutex> lock(cam_param[index].ring_mutex);
    // The elements go first. They depend on the pool: without it GEVAddRingBufferElementEx refuses
    // new ones and GEVQueueRingBuffer no longer looks them up.
    close_extra_ring_records(stream_cameras[index]);
    close_image_pool(&stream_cameras[index].grab);
}

double GetFpsFromTimeStats(uint8_t index)
{
    if (index >= GEV_MAX_CAMERAS)
        return 0.0;
    return fps_from_stats(&stream_cameras[index].grab, &stream_cameras[index].fps);
}

// With an index out of range neither output is written, so the caller should set them beforehand.
void GetTimeStats(uint8_t index, uint32_t* frames, uint32_t* ms)
{
    if (index < GEV_MAX_CAMERAS)
        time_stats(&stream_cameras[index].grab, &stream_cameras[index].fps, frames, ms);
}

// ---- stream channel ----

GEV_STATUS GEVOpenStreamChannel(uint8_t cam_nr, uint32_t adapter_ip, uint16_t port, uint32_t multicast_group)
{
    // Order of the work: find address and port, replace an old channel, make the socket, tell the
    // camera, and store the result in the camera record at the very end. A call that fails on the
    // way leaves stream_socket at 0.
    return WithOpenCamera(cam_nr, [&](cancam_param& p) -> GEV_STATUS {
        GEV_STATUS status;
        // A monitor (no control access) joins the stream as the camera is set up; it may read
        // the camera's registers but writes none.
        const bool monitor = p.access_mode == GEV_ACCESS_NONE;
        if (monitor)
        {
            // What the caller passed as port and group is replaced by what the camera reports,
            // because a monitor must listen where the stream already goes.
            uint32_t value = 0;
            if ((status = read_reg(cam_nr, 0x0D00, &value)) != STATUS_SUCCESS)
                return status;
            port = uint16_t(value);
            if ((status = read_reg(cam_nr, 0x0D18, &value)) != STATUS_SUCCESS)
                return status;
            multicast_group = (value >> 28) == 0xE ? value : 0;
        }
        // An adapter address of 0 keeps the one already stored.
        if (adapter_ip)
            p.adapter_ip = adapter_ip;
        // Mind the byte orders: multicast_group is in host order and p.adapter_ip in network
        // order. So the group is converted here for the socket, and the adapter address further
        // down for the register.
        const uint32_t address = multicast_group ? htonl(multicast_group) : p.adapter_ip;
        char dotted[INET_ADDRSTRLEN] = "";
        in_addr a{};
        a.s_addr = address;
        inet_ntop(AF_INET, &a, dotted, sizeof dotted);
        log_camera(p, GEV_LOG_INFO, "[INFO] -Open stream channel.\n");
        log_camera(p, GEV_LOG_INFO, "[INFO] -Stream channel IP: %s\n", dotted);

        if (p.stream_socket > 0)
        {
            // A second open replaces the first channel; nothing may still read the old socket.
            GEVAcquisitionStopEx(cam_nr, 0);
            CloseSocket(p.stream_socket);
            p.stream_socket = 0;
        }
        const int fd = CreateSocket(address, htons(port), false, true, true);
        if (fd < 0)
            return STATUS_CANNOT_CREATE_SOCKET;
        // The errors after this point return through fail, since the descriptor is not yet stored
        // in the camera record and nobody else would close it.
        auto fail = [&](GEV_STATUS s) {
            CloseSocket(fd);
            return s;
        };
        if (multicast_group)
        {
            // The socket joins the group on the adapter that faces the camera; without the
            // membership the kernel would not ask the network for the group's datagrams.
            ip_mreq group{};
            group.imr_multiaddr.s_addr = htonl(multicast_group);
            group.imr_interface.s_addr = p.adapter_ip;
            if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0)
                return fail(STATUS_CANNOT_SET_SOCKET_OPT);
        }
        // The destination address is written before the port, so the camera knows where to send by
        // the time the port opens the stream. A failure here is just logged, while a failed write
        // of the port ends the call.
        if (!monitor &&
            write_reg(cam_nr, 0x0D18, multicast_group ? multicast_group : ntohl(p.adapter_ip)) != STATUS_SUCCESS)
            log_camera(p, GEV_LOG_WARNING,
                       "[WARNING] -Can't write to GevSCDA register to set stream channel ip address.\n");
        // Port 0 lets the kernel choose. The chosen number has to be known before the register
        // write below, since writing 0 there is how GEVCloseStreamChannel shuts the stream.
        if (port == 0)
        {
            port = SocketLocalPort(fd);
            if (port == 0)
                return fail(STATUS_CANNOT_CREATE_SOCKET);
        }
        log_camera(p, GEV_LOG_INFO, "[INFO] -Stream channel port: %d\n", int(port));
        if (!monitor && (status = write_reg(cam_nr, 0x0D00, port)) != STATUS_SUCCESS)
            return fail(status);
        uint32_t caps = 0;
        // A camera that does not answer this read is taken to have no source port. Where bit 31 is
        // set, the port the camera sends from is read, and then a failed read ends the open.
        if (read_reg(cam_nr, 0x092C, &caps) != STATUS_SUCCESS)
            p.stream_source_port = 0;
        else if (caps & 0x80000000u)
        {
            uint32_t source = 0;
            if ((status = read_reg(cam_nr, 0x0D1C, &source)) != STATUS_SUCCESS)
                return fail(status);
            p.stream_source_port = uint16_t(source);
            log_camera(p, GEV_LOG_INFO, "[INFO] -Stream channel source port: %d\n", int(uint16_t(source)));
            // A source port of 0 gives no target for the keep-alive. A failed send is logged and
            // does not prevent the open.
            if (uint16_t(source))
            {
                p.stream_keepalive_tick = GetTickCount();
                if (!send_keep_alive(fd, p.camera_ip, uint16_t(source)))
                    log_camera(p, GEV_LOG_ERROR, "[ERROR] -Send to stream channel source port. (%d)\n", errno);
            }
        }
        // The record is filled once nothing can fail any more, so it does not describe a half-open
        // channel.
        p.stream_port = port;
        p.multicast_group = multicast_group;
        p.stream_socket = fd;
        stream_cameras[p.index].learned_source_port = 0; // a new channel learns its port anew
        // A multicast monitor keeps port and group but not the socket, and closing it leaves the
        // group. GEVAcquisitionStartEx opens and joins again, and GEVAcquisitionStopEx closes
        // again, so the host receives the stream just while it is acquiring.
        if (monitor && multicast_group)
        {
            CloseSocket(fd);
            p.stream_socket = 0;
        }
        return STATUS_SUCCESS;
    });
}

GEV_STATUS GEVCloseStreamChannel(uint8_t cam_nr)
{
    return WithOpenCamera(cam_nr, [&](cancam_param& p) -> GEV_STATUS {
        // The stop joins the receive thread before its socket is closed below.
        if (p.receive_thread.joinable())
            GEVAcquisitionStopEx(cam_nr, 0);
        p.stream_source_port = 0;
        stream_cameras[p.index].learned_source_port = 0;
        // The camera's stream belongs to whoever controls it: a monitor only leaves. A camera
        // whose connection is lost is not told: the write would wait out its time-outs.
        const bool tell_camera =
            p.access_mode != GEV_ACCESS_NONE && p.connection_status.load() == GEV_CONNECTED;
        // The status of the register write is kept for the return value, but the socket is closed
        // whether the camera took the write or not.
        const GEV_STATUS status = tell_camera ? write_reg(cam_nr, 0x0D00, 0) : GEV_STATUS{STATUS_SUCCESS};
        if (p.stream_socket > 0)
            CloseSocket(p.stream_socket);
        p.stream_socket = 0;
        return status;
    });
}

// ---- acquisition ----

GEV_STATUS GEVAcquisitionStartEx(uint8_t cam_nr, uint32_t frames, uint32_t payload_size, uint32_t width,
                                 uint32_t height, uint32_t pixel_format)
{
    // Reads the packet layout from the camera, prepares the socket, sets up the engine, and then
    // starts either the driver or the receive thread with its pool. payload_size must not be 0;
    // width, height and pixel_format may be, as GEVAcquisitionStart passes them.
    return WithOpenStreamCamera(cam_nr, [&](cancam_param& p, stream_camera& sc) -> GEV_STATUS {
        grab_record& g = sc.grab;
        // This comes before the lock because GEVAcquisitionStopEx takes the same mutex, which is
        // not recursive. A pool without a thread counts as an acquisition too: a second pool must
        // not be laid over it.
        if (p.receive_thread.joinable() || g.pool)
            GEVAcquisitionStopEx(cam_nr, 0); // a new start ends the previous acquisition
        std::lock_guard<std::mutex> lock(p.acq_mutex);
        deque_rearm(&sc.queues.deliver_queue); // the last stop's cancel ends no wait of this run

        p.payload_size = payload_size;
        p.frames_to_grab = frames;
        // A rate of 0.0 means not worked out yet; the stop then computes it, and GEVGetImageFPS
        // does not return a rate from the previous run.
        p.frame_rate = 0.0;
        ResetTimeStats(&sc.fps, stream_tick_ms(), 1000);
        gev_init_grab_counters(&g);
        sc.host_drops = 0;
        g.pixel_format = pixel_format;
        g.cam_index = p.index;

        GEV_STATUS status;
        // Bytes of each packet that are not payload: 20 for IP, 8 for UDP, and the GVSP header of
        // 8 bytes in the short form or 20 in the extended one, so 36 or 48.
        uint32_t overhead = p.version_major < 2 ? 36 : 48;
        uint32_t caps = 0, config = 0;
        // The configuration is read just when the capability word announces it. If a step fails
        // the configuration counts as unknown: that is not an error, and a version 2 camera is
        // then reckoned with the larger overhead of 48.
        const bool config_known = read_reg(cam_nr, 0x092C, &caps) == STATUS_SUCCESS && (caps & 0x40000002u) &&
                                  read_reg(cam_nr, 0x0960, &config) == STATUS_SUCCESS;
        const bool extended_ids = config_known && (config & 0x40000000u);
        // A version 2 camera set to 16-bit ids sends the short header. Leaving 48 here would make
        // the payload per packet 12 bytes too small, and data would land at wrong offsets.
        if (config_known && p.version_major >= 2 && !extended_ids)
            overhead = 36;
        // The id form the stream must use: 16-bit below version 2, else as configured (either
        // when the configuration could not be read).
        uint8_t expected_mode = BLOCK_ID_MODE_16BIT;
        if (p.version_major >= 2)
            expected_mode = !config_known ? BLOCK_ID_MODE_UNKNOWN
                            : extended_ids ? BLOCK_ID_MODE_EXTENDED
                                           : BLOCK_ID_MODE_16BIT;
        uint32_t sc_caps = 0, sc_config = 0;
        uint8_t extra = 0;
        // The extra packet data counts when the camera both offers it and has it switched on. If
        // one of the two reads fails, extra stays 0 and the start goes on.
        if (read_reg(cam_nr, 0x0D20, &sc_caps) == STATUS_SUCCESS &&
            read_reg(cam_nr, 0x0D24, &sc_config) == STATUS_SUCCESS)
            extra = (sc_caps & 0x80) && (sc_config & 0x80) ? 1 : 0;
        uint32_t scps = 0;
        if ((status = read_reg(cam_nr, 0x0D04, &scps)) != STATUS_SUCCESS)
            return status;
        // The low half of the register is the packet size; the upper bits are cut off because they
        // are not part of it.
        const uint32_t packet_size = scps & 0xFFFF;
        const uint32_t cut = overhead + (extra ? 19 : 0);
        // Also keeps the subtraction below from wrapping around. A packet size of 1500 leaves 1464
        // bytes with the short header and 1452 with the extended one, or 1433 with the extended
        // one and extra data.
        if (packet_size <= cut || payload_size == 0)
            return STATUS_INVALID_PARAMETER; // no payload per packet: nothing could be received
        const uint32_t packet_payload = packet_size - cut;

        log_camera(p, GEV_LOG_INFO, "[INFO] -Width: %d\n", int(width));
        log_camera(p, GEV_LOG_INFO, "[INFO] -Height: %d\n", int(height));
        log_camera(p, GEV_LOG_INFO, "[INFO] -PixelFormat: 0x%08X\n", pixel_format);
        // Bits 16 to 23 of a pixel format code hold the bits per pixel: 0x01080001 gives 8.
        log_camera(p, GEV_LOG_INFO, "[INFO] -BitsPerPixel: %d\n", int((pixel_format >> 16) & 0xFF));
        log_camera(p, GEV_LOG_INFO, "[INFO] -PayloadSize: %d\n", int(payload_size));
        log_camera(p, GEV_LOG_INFO, "[INFO] -PayloadPacketSize: %d\n", int(packet_payload));
        log_camera(p, GEV_LOG_INFO, "[INFO] -Number of payload packets: %d\n",
                   int(packets_for(payload_size, packet_payload)));
        uint32_t delay = 0;
        if ((status = read_reg(cam_nr, 0x0D08, &delay)) != STATUS_SUCCESS)
            return status;
        log_camera(p, GEV_LOG_INFO, "[INFO] -PacketDelay: %d\n", int(delay));

        // GEVOpenStreamChannel and the last stop closed a multicast monitor's socket, so it is
        // opened here from the stored port and group. The descriptor goes into the record after
        // the join succeeded; until then the error path has to close it.
        if (p.access_mode == GEV_ACCESS_NONE && p.multicast_group && p.stream_socket <= 0)
        {
            const int fd = CreateSocket(htonl(p.multicast_group), htons(p.stream_port), false, true, true);
            if (fd < 0)
                return STATUS_CANNOT_CREATE_SOCKET;
            ip_mreq group{};
            group.imr_multiaddr.s_addr = htonl(p.multicast_group);
            group.imr_interface.s_addr = p.adapter_ip;
            if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0)
            {
                CloseSocket(fd);
                return STATUS_CANNOT_SET_SOCKET_OPT;
            }
            p.stream_socket = fd;
        }
        if (!filter_active(p))
        {
            if (p.stream_socket <= 0)
            {
                log_camera(p, GEV_LOG_ERROR, "[ERROR] -Stream channel is not open.\n");
                return STATUS_CANNOT_CREATE_SOCKET;
            }
            // A nonzero size tells that this camera has received before. Datagrams that arrived
            // since then belong to no block of this run and are thrown away before the buffer,
            // which the last stop shrank, is sized again.
            const bool reuse = p.stream_rcvbuf_size != 0;
            if (reuse)
                FlushStreamSocket(p.stream_socket, packet_payload + kReceiveHeadroom);
            p.stream_rcvbuf_size = SizeStreamReceiveBuffer(p.stream_socket, payload_size);
            int got = 0;
            socklen_t len = sizeof got;
            int err = getsockopt(p.stream_socket, SOL_SOCKET, SO_RCVBUF, &got, &len);
            if (reuse)
                log_camera(p, GEV_LOG_PROTOCOL_TRACE,
                           "Reusing socket. forcing %d of network stack buffers (err=%d)\n", got, err);
            else
                log_camera(p, GEV_LOG_PROTOCOL_TRACE, "First socket use. %d of network stack buffers (err=%d)\n", got,
                           err);
        }

        // Filled on both paths although just the driver is given it, because the engine's set-up
        // below takes the resend values from it.
        FILTER_START_RECORD start{};
        start.width = width;
        start.height = height;
        start.camera_ip = p.camera_ip;
        start.stream_port = p.stream_port;
        start.control_port = p.ctrl_port;
        start.pixel_format = pixel_format;
        start.destination_ip = p.multicast_group ? htonl(p.multicast_group) : p.adapter_ip;
        start.payload_size = payload_size;
        // The cast loses nothing: packet_payload is smaller than packet_size, which was masked to
        // 16 bits.
        start.bytes_per_packet = uint16_t(packet_payload);
        start.resend_on = sc.resend_on;
        start.resend_limit = sc.resend_limit;
        start.filter_number = p.filter_number;
        start.image_wait_ms = p.image_wait_ms;
        start.extra_packet = extra;

        grab_setup setup;
        setup.payload_size = payload_size;
        setup.width = width;
        setup.height = height;
        setup.pixel_format = pixel_format;
        setup.resend_enabled = start.resend_on;
        setup.resend_limit = start.resend_limit;
        setup.packet_timeout_ms = p.receive_timeout_ms;
        setup.packet_payload = packet_payload;
        setup.extra_packet = extra;
        // With BLOCK_ID_MODE_UNKNOWN the engine is told that either id form may come; with the
        // other two the form is fixed by the camera's configuration.
        setup.expected_mode = expected_mode;
        setup.gev_version = p.version_major;
        gev_setup_parameters(&g, setup);

        if (filter_active(p))
        {
            // The two settings are passed on before the start order. If the driver refuses one,
            // that is logged and the start still goes ahead; whether the call succeeds is decided
            // by the start order alone.
            FILTER_SWITCH_RECORD order{p.filter_number, g.out_of_order_allowance.load()};
            if (FilterSetup(p.filter_handle, FILTER_REQ_OUT_OF_ORDER, &order) != STATUS_SUCCESS)
                log_camera(p, GEV_LOG_ERROR, "[ERROR] -Can't set packets out of order in driver.\n");
            FILTER_BUFFER_COUNT_RECORD count{p.filter_number, 0, g.buffer_count};
            if (FilterSetup(p.filter_handle, FILTER_REQ_BUFFER_COUNT, &count) != STATUS_SUCCESS)
                log_camera(p, GEV_LOG_ERROR, "[ERROR] -Can't set buffer count in driver.\n");
            status = FilterDo(p.filter_handle, FILTER_REQ_START, &start);
            // The flag stays set when the driver did not start, so that later deliveries on the
            // socket path do not wait for blocks.
            if (status == STATUS_SUCCESS)
                p.acquisition_stopped = 0;
        }
        else
        {
            log_camera(p, GEV_LOG_INFO, "[INFO] -Allocate ring buffer for %d images. (ring=%d)\n", int(g.buffer_count),
                       int(g.ring_count));
            bool failed;
            {
                // The pool appears under the ring mutex, because the ring calls look at g.pool
                // under it to choose between queueing at once and deferring.
                std::lock_guard<std::mutex> ring_lock(p.ring_mutex);
                // Without a user ring the records are queued at once. With one, just the buffers
                // that the caller queued before the start are moved in by QueueDeferredBuffers;
                // the others stay out until GEVQueueRingBuffer.
                failed = init_image_pool(&g, payload_size, packet_payload, g.ring == nullptr) != 0;
                if (!failed && g.ring)
                    QueueDeferredBuffers(&g);
            }
            log_camera(p, GEV_LOG_INFO, "[INFO] -Allocate index buffer for images.\n");
            // The short circuit skips this step after a failed pool. Either failure ends in the
            // same clean-up, so the next start finds no leftover pool.
            failed = failed || gev_init_extra_buffers(&g) != 0;
            if (failed)
            {
                std::lock_guard<std::mutex> ring_lock(p.ring_mutex);
                gev_close_extra_buffers(&g);
                close_image_pool(&g);
                return STATUS_CANNOT_ALLOC_MEMORY;
            }
            // Restarted before the receive thread exists, as that thread advances the id with its
            // resend requests.
            cam_resend[p.index].request_id = 1;
            open_receive_ring(p, sc, payload_size, packet_size);
            // Cleared before the thread is created, since this flag is how a stop reaches it.
            // Cleared afterwards, it could also undo the stop of another caller.
            p.acquisition_stopped = 0;
            try
            {
                p.receive_thread = std::thread(ReceiveThread, p.index, StreamSocketDrops(p.stream_socket));
            }
            catch (const std::system_error&)
            {
                // std::thread throws if the system cannot give a thread. The steps above are
                // undone in reverse, so the camera is stopped again with no ring and no pool; the
                // socket stays open for another try.
                p.acquisition_stopped = 1;
                sc.receive_ring.close();
                std::lock_guard<std::mutex> ring_lock(p.ring_mutex);
                gev_close_extra_buffers(&g);
                close_image_pool(&g);
                return STATUS_CANNOT_START_THREAD;
            }
            log_camera(p, GEV_LOG_THREAD_TRACE, "Launched grab thread %p\n", static_cast<void*>(&p.receive_thread));
            status = STATUS_SUCCESS;
        }
        log_clock(p, "Start");
        return status;
    });
}

GEV_STATUS GEVAcquisitionStart(uint8_t cam_nr, uint32_t frames)
{
    return WithOpenCamera(cam_nr, [&](cancam_param& p) -> GEV_STATUS {
        // Takes the payload size of the last start or, without one, the size of the camera's
        // memory buffer. The buffer is grown if needed because GEVGetImage copies into it.
        const uint32_t payload = p.payload_size ? p.payload_size : p.memory_size;
        if (!p.memory_buffer || p.memory_size < payload)
        {
            if (GEVSetMemorySize(cam_nr, payload) != STATUS_SUCCESS || !p.memory_buffer)
            {
                log_camera(p, GEV_LOG_ERROR, "[ERROR] -Can't alloc memory. PayloadSize = %d\n", int(payload));
                return STATUS_CANNOT_ALLOC_MEMORY;
            }
        }
        // Width, height and pixel format are passed as 0, as this call is not told the geometry.
        const GEV_STATUS status = GEVAcquisitionStartEx(cam_nr, frames, payload, 0, 0, 0);
        if (status != STATUS_SUCCESS)
            gev_log_library(GEV_LOG_INFO, "[INFO] -AcquisitionStartExInternal (0x%08X)\n", status);
        return status;
    });
}

GEV_STATUS GEVAcquisitionStopEx(uint8_t cam_nr, uint32_t reserved)
{
    // The order is: set the flag, wake whoever waits, and only then take the mutex and tear down.
    // Stopping twice is allowed; the second call finds no thread or pool and releases nothing
    // more.
    return WithOpenStreamCamera(cam_nr, [&](cancam_param& p, stream_camera& sc) -> GEV_STATUS {
        grab_record& g = sc.grab;
        log_camera(p, GEV_LOG_PROTOCOL_TRACE, "GEVAcquisitionStopEx(%d, %d)\n", int(cam_nr), int(reserved));
        // A delivery waiting for the next block holds the acquisition mutex: wake it, so that the
        // stop does not wait out the image time-out.
        const uint32_t was_stopped = p.acquisition_stopped.exchange(1);
        // The cancel lasts beyond the waits of this moment, until GEVAcquisitionStartEx rearms the
        // queue.
        deque_cancel(&sc.queues.deliver_queue);
        // The thread waits either on the packet ring or on the socket, so both get a wake-up. A
        // run that was already marked stopped has had its wake-up, and the driver path has no
        // thread here.
        if (!was_stopped && !filter_active(p))
        {
            sc.receive_ring.wake();
            wake_receive_thread(p);
        }
        std::lock_guard<std::mutex> lock(p.acq_mutex);
        log_camera(p, GEV_LOG_PROTOCOL_TRACE, "Ready to set KillGrab (currently %d)\n", int(was_stopped));
        if (filter_active(p))
        {
            FILTER_START_RECORD stop{};
            stop.filter_number = p.filter_number;
            GEV_STATUS status = FilterDo(p.filter_handle, FILTER_REQ_STOP, &stop);
            if (status != STATUS_SUCCESS)
                return status; // the driver's own status, not a bare 1
            FILTER_STATISTICS_RECORD stats{};
            stats.filter_number = p.filter_number;
            if (FilterQuery(p.filter_handle, FILTER_REQ_STATISTICS, &stats) == STATUS_SUCCESS)
            {
                // The driver keeps its own counts; they are copied over so that the summary below
                // reads the same fields on both paths. If the query fails, the summary shows what
                // the engine had.
                g.frames = stats.frames;
                g.lost_frames = stats.lost_frames;
                g.dropped_blocks = stats.blocks_dropped;
                g.packet_errors += stats.packet_errors;
            }
        }
        else
            stop_socket_path(p.index);
        // Closing the socket leaves the multicast group, so the switch need not deliver the stream
        // between acquisitions. The port and group stay stored for the next start.
        if (p.access_mode == GEV_ACCESS_NONE && p.multicast_group && p.stream_socket > 0)
        {
            CloseSocket(p.stream_socket);
            p.stream_socket = 0;
        }
        int lu, lh, pu, ph;
        // The "%02d" in the log keeps the leading zero of the hundredths: 1 lost frame in 2000
        // gives 5 and prints as 0.05.
        percent(g.lost_frames, g.frames, &lu, &lh);
        log_camera(p, GEV_LOG_INFO, "[INFO] -Frames: %d, Errors: %d Lost: %d.%02d %%\n", int(g.frames),
                   int(g.lost_frames), lu, lh);
        // The nominal number of packets, from the packets per block and the frame count, not a
        // count of received ones. It is multiplied in 64 bits because long runs exceed 32.
        const unsigned long long packets = (unsigned long long)g.packets_per_block * g.frames;
        percent(g.packet_errors, packets, &pu, &ph);
        log_camera(p, GEV_LOG_INFO, "[INFO] -Packets: %llu Errors: %d Lost: %d.%02d %%\n", packets,
                   int(g.packet_errors), pu, ph);
        if (g.dropped_blocks)
            log_camera(p, GEV_LOG_INFO, "[INFO] -Data blocks discarded on device side: %d\n", int(g.dropped_blocks));
        if (const uint64_t drops = sc.host_drops.load())
            log_camera(p, GEV_LOG_INFO, "[INFO] -Datagrams dropped by this host before reception: %llu\n",
                       (unsigned long long)drops);
        GEV_INCOMPLETE_BLOCKS incomplete{};
        read_incomplete_blocks(g, incomplete);
        if (incomplete.total())
            log_camera(p, GEV_LOG_INFO,
                       "[INFO] -Incomplete blocks: %u (host dropped datagrams %u, resend budget spent %u, pushed out "
                       "for want of a free record %u, resend unanswered %u, answers after the time-out %u, not "
                       "asked for %u, cut short by the stop %u)\n",
                       incomplete.total(), incomplete.host_dropped, incomplete.budget_spent, incomplete.pushed_out,
                       incomplete.unanswered, incomplete.timed_out, incomplete.not_asked, incomplete.stopped);
        // A rate that GEVGetImageFPS has already worked out is kept; otherwise it comes from the
        // time statistics.
        double rate = p.frame_rate;
        if (rate == 0.0)
            rate = fps_from_stats(&g, &sc.fps);
        // Rounds to tenths before splitting, so that 29.96 becomes 300 tenths and prints as 30.0
        // rather than 29.10.
        const int tenths = int(rate * 10.0 + 0.5);
        log_camera(p, GEV_LOG_INFO, "[INFO] -%d.%d fps\n", tenths / 10, tenths % 10);
        log_clock(p, "Stop");
        return STATUS_SUCCESS;
    });
}

GEV_STATUS GEVAcquisitionStop(uint8_t cam_nr) { return GEVAcquisitionStopEx(cam_nr, 0); }

// ---- delivery ----

GEV_STATUS GEVGetImageBuffer(uint8_t cam_nr, GEV_IMAGE_HEADER* header, void* buffer)
{
    // There is no size parameter, so the caller must provide room for the payload size of the
    // acquisition: that much may be written, even for an incomplete block.
    return WithOpenCamera(cam_nr, [&](cancam_param& p) -> GEV_STATUS {
        if (!buffer)
            return STATUS_INVALID_PARAMETER;
        std::lock_guard<std::mutex> lock(p.acq_mutex);
        return get_image(p.index, header, static_cast<uint8_t*>(buffer), nullptr);
    });
}

static GEV_STATUS get_into_memory(uint8_t cam_nr, uint32_t offset, GEV_IMAGE_HEADER* header, uint32_t* size)
{
    // The mutex is held from the size check to the end of the copy, so a new start cannot change
    // the payload size in between.
    return WithOpenStreamCamera(cam_nr, [&](cancam_param& p, stream_camera& sc) -> GEV_STATUS {
        std::lock_guard<std::mutex> lock(p.acq_mutex);
        // The two paths keep their payload size in different places, and this picks the one that
        // get_image will write. The sum is taken in 64 bits, since an offset near 0xFFFFFFFF plus
        // the payload would wrap to a small number and pass.
        const uint32_t payload = filter_active(p) ? p.payload_size : sc.grab.payload_size;
        // The camera's memory buffer must hold the block at that offset.
        if (!p.memory_buffer || uint64_t(offset) + payload > p.memory_size)
            return STATUS_INVALID_PARAMETER;
        return get_image(p.index, header, p.memory_buffer + offset, size);
    });
}

GEV_STATUS GEVGetImage(uint8_t cam_nr, GEV_IMAGE_HEADER* header) { return get_into_memory(cam_nr, 0, header, nullptr); }

GEV_STATUS GEVGrabImageLegacy(uint8_t cam_nr, uint32_t offset, uint32_t* size)
{
    // The caller gets no header here, but it is stored on the way and can be fetched with
    // GEVGetImageHeaderLegacy.
    return get_into_memory(cam_nr, offset, nullptr, size);
}

GEV_STATUS GEVGetImageRingBuffer(uint8_t number, GEV_IMAGE_HEADER* header, uint16_t* buffer_index)
{
    // Delivers without copying: the caller gets the index of the record and reads its own buffer.
    // Who owns the record afterwards depends on the one-shot setting and on the block's result.
    return WithStreamNumber(number, [&](cancam_param& p, stream_camera& sc) -> GEV_STATUS {
        GEV_STATUS status;
        std::lock_guard<std::mutex> lock(p.acq_mutex);
        if (filter_active(p))
        {
            FILTER_HEADER_RECORD rec{};
            rec.filter_number = p.filter_number;
            if ((status = FilterQuery(p.filter_handle, FILTER_REQ_HEADER, &rec)) != STATUS_SUCCESS)
                return status;
            store_last_header(p, rec.header, header);
            // The driver path has no ring records, so the number of the filter is given in place
            // of a buffer index.
            if (buffer_index)
                *buffer_index = p.filter_number;
            log_camera(p, GEV_LOG_THREAD_TRACE, "Pulled ring buffer item #%d from driver\n", int(p.filter_number));
            return STATUS_SUCCESS;
        }
        if (!sc.grab.pool)
            return STATUS_STREAM_BUFFERS_MISSING;
        image_record* r = p.acquisition_stopped.load() ? deque_pop_front(&sc.queues.deliver_queue)
                                                       : deque_pop_timed(&sc.queues.deliver_queue, p.image_wait_ms);
        if (!r)
        {
            log_camera(p, GEV_LOG_THREAD_TRACE, "No images in queue, connection status = %d\n",
                       int(p.connection_status.load()));
            return p.connection_status.load() ? STATUS_HEARTBEAT_READ_ERROR : STATUS_TIMEOUT;
        }
        // Header, index and result are taken from the record first, because below it may go back
        // to the engine or be deleted.
        store_last_header(p, r->header, header);
        if (buffer_index)
            *buffer_index = r->buffer_index;
        log_camera(p, GEV_LOG_THREAD_TRACE, "Pulled ring buffer item #%d\n", int(r->buffer_index));
        status = BlockResult(r);
        if (p.one_shot_buffers && status != STATUS_SUCCESS)
        {
            // One-shot buffers: an incomplete block is not handed over; its buffer takes the next one.
            set_record_owner(r, RECORD_FREE);
            // At the front, so that the same buffer is filled next. The caller still learns index,
            // header and error status, but must not treat the buffer as its own.
            deque_push_front(&sc.queues.free_queue, r);
        }
        else if (p.one_shot_buffers)
        {
            // The filled buffer is the caller's again for good; its record goes away.
            std::lock_guard<std::mutex> ring_lock(p.ring_mutex);
            // An element's record is deleted here and its index becomes free for a later element.
            // To have the buffer filled again, the caller adds it anew.
            if (!forget_extra_record(p.index, r))
                set_record_owner(r, RECORD_WITH_CALLER); // a pool record stays until the pool goes
        }
        else
            set_record_owner(r, RECORD_WITH_CALLER);
        // Outside one-shot operation an incomplete block goes to the caller as well. Its record
        // stays out of circulation until GEVQueueRingBuffer is called with its index, so skipping
        // that after an error drains the ring.
        return status;
    });
}

GEV_STATUS GEVGetImageFPS(uint8_t number, double* fps)
{
    return WithStreamNumber(number, [&](cancam_param& p, stream_camera& sc) -> GEV_STATUS {
        GEV_STATUS status;
        if (!fps)
            return STATUS_INVALID_PARAMETER;
        // After a stop the last rate worked out is returned as it stands, instead of one that
        // sinks with the time since the last frame.
        if (p.acquisition_stopped.load() && p.frame_rate != 0.0)
        {
            *fps = p.frame_rate;
            return STATUS_SUCCESS;
        }
        if (filter_active(p))
        {
            FILTER_STATISTICS_RECORD stats{};
            stats.filter_number = p.filter_number;
            if ((status = FilterQuery(p.filter_handle, FILTER_REQ_STATISTICS, &stats)) != STATUS_SUCCESS)
                return status;
            {
                // The two values belong together, so they are written under the lock of the
                // statistics.
                std::lock_guard<std::mutex> lock(sc.fps.lock);
                sc.fps.last_frames = uint32_t(stats.frames_counted);
                sc.fps.last_ticks = stats.frames_ms;
            }
            // 300 frames in 10000 ms give 1000 / 33.3 = 30 fps. With no frames or no time the
            // answer is 0.0, which avoids dividing by zero.
            p.frame_rate = stats.frames_counted && stats.frames_ms
                               ? 1000.0 / (double(stats.frames_ms) / double(stats.frames_counted))
                               : 0.0;
        }
        else
            p.frame_rate = fps_from_stats(&sc.grab, &sc.fps);
        *fps = p.frame_rate;
        return STATUS_SUCCESS;
    });
}

GEV_STATUS GEVCountErrorImages(uint8_t cam_nr, uint8_t on)
{
    return WithOpenCamera(cam_nr, [&](cancam_param& p) {
        p.count_error_images = on ? 1 : 0;
        return STATUS_SUCCESS;
    });
}

GEV_STATUS GEVGetImageHeaderLegacy(uint8_t number, GEV_IMAGE_HEADER* header)
{
    return WithStreamNumber(number, [&](cancam_param& p, stream_camera&) -> GEV_STATUS {
        if (!header)
            return STATUS_INVALID_PARAMETER;
        // The driver is asked for its header, while the socket path returns the one that the last
        // delivery stored. So on that path this call belongs after a delivery.
        if (filter_active(p))
        {
            FILTER_HEADER_RECORD rec{};
            rec.filter_number = p.filter_number;
            if (FilterQuery(p.filter_handle, FILTER_REQ_HEADER, &rec) != STATUS_SUCCESS)
                return STATUS_DRIVER_CALL_FAILED;
            *header = rec.header;
        }
        else
            memcpy(header, p.last_image_header, sizeof *header);
        if ((p.log_mask.load() & GEV_LOG_INFO) && (header->resend_requested || header->resend_received))
            log_camera(p, GEV_LOG_INFO, "[INFO] -Packet resend [BlockID %lld] -> requested: %d, received: %d packets\n",
                       (long long)header->block_id, int(header->resend_requested), int(header->resend_received));
        return STATUS_SUCCESS;
    });
}

// ---- user ring ----

GEV_STATUS GEVSetRingBuffer(uint8_t number, uint32_t, uint8_t* buffer)
{
    // Appends one buffer to the user ring. Its index is its position, so the first call gives 0
    // and the second 1. The pool gets one record per entry, which is why buffer_count follows
    // ring_count. The memory stays the caller's and must outlive its use.
    return WithStreamNumber(number, [&](cancam_param& p, stream_camera& sc) -> GEV_STATUS {
        grab_record& g = sc.grab;
        if (filter_active(p))
            return STATUS_NOT_SUPPORTED;
        if (!buffer)
            return STATUS_INVALID_PARAMETER;
        std::lock_guard<std::mutex> lock(p.ring_mutex);
        // A pool that exists was made for the present table, so the table may change just between
        // acquisitions.
        if (g.pool)
            return STATUS_BUSY;
        // RING_NOT_LINKED is the mark for no entry and must not turn up as an index or as the
        // count itself.
        if (g.ring_count == RING_NOT_LINKED - 1)
            return STATUS_INVALID_PARAMETER;
        // The result goes to a local first: if realloc fails, the old table is still valid and
        // g.ring must keep pointing to it.
        auto* ring = static_cast<ring_entry*>(realloc(g.ring, (size_t(g.ring_count) + 1) * sizeof(ring_entry)));
        if (!ring)
            return STATUS_CANNOT_ALLOC_MEMORY;
        g.ring = ring;
        g.ring[g.ring_count].buffer = uint64_t(uintptr_t(buffer));
        // A new entry is not queued yet. The caller has to name it in GEVQueueRingBuffer before
        // the engine will fill it.
        g.ring[g.ring_count].link = RING_NOT_LINKED;
        ++g.ring_count;
        g.buffer_count = g.ring_count;
        return STATUS_SUCCESS;
    });
}

GEV_STATUS GEVAddRingBufferElementEx(uint8_t number, uint32_t size, uint8_t* buffer, uint16_t* buffer_index)
{
    // Adds a buffer to an existing pool, so an acquisition must have been started first. The
    // caller keeps ownership of the memory and must leave it valid until the element is removed,
    // delivered as a one-shot buffer, or dropped by a stop.
    return WithStreamNumber(number, [&](cancam_param& p, stream_camera& sc) -> GEV_STATUS {
        grab_record& g = sc.grab;
        if (filter_active(p))
            return STATUS_NOT_SUPPORTED;
        if (!buffer || size == 0)
            return STATUS_INVALID_PARAMETER;
        // The ring mutex guards the caller's elements; the acquisition mutex may be held for a
        // whole image wait by a delivery.
        std::lock_guard<std::mutex> lock(p.ring_mutex);
        if (!g.pool)
            return STATUS_STREAM_BUFFERS_MISSING;
        // The record must hold a whole block: the engine tables are sized for it.
        if (size < g.payload_size)
            return STATUS_INVALID_PARAMETER;
        auto& extras = extra_ring_records[p.index];
        for (const image_record* e : extras)
            if (e->data == buffer)
                return STATUS_BUSY; // one record per buffer
        // The lowest index no pool record and no live element uses, so that indexes stay unique
        // after removals and one-shot deliveries.
        uint32_t next_index = g.buffer_count;
        // The elements are in no order, so a pass that moved the index is followed by another.
        // With a buffer_count of 2 and elements 2 and 4 alive, the first pass moves from 2 to 3
        // and the second finds 3 unused. The loop also ends when the index reaches
        // RING_NOT_LINKED.
        for (bool taken = true; taken && next_index < RING_NOT_LINKED;)
        {
            taken = false;
            for (const image_record* e : extras)
                if (e->buffer_index == next_index)
                {
                    taken = true;
                    ++next_index;
                }
        }
        if (next_index >= RING_NOT_LINKED)
            return STATUS_INVALID_PARAMETER;
        auto* r = new (std::nothrow) image_record{};
        if (!r)
            return STATUS_CANNOT_ALLOC_MEMORY;
        r->packets = packets_for(size, g.packet_payload);
        // Sized for the larger of this buffer's packet count and that of the running stream, plus
        // one entry, and zeroed by calloc. A record without this table could not be filled, so it
        // is given up if the allocation fails.
        r->packet_state = static_cast<uint8_t*>(calloc(std::max(r->packets, g.packets_per_block) + 1, 1));
        if (!r->packet_state)
        {
            delete r;
            return STATUS_CANNOT_ALLOC_MEMORY;
        }
        r->buffer_index = uint16_t(next_index);
        r->data = buffer;
        r->data_size = size;
        r->user_buffer = true;
        r->packet_payload = g.packet_payload;
        r->last_packet_payload = last_packet_bytes(size, g.packet_payload);
        r->header.pixel_format = g.pixel_format;
        r->header.width = g.width;
        r->header.height = g.height;
        // The record is listed as an element and marked free before it enters the free queue,
        // because from that push on the receive thread may take it.
        extras.push_back(r);
        set_record_owner(r, RECORD_FREE);
        deque_push_back(&sc.queues.free_queue, r);
        // r can still be read after the push: records of this kind are deleted under the ring
        // mutex, which is held here.
        if (buffer_index)
            *buffer_index = r->buffer_index;
        return STATUS_SUCCESS;
    });
}

GEV_STATUS GEVAddRingBufferElement(uint8_t number, uint32_t size, uint8_t* buffer)
{
    return GEVAddRingBufferElementEx(number, size, buffer, nullptr);
}

GEV_STATUS GEVRemoveRingBufferElement(uint8_t number, uint8_t* buffer)
{
    return WithStreamNumber(number, [&](cancam_param& p, stream_camera& sc) -> GEV_STATUS {
        if (filter_active(p))
            return STATUS_NOT_SUPPORTED;
        std::lock_guard<std::mutex> lock(p.ring_mutex);
        // The buffer is searched by address in the free queue first, which finds pool records as
        // well as elements. Once unlinked, the engine can no longer take it.
        image_record* r = remove_buffer_from_deque(&sc.queues.free_queue, buffer);
        if (!r)
        {
            // An element the caller holds (delivered and not queued back) may go as well; one
            // the engine or the deliver queue holds may not.
            for (image_record* e : extra_ring_records[p.index])
                if (e->data == buffer && record_owner(e) == RECORD_WITH_CALLER)
                    r = e;
        }
        // Nothing has been removed on this return. With an empty free queue the answer is success
        // all the same, even when the engine still holds the element, so success alone does not
        // tell the caller that the buffer is free.
        if (!r)
            return deque_size(&sc.queues.free_queue) == 0 ? GEV_STATUS{STATUS_SUCCESS}
                                                          : GEV_STATUS{STATUS_INVALID_PARAMETER};
        // A pool record stays owned by the pool; it is simply no longer queued.
        if (!forget_extra_record(p.index, r))
            set_record_owner(r, RECORD_WITH_CALLER);
        return STATUS_SUCCESS;
    });
}

GEV_STATUS GEVReleaseRingBuffer(uint8_t number)
{
    return WithStreamNumber(number, [&](cancam_param& p, stream_camera& sc) -> GEV_STATUS {
        grab_record& g = sc.grab;
        if (filter_active(p))
            return STATUS_NOT_SUPPORTED;
        log_camera(p, GEV_LOG_PROTOCOL_TRACE, "GEVReleaseRingBuffer, had %d buffers\n", int(g.ring_count));
        std::lock_guard<std::mutex> lock(p.ring_mutex);
        // The pool's records use the buffers in the table, so the ring can be released after a
        // stop but not during an acquisition.
        if (g.pool)
            return STATUS_BUSY;
        gev_close_ring_buffer(&g);
        return STATUS_SUCCESS;
    });
}

GEV_STATUS GEVFlushRingBuffer(uint8_t number, uint16_t* indexes, uint32_t* capacity)
{
    return WithStreamNumber(number, [&](cancam_param& p, stream_camera& sc) -> GEV_STATUS {
        grab_record& g = sc.grab;
        if (filter_active(p))
            return STATUS_NOT_SUPPORTED;
        if (!capacity)
            return STATUS_INVALID_PARAMETER;
        log_camera(p, GEV_LOG_THREAD_TRACE, "Flushing buffers out of the ring\n");
        std::lock_guard<std::mutex> lock(p.ring_mutex);
        // Too few slots are worth a warning and nothing more; the flush still goes through.
        if (*capacity < g.ring_count)
            log_camera(p, GEV_LOG_WARNING,
                       "[WARNING] -Only %d slots to save flushed identifiers for up to %d buffers\n", int(*capacity),
                       int(g.ring_count));
        // Without an index array there is no room, and the call just counts. The buffers are
        // flushed even so.
        const uint32_t room = indexes ? *capacity : 0;
        if (!g.pool)
        {
            *capacity = FlushDeferredBuffers(&g, indexes, room);
            return STATUS_SUCCESS;
        }
        // The flushed records go back to the caller, who may queue them again.
        uint32_t n = 0;
        // Empties the free queue and counts beyond the room: with 5 queued records and 3 slots, 3
        // indexes are written and capacity becomes 5. The records held by the engine or waiting
        // for delivery are not touched.
        while (image_record* r = deque_pop_front(&sc.queues.free_queue))
        {
            set_record_owner(r, RECORD_WITH_CALLER);
            if (n < room)
                indexes[n] = r->buffer_index;
            ++n;
        }
        *capacity = n;
        return STATUS_SUCCESS;
    });
}

GEV_STATUS GEVQueueRingBuffer(uint8_t number, uint16_t buffer_index)
{
    // Gives a buffer back to be filled. With a pool it goes into the free queue right away;
    // without one it is noted in the deferred list, which the next start turns into queued
    // records.
    return WithStreamNumber(number, [&](cancam_param& p, stream_camera& sc) -> GEV_STATUS {
        grab_record& g = sc.grab;
        if (filter_active(p))
            return STATUS_NOT_SUPPORTED;
        log_camera(p, GEV_LOG_THREAD_TRACE, "Queueing back buffer %d into the ring\n", int(buffer_index));
        std::lock_guard<std::mutex> lock(p.ring_mutex);
        if (g.pool)
        {
            image_record* r = ring_record(p.index, buffer_index);
            // Reached for an index beyond pool and elements, for example that of a one-shot buffer
            // which was already handed over.
            if (!r)
                return STATUS_INVALID_PARAMETER;
            // Only the holder moves a record on: queueing one the engine is filling, or one
            // waiting for delivery, would put it in two lists at once.
            switch (record_owner(r))
            {
            case RECORD_FREE:
                return STATUS_SUCCESS; // already queued
            case RECORD_WITH_CALLER:
                // The owner changes before the push, because the receive thread may pop the record
                // immediately and set an owner of its own.
                set_record_owner(r, RECORD_FREE);
                deque_push_back(&sc.queues.free_queue, r);
                return STATUS_SUCCESS;
            default:
                return STATUS_BUSY;
            }
        }
        if (!g.ring || buffer_index >= g.ring_count)
            return STATUS_INVALID_PARAMETER;
        log_camera(p, GEV_LOG_PROTOCOL_TRACE, "Defer queueing of buffer %d (queue=%d..%d)\n", int(buffer_index),
                   int(sc.queues.deferred_first), int(sc.queues.deferred_last));
        DeferBuffer(&sc.queues, g.ring, g.ring_count, buffer_index);
        return STATUS_SUCCESS;
    });
}

GEV_STATUS GEVSetBufferCount(uint8_t number, uint16_t count)
{
    return WithStreamNumber(number, [&](cancam_param& p, stream_camera& sc) -> GEV_STATUS {
        grab_record& g = sc.grab;
        std::lock_guard<std::mutex> lock(p.ring_mutex);
        // The pool's size is fixed while it exists: its release walks exactly that many records.
        if (g.pool)
            return STATUS_BUSY;
        // The count takes effect when the next start makes its pool. A count of 0 makes a pool
        // without records and turns on one-shot operation, in which the buffers come from
        // GEVAddRingBufferElement and leave on delivery. Another count turns it off again.
        g.buffer_count = count;
        p.one_shot_buffers = count == 0 ? 1 : 0;
        return ForwardToFilterDriver(p, FILTER_REQ_BUFFER_COUNT,
                                     FILTER_BUFFER_COUNT_RECORD{p.filter_number, 0, count});
    });
}

GEV_STATUS GEVGetBufferCount(uint8_t cam_nr, uint16_t* count)
{
    return read_stream_value(cam_nr, count, [](const stream_camera& sc) { return sc.grab.buffer_count; });
}

GEV_STATUS GEVGetFreeBufferCount(uint8_t cam_nr, uint32_t* count)
{
    // Counts the records waiting to be filled. Those being filled, waiting for delivery or held by
    // the caller are not among them.
    return read_stream_value(cam_nr, count, [](stream_camera& sc) { return deque_size(&sc.queues.free_queue); });
}

GEV_STATUS GEVGetHostDrops(uint8_t cam_nr, uint64_t* count)
{
    return read_stream_value(cam_nr, count, [](stream_camera& sc) { return sc.host_drops.load(); });
}

GEV_STATUS GEVGetBlocksWithoutBuffer(uint8_t cam_nr, uint32_t* count)
{
    return read_stream_value(cam_nr, count, [](stream_camera& sc) { return sc.grab.blocks_without_buffer.load(); });
}

GEV_STATUS GEVGetLostBlocks(uint8_t cam_nr, uint64_t* count)
{
    return read_stream_value(cam_nr, count, [](stream_camera& sc) { return sc.grab.lost_blocks.load(); });
}

GEV_STATUS GEVGetIncompleteBlocks(uint8_t cam_nr, GEV_INCOMPLETE_BLOCKS* counts)
{
    return read_stream_value(cam_nr, counts, [](stream_camera& sc) {
        GEV_INCOMPLETE_BLOCKS read{};
        read_incomplete_blocks(sc.grab, read);
        return read;
    });
}

// ---- packet resend settings ----

GEV_STATUS GEVPacketResend(uint8_t cam_nr, uint32_t, uint64_t block_id, uint32_t first, uint32_t last)
{
    return WithOpenStreamCamera(cam_nr, [&](cancam_param& p, stream_camera& sc) -> GEV_STATUS {
        const grab_record& g = sc.grab;
        // An id above 0xFFFF does not fit the short form, so 0x10000 is sent as extended even if
        // the stream has not shown its mode yet. Smaller ids follow the mode of the stream.
        const int mode =
            g.mode == BLOCK_ID_MODE_EXTENDED || block_id > 0xFFFF ? BLOCK_ID_MODE_EXTENDED : BLOCK_ID_MODE_16BIT;
        // Uses the same function as the receive thread, so both share the camera's request id
        // counter. Its errno value is folded into one status; the log has the details.
        return stream_send_resend(reinterpret_cast<void*>(uintptr_t(p.index)), block_id, first, last, mode) == 0
                   ? STATUS_SUCCESS
                   : STATUS_SEND_ERROR;
    });
}

static GEV_STATUS resend_supported(uint8_t cam_nr)
{
    uint32_t caps = 0;
    GEV_STATUS status = read_reg(cam_nr, 0x0934, &caps);
    if (status != STATUS_SUCCESS)
        return status;
    // Bit 2 of this capability word tells whether the camera answers resend requests. A failed
    // read is returned as its own status, to keep it apart from a camera that cannot.
    return (caps & 0x4) ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED;
}

GEV_STATUS GEVSetPacketResend(uint8_t cam_nr, uint8_t on)
{
    return WithOpenStreamCamera(cam_nr, [&](cancam_param& p, stream_camera& sc) -> GEV_STATUS {
        GEV_STATUS status = resend_supported(cam_nr);
        if (status != STATUS_SUCCESS)
            return status;
        // Stored twice: sc.resend_on is what the next start copies, and the engine's copy changes
        // the acquisition that is running. The camera is asked first, so neither changes when it
        // does not support resends.
        sc.resend_on = on ? 1 : 0;
        sc.grab.resend_enabled = sc.resend_on;
        return ForwardToFilterDriver(p, FILTER_REQ_RESEND, FILTER_SWITCH_RECORD{p.filter_number, sc.resend_on});
    });
}

GEV_STATUS GEVGetPacketResend(uint8_t cam_nr, uint8_t* on)
{
    return WithOpenStreamCamera(cam_nr, [&](cancam_param&, stream_camera& sc) -> GEV_STATUS {
        if (!on)
            return STATUS_INVALID_PARAMETER;
        *on = 0;
        // The answer was set to 0 before this read, so a caller that ignores the status sees the
        // resend as off.
        GEV_STATUS status = resend_supported(cam_nr);
        if (status != STATUS_SUCCESS)
            return status;
        *on = sc.resend_on;
        return STATUS_SUCCESS;
    });
}

GEV_STATUS GEVSetPacketsOutOfOrder(uint8_t cam_nr, uint8_t allowance)
{
    return WithOpenStreamCamera(cam_nr, [&](cancam_param& p, stream_camera& sc) -> GEV_STATUS {
        // Goes straight to the engine's setting, which a start leaves alone and hands to the
        // driver again if that is in use.
        sc.grab.out_of_order_allowance = allowance;
        return ForwardToFilterDriver(p, FILTER_REQ_OUT_OF_ORDER, FILTER_SWITCH_RECORD{p.filter_number, allowance});
    });
}

GEV_STATUS GEVGetPacketsOutOfOrder(uint8_t cam_nr, uint8_t* allowance)
{
    return read_stream_value(cam_nr, allowance,
                             [](const stream_camera& sc) { return sc.grab.out_of_order_allowance.load(); });
}

// ---- filter driver switch ----

GEV_STATUS GEVInitFilterDriver(uint8_t cam_nr)
{
    return WithOpenStreamCamera(cam_nr, [&](cancam_param& p, stream_camera& sc) -> GEV_STATUS {
        // The driver path and the user ring exclude each other. This is one side of the rule; the
        // ring calls hold the other side by refusing while the driver is in use.
        if (sc.grab.ring)
        {
            log_camera(p, GEV_LOG_WARNING, "[WARNING] -Filter driver doesn't support user ring buffer.\n");
            return STATUS_NOT_SUPPORTED;
        }
        // Held so that the path does not change in the middle of a start, a stop or a delivery,
        // which choose their path under the same mutex.
        std::lock_guard<std::mutex> lock(p.acq_mutex);
        if (filter_active(p))
        {
            log_camera(p, GEV_LOG_WARNING, "[WARNING] -GEVInitFilterDriver already enabled\n");
            return STATUS_SUCCESS;
        }
        return open_driver(p.index);
    });
}

GEV_STATUS GEVCloseFilterDriver(uint8_t cam_nr)
{
    return WithOpenStreamCamera(cam_nr, [&](cancam_param& p, stream_camera& sc) -> GEV_STATUS {
        if (sc.grab.ring)
        {
            log_camera(p, GEV_LOG_WARNING, "[WARNING] -Filter driver doesn't support user ring buffer.\n");
            return STATUS_NOT_SUPPORTED;
        }
        // Waits for a delivery in progress, which may still be using the driver's handle.
        std::lock_guard<std::mutex> lock(p.acq_mutex);
        return close_driver(p.index);
    });
}

GEV_STATUS GEVGetFilterDriverVersion(uint8_t cam_nr, uint8_t* major, uint8_t* minor)
{
    return WithOpenStreamCamera(cam_nr, [&](cancam_param& p, stream_camera& sc) -> GEV_STATUS {
        if (sc.grab.ring)
            return STATUS_NOT_SUPPORTED;
        // Both numbers are zeroed before the driver is asked, so after a failure from here on the
        // caller reads 0.0. Either pointer may be null.
        if (major)
            *major = 0;
        if (minor)
            *minor = 0;
        if (!filter_active(p))
        {
            log_camera(p, GEV_LOG_INFO,
                       "[INFO] -GEVGetFilterDriverVersion: q7mGEVFilter driver is not open. Open driver with "
                       "GEVInitFilterDriver function.\n");
            return STATUS_CANNOT_OPEN_DRIVER;
        }
        FILTER_VERSION_RECORD rec{p.filter_number, 0};
        GEV_STATUS status = FilterQuery(p.filter_handle, FILTER_REQ_VERSION, &rec);
        if (status != STATUS_SUCCESS)
        {
            log_camera(p, GEV_LOG_INFO,
                       "[INFO] -GEVGetFilterDriverVersion: Can't read from q7mGEVFilter driver. Check if q7mGEVFilter "
                       "driver is installed.\n");
            return status;
        }
        if (major)
            *major = rec.major;
        if (minor)
            *minor = rec.minor;
        return STATUS_SUCCESS;
    });
}
