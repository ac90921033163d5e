// The ring's block walk on blocks laid out as the kernel lays them out: a table of crafted
// packets, each either handed on exactly as the host would deliver it or refused and counted,
// and nothing read or handed on beyond the block.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <malloc.h>
#include <netinet/in.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "crafted_frames.h"
#include "ring_block.h"

namespace
{

constexpr uint16_t kPort = 40000;
constexpr int kAdapter = 7;
constexpr int kStrictAdapter = 8; // not in the rules: the host's reverse-path filter refuses it there
constexpr size_t kEthernet = 14;

uint32_t address(const char* dotted)
{
    return inet_addr(dotted);
}

ring_stream_rules rules()
{
    ring_stream_rules r;
    r.local_ip = address("192.0.2.1");
    r.camera_ip = address("192.0.2.2");
    r.port = kPort;
    r.mtu = 1500;
    r.has_vnet = true;
    ring_adapter a;
    a.index = kAdapter;
    r.adapters = {a};
    return r;
}

std::vector<uint8_t> pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i)
        v[i] = uint8_t(seed + i * 7);
    return v;
}

using craft::fix_ip_checksum;
using craft::fix_udp_checksum;
using craft::kIp;
using craft::kUdp;
using craft::put16;

// An Ethernet frame carrying one UDP datagram from the camera to the stream port.
std::vector<uint8_t> frame(const std::vector<uint8_t>& payload)
{
    craft::endpoints e;
    e.from_ip = address("192.0.2.2");
    e.to_ip = address("192.0.2.1");
    e.from_port = 20202;
    e.to_port = kPort;
    return craft::udp_frame(e, payload);
}

// A packet as the kernel puts it into a block: its header, the link address, the virtio header
// right before the frame.
struct ring_packet
{
    std::vector<uint8_t> frame;
    uint32_t status = 0;
    uint8_t pkttype = PACKET_HOST;
    int ifindex = kAdapter;
    uint16_t vlan_tci = 0;
    uint16_t gso_size = 0;
    uint8_t gso_type = 0;
    uint32_t len = 0; // 0: the frame's length
    uint32_t sec = 1; // arrival
    std::function<void(tpacket3_hdr&)> spoil_header;
};

// Where the kernel puts the network header: after its header, the link address, room for a
// link header of at least 16 bytes, and the virtio header.
constexpr size_t kNetOffset = TPACKET_ALIGN(TPACKET3_HDRLEN + 16) + 10;

std::vector<uint8_t> lay_out(const std::vector<ring_packet>& packets, size_t block_size = 1 << 17,
                             const std::function<void(tpacket_hdr_v1&)>& spoil = {})
{
    std::vector<uint8_t> block(block_size, 0);
    tpacket_hdr_v1 description{};
    description.block_status = TP_STATUS_USER;
    description.num_pkts = uint32_t(packets.size());
    description.offset_to_first_pkt = (sizeof(tpacket_block_desc) + 7) & ~size_t(7);
    size_t at = description.offset_to_first_pkt;
    tpacket3_hdr* last = nullptr;
    for (const ring_packet& p : packets)
    {
        tpacket3_hdr h{};
        h.tp_mac = uint16_t(kNetOffset - kEthernet);
        h.tp_net = uint16_t(kNetOffset);
        h.tp_snaplen = uint32_t(p.frame.size());
        h.tp_len = p.len ? p.len : h.tp_snaplen;
        h.tp_status = TP_STATUS_USER | p.status | (p.vlan_tci ? TP_STATUS_VLAN_VALID : 0);
        h.hv1.tp_vlan_tci = p.vlan_tci;
        h.tp_sec = p.sec;
        const size_t total = (h.tp_mac + p.frame.size() + 7) & ~size_t(7);
        h.tp_next_offset = uint32_t(total);
        if (p.spoil_header)
            p.spoil_header(h);
        sockaddr_ll link{};
        link.sll_family = AF_PACKET;
        link.sll_ifindex = p.ifindex;
        link.sll_pkttype = p.pkttype;
        const uint8_t vnet[10] = {0, p.gso_type, 0, 0, uint8_t(p.gso_size), uint8_t(p.gso_size >> 8)};
        memcpy(&block[at], &h, sizeof h);
        memcpy(&block[at + TPACKET_ALIGN(sizeof h)], &link, sizeof link);
        memcpy(&block[at + kNetOffset - kEthernet - sizeof vnet], vnet, sizeof vnet);
        memcpy(&block[at + kNetOffset - kEthernet], p.frame.data(), p.frame.size());
        last = reinterpret_cast<tpacket3_hdr*>(&block[at]);
        at += total;
    }
    if (last)
        last->tp_next_offset = 0;
    description.blk_len = uint32_t(at);
    if (spoil)
        spoil(description);
    memcpy(&block[offsetof(tpacket_block_desc, hdr)], &description, sizeof description);
    return block;
}

struct walked
{
    std::vector<std::vector<uint8_t>> datagrams;
    ring_refusals refused;
    uint64_t runs = 0;
};

// The two clocks read when a block is walked (µs): the wall clock the kernel stamps packets with,
// and the monotonic one the engine runs on.
struct clocks
{
    uint64_t wall_us;
    uint64_t monotonic_us;
};
// Both clocks alike: a stamp is its arrival.
constexpr clocks kSameClocks{1000000000, 1000000000};

