/*
 * Defines the per-camera tables and process-wide state, and the helpers that reset a record, look
 * up open cameras and hand out GVCP request ids. A camera number becomes a table index through
 * OpenCameraIndex, which consults cam_open, so a record is reached by number only while its flag
 * is set. Ids come either from a camera's own record or from a shared atomic counter; both follow
 * the same range rule.
 */
#include "camera_tables.h"

#include <cstring>

// Never destroyed: a library thread the exit hook could not stop may still use its record at
// exit, and a forked child that exits must not destroy condition variables that its parent's
// threads wait on (the destruction would wait for them for ever).
cancam_param (&cam_param)[GEV_MAX_CAMERAS] = *new cancam_param[1][GEV_MAX_CAMERAS];
cancam_resend cam_resend[GEV_MAX_CAMERAS];
cancam_grab* grab_parameter[GEV_MAX_CAMERAS];
cancam_common* queue_parameter[GEV_MAX_CAMERAS];
cancam_resend* resend_packet_parameter[GEV_MAX_CAMERAS];

std::atomic<uint8_t> cam_open[GEV_MAX_CAMERAS];
std::atomic<uint16_t> message_channel_port{0};
std::atomic<uint8_t> message_channel_enabled[GEV_MAX_CAMERAS];
std::atomic<uint32_t> message_camera_ip[GEV_MAX_CAMERAS];
std::atomic<GEV_EVENT_CALLBACK> event_callback[GEV_MAX_CAMERAS];
LibraryThread message_channel_thread;
std::atomic<int> message_channel_socket{0};
std::atomic<uint32_t> message_channel_stop{1};
std::atomic<uint32_t> action_request_id{1};
std::atomic<uint32_t> discovery_total_ms{0};
std::atomic<uint32_t> discovery_start_tick{0};
std::mutex message_channel_setup_mutex;

// Assigns field by field because the record holds mutexes and threads that must survive. Sockets,
// the filter handle and memory_buffer are overwritten, not released, so their owner must have
// closed or freed them before.
void ResetCameraRecord(cancam_param& p)
{
    p.ctrl_socket = 0;
    p.stream_socket = 0;
    p.ctrl_port = 0;
    p.stream_port = 0;
    p.adapter_ip = 0;
    p.camera_ip = 0;
    p.request_id = 1;
    p.stream_rcvbuf_size = 0;
    p.memory_buffer = nullptr;
    p.memory_size = 0;
    p.filter_in_use = 0;
    p.filter_handle = -1;
    std::memset(p.adapter_name, 0, sizeof p.adapter_name);
    p.heartbeat_stop = 0;
    p.cam_nr = 0;
    p.index = 0;
    p.acquisition_stopped = 1;
    p.ip_config_changed = 0;
    p.ns_per_tick = 0.0;
    p.ack_timeout_ms = 200;
    p.retry_count = 3;
    p.heartbeat_period_ms = 0;
    p.payload_size = 0;
    p.receive_timeout_ms = 200;
    p.image_wait_ms = 1000;
    // These two hold the same 200 ms as ack_timeout_ms, split as SetAckTimeout does it; change the
    // three together.
    p.ack_timeout_s = 0;
    p.ack_timeout_us = 200000;
    p.log_callback = nullptr;
    std::memset(p.last_image_header, 0, sizeof p.last_image_header);
    p.connection_status = GEV_CONNECTED;
    p.closing = 0;
    p.log_mask = 7;
    p.access_mode = 0;
    p.frames_to_grab = 0;
    p.multicast_group = 0;
    p.frame_rate = 0.0;
    p.action_caps = 0;
    p.memory_progress_callback = nullptr;
    p.version_major = 0;
    p.version_minor = 0;
    p.heartbeat_running = 0;
    p.setup_complete = 0;
    p.firewall_interval_s = 30;
    p.stream_source_port = 0;
    p.stream_keepalive_tick = 0;
    p.message_source_port = 0;
    p.message_keepalive_tick = 0;
    p.pending_ack = 0;
    p.one_shot_buffers = 0;
    p.count_error_images = 1;
    p.multi_register = 0;
    p.filter_number = 0;
    p.stream_initialised = 0;
    p.stream_index = 0;
    p.stream_slot = 0;
    p.log_cam_nr = 0;
    p.owner_pid = 0;
}

// Number 1 gives index 0 and 50 gives 49; 0 and 51 are refused before the table is touched. The
// flag is read once, so the answer does not keep the camera open.
int OpenCameraIndex(uint8_t cam_nr)
{
    if (cam_nr < 1 || cam_nr > GEV_MAX_CAMERAS)
        return -1;
    const int index = cam_nr - 1;
    return cam_open[index].load() ? index : -1;
}

bool AnyCameraOpen(int except_index)
{
    for (int i = 0; i < GEV_MAX_CAMERAS; ++i)
    {
        if (i != except_index && cam_open[i].load())
            return true;
    }
    return false;
}

void SetAckTimeout(cancam_param& p, uint32_t milliseconds)
{
    // 2500 ms becomes 2 s and 500000 µs; the microsecond part stays below one million, as a
    // timeval requires.
    p.ack_timeout_ms = milliseconds;
    p.ack_timeout_s = milliseconds / 1000;
    p.ack_timeout_us = (milliseconds % 1000) * 1000;
}

namespace
{
// Request ids run from 1 to 65535; a counter holding anything else starts again at 1.
uint32_t UsableId(uint32_t stored)
{
    return stored == 0 || stored > 0xFFFF ? 1 : stored;
}

uint32_t FollowingId(uint32_t id)
{
    // Wraps past 0, which GVCP does not allow as a request id.
    return id == 0xFFFF ? 1 : id + 1;
}
} // namespace

// A plain read and write, so callers sharing a camera must serialise; SetActionCommand calls it
// under ctrl_mutex.
uint16_t NextRequestId(cancam_param& param)
{
    const uint32_t id = UsableId(param.request_id);
    param.request_id = FollowingId(id);
    return static_cast<uint16_t>(id);
}

uint16_t NextRequestId(std::atomic<uint32_t>& counter)
{
    uint32_t stored = counter.load();
    uint32_t id;
    // When another thread changes the counter first, the exchange fails and reloads stored, and
    // the id is worked out again, so two callers cannot take the same step.
    do
        id = UsableId(stored);
    while (!counter.compare_exchange_weak(stored, FollowingId(id)));
    return static_cast<uint16_t>(id);
}
