// The TPACKET_V3 receive ring of a stream: set-up, the two socket filters, and the walk over
// filled blocks.
#include "packet_ring.h"
#include "ring_adapters.h"
#include "packet_ring_size.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr int kPaceMs = 1; // after a full block: about 1 ms of a fast line per wake-up

// Name and MTU of the interface that holds `address` (network order).
bool find_interface(uint32_t address, char (&name)[16], uint32_t* mtu)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (ifaddrs* a = list; a && !found; a = a->ifa_next)
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET && a->ifa_name &&
            reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr == address &&
            strlen(a->ifa_name) < sizeof name)
        {
            strcpy(name, a->ifa_name);
            found = true;
        }
    freeifaddrs(list);
    if (!found)
        return false;
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    strcpy(request.ifr_name, name);
    const bool known = probe >= 0 && ioctl(probe, SIOCGIFMTU, &request) == 0;
    if (probe >= 0)
        ::close(probe);
    *mtu = known && request.ifr_mtu > 0 ? uint32_t(request.ifr_mtu) : 1500;
    return true;
}

sock_filter op(uint16_t code, uint32_t k) { return sock_filter{code, 0, 0, k}; }
// A conditional jump; `yes` and `no` are the absolute instruction numbers to go on at.
sock_filter jump(uint16_t code, uint32_t k, size_t at, size_t yes, size_t no)
{
    return sock_filter{code, uint8_t(yes - at - 1), uint8_t(no - at - 1), k};
}

// Keeps UDP datagrams camera_ip -> local_ip:port that arrive at this host (a copy of our own
// outgoing traffic is not one), and every fragment camera_ip -> local_ip (only the first piece
// carries the ports); the block walk checks the rest. Offsets count from the IP header, whatever
// link header comes before it.
bool attach_ring_filter(int fd, uint32_t local_ip, uint16_t port, uint32_t camera_ip)
{
    constexpr size_t drop = 17;
    constexpr uint32_t kNet = uint32_t(SKF_NET_OFF);
    const sock_filter program[] = {
        /* 0 */ op(BPF_LD | BPF_W | BPF_ABS, uint32_t(SKF_AD_OFF + SKF_AD_PKTTYPE)),
        /* 1 */ jump(BPF_JMP | BPF_JEQ | BPF_K, PACKET_OUTGOING, 1, drop, 2),
        /* 2 */ op(BPF_LD | BPF_B | BPF_ABS, kNet + 0),
        /* 3 */ op(BPF_ALU | BPF_AND | BPF_K, 0xF0),
        /* 4 */ jump(BPF_JMP | BPF_JEQ | BPF_K, 0x40, 4, 5, drop),
        /* 5 */ op(BPF_LD | BPF_B | BPF_ABS, kNet + 9),
        /* 6 */ jump(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_UDP, 6, 7, drop),
        /* 7 */ op(BPF_LD | BPF_W | BPF_ABS, kNet + 12),
        /* 8 */ jump(BPF_JMP | BPF_JEQ | BPF_K, ntohl(camera_ip), 8, 9, drop),
        /* 9 */ op(BPF_LD | BPF_W | BPF_ABS, kNet + 16),
        /* 10 */ jump(BPF_JMP | BPF_JEQ | BPF_K, ntohl(local_ip), 10, 11, drop),
        /* 11 */ op(BPF_LD | BPF_H | BPF_ABS, kNet + 6),
        /* 12 */ jump(BPF_JMP | BPF_JSET | BPF_K, 0x3FFF, 12, 16, 13), // more fragments, or an offset
        /* 13 */ op(BPF_LDX | BPF_B | BPF_MSH, kNet + 0),
        /* 14 */ op(BPF_LD | BPF_H | BPF_IND, kNet + 2),
        /* 15 */ jump(BPF_JMP | BPF_JEQ | BPF_K, port, 15, 16, drop),
        /* 16 */ op(BPF_RET | BPF_K, 0xFFFFFFFF),
        /* 17 */ op(BPF_RET | BPF_K, 0),
    };
    static_assert(sizeof program / sizeof program[0] == drop + 1, "the drop label is the last instruction");
    sock_fprog fprog{uint16_t(sizeof program / sizeof program[0]), const_cast<sock_filter*>(program)};
    return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog) == 0;
}

} // namespace

bool packet_ring::wanted()
{
    const char* choice = getenv("KELVA_GEV_PACKET_RING");
    return !(choice && strcmp(choice, "0") == 0);
}

