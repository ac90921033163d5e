// The packet ring on loopback of a throw-away namespace: which datagrams it takes, what stays
// with the stream socket, a run handed over whole, a full ring's count, the wake.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "TestBed.h"
#include "crafted_frames.h"
#include "packet_ring.h"

namespace
{

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kCamera = "127.0.0.2";
constexpr const char* kStranger = "127.0.0.3";

uint32_t address(const char* dotted) { return inet_addr(dotted); }

bool set_loopback_mtu(int mtu)
{
    const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    strcpy(request.ifr_name, "lo");
    request.ifr_mtu = mtu;
    const bool done = ioctl(control, SIOCSIFMTU, &request) == 0;
    close(control);
    return done;
}

int udp_socket(const char* bind_to, uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address(bind_to);
    a.sin_port = htons(port);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        return -1;
    return fd;
}

uint16_t port_of(int fd)
{
    sockaddr_in a{};
    socklen_t size = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

bool send_to(int fd, const std::vector<uint8_t>& data, uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address(kHost);
    to.sin_port = htons(port);
    return sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           ssize_t(data.size());
}

std::vector<uint8_t> pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i)
        v[i] = uint8_t(seed + i * 7);
    return v;
}

// Everything the ring holds once its blocks are handed over (after at most a retire period).
std::vector<std::vector<uint8_t>> drain_all(packet_ring& ring, size_t expected)
{
    std::vector<std::vector<uint8_t>> got;
    for (int round = 0; round < 200 && got.size() < expected; ++round)
    {
        ring.wait(10);
        ring.drain([&](const ring_datagram& d) {
            EXPECT_GT(d.arrival_us, 0u);
            got.emplace_back(d.data, d.data + d.length);
        });
    }
    return got;
}

class PacketRing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kelva::testbed::requireIsolatedNamespace();
        stream = udp_socket(kHost, 0);
        camera = udp_socket(kCamera, 0);
        ASSERT_GE(stream, 0);
        ASSERT_GE(camera, 0);
        port = port_of(stream);
        const char* why = "";
        ASSERT_TRUE(ring.open({stream, address(kHost), port, address(kCamera), 1 << 20, 0}, &why)) << why;
        EXPECT_STREQ(ring.interface_name(), "lo");
    }
    void TearDown() override
    {
        ring.close();
        close(stream);
        close(camera);
    }
    // Whether the stream socket got a datagram, and its length.
    ssize_t socket_got()
    {
        std::vector<uint8_t> buffer(70000);
        return recv(stream, buffer.data(), buffer.size(), MSG_DONTWAIT);
    }

    int stream = -1;
    int camera = -1;
    uint16_t port = 0;
    packet_ring ring;
};

TEST_F(PacketRing, TakesOnlyTheCamerasDatagramsToTheStreamPort)
{
    const int stranger = udp_socket(kStranger, 0);
    const int other_port = udp_socket(kHost, 0);
    ASSERT_GE(stranger, 0);
    ASSERT_GE(other_port, 0);
    ASSERT_TRUE(send_to(stranger, pattern(100, 1), port));
    ASSERT_TRUE(send_to(camera, pattern(100, 2), port_of(other_port)));
    ASSERT_TRUE(send_to(camera, pattern(1400, 3), port));
    ASSERT_TRUE(send_to(camera, {}, port)); // an empty datagram is a datagram too

    const auto got = drain_all(ring, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], pattern(1400, 3));
    EXPECT_TRUE(got[1].empty());
    EXPECT_EQ(ring.refused().total(), 0u);
    // What the ring took is not received twice, and the socket's filter discards the stranger's
    // datagram as it does every datagram the link carried whole.
    EXPECT_LT(socket_got(), 0);
    close(stranger);
    close(other_port);
}

