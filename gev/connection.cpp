// Opening and closing a camera: control socket, privilege, heartbeat, version and capabilities,
// message channel (with the shared message-channel thread) and the stream channel's packet size.
#include "general_func.h"
#include "gvcp_packets.h"
#include "gvcp_transactions.h"
#include "heartbeat_func.h"
#include "message_channel.h"
#include "stream_seam.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>

using namespace gvcp;

namespace
{
constexpr const char* kLibraryVersion = "2.7.2";
// Ceiling of the camera's pending time-out when it becomes the acknowledge wait. Every later
// transaction waits that long (times the retries) on a camera that went silent, and the
// heartbeat only notices the loss after such waits: 10 s is well above what a command takes
// on any camera, yet keeps a dead camera found within a minute.
constexpr uint32_t kMaxPendingTimeoutMs = 10000;

// The format must hold three integer conversions, which receive hour, minute and second in that
// order. localtime_r fills the local struct, so cameras opened or closed on different threads
// share no static buffer.
void LogLocalTime(const cancam_param& p, const char* format)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    log_camera(p, GEV_LOG_INFO, format, local.tm_hour, local.tm_min, local.tm_sec);
}

// Step 12 of the open: the camera's message channel and, for the first camera that needs it,
// the shared socket and thread. Returns a failure only where the open must fail.
GEV_STATUS SetUpMessageChannel(cancam_param& p, const CONNECTION& con, uint32_t gvcp_caps)
{
    const uint8_t cam = p.cam_nr;
    uint32_t channels = 0;
    GEV_STATUS status = GEVReadRegister(cam, REG_MESSAGE_CHANNELS, 1, &channels);
    if (status != STATUS_SUCCESS)
        return status;
    bool available = channels != 0;
    if (available && !(gvcp_caps & (CAP_EVENT | CAP_EVENTDATA)))
    {
        log_camera(p, GEV_LOG_WARNING,
                   "[WARNING] - Message channel is available, but EVENT or EVENTDATA commands not enabled in the GVCP "
                   "Capability register.\n");
        available = false;
    }
    if (!available)
    {
        log_camera(p, GEV_LOG_INFO, "[INFO] -Message channel is not available.\n");
        message_channel_enabled[p.index] = 0;
        return STATUS_SUCCESS;
    }
    log_camera(p, GEV_LOG_INFO, "[INFO] -Message channel is available.\n");
    const uint32_t destination = ntohl(p.adapter_ip);
    if (GEVWriteRegister(cam, REG_MCDA, 1, &destination) != STATUS_SUCCESS)
        log_camera(p, GEV_LOG_WARNING, "[WARNING] -Can't write to GevMCDA register to set message channel ip address.\n");

    // Held to the end of the function, register writes included. Two cameras opening at once thus
    // create a single socket, and ReleaseSharedMessageChannelIfLast, which takes the same mutex,
    // cannot stop the channel while this camera is still attaching to it.
    std::lock_guard<std::mutex> lock(message_channel_setup_mutex);
    // The socket is shared, so PortMessage counts only for the camera that creates it; a later
    // camera uses the port already chosen.
    if (message_channel_socket.load() <= 0)
    {
        const int sock = CreateSocket(INADDR_ANY, htons(con.PortMessage), false, false, false);
        if (sock < 0)
            log_camera(p, GEV_LOG_WARNING, "[WARNING] -Can't open message channel port.\n");
        else
        {
            message_channel_socket = sock;
            log_camera(p, GEV_LOG_INFO, "[INFO] -Open message channel port.\n");
        }
    }
    // Started with the socket, or again when an earlier start failed.
    if (message_channel_socket.load() > 0 && !StartMessageChannelThread())
        log_camera(p, GEV_LOG_WARNING, "[WARNING] -Can't open message channel port.\n");
    // With PortMessage 0 the system picks a free port, so the number told to the camera is read
    // back from the socket. It is kept for later cameras and asked again only while it is still 0.
    if (message_channel_port.load() == 0 && message_channel_socket.load() > 0)
    {
        message_channel_port = SocketLocalPort(message_channel_socket.load());
        if (message_channel_port.load() == 0)
            log_camera(p, GEV_LOG_WARNING, "[WARNING] -Can't get message channel port\n");
    }
    const uint32_t port = message_channel_port.load();
    status = GEVWriteRegister(cam, REG_MCP, 1, &port);
    if (status != STATUS_SUCCESS)
        return status;
    log_camera(p, GEV_LOG_INFO, "[INFO] -Message channel port: %d\n", static_cast<int>(port));
    uint32_t caps = 0;
    if (GEVReadRegister(cam, REG_MESSAGE_CAPABILITY, 1, &caps) != STATUS_SUCCESS)
        p.message_source_port = 0;
    else if (caps & 0x80000000u)
    {
        uint32_t source = 0;
        if (GEVReadRegister(cam, REG_MCSP, 1, &source) == STATUS_SUCCESS)
        {
            p.message_source_port = static_cast<uint16_t>(source);
            log_camera(p, GEV_LOG_INFO, "[INFO] -Message channel source port: %d\n", static_cast<int>(source));
            // A datagram sent from the shared socket to the camera's source port lets a stateful
            // host firewall accept what the camera later sends from that port. A failure does not
            // end the open.
            if (!SendKeepAlive(message_channel_socket.load(), p.camera_ip, static_cast<uint16_t>(source)))
                log_camera(p, GEV_LOG_ERROR, "[ERROR] -Send to message channel source port. (%d)\n", errno);
        }
    }
    // The thread sends its next keep-alive at once.
    p.message_keepalive_tick = GetTickCount() - p.firewall_interval_s.load() * 1000u;
    // Set last, after the camera has accepted the port, so a failed open leaves the 0 that GEVInit
    // stored.
    message_channel_enabled[p.index] = 1;
    return STATUS_SUCCESS;
}

