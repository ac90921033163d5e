// Heartbeat: reads the control channel privilege once per period, notices a lost or stolen
// privilege, rebuilds the control socket, re-claims the privilege, re-programs the channels,
// keeps the stream channel's firewall path open and declares the connection failed after the
// fifth failed read in a row.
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

void RebuildControlSocket(cancam_param& p)
{
    log_camera(p, GEV_LOG_THREAD_TRACE, "ReconnectSocket\n");
    bool created = false;
    {
        std::lock_guard<std::mutex> lock(p.ctrl_mutex);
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
                log_camera(p, GEV_LOG_WARNING, "[WARNING] -CCP access lost. Access mode reset.\n");
                const uint32_t mode = p.access_mode;
                if (GEVWriteRegister(p.cam_nr, REG_CCP, 1, &mode) != STATUS_SUCCESS)
                    log_camera(p, GEV_LOG_ERROR, "[ERROR] -Can't set mode in ccp register.\n");
                else
                {
                    p.connection_status = GEV_CONNECTED;
                    ReconnectStreamChannel(p);
                    ReconnectMessageChannel(p);
                }
            }
            lost = false;
        }
        else
        {
            if (failures == 0)
            {
                lost = true;
                log_camera(p, GEV_LOG_WARNING, "[WARNING] -CCP lost.\n");
                p.connection_status = GEV_CONNECTION_LOST;
                if (!p.acquisition_stopped.load())
                    stream_seam::StopAcquisition(p.cam_nr);
            }
            if (status == STATUS_SEND_ERROR || status == STATUS_RECEIVE_ERROR || status == STATUS_SOCKET_ERROR)
                RebuildControlSocket(p);
            if (++failures > 4)
            {
                p.connection_status = GEV_CONNECTION_FAILED;
                p.heartbeat_stop = 1;
                log_camera(p, GEV_LOG_ERROR, "[ERROR] -CCP connection failure\n");
                log_camera(p, GEV_LOG_THREAD_TRACE, "Left the hearthbeat loop\n");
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

void ReconnectStreamChannel(cancam_param& p)
{
    if (p.stream_socket <= 0 || p.access_mode == GEV_ACCESS_NONE)
        return;
    log_camera(p, GEV_LOG_THREAD_TRACE, "ReconnectStreamChannel\n");
    const uint8_t cam = p.cam_nr;
    uint32_t value = 0;
    if (GEVReadRegister(cam, REG_SCDA0, 1, &value) != STATUS_SUCCESS)
        return;
    if (value == 0)
    {
        const uint32_t group = p.multicast_group.load();
        const uint32_t destination = group ? group : ntohl(p.adapter_ip);
        if (GEVWriteRegister(cam, REG_SCDA0, 1, &destination) != STATUS_SUCCESS)
            return;
        in_addr a{};
        a.s_addr = htonl(destination);
        char dotted[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &a, dotted, sizeof dotted);
        log_camera(p, GEV_LOG_INFO, "[INFO] -Set stream channel address: %s\n", dotted);
    }
    if (GEVReadRegister(cam, REG_SCP0, 1, &value) != STATUS_SUCCESS)
        return;
    if (value == 0)
    {
        const uint32_t port = p.stream_port.load();
        if (GEVWriteRegister(cam, REG_SCP0, 1, &port) != STATUS_SUCCESS)
            return;
        log_camera(p, GEV_LOG_INFO, "[INFO] -Set stream channel port: %d\n", static_cast<int>(port));
    }
    uint32_t caps = 0;
    if (GEVReadRegister(cam, REG_GVSP_CAPABILITY, 1, &caps) != STATUS_SUCCESS)
    {
        p.stream_source_port = 0;
        return;
    }
    if (!(caps & 0x80000000u))
    {
        log_camera(p, GEV_LOG_INFO, "[INFO] -Firewall Traversal not supported (capabilities = %x)\n", caps);
        return;
    }
    uint32_t source = 0;
    if (GEVReadRegister(cam, REG_SCSP0, 1, &source) != STATUS_SUCCESS)
        return;
    p.stream_source_port = static_cast<uint16_t>(source);
    log_camera(p, GEV_LOG_INFO, "[INFO] -Stream channel source port: %d\n", p.stream_source_port.load());
    if (p.stream_source_port.load() != 0)
    {
        p.stream_keepalive_tick = GetTickCount();
        if (!SendKeepAlive(p.stream_socket, p.camera_ip, p.stream_source_port.load()))
            log_camera(p, GEV_LOG_ERROR, "[ERROR] -Send to stream channel source port. (%d)\n", errno);
    }
}

void ReconnectMessageChannel(cancam_param& p)
{
    if (p.access_mode == GEV_ACCESS_NONE)
        return;
    log_camera(p, GEV_LOG_THREAD_TRACE, "ReconnectMessageChannel\n");
    const uint8_t cam = p.cam_nr;
    uint32_t channels = 0;
    if (GEVReadRegister(cam, REG_MESSAGE_CHANNELS, 1, &channels) != STATUS_SUCCESS)
    {
        log_camera(p, GEV_LOG_ERROR, "[ERROR] -Can't read register number of message channel.\n");
        return;
    }
    if (channels == 0)
    {
        log_camera(p, GEV_LOG_INFO, "[INFO] -Message channel is not available.\n");
        return;
    }
    log_camera(p, GEV_LOG_INFO, "[INFO] -Message channel is available.\n");
    const uint32_t destination = ntohl(p.adapter_ip);
    if (GEVWriteRegister(cam, REG_MCDA, 1, &destination) != STATUS_SUCCESS)
        log_camera(p, GEV_LOG_WARNING, "[WARNING] -Can't write to GevMCDA register to set message channel ip address.\n");
    const uint32_t port = message_channel_port.load();
    if (GEVWriteRegister(cam, REG_MCP, 1, &port) != STATUS_SUCCESS)
    {
        log_camera(p, GEV_LOG_ERROR, "[ERROR] -Can't set message channel port.\n");
        return;
    }
    log_camera(p, GEV_LOG_INFO, "[INFO] -Message channel port: %d\n", static_cast<int>(port));
    uint32_t caps = 0;
    uint32_t source = 0;
    if (GEVReadRegister(cam, REG_MESSAGE_CAPABILITY, 1, &caps) == STATUS_SUCCESS && (caps & 0x80000000u) &&
        GEVReadRegister(cam, REG_MCSP, 1, &source) == STATUS_SUCCESS)
    {
        p.message_source_port = static_cast<uint16_t>(source);
        log_camera(p, GEV_LOG_INFO, "[INFO] -Message channel source port: %d\n", static_cast<int>(source));
        if (!SendKeepAlive(message_channel_socket.load(), p.camera_ip, static_cast<uint16_t>(source)))
            log_camera(p, GEV_LOG_ERROR, "[ERROR] -Send to message channel source port. (%d)\n", errno);
        p.message_keepalive_tick = GetTickCount() - p.firewall_interval_s.load() * 1000u;
    }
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
