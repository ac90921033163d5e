// Per-camera records and the fixed tables for camera numbers 1..50 (index = number - 1), plus
// the process-wide state shared by all cameras. Fields read by other threads are atomics.
#pragma once

#include "control_lock.h"
#include "grab_func.h"
#include "image_buffer.h"
#include "q7m_gev.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

// A library thread in static storage. The process may end at any moment with cameras open (an
// exit() without close): where the exit hook could not join a thread, the destructor lets it
// go instead of ending the process with std::terminate.
class LibraryThread
{
public:
    LibraryThread() = default;
    LibraryThread(const LibraryThread&) = delete;
    LibraryThread& operator=(const LibraryThread&) = delete;
    ~LibraryThread()
    {
        if (thread_.joinable())
            thread_.detach();
    }
    // Only a thread that is not joinable may be replaced (as with std::thread).
    LibraryThread& operator=(std::thread&& thread)
    {
        thread_ = std::move(thread);
        return *this;
    }
    bool joinable() const noexcept { return thread_.joinable(); }
    void join() { thread_.join(); }
    void detach() { thread_.detach(); }
    std::thread::id get_id() const noexcept { return thread_.get_id(); }
    std::thread::native_handle_type native_handle() { return thread_.native_handle(); }

private:
    std::thread thread_;
};


// Camera parameter record. GEVInit clears it with ResetCameraRecord (the mutexes persist).
struct cancam_param
{
    int ctrl_socket = 0;                   // 0 when none
    std::atomic<int> stream_socket{0};     // 0 when none; the heartbeat reads it
    uint16_t ctrl_port = 0;                // local control port (host order), 0 = any
    std::atomic<uint16_t> stream_port{0};  // local stream port (host order), 0 = any
    uint32_t adapter_ip = 0;               // network order
    uint32_t camera_ip = 0;                // network order
    uint32_t request_id = 1;               // next GVCP request id, 1..65535
    int32_t stream_rcvbuf_size = 0;        // learned on the first acquisition
    uint8_t* memory_buffer = nullptr;      // owned (malloc/realloc/free)
    std::condition_variable heartbeat_cond;
    std::mutex heartbeat_mutex;
    uint32_t memory_size = 0;
    std::atomic<uint32_t> filter_in_use{0};
    int32_t filter_handle = -1;            // -1 when closed
    char adapter_name[GEV_NAME_SIZE] = {};
    LibraryThread heartbeat_thread;
    std::atomic<uint32_t> heartbeat_stop{0};
    uint8_t cam_nr = 0;
    uint8_t index = 0;
    std::atomic<uint32_t> acquisition_stopped{1}; // 1 = stopped or stop requested
    LibraryThread receive_thread;
    std::atomic<uint32_t> ip_config_changed{0};
    double ns_per_tick = 0.0;              // 0 when not known
    ControlLock ctrl_mutex;                // every GVCP transaction and the control socket
    // Held briefly, inside ctrl_mutex, to replace the control socket, and alone to send on it
    // without a transaction (PACKETRESEND): such a send never waits out a transaction and
    // never meets a closed or reused descriptor.
    std::mutex ctrl_socket_mutex;
    std::mutex acq_mutex;
    std::mutex ring_mutex;
    uint32_t ctrl_mutex_initialised = 0;
    std::atomic<uint32_t> ack_timeout_ms{200};
    std::atomic<uint8_t> retry_count{3};
    std::atomic<uint32_t> heartbeat_period_ms{0};
    uint32_t payload_size = 0;
    uint32_t receive_timeout_ms = 200;
    uint32_t image_wait_ms = 1000;
    std::atomic<uint32_t> ack_timeout_s{0};
    std::atomic<uint32_t> ack_timeout_us{200000};
    std::atomic<GEV_LOG_CALLBACK> log_callback{nullptr};
    uint64_t last_image_header[9] = {};    // the 72-byte image header
    std::atomic<uint8_t> connection_status{GEV_CONNECTED};
    std::atomic<uint8_t> closing{0};       // GEVClose has begun
    std::atomic<uint8_t> log_mask{7};
    uint8_t access_mode = 0;               // CCP value written at open, 0 = no control
    uint32_t frames_to_grab = 0;           // 0 = unlimited
    std::atomic<uint32_t> multicast_group{0}; // host order, 0 = unicast
    double frame_rate = 0.0;
    uint8_t action_caps = 0;               // bit 0 ACTION, bit 1 scheduled action
    std::atomic<GEV_MEMORY_PROGRESS_CALLBACK> memory_progress_callback{nullptr};
    uint16_t version_major = 0;
    uint16_t version_minor = 0;
    std::atomic<uint32_t> heartbeat_running{0};
    std::atomic<uint32_t> setup_complete{0};
    std::atomic<uint32_t> firewall_interval_s{30};
    std::atomic<uint16_t> stream_source_port{0};
    std::atomic<uint32_t> stream_keepalive_tick{0};
    std::atomic<uint16_t> message_source_port{0};
    std::atomic<uint32_t> message_keepalive_tick{0};
    std::atomic<uint32_t> pending_ack{0};  // a READREG waits out a PENDING_ACK
    uint32_t one_shot_buffers = 0;
    uint32_t count_error_images = 1;
    uint32_t multi_register = 0;
    uint8_t filter_number = 0;
    uint32_t stream_initialised = 0;
    uint8_t stream_index = 0;
    uint8_t stream_slot = 0;
    uint32_t log_cam_nr = 0;               // camera number used for log lines
    int owner_pid = 0;                     // process that opened the camera (not a forked child)
};

