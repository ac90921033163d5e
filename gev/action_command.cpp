// Action commands: through an open camera's control channel, or from a temporary socket on an
// adapter to any address (a camera or a broadcast address).
#include "general_func.h"
#include "gvcp_packets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <sys/socket.h>
#include <sys/time.h>

using namespace gvcp;

namespace
{
using Clock = std::chrono::steady_clock;

enum : uint8_t
{
    kModeBroadcast = 1,
    kModeRelativeNs = 2,
    kModeAbsolute = 4,
};

uint64_t WallClockNs()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_usec) * 1000ull;
}

uint64_t WallClockSeconds()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return uint64_t(now.tv_sec);
}

bool SetBroadcast(int sock, bool on)
{
    const int value = on ? 1 : 0;
    return setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) == 0;
}

// Sends the command and waits for the acknowledge with the matching id from the destination's
// GVCP port (any sender's GVCP port for a broadcast).
GEV_STATUS Exchange(int sock, const uint8_t* command, size_t size, uint32_t destination, uint32_t expected_sender,
                    uint16_t request_id, bool broadcast, uint64_t wait_us, uint8_t log_cam)
{
    if (broadcast && !SetBroadcast(sock, true))
        return STATUS_CANNOT_CREATE_SOCKET;
    const long sent = SendDatagram(sock, command, size, destination, kPort);
    const int send_errno = errno;
    if (broadcast && !SetBroadcast(sock, false))
        return STATUS_CANNOT_CREATE_SOCKET;
    if (sent != static_cast<long>(size))
    {
        set_error_string(log_cam, GEV_LOG_WARNING, "[WARNING] -Failed to send %d bytes action request (%d only), error %d\n",
                         static_cast<int>(size), static_cast<int>(sent), send_errno);
        return STATUS_SEND_ERROR;
    }
    Clock::time_point deadline = Clock::now() + std::chrono::microseconds(wait_us);
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        const int ready = WaitReadableUs(sock, left > 0 ? static_cast<uint64_t>(left) : 0);
        if (ready == 0)
            return STATUS_TIMEOUT;
        if (ready < 0)
            return STATUS_SOCKET_ERROR;
        uint8_t answer[kMaxDatagram];
        uint32_t ip = 0;
        uint16_t port = 0;
        const long n = ReceiveDatagram(sock, answer, sizeof answer, ip, port);
        if (n < 0)
            return STATUS_RECEIVE_ERROR;
        // A broadcast may be answered by any camera's GVCP port; a unicast only by its destination.
        if (port != htons(kPort))
            continue;
        const AckResult ack =
            ClassifyAck(answer, static_cast<size_t>(n), ip, port, expected_sender, request_id, ACTION_ACK);
        switch (ack.kind)
        {
        case AckKind::Foreign:
        case AckKind::Short:
            continue;
        case AckKind::StaleId:
            set_error_string(log_cam, GEV_LOG_THREAD_TRACE, "Ignoring ack for unexpected id %x\n", ack.header.ack_id);
            deadline = Clock::now() + std::chrono::microseconds(wait_us);
            continue;
        case AckKind::DeviceStatus:
            set_error_string(log_cam, GEV_LOG_THREAD_TRACE, "Received reply to Action command with code %x\n",
                             ack.header.status);
            return ack.header.status;
        case AckKind::Expected:
            return STATUS_SUCCESS;
        case AckKind::Pending:
        case AckKind::UnexpectedCommand:
            return STATUS_INVALID_ACK;
        }
    }
}