// Returns at the first step that must not fail and cleans up nothing itself: the socket and the
// heartbeat thread stay recorded in p, from where Rollback in GEVInit takes them down. A new step
// must keep to that and come after the steps whose results it uses.
GEV_STATUS OpenSteps(cancam_param& p, const CONNECTION& con)
{
    const uint8_t cam = p.cam_nr;
    log_camera(p, GEV_LOG_THREAD_TRACE, "con->AdapterIP: %08X\n", ntohl(con.AdapterIP));
    log_camera(p, GEV_LOG_THREAD_TRACE, "con->IP_CANCam: %08X\n", ntohl(con.IP_CANCam));
    log_camera(p, GEV_LOG_THREAD_TRACE, "con->AdapterMask: %08X\n", ntohl(con.AdapterMask));
    log_camera(p, GEV_LOG_INFO, "[INFO] -TarrowLib Version: %s\n", kLibraryVersion);
    log_camera(p, GEV_LOG_INFO, "[INFO] -TarrowLib Build Date: %s\n", __DATE__);
    log_camera(p, GEV_LOG_INFO, "[INFO] -Open control port.\n");

    // 7: control socket.
    const int sock = CreateSocket(p.adapter_ip, htons(con.PortCtrl), false, false, false);
    if (sock < 0)
    {
        log_camera(p, GEV_LOG_ERROR, "[ERROR] -Create control port.\n");
        return STATUS_CANNOT_CREATE_SOCKET;
    }
    {
        // Both locks are taken in this order here, in Rollback and in GEVClose; the other way
        // round in one place could deadlock. The socket is stored before its port is asked for, so
        // that the failure return below leaves it where Rollback closes it.
        std::lock_guard<ControlLock> lock(p.ctrl_mutex);
        std::lock_guard<std::mutex> socket_lock(p.ctrl_socket_mutex);
        p.ctrl_socket = sock;
        p.ctrl_port = con.PortCtrl;
        if (p.ctrl_port == 0)
        {
            p.ctrl_port = SocketLocalPort(sock);
            if (p.ctrl_port == 0)
                return STATUS_CANNOT_CREATE_SOCKET;
        }
    }
    log_camera(p, GEV_LOG_INFO, "[INFO] -Control channel port: %d\n", p.ctrl_port);

    // 8: privilege.
    GEV_STATUS status;
    // GEV_ACCESS_NONE skips the privilege, the heartbeat and, in step 12, the message channel; the
    // version, capability, timestamp and stream steps run in either case.
    if (p.access_mode != GEV_ACCESS_NONE)
    {
        // This read is a test of access: its value is not used, and whatever made it fail is
        // reported as a device already open.
        uint32_t ccp = 0;
        if (GEVReadRegister(cam, REG_CCP, 1, &ccp) != STATUS_SUCCESS)
        {
            log_camera(p, GEV_LOG_INFO, "[INFO] -Device already opened.\n");
            return STATUS_ALLREADY_OPEN;
        }
        p.connection_status = GEV_CONNECTED;
        const uint32_t mode = p.access_mode;
        status = GEVWriteRegister(cam, REG_CCP, 1, &mode);
        if (status != STATUS_SUCCESS)
            return status;

        // 9: heartbeat.
        log_camera(p, GEV_LOG_INFO, "[INFO] -Start heartbeat thread.\n");
        // The heartbeat starts directly after the privilege is granted, since the transactions of
        // the remaining steps may take long and the camera drops the privilege when it hears
        // nothing for its time-out. The period is derived from that time-out, hence the read comes
        // first.
        uint32_t timeout = 0;
        status = GEVReadRegister(cam, REG_HEARTBEAT_TIMEOUT, 1, &timeout);
        if (status != STATUS_SUCCESS)
            return status;
        p.heartbeat_period_ms = HeartbeatPeriodFor(timeout);
        if (!LaunchHeartbeat(p))
            return STATUS_CANNOT_START_THREAD;
        p.heartbeat_running = 1;
    }

    // 10: version.
    uint32_t version = 0;
    status = GEVReadRegister(cam, REG_VERSION, 1, &version);
    if (status != STATUS_SUCCESS)
        return status;
    p.version_major = static_cast<uint16_t>(version >> 16);
    p.version_minor = static_cast<uint16_t>(version & 0xFFFF);
    log_camera(p, GEV_LOG_INFO, "[INFO] -GEV Version: %d.%d\n", p.version_major, p.version_minor);
    if (p.version_major >= 2)
    {
        // The camera's value replaces the acknowledge wait within the ceiling: 500 is used as 500,
        // 30000 becomes 10000. Cameras below version 2 keep the wait already in the record.
        uint32_t pending = 0;
        status = GEVReadRegister(cam, REG_PENDING_TIMEOUT, 1, &pending);
        if (status != STATUS_SUCCESS)
            return status;
        // A pending time-out of 0 would make every later transaction time out at once.
        if (pending != 0)
            SetAckTimeout(p, std::min(pending, kMaxPendingTimeoutMs));
    }

    // 11: capabilities.
    uint32_t caps = 0;
    status = GEVReadRegister(cam, REG_GVCP_CAPABILITY, 1, &caps);
    if (status != STATUS_SUCCESS)
        return status;
    if ((caps & CAP_PENDING_ACK) && SetRegisterBits(cam, REG_GVCP_CONFIG, 0x2) != STATUS_SUCCESS)
        log_camera(p, GEV_LOG_WARNING, "[WARNING] -Can't write to GVCP Configuration register to enable pending ack.\n");
    // Packs two flags: 1 for action, 2 for scheduled action, 3 for both.
    p.action_caps = static_cast<uint8_t>(((caps & CAP_ACTION) ? 1 : 0) | ((caps & CAP_SCHEDULED_ACTION) ? 2 : 0));
    p.multi_register = (caps & CAP_MULTI_REGISTER) ? 1 : 0;

    // 12: message channel.
    if (p.access_mode != GEV_ACCESS_NONE)
    {
        status = SetUpMessageChannel(p, con, caps);
        if (status != STATUS_SUCCESS)
            return status;
    }

    // 13: timestamp tick.
    uint32_t high = 0, low = 0;
    if (GEVReadRegister(cam, REG_TIMESTAMP_FREQ_HIGH, 1, &high) == STATUS_SUCCESS &&
        GEVReadRegister(cam, REG_TIMESTAMP_FREQ_LOW, 1, &low) == STATUS_SUCCESS)
    {
        // high is widened before the shift, because shifting a 32-bit value by 32 is undefined.
        // With high 0 and low 125000000 the result is 8 ns per tick; a frequency of 0 yields 0.0
        // instead of a division by zero.
        const uint64_t frequency = (uint64_t{high} << 32) | low;
        p.ns_per_tick = frequency ? 1e9 / static_cast<double>(frequency) : 0.0;
    }

    // 14: stream channel.
    uint32_t streams = 0;
    status = GEVReadRegister(cam, REG_STREAM_CHANNELS, 1, &streams);
    if (status != STATUS_SUCCESS)
        return status;
    if (streams == 0)
        log_camera(p, GEV_LOG_INFO, "[INFO] -Stream channel is not available.\n");
    else
    {
        uint32_t scps = 0;
        status = GEVReadRegister(cam, REG_SCPS0, 1, &scps);
        if (status != STATUS_SUCCESS)
            return status;
        // Only the low 16 bits of the register are used as the size, and the overhead depends on
        // the version. A size of 1500 leaves 1464 bytes of payload below version 2 and 1452 from
        // version 2 on, while 40 on version 2 gives 0.
        const uint32_t overhead = p.version_major < 2 ? 36 : 48;
        const uint32_t size = scps & 0xFFFF;
        // A packet size below the headers leaves no payload; 0 tells the stream path so.
        stream_seam::SetPacketPayload(p.index, size > overhead ? size - overhead : 0);
        log_camera(p, GEV_LOG_INFO, "[INFO] -Stream channel is available.\n");
    }

    // 15: done.
    p.setup_complete = 1;
    LogLocalTime(p, "[INFO] -Init device time: %02d:%02d:%02d\n");
    return STATUS_SUCCESS;
}