TEST_F(PacketRing, DatagramsReassembledFromFragmentsStayWithTheSocket)
{
    // Loopback carries 64 KiB in one piece; at 1500 a 4000-byte datagram travels in fragments.
    ASSERT_TRUE(set_loopback_mtu(1500));
    struct restore
    {
        ~restore() { set_loopback_mtu(65536); }
    } restore_mtu;
    ring.close();
    const char* why = "";
    ASSERT_TRUE(ring.open({stream, address(kHost), port, address(kCamera), 1 << 20, 0}, &why)) << why;

    ASSERT_TRUE(send_to(camera, pattern(4000, 4), port));
    ASSERT_TRUE(send_to(camera, pattern(1000, 5), port));
    pollfd readable{stream, POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, 10000), 1);
    EXPECT_EQ(socket_got(), 4000);
    EXPECT_LT(socket_got(), 0);
    const auto got = drain_all(ring, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], pattern(1000, 5));
}

TEST_F(PacketRing, ARunHandedOverWholeIsCutIntoItsDatagrams)
{
    const int segment = 1000;
    ASSERT_EQ(setsockopt(camera, IPPROTO_UDP, UDP_SEGMENT, &segment, sizeof segment), 0);
    const std::vector<uint8_t> run = pattern(4500, 6);
    ASSERT_TRUE(send_to(camera, run, port));
    const auto got = drain_all(ring, 5);
    ASSERT_EQ(got.size(), 5u);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], std::vector<uint8_t>(run.begin() + i * 1000, run.begin() + std::min<size_t>(run.size(), i * 1000 + 1000)))
            << "datagram " << i;
    EXPECT_EQ(ring.runs(), 1u);
}

// A datagram built by hand and sent through a raw socket: the host computes no checksum for
// it, so nothing vouches for it before the ring.
std::vector<uint8_t> raw_datagram(uint16_t port, const std::vector<uint8_t>& payload, bool spoil)
{
    const size_t udp_length = 8 + payload.size();
    std::vector<uint8_t> p(20 + udp_length, 0);
    const uint32_t from = address(kCamera), to = address(kHost);
    p[0] = 0x45;
    p[2] = uint8_t(p.size() >> 8);
    p[3] = uint8_t(p.size());
    p[8] = 64;
    p[9] = IPPROTO_UDP;
    memcpy(&p[12], &from, 4);
    memcpy(&p[16], &to, 4);
    p[20] = 0x30;
    p[21] = 0x39; // source port 12345
    p[22] = uint8_t(port >> 8);
    p[23] = uint8_t(port);
    p[24] = uint8_t(udp_length >> 8);
    p[25] = uint8_t(udp_length);
    std::copy(payload.begin(), payload.end(), p.begin() + 28);
    // RFC 768 checksum over the pseudo header and the datagram.
    uint32_t sum = 0;
    auto add = [&](const uint8_t* d, size_t n) {
        for (size_t i = 0; i < n; i += 2)
            sum += uint32_t(d[i] << 8) + (i + 1 < n ? d[i + 1] : 0);
    };
    const uint8_t pseudo[12] = {p[12], p[13], p[14], p[15], p[16], p[17], p[18], p[19], 0, IPPROTO_UDP,
                                p[24], p[25]};
    add(pseudo, 12);
    add(&p[20], udp_length);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    uint16_t checksum = uint16_t(~sum);
    if (spoil)
        checksum ^= 0x0100;
    p[26] = uint8_t(checksum >> 8);
    p[27] = uint8_t(checksum);
    return p;
}