// The UDP socket keeps what is longer than the link carries in one piece: datagrams the host
// put together from fragments, which the ring leaves to it. Its filter sees a datagram put
// together with a fresh header, no different from one that came whole, so the ring keeps those
// that fit the link.
bool packet_ring::filter_udp_socket(uint32_t mtu)
{
    const sock_filter program[] = {
        op(BPF_LD | BPF_H | BPF_ABS, uint32_t(SKF_NET_OFF + 2)), // the IP total length
        jump(BPF_JMP | BPF_JGT | BPF_K, mtu, 1, 2, 3),
        op(BPF_RET | BPF_K, 0xFFFFFFFF),
        op(BPF_RET | BPF_K, 0),
    };
    sock_fprog fprog{uint16_t(sizeof program / sizeof program[0]), const_cast<sock_filter*>(program)};
    return setsockopt(udp_socket_, SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog) == 0;
}

bool packet_ring::open(const stream& s, const char** why)
{
    close();
    uint32_t mtu = 0;
    if (!find_interface(s.local_ip, ifname_, &mtu))
    {
        *why = "no interface holds the stream address";
        return false;
    }
    // Fragments reach only the socket, whole; the blocks' small leaders and trailers would come
    // through the ring apart from them, later than their payload.
    if (s.packet_size > mtu)
    {
        *why = "packets larger than the link's MTU";
        return false;
    }
    // Protocol 0: nothing is received before the filter and ring are in place and bind names IP.
    // A raw socket, as only that one gets the virtio header.
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        *why = errno == EPERM ? "no CAP_NET_RAW" : "no packet socket";
        return false;
    }
    auto fail = [&](const char* reason) {
        if (map_)
            munmap(map_, map_size_);
        map_ = nullptr;
        ::close(fd);
        *why = reason;
        return false;
    };
    const int version = TPACKET_V3;
    if (!attach_ring_filter(fd, s.local_ip, s.port, s.camera_ip) ||
        setsockopt(fd, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0)
        return fail("the kernel refused the ring's filter or version");
    // With the virtio header a run of datagrams the sender handed over as one (segmentation
    // offload, on virtual links) comes with its segment size, so it can be cut apart.
    const int vnet = 1;
    rules_.has_vnet = setsockopt(fd, SOL_PACKET, PACKET_VNET_HDR, &vnet, sizeof vnet) == 0;

    // As many datagrams as the stream socket's receive buffer holds, which the socket path had.
    size_t limit = 0;
    if (!packet_ring_limit(&limit))
        return fail("KELVA_GEV_PACKET_RING_MB is not a whole number of MiB");
    int socket_buffer = 0;
    socklen_t length = sizeof socket_buffer;
    if (getsockopt(s.udp_socket, SOL_SOCKET, SO_RCVBUF, &socket_buffer, &length) != 0)
        socket_buffer = 0;
    const ring_geometry geometry =
        size_packet_ring(size_t(std::max(socket_buffer, 0)), s.packet_size ? s.packet_size : mtu, mtu, limit);
    block_size_ = geometry.block_size;
    block_count_ = geometry.block_count;
    retire_ms_ = geometry.retire_ms;
    tpacket_req3 request{};
    request.tp_block_size = block_size_;
    request.tp_block_nr = block_count_;
    request.tp_frame_size = block_size_;
    request.tp_frame_nr = block_count_;
    request.tp_retire_blk_tov = retire_ms_;
    if (setsockopt(fd, SOL_PACKET, PACKET_RX_RING, &request, sizeof request) != 0)
        return fail("the kernel refused the ring's memory");
    map_size_ = size_t(block_size_) * block_count_;
    void* map = mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        return fail("the ring could not be mapped");
    map_ = static_cast<uint8_t*>(map);

    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_protocol = htons(ETH_P_IP);
    // Every interface: a host answers ARP for its addresses on any of them, so with two adapters
    // in one subnet the camera's stream may come in on the other one. The filter still takes
    // only what is addressed to the stream's address.
    link.sll_ifindex = 0;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&link), sizeof link) != 0)
        return fail("the ring could not be bound to the interface");
    rules_.local_ip = s.local_ip;
    rules_.camera_ip = s.camera_ip;
    rules_.port = s.port;
    rules_.mtu = mtu;
    rules_.adapters = adapters_taking(s.camera_ip);
    udp_socket_ = s.udp_socket;
    // An earlier acquisition on the socket path may have asked for coalesced runs; merged runs
    // would be longer than the MTU and pass the socket's filter next to the ring's copy.
    const int off = 0;
    setsockopt(s.udp_socket, IPPROTO_UDP, UDP_GRO, &off, sizeof off);
    if (!filter_udp_socket(mtu))
    {
        udp_socket_ = -1;
        return fail("the stream socket refused its filter");
    }
    if (wake_fd_.load() < 0)
        wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); // kept for the life of the record
    uint64_t stale = 0;
    if (wake_fd_.load() >= 0 && read(wake_fd_.load(), &stale, sizeof stale) < 0)
        stale = 0; // nothing pending
    fd_ = fd;
    next_block_ = 0;
    fragments_.reset(ring_fragments::host_limits(mtu));
    refused_ = {};
    paced_ = false;
    runs_ = 0;
    take_drops(); // counts start now
    return true;
}

