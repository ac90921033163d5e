// The walk over one ring block: every field the kernel or the sender wrote is bounded by the
// block and by what was captured before it is read, and a datagram is taken only where the
// host's IP and UDP layers would have delivered it.
#include "ring_block.h"

#include <linux/if_packet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace
{

constexpr size_t kIpHeader = 20;
constexpr size_t kUdpHeader = 8;
constexpr size_t kPacketHeader = TPACKET_ALIGN(sizeof(tpacket3_hdr));

// The header the kernel writes before each packet with PACKET_VNET_HDR (virtio layout, host
// order): a run of datagrams handed over as one carries its segment size here.
struct vnet_header
{
    uint8_t flags;
    uint8_t gso_type;
    uint16_t header_length;
    uint16_t gso_size;
    uint16_t checksum_start;
    uint16_t checksum_offset;
};
constexpr uint8_t kGsoUdpSegments = 5;
constexpr uint8_t kGsoEcn = 0x80;

uint16_t be16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

// Ones' complement sum of `size` bytes taken as 16-bit words in memory order, not yet folded.
// The sum's byte order follows the host's, which is why it is only ever compared after folding.
uint64_t add_words(uint64_t sum, const uint8_t* data, size_t size)
{
    for (; size >= 8; data += 8, size -= 8)
    {
        uint64_t w;
        memcpy(&w, data, 8);
        sum += (w & 0xFFFFFFFFu) + (w >> 32);
    }
    for (; size >= 2; data += 2, size -= 2)
    {
        uint16_t w;
        memcpy(&w, data, 2);
        sum += w;
    }
    if (size)
    {
        const uint8_t last[2] = {data[0], 0};
        uint16_t w;
        memcpy(&w, last, 2);
        sum += w;
    }
    return sum;
}

bool sums_to_ones(uint64_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return sum == 0xFFFF;
}

// The UDP checksum of a datagram (header and payload, `udp_length` bytes, all captured) over
// IPv4; a zero checksum field means the sender gave none.
bool udp_checksum_ok(const uint8_t* ip, const uint8_t* udp, size_t udp_length)
{
    if (udp[6] == 0 && udp[7] == 0)
        return true;
    uint8_t pseudo[12] = {
        0, 0, 0, 0, 0, 0, 0, 0, 0, IPPROTO_UDP, uint8_t(udp_length >> 8), uint8_t(udp_length)};
    memcpy(pseudo, ip + 12, 8); // the addresses
    return sums_to_ones(add_words(add_words(0, pseudo, sizeof pseudo), udp, udp_length));
}

// Whether the host takes a frame of this link-layer kind on this adapter: addressed to it (or
// a broadcast the adapter accepts unicast IP in), untagged or priority-tagged only (a frame of a
// VLAN reaches the host again on the VLAN's own adapter, untagged), on an adapter its
// reverse-path filter accepts the camera's packets on.
bool host_takes(const tpacket3_hdr& h, const sockaddr_ll& link, const ring_stream_rules& rules)
{
    if ((h.tp_status & TP_STATUS_VLAN_VALID) && (h.hv1.tp_vlan_tci & 0x0FFF))
        return false;
    const auto adapter = std::find_if(rules.adapters.begin(), rules.adapters.end(),
                                      [&](const ring_adapter& a) { return a.index == link.sll_ifindex; });
    if (adapter == rules.adapters.end())
        return false;
    return link.sll_pkttype == PACKET_HOST ||
           (adapter->takes_link_multicast &&
            (link.sll_pkttype == PACKET_BROADCAST || link.sll_pkttype == PACKET_MULTICAST));
}

struct packet_walk
{
    const ring_stream_rules& rules;
    ring_refusals& refused;
    uint64_t& runs;
    ring_fragments* fragments;
    arrival_clock& clock;
    void (*call)(void*, const ring_datagram&);
    void* context;

    uint64_t arrival_of(const tpacket3_hdr& h) const
    {
        return clock.to_monotonic(uint64_t(h.tp_sec) * 1000000u + h.tp_nsec / 1000u);
    }

    // A piece of a fragmented datagram: held until its datagram is whole, then checked as a
    // datagram that came whole would be (the host vouches for none put together).
    size_t put_together(const uint8_t* ip, size_t total, const tpacket3_hdr& h)
    {
        if (!fragments)
            return ++refused.bad_ip, 0;
        const uint64_t arrival = arrival_of(h);
        ring_reassembled whole;
        uint64_t dropped = 0;
        const bool done =
            fragments->add({ip, ip + kIpHeader, total - kIpHeader, arrival}, whole, dropped);
        refused.bad_fragment += dropped;
        if (!done)
            return 0;
        const uint8_t* udp = whole.udp;
        if (whole.length < kUdpHeader || be16(udp + 2) != rules.port)
            return ++refused.not_the_stream, 0;
        const size_t udp_length = be16(udp + 4);
        if (udp_length < kUdpHeader || udp_length > whole.length || !udp_checksum_ok(whole.ip, udp, udp_length))
            return ++refused.bad_udp, 0;
        ring_datagram d;
        d.arrival_us = arrival;
        d.source_port = be16(udp);
        d.data = udp + kUdpHeader;
        d.length = udp_length - kUdpHeader;
        call(context, d);
        return 1;
    }

    // One packet: `room` bytes from its header `p` to the end of the block. Returns the
    // datagrams handed on.
    size_t take(const uint8_t* p, size_t room, const tpacket3_hdr& h, const sockaddr_ll& link)
    {
        const size_t mac = h.tp_mac, net = h.tp_net, captured = h.tp_snaplen;
        if (captured != h.tp_len || mac > room || captured > room - mac || net < mac || net - mac > captured)
            return ++refused.cut_short, 0;
        if (!host_takes(h, link, rules))
            return ++refused.not_for_host, 0;
        const uint8_t* ip = p + net;
        const size_t ip_captured = captured - (net - mac);
        if (ip_captured < kIpHeader)
            return ++refused.cut_short, 0;
        const size_t ip_header = size_t(ip[0] & 0x0F) * 4;
        if (ip_header > ip_captured)
            return ++refused.cut_short, 0;
        const size_t total = be16(ip + 2);
        const bool fragment = (be16(ip + 6) & 0x3FFF) != 0; // more fragments, or an offset
        // Whatever follows the total length within the frame is link padding. A camera sends no
        // IP options: a datagram with any is refused, as the host refuses some of them.
        if ((ip[0] >> 4) != 4 || ip_header != kIpHeader || total < ip_header + (fragment ? 0 : kUdpHeader) ||
            total > ip_captured || !sums_to_ones(add_words(0, ip, ip_header)))
            return ++refused.bad_ip, 0;
        if (ip[9] != IPPROTO_UDP || memcmp(ip + 12, &rules.camera_ip, 4) != 0 ||
            memcmp(ip + 16, &rules.local_ip, 4) != 0)
            return ++refused.not_the_stream, 0;
        if (fragment)
            return put_together(ip, total, h);
        const uint8_t* udp = ip + ip_header;
        if (be16(udp + 2) != rules.port)
            return ++refused.not_the_stream, 0;

        size_t segment = 0;
        if (rules.has_vnet && mac >= sizeof(vnet_header))
        {
            vnet_header v;
            memcpy(&v, p + mac - sizeof v, sizeof v);
            if ((v.gso_type & ~kGsoEcn) == kGsoUdpSegments)
                segment = v.gso_size;
        }
        // Longer than the link carries and not a run: the stream socket's filter keeps it.
        if (segment == 0 && total > rules.mtu)
            return 0;
        const size_t udp_length = be16(udp + 4);
        const size_t carried = total - ip_header - kUdpHeader;
        // The kernel checks what it delivers to sockets, not what it copies into a ring: a
        // datagram the adapter did not vouch for (and the host did not send) is checked here. A
        // run is one the host's receive offload merged after checking, or one it sent itself.
        const bool vouched = h.tp_status & (TP_STATUS_CSUM_VALID | TP_STATUS_CSUMNOTREADY);
        if (udp_length < kUdpHeader || udp_length - kUdpHeader > carried ||
            (segment == 0 && !vouched && !udp_checksum_ok(ip, udp, udp_length)) ||
            (segment != 0 && (!vouched || segment + kUdpHeader + ip_header > rules.mtu)))
            return ++refused.bad_udp, 0;

        // A run handed over whole is cut into its datagrams, each with its own header.
        ring_datagram d;
        d.arrival_us = arrival_of(h);
        d.source_port = be16(udp);
        const size_t length = segment ? carried : udp_length - kUdpHeader;
        const size_t step = segment ? segment : length;
        runs += step < length;
        size_t handed = 0;
        for (size_t offset = 0; offset < length; offset += step)
        {
            d.data = udp + kUdpHeader + offset;
            d.length = std::min(step, length - offset);
            call(context, d);
            ++handed;
        }
        if (length == 0)
        {
            d.data = udp + kUdpHeader;
            d.length = 0;
            call(context, d);
            ++handed;
        }
        return handed;
    }
};

} // namespace