TEST_F(PacketRing, DatagramsFailingTheirChecksumAreNotTaken)
{
    const int raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    ASSERT_GE(raw, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address(kHost);
    for (const auto& [payload, spoil] : {std::pair{pattern(1001, 8), true}, std::pair{pattern(1001, 9), false},
                                         std::pair{pattern(64, 10), true}, std::pair{pattern(64, 11), false}})
    {
        const auto packet = raw_datagram(port, payload, spoil);
        ASSERT_EQ(sendto(raw, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  ssize_t(packet.size()));
    }
    const auto got = drain_all(ring, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], pattern(1001, 9));
    EXPECT_EQ(got[1], pattern(64, 11));
    EXPECT_EQ(ring.refused().total(), 2u);
    close(raw);
}

// Fragments a sender (or a router on the way) cut a datagram into: a datagram that fits the link
// is put together by the ring, once, and not taken by the socket as well.
TEST_F(PacketRing, ADatagramFromFewFragmentsIsTakenOnceWhole)
{
    const int raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    ASSERT_GE(raw, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address(kHost);
    auto send_in_pieces = [&](const std::vector<uint8_t>& payload, uint16_t id) {
        std::vector<uint8_t> datagram = raw_datagram(port, payload, false);
        datagram[4] = uint8_t(id >> 8);
        datagram[5] = uint8_t(id);
        std::vector<uint8_t> frame(14 + datagram.size(), 0);
        frame[12] = 0x08;
        std::copy(datagram.begin(), datagram.end(), frame.begin() + 14);
        for (auto& piece : craft::fragments(frame, 256))
            ASSERT_EQ(sendto(raw, piece.data() + 14, piece.size() - 14, 0, reinterpret_cast<const sockaddr*>(&to),
                             sizeof to),
                      ssize_t(piece.size() - 14));
    };
    send_in_pieces(pattern(1000, 12), 0x1234);
    send_in_pieces(pattern(600, 13), 0x1235);
    const auto got = drain_all(ring, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], pattern(1000, 12));
    EXPECT_EQ(got[1], pattern(600, 13));
    EXPECT_EQ(ring.refused().total(), 0u);
    EXPECT_LT(socket_got(), 0) << "taken twice";

    // Without the ring the socket gets them, as before.
    ring.close();
    send_in_pieces(pattern(700, 14), 0x1236);
    pollfd readable{stream, POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, 10000), 1);
    EXPECT_EQ(socket_got(), 700);
    close(raw);
}

// Frames sent on loopback through a packet socket exactly as built (the host fixes no checksum
// or length in them), all from one CPU so that they arrive in the order sent. Such a frame comes
// in without a route; the host routes one from a loopback address only with route_localnet.
class loopback_frames
{
public:
    loopback_frames()
    {
        FILE* setting = fopen(kRouteLocalnet, "r+e");
        if (setting && fscanf(setting, "%d", &route_localnet_) == 1)
        {
            rewind(setting);
            fputs("1", setting);
        }
        if (setting)
            fclose(setting);
        CPU_ZERO(&saved_);
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof one, &one);
        fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
        sockaddr_ll link{};
        link.sll_family = AF_PACKET;
        link.sll_ifindex = int(if_nametoindex("lo"));
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&link), sizeof link) != 0)
        {
            close(fd_);
            fd_ = -1;
        }
    }
    ~loopback_frames()
    {
        if (fd_ >= 0)
            close(fd_);
        sched_setaffinity(0, sizeof saved_, &saved_);
        if (FILE* setting = fopen(kRouteLocalnet, "we"))
        {
            fprintf(setting, "%d", route_localnet_);
            fclose(setting);
        }
    }
    bool ready() const { return fd_ >= 0; }
    bool send(const std::vector<uint8_t>& frame)
    {
        return ::send(fd_, frame.data(), frame.size(), 0) == ssize_t(frame.size());
    }

private:
    static constexpr const char* kRouteLocalnet = "/proc/sys/net/ipv4/conf/lo/route_localnet";
    int fd_ = -1;
    int route_localnet_ = 0;
    cpu_set_t saved_;
};

std::vector<uint8_t> camera_frame(const char* from, uint16_t port, uint16_t id, const std::vector<uint8_t>& payload)
{
    craft::endpoints e;
    e.from_ip = address(from);
    e.to_ip = address(kHost);
    e.from_port = 20202;
    e.to_port = port;
    std::vector<uint8_t> f = craft::udp_frame(e, payload);
    craft::put16(f, craft::kIp + 4, id);
    craft::fix_ip_checksum(f);
    return f;
}