// Both callers set cam_open of their camera to 0 first. Checking and stopping under the setup
// mutex is one step for SetUpMessageChannel, so an opening camera does not pick up a channel that
// is just being stopped.
void ReleaseSharedMessageChannelIfLast(int closing_index)
{
    std::lock_guard<std::mutex> lock(message_channel_setup_mutex);
    if (!AnyCameraOpen(closing_index))
        StopMessageChannel();
}

// After this no event callback or message-channel log of the camera runs any more.
void ForgetEventRouting(int index)
{
    // The entries are cleared before the wait. In the opposite order, work that starts after the
    // wait could still find the old callback or address.
    message_channel_enabled[index] = 0;
    message_camera_ip[index] = 0;
    event_callback[index] = nullptr;
    WaitForMessageChannelWork();
}

// A program may end with cameras open (exit() on an error path, no close). At exit each one is
// closed as GEVClose does: the library's threads stop before the tables they use are destroyed,
// and the camera's control privilege is given up, so that another program can open the camera
// at once rather than after the camera's heartbeat time-out. Registered at the first open, so
// it runs before this library's static objects are destroyed (also when a producer file that
// holds the library is unloaded). A forked child that exits leaves its parent's cameras alone.
void CloseCamerasAtExit()
{
    const int self = static_cast<int>(getpid());
    for (int i = 0; i < GEV_MAX_CAMERAS; ++i)
    {
        if (cam_open[i].load() && cam_param[i].owner_pid == self)
            GEVClose(static_cast<uint8_t>(i + 1));
    }
}

