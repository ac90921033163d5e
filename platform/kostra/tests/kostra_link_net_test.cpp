// The library's own GVCP link against a scripted camera on loopback (inside the test's own
// network namespace): PENDING_ACKs are waited for, but only within one budget per call, so a
// camera that keeps answering PENDING_ACK cannot hold the library for ever.
#include "GvcpLink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace kelva::kostra;

namespace
{

constexpr uint32_t kLoopback = 0x7F000001;

// Answers every command with `pendings` PENDING_ACKs (100 ms each, 50 ms apart), then the real
// acknowledge; a negative count keeps sending PENDING_ACKs until the next command.
class ScriptedCamera
{
public:
    explicit ScriptedCamera(int pendings) : pendings_(pendings)
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(3956);
        a.sin_addr.s_addr = htonl(kLoopback);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("cannot bind the GVCP port on loopback");
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedCamera()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int pendingsSent() const { return sent_; }

private:
    void run()
    {
        sockaddr_in peer{};
        bool have = false;
        uint8_t cmd[1024];
        uint16_t ack = 0, id = 0;
        int left = 0;
        while (!stop_)
        {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0)
            {
                socklen_t len = sizeof peer;
                const ssize_t n = ::recvfrom(fd_, cmd, sizeof cmd, 0, reinterpret_cast<sockaddr*>(&peer), &len);
                if (n < 8)
                    continue;
                have = true;
                ack = uint16_t(((cmd[2] << 8) | cmd[3]) + 1);
                id = uint16_t((cmd[6] << 8) | cmd[7]);
                left = pendings_;
                continue;
            }
            if (!have)
                continue;
            if (left != 0)
            {
                const uint8_t pending[] = {0, 0, 0x00, 0x89, 0, 4, uint8_t(id >> 8), uint8_t(id), 0, 0, 0, 100};
                ::sendto(fd_, pending, sizeof pending, 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
                ++sent_;
                if (left > 0)
                    --left;
                continue;
            }
            // The real answer: a register value, or 512 bytes of memory (address echoed first).
            std::vector<uint8_t> a = {0, 0, uint8_t(ack >> 8), uint8_t(ack), 0, 4, uint8_t(id >> 8), uint8_t(id)};
            if (ack == 0x0085)
            {
                a[4] = 0x02;
                a[5] = 0x04;
                a.insert(a.end(), cmd + 8, cmd + 12);
                a.resize(8 + 4 + 512, 0xAB);
            }
            else
                a.insert(a.end(), {0x12, 0x34, 0x56, 0x78});
            ::sendto(fd_, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
            have = false;
        }
    }

    int pendings_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

} // namespace

TEST(GvcpLinkPending, AFewPendingAcksAreWaitedFor)
{
    ScriptedCamera camera(3);
    GvcpLink link(kLoopback, std::chrono::milliseconds(5000));
    EXPECT_EQ(link.readRegister(0x0A00), 0x12345678u);
    EXPECT_GE(camera.pendingsSent(), 3);
}

TEST(GvcpLinkPending, EndlessPendingAcksEndWithinTheBudget)
{
    ScriptedCamera camera(-1);
    GvcpLink link(kLoopback, std::chrono::milliseconds(1500));
    try
    {
        link.readRegister(0x0A00);
        FAIL() << "a camera that only answers PENDING_ACK gave a value";
    }
    catch (const LinkError& e)
    {
        EXPECT_NE(std::string(e.what()).find("PENDING_ACK"), std::string::npos) << e.what();
    }
}

// The pieces of one memory call share the budget: each piece alone fits in it, all do not.
TEST(GvcpLinkPending, TheBudgetIsOnePerCall)
{
    ScriptedCamera camera(3); // each piece is charged about 3 x 200 ms
    GvcpLink link(kLoopback, std::chrono::milliseconds(1500));
    std::vector<uint8_t> one(512), many(8 * 512);
    EXPECT_NO_THROW(link.readMemory(0x1000, one.data(), uint32_t(one.size())));
    EXPECT_EQ(one[0], 0xAB);
    EXPECT_THROW(link.readMemory(0x1000, many.data(), uint32_t(many.size())), LinkError);
}