// What came on the ring up to a marker datagram (sent after the frames of interest), the marker
// left out.
std::vector<std::vector<uint8_t>> ring_up_to(packet_ring& ring, const std::vector<uint8_t>& marker)
{
    std::vector<std::vector<uint8_t>> got;
    bool seen = false;
    for (int round = 0; round < 2000 && !seen; ++round)
    {
        ring.wait(10);
        ring.drain([&](const ring_datagram& d) {
            if (std::vector<uint8_t>(d.data, d.data + d.length) == marker)
            {
                seen = true;
            }
            else if (!seen)
            {
                got.emplace_back(d.data, d.data + d.length);
            }
        });
    }
    EXPECT_TRUE(seen) << "the marker never came";
    return got;
}

std::vector<std::vector<uint8_t>> socket_up_to(int fd, const std::vector<uint8_t>& marker)
{
    std::vector<std::vector<uint8_t>> got;
    std::vector<uint8_t> buffer(70000);
    for (;;)
    {
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, 20000) != 1)
        {
            ADD_FAILURE() << "the marker never came";
            return got;
        }
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0)
            continue;
        std::vector<uint8_t> d(buffer.begin(), buffer.begin() + n);
        if (d == marker)
            return got;
        got.push_back(d);
    }
}

// A number under /proc/sys of the test's namespace, set for a while and put back.
class proc_setting
{
public:
    proc_setting(const char* path, long value) : path_(path)
    {
        FILE* f = fopen(path, "r+e");
        set_ = f && fscanf(f, "%ld", &saved_) == 1 && fseek(f, 0, SEEK_SET) == 0 && fprintf(f, "%ld\n", value) > 0;
        if (f && fclose(f) != 0)
            set_ = false;
    }
    proc_setting(const proc_setting&) = delete;
    proc_setting& operator=(const proc_setting&) = delete;
    ~proc_setting()
    {
        if (FILE* f = set_ ? fopen(path_, "we") : nullptr)
        {
            fprintf(f, "%ld\n", saved_);
            fclose(f);
        }
    }
    bool set() const { return set_; }

private:
    const char* path_;
    long saved_ = 0;
    bool set_ = false;
};

