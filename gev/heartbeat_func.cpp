// Heartbeat: reads the control channel privilege once per period, rebuilds the control socket
// after a socket error, keeps the stream channel's firewall path open, and declares the
// connection failed after the fifth failed read in a row or when the camera answers that it no
// longer grants us control (restarted, or taken over).
#include "heartbeat_func.h"

#include "general_func.h"
#include "gvcp_packets.h"
#include "gvcp_transactions.h"
#include "stream_seam.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>

using namespace gvcp;

namespace
{
constexpr uint32_t kMinHeartbeatPeriodMs = 10;   // keeps a tiny camera time-out from spinning
constexpr uint32_t kKeepAliveWord = 0x12345678;

// Who hears of a failed connection, per camera; cleared by each open.
std::atomic<GEV_CONNECTION_CALLBACK> connection_callback[GEV_MAX_CAMERAS];

std::atomic<GEV_CONNECTION_CALLBACK>* CallbackOf(const cancam_param& p)
{
    return p.cam_nr >= 1 && p.cam_nr <= GEV_MAX_CAMERAS ? &connection_callback[p.cam_nr - 1] : nullptr;
}

// The end of the connection: every transaction is refused from now on, a running acquisition is
// stopped (its waiting grab wakes and finds the connection failed) and the owner is told. The
// stream and the owner hear of it here, together, and only here.
void FailConnection(cancam_param& p)
{
    log_camera(p, GEV_LOG_ERROR, "[ERROR] -CCP connection failure\n");
    p.connection_status = GEV_CONNECTION_FAILED;
    p.heartbeat_stop = 1;
    if (!p.acquisition_stopped.load())
        stream_seam::StopAcquisition(p.cam_nr);
    log_camera(p, GEV_LOG_THREAD_TRACE, "Left the hearthbeat loop\n");
    std::atomic<GEV_CONNECTION_CALLBACK>* slot = CallbackOf(p);
    if (const GEV_CONNECTION_CALLBACK callback = slot ? slot->load() : nullptr)
        callback(p.cam_nr, GEV_CONNECTION_FAILED);
}

void RebuildControlSocket(cancam_param& p)
{
    log_camera(p, GEV_LOG_THREAD_TRACE, "ReconnectSocket\n");
    bool created = false;
    {
        ControlLock::Heartbeat lock(p.ctrl_mutex);
        std::lock_guard<std::mutex> socket_lock(p.ctrl_socket_mutex);
        CloseSocket(p.ctrl_socket);
        p.ctrl_socket = 0;
        p.ctrl_port = 0;
        const int sock = CreateSocket(p.adapter_ip, 0, false, false, false);
        if (sock < 0)
            log_camera(p, GEV_LOG_ERROR, "[ERROR] -Create control port.\n");
        else
        {
            p.ctrl_socket = sock;
            p.ctrl_port = SocketLocalPort(sock);
            log_camera(p, GEV_LOG_INFO, "[INFO] -Control channel port: %d\n", p.ctrl_port);
            created = true;
        }
    }
    if (created)
    {
        const uint32_t mode = p.access_mode;
        const GEV_STATUS status = GEVWriteRegister(p.cam_nr, REG_CCP, 1, &mode);
        if (status != STATUS_SUCCESS)
            log_camera(p, GEV_LOG_ERROR, "[ERROR] -Can't set mode in ccp register. Error code: %08X\n", status);
    }
}

void MaintainStreamPath(cancam_param& p)
{
    const uint16_t port = p.stream_source_port.load();
    if (port == 0 || !KeepAliveDue(p.stream_keepalive_tick, p.firewall_interval_s.load()))
        return;
    log_camera(p, GEV_LOG_THREAD_TRACE, "Maintaining port %d open ...\n", port);
    if (!SendKeepAlive(p.stream_socket, p.camera_ip, port))
        log_camera(p, GEV_LOG_ERROR, "[ERROR] -Send to stream channel source port. (%d)\n", port);
}

void HeartbeatThread(cancam_param* param)
{
    cancam_param& p = *param;
    BlockAllSignals();
    // Its transactions go before other callers' waiting ones, and between the commands of a
    // long call: the camera must hear from us within its time-out whatever else is under way.
    MarkHeartbeatThread();
    log_camera(p, GEV_LOG_THREAD_TRACE, "Heartbeat thread has started\n");
    {
        std::lock_guard<std::mutex> lock(p.heartbeat_mutex);
        p.heartbeat_running = 1;
    }
    p.heartbeat_cond.notify_all();
    log_camera(p, GEV_LOG_THREAD_TRACE, "Entering heartbeat loop (timeout=%d)\n", p.heartbeat_period_ms.load());
    int failures = 0;
    bool lost = false;
    while (!p.heartbeat_stop.load())
    {
        // A register read is waiting out a PENDING_ACK: let it finish before asking again.
        while (p.pending_ack.load() && !p.heartbeat_stop.load())
            OsSleepMs(5);

        uint32_t ccp = 0;
        const GEV_STATUS status = GEVReadRegister(p.cam_nr, REG_CCP, 1, &ccp);
        if (status == STATUS_SUCCESS)
        {
            if (lost)
            {
                failures = 0;
                log_camera(p, GEV_LOG_INFO, "[INFO] -CCP reconnection.\n");
            }
            if ((ccp & 3) == p.access_mode)
            {
                p.connection_status = GEV_CONNECTED;
                log_camera(p, GEV_LOG_PROTOCOL_TRACE, "Connection heartbeat confirmed\n");
            }
            else
            {
                // The camera answers but no longer grants us control: it restarted (settings back
                // to their defaults, stream stopped) or let the privilege go and gave it to another
                // host. Nothing of the connection survives that, so it ends as a lost one does.
                log_camera(p, GEV_LOG_WARNING, "[WARNING] -CCP access lost (CCP = 0x%X).\n", ccp);
                FailConnection(p);
                return;
            }
            lost = false;
        }
        else
        {
            if (failures == 0)
            {
                // Not yet the end: a camera that answers again before the fifth failure keeps its
                // connection, and its stream goes on.
                lost = true;
                log_camera(p, GEV_LOG_WARNING, "[WARNING] -CCP lost.\n");
                p.connection_status = GEV_CONNECTION_LOST;
            }
            if (status == STATUS_SEND_ERROR || status == STATUS_RECEIVE_ERROR || status == STATUS_SOCKET_ERROR)
                RebuildControlSocket(p);
            if (++failures > 4)
            {
                FailConnection(p);
                return;
            }
        }
        MaintainStreamPath(p);

        std::unique_lock<std::mutex> lock(p.heartbeat_mutex);
        p.heartbeat_cond.wait_for(lock, std::chrono::milliseconds(p.heartbeat_period_ms.load()),
                                  [&] { return p.heartbeat_stop.load() != 0; });
    }
    log_camera(p, GEV_LOG_THREAD_TRACE, "Left the hearthbeat loop\n");
}
} // namespace