GEV_STATUS SetActionCommand(uint8_t cam_nr, uint32_t device_key, uint32_t group_key, uint32_t group_mask,
                            uint64_t time, uint32_t adapter_ip, uint32_t destination_ip, uint8_t mode)
{
    const bool broadcast = (mode & kModeBroadcast) != 0;
    uint64_t action_time = 0;
    if (time != 0)
    {
        if (mode & kModeAbsolute)
            action_time = time;
        else if (mode & kModeRelativeNs)
            action_time = WallClockNs() + time;
        else
            action_time = (time + WallClockSeconds()) * 1000000000ull;
    }
    uint8_t command[28];
    if (cam_nr != 0)
    {
        const int index = OpenCameraIndex(cam_nr);
        if (index < 0)
            return STATUS_CAMERA_NOT_INIT;
        cancam_param& p = cam_param[index];
        if (p.connection_status.load() == GEV_CONNECTION_FAILED)
            return STATUS_ACCESS_DENIED;
        if (!(p.action_caps & 0x1))
            return STATUS_NOT_SUPPORTED;
        GEV_STATUS status;
        {
            std::lock_guard<std::mutex> lock(p.ctrl_mutex);
            const uint16_t request_id = NextRequestId(p);
            if (time != 0 && !(p.action_caps & 0x2))
                status = STATUS_NOT_SUPPORTED;
            else
            {
                const size_t size = BuildAction(command, sizeof command, request_id, device_key, group_key, group_mask,
                                                broadcast, time != 0, action_time);
                const uint64_t wait_us = uint64_t{p.ack_timeout_s.load()} * 1000000u + p.ack_timeout_us.load();
                status = Exchange(p.ctrl_socket, command, size, p.camera_ip, p.camera_ip, request_id, broadcast,
                                  wait_us, cam_nr);
            }
        }
        log_camera(p, GEV_LOG_PROTOCOL_TRACE, "GEVSetActionCommand over\n");
        return status;
    }
    const uint16_t request_id = NextRequestId(action_request_id);
    const int sock = CreateSocket(adapter_ip, 0, false, false, false);
    if (sock < 0)
        return STATUS_CANNOT_CREATE_SOCKET;
    const size_t size =
        BuildAction(command, sizeof command, request_id, device_key, group_key, group_mask, broadcast, time != 0, action_time);
    const GEV_STATUS status =
        Exchange(sock, command, size, destination_ip, broadcast ? 0 : destination_ip, request_id, broadcast, 200000, 0);
    CloseSocket(sock);
    return status;
}
} // namespace

GEV_STATUS GEVSetActionCommand(uint8_t cam_nr, uint32_t device_key, uint32_t group_key, uint32_t group_mask,
                               uint64_t time)
{
    if (cam_nr == 0)
        return STATUS_CAMERA_NOT_INIT;
    return SetActionCommand(cam_nr, device_key, group_key, group_mask, time, 0, 0, 0);
}

GEV_STATUS GEVSetActionCommandEx(uint8_t cam_nr, uint32_t device_key, uint32_t group_key, uint32_t group_mask,
                                 uint64_t time, uint8_t broadcast)
{
    if (cam_nr == 0)
        return STATUS_CAMERA_NOT_INIT;
    return SetActionCommand(cam_nr, device_key, group_key, group_mask, time, 0, 0,
                            kModeRelativeNs | (broadcast ? kModeBroadcast : 0));
}

GEV_STATUS GEVSetActionCommandExAbsolute(uint8_t cam_nr, uint32_t device_key, uint32_t group_key,
                                         uint32_t group_mask, uint64_t time, uint8_t broadcast)
{
    if (cam_nr == 0)
        return STATUS_CAMERA_NOT_INIT;
    return SetActionCommand(cam_nr, device_key, group_key, group_mask, time, 0, 0,
                            kModeRelativeNs | kModeAbsolute | (broadcast ? kModeBroadcast : 0));
}

GEV_STATUS GEVSetActionCommandIp(uint32_t adapter_ip, uint32_t destination_ip, uint32_t device_key,
                                 uint32_t group_key, uint32_t group_mask, uint64_t time, uint8_t broadcast)
{
    return SetActionCommand(0, device_key, group_key, group_mask, time, adapter_ip, destination_ip,
                            kModeRelativeNs | (broadcast ? kModeBroadcast : 0));
}

GEV_STATUS GEVSetActionCommandIpAbsolute(uint32_t adapter_ip, uint32_t destination_ip, uint32_t device_key,
                                         uint32_t group_key, uint32_t group_mask, uint64_t time, uint8_t broadcast)
{
    return SetActionCommand(0, device_key, group_key, group_mask, time, adapter_ip, destination_ip,
                            kModeRelativeNs | kModeAbsolute | (broadcast ? kModeBroadcast : 0));
}