// The same pieces sent to the ring's stream and to a plain UDP socket: the ring hands on exactly
// what the host's own reassembly delivers, and the stream socket takes none of it twice.
TEST_F(PacketRing, PiecesArePutTogetherExactlyAsTheHostPutsThemTogether)
{
    loopback_frames link;
    ASSERT_TRUE(link.ready());
    const int plain = udp_socket(kHost, 0);
    ASSERT_GE(plain, 0);
    // Room for every datagram of a case: it is read after the case's last piece went out.
    const int room = 8 << 20;
    ASSERT_EQ(setsockopt(plain, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room), 0);
    using frames = std::vector<std::vector<uint8_t>>;
    using craft::fragment;
    struct Case
    {
        const char* name;
        std::function<frames(const std::vector<uint8_t>&)> cut; // the whole frame (1008 bytes of IP payload) into pieces
        bool whole;                                             // what the host delivers
        // Several datagrams in progress at once: how many (each cut as above), the order their
        // pieces go out in, which of them the host delivers, and the host's ipfrag_max_dist
        // meanwhile (-1: as it is).
        size_t datagrams = 1;
        std::function<frames(const std::vector<frames>&)> turns = {};
        std::vector<size_t> delivered = {};
        long max_dist = -1;
    };
    auto in_order = [](const std::vector<uint8_t>& f) { return craft::fragments(f, 256); };
    auto spoil = [](std::vector<uint8_t> f, const std::function<void(std::vector<uint8_t>&)>& how) {
        how(f);
        return f;
    };
    const Case cases[] = {
        {"in order", in_order, true},
        {"last first",
         [&](const std::vector<uint8_t>& f) {
             frames v = in_order(f);
             std::reverse(v.begin(), v.end());
             return v;
         },
         true},
        {"a piece twice",
         [&](const std::vector<uint8_t>& f) {
             frames v = in_order(f);
             v.insert(v.begin() + 2, v[1]);
             return v;
         },
         true},
        {"a piece inside what is held, with other bytes",
         [&](const std::vector<uint8_t>& f) {
             frames v = in_order(f);
             v.insert(v.begin() + 2, spoil(fragment(f, 128, 256, true), [](auto& p) { p[craft::kUdp + 9] ^= 0xFF; }));
             return v;
         },
         true},
        {"overlapping pieces",
         [&](const std::vector<uint8_t>& f) {
             frames v = in_order(f);
             v.insert(v.begin() + 1, fragment(f, 128, 256, true));
             return v;
         },
         false},
        {"a piece with a wrong header checksum",
         [&](const std::vector<uint8_t>& f) {
             frames v = in_order(f);
             v[2][craft::kIp + 10] ^= 0x01;
             return v;
         },
         false},
        {"a piece with a wrong header checksum, then the right one",
         [&](const std::vector<uint8_t>& f) {
             frames v = in_order(f);
             v.push_back(v[2]);
             v[2][craft::kIp + 10] ^= 0x01;
             return v;
         },
         true},
        {"a piece not a multiple of 8 with more to come",
         [&](const std::vector<uint8_t>& f) {
             return frames{spoil(fragment(f, 0, 260, true), [](auto& p) { p[craft::kUdp + 258] ^= 0xFF; }),
                           fragment(f, 256, 752, false)};
         },
         true},
        {"pieces mixing ECN and not",
         [&](const std::vector<uint8_t>& f) {
             frames v = in_order(f);
             v[1][craft::kIp + 1] = 0x02;
             craft::fix_ip_checksum(v[1]);
             return v;
         },
         false},
        {"last pieces disagreeing on the end",
         [&](const std::vector<uint8_t>& f) {
             frames v = in_order(f);
             v.insert(v.begin() + 1, fragment(f, 256, 600, false));
             return v;
         },
         false},
        {"an empty piece with more to come",
         [&](const std::vector<uint8_t>& f) {
             frames v = in_order(f);
             v.insert(v.begin() + 1, fragment(f, 256, 0, true));
             return v;
         },
         false},
        {"a piece with other bytes than sent",
         [&](const std::vector<uint8_t>& f) {
             frames v = in_order(f);
             v[3][craft::kUdp + 30] ^= 0x01;
             return v;
         },
         false},
        // 65 in progress, the first of them with a piece within the last 64 pieces: the host
        // keeps it, and puts it together as well as the one opened after it.
        {"the first of 65 datagrams in progress with a piece lately",
         [](const std::vector<uint8_t>& f) { return craft::fragments(f, 336); },
         true,
         65,
         [](const std::vector<frames>& d) {
             frames v;
             for (size_t i = 0; i < 64; ++i)
                 v.push_back(d[i][0]);
             const std::pair<size_t, size_t> then[] = {{0, 1}, {64, 0}, {0, 2}, {64, 1}, {64, 2}};
             for (const auto& [datagram, piece] : then)
                 v.push_back(d[datagram][piece]);
             return v;
         },
         {0, 64}},
        // A host that counts no distance between pieces holds as many as its memory holds.
        {"100 datagrams in progress, their pieces taking turns",
         in_order,
         true,
         100,
         [](const std::vector<frames>& d) {
             frames v;
             for (size_t turn = 0; turn < d[0].size(); ++turn)
                 for (const frames& pieces : d)
                     v.push_back(pieces[turn]);
             return v;
         },
         [] {
             std::vector<size_t> all(100);
             std::iota(all.begin(), all.end(), 0);
             return all;
         }(),
         0},
    };
    uint16_t id = 0x7000;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<proc_setting> distance;
        const char* why = "";
        if (c.max_dist >= 0)
        {
            // The ring takes the host's setting when it opens.
            distance = std::make_unique<proc_setting>("/proc/sys/net/ipv4/ipfrag_max_dist", c.max_dist);
            ASSERT_TRUE(distance->set());
            ring.close();
            ASSERT_TRUE(ring.open({stream, address(kHost), port, address(kCamera), 1 << 20, 0}, &why)) << why;
        }
        std::vector<std::vector<uint8_t>> payloads;
        for (size_t k = 0; k < c.datagrams; ++k)
            payloads.push_back(pattern(1000, uint8_t(id + k)));
        const std::vector<uint8_t> marker = {0xEE, uint8_t(id), uint8_t(id >> 8)};
        for (const uint16_t to : {port, port_of(plain)})
        {
            std::vector<frames> cut_up;
            for (const auto& payload : payloads)
                cut_up.push_back(c.cut(camera_frame(kCamera, to, id++, payload)));
            for (const auto& piece : c.turns ? c.turns(cut_up) : cut_up[0])
                ASSERT_TRUE(link.send(piece));
            ASSERT_TRUE(link.send(camera_frame(kCamera, to, id++, marker)));
        }
        const frames host = socket_up_to(plain, marker);
        const frames ring_got = ring_up_to(ring, marker);
        // Which of the case's datagrams came whole, in the order they came (-1: other bytes).
        auto which = [&](const frames& got) {
            std::vector<long> v;
            for (const auto& d : got)
            {
                const auto at = std::find(payloads.begin(), payloads.end(), d);
                v.push_back(at == payloads.end() ? -1 : long(at - payloads.begin()));
            }
            return v;
        };
        std::vector<long> expected(c.delivered.begin(), c.delivered.end());
        if (c.datagrams == 1 && c.whole)
            expected = {0};
        EXPECT_EQ(which(host), expected) << "the host's own reassembly";
        EXPECT_EQ(which(ring_got), which(host));
        EXPECT_LT(socket_got(), 0) << "taken twice";
        if (distance)
        {
            distance.reset();
            ring.close();
            ASSERT_TRUE(ring.open({stream, address(kHost), port, address(kCamera), 1 << 20, 0}, &why)) << why;
        }
    }
    close(plain);
}

