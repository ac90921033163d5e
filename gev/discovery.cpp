// Host adapters, discovery, the availability probe, force-IP and the persistent IP
// configuration. Nothing here needs an open camera except the two configuration functions.
#include "general_func.h"
#include "gvcp_packets.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <net/if.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace gvcp;

namespace
{
using Clock = std::chrono::steady_clock;

uint32_t ElapsedMs(Clock::time_point since)
{
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// 1000 ms of a 4000 ms total give 25; 6000 ms would give 150 and are held at 100, since taking
// late answers can outlast the window. A total of 0 reads as 100, which also avoids the division.
uint32_t DiscoveryPercent()
{
    const uint32_t total = discovery_total_ms.load();
    if (total == 0)
        return 100;
    const uint64_t elapsed = OsTickDelta(GetTickCount(), discovery_start_tick.load());
    const uint64_t percent = elapsed * 100 / total;
    return percent > 100 ? 100 : static_cast<uint32_t>(percent);
}



// Taking the array by reference lets sizeof see its real size. The zero fill and the limit of one
// byte less keep the last byte 0, so a longer name is cut but stays terminated.
void CopyName(char (&out)[GEV_NAME_SIZE], const char* name)
{
    std::memset(out, 0, sizeof out);
    std::strncpy(out, name, sizeof out - 1);
}

// request selects the address to fetch. The netmask can be read through ifr_addr as well, because
// the address members of ifreq share one union. The result is in network order, and out is left
// untouched on failure, so callers set it to 0 beforehand.
bool InterfaceAddress(int fd, const char* name, unsigned long request, uint32_t& out)
{
    ifreq req{};
    std::strncpy(req.ifr_name, name, IFNAMSIZ - 1);
    if (ioctl(fd, request, &req) != 0)
        return false;
    out = reinterpret_cast<const sockaddr_in*>(&req.ifr_addr)->sin_addr.s_addr;
    return true;
}
} // namespace

namespace
{
// Discovery answers read after the search window, from what the host had queued by then.
constexpr int kMaxQueuedAfterWindow = 2 * GEV_MAX_DEVICES;

// Waits until one of two sockets is readable: returns its index, -1 on time-out, -2 on failure.
int WaitEither(int first, int second, uint32_t ms)
{
    pollfd fds[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
    const int n = second > 0 ? 2 : 1;
    // A fixed deadline makes a wait resumed after a signal (EINTR) last only the rest of ms. Once
    // it has passed, the time-out is 0 and poll just looks once.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int r = ::poll(fds, n, left > 0 ? static_cast<int>(left) : 0);
        if (r > 0)
        {
            // A socket with an error is "ready" too: its receive reports the error instead of
            // blocking on the other socket.
            for (int i = 0; i < n; ++i)
            {
                if (fds[i].revents & POLLNVAL)
                    return -2;
                if (fds[i].revents)
                    return i;
            }
            return -1;
        }
        if (r == 0)
            return -1;
        if (errno != EINTR)
            return -2;
    }
}
} // namespace

// Lists the interfaces that are up, running, able to broadcast and have an IPv4 address. The list
// can be filled although the status is a failure, since a socket that cannot be created skips just
// that interface. Beyond GEV_MAX_ADAPTERS the rest is left out without an error.
GEV_STATUS GEVEnumerateAdapters(ADAPTER_LIST* list)
{
    if (list == nullptr)
        return STATUS_INVALID_PARAMETER;
    GEV_STATUS status = STATUS_SUCCESS;
    uint8_t count = 0;
    struct if_nameindex* names = if_nameindex();
    if (names == nullptr)
    {
        list->count = 0;
        return STATUS_CANNOT_CREATE_SOCKET;
    }
    for (const struct if_nameindex* it = names; it->if_index != 0 && it->if_name != nullptr; ++it)
    {
        if (count >= GEV_MAX_ADAPTERS)
            break;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
        {
            status = STATUS_CANNOT_CREATE_SOCKET;
            continue;
        }
        uint32_t ip = 0;
        // A failure needs no check: ip stays 0 and the test below drops the interface.
        InterfaceAddress(fd, it->if_name, SIOCGIFADDR, ip);
        ifreq req{};
        std::strncpy(req.ifr_name, it->if_name, IFNAMSIZ - 1);
        const bool have_flags = ioctl(fd, SIOCGIFFLAGS, &req) == 0;
        const unsigned flags = have_flags ? static_cast<unsigned>(req.ifr_flags) : 0u;
        const unsigned wanted = IFF_UP | IFF_RUNNING | IFF_BROADCAST;
        if ((flags & wanted) == wanted && ip != 0)
        {
            ADAPTER_PARAM& a = list->adapter[count++];
            a.ip = ip;
            a.mask = 0;
            InterfaceAddress(fd, it->if_name, SIOCGIFNETMASK, a.mask);
            CopyName(a.name, it->if_name);
        }
        ::close(fd);
    }
    if_freenameindex(names);
    list->count = count;
    return status;
}

// With a list, answers are collected, then probed for availability and sorted. Without one, each
// camera goes to the callback at once, marked as not probed. In both cases the callback also gets
// null records as progress ticks.
GEV_STATUS GEVDiscoveryAdapter(DEVICE_LIST* list, const ADAPTER_PARAM* adapter, GEV_DISCOVERY_CALLBACK callback,
                               uint32_t timeout_ms, uint8_t broadcast_ack, uint16_t local_port)
{
    if (adapter == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (list)
        list->count = 0;
    if (timeout_ms == 0)
        timeout_ms = 2000;
    // A discovery on one adapter owns the progress state; it is given back at the end, so that
    // the next one starts its own count.
    const bool own_progress = discovery_total_ms.load() == 0;
    // Called from GEVDiscovery, the total is already set, so the percentage runs on over all
    // adapters instead of starting again for each.
    if (own_progress)
    {
        discovery_start_tick = GetTickCount();
        discovery_total_ms = timeout_ms;
    }
    // A destructor does the release, so the early error returns below give the progress back as
    // well.
    struct ProgressRelease
    {
        bool own;
        ~ProgressRelease()
        {
            if (own)
                discovery_total_ms = 0;
        }
    } progress_release{own_progress};
    char adapter_name[GEV_NAME_SIZE];
    std::memcpy(adapter_name, adapter->name, sizeof adapter_name);
    adapter_name[GEV_NAME_SIZE - 1] = '\0';
    const unsigned adapter_ip_host = ntohl(adapter->ip);

    const int sock = CreateSocket(adapter->ip, htons(local_port), true, broadcast_ack != 0, false);
    if (sock < 0)
    {
        gev_log_library(GEV_LOG_ERROR, "[ERROR] -Create socket failed. Adapter: %s, Ip: %08X\n", adapter_name,
                        adapter_ip_host);
        return STATUS_CANNOT_CREATE_SOCKET;
    }
    // Broadcast answers reach only a socket bound to any address. It is bound to the same port
    // before the command leaves, so that no early answer is lost.
    int broadcast_sock = -1;
    if (broadcast_ack)
    {
        const uint16_t port = SocketLocalPort(sock);
        broadcast_sock = port ? CreateSocket(INADDR_ANY, htons(port), true, true, false) : -1;
        if (broadcast_sock < 0)
        {
            gev_log_library(GEV_LOG_ERROR, "[ERROR] -Create socket failed. Adapter: %s, Ip: %08X\n", adapter_name,
                            adapter_ip_host);
            CloseSocket(sock);
            return STATUS_CANNOT_CREATE_SOCKET;
        }
    }
    uint8_t command[8];
    BuildDiscovery(command, sizeof command, broadcast_ack != 0);
    if (SendDatagram(sock, command, sizeof command, INADDR_BROADCAST, kPort) != static_cast<long>(sizeof command))
    {
        gev_log_library(GEV_LOG_ERROR, "[ERROR] -Send discovery command failed. Adapter: %s, Ip: %08X\n", adapter_name,
                        adapter_ip_host);
        CloseSocket(broadcast_sock);
        CloseSocket(sock);
        return STATUS_SEND_ERROR;
    }

    GEV_STATUS status = STATUS_SUCCESS;
    const Clock::time_point start = Clock::now();
    bool full = false;
    // Once the window is over, the answers already queued are still taken (a bounded number, so
    // a flood cannot hold the search): a host too busy to read them in time must not lose
    // cameras that answered in time.
    int queued_after_window = 0;
    while (!full)
    {
        // Inside the window each round blocks for at most 100 ms, which keeps the progress
        // callback going; afterwards a wait of 0 takes just what is queued.
        const bool window_over = ElapsedMs(start) >= timeout_ms;
        if (window_over && ++queued_after_window > kMaxQueuedAfterWindow)
            break;
        const int ready = WaitEither(sock, broadcast_sock, window_over ? 0 : 100);
        // Nothing ready after the window means the queue is empty. Inside the window it is merely
        // a quiet interval, and the round goes on to the progress callback.
        if (ready == -1 && window_over)
            break;
        if (ready == -2)
        {
            gev_log_library(GEV_LOG_ERROR, "[ERROR] -Socket error receive discovery acknowledge. Adapter: %s, Ip: %08X\n",
                            adapter_name, adapter_ip_host);
            status = STATUS_SOCKET_ERROR;
            break;
        }
        if (ready >= 0)
        {
            uint8_t answer[kDiscoveryAckSize + 1];   // one more byte tells an oversized answer
            uint32_t sender_ip = 0;
            uint16_t sender_port = 0;
            const long n =
                ReceiveDatagram(ready == 0 ? sock : broadcast_sock, answer, sizeof answer, sender_ip, sender_port);
            if (n < 0)
            {
                gev_log_library(GEV_LOG_ERROR, "[ERROR] -Receive discovery acknowledge failed. Adapter: %s, Ip: %08X\n",
                                adapter_name, adapter_ip_host);
                status = STATUS_RECEIVE_ERROR;
                break;
            }
            if (list && list->count >= GEV_MAX_DEVICES)
            {
                full = true;                   // the list is full, whatever the next answer is
                continue;
            }
            DEVICE_PARAM record;
            uint16_t ack_status = 0;
            if (TakeDiscoveryAnswer(answer, static_cast<size_t>(n), sender_ip, sender_port, *adapter,
                                    broadcast_ack != 0, list, record, ack_status))
            {
                // A non-zero status in an answer becomes the return value, but its record is kept
                // and the search goes on.
                if (ack_status != 0)
                    status = ack_status;
                if (list)
                    list->device[list->count++] = record;
                else
                {
                    // The callback gets the address of a local record, which it must copy if it
                    // wants to keep it.
                    record.availability = GEV_AVAILABLE_NOT_PROBED;
                    if (callback)
                        callback(DiscoveryPercent(), &record);
                }
            }
        }
        if (callback)
            callback(DiscoveryPercent(), nullptr);
    }
    CloseSocket(broadcast_sock);
    CloseSocket(sock);

    if (list)
    {
        // Probing waits until the search sockets are closed, because each probe binds its own
        // socket to the same local_port. A camera that does not answer costs about 1400 ms here,
        // one camera after another.
        for (int i = 0; i < list->count; ++i)
        {
            DEVICE_PARAM& d = list->device[i];
            GEVCheckDeviceStatus(d.adapter_ip, d.adapter_mask, d.ip, &d.availability, 200, local_port);
        }
        SortDeviceList(list);
    }
    return status;
}

// Searches the adapters one after another. A failure on one adapter does not stop the others: the
// last such failure is returned, and the status of the enumeration only when there was none.
GEV_STATUS GEVDiscovery(DEVICE_LIST* list, GEV_DISCOVERY_CALLBACK callback, uint32_t timeout_ms,
                        uint8_t broadcast_ack, uint16_t local_port)
{
    std::unique_ptr<ADAPTER_LIST> adapters(new ADAPTER_LIST{});
    GEV_STATUS status = GEVEnumerateAdapters(adapters.get());
    if (list)
        list->count = 0;
    const uint32_t per_adapter = timeout_ms == 0 ? 2000 : timeout_ms;
    // Three adapters at 2000 ms give a total of 6000. The minimum of 1 keeps the total from being
    // 0, the value that marks the progress as free.
    discovery_total_ms = std::max<uint32_t>(1, adapters->count * per_adapter);
    discovery_start_tick = GetTickCount();
    // Without a caller's list this stays null, which makes GEVDiscoveryAdapter hand each camera
    // straight to the callback. With one, it is a scratch list that each call empties and refills.
    std::unique_ptr<DEVICE_LIST> own(list ? new DEVICE_LIST{} : nullptr);
    GEV_STATUS last_discovery = STATUS_SUCCESS;
    for (int i = 0; i < adapters->count; ++i)
    {
        const GEV_STATUS s = GEVDiscoveryAdapter(own.get(), &adapters->adapter[i], callback, timeout_ms, broadcast_ack,
                                                 local_port);
        if (s != STATUS_SUCCESS)
            last_discovery = s;
        if (list)
        {
            for (int k = 0; k < own->count && list->count < GEV_MAX_DEVICES; ++k)
                list->device[list->count++] = own->device[k];
        }
    }
    discovery_total_ms = 0;
    if (list)
        SortDeviceList(list);
    return last_discovery != STATUS_SUCCESS ? last_discovery : status;
}

namespace
{
// Private READREG of the control channel privilege register. Answers must come from the
// camera's GVCP port and carry one of the ids sent so far.
GEV_STATUS ProbeCcp(uint32_t adapter_ip, uint32_t camera_ip, uint32_t timeout_ms, uint16_t local_port, uint32_t& ccp)
{
    const int sock = CreateSocket(adapter_ip, htons(local_port), false, false, false);
    if (sock < 0)
        return STATUS_CANNOT_CREATE_SOCKET;
    GEV_STATUS status = STATUS_TIMEOUT;
    uint32_t wait_ms = timeout_ms;
    uint16_t last_id = 0;
    for (int send = 0; send < 3; ++send)
    {
        uint8_t command[12];
        // The sends carry ids 1, 2 and 3. An answer to an earlier send that arrives late is
        // accepted too, as it tells the same register.
        last_id = static_cast<uint16_t>(1 + send);
        BuildReadRegister(command, sizeof command, last_id, REG_CCP, 1);
        if (SendDatagram(sock, command, sizeof command, camera_ip, kPort) != static_cast<long>(sizeof command))
        {
            CloseSocket(sock);
            return STATUS_SEND_ERROR;
        }
        // The deadline is fixed per send, so unrelated datagrams that are skipped below do not
        // prolong the wait.
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
        for (;;)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            const int ready = WaitReadable(sock, left > 0 ? static_cast<uint32_t>(left) : 0);
            if (ready < 0)
            {
                CloseSocket(sock);
                return STATUS_SOCKET_ERROR;
            }
            if (ready == 0)
                break;
            uint8_t answer[kMaxDatagram];
            uint32_t ip = 0;
            uint16_t port = 0;
            const long n = ReceiveDatagram(sock, answer, sizeof answer, ip, port);
            if (n < 0)
            {
                CloseSocket(sock);
                return STATUS_RECEIVE_ERROR;
            }
            AckHeader header;
            if (ip != camera_ip || port != htons(kPort) || !ParseAckHeader(answer, static_cast<size_t>(n), header) ||
                header.ack_id == 0 || header.ack_id > last_id)
                continue;                      // not an answer to this probe
            // A camera's own error is passed on as it is, since GEVCheckDeviceStatus needs to see
            // STATUS_ACCESS_DENIED. A good answer has at least 12 bytes: the value starts at
            // offset 8 and takes four.
            if (header.status != 0)
                status = header.status;
            else if (header.command != READREG_ACK || n < 12)
                status = STATUS_INVALID_ACK;
            else
            {
                ccp = GetU32(answer + 8);
                status = STATUS_SUCCESS;
            }
            CloseSocket(sock);
            return status;
        }
        // Each round waits twice as long as the one before: a time-out of 200 ms becomes 200, 400
        // and 800.
        wait_ms *= 2;
    }
    CloseSocket(sock);
    return status;
}
} // namespace

// The return value is STATUS_SUCCESS in every case; the finding is in availability, which may be
// null. A camera in another subnet is not asked at all.
GEV_STATUS GEVCheckDeviceStatus(uint32_t adapter_ip, uint32_t adapter_mask, uint32_t camera_ip,
                                uint8_t* availability, uint32_t timeout_ms, uint16_t local_port)
{
    uint8_t result;
    if (((adapter_ip ^ camera_ip) & adapter_mask) != 0)
        result = GEV_AVAILABLE_OTHER_SUBNET;
    else
    {
        uint32_t ccp = 0;
        const GEV_STATUS status = ProbeCcp(adapter_ip, camera_ip, timeout_ms, local_port, ccp);
        // Being denied even the read means that exclusive access is held elsewhere. Otherwise bit
        // 0x2 of the register goes before bit 0x1: 0x2 and 0x3 give control held, and without it
        // the low bit itself is the result, 0 or 1.
        if (status == STATUS_ACCESS_DENIED)
            result = GEV_AVAILABLE_EXCLUSIVE_HELD;
        else if (status != STATUS_SUCCESS)
            result = GEV_AVAILABLE_NO_ANSWER;
        else if (ccp & 0x2)
            result = GEV_AVAILABLE_CONTROL_HELD;
        else
            result = static_cast<uint8_t>(ccp & 0x1);
    }
    if (availability)
        *availability = result;
    return STATUS_SUCCESS;
}


// Addresses are in network order. ip 0 is sent once and not waited for, so its success means just
// that the command left the host. Another address is sent up to three times, with one second each,
// until an answer is accepted.
GEV_STATUS GEVForceIp(uint32_t ip, uint32_t mask, uint32_t gateway, const uint8_t mac[6], uint32_t adapter_ip)
{
    if (mac == nullptr)
        return STATUS_INVALID_PARAMETER;
    const int sock = CreateSocket(adapter_ip, 0, true, true, false);
    if (sock < 0)
        return STATUS_CANNOT_CREATE_SOCKET;
    uint8_t command[kForceIpSize];
    BuildForceIp(command, sizeof command, mac, ip, mask, gateway);
    GEV_STATUS status = STATUS_TIMEOUT;
    if (ip == 0)
    {
        status = SendDatagram(sock, command, sizeof command, INADDR_BROADCAST, kPort) == long{kForceIpSize}
                     ? STATUS_SUCCESS
                     : STATUS_SEND_ERROR;
        CloseSocket(sock);
        return status;
    }
    // A camera moved into another subnet cannot reach the host by unicast and answers by
    // broadcast, which only a socket bound to any address receives.
    const uint16_t port = SocketLocalPort(sock);
    // If this socket cannot be opened the value is -1, WaitEither then watches just the first one,
    // and the command is still sent.
    const int broadcast_sock = port ? CreateSocket(INADDR_ANY, htons(port), false, true, false) : -1;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (SendDatagram(sock, command, sizeof command, INADDR_BROADCAST, kPort) != long{kForceIpSize})
        {
            status = STATUS_SEND_ERROR;
            break;
        }
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(1);
        bool answered = false;
        while (!answered)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            const int ready = WaitEither(sock, broadcast_sock, left > 0 ? static_cast<uint32_t>(left) : 0);
            if (ready == -2)
            {
                gev_log_library(GEV_LOG_ERROR, "[ERROR] -FORCEIP select produced an error %d\n", errno);
                status = STATUS_SOCKET_ERROR;
                // break leaves just the inner loop; raising attempt to 3 ends the outer one as
                // well. The receive failure further down does not do this, so there the command is
                // sent again while attempts remain.
                attempt = 3;
                break;
            }
            if (ready == -1)
            {
                gev_log_library(GEV_LOG_WARNING, "[WARNING] -FORCEIP select timed out");
                status = STATUS_TIMEOUT;
                break;
            }
            uint8_t answer[kMaxDatagram];
            uint32_t sender_ip = 0;
            uint16_t sender_port = 0;
            const long n = ReceiveDatagram(ready == 0 ? sock : broadcast_sock, answer, sizeof answer, sender_ip, sender_port);
            if (n < 0)
            {
                status = STATUS_RECEIVE_ERROR;
                break;
            }
            // A datagram that is not the expected answer is skipped within the same deadline. For
            // an accepted one, the result comes back through status.
            if (!ReadForceIpAnswer(answer, static_cast<size_t>(n), sender_port, status))
                continue;
            answered = true;
        }
        if (answered)
            break;
    }
    CloseSocket(broadcast_sock);
    CloseSocket(sock);
    return status;
}