void RegisterExitHook()
{
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(&CloseCamerasAtExit); });
}

// Has to work after a failure at any step of OpenSteps, so it asks whether the heartbeat thread
// exists instead of assuming it. The heartbeat is stopped before the socket it uses is closed.
void Rollback(cancam_param& p, GEV_STATUS status)
{
    const int index = p.index;
    gev_log_library(GEV_LOG_INFO, "[INFO] -Failed to initialize cam_nr=%d (error %x). Rolling back\n", p.cam_nr,
                    status);
    stream_seam::Close(p.index);
    ForgetEventRouting(index);
    if (p.heartbeat_thread.joinable())
        StopHeartbeat(p);
    {
        std::lock_guard<ControlLock> lock(p.ctrl_mutex);
        std::lock_guard<std::mutex> socket_lock(p.ctrl_socket_mutex);
        CloseSocket(p.ctrl_socket);
        p.ctrl_socket = 0;
        cam_open[index] = 0;
    }
    p.log_callback = nullptr;
    ReleaseSharedMessageChannelIfLast(index);
}
} // namespace

// Camera numbers run from 1 to GEV_MAX_CAMERAS, and the addresses in con are in network order. The
// unnamed parameter is ignored. A failed open is rolled back before the return, so the caller has
// nothing to close.
GEV_STATUS GEVInit(uint8_t cam_nr, const CONNECTION* con, GEV_LOG_CALLBACK log_callback, uint8_t, uint8_t access_mode)
{
    if (cam_nr < 1 || cam_nr > GEV_MAX_CAMERAS || con == nullptr)
        return STATUS_INVALID_PARAMETER;
    const int index = cam_nr - 1;
    RegisterExitHook();
    stream_seam::FillPointerTables(static_cast<uint8_t>(index));
    resend_packet_parameter[index] = &cam_resend[index];

    if (((con->IP_CANCam ^ con->AdapterIP) & con->AdapterMask) != 0)
    {
        gev_log_library(GEV_LOG_ERROR, "[ERROR] -subnet mismatch: pc=%x, camera=%x, mask=%x\n", ntohl(con->AdapterIP),
                        ntohl(con->IP_CANCam), ntohl(con->AdapterMask));
        return STATUS_SUBNET_MISMATCH;
    }
    if (cam_open[index].load())
    {
        // A camera still open is refused unless its connection has failed. Then it is closed
        // first, because the reset below would otherwise lose the socket, thread and memory buffer
        // held in the record.
        if (cam_param[index].connection_status.load() != GEV_CONNECTION_FAILED)
            return STATUS_CAMERA_ALWAYS_INIT;
        GEVClose(cam_nr);
    }

    cancam_param& p = cam_param[index];
    ResetCameraRecord(p);
    p.log_mask = 7;
    p.log_callback = log_callback;
    p.log_cam_nr = cam_nr;
    p.cam_nr = cam_nr;
    p.index = static_cast<uint8_t>(index);
    p.ctrl_port = con->PortCtrl;
    p.adapter_ip = con->AdapterIP;
    p.camera_ip = con->IP_CANCam;
    p.stream_port = con->PortData;
    p.stream_index = static_cast<uint8_t>(index);
    p.stream_slot = static_cast<uint8_t>(index);
    std::memcpy(p.adapter_name, con->AdapterName, sizeof p.adapter_name);
    p.adapter_name[GEV_NAME_SIZE - 1] = '\0';
    p.access_mode = access_mode;
    p.owner_pid = static_cast<int>(getpid());
    p.ctrl_mutex_initialised = 1;
    cam_resend[index] = cancam_resend{};
    message_camera_ip[index] = con->IP_CANCam;
    message_channel_enabled[index] = 0;
    event_callback[index] = nullptr;
    stream_seam::Setup(p.index);
    stream_seam::SetResendLimit(p.index, 10);
    // Comes after the record and the tables are filled, since from here other calls find the
    // camera open, and before OpenSteps, whose register calls address it by number.
    cam_open[index] = 1;

    const GEV_STATUS status = OpenSteps(p, *con);
    if (status != STATUS_SUCCESS)
        Rollback(p, status);
    return status;
}

