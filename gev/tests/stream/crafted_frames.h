// Ethernet frames carrying one UDP datagram over IPv4, built by hand so that any header field
// can be made wrong; for the packet ring's tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace craft
{

constexpr size_t kIp = 14;        // the IP header's offset in an untagged frame
constexpr size_t kUdp = kIp + 20; // the UDP header's offset, no IP options

using mac_address = std::array<uint8_t, 6>;

struct endpoints
{
    mac_address to_mac{};
    mac_address from_mac{};
    uint32_t from_ip = 0; // network order
    uint32_t to_ip = 0;   // network order
    uint16_t from_port = 0;
    uint16_t to_port = 0;
};

void put16(std::vector<uint8_t>& f, size_t at, uint16_t value);
uint16_t get16(const std::vector<uint8_t>& f, size_t at);

// A frame with right lengths and checksums (don't-fragment set).
std::vector<uint8_t> udp_frame(const endpoints& e, const std::vector<uint8_t>& payload);
// Recompute the IP header checksum (over the header length the frame says, as far as it goes).
void fix_ip_checksum(std::vector<uint8_t>& f);
// Recompute the UDP checksum over the UDP length the frame says.
void fix_udp_checksum(std::vector<uint8_t>& f);
// Sets the IP total length and UDP length, the IP header checksum made right again.
void set_lengths(std::vector<uint8_t>& f, uint16_t total, uint16_t udp_length);
// The frame with an 802.1Q tag after the addresses.
std::vector<uint8_t> vlan_tagged(const std::vector<uint8_t>& f, uint16_t tci);
// One IP fragment of the frame's datagram: bytes [start, start + length) of its IP payload, with
// more fragments to come or not (start a multiple of 8).
std::vector<uint8_t> fragment(const std::vector<uint8_t>& f, size_t start, size_t length, bool more);
// The frame's datagram cut into IP fragments of `piece` bytes of IP payload (a multiple of 8).
std::vector<std::vector<uint8_t>> fragments(const std::vector<uint8_t>& f, size_t piece);

// The link address of an adapter of the current namespace (zeros if there is none).
mac_address mac_of(const std::string& adapter);
// A raw packet socket sending on `adapter` of the named namespace (made there, usable from any
// thread); -1 on failure.
int raw_socket_in(const std::string& name_space, const std::string& adapter);

} // namespace craft
