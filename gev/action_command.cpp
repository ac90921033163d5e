// Action commands: through an open camera's control channel, or from a temporary socket on an
// adapter to any address (a camera or a broadcast address).
#include "general_func.h"
#include "gvcp_packets.h"
#include "gvcp_transactions.h"

#include <arpa/inet.h>
#include <cerrno>
#include <sys/socket.h>
#include <sys/time.h>

using namespace gvcp;

namespace
{
// Bits that may be combined. The absolute entry points set both time bits, and SetActionCommand
// tests kModeAbsolute first, so it wins over kModeRelativeNs.
enum : uint8_t
{
    kModeBroadcast = 1,
    kModeRelativeNs = 2,
    kModeAbsolute = 4,
};

// gettimeofday counts in microseconds, so the last three digits of the result are zero.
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
// GVCP port (any address's GVCP port when `expected_sender` is 0).
GEV_STATUS Exchange(int sock, const uint8_t* command, size_t size, uint32_t destination, uint32_t expected_sender,
                    uint16_t request_id, bool broadcast, uint64_t wait_us, uint8_t log_cam)
{
    // SO_BROADCAST is on just for this one send. The socket may be the camera's control channel,
    // which goes on to carry ordinary unicast transactions.
    if (broadcast && !SetBroadcast(sock, true))
        return STATUS_CANNOT_CREATE_SOCKET;
    const long sent = SendDatagram(sock, command, size, destination, kPort);
    // Kept now because the setsockopt call below may overwrite errno before the log line uses it.
    const int send_errno = errno;
    // Done before the send result is looked at, so that a failed send also leaves the socket with
    // broadcasting off.
    if (broadcast && !SetBroadcast(sock, false))
        return STATUS_CANNOT_CREATE_SOCKET;
    if (sent != static_cast<long>(size))
    {
        set_error_string(log_cam, GEV_LOG_WARNING, "[WARNING] -Failed to send %d bytes action request (%d only), error %d\n",
                         static_cast<int>(size), static_cast<int>(sent), send_errno);
        return STATUS_SEND_ERROR;
    }
    uint8_t answer[kMaxDatagram];
    // The command is sent once; a time-out is reported to the caller and nothing is sent again
    // here.
    AckWaiter waiter(sock, answer, sizeof answer, expected_sender, request_id, ACTION_ACK, wait_us, nullptr);
    for (;;)
    {
        switch (waiter.Next())
        {
        case WaitEvent::Timeout:
            return STATUS_TIMEOUT;
        case WaitEvent::SocketError:
            return STATUS_SOCKET_ERROR;
        case WaitEvent::ReceiveError:
            return STATUS_RECEIVE_ERROR;
        // The one event that keeps the loop going: an acknowledge with another id, such as a late
        // answer to an earlier request, must not end this wait.
        case WaitEvent::Stale:
            set_error_string(log_cam, GEV_LOG_THREAD_TRACE, "Ignoring ack for unexpected id %x\n",
                             waiter.ack().header.ack_id);
            continue;
        case WaitEvent::Pending:
            return STATUS_INVALID_ACK;      // an action is not answered with PENDING_ACK
        case WaitEvent::Final:
            // The device answered with a status of its own, which goes to the caller unchanged
            // instead of being mapped to a library error.
            if (waiter.ack().kind == AckKind::DeviceStatus)
            {
                set_error_string(log_cam, GEV_LOG_THREAD_TRACE, "Received reply to Action command with code %x\n",
                                 waiter.ack().header.status);
                return waiter.ack().header.status;
            }
            return waiter.ack().kind == AckKind::Expected ? STATUS_SUCCESS : STATUS_INVALID_ACK;
        }
    }
}

// Common path of the public functions. A nonzero cam_nr uses that camera's control socket and
// address and ignores adapter_ip and destination_ip; zero uses a temporary socket and needs both.
// A time of 0 means an unscheduled action, whatever the mode.
GEV_STATUS SetActionCommand(uint8_t cam_nr, uint32_t device_key, uint32_t group_key, uint32_t group_mask,
                            uint64_t time, uint32_t adapter_ip, uint32_t destination_ip, uint8_t mode)
{
    const bool broadcast = (mode & kModeBroadcast) != 0;
    uint64_t action_time = 0;
    if (time != 0)
    {
        // With the wall clock at 1000 s, a time of 5 gives 5 ns in absolute mode, 1000 s plus 5 ns
        // in relative mode, and 1005000000000 ns with neither bit, where time counts whole
        // seconds.
        if (mode & kModeAbsolute)
            action_time = time;
        else if (mode & kModeRelativeNs)
            action_time = WallClockNs() + time;
        else
            action_time = (time + WallClockSeconds()) * 1000000000ull;
    }
    // Room for the 8-byte GVCP header, three 32-bit key and mask words and the 64-bit action time:
    // 8 + 12 + 8 = 28.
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
            // Held from taking the id until the answer is in, so that no other transaction under
            // this mutex can use the id counter or read this acknowledge from the shared socket.
            std::lock_guard<ControlLock> lock(p.ctrl_mutex);
            const uint16_t request_id = NextRequestId(p);
            // An immediate action needs just the ACTION bit tested above; a scheduled one also
            // needs the second capability bit.
            if (time != 0 && !(p.action_caps & 0x2))
                status = STATUS_NOT_SUPPORTED;
            else
            {
                const size_t size = BuildAction(command, sizeof command, request_id, device_key, group_key, group_mask,
                                                broadcast, time != 0, action_time);
                status = Exchange(p.ctrl_socket, command, size, p.camera_ip, p.camera_ip, request_id, broadcast,
                                  AckWaitUs(p), cam_nr);
            }
        }
        log_camera(p, GEV_LOG_PROTOCOL_TRACE, "GEVSetActionCommand over\n");
        return status;
    }
    // No camera record is involved, so the id comes from the process-wide atomic counter, which
    // concurrent callers can share without a lock.
    const uint16_t request_id = NextRequestId(action_request_id);
    const int sock = CreateSocket(adapter_ip, 0, false, false, false);
    if (sock < 0)
        return STATUS_CANNOT_CREATE_SOCKET;
    const size_t size =
        BuildAction(command, sizeof command, request_id, device_key, group_key, group_mask, broadcast, time != 0, action_time);
    // A broadcast may be answered from an address not known beforehand, so the sender is left open
    // and the first matching acknowledge decides the result. The wait is fixed at 200000 µs, or
    // 200 ms, as there is no camera setting to take it from.
    const GEV_STATUS status =
        Exchange(sock, command, size, destination_ip, broadcast ? 0 : destination_ip, request_id, broadcast, 200000, 0);
    CloseSocket(sock);
    return status;
}
} // namespace