// Walks the blocks in turn, pieces of fragmented datagrams held across them as a ring holds them.
// A datagram that came whole is handed on from within its block. Block i is walked at `read[i]`
// (the last one given for the rest).
walked walk_blocks(const std::vector<std::vector<uint8_t>>& blocks, const ring_stream_rules& r = rules(),
                   const ring_fragment_limits& limits = {}, const std::vector<clocks>& read = {kSameClocks})
{
    walked w;
    ring_fragments fragments(limits);
    arrival_clock clock;
    for (size_t i = 0; i < blocks.size(); ++i)
    {
        const std::vector<uint8_t>& block = blocks[i];
        const clocks& at = read[std::min(i, read.size() - 1)];
        clock.sample(at.wall_us, at.monotonic_us);
        struct context
        {
            walked& w;
            const std::vector<uint8_t>& block;
        } c{w, block};
        walk_ring_block(
            block.data(), block.size(), r, w.refused, w.runs, &fragments, clock,
            [](void* v, const ring_datagram& d)
            {
                auto& c = *static_cast<context*>(v);
                const bool in_block = d.data >= c.block.data() && d.data + d.length <= c.block.data() + c.block.size();
                const bool outside = d.data + d.length <= c.block.data() || d.data >= c.block.data() + c.block.size();
                EXPECT_TRUE(in_block || outside) << "handed on across the block's end";
                c.w.datagrams.emplace_back(d.data, d.data + d.length);
            },
            &c);
    }
    return w;
}

walked walk(const std::vector<uint8_t>& block, const ring_stream_rules& r = rules())
{
    return walk_blocks({block}, r);
}

enum class refusal
{
    none,
    cut_short,
    not_for_host,
    bad_ip,
    not_the_stream,
    bad_udp,
    left_to_socket, // neither taken nor refused
    held,           // a piece of a fragmented datagram, kept until the datagram is whole
};

uint64_t count_of(const ring_refusals& r, refusal why)
{
    switch (why)
    {
    case refusal::cut_short:
        return r.cut_short;
    case refusal::not_for_host:
        return r.not_for_host;
    case refusal::bad_ip:
        return r.bad_ip;
    case refusal::not_the_stream:
        return r.not_the_stream;
    case refusal::bad_udp:
        return r.bad_udp;
    default:
        return 0;
    }
}

const std::vector<uint8_t> kSent = pattern(1000, 3);

struct crafted
{
    const char* name;
    std::function<void(ring_packet&)> craft;
    refusal expected;
    std::vector<uint8_t> delivered = {}; // for refusal::none: what is handed on
};

void PrintTo(const crafted& c, std::ostream* os)
{
    *os << c.name;
}

ring_packet camera_packet()
{
    ring_packet p;
    p.frame = frame(kSent);
    return p;
}

// The frame with `options` (a multiple of 4 bytes) after its IP header, lengths and checksums
// right.
std::function<void(ring_packet&)> with_options(const std::vector<uint8_t>& options)
{
    return [=](ring_packet& p)
    {
        p.frame.insert(p.frame.begin() + kIp + 20, options.begin(), options.end());
        p.frame[kIp] = uint8_t(0x40 | (20 + options.size()) / 4);
        put16(p.frame, kIp + 2, uint16_t(p.frame.size() - kIp));
        fix_ip_checksum(p.frame);
    };
}

// A frame whose IP total length says `total` and UDP length `udp_length`.
std::function<void(ring_packet&)> lengths(uint16_t total, uint16_t udp_length)
{
    return [=](ring_packet& p) { craft::set_lengths(p.frame, total, udp_length); };
}

