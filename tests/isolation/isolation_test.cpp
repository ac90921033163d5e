// The whole suite runs inside a network namespace of its own. These checks fail loudly
// when it does not, so a test run can never reach the machine's uplink by accident.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
std::string NamespaceLink(const char* path)
{
    char buf[128] = {};
    const ssize_t n = readlink(path, buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Test-bed interfaces are all named "kv..." (testing/netns); anything else would be a
// real adapter leaking into the suite's namespace.
bool IsAllowedInterface(const std::string& name)
{
    return name == "lo" || name.rfind("kv", 0) == 0;
}

// A namespace with an adapter other than loopback and the test bed's could carry the probe
// below onto a real network: it is not sent there.
std::string ForeignInterface()
{
    std::string foreign;
    struct if_nameindex* names = if_nameindex();
    if (names == nullptr)
        return "(the interfaces cannot be listed)";
    for (auto* n = names; n->if_index != 0 && n->if_name != nullptr; ++n)
        if (!IsAllowedInterface(n->if_name))
            foreign = n->if_name;
    if_freenameindex(names);
    return foreign;
}

struct Socket
{
    int fd = -1;
    explicit Socket(int f) : fd(f) {}
    ~Socket()
    {
        if (fd >= 0)
            close(fd);
    }
};
} // namespace

TEST(Isolation, RunsOutsideTheRootNetworkNamespace)
{
    // testing/netns/isolated records the namespace it was started from before it unshares.
    const char* outer = std::getenv("KELVA_OUTER_NETNS");
    ASSERT_NE(outer, nullptr) << "the suite must run through testing/netns/isolated";
    const std::string self = NamespaceLink("/proc/self/ns/net");
    ASSERT_FALSE(self.empty());
    EXPECT_NE(self, outer);
}

TEST(Isolation, OnlyLoopbackAndTestBedInterfacesExist)
{
    struct if_nameindex* names = if_nameindex();
    ASSERT_NE(names, nullptr);
    bool sawLoopback = false;
    for (auto* n = names; n->if_index != 0 && n->if_name != nullptr; ++n)
    {
        EXPECT_TRUE(IsAllowedInterface(n->if_name)) << "unexpected interface " << n->if_name;
        sawLoopback = sawLoopback || std::string(n->if_name) == "lo";
    }
    if_freenameindex(names);
    EXPECT_TRUE(sawLoopback);
}

TEST(Isolation, NoDefaultRoute)
{
    std::ifstream routes("/proc/net/route");
    ASSERT_TRUE(routes.good());
    std::string line;
    std::getline(routes, line); // header
    while (std::getline(routes, line))
    {
        char iface[64] = {};
        unsigned destination = 1;
        if (std::sscanf(line.c_str(), "%63s %x", iface, &destination) == 2)
        {
            EXPECT_NE(destination, 0u) << "default route via " << iface;
        }
    }
}

TEST(Isolation, DiscoveryBroadcastCannotLeave)
{
    const std::string foreign = ForeignInterface();
    ASSERT_EQ(foreign, "") << "not sending the probe: interface " << foreign
                           << " may reach a real network; run the suite through testing/netns/isolated";
    Socket s(socket(AF_INET, SOCK_DGRAM, 0));
    ASSERT_GE(s.fd, 0);
    int on = 1;
    ASSERT_EQ(setsockopt(s.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on), 0);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(3956);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    const unsigned char discovery[8] = {0x42, 0x11, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01};
    const ssize_t sent = sendto(s.fd, discovery, sizeof discovery, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    EXPECT_EQ(sent, -1) << "a limited broadcast found a route out of the namespace";
    EXPECT_EQ(errno, ENETUNREACH) << std::strerror(errno);
}