// True while the camera is being closed and its connection is not confirmed (lost or failed):
// nothing more is sent to it and no acknowledge is waited for, so the close does not wait out
// time-outs to a camera that is gone.
inline bool GivenUp(const cancam_param& param)
{
    return param.closing.load() && param.connection_status.load() != GEV_CONNECTED;
}

// Clears every field of a camera record to its load-time value; mutexes, condition variables
// and the control-mutex-initialised flag are kept. Threads must have been joined.
void ResetCameraRecord(cancam_param& param);

// Stream path records (grab_func.h, image_buffer.h; held per camera by the stream path): the
// grab record holds the reassembly state and the buffer pool, the queue record the two image
// queues (the frame-rate window sits beside it).
using cancam_grab = grab_record;
using cancam_common = queue_record;

// Packet-resend request.
struct cancam_resend
{
    uint16_t stream_channel = 0;
    uint64_t block_id = 0;
    uint32_t first_packet = 0;
    uint32_t last_packet = 0;
    uint32_t request_id = 1;               // starts at 1 with every acquisition
    uint8_t block_id_mode = 0;
};

// Fixed tables, one entry per camera index. The pointer tables are filled at open with the
// stream path's records of the camera.
extern cancam_param (&cam_param)[GEV_MAX_CAMERAS]; // never destroyed
extern cancam_resend cam_resend[GEV_MAX_CAMERAS];
extern cancam_grab* grab_parameter[GEV_MAX_CAMERAS];
extern cancam_common* queue_parameter[GEV_MAX_CAMERAS];
extern cancam_resend* resend_packet_parameter[GEV_MAX_CAMERAS];

// Process-wide state.
extern std::atomic<uint8_t> cam_open[GEV_MAX_CAMERAS];
extern std::atomic<uint16_t> message_channel_port;          // host order, 0 until learned
extern std::atomic<uint8_t> message_channel_enabled[GEV_MAX_CAMERAS];
extern std::atomic<uint32_t> message_camera_ip[GEV_MAX_CAMERAS]; // network order, routes events
extern std::atomic<GEV_EVENT_CALLBACK> event_callback[GEV_MAX_CAMERAS];
extern LibraryThread message_channel_thread;
extern std::atomic<int> message_channel_socket;             // 0 when none
extern std::atomic<uint32_t> message_channel_stop;
extern std::atomic<uint32_t> action_request_id;
extern std::atomic<uint32_t> discovery_total_ms;            // 0 when no multi-adapter discovery runs
extern std::atomic<uint32_t> discovery_start_tick;
// Serialises GEVInit/GEVClose across cameras where they touch the shared message channel.
extern std::mutex message_channel_setup_mutex;

// Index of an open camera number, or -1 (numbers outside 1..50 count as not open).
int OpenCameraIndex(uint8_t cam_nr);
// True when some camera other than `except_index` is open (-1: any).
bool AnyCameraOpen(int except_index = -1);
// Runs `action(record)` for an open camera and answers its status; STATUS_CAMERA_NOT_INIT when
// the camera is not open.
template <typename Action>
GEV_STATUS WithOpenCamera(uint8_t cam_nr, Action&& action)
{
    const int index = OpenCameraIndex(cam_nr);
    return index < 0 ? GEV_STATUS{STATUS_CAMERA_NOT_INIT} : action(cam_param[index]);
}
// Sets the acknowledge wait (milliseconds, and split into seconds and microseconds).
void SetAckTimeout(cancam_param& param, uint32_t milliseconds);
// Takes the camera's next GVCP request id (65535 is followed by 1).
uint16_t NextRequestId(cancam_param& param);
uint16_t NextRequestId(std::atomic<uint32_t>& counter);