// IP options: the host drops malformed ones and a source route; a camera sends none, so the ring
// refuses every datagram that carries any, the well-formed ones too.
TEST_F(PacketRing, DatagramsWithIpOptionsAreRefused)
{
    loopback_frames link;
    ASSERT_TRUE(link.ready());
    const int plain = udp_socket(kHost, 0);
    ASSERT_GE(plain, 0);
    using frames = std::vector<std::vector<uint8_t>>;
    struct Case
    {
        const char* name;
        std::vector<uint8_t> options;
        bool host_delivers;
    };
    const Case cases[] = {
        {"running past the header", {0x07, 0x0B, 0x04, 0x00}, false},
        {"option length below 2", {0x44, 0x01, 0x00, 0x00}, false},
        {"loose source route", {0x83, 0x07, 0x04, 127, 0, 0, 9, 0x00}, false},
        {"no operation", {0x01, 0x01, 0x01, 0x00}, true},
    };
    uint16_t id = 0x7800;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> payload = pattern(300, uint8_t(id));
        const std::vector<uint8_t> marker = {0xED, uint8_t(id), uint8_t(id >> 8)};
        for (const uint16_t to : {port, port_of(plain)})
        {
            std::vector<uint8_t> f = camera_frame(kCamera, to, id++, payload);
            f.insert(f.begin() + craft::kIp + 20, c.options.begin(), c.options.end());
            f[craft::kIp] = uint8_t(0x40 | (20 + c.options.size()) / 4);
            craft::put16(f, craft::kIp + 2, uint16_t(f.size() - craft::kIp));
            craft::fix_ip_checksum(f);
            ASSERT_TRUE(link.send(f));
            ASSERT_TRUE(link.send(camera_frame(kCamera, to, id++, marker)));
        }
        EXPECT_EQ(socket_up_to(plain, marker), c.host_delivers ? frames{payload} : frames{}) << "the host";
        EXPECT_EQ(ring_up_to(ring, marker), frames{});
        EXPECT_LT(socket_got(), 0);
    }
    EXPECT_EQ(ring.refused().bad_ip, std::size(cases));
    EXPECT_EQ(ring.refused().total(), std::size(cases));
    close(plain);
}

