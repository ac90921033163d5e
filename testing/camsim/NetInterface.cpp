/*
 * Reads and changes a network interface's settings through ioctl calls, and converts addresses to
 * and from text. Each call opens a short-lived socket just to reach the kernel and fills a new
 * ifreq by name, so answers are current rather than cached. Addresses are in host order outside
 * the ioctl structures. The gateway is the exception: it is only remembered in the object and
 * never reaches the kernel.
 */
#include "NetInterface.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace kelva::camsim
{
namespace
{

// Owns the socket for one scope, so it is closed also when a failed ioctl throws.
class Fd
{
public:
    Fd() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        if (fd_ < 0)
            throw std::system_error(errno, std::generic_category(), "socket");
    }
    ~Fd() { ::close(fd_); }
    int get() const { return fd_; }

private:
    int fd_;
};

ifreq request(const std::string& name)
{
    // IFNAMSIZ counts the ending zero, which the zeroed ifreq supplies, so a name of exactly that
    // length is refused.
    if (name.empty() || name.size() >= IFNAMSIZ)
        throw std::invalid_argument("bad interface name '" + name + "'");
    ifreq r{};
    std::memcpy(r.ifr_name, name.c_str(), name.size());
    return r;
}

uint32_t addressOf(const sockaddr& sa) { return ntohl(reinterpret_cast<const sockaddr_in&>(sa).sin_addr.s_addr); }

void setAddress(sockaddr& sa, uint32_t hostOrder)
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(hostOrder);
    std::memcpy(&sa, &sin, sizeof sin);
}

} // namespace

NetInterface::NetInterface(std::string name) : name_(std::move(name))
{
    Fd fd;
    ifreq r = request(name_);
    // The index itself is not used; the lookup only proves that the interface exists.
    if (::ioctl(fd.get(), SIOCGIFINDEX, &r) < 0)
        throw std::system_error(errno, std::generic_category(), "no interface '" + name_ + "'");
}

std::array<uint8_t, 6> NetInterface::mac() const
{
    Fd fd;
    ifreq r = request(name_);
    if (::ioctl(fd.get(), SIOCGIFHWADDR, &r) < 0)
        throw std::system_error(errno, std::generic_category(), "SIOCGIFHWADDR " + name_);
    std::array<uint8_t, 6> m{};
    std::memcpy(m.data(), r.ifr_hwaddr.sa_data, 6);
    return m;
}

int NetInterface::mtu() const
{
    Fd fd;
    ifreq r = request(name_);
    if (::ioctl(fd.get(), SIOCGIFMTU, &r) < 0)
        throw std::system_error(errno, std::generic_category(), "SIOCGIFMTU " + name_);
    return r.ifr_mtu;
}

Ipv4Config NetInterface::ipv4() const
{
    Fd fd;
    Ipv4Config c;
    ifreq r = request(name_);
    // Failure is no error here: an interface without an address reports 0.
    if (::ioctl(fd.get(), SIOCGIFADDR, &r) == 0)
        c.address = addressOf(r.ifr_addr);
    // The kernel's answer overwrote the union that holds both address and mask, so the request is
    // built anew.
    r = request(name_);
    if (::ioctl(fd.get(), SIOCGIFNETMASK, &r) == 0)
        c.mask = addressOf(r.ifr_netmask);
    c.gateway = gateway_;
    return c;
}

void NetInterface::setIpv4(const Ipv4Config& config)
{
    Fd fd;
    ifreq r = request(name_);
    // The address must go first: Linux gives a new address a default mask by its class, which
    // would replace one set earlier. If the mask call then fails, the new address stays and
    // gateway_ keeps its old value.
    setAddress(r.ifr_addr, config.address);
    if (::ioctl(fd.get(), SIOCSIFADDR, &r) < 0)
        throw std::system_error(errno, std::generic_category(), "SIOCSIFADDR " + name_);
    r = request(name_);
    setAddress(r.ifr_netmask, config.mask);
    if (config.mask != 0 && ::ioctl(fd.get(), SIOCSIFNETMASK, &r) < 0)
        throw std::system_error(errno, std::generic_category(), "SIOCSIFNETMASK " + name_);
    gateway_ = config.gateway;
}

std::string formatIpv4(uint32_t a)
{
    char b[16];
    // The first number is the top byte: 0xC0A80001 gives 192.168.0.1. The longest text is 15
    // characters plus the ending zero.
    std::snprintf(b, sizeof b, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    return b;
}

uint32_t parseIpv4(const std::string& text)
{
    in_addr a{};
    // Takes only the full four-part decimal form; "10.1" is refused.
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1)
        throw std::invalid_argument("not an IPv4 address: '" + text + "'");
    return ntohl(a.s_addr);
}

std::string formatMac(const std::array<uint8_t, 6>& m)
{
    char b[18];
    std::snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return b;
}

std::array<uint8_t, 6> parseMac(const std::string& text)
{
    std::array<uint8_t, 6> m{};
    unsigned v[6];
    char tail;
    // `tail` catches text after the sixth number: it makes the count 7, so the input is refused.
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6)
        throw std::invalid_argument("not a MAC address: '" + text + "'");
    for (int i = 0; i < 6; ++i)
    {
        // %x reads numbers of any length, so a part such as 1ff gets this far.
        if (v[i] > 0xFF)
            throw std::invalid_argument("not a MAC address: '" + text + "'");
        m[i] = uint8_t(v[i]);
    }
    return m;
}

} // namespace kelva::camsim
