/*
 * Builds Ethernet frames as byte vectors, alters them for tests, and opens the raw socket that can
 * send them. udp_frame lays out a correct frame; the other frame functions edit one in place or
 * return a changed copy. They use fixed offsets for an untagged frame with a 20-byte IP header, so
 * a VLAN tag has to be added last.
 */
#include "crafted_frames.h"

#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace craft
{

void put16(std::vector<uint8_t>& f, size_t at, uint16_t value)
{
    f[at] = uint8_t(value >> 8);
    f[at + 1] = uint8_t(value);
}

uint16_t get16(const std::vector<uint8_t>& f, size_t at)
{
    return uint16_t(f[at] << 8 | f[at + 1]);
}

namespace
{

// Internet checksum over big-endian 16-bit words, an odd last byte padded with zero. Carries are
// folded back until the sum fits 16 bits, then it is inverted. The sum argument lets the UDP
// pseudo-header be added beforehand.
uint16_t checksum(const uint8_t* data, size_t size, uint32_t sum = 0)
{
    for (size_t i = 0; i < size; i += 2)
        sum += uint32_t(data[i] << 8) + (i + 1 < size ? data[i + 1] : 0);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

} // namespace

std::vector<uint8_t> udp_frame(const endpoints& e, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> f(kUdp + 8 + payload.size(), 0);
    std::copy(e.to_mac.begin(), e.to_mac.end(), f.begin());
    std::copy(e.from_mac.begin(), e.from_mac.end(), f.begin() + 6);
    put16(f, 12, 0x0800);
    f[kIp] = 0x45;
    // For 100 payload bytes the frame has 142, the IP total length is 128 and the UDP length 108.
    put16(f, kIp + 2, uint16_t(f.size() - kIp));
    put16(f, kIp + 4, uint16_t(payload.size() * 31 + 7)); // an identification
    f[kIp + 6] = 0x40;
    f[kIp + 8] = 64;
    f[kIp + 9] = IPPROTO_UDP;
    // The addresses are already in network order, so they are copied as bytes; the ports are host
    // values that put16 swaps.
    memcpy(&f[kIp + 12], &e.from_ip, 4);
    memcpy(&f[kIp + 16], &e.to_ip, 4);
    put16(f, kUdp, e.from_port);
    put16(f, kUdp + 2, e.to_port);
    put16(f, kUdp + 4, uint16_t(8 + payload.size()));
    std::copy(payload.begin(), payload.end(), f.begin() + kUdp + 8);
    fix_ip_checksum(f);
    fix_udp_checksum(f);
    return f;
}

void fix_ip_checksum(std::vector<uint8_t>& f)
{
    // The field counts in its own sum, so it must be zero first.
    put16(f, kIp + 10, 0);
    const size_t header = size_t(f[kIp] & 0x0F) * 4;
    put16(f, kIp + 10, checksum(&f[kIp], std::min(header, f.size() - kIp)));
}

void fix_udp_checksum(std::vector<uint8_t>& f)
{
    // A length field made too large is cut at the frame's end, so the sum never reads past the
    // vector.
    const size_t length = std::min<size_t>(get16(f, kUdp + 4), f.size() - kUdp);
    put16(f, kUdp + 6, 0);
    uint32_t sum = 0;
    // Pseudo-header: the four 16-bit words of both IP addresses, then protocol and length.
    for (size_t i = 0; i < 8; i += 2)
        sum += get16(f, kIp + 12 + i);
    sum += IPPROTO_UDP + uint32_t(length);
    uint16_t value = checksum(&f[kUdp], length, sum);
    // In UDP over IPv4 a zero checksum means none was computed, so a computed zero is sent as
    // 0xFFFF.
    put16(f, kUdp + 6, value ? value : 0xFFFF);
}

// The UDP checksum stays as it was; call fix_udp_checksum afterwards if it should match the new
// length.
void set_lengths(std::vector<uint8_t>& f, uint16_t total, uint16_t udp_length)
{
    put16(f, kIp + 2, total);
    put16(f, kUdp + 4, udp_length);
    fix_ip_checksum(f);
}

std::vector<uint8_t> vlan_tagged(const std::vector<uint8_t>& f, uint16_t tci)
{
    std::vector<uint8_t> tagged(f.size() + 4);
    std::copy(f.begin(), f.begin() + 12, tagged.begin());
    tagged[12] = 0x81;
    tagged[13] = 0x00;
    tagged[14] = uint8_t(tci >> 8);
    tagged[15] = uint8_t(tci);
    std::copy(f.begin() + 12, f.end(), tagged.begin() + 16);
    return tagged;
}

std::vector<uint8_t> fragment(const std::vector<uint8_t>& f, size_t start, size_t length, bool more)
{
    std::vector<uint8_t> p(kUdp + length);
    std::copy(f.begin(), f.begin() + kUdp, p.begin());
    std::copy(f.begin() + long(kUdp + start), f.begin() + long(kUdp + start + length), p.begin() + kUdp);
    put16(p, kIp + 2, uint16_t(20 + length));
    // The offset counts units of 8 bytes: start 1480 with more to come gives 185 | 0x2000 =
    // 0x20B9. Writing the whole field also clears don't-fragment.
    put16(p, kIp + 6, uint16_t((start / 8) | (more ? 0x2000 : 0)));
    fix_ip_checksum(p);
    return p;
}

// A 108-byte IP payload in pieces of 48 gives 48, 48 and 12 bytes, only the last without the more
// flag. The piece must not be zero, or the loop would not advance.
std::vector<std::vector<uint8_t>> fragments(const std::vector<uint8_t>& f, size_t piece)
{
    std::vector<std::vector<uint8_t>> pieces;
    const size_t payload = get16(f, kIp + 2) - 20;
    for (size_t offset = 0; offset < payload; offset += piece)
    {
        const size_t n = std::min(piece, payload - offset);
        pieces.push_back(fragment(f, offset, n, offset + n < payload));
    }
    return pieces;
}

mac_address mac_of(const std::string& adapter)
{
    mac_address mac{};
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    snprintf(request.ifr_name, sizeof request.ifr_name, "%s", adapter.c_str());
    if (probe >= 0 && ioctl(probe, SIOCGIFHWADDR, &request) == 0)
        memcpy(mac.data(), request.ifr_hwaddr.sa_data, mac.size());
    if (probe >= 0)
        close(probe);
    return mac;
}

int raw_socket_in(const std::string& name_space, const std::string& adapter)
{
    int fd = -1;
    // A socket belongs to the namespace it was made in; only this thread enters the other one.
    std::thread maker(
        [&]
        {
            const int ns = open(("/run/netns/" + name_space).c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0 || setns(ns, CLONE_NEWNET) != 0)
                return;
            close(ns);
            fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
            sockaddr_ll link{};
            link.sll_family = AF_PACKET;
            // Looked up after setns, because adapter names belong to a namespace. Index 0 means
            // not found and must fail here, since binding to it would match any adapter.
            link.sll_ifindex = int(if_nametoindex(adapter.c_str()));
            if (fd >= 0 &&
                (link.sll_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr*>(&link), sizeof link) != 0))
            {
                close(fd);
                fd = -1;
            }
        });
    maker.join();
    return fd;
}

} // namespace craft