// Two cameras, two rings in one process: each ring puts together its own camera's fragmented
// datagrams, however their pieces mingle on the line.
TEST_F(PacketRing, TwoRingsEachPutTogetherTheirOwnFragmentedDatagrams)
{
    constexpr const char* kSecondCamera = "127.0.0.4";
    loopback_frames link;
    ASSERT_TRUE(link.ready());
    const int second_stream = udp_socket(kHost, 0);
    ASSERT_GE(second_stream, 0);
    packet_ring second;
    const char* why = "";
    ASSERT_TRUE(second.open({second_stream, address(kHost), port_of(second_stream), address(kSecondCamera), 1 << 20, 0},
                            &why))
        << why;
    std::vector<std::vector<uint8_t>> first_sent, second_sent;
    for (uint16_t i = 0; i < 30; ++i)
    {
        first_sent.push_back(pattern(900 + i, uint8_t(i)));
        second_sent.push_back(pattern(700 + i, uint8_t(i + 100)));
        // The same identification from both cameras, their pieces interleaved.
        const auto a = craft::fragments(camera_frame(kCamera, port, uint16_t(0x100 + i), first_sent.back()), 256);
        const auto b = craft::fragments(camera_frame(kSecondCamera, port_of(second_stream), uint16_t(0x100 + i),
                                                     second_sent.back()),
                                         256);
        for (size_t k = 0; k < std::max(a.size(), b.size()); ++k)
        {
            if (k < b.size())
            {
                ASSERT_TRUE(link.send(b[k]));
            }
            if (k < a.size())
            {
                ASSERT_TRUE(link.send(a[k]));
            }
        }
    }
    const std::vector<uint8_t> marker = {0xEE};
    ASSERT_TRUE(link.send(camera_frame(kCamera, port, 0x200, marker)));
    ASSERT_TRUE(link.send(camera_frame(kSecondCamera, port_of(second_stream), 0x200, marker)));
    EXPECT_EQ(ring_up_to(ring, marker), first_sent);
    EXPECT_EQ(ring_up_to(second, marker), second_sent);
    EXPECT_EQ(ring.refused().total(), 0u);
    EXPECT_EQ(second.refused().total(), 0u);
    EXPECT_LT(socket_got(), 0) << "taken twice";
    std::vector<uint8_t> buffer(70000);
    EXPECT_LT(recv(second_stream, buffer.data(), buffer.size(), MSG_DONTWAIT), 0) << "taken twice";
    second.close();
    close(second_stream);
}

TEST_F(PacketRing, AFullRingCountsWhatItDropped)
{
    // 8 MiB of ring (the least), 22 MB sent without reading: the ring keeps what fits and counts the rest.
    // (A busy host may also drop some in its own backlog before the ring sees them.)
    constexpr size_t kSent = 16000;
    for (size_t i = 0; i < kSent; ++i)
        ASSERT_TRUE(send_to(camera, pattern(1400, uint8_t(i)), port));
    size_t kept = 0;
    for (int round = 0; round < 50; ++round)
    {
        ring.wait(10);
        kept += ring.drain([](const ring_datagram&) {});
    }
    const uint64_t dropped = ring.take_drops();
    EXPECT_GT(dropped, 0u);
    EXPECT_GT(kept, 1000u);
    EXPECT_LT(kept, kSent);
    EXPECT_LE(kept + dropped, kSent);
    EXPECT_EQ(ring.take_drops(), 0u) << "counts are taken once";
}

TEST_F(PacketRing, AWakeEndsAWait)
{
    auto waiting = std::async(std::launch::async, [&] {
        const auto start = std::chrono::steady_clock::now();
        const int ready = ring.wait(120000);
        return std::make_pair(ready, std::chrono::steady_clock::now() - start);
    });
    ring.wake();
    const auto [ready, waited] = waiting.get();
    EXPECT_EQ(ready, 0);
    EXPECT_LT(waited, std::chrono::seconds(60)) << "the wait ran out instead of being woken";
}

