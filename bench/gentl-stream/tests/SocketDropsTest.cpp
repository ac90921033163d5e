// The drop counting of the producer-file stream benchmark: the /proc/net/udp reading against a
// socket the kernel really dropped datagrams at, and what a run's drops are taken for on each
// receive path.
#include "socket_drops.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

using namespace kelva_bench;

namespace
{

struct Socket
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ~Socket() { close(fd); }
};

// The line of /proc/net/udp with this local port, read through the benchmark's parser.
std::optional<UdpSocketLine> line_of(uint16_t port)
{
    std::ifstream file("/proc/net/udp");
    std::string line;
    std::getline(file, line);
    while (std::getline(file, line))
        if (const auto s = parse_udp_line(line); s && s->port == port)
            return s;
    return std::nullopt;
}

} // namespace

// A loopback socket nobody reads, with a small queue, fills up; every datagram after that is a
// drop the parser must find under the socket's own port.
TEST(SocketDrops, ReadsTheDropsOfAFullSocketUnderItsPort)
{
    Socket receiver, sender;
    const int small = 1;
    ASSERT_EQ(0, setsockopt(receiver.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small));
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(receiver.fd, reinterpret_cast<sockaddr*>(&at), sizeof at));
    socklen_t size = sizeof at;
    ASSERT_EQ(0, getsockname(receiver.fd, reinterpret_cast<sockaddr*>(&at), &size));
    const uint16_t port = ntohs(at.sin_port);
    ASSERT_TRUE(line_of(port).has_value());
    EXPECT_EQ(0u, line_of(port)->drops);

    const char datagram[1000] = {};
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(ssize_t(sizeof datagram), sendto(sender.fd, datagram, sizeof datagram, 0,
                                                   reinterpret_cast<sockaddr*>(&at), sizeof at));
    // Loopback delivers in the sender's softirq; allow a busy machine its time.
    uint64_t drops = 0;
    for (int i = 0; i < 100 && drops == 0; ++i)
    {
        drops = line_of(port).value_or(UdpSocketLine{}).drops;
        if (drops == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GT(drops, 0u);
    EXPECT_LT(drops, 200u); // the queue took some
}

TEST(SocketDrops, SkipsLinesThatAreNoSocket)
{
    for (const char* line :
         {"  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode "
          "ref "
          "pointer drops",
          "",
          "   12: 0100007F:1F90 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 4711"})
        EXPECT_FALSE(parse_udp_line(line).has_value()) << line;
    const auto s =
        parse_udp_line("   12: 0100007F:1F90 00000000:0000 07 00000000:00000000 00:00000000 00000000     "
                       "0        0 4711 2 0000000000000000 37");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(0x1F90, s->port);
    EXPECT_EQ("4711", s->inode);
    EXPECT_EQ(37u, s->drops);
}

// On the ring path the stream socket's drops are what the ring took; everywhere else, and where
// the ring was refused or the stream port is unknown, they are not passed off as taken.
TEST(SocketDrops, TakesTheStreamSocketsDropsByPath)
{
    struct Case
    {
        const char* path;
        UdpDrops drops;
        const char* taken;
        int64_t udp, ring;
    };
    const Case cases[] = {
        {"ring", {5000, 3, true, true}, "ring", 3, 5000},
        {"ring", {5000, 3, true, false}, "ring refused", 5003, -1},
        {"ring", {0, 5003, false, true}, "ring", -1, -1},
        {"socket", {5000, 3, true, false}, "socket", 5003, -1},
        {"", {5000, 3, true, true}, "", 5003, -1},
    };
    for (const Case& c : cases)
    {
        const DropReading r = read_drops(c.path, c.drops);
        EXPECT_EQ(c.taken, r.path) << c.path;
        EXPECT_EQ(c.udp, r.udpDrops) << c.path;
        EXPECT_EQ(c.ring, r.ringTaken) << c.path;
    }
}