size_t walk_ring_block(const uint8_t* block, size_t block_size, const ring_stream_rules& rules,
                       ring_refusals& refused, uint64_t& runs, ring_fragments* fragments,
                       arrival_clock& clock, void (*call)(void*, const ring_datagram&), void* context)
{
    constexpr size_t kDescriptor = offsetof(tpacket_block_desc, hdr) + sizeof(tpacket_hdr_v1);
    if (block_size < kDescriptor)
        return 0;
    tpacket_hdr_v1 description;
    memcpy(&description, block + offsetof(tpacket_block_desc, hdr), sizeof description);
    packet_walk walk{rules, refused, runs, fragments, clock, call, context};
    size_t handed = 0;
    size_t at = description.offset_to_first_pkt;
    for (uint32_t i = 0; i < description.num_pkts; ++i)
    {
        // Each packet starts with the kernel's header and the link address after it.
        if (at > block_size || block_size - at < kPacketHeader + sizeof(sockaddr_ll))
        {
            ++refused.cut_short;
            break;
        }
        tpacket3_hdr h;
        sockaddr_ll link;
        memcpy(&h, block + at, sizeof h);
        memcpy(&link, block + at + kPacketHeader, sizeof link);
        handed += walk.take(block + at, block_size - at, h, link);
        if (h.tp_next_offset == 0)
            break;
        at += h.tp_next_offset;
    }
    return handed;
}