const std::vector<crafted> kCrafted = {
    {"as_sent", [](ring_packet&) {}, refusal::none, kSent},
    {"ip_total_20_udp_65535", lengths(20, 65535), refusal::bad_ip},
    {"ip_total_20_udp_1028_in_82_bytes",
     [](ring_packet& p)
     {
         p.frame.resize(82);
         lengths(20, 1028)(p);
     },
     refusal::bad_ip},
    {"ip_total_below_udp_header", lengths(27, 8), refusal::bad_ip},
    {"ip_total_longer_than_the_frame", lengths(1100, 1008), refusal::bad_ip},
    {"ip_header_checksum_wrong", [](ring_packet& p) { p.frame[kIp + 10] ^= 0x01; }, refusal::bad_ip},
    {"ip_version_6",
     [](ring_packet& p)
     {
         p.frame[kIp] = 0x65;
         fix_ip_checksum(p.frame);
     },
     refusal::bad_ip},
    {"ip_header_length_16",
     [](ring_packet& p)
     {
         p.frame[kIp] = 0x44;
         fix_ip_checksum(p.frame);
     },
     refusal::bad_ip},
    {"ip_header_longer_than_captured",
     [](ring_packet& p)
     {
         p.frame.resize(kIp + 40);
         p.frame[kIp] = 0x4F;
     },
     refusal::cut_short},
    {"frame_shorter_than_an_ip_header", [](ring_packet& p) { p.frame.resize(kIp + 12); }, refusal::cut_short},
    {"first_fragment",
     [](ring_packet& p)
     {
         p.frame[kIp + 6] = 0x20;
         fix_ip_checksum(p.frame);
     },
     refusal::held},
    {"later_fragment",
     [](ring_packet& p)
     {
         put16(p.frame, kIp + 6, 0x00B9);
         fix_ip_checksum(p.frame);
     },
     refusal::held},
    {"later_fragment_of_another_protocol",
     [](ring_packet& p)
     {
         put16(p.frame, kIp + 6, 0x00B9);
         p.frame[kIp + 9] = IPPROTO_TCP;
         fix_ip_checksum(p.frame);
     },
     refusal::not_the_stream},
    {"fragment_with_a_wrong_header_checksum",
     [](ring_packet& p)
     {
         put16(p.frame, kIp + 6, 0x2000);
         fix_ip_checksum(p.frame);
         p.frame[kIp + 10] ^= 0x01;
     },
     refusal::bad_ip},
    // A camera sends no IP options: every datagram with options is refused, the malformed ones
    // the host drops and the well-formed ones alike.
    {"ip_options_running_past_the_header", with_options({0x07, 0x0B, 0x04, 0x00}), refusal::bad_ip},
    {"ip_option_length_below_2", with_options({0x44, 0x01, 0x00, 0x00}), refusal::bad_ip},
    {"ip_option_length_0", with_options({0x07, 0x00, 0x00, 0x00}), refusal::bad_ip},
    {"ip_loose_source_route", with_options({0x83, 0x07, 0x04, 192, 0, 2, 9, 0x00}), refusal::bad_ip},
    {"ip_strict_source_route", with_options({0x89, 0x07, 0x04, 192, 0, 2, 9, 0x00}), refusal::bad_ip},
    {"ip_options_well_formed", with_options({0x01, 0x01, 0x01, 0x00}), refusal::bad_ip},
    {"ip_options_of_60_bytes", with_options(std::vector<uint8_t>(40, 0x01)), refusal::bad_ip},
    {"to_another_link_address", [](ring_packet& p) { p.pkttype = PACKET_OTHERHOST; }, refusal::not_for_host},
    {"a_copy_of_our_own", [](ring_packet& p) { p.pkttype = PACKET_OUTGOING; }, refusal::not_for_host},
    {"link_broadcast", [](ring_packet& p) { p.pkttype = PACKET_BROADCAST; }, refusal::none, kSent},
    {"of_another_vlan", [](ring_packet& p) { p.vlan_tci = 0x2064; }, refusal::not_for_host},
    {"priority_tagged", [](ring_packet& p) { p.vlan_tci = 0xA000; }, refusal::none, kSent},
    {"on_an_adapter_the_host_refuses_it_on", [](ring_packet& p) { p.ifindex = kStrictAdapter; },
     refusal::not_for_host},
    {"captured_shorter_than_sent", [](ring_packet& p) { p.len = uint32_t(p.frame.size() + 100); },
     refusal::cut_short},
    {"udp_length_beyond_the_ip_length", lengths(1028, 1016), refusal::bad_udp},
    {"udp_length_below_its_header", lengths(1028, 7), refusal::bad_udp},
    {"udp_checksum_wrong", [](ring_packet& p) { p.frame[kUdp + 8] ^= 0x40; }, refusal::bad_udp},
    {"udp_checksum_wrong_but_vouched_for_by_the_adapter",
     [](ring_packet& p)
     {
         p.frame[kUdp + 6] ^= 0x40;
         p.status = TP_STATUS_CSUM_VALID;
     },
     refusal::none, kSent},
    {"udp_without_checksum",
     [](ring_packet& p)
     {
         put16(p.frame, kUdp + 6, 0);
         p.frame[kUdp + 8] ^= 0x40;
     },
     refusal::none,
     []
     {
         auto v = kSent;
         v[0] ^= 0x40;
         return v;
     }()},
    {"udp_length_shorter_than_the_ip_length",
     [](ring_packet& p)
     {
         put16(p.frame, kUdp + 4, 8 + 600);
         fix_udp_checksum(p.frame);
     },
     refusal::none, std::vector<uint8_t>(kSent.begin(), kSent.begin() + 600)},
    {"link_padding_after_the_datagram",
     [](ring_packet& p)
     {
         p.frame = frame({1, 2, 3});
         p.frame.resize(60, 0xEE);
     },
     refusal::none,
     {1, 2, 3}},
    {"empty_datagram", [](ring_packet& p) { p.frame = frame({}); }, refusal::none, {}},
    {"another_protocol",
     [](ring_packet& p)
     {
         p.frame[kIp + 9] = IPPROTO_TCP;
         fix_ip_checksum(p.frame);
     },
     refusal::not_the_stream},
    {"another_source",
     [](ring_packet& p)
     {
         p.frame[kIp + 15] = 9;
         fix_ip_checksum(p.frame);
         fix_udp_checksum(p.frame);
     },
     refusal::not_the_stream},
    {"another_destination",
     [](ring_packet& p)
     {
         p.frame[kIp + 19] = 9;
         fix_ip_checksum(p.frame);
         fix_udp_checksum(p.frame);
     },
     refusal::not_the_stream},
    {"another_port",
     [](ring_packet& p)
     {
         put16(p.frame, kUdp + 2, kPort + 1);
         fix_udp_checksum(p.frame);
     },
     refusal::not_the_stream},
    {"longer_than_the_link_reassembled_by_the_host",
     [](ring_packet& p) { p.frame = frame(pattern(3000, 5)); }, refusal::left_to_socket},
    {"mac_header_past_the_block",
     [](ring_packet& p) { p.spoil_header = [](tpacket3_hdr& h) { h.tp_mac = 0xFFFF; }; }, refusal::cut_short},
    {"network_header_past_the_capture",
     [](ring_packet& p) { p.spoil_header = [](tpacket3_hdr& h) { h.tp_net = 0xFFF0; }; }, refusal::cut_short},
    {"network_header_before_the_mac_header",
     [](ring_packet& p) { p.spoil_header = [](tpacket3_hdr& h) { h.tp_net = h.tp_mac - 1; }; },
     refusal::cut_short},
    {"capture_past_the_block",
     [](ring_packet& p) { p.spoil_header = [](tpacket3_hdr& h) { h.tp_snaplen = h.tp_len = 0x7FFFFFF0; }; },
     refusal::cut_short},
};