uint32_t HeartbeatPeriodFor(uint32_t camera_timeout_ms)
{
    const uint32_t period = camera_timeout_ms / 3;
    return period < kMinHeartbeatPeriodMs ? kMinHeartbeatPeriodMs : period;
}

uint32_t ClampHeartbeatPeriod(uint32_t wanted, uint32_t camera_timeout_ms)
{
    uint32_t period = wanted;
    if (camera_timeout_ms < wanted)
    {
        // 200 ms of margin before the camera's time-out; a time-out too short for that margin
        // would underflow, so a third of it is used instead.
        period = camera_timeout_ms > 200 ? camera_timeout_ms - 200 : camera_timeout_ms / 3;
    }
    return period < kMinHeartbeatPeriodMs ? kMinHeartbeatPeriodMs : period;
}

bool KeepAliveDue(std::atomic<uint32_t>& last_tick, uint32_t interval_s)
{
    const uint32_t now = GetTickCount();
    if (OsTickDelta(now, last_tick.load()) / 1000 < interval_s)
        return false;
    last_tick = now;
    return true;
}

bool SendKeepAlive(int socket, uint32_t camera_ip, uint16_t port)
{
    const uint32_t word = kKeepAliveWord;   // host byte order: its content is not interpreted
    return SendDatagram(socket, &word, sizeof word, camera_ip, port) == static_cast<long>(sizeof word);
}