// The stream stops first, then the camera is told, then the local side is taken down. The last
// part runs whatever the camera answered, so a failure of the reads or of the privilege write does
// not mean that the camera is still open.
GEV_STATUS GEVClose(uint8_t cam_nr)
{
    const int index = OpenCameraIndex(cam_nr);
    if (index < 0)
        return STATUS_CAMERA_NOT_INIT;
    cancam_param& p = cam_param[index];
    // From here a camera whose connection is lost is given up: its heartbeat's read in progress
    // ends, and the farewell transactions below are not sent (see GivenUp).
    p.closing = 1;
    log_camera(p, GEV_LOG_THREAD_TRACE, "StreamStop()\n");
    stream_seam::Stop(p.index);

    GEV_STATUS result = STATUS_SUCCESS;
    uint32_t mac_high = 0, mac_low = 0, mask = 0, gateway = 0;
    // Set by GEVSetNetConfig. The MAC address, subnet mask and gateway must be read now, while the
    // control channel works; the command that uses them is sent after it has been closed.
    const bool restart_ip = p.ip_config_changed.load() != 0;
    bool have_identity = false;
    if (restart_ip)
    {
        result = GEVReadRegister(cam_nr, REG_MAC_HIGH, 1, &mac_high);
        if (result == STATUS_SUCCESS)
            result = GEVReadRegister(cam_nr, REG_MAC_LOW, 1, &mac_low);
        if (result == STATUS_SUCCESS)
            result = GEVReadRegister(cam_nr, REG_CURRENT_SUBNET, 1, &mask);
        if (result == STATUS_SUCCESS)
            result = GEVReadRegister(cam_nr, REG_CURRENT_GATEWAY, 1, &gateway);
        have_identity = result == STATUS_SUCCESS;
    }
    if (!restart_ip || have_identity)
    {
        // Stopped before the privilege is given up, so that no heartbeat runs on a channel the
        // host no longer controls.
        if (p.heartbeat_running.load() || p.heartbeat_thread.joinable())
            StopHeartbeat(p);
        if (message_channel_enabled[index].load())
        {
            p.message_source_port = 0;
            const uint32_t zero = 0;
            // Writing port 0 closes the channel on the camera's side. The outcome is kept apart
            // from result: it is at most logged, and a denied access not even that.
            const GEV_STATUS s = GEVWriteRegister(cam_nr, REG_MCP, 1, &zero);
            if (s != STATUS_SUCCESS && s != STATUS_ACCESS_DENIED)
                gev_log_library(GEV_LOG_ERROR, "[ERROR] -Can't write message channel port register.");
        }
        if (p.access_mode != GEV_ACCESS_NONE)
        {
            const uint32_t zero = 0;
            result = GEVWriteRegister(cam_nr, REG_CCP, 1, &zero);
        }
    }
    else if (p.heartbeat_thread.joinable())
        StopHeartbeat(p);

    // Events of a closed camera must not reach its old callback.
    ForgetEventRouting(index);
    stream_seam::Close(p.index);
    {
        std::lock_guard<ControlLock> lock(p.ctrl_mutex);
        std::lock_guard<std::mutex> socket_lock(p.ctrl_socket_mutex);
        CloseSocket(p.ctrl_socket);
        p.ctrl_socket = 0;
        std::free(p.memory_buffer);
        p.memory_buffer = nullptr;
        p.memory_size = 0;
        cam_open[index] = 0;
    }
    LogLocalTime(p, "[INFO] -Close device time: %02d:%02d:%02d\n");
    p.log_callback = nullptr;
    ReleaseSharedMessageChannelIfLast(index);

    if (restart_ip)
    {
        if (have_identity)
        {
            // The low 16 bits of mac_high are the first two bytes of the address, mac_low the
            // other four: 0x0A1B gives 0A and 1B. Mask and gateway were read as host-order numbers
            // and are turned back to network order for the command, whose status is not passed on.
            uint8_t mac[6];
            mac[0] = static_cast<uint8_t>(mac_high >> 8);
            mac[1] = static_cast<uint8_t>(mac_high);
            PutU32(mac + 2, mac_low);
            // Address 0 makes the camera restart its own IP configuration.
            GEVForceIp(0, htonl(mask), htonl(gateway), mac, p.adapter_ip);
        }
        p.ip_config_changed = 0;
    }
    // The caller's ring buffers are not ours to keep once the camera is closed.
    stream_seam::ReleaseRing(p.index);
    return result;
}