class RingBlockCrafted : public ::testing::TestWithParam<crafted>
{
};

TEST_P(RingBlockCrafted, IsTakenOnlyAsTheHostWouldDeliverIt)
{
    const crafted& c = GetParam();
    ring_packet forged = camera_packet();
    c.craft(forged);
    // The crafted packet between two the camera sent: those arrive whole around it.
    const ring_packet before = []
    {
        ring_packet p;
        p.frame = frame(pattern(200, 1));
        return p;
    }();
    const ring_packet after = []
    {
        ring_packet p;
        p.frame = frame(pattern(300, 2));
        return p;
    }();
    const walked w = walk(lay_out({before, forged, after}));
    std::vector<std::vector<uint8_t>> expected = {pattern(200, 1)};
    if (c.expected == refusal::none)
        expected.push_back(c.delivered);
    expected.push_back(pattern(300, 2));
    EXPECT_EQ(w.datagrams, expected);
    const bool refused = c.expected != refusal::none && c.expected != refusal::left_to_socket &&
                         c.expected != refusal::held;
    EXPECT_EQ(w.refused.total(), refused ? 1u : 0u);
    if (refused)
    {
        EXPECT_EQ(count_of(w.refused, c.expected), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Packets, RingBlockCrafted, ::testing::ValuesIn(kCrafted),
                         [](const ::testing::TestParamInfo<crafted>& info)
                         { return std::string(info.param.name); });

// Pieces of fragmented datagrams, held across blocks and put together by the rules of the host's
// own reassembly: a datagram is handed on exactly when the host would have delivered it, and a
// piece the host drops is counted.

// A piece carrying bytes [start, start + length) of the IP payload of `whole` (a frame from
// frame()), with more fragments to come or not.
ring_packet piece(const std::vector<uint8_t>& whole, size_t start, size_t length, bool more)
{
    ring_packet p;
    p.frame = craft::fragment(whole, start, length, more);
    return p;
}

// `whole` cut into pieces of `size` bytes of IP payload.
std::vector<ring_packet> pieces(const std::vector<uint8_t>& whole, size_t size)
{
    std::vector<ring_packet> v;
    const size_t payload = whole.size() - kUdp;
    for (size_t at = 0; at < payload; at += size)
        v.push_back(piece(whole, at, std::min(size, payload - at), at + size < payload));
    return v;
}

std::vector<uint8_t> datagram_with_id(const std::vector<uint8_t>& payload, uint16_t id, uint16_t port = kPort)
{
    std::vector<uint8_t> f = frame(payload);
    put16(f, kIp + 4, id);
    put16(f, kUdp + 2, port);
    fix_ip_checksum(f);
    fix_udp_checksum(f);
    return f;
}

const std::vector<uint8_t> kWhole = datagram_with_id(kSent, 0x5151); // 1008 bytes of IP payload

struct fragmented
{
    const char* name;
    std::function<std::vector<ring_packet>()> arrive;
    std::vector<std::vector<uint8_t>> delivered;
    ring_refusals refused;
    size_t split = 0; // the pieces before it come in one block, the rest in the next
    ring_fragment_limits limits = {};
};

void PrintTo(const fragmented& c, std::ostream* os)
{
    *os << c.name;
}

ring_refusals counts(uint64_t bad_ip, uint64_t bad_fragment, uint64_t bad_udp = 0, uint64_t not_the_stream = 0)
{
    ring_refusals r;
    r.bad_ip = bad_ip;
    r.bad_fragment = bad_fragment;
    r.bad_udp = bad_udp;
    r.not_the_stream = not_the_stream;
    return r;
}

std::vector<ring_packet> in_order() { return pieces(kWhole, 256); }

// Several datagrams in progress at once: datagram i carries pattern(200, i) with identification
// 0x4000 + i, cut into pieces of 80 bytes (80, 80, 48).
std::vector<uint8_t> small_payload(size_t i) { return pattern(200, uint8_t(i)); }
std::vector<std::vector<ring_packet>> small_datagrams(size_t count)
{
    std::vector<std::vector<ring_packet>> v;
    for (size_t i = 0; i < count; ++i)
        v.push_back(pieces(datagram_with_id(small_payload(i), uint16_t(0x4000 + i)), 80));
    return v;
}
std::vector<std::vector<uint8_t>> small_payloads(const std::vector<size_t>& which)
{
    std::vector<std::vector<uint8_t>> v;
    for (const size_t i : which)
        v.push_back(small_payload(i));
    return v;
}

// A host that sets net.ipv4.ipfrag_max_dist to 0.
ring_fragment_limits no_distance_limit()
{
    ring_fragment_limits l;
    l.max_distance = 0;
    return l;
}

std::vector<ring_packet> spoilt(std::vector<ring_packet> v, size_t which, const std::function<void(ring_packet&)>& spoil)
{
    spoil(v[which]);
    return v;
}

const std::vector<fragmented> kFragmented = {
    {"in_order", in_order, {kSent}, {}},
    {"in_order_across_two_blocks", in_order, {kSent}, {}, 2},
    {"last_piece_first",
     []
     {
         auto v = in_order();
         std::reverse(v.begin(), v.end());
         return v;
     },
     {kSent},
     {}},
    {"a_piece_twice",
     []
     {
         auto v = in_order();
         v.insert(v.begin() + 1, v[0]);
         return v;
     },
     {kSent},
     counts(0, 1)},
    {"a_piece_within_what_is_held_with_other_bytes",
     []
     {
         auto v = in_order();
         ring_packet inside = piece(kWhole, 128, 256, true);
         inside.frame[kUdp + 10] ^= 0xFF;
         v.insert(v.begin() + 2, inside);
         return v;
     },
     {kSent},
     counts(0, 1)},
    {"pieces_overlapping",
     []
     {
         auto v = in_order();
         v.insert(v.begin() + 1, piece(kWhole, 128, 256, true));
         return v;
     },
     {},
     counts(0, 2)}, // the first piece and the overlapping one; the rest wait for a first piece
    {"two_last_pieces_disagreeing_on_the_end",
     []
     {
         auto v = in_order();
         v.insert(v.begin() + 1, piece(kWhole, 256, 600, false));
         v.insert(v.begin() + 1, piece(kWhole, 768, 240, false));
         return v;
     },
     {},
     counts(0, 3)},
    {"a_piece_beyond_the_last",
     []
     {
         auto v = in_order();
         std::swap(v.front(), v.back()); // the last piece first
         // Of a longer datagram with the same identification.
         v.insert(v.begin() + 1, piece(datagram_with_id(pattern(1200, 3), 0x5151), 512, 512, true));
         return v;
     },
     {},
     counts(0, 2)},
    {"an_empty_piece_with_more_to_come",
     []
     {
         auto v = in_order();
         v.insert(v.begin() + 1, piece(kWhole, 256, 0, true));
         return v;
     },
     {},
     counts(0, 2)},
    {"a_piece_not_a_multiple_of_8_with_more_to_come_is_cut",
     []
     {
         ring_packet first = piece(kWhole, 0, 260, true);
         for (size_t i = 256; i < 260; ++i)
             first.frame[kUdp + i] ^= 0xFF; // cut off by the host: the next piece's bytes count
         return std::vector<ring_packet>{first, piece(kWhole, 256, 752, false)};
     },
     {kSent},
     {}},
    {"a_piece_with_a_wrong_header_checksum",
     [] { return spoilt(in_order(), 1, [](ring_packet& p) { p.frame[kIp + 10] ^= 0x01; }); },
     {},
     counts(1, 0)},
    {"a_piece_with_a_wrong_header_checksum_and_then_the_right_one",
     []
     {
         auto v = spoilt(in_order(), 1, [](ring_packet& p) { p.frame[kIp + 10] ^= 0x01; });
         v.push_back(piece(kWhole, 256, 256, true));
         return v;
     },
     {kSent},
     counts(1, 0)},
    {"a_piece_with_ip_options",
     [] { return spoilt(in_order(), 2, with_options({0x01, 0x01, 0x01, 0x00})); },
     {},
     counts(1, 0)},
    {"a_piece_with_other_bytes_than_sent",
     []
     {
         return spoilt(in_order(), 2, [](ring_packet& p) { p.frame[kUdp + 20] ^= 0x01; });
     },
     {},
     counts(0, 0, 1)},
    {"to_another_port", [] { return pieces(datagram_with_id(kSent, 0x5152, kPort + 1), 256); }, {}, counts(0, 0, 0, 1)},
    {"udp_length_beyond_the_pieces",
     []
     {
         auto whole = kWhole;
         put16(whole, kUdp + 4, 1100);
         return pieces(whole, 256);
     },
     {},
     counts(0, 0, 1)},
    {"longer_than_the_link_left_to_the_socket",
     [] { return pieces(datagram_with_id(pattern(3000, 4), 0x5153), 1000); },
     {},
     {}},
    {"pieces_mixing_ecn_and_not",
     [] { return spoilt(in_order(), 1, [](ring_packet& p) { p.frame[kIp + 1] = 0x02; fix_ip_checksum(p.frame); }); },
     {},
     counts(0, 4)},
    {"two_datagrams_interleaved",
     []
     {
         const auto a = in_order();
         const auto b = pieces(datagram_with_id(pattern(600, 8), 0x5154), 256);
         return std::vector<ring_packet>{a[0], b[0], a[1], b[1], a[2], b[2], a[3]};
     },
     {pattern(600, 8), kSent},
     {}},
    {"pieces_further_apart_than_the_reassembly_time",
     []
     {
         auto v = in_order();
         for (size_t i = 1; i < v.size(); ++i)
             v[i].sec = 32;
         return v;
     },
     {},
     counts(0, 1)},
    {"too_many_other_pieces_between_two_of_one_datagram",
     []
     {
         auto v = in_order();
         std::vector<ring_packet> arrive = {v[0]};
         for (uint16_t i = 0; i < 33; ++i) // 66 pieces, more than the host's 64
             for (auto& p : pieces(datagram_with_id(pattern(40, uint8_t(i)), uint16_t(0x6000 + i)), 24))
                 arrive.push_back(p);
         arrive.insert(arrive.end(), v.begin() + 1, v.end());
         return arrive;
     },
     []
     {
         std::vector<std::vector<uint8_t>> v;
         for (uint16_t i = 0; i < 33; ++i)
             v.push_back(pattern(40, uint8_t(i)));
         return v;
     }(),
     counts(0, 1)},
    // The host bounds the datagrams it holds unfinished by memory alone. Without a distance
    // limit: under one of 64, no more than 64 in progress can each have a piece within 64.
    {"more_than_64_datagrams_in_progress_each_put_together",
     []
     {
         const auto d = small_datagrams(100);
         std::vector<ring_packet> arrive;
         for (size_t turn = 0; turn < 3; ++turn)
             for (const auto& pieces_of_one : d)
                 arrive.push_back(pieces_of_one[turn]);
         return arrive;
     },
     []
     {
         std::vector<size_t> all(100);
         std::iota(all.begin(), all.end(), 0);
         return small_payloads(all);
     }(),
     {},
     0,
     no_distance_limit()},
    // 65 in progress, the first of them with a piece within the last 64: it stays, and the
    // datagram opened after it is put together as well.
    {"the_first_of_65_datagrams_in_progress_with_a_piece_lately",
     []
     {
         const auto d = small_datagrams(65);
         std::vector<ring_packet> arrive;
         for (size_t i = 0; i < 64; ++i)
             arrive.push_back(d[i][0]);
         arrive.push_back(d[0][1]); // 64 pieces after its first: still near enough
         arrive.push_back(d[64][0]);
         arrive.push_back(d[0][2]);
         arrive.push_back(d[64][1]);
         arrive.push_back(d[64][2]);
         return arrive;
     },
     small_payloads({0, 64}),
     {}},
};

class RingBlockFragments : public ::testing::TestWithParam<fragmented>
{
};

TEST_P(RingBlockFragments, ArePutTogetherOnlyAsTheHostWould)
{
    const fragmented& c = GetParam();
    const std::vector<ring_packet> arrive = c.arrive();
    const size_t split = c.split ? c.split : arrive.size();
    const walked w = walk_blocks({lay_out({arrive.begin(), arrive.begin() + split}),
                                  lay_out({arrive.begin() + split, arrive.end()})},
                                 rules(), c.limits);
    EXPECT_EQ(w.datagrams, c.delivered);
    EXPECT_EQ(w.refused.bad_ip, c.refused.bad_ip);
    EXPECT_EQ(w.refused.bad_fragment, c.refused.bad_fragment);
    EXPECT_EQ(w.refused.bad_udp, c.refused.bad_udp);
    EXPECT_EQ(w.refused.not_the_stream, c.refused.not_the_stream);
    EXPECT_EQ(w.refused.total(), c.refused.total());
}

INSTANTIATE_TEST_SUITE_P(Pieces, RingBlockFragments, ::testing::ValuesIn(kFragmented),
                         [](const ::testing::TestParamInfo<fragmented>& info)
                         { return std::string(info.param.name); });

// The reassembly's memory: bounded as the host bounds its own (net.ipv4.ipfrag_high_thresh), by
// what the datagrams held take and not by how many they are, and given back as they are done.

// Pieces handed to the reassembly one at a time, each arriving `second` seconds in.
struct piece_feed
{
    ring_fragments fragments;
    uint64_t dropped = 0;
    std::vector<std::vector<uint8_t>> delivered;

    explicit piece_feed(const ring_fragment_limits& l) : fragments(l) {}
    void add(const std::vector<uint8_t>& frame, uint64_t second = 1)
    {
        ring_reassembled whole;
        if (fragments.add({frame.data() + kIp, frame.data() + kUdp, frame.size() - kUdp, second * 1000000u}, whole,
                          dropped))
            delivered.emplace_back(whole.udp + 8, whole.udp + whole.length);
    }
};

std::vector<uint8_t> payload_of(uint16_t id) { return pattern(1000, uint8_t(id ^ id >> 8)); }
// Datagram `id` (1008 bytes of IP payload) in four pieces of 256 bytes.
std::vector<std::vector<uint8_t>> four_pieces(uint16_t id)
{
    return craft::fragments(datagram_with_id(payload_of(id), id), 256);
}

// A flood of last pieces, each taking its datagram's whole buffer: the host keeps what it
// holds and drops the pieces that find its memory spent; the pieces of those held still fit.
TEST(RingFragments, AFloodIsHeldWithinTheMemoryLimitAndWhatIsHeldIsPutTogether)
{
    ring_fragment_limits limits = no_distance_limit();
    limits.memory = 256 * 1024;
    piece_feed feed(limits);
    auto flood = [&](uint16_t first, uint16_t count)
    {
        for (uint16_t id = first; id < first + count; ++id)
        {
            feed.add(four_pieces(id)[3]);
            ASSERT_LE(feed.fragments.memory(), limits.memory) << "after the last piece of datagram " << id;
        }
    };
    constexpr uint16_t kFlood = 5000;
    flood(0, kFlood);
    const size_t held = feed.fragments.unfinished();
    EXPECT_GT(held, 64u);
    EXPECT_LT(held, size_t(kFlood));
    EXPECT_EQ(feed.dropped, kFlood - held);
    for (uint16_t id = 0; id < held; ++id)
    {
        const auto rest = four_pieces(id);
        for (size_t i = 0; i < 3; ++i)
            feed.add(rest[i]);
        ASSERT_LE(feed.fragments.memory(), limits.memory);
    }
    ASSERT_EQ(feed.delivered.size(), held);
    for (uint16_t id = 0; id < held; ++id)
        ASSERT_EQ(feed.delivered[id], payload_of(id)) << "datagram " << id;
    EXPECT_EQ(feed.dropped, kFlood - held);
    EXPECT_EQ(feed.fragments.unfinished(), 0u);
    EXPECT_LT(feed.fragments.memory(), limits.memory / 8) << "the buffers of finished datagrams are given back";

    // Filled again: once the host's time-out ran out on them, a new datagram has the memory.
    flood(0x6000, kFlood);
    EXPECT_EQ(feed.fragments.unfinished(), held);
    const uint64_t before = feed.dropped;
    for (const auto& p : four_pieces(0x7000))
        feed.add(p, 32);
    EXPECT_EQ(feed.delivered.back(), payload_of(0x7000));
    EXPECT_EQ(feed.dropped - before, held) << "each timed-out piece counted once";
    EXPECT_EQ(feed.fragments.unfinished(), 0u);
    EXPECT_LT(feed.fragments.memory(), limits.memory / 8);
}

// Every identification a camera has, each with a piece that needs the whole datagram's buffer:
// what the reassembly takes from the heap stays within the host's limit.
TEST(RingFragments, NoFloodTakesMoreMemoryThanTheHostsLimit)
{
    const ring_fragment_limits limits; // the host's defaults: 4 MiB, 64 pieces apart, 30 s
    std::vector<std::vector<uint8_t>> flood;
    for (uint32_t id = 0; id <= 0xFFFF; ++id)
        flood.push_back(craft::fragment(datagram_with_id(pattern(1472, 1), uint16_t(id)), 1472, 8, false));
    piece_feed feed(limits);
    const struct mallinfo2 start = mallinfo2();
    size_t most = 0;
    for (const auto& p : flood)
    {
        feed.add(p);
        ASSERT_LE(feed.fragments.memory(), limits.memory);
        most = std::max(most, feed.fragments.unfinished());
    }
    const struct mallinfo2 end = mallinfo2();
    EXPECT_GT(most, 64u);
    EXPECT_LT(most, 0x10000u);
    EXPECT_EQ(feed.dropped, 0x10000u - most);
    // The heap as the allocator counts it (nothing under a sanitizer, which keeps its own).
    if (end.uordblks + end.hblkhd > start.uordblks + start.hblkhd)
    {
        EXPECT_LE(end.uordblks + end.hblkhd - start.uordblks - start.hblkhd, limits.memory + limits.memory / 16);
    }
}

// The host times its reassembly on a clock the wall clock does not move; so does the ring, whose
// packets the kernel stamps with the wall clock. The memory is filled with unfinished datagrams;
// a block read 1 s or 31 s later (the host's time-out is 30 s) brings the rest of the oldest one
// (X) and a new datagram (Y). 1 s later X is put together and Y finds the memory full; 31 s later
// the unfinished ones have timed out and Y is put together. A wall clock set back or forward
// between the two blocks changes neither.
TEST(RingFragments, AWallClockStepMovesNoTimeOut)
{
    ring_fragment_limits limits = no_distance_limit();
    limits.memory = 64 * 1024;
    const auto whole_with_id = [](uint16_t id) { return datagram_with_id(payload_of(id), id); };
    constexpr uint16_t kX = 0x6000, kY = 0x7000;
    constexpr uint32_t kWall = 1700000000; // seconds
    constexpr uint64_t kSecond = 1000000;
    std::vector<ring_packet> flood;
    for (uint16_t id = kX; id < kX + 100; ++id)
        flood.push_back(pieces(whole_with_id(id), 256)[3]);
    const auto walk_later = [&](uint32_t seconds_later, int64_t wall_step_s)
    {
        const auto x = pieces(whole_with_id(kX), 256);
        std::vector<ring_packet> later = pieces(whole_with_id(kY), 256);
        later.insert(later.end(), x.begin(), x.begin() + 3);
        const uint64_t wall_later = uint64_t(int64_t(kWall) + seconds_later + wall_step_s);
        for (ring_packet& p : flood)
            p.sec = kWall;
        for (ring_packet& p : later)
            p.sec = uint32_t(wall_later);
        return walk_blocks({lay_out(flood), lay_out(later)}, rules(), limits,
                           {{kWall * kSecond + 1000, 5000 * kSecond},
                            {wall_later * kSecond + 1000, (5000 + seconds_later) * kSecond}});
    };
    struct Row
    {
        const char* what;
        uint32_t seconds_later;
        uint16_t put_together; // the datagram handed on from the second block
    };
    const Row rows[] = {
        {"1 s later, the memory still full", 1, kX},
        {"31 s later, the unfinished ones timed out", 31, kY},
    };
    for (const Row& row : rows)
    {
        const walked steady = walk_later(row.seconds_later, 0);
        ASSERT_EQ(steady.datagrams,
                  std::vector<std::vector<uint8_t>>{payload_of(row.put_together)})
            << row.what;
        for (const int64_t step : {-3600, 3600})
        {
            SCOPED_TRACE(std::string(row.what) + ", the wall clock stepped by " + std::to_string(step) +
                         " s");
            const walked stepped = walk_later(row.seconds_later, step);
            EXPECT_EQ(stepped.datagrams, steady.datagrams);
            EXPECT_EQ(stepped.refused.bad_fragment, steady.refused.bad_fragment);
        }
    }
}

// Two rings on one host, two cameras' streams: each puts together its own camera's datagrams and
// no other's, whatever order their pieces come in.
TEST(RingBlock, TwoRingsEachPutTogetherTheirOwnDatagrams)
{
    ring_stream_rules second = rules();
    second.port = kPort + 1;
    second.camera_ip = address("192.0.2.3");
    // The same identification from the other camera: a queue of its own all the same.
    std::vector<uint8_t> other = datagram_with_id(pattern(900, 6), 0x5151, kPort + 1);
    other[kIp + 15] = 3;
    fix_ip_checksum(other);
    fix_udp_checksum(other);
    const auto a = pieces(kWhole, 256);
    const auto b = pieces(other, 256);
    std::vector<ring_packet> mixed;
    for (size_t i = 0; i < 4; ++i)
    {
        mixed.push_back(b[i]);
        mixed.push_back(a[i]);
    }
    const std::vector<uint8_t> block = lay_out(mixed);
    const walked first_ring = walk(block);
    const walked second_ring = walk(block, second);
    EXPECT_EQ(first_ring.datagrams, std::vector<std::vector<uint8_t>>{kSent});
    EXPECT_EQ(second_ring.datagrams, std::vector<std::vector<uint8_t>>{pattern(900, 6)});
    EXPECT_EQ(first_ring.refused.not_the_stream, 4u);
    EXPECT_EQ(second_ring.refused.not_the_stream, 4u);
    EXPECT_EQ(first_ring.refused.total() + second_ring.refused.total(), 8u);
}

TEST(RingBlock, AdapterThatDropsUnicastInLinkBroadcastsRefusesThem)
{
    ring_stream_rules r = rules();
    r.adapters[0].takes_link_multicast = false;
    ring_packet p = camera_packet();
    p.pkttype = PACKET_BROADCAST;
    const walked w = walk(lay_out({p}), r);
    EXPECT_TRUE(w.datagrams.empty());
    EXPECT_EQ(w.refused.not_for_host, 1u);
}

TEST(RingBlock, ARunIsCutIntoItsDatagramsOnlyWhereTheHostVouchedForIt)
{
    const std::vector<uint8_t> run = pattern(2500, 9);
    for (const uint32_t status : {uint32_t(TP_STATUS_CSUMNOTREADY), uint32_t(0)})
    {
        ring_packet p;
        p.frame = frame(run);
        p.gso_type = 5;
        p.gso_size = 1000;
        p.status = status;
        const walked w = walk(lay_out({p}));
        if (status)
        {
            ASSERT_EQ(w.datagrams.size(), 3u);
            EXPECT_EQ(w.datagrams[2], std::vector<uint8_t>(run.begin() + 2000, run.end()));
            EXPECT_EQ(w.runs, 1u);
        }
        else
        {
            EXPECT_TRUE(w.datagrams.empty());
            EXPECT_EQ(w.refused.bad_udp, 1u);
        }
    }
}

// The block's own description and the chain of packets are the kernel's, still bounded.
TEST(RingBlock, ADescriptionPointingOutsideTheBlockEndsTheWalk)
{
    struct Case
    {
        const char* name;
        std::function<void(tpacket_hdr_v1&)> spoil;
        size_t block_size;
        size_t taken;
    };
    const std::vector<ring_packet> two = {camera_packet(), camera_packet()};
    for (const Case& c :
         {
             Case{"first packet past the end", [](tpacket_hdr_v1& d) { d.offset_to_first_pkt = 0xFFFFFFF0; },
                  1 << 17, 0},
             Case{"more packets than the chain holds", [](tpacket_hdr_v1& d) { d.num_pkts = 0xFFFFFFFF; },
                  1 << 17, 2},
             Case{"block shorter than its description", {}, 16, 0},
         })
    {
        std::vector<uint8_t> block = lay_out(two, 1 << 17, c.spoil);
        block.resize(c.block_size);
        EXPECT_EQ(walk(block).datagrams.size(), c.taken) << c.name;
    }
    // A chain whose next offset leads past the end.
    std::vector<ring_packet> chain = two;
    chain[0].spoil_header = [](tpacket3_hdr& h) { h.tp_next_offset = 0x7FFFFFFF; };
    const walked w = walk(lay_out(chain));
    EXPECT_EQ(w.datagrams.size(), 1u);
    EXPECT_EQ(w.refused.cut_short, 1u);
}

} // namespace