// Mode 0 makes time a delay in whole seconds and sends to the camera's own address. Camera 0 is
// refused because SetActionCommand would take it as a request for a temporary socket.
GEV_STATUS GEVSetActionCommand(uint8_t cam_nr, uint32_t device_key, uint32_t group_key, uint32_t group_mask,
                               uint64_t time)
{
    if (cam_nr == 0)
        return STATUS_CAMERA_NOT_INIT;
    return SetActionCommand(cam_nr, device_key, group_key, group_mask, time, 0, 0, 0);
}

// Here time is a delay in nanoseconds, added to the host's wall clock when the call is made.
GEV_STATUS GEVSetActionCommandEx(uint8_t cam_nr, uint32_t device_key, uint32_t group_key, uint32_t group_mask,
                                 uint64_t time, uint8_t broadcast)
{
    if (cam_nr == 0)
        return STATUS_CAMERA_NOT_INIT;
    return SetActionCommand(cam_nr, device_key, group_key, group_mask, time, 0, 0,
                            kModeRelativeNs | (broadcast ? kModeBroadcast : 0));
}

// The time goes into the command unchanged, without reading the host clock.
GEV_STATUS GEVSetActionCommandExAbsolute(uint8_t cam_nr, uint32_t device_key, uint32_t group_key,
                                         uint32_t group_mask, uint64_t time, uint8_t broadcast)
{
    if (cam_nr == 0)
        return STATUS_CAMERA_NOT_INIT;
    return SetActionCommand(cam_nr, device_key, group_key, group_mask, time, 0, 0,
                            kModeRelativeNs | kModeAbsolute | (broadcast ? kModeBroadcast : 0));
}

// Needs no open camera: passing camera 0 selects the temporary socket, and no capability bits are
// checked.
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
