#include "message_channel.h"

#include "general_func.h"
#include "gvcp_packets.h"
#include "heartbeat_func.h"

#include <sys/socket.h>

#include <arpa/inet.h>
#include <cerrno>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using namespace gvcp;

namespace
{
constexpr char kDummy[4] = {'d', 'm', 'm', 'y'};

// Held by the thread while it works for cameras (keep-alives, one datagram with its callback), so
// that closing a camera can wait until nothing of it runs any more.
std::mutex dispatch_mutex;
std::atomic<std::thread::id> message_thread_id{};
// Each started thread serves only while it is the current one (a thread let go from inside a
// callback must not serve beside its successor).
std::atomic<uint32_t> message_thread_generation{0};

void SendKeepAlives(int sock)
{
    for (int i = 0; i < GEV_MAX_CAMERAS; ++i)
    {
        if (!cam_open[i].load() || !message_channel_enabled[i].load())
            continue;
        cancam_param& p = cam_param[i];
        const uint16_t port = p.message_source_port.load();
        if (port == 0 || !KeepAliveDue(p.message_keepalive_tick, p.firewall_interval_s.load()))
            continue;
        if (SendDatagram(sock, kDummy, sizeof kDummy, message_camera_ip[i].load(), port) != long{sizeof kDummy})
            set_error_string(static_cast<uint8_t>(i + 1), GEV_LOG_ERROR,
                             "[ERROR] -Send to stream channel source port. (%d)\n", port);
    }
}

// The open camera with an enabled message channel whose address sent the datagram; -1 when none.
int CameraForSender(uint32_t sender_ip)
{
    for (int i = 0; i < GEV_MAX_CAMERAS; ++i)
    {
        if (cam_open[i].load() && message_channel_enabled[i].load() && message_camera_ip[i].load() == sender_ip)
            return i;
    }
    return -1;
}

const char* ParseProblem(EventParse result)
{
    switch (result)
    {
    case EventParse::Short: return "too short";
    case EventParse::WrongKey: return "wrong key";
    case EventParse::WrongCommand: return "not an event";
    case EventParse::Ok: break;
    }
    return "";
}

void ThreadMessageChannel(uint32_t generation)
{
    BlockAllSignals();
    std::vector<uint8_t> buffer(kMaxDatagram, 0);
    while (!message_channel_stop.load() && message_thread_generation.load() == generation)
    {
        const int sock = message_channel_socket.load();
        if (sock <= 0)
            break;
        {
            std::lock_guard<std::mutex> lock(dispatch_mutex);
            SendKeepAlives(sock);
        }
        if (WaitReadable(sock, 100) <= 0)
            continue;
        uint32_t sender_ip = 0;
        uint16_t sender_port = 0;
        const long n = ReceiveDatagram(sock, buffer.data(), buffer.size(), sender_ip, sender_port);
        if (n < 0)
            continue;
        std::lock_guard<std::mutex> lock(dispatch_mutex);
        const int index = CameraForSender(sender_ip);
        if (index < 0 || n < 8)
            continue;                       // not from a camera we listen to
        const uint8_t cam_nr = static_cast<uint8_t>(index + 1);
        EventCommand ev;
        const EventParse parsed = ParseEventCommand(buffer.data(), static_cast<size_t>(n), ev);
        if (parsed != EventParse::Ok)
        {
            // One bad datagram must not end event delivery for every camera.
            set_error_string(cam_nr, GEV_LOG_WARNING,
                             "[WARNING] -Dropped message channel datagram of %ld bytes (%s)\n", n, ParseProblem(parsed));
            continue;
        }
        const char* marker = "";
        if (ev.header.flags & kFlagAckRequired)
        {
            uint8_t ack[8];
            BuildEventAck(ack, sizeof ack, ev.header.command == EVENT_CMD ? EVENT_ACK : EVENTDATA_ACK,
                          ev.header.request_id);
            if (SendDatagram(sock, ack, sizeof ack, sender_ip, ntohs(sender_port)) != long{sizeof ack})
            {
                gev_log_library(GEV_LOG_ERROR, "[ERROR] -Send error %d. Cancel messages processing\n", errno);
                continue;
            }
            marker = " (ack)";
        }
        char line[160];
        FormatEventLine(line, sizeof line, cam_nr, marker, ev.event.event_id, ev.header.request_id);
        gev_log_library(GEV_LOG_INFO, "%s", line);
        const GEV_EVENT_CALLBACK callback = event_callback[index].load();
        if (callback)
            callback(cam_nr, ev.event);
    }
}
} // namespace