namespace
{
// Persistent address, subnet mask and default gateway (not consecutive: one register each).
constexpr uint32_t kPersistentRegisters[3] = {REG_PERSISTENT_IP, REG_PERSISTENT_SUBNET, REG_PERSISTENT_GATEWAY};
} // namespace

// Bit 0x2 is DHCP and bit 0x1 the persistent address; the other bits are kept. A register value of
// 0x6 with dhcp 0 and an ip becomes 0x5. With ip 0, mask and gateway are ignored and the stored
// addresses stay as they are.
GEV_STATUS GEVSetNetConfig(uint8_t cam_nr, uint8_t dhcp, uint32_t ip, uint32_t mask, uint32_t gateway)
{
    return WithOpenCamera(cam_nr, [&](cancam_param& p) {
        uint32_t config = 0;
        GEV_STATUS status = GEVReadRegister(cam_nr, REG_CURRENT_IP_CONFIG, 1, &config);
        if (status != STATUS_SUCCESS)
            return status;
        config &= ~uint32_t{0x3};
        if (dhcp)
            config |= 0x2;
        if (ip != 0)
            config |= 0x1;
        // The cleared bits are written too: otherwise turning both modes off would be a no-op
        // reported as done.
        status = GEVWriteRegister(cam_nr, REG_CURRENT_IP_CONFIG, 1, &config);
        if (status == STATUS_SUCCESS && ip != 0)
        {
            // Same order as kPersistentRegisters. The first failed write ends the loop, so the
            // registers after it keep their old contents and ip_config_changed is not set.
            const uint32_t values[3] = {ntohl(ip), ntohl(mask), ntohl(gateway)};
            for (int i = 0; i < 3 && status == STATUS_SUCCESS; ++i)
                status = GEVWriteRegister(cam_nr, kPersistentRegisters[i], 1, &values[i]);
        }
        // Read by GEVClose, which then makes the camera restart its IP configuration.
        if (status == STATUS_SUCCESS)
            p.ip_config_changed = 1;
        return status;
    });
}