TEST_F(PacketRing, ClosingGivesTheStreamBackToTheSocket)
{
    ring.close();
    ASSERT_TRUE(send_to(camera, pattern(300, 7), port));
    std::vector<uint8_t> buffer(1000);
    pollfd readable{stream, POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, 10000), 1);
    EXPECT_EQ(recv(stream, buffer.data(), buffer.size(), MSG_DONTWAIT), 300);
}

TEST(PacketRingOpen, RefusesWhatItCannotCarry)
{
    kelva::testbed::requireIsolatedNamespace();
    const int stream = udp_socket(kHost, 0);
    struct Case
    {
        const char* local;
        uint32_t packet_size;
        const char* why;
    };
    for (const Case& c : {Case{"192.0.2.77", 0, "no interface holds the stream address"},
                          Case{kHost, 65537, "packets larger than the link's MTU"}})
    {
        packet_ring ring;
        const char* why = "";
        EXPECT_FALSE(ring.open({stream, address(c.local), port_of(stream), address(kCamera), 1 << 20, c.packet_size},
                               &why));
        EXPECT_STREQ(why, c.why);
        EXPECT_FALSE(ring.is_open());
    }
    close(stream);
}

// The ring keeps what the stream socket's receive buffer could; KELVA_GEV_PACKET_RING_MB bounds
// it, and a value that is not a whole number of MiB is refused with the reason.
TEST(PacketRingOpen, TheMemorySettingBoundsTheRing)
{
    kelva::testbed::requireIsolatedNamespace();
    const int stream = udp_socket(kHost, 0);
    const int large = 16 << 20;
    ASSERT_EQ(setsockopt(stream, SOL_SOCKET, SO_RCVBUFFORCE, &large, sizeof large), 0);
    const struct
    {
        const char* setting; // nullptr: not set
        bool opens;
        size_t least, most;
    } cases[] = {
        {nullptr, true, size_t(32) << 20, size_t(128) << 20}, // 32 MiB of socket buffer as counted
        {"16", true, size_t(1) << 20, size_t(16) << 20},
        {"sixteen", false, 0, 0},
        {"0", false, 0, 0},
    };
    for (const auto& c : cases)
    {
        if (c.setting)
            setenv("KELVA_GEV_PACKET_RING_MB", c.setting, 1);
        else
            unsetenv("KELVA_GEV_PACKET_RING_MB");
        packet_ring ring;
        const char* why = "";
        const bool opened =
            ring.open({stream, address(kHost), port_of(stream), address(kCamera), 1 << 20, 1500}, &why);
        EXPECT_EQ(opened, c.opens)
            << (c.setting ? c.setting : "(not set)") << ": " << why;
        if (c.opens)
        {
            EXPECT_GE(ring.memory(), c.least);
            EXPECT_LE(ring.memory(), c.most);
        }
        else
        {
            EXPECT_STREQ(why, "KELVA_GEV_PACKET_RING_MB is not a whole number of MiB");
            EXPECT_FALSE(ring.is_open());
        }
    }
    unsetenv("KELVA_GEV_PACKET_RING_MB");
    close(stream);
}

// A process without CAP_NET_RAW (a user's program not run as root) is refused with that
// reason, so its streams go to the UDP socket.
TEST(PacketRingOpen, WithoutCapNetRawIsRefusedWithTheReason)
{
    kelva::testbed::requireIsolatedNamespace();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2] = {};
        if (syscall(SYS_capget, &header, caps) != 0)
            _exit(2);
        caps[0].effective &= ~(1u << CAP_NET_RAW);
        caps[0].permitted &= ~(1u << CAP_NET_RAW);
        if (syscall(SYS_capset, &header, caps) != 0)
            _exit(3);
        const int stream = udp_socket(kHost, 0);
        packet_ring ring;
        const char* why = "";
        const bool opened = ring.open({stream, address(kHost), port_of(stream), address(kCamera), 1 << 20, 0}, &why);
        _exit(!opened && strcmp(why, "no CAP_NET_RAW") == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened, or refused for another reason; 2, 3: capabilities not changed";
}

} // namespace
