// Reverse-path filter and link-layer broadcast settings of the host's adapters, read from
// /proc/sys/net/ipv4/conf, and the route back to the camera, asked of the kernel.
#include "ring_adapters.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{

// A setting of /proc/sys/net/ipv4/conf/<adapter>/; 0 where it cannot be read.
int conf_value(const char* adapter, const char* name)
{
    const std::string path = std::string("/proc/sys/net/ipv4/conf/") + adapter + "/" + name;
    FILE* file = fopen(path.c_str(), "re");
    int value = 0;
    // A file that cannot be opened reads like a setting of 0, so for rp_filter the host-wide value
    // alone decides the adapter's mode.
    if (!file)
        return 0;
    if (fscanf(file, "%d", &value) != 1)
        value = 0;
    fclose(file);
    return value;
}

// The interface index of the route to `destination` (network order), 0 if there is none.
int route_interface(uint32_t destination)
{
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return 0;
    struct
    {
        nlmsghdr header;
        rtmsg route;
        alignas(RTA_ALIGNTO) char attributes[RTA_SPACE(sizeof destination)];
    } request{};
    // The length spans the whole struct: 16 bytes of netlink header, 12 of rtmsg and 8 for the one
    // attribute, 36 in all, with no padding between them.
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = AF_INET;
    // A 32-bit prefix asks for the route to this single address, not to a network.
    request.route.rtm_dst_len = 32;
    auto* dst = reinterpret_cast<rtattr*>(request.attributes);
    dst->rta_type = RTA_DST;
    dst->rta_len = RTA_LENGTH(sizeof destination);
    memcpy(RTA_DATA(dst), &destination, sizeof destination);
    int index = 0;
    alignas(nlmsghdr) char answer[8192];
    // Bounds the wait for the answer to two seconds. On a timeout recv returns -1, which is
    // clamped to 0 below, so the walk finds no message and the index stays 0.
    const timeval bound{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    if (send(fd, &request, sizeof request, 0) == ssize_t(sizeof request))
    {
        const ssize_t got = recv(fd, answer, sizeof answer, 0);
        int left = int(std::max<ssize_t>(got, 0));
        for (auto* m = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(m, left); m = NLMSG_NEXT(m, left))
        {
            // An error answer, such as for an unreachable address, is skipped here and leaves the
            // index at 0.
            if (m->nlmsg_type != RTM_NEWROUTE)
                continue;
            auto* route = static_cast<rtmsg*>(NLMSG_DATA(m));
            int length = int(RTM_PAYLOAD(m));
            for (rtattr* a = RTM_RTA(route); RTA_OK(a, length); a = RTA_NEXT(a, length))
                if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= sizeof index)
                    memcpy(&index, RTA_DATA(a), sizeof index);
        }
    }
    close(fd);
    return index;
}

} // namespace

std::vector<ring_adapter> adapters_taking(uint32_t camera_ip)
{
    std::vector<ring_adapter> adapters;
    struct if_nameindex* names = if_nameindex();
    if (!names)
        return adapters;
    // Asked once, since the answer is the same for every adapter; 0 is never a real interface
    // index, so it can stand for no route.
    const int route = route_interface(camera_ip);
    const int strict_all = conf_value("all", "rp_filter");
    const bool drop_multicast_all = conf_value("all", "drop_unicast_in_l2_multicast") != 0;
    for (const struct if_nameindex* n = names; n->if_index != 0; ++n)
    {
        // The stricter of the adapter's and the host's setting holds: 1 strict, 2 loose.
        const int mode = std::max(strict_all, conf_value(n->if_name, "rp_filter"));
        const bool routed_here = route != 0 && int(n->if_index) == route;
        // Strict needs the route to leave by this very adapter, loose only that some route exists.
        // With 1 host-wide and 2 on the adapter, the mode is 2 and the loose test applies.
        if ((mode == 1 && !routed_here) || (mode == 2 && route == 0))
            continue;
        ring_adapter a;
        a.index = int(n->if_index);
        // Either setting being nonzero is enough to refuse unicast IP in broadcast or multicast
        // frames, so both must be 0.
        a.takes_link_multicast =
            !drop_multicast_all && conf_value(n->if_name, "drop_unicast_in_l2_multicast") == 0;
        adapters.push_back(a);
    }
    // The names are read from this list inside the loop, so it is freed only afterwards; the
    // result keeps no pointer into it.
    if_freenameindex(names);
    return adapters;
}