GEV_STATUS GEVGetChannelParameter(uint8_t cam_nr, GEV_CHANNEL_PARAM* param)
{
    return WithOpenCamera(cam_nr, [&](const cancam_param& p) -> GEV_STATUS {
        if (param == nullptr)
            return STATUS_INVALID_PARAMETER;
        param->heartbeat_period_ms = p.heartbeat_period_ms.load();
        param->ack_timeout_ms = p.ack_timeout_ms.load();
        param->retry_count = p.retry_count.load();
        param->receive_timeout_ms = p.receive_timeout_ms;
        param->resend_limit = stream_seam::GetResendLimit(p.index);
        param->image_wait_ms = p.image_wait_ms;
        return STATUS_SUCCESS;
    });
}

GEV_STATUS GEVSetChannelParameter(uint8_t cam_nr, GEV_CHANNEL_PARAM param)
{
    return WithOpenCamera(cam_nr, [&](cancam_param& p) -> GEV_STATUS {
        // The retry count and the acknowledge wait are stored first, so the register read below
        // already uses them. If that read fails, these two stay changed while the other parameters
        // keep their old values.
        p.retry_count = param.retry_count;
        // The wait in ms and its seconds/microseconds split always change together.
        SetAckTimeout(p, param.ack_timeout_ms);
        uint32_t camera_timeout = 0;
        const GEV_STATUS status = GEVReadRegister(cam_nr, REG_HEARTBEAT_TIMEOUT, 1, &camera_timeout);
        if (status != STATUS_SUCCESS)
            return status;
        p.heartbeat_period_ms = ClampHeartbeatPeriod(param.heartbeat_period_ms, camera_timeout);
        p.receive_timeout_ms = param.receive_timeout_ms;
        stream_seam::SetResendLimit(p.index, param.resend_limit);
        p.image_wait_ms = param.image_wait_ms;
        // Wakes the heartbeat thread, which would otherwise sleep out the old period before it
        // used the new one.
        p.heartbeat_cond.notify_all();
        return STATUS_SUCCESS;
    });
}