void packet_ring::close()
{
    if (udp_socket_ >= 0)
    {
        const int unused = 0;
        setsockopt(udp_socket_, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused);
        udp_socket_ = -1;
    }
    if (map_)
        munmap(map_, map_size_);
    map_ = nullptr;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int packet_ring::wait(int timeout_ms)
{
    if (ready_block())
        return kRingReady;
    // The last block came full: the line fills blocks faster than their timer closes them. A
    // short sleep takes the next ones together instead of a wake-up for each.
    if (paced_ && timeout_ms > 0)
    {
        paced_ = false;
        const int pace = std::min(kPaceMs, timeout_ms);
        pollfd others[2] = {{udp_socket_, POLLIN, 0}, {wake_fd_.load(), POLLIN, 0}};
        if (poll(others, others[1].fd >= 0 ? 2 : 1, pace) > 0)
        {
            if (others[1].revents & POLLIN)
            {
                uint64_t count = 0;
                if (read(others[1].fd, &count, sizeof count) < 0)
                    count = 0;
            }
            return (ready_block() ? kRingReady : 0) | (others[0].revents & POLLIN ? kSocketReady : 0);
        }
        if (ready_block())
            return kRingReady;
        timeout_ms -= pace;
    }
    pollfd watched[3] = {{fd_, POLLIN, 0}, {udp_socket_, POLLIN, 0}, {wake_fd_.load(), POLLIN, 0}};
    if (poll(watched, watched[2].fd >= 0 ? 3 : 2, timeout_ms) <= 0)
        return 0;
    if (watched[2].revents & POLLIN)
    {
        uint64_t count = 0;
        if (read(watched[2].fd, &count, sizeof count) < 0)
            count = 0;
    }
    return (ready_block() ? kRingReady : 0) | (watched[1].revents & POLLIN ? kSocketReady : 0);
}

void packet_ring::wake()
{
    const int fd = wake_fd_.load();
    const uint64_t one = 1;
    if (fd >= 0 && write(fd, &one, sizeof one) < 0)
        return; // the counter is full: a wake is pending anyway
}

uint64_t packet_ring::take_drops()
{
    tpacket_stats_v3 stats{};
    socklen_t size = sizeof stats;
    // Reading the statistics resets them.
    if (fd_ < 0 || getsockopt(fd_, SOL_PACKET, PACKET_STATISTICS, &stats, &size) != 0)
        return 0;
    return stats.tp_drops;
}

tpacket_block_desc* packet_ring::ready_block()
{
    if (!map_)
        return nullptr;
    auto* block = reinterpret_cast<tpacket_block_desc*>(map_ + size_t(next_block_) * block_size_);
    return __atomic_load_n(&block->hdr.bh1.block_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER ? block : nullptr;
}

void packet_ring::release_block(tpacket_block_desc* block)
{
    paced_ = !(block->hdr.bh1.block_status & TP_STATUS_BLK_TMO);
    __atomic_store_n(&block->hdr.bh1.block_status, uint32_t(TP_STATUS_KERNEL), __ATOMIC_RELEASE);
    next_block_ = next_block_ + 1 == block_count_ ? 0 : next_block_ + 1;
}

size_t packet_ring::visit_block(tpacket_block_desc* block, void (*call)(void*, const ring_datagram&), void* context)
{
    // The block was handed over before this: every stamp in it is older than the sample.
    clock_.sample();
    return walk_ring_block(reinterpret_cast<const uint8_t*>(block), block_size_, rules_, refused_, runs_,
                           &fragments_, clock_, call, context);
}
