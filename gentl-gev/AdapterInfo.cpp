/*
 * Looks up one Linux network adapter by name and answers questions about it from kernel
 * interfaces: getifaddrs, an ioctl and the routing table text. Update() stores the adapter's name
 * in a request structure and marks it valid; the name, hardware address and gateway queries build
 * on that and answer empty or 0 without it. Parsing the routes is a free function on plain text,
 * separate from reading the file.
 */
#include "AdapterInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace GenTLCore
{
namespace Kelva
{

LinuxAdapterInfo::LinuxAdapterInfo(std::string name) : requested_name(std::move(name))
{
    std::memset(&request, 0, sizeof request);
    Update();
}

void LinuxAdapterInfo::Update()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
    {
        if (list)
            freeifaddrs(list);
        return;
    }
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next)
    {
        if (entry->ifa_name && requested_name == entry->ifa_name)
        {
            std::memset(request.ifr_name, 0, sizeof request.ifr_name);
            // Copies at most one byte less than the field holds, so the cleared last byte stays as
            // the terminator.
            std::strncpy(request.ifr_name, entry->ifa_name, sizeof request.ifr_name - 1);
            valid = true;
            break;
        }
    }
    freeifaddrs(list);
}

std::string LinuxAdapterInfo::GetFriendlyName()
{
    return valid ? std::string(request.ifr_name, strnlen(request.ifr_name, sizeof request.ifr_name)) : std::string();
}

std::string LinuxAdapterInfo::GetCleanName()
{
    return GetFriendlyName();
}

uint64_t LinuxAdapterInfo::GetMacAddress()
{
    if (!valid)
        return 0;
    // The socket carries no traffic; the ioctl just needs a descriptor to work on.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    struct ifreq query;
    // The ioctl writes its answer into the structure, so it gets a copy and the stored name stays
    // intact.
    std::memcpy(&query, &request, sizeof query);
    // Octets 01 02 03 04 05 06 give 0x060504030201. The cast to uint8_t comes first because a
    // signed octet above 0x7F would otherwise fill the higher bits with ones.
    uint64_t mac = 0;
    // A failed query (adapter gone since the listing) answers 0, like an adapter not found.
    if (ioctl(fd, SIOCGIFHWADDR, &query) == 0)
        for (int i = 0; i < 6; ++i)
            mac |= static_cast<uint64_t>(static_cast<uint8_t>(query.ifr_hwaddr.sa_data[i])) << (8 * i);
    close(fd);
    return mac;
}

std::vector<unsigned int> ParseRouteTableGateways(const std::string& table, const std::string& interfaceName)
{
    std::vector<unsigned int> defaults;
    std::vector<unsigned int> others;
    std::istringstream lines(table);
    std::string line;
    bool header = true;
    while (std::getline(lines, line))
    {
        if (header)
        {
            // The first line holds the column titles.
            header = false;
            continue;
        }
        std::istringstream fields(line);
        std::string name, destination, gateway, flags;
        if (!(fields >> name >> destination >> gateway >> flags) || name != interfaceName)
            continue;
        // Fields are the kernel's hexadecimal words of network-order bytes as read on this host.
        char* end = nullptr;
        const unsigned long raw_gateway = std::strtoul(gateway.c_str(), &end, 16);
        // A zero gateway belongs to a directly connected network and is left out, as is text that
        // is not entirely hexadecimal.
        if (gateway.empty() || *end != '\0' || raw_gateway == 0 || raw_gateway > 0xFFFFFFFFul)
            continue;
        const unsigned long raw_destination = std::strtoul(destination.c_str(), &end, 16);
        // On a little-endian host the text 04030201 is read as 0x04030201 and becomes 0x01020304,
        // first octet on top.
        const unsigned int value = ntohl(static_cast<uint32_t>(raw_gateway));
        std::vector<unsigned int>& target = raw_destination == 0 ? defaults : others;
        // Both lists are searched, so a gateway shared by several routes appears once.
        if (std::find(defaults.begin(), defaults.end(), value) == defaults.end() &&
            std::find(others.begin(), others.end(), value) == others.end())
            target.push_back(value);
    }
    defaults.insert(defaults.end(), others.begin(), others.end());
    return defaults;
}

std::vector<unsigned int> LinuxAdapterInfo::GetGatewayList()
{
    if (!valid)
        return {};
    // Read only: the routing table is never changed, and no program is run for it.
    std::ifstream file("/proc/net/route");
    if (!file)
        return {};
    // Files under /proc report no useful size, so the text is streamed until its end.
    std::ostringstream text;
    text << file.rdbuf();
    return ParseRouteTableGateways(text.str(), GetCleanName());
}

// Leaves the caller's structure untouched and reports that no configuration is available.
bool LinuxAdapterInfo::GetIpConfiguration(IpConfiguration_t*)
{
    return false;
}

} // namespace Kelva
} // namespace GenTLCore