// Each output pointer may be null. The addresses are returned in network order and are 0 when the
// persistent address is switched off, whatever the registers hold.
GEV_STATUS GEVGetNetConfig(uint8_t cam_nr, uint8_t* dhcp, uint32_t* ip, uint32_t* mask, uint32_t* gateway)
{
    return WithOpenCamera(cam_nr, [&](cancam_param&) {
        uint32_t config = 0;
        GEV_STATUS status = GEVReadRegister(cam_nr, REG_CURRENT_IP_CONFIG, 1, &config);
        if (status != STATUS_SUCCESS)
            return status;
        if (dhcp)
            *dhcp = (config >> 1) & 1;
        uint32_t values[3] = {0, 0, 0};
        if (config & 0x1)
        {
            // If one of these reads fails, the outputs are still written: the addresses read so
            // far, 0 for the rest, with the failure as the status. A failure of the configuration
            // read above writes none.
            for (int i = 0; i < 3 && status == STATUS_SUCCESS; ++i)
            {
                uint32_t v = 0;
                status = GEVReadRegister(cam_nr, kPersistentRegisters[i], 1, &v);
                if (status == STATUS_SUCCESS)
                    values[i] = htonl(v);
            }
        }
        if (ip)
            *ip = values[0];
        if (mask)
            *mask = values[1];
        if (gateway)
            *gateway = values[2];
        return status;
    });
}