GEV_STATUS GEVGetConnectionStatus(uint8_t cam_nr, uint8_t* status, uint8_t* setup)
{
    return WithOpenCamera(cam_nr, [&](const cancam_param& p) {
        if (status)
            *status = p.connection_status.load();
        // 0 means the open has run through all its steps, 2 that it has not.
        if (setup)
            *setup = p.setup_complete.load() ? 0 : 2;
        return STATUS_SUCCESS;
    });
}

GEV_STATUS GEVGetTimeOneTick(uint8_t cam_nr, double* ns_per_tick)
{
    return WithOpenCamera(cam_nr, [&](const cancam_param& p) {
        if (ns_per_tick)
            *ns_per_tick = p.ns_per_tick;
        return STATUS_SUCCESS;
    });
}

GEV_STATUS GEVSetMemorySize(uint8_t cam_nr, uint32_t size)
{
    return WithOpenCamera(cam_nr, [&](cancam_param& p) -> GEV_STATUS {
        std::lock_guard<std::mutex> lock(p.acq_mutex);
        if (size == 0)
        {
            std::free(p.memory_buffer);
            p.memory_buffer = nullptr;
            p.memory_size = 0;
            return STATUS_SUCCESS;
        }
        // realloc may move the block, which makes pointers from GEVGetPixelPtr stale; the contents
        // are kept up to the smaller of the two sizes. On failure the old block remains valid and
        // the record still describes it.
        void* grown = std::realloc(p.memory_buffer, size);
        if (grown == nullptr)
            return STATUS_CANNOT_ALLOC_MEMORY;
        p.memory_buffer = static_cast<uint8_t*>(grown);
        p.memory_size = size;
        return STATUS_SUCCESS;
    });
}

GEV_STATUS GEVGetMemorySize(uint8_t cam_nr, uint32_t* size)
{
    return WithOpenCamera(cam_nr, [&](const cancam_param& p) {
        if (size)
            *size = p.memory_size;
        return STATUS_SUCCESS;
    });
}

// The pointer leads into the camera's own buffer and holds until GEVSetMemorySize or GEVClose
// changes it. With a size of 1024, offset 1023 is the last one accepted; 1024 is refused and sets
// the pointer to null.
GEV_STATUS GEVGetPixelPtr(uint8_t cam_nr, uint32_t offset, uint8_t** pointer)
{
    return WithOpenCamera(cam_nr, [&](const cancam_param& p) -> GEV_STATUS {
        if (pointer == nullptr)
            return STATUS_INVALID_PARAMETER;
        // An offset outside the buffer would hand out a pointer into foreign memory.
        if (p.memory_buffer == nullptr || offset >= p.memory_size)
        {
            *pointer = nullptr;
            return STATUS_INVALID_PARAMETER;
        }
        *pointer = p.memory_buffer + offset;
        return STATUS_SUCCESS;
    });
}

GEV_STATUS debug_info(uint8_t cam_nr)
{
    return WithOpenCamera(cam_nr, [](const cancam_param&) { return STATUS_SUCCESS; });
}