bool LaunchHeartbeat(cancam_param& p, HeartbeatThreadFunction function)
{
    if (std::atomic<GEV_CONNECTION_CALLBACK>* slot = CallbackOf(p))
        *slot = nullptr;
    p.heartbeat_stop = 0;
    p.heartbeat_running = 0;
    log_camera(p, GEV_LOG_THREAD_TRACE, "Launching heartbeat thread\n");
    std::unique_lock<std::mutex> lock(p.heartbeat_mutex);
    try
    {
        p.heartbeat_thread = std::thread(function ? function : &HeartbeatThread, &p);
    }
    catch (const std::system_error&)
    {
        return false;
    }
    log_camera(p, GEV_LOG_PROTOCOL_TRACE, "Is it running?\n");
    if (!p.heartbeat_cond.wait_for(lock, std::chrono::milliseconds(200), [&] { return p.heartbeat_running.load() != 0; }))
        log_camera(p, GEV_LOG_ERROR, "[ERROR] -Synchronization with heartbeat thread failed with error %x\n", ETIMEDOUT);
    return true;
}

void StopHeartbeat(cancam_param& p)
{
    log_camera(p, GEV_LOG_THREAD_TRACE, "Requesting the heartbeat thread to stop\n");
    {
        std::lock_guard<std::mutex> lock(p.heartbeat_mutex);
        p.heartbeat_stop = 1;
    }
    p.heartbeat_cond.notify_all();
    if (p.heartbeat_thread.joinable())
    {
        log_camera(p, GEV_LOG_THREAD_TRACE, "Waiting heartbeat thread to terminate\n");
        p.heartbeat_thread.join();
    }
    p.heartbeat_running = 0;
}

GEV_STATUS GEVSetHeartbeatRate(uint8_t cam_nr, uint32_t ms)
{
    return WithOpenCamera(cam_nr, [&](cancam_param& p) {
        const uint32_t value = ms < 500 ? 500 : ms;
        const GEV_STATUS status = GEVWriteRegister(cam_nr, REG_HEARTBEAT_TIMEOUT, 1, &value);
        if (status == STATUS_SUCCESS)
        {
            p.heartbeat_period_ms = HeartbeatPeriodFor(value);
            p.heartbeat_cond.notify_all();
        }
        return status;
    });
}

GEV_STATUS GEVGetHeartbeatRate(uint8_t cam_nr, uint32_t* ms)
{
    return WithOpenCamera(cam_nr, [&](cancam_param&) {
        uint32_t value = 0;
        const GEV_STATUS status = GEVReadRegister(cam_nr, REG_HEARTBEAT_TIMEOUT, 1, &value);
        if (status == STATUS_SUCCESS && ms)
            *ms = value;
        return status;
    });
}

GEV_STATUS GEVSetConnectionCallback(uint8_t cam_nr, GEV_CONNECTION_CALLBACK callback)
{
    return WithOpenCamera(cam_nr, [&](cancam_param& p) {
        if (std::atomic<GEV_CONNECTION_CALLBACK>* slot = CallbackOf(p))
            *slot = callback;
        return STATUS_SUCCESS;
    });
}

GEV_STATUS GEVDisableHeartbeat(uint8_t cam_nr)
{
    return WithOpenCamera(cam_nr, [&](cancam_param& p) {
        const GEV_STATUS status = SetRegisterBits(cam_nr, REG_GVCP_CONFIG, 0x1);
        if (status == STATUS_SUCCESS && p.access_mode != GEV_ACCESS_NONE && p.heartbeat_running.load())
            StopHeartbeat(p);
        return status;
    });
}

GEV_STATUS GEVSetTraversingFirewallsInterval(uint8_t cam_nr, uint32_t seconds)
{
    return WithOpenCamera(cam_nr, [&](cancam_param& p) {
        p.firewall_interval_s = seconds;
        return STATUS_SUCCESS;
    });
}