void FormatEventLine(char* out, unsigned size, int cam_nr, const char* marker, uint16_t id, uint16_t request_id)
{
    const char* format;
    switch (id)
    {
    case 0x0002: format = "[INFO] -Message Channel Device %d ->%s trigger event\n"; break;
    case 0x0003: format = "[INFO] -Message Channel Device %d -> %s start of exposure\n"; break;
    case 0x0004: format = "[INFO] -Message Channel Device %d -> %s end of exposure\n"; break;
    case 0x0005: format = "[INFO] -Message Channel Device %d -> %s stream channel start of transfer\n"; break;
    case 0x0006: format = "[INFO] -Message Channel Device %d -> %s stream channel end of transfer\n"; break;
    case 0x0007:
        format = "[INFO] -Message Channel Device %d -> %s primary application switchover has been granted\n";
        break;
    case 0x0008: format = "[INFO] -Message Channel Device %d -> %s indicates that the link speed has changed\n"; break;
    case 0x0009:
        format = "[INFO] -Message Channel Device %d -> %s execution of a scheduled action command was late\n";
        break;
    default:
        if (id >= 0x9000)
        {
            std::snprintf(out, size, "[INFO] -Message Channel Device %d -> %s device-specific event: 0x%04X, req_Id: %d\n",
                          cam_nr, marker, id, request_id);
            return;
        }
        if (id >= 0x8001)
            format = "[INFO] -Message Channel Device %d -> %s error event\n";
        else if (id >= 0x000A)
            format = "[INFO] -Message Channel Device %d -> %s reserved event\n";
        else
            format = "[INFO] -Message Channel Device %d -> %s unknown event\n";
        break;
    }
    std::snprintf(out, size, format, cam_nr, marker);
}

bool StartMessageChannelThread()
{
    if (message_channel_thread.joinable())
        return true;
    message_channel_stop = 0;
    try
    {
        message_channel_thread = std::thread(&ThreadMessageChannel, ++message_thread_generation);
    }
    catch (const std::system_error&)
    {
        message_channel_stop = 1;
        return false;
    }
    message_thread_id = message_channel_thread.get_id();
    return true;
}

void StopMessageChannel()
{
    message_channel_stop = 1;
    // Shutting the socket down wakes the thread's wait at once, so a close does not wait out
    // its poll tick.
    if (const int sock = message_channel_socket.load(); sock > 0)
        shutdown(sock, SHUT_RD);
    if (message_channel_thread.joinable())
    {
        // An event callback that closes the last camera runs on the thread itself, which cannot
        // join itself: it is let go and ends after the callback, seeing the stop flag.
        if (std::this_thread::get_id() == message_thread_id.load())
            message_channel_thread.detach();
        else
            message_channel_thread.join();
    }
    message_thread_id = std::thread::id{};
    const int sock = message_channel_socket.exchange(0);
    CloseSocket(sock);
    message_channel_port = 0;
}

void WaitForMessageChannelWork()
{
    // On the thread itself (a callback closing a camera) the work in progress is the caller's.
    if (std::this_thread::get_id() == message_thread_id.load())
        return;
    std::lock_guard<std::mutex> lock(dispatch_mutex);
}

GEV_STATUS GEVSetMessageChannelCallback(uint8_t cam_nr, GEV_EVENT_CALLBACK callback)
{
    const int index = OpenCameraIndex(cam_nr);
    if (index < 0)
        return STATUS_CAMERA_NOT_INIT;
    if (!message_channel_enabled[index].load())
        return STATUS_NOT_SUPPORTED;
    event_callback[index] = callback;
    // The old callback is not running any more when this returns.
    WaitForMessageChannelWork();
    return STATUS_SUCCESS;
}
