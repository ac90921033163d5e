// The simulator on a namespace test bed: register semantics, privilege and heartbeat, force-IP,
// silence, and the stream with resend and fault injection.
#include "GvcpTestClient.h"

#include "DeviceRegisters.h"
#include "FileStore.h"
#include <kostra/Sha256.h>
#include "MessageChannel.h"
#include "PixelFormats.h"
#include "TestBed.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>
#include <map>
#include <set>
#include <thread>

using namespace kelva::camsim;
using namespace kelva::camsim::testing;
using namespace kelva::testbed;
using namespace std::chrono_literals;

namespace
{
// Leaves every option but the simulator's command line at its default.
CameraOptions withArgs(std::vector<std::string> args)
{
    CameraOptions o;
    o.simulatorArgs = std::move(args);
    return o;
}

// The reference for the XML served over the network comes from the simulator program itself. A
// failed run is recorded as a test failure, but whatever was printed is still returned, since
// ASSERT cannot be used in a function with a result.
std::string camsimXml()
{
    std::string out;
    EXPECT_EQ(TestBed::run({defaultCamsimPath(), "--print-xml"}, &out), 0);
    return out;
}

// How long after `since` another client first finds the control privilege gone. The camera judges
// the heartbeat on the time it ran, which on a busy machine is less than the time that passed:
// the lapse is waited for (a minute at most), never assumed over after a fixed time.
std::chrono::milliseconds privilegeLapse(GvcpClient& other, std::chrono::steady_clock::time_point since)
{
    for (;;)
    {
        uint32_t ccp = 0;
        // Taken before the read, so that the wait for its answer does not lengthen the lapse that
        // is returned.
        const auto now = std::chrono::steady_clock::now();
        // The status has to be checked too: an unanswered read also leaves ccp at 0.
        if (other.read(reg::Ccp, ccp) == gvcp::Success && ccp == 0)
            return std::chrono::duration_cast<std::chrono::milliseconds>(now - since);
        // Gives up with a recorded failure, so a privilege that never lapses cannot hang the test.
        if (now - since > 60s)
        {
            ADD_FAILURE() << "privilege kept without heartbeats";
            return std::chrono::duration_cast<std::chrono::milliseconds>(now - since);
        }
        // The lapse is found in steps of about 50 ms, so it can be reported somewhat late.
        std::this_thread::sleep_for(50ms);
    }
}
} // namespace

// The steps build on each other: values written while the first client holds the privilege are
// read back after it has been handed over.
TEST(CamsimRegisters, ReadWriteAndAccessRules)
{
    TestBed bed;
    const Camera& cam = bed.addCamera();
    // Each client has its own socket, and with it its own source port, which makes them two
    // applications on one host.
    GvcpClient a(cam.cameraAddress), b(cam.cameraAddress);

    EXPECT_EQ(a.read(reg::Version), 0x00020000u);
    const uint32_t macLow = a.read(reg::MacLow);
    char mac[18];
    // The first three bytes are fixed in the format and only the last three come from the
    // register: a low word ending in 010203 gives 02:6b:76:01:02:03. The text takes 17 characters
    // and the terminator.
    std::snprintf(mac, sizeof mac, "02:6b:76:%02x:%02x:%02x", macLow >> 16 & 0xFF, macLow >> 8 & 0xFF, macLow & 0xFF);
    EXPECT_EQ(cam.mac, mac);
    EXPECT_EQ(a.read(reg::MacHigh), 0x026Bu);
    EXPECT_EQ(a.read(reg::CurrentIp), cam.cameraAddressValue);
    EXPECT_EQ(a.read(reg::GvcpCapability) & 0x7F, 0x7Fu);

    struct Case
    {
        const char* what;
        uint32_t address;
        uint32_t value;
        uint16_t expected;
    };
    uint32_t v;
    // 0x12344 is a multiple of 4, so it is refused for its address alone; 0x0002 is refused for
    // its alignment.
    EXPECT_EQ(a.read(0x12344, v), gvcp::InvalidAddress);
    EXPECT_EQ(a.read(0x0002, v), gvcp::BadAlignment);
    EXPECT_EQ(a.write(reg::Width, 320), gvcp::AccessDenied) << "writes need the control privilege";
    ASSERT_EQ(a.write(reg::Ccp, reg::CcpControl), gvcp::Success);
    // The rows run in order against one camera, and the reads after the loop rely on the last
    // accepted values: a refused width must not replace 320, nor a refused pixel format the
    // accepted one.
    const Case writes[] = {
        {"width", reg::Width, 320, gvcp::Success},
        {"width not a multiple of 4", reg::Width, 322, gvcp::InvalidParameter},
        {"width beyond the sensor", reg::Width, 8192, gvcp::InvalidParameter},
        {"read-only payload size", reg::PayloadSize, 1, gvcp::WriteProtect},
        {"read-only bootstrap string", reg::ModelName, 1, gvcp::WriteProtect},
        {"unknown pixel format", reg::PixelFormat, 0x01080099, gvcp::InvalidParameter},
        {"pixel format", reg::PixelFormat, 0x01100007, gvcp::Success},
        {"packet size below minimum", reg::Scps, 100, gvcp::InvalidParameter},
        {"no such register", 0x00123450, 1, gvcp::InvalidAddress},
        {"user name", reg::UserDefinedName, 0x41424300, gvcp::Success},
    };
    for (const auto& c : writes)
        EXPECT_EQ(a.write(c.address, c.value), c.expected) << c.what;
    EXPECT_EQ(a.read(reg::Width), 320u);
    // The accepted pixel format takes two bytes per pixel: 320 * 480 * 2 = 307200 bytes.
    EXPECT_EQ(a.read(reg::PayloadSize), 320u * 480u * 2u);

    // Another application: may read, may not write or take the privilege.
    EXPECT_EQ(b.read(reg::Ccp), reg::CcpControl);
    EXPECT_EQ(b.write(reg::Ccp, reg::CcpControl), gvcp::AccessDenied);
    EXPECT_EQ(b.write(reg::Width, 64), gvcp::AccessDenied);
    // Exclusive access shuts it out of reads too.
    ASSERT_EQ(a.write(reg::Ccp, reg::CcpExclusive), gvcp::Success);
    EXPECT_EQ(b.read(reg::Ccp, v), gvcp::AccessDenied);
    // Giving the privilege up lets the other client take it. From here on the first client only
    // reads, which plain control, unlike exclusive access, still allows.
    ASSERT_EQ(a.write(reg::Ccp, 0), gvcp::Success);
    EXPECT_EQ(b.write(reg::Ccp, reg::CcpControl), gvcp::Success);

    // Several registers in one READREG, in order.
    std::vector<uint8_t> addresses(12);
    putU32(&addresses[0], reg::Width);
    putU32(&addresses[4], reg::Height);
    putU32(&addresses[8], reg::Version);
    const Answer multi = a.transact(gvcp::ReadReg, addresses);
    ASSERT_EQ(multi.status, gvcp::Success);
    // A READREG answer holds just the values, 4 bytes for each address asked for, without
    // repeating the addresses.
    ASSERT_EQ(multi.payload.size(), 12u);
    EXPECT_EQ(getU32(&multi.payload[0]), 320u);
    EXPECT_EQ(getU32(&multi.payload[4]), 480u);

    // Memory: the user name written above, and misaligned requests.
    const Answer name = a.readMemory(reg::UserDefinedName, 4);
    ASSERT_EQ(name.status, gvcp::Success);
    // The register was written as 0x41424300, which is "ABC" and a terminator in memory order. The
    // data starts after the 4 address bytes.
    EXPECT_EQ(std::string(name.payload.begin() + 4, name.payload.begin() + 7), "ABC");
    EXPECT_EQ(a.readMemory(reg::UserDefinedName, 6).status, gvcp::BadAlignment);
    // 600 is a multiple of 4, so here it is the size that is refused, not the alignment.
    EXPECT_EQ(a.readMemory(reg::XmlBase, 600).status, gvcp::InvalidParameter);
}

// Two cameras on one bed get the same requests, so each difference in their answers comes from the
// option.
TEST(CamsimRegisters, StreamChannelCountAndACameraWithoutOne)
{
    TestBed bed;
    const Camera& normal = bed.addCamera();
    const Camera& noStream = bed.addCamera(withArgs({"--stream-channels", "0"}));
    GvcpClient a(normal.cameraAddress), b(noStream.cameraAddress);
    ASSERT_EQ(a.write(reg::Ccp, reg::CcpControl), gvcp::Success);
    ASSERT_EQ(b.write(reg::Ccp, reg::CcpControl), gvcp::Success);

    EXPECT_EQ(a.read(reg::StreamChannels), 1u);
    EXPECT_EQ(b.read(reg::StreamChannels), 0u);
    // Without a stream channel its registers do not exist: reads and writes, single or in a block.
    uint32_t v = 0;
    for (uint32_t address : {reg::Scp, reg::Scps, reg::Scpd, reg::Scda, reg::Scsp, reg::Scc})
    {
        SCOPED_TRACE(address);
        EXPECT_EQ(a.read(address, v), gvcp::Success);
        EXPECT_EQ(b.read(address, v), gvcp::InvalidAddress);
        // The second client holds the privilege, so the refusal is about the address and not about
        // access.
        EXPECT_EQ(b.write(address, 1500), gvcp::InvalidAddress);
    }
    EXPECT_EQ(a.write(reg::Scps, 1400), gvcp::Success);
    EXPECT_EQ(a.write(reg::Scp, 40000), gvcp::Success);
    // A block read that starts in the missing registers fails as a whole instead of returning
    // zeros.
    EXPECT_EQ(b.readMemory(reg::Scp, 8).status, gvcp::InvalidAddress);
    // Everything else still answers as on any camera.
    EXPECT_EQ(b.read(reg::MessageChannels), 1u);
    EXPECT_EQ(b.write(reg::Width, 320), gvcp::Success);
    EXPECT_EQ(b.read(reg::Width), 320u);

    // Only 0 and 1 are simulated.
    EXPECT_NE(TestBed::run({defaultCamsimPath(), "--stream-channels", "2", "--print-xml"}, nullptr), 0);
}

TEST(CamsimRegisters, XmlServedThroughTheFirstUrl)
{
    for (bool zipped : {false, true})
    {
        SCOPED_TRACE(zipped ? "zipped" : "plain");
        // The option is a start argument of the simulator, so each pass needs a camera of its own.
        TestBed bed;
        const Camera& cam = bed.addCamera(zipped ? withArgs({"--zip-xml"}) : CameraOptions{});
        GvcpClient c(cam.cameraAddress);
        std::string url;
        for (uint32_t off = 0; off < 512; off += 256)
        {
            const Answer a = c.readMemory(reg::FirstUrl + off, 256);
            ASSERT_EQ(a.status, gvcp::Success);
            url.append(a.payload.begin() + 4, a.payload.end());
        }
        // Cuts the text at its terminator; the register area is longer than the URL.
        url.resize(std::strlen(url.c_str()));
        unsigned address = 0, length = 0;
        // Room for the 63 characters the pattern below admits and the terminator.
        char name[64];
        ASSERT_EQ(std::sscanf(url.c_str(), "Local:%63[^;];%x;%x", name, &address, &length), 3) << url;
        EXPECT_EQ(std::string(name), zipped ? "camsim.zip" : "camsim.xml");
        std::string file;
        for (uint32_t off = 0; off < length; off += 512)
        {
            // The last piece is rounded up to whole words: for a length of 1001 the pieces are 512
            // and, for the remaining 489, 492 bytes. The resize after the loop drops the 3 bytes
            // too many.
            const uint16_t n = uint16_t(std::min<uint32_t>(512, ((length - off) + 3) & ~3u));
            const Answer a = c.readMemory(address + off, n);
            ASSERT_EQ(a.status, gvcp::Success) << off;
            file.append(a.payload.begin() + 4, a.payload.end());
        }
        file.resize(length);
        // The plain file must equal what the simulator prints, byte for byte. The zipped one is
        // only checked for the signature that opens a ZIP file.
        if (!zipped)
            EXPECT_EQ(file, camsimXml());
        else
            EXPECT_EQ(file.substr(0, 4), std::string("PK\x03\x04", 4));
    }
}

TEST(CamsimPrivilege, DroppedWhenHeartbeatsStop)
{
    TestBed bed;
    const Camera& cam = bed.addCamera(withArgs({"--heartbeat-timeout", "1500"}));
    GvcpClient a(cam.cameraAddress), b(cam.cameraAddress);
    // Confirms that the option reached the register, since the times below are judged against 1500
    // ms.
    ASSERT_EQ(a.read(reg::HeartbeatTimeout), 1500u);
    ASSERT_EQ(a.write(reg::Ccp, reg::CcpControl), gvcp::Success);
    // Heartbeats every 250 ms keep the privilege well beyond the time-out.
    auto lastHeartbeat = std::chrono::steady_clock::now();
    // Ten rounds of 250 ms make 2.5 s, well over the 1.5 s time-out, so only the reads can have
    // kept the privilege alive.
    for (int i = 0; i < 10; ++i)
    {
        std::this_thread::sleep_for(250ms);
        // Taken before the heartbeat is sent. The camera sees it later, so the lapse counted from
        // here cannot come out short because of the way there.
        lastHeartbeat = std::chrono::steady_clock::now();
        EXPECT_EQ(a.read(reg::Ccp), reg::CcpControl);
    }
    // The other client does the asking: a read by the holder would count as a heartbeat and renew
    // what is being waited for.
    EXPECT_GE(privilegeLapse(b, lastHeartbeat), 1500ms) << "dropped before the time-out";
    // The former holder is refused like any other client until it takes the privilege again.
    EXPECT_EQ(a.write(reg::Width, 64), gvcp::AccessDenied);
    EXPECT_EQ(b.write(reg::Ccp, reg::CcpControl), gvcp::Success);
}

// The whole machine stalls for longer than the heartbeat time-out: the simulator and the host
// are stopped together. The simulator goes on first and judges the heartbeat before the host can
// send again; the stall is not held against the host, which keeps its privilege. A child
// stops and continues both (a stopped process cannot wake itself).
TEST(CamsimPrivilege, AStallOfTheWholeMachineIsNotHeldAgainstTheHost)
{
    TestBed bed;
    const Camera& cam = bed.addCamera(withArgs({"--heartbeat-timeout", "2000"}));
    GvcpClient a(cam.cameraAddress), b(cam.cameraAddress);
    ASSERT_EQ(a.write(reg::Ccp, reg::CcpControl), gvcp::Success);
    ASSERT_EQ(a.read(reg::Ccp), reg::CcpControl); // the host's last heartbeat before the stall
    // Both process ids are fetched before the fork, so that the child has nothing to look up.
    const pid_t camera = bed.simulatorPid(cam);
    const pid_t self = getpid();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Only calls a forked child of a threaded process may make.
        kill(camera, SIGSTOP);
        // Stops only the test process. The child is a process of its own and goes on running to
        // wake both.
        kill(self, SIGSTOP);
        // 4 s is twice the heartbeat time-out, so a camera that counted the stall would drop the
        // privilege.
        timespec left{4, 0};
        // A signal can cut the sleep short; nanosleep then leaves the rest in left, and the loop
        // sleeps that out.
        while (nanosleep(&left, &left) != 0 && errno == EINTR)
        {
        }
        kill(camera, SIGCONT);
        // Gives the camera 200 ms alone, in which it can judge the heartbeat before the host is
        // able to send again.
        left = {0, 200000000};
        while (nanosleep(&left, &left) != 0 && errno == EINTR)
        {
        }
        kill(self, SIGCONT);
        // Leaves without running destructors or exit handlers: the child has a copy of the test
        // bed, and taking that down is the parent's business.
        _exit(0);
    }
    int status = 0;
    // Waits until the child is done, so that both processes are running again before the privilege
    // is looked at, and repeats the call when a signal interrupts it.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    // Asked by another client first, so that the host's own contact cannot renew the privilege
    // before it is looked at.
    EXPECT_EQ(b.read(reg::Ccp), reg::CcpControl) << "privilege dropped over a stall of the whole machine";
    // Taken before the write, which is the holder's last contact; the lapse below is counted from
    // here.
    const auto lastHeartbeat = std::chrono::steady_clock::now();
    EXPECT_EQ(a.write(reg::Width, 64), gvcp::Success);
    // Silence while both run still ends the privilege.
    EXPECT_GE(privilegeLapse(b, lastHeartbeat), 2000ms) << "dropped before the time-out";
}

TEST(CamsimControl, SilentOnSignalAndPendingAck)
{
    TestBed bed;
    const Camera& cam = bed.addCamera(withArgs({"--pending-ack", "300"}));
    GvcpClient c(cam.cameraAddress);
    ASSERT_EQ(c.write(reg::Ccp, reg::CcpControl), gvcp::Success);
    // Without the host's permission the camera never sends PENDING_ACK.
    EXPECT_FALSE(c.transact(gvcp::ReadReg, {0, 0, 0, 0}).sawPending);
    // The host's permission: from here on the camera may announce that an answer will take longer.
    ASSERT_EQ(c.write(reg::GvcpConfig, reg::GvcpConfigPendingAck), gvcp::Success);
    const auto t0 = std::chrono::steady_clock::now();
    // 2000 ms leaves room for the delayed answer, as a PENDING_ACK does not extend the client's
    // deadline.
    const Answer slow = c.transact(gvcp::ReadReg, {0, 0, 0, 0}, 2000);
    EXPECT_TRUE(slow.sawPending);
    EXPECT_EQ(slow.status, gvcp::Success);
    // Shows that the answer itself was held back, and not merely preceded by a PENDING_ACK.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 250ms);

    bed.signalSimulator(cam, SIGUSR1);
    // Signals are handled asynchronously: without the pause the probe could be answered before the
    // camera falls silent.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(bed.cameraAnswers(cam, 300ms));
    bed.signalSimulator(cam, SIGUSR2);
    std::this_thread::sleep_for(100ms);
    // Where an answer is expected the limit is long, as it only costs time on failure. The check
    // for silence above waits out its full limit, so that one is short.
    EXPECT_TRUE(bed.cameraAnswers(cam, 5000ms));
}

// The address is changed by broadcast, so the camera can be reached whatever address it has at the
// moment. It is picked out by its MAC address.
TEST(CamsimControl, ForceIpMovesTheCameraAndZeroRestoresIt)
{
    TestBed bed;
    const Camera& cam = bed.addCamera();
    UdpSocket s(cam.hostAddress);
    // Sends one FORCEIP request and returns the answer, or nothing if none came within answerMs.
    // The packet is the 8-byte header and 56 bytes of payload.
    auto forceIp = [&](const std::string& ip, uint8_t flags, int answerMs)
    {
        std::vector<uint8_t> p(64, 0);
        p[0] = 0x42;
        p[1] = flags;
        putU16(&p[2], gvcp::ForceIp);
        putU16(&p[4], 56);
        putU16(&p[6], 1);
        unsigned m[6];
        std::sscanf(cam.mac.c_str(), "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]);
        // The MAC address goes to offsets 10 to 15, after the header and two bytes that stay 0.
        for (int i = 0; i < 6; ++i)
            p[10 + i] = uint8_t(m[i]);
        in_addr a{}, mask{};
        inet_pton(AF_INET, ip.c_str(), &a);
        inet_pton(AF_INET, cam.subnetMask.c_str(), &mask);
        // inet_pton gives network byte order while putU32 takes a plain number, hence the
        // conversion; the mask below is treated the same way.
        putU32(&p[28], ntohl(a.s_addr));
        putU32(&p[44], ntohl(mask.s_addr));
        s.sendTo(p, "255.255.255.255", 3956);
        return s.receive(answerMs);
    };
    const std::string moved = cam.spareAddress(0);
    // The lowest flag bit asks for an acknowledgement; the reset further down goes out without it.
    const auto ack = forceIp(moved, 0x01, 5000);
    ASSERT_TRUE(ack);
    EXPECT_EQ(getU16(&(*ack)[2]), gvcp::ForceIpAck);
    EXPECT_TRUE(TestBed::addressAnswers(moved, 5000ms));
    // The camera has to leave its old address, not just answer at the new one as well.
    EXPECT_FALSE(TestBed::addressAnswers(cam.cameraAddress, 300ms));
    EXPECT_FALSE(forceIp("0.0.0.0", 0x00, 1000)) << "a reset is not acknowledged";
    EXPECT_TRUE(TestBed::addressAnswers(cam.cameraAddress, 5000ms));
}

namespace
{
// Receives one acquisition's blocks: per block the payload packets seen and their data.
struct Received
{
    // Block id, then packet id, then the packet's data without its header. A packet received twice
    // takes one entry, so these maps tell what is missing but not how often something came.
    std::map<uint64_t, std::map<uint32_t, std::vector<uint8_t>>> payload;
    // The trailer's packet id for each block. The leader is packet 0 and the payload starts at 1,
    // so a trailer with id 17 means 16 payload packets.
    std::map<uint64_t, uint32_t> trailerPacket;
    // Block ids in the order their leaders came. A block whose leader was lost is not listed,
    // though its payload and trailer are recorded.
    std::vector<uint64_t> order;
    // Status codes of stream packets that carry an error instead of data.
    std::set<uint16_t> resendStatus;
    // Counts every packet marked as resent, duplicates included, so it shows answers that came
    // more than once.
    size_t resentPackets = 0;
};

// Files one stream datagram under its block and packet id. First transmissions and resends are
// stored alike, so a resend fills the gap it was asked for.
void take(const std::vector<uint8_t>& d, Received& r)
{
    WireReader w(d.data(), d.size());
    const GvspHeader h = parseGvspHeader(w);
    // The mark of a resent packet depends on the id mode: a flag bit with extended ids, a status
    // value of its own with 16-bit ids.
    const bool resent = h.extendedIds ? (h.flags & gvsp::flagResent) : h.status == gvsp::statusResent16;
    // The 16-bit resend mark is a nonzero status but no error, so it must get past this check.
    // Other nonzero statuses are noted and the packet goes no further.
    if (h.status != 0 && h.status != gvsp::statusResent16)
    {
        r.resendStatus.insert(h.status);
        return;
    }
    r.resentPackets += resent;
    // A leader that repeats the last recorded block, as a resent one may, is not listed a second
    // time.
    if (h.format == gvsp::Leader && (r.order.empty() || r.order.back() != h.blockId))
        r.order.push_back(h.blockId);
    else if (h.format == gvsp::Payload)
        r.payload[h.blockId][h.packetId].assign(d.begin() + long(h.size), d.end());
    else if (h.format == gvsp::Trailer)
        r.trailerPacket[h.blockId] = h.packetId;
}

// Receives until `enough` holds for what came (however long a busy host takes to deliver it, 20 s
// at most), then until the stream was quiet for `quietMs`, so that nothing more is missed.
void collect(UdpSocket& s, Received& r, int quietMs, const std::function<bool(const Received&)>& enough = {})
{
    const auto limit = std::chrono::steady_clock::now() + 20s;
    // Without a condition this part is skipped and only the wait for silence remains.
    while (enough && !enough(r))
    {
        // Worked out anew in each round, so the 20 s bound the whole wait and not each datagram.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        if (auto d = s.receive(int(left.count())))
            take(*d, r);
    }
    // Every datagram restarts the quiet time. This part also runs when the condition already
    // holds, and so catches packets beyond those expected.
    while (auto d = s.receive(quietMs))
        take(*d, r);
}
} // namespace

// Three blocks are received with gaps, each missing packet is asked for on its own, and the
// completed images are compared with the test pattern. The first block id is chosen so that the
// 16-bit counter wraps within the three.
TEST(CamsimStream, ResendRepairsDroppedPacketsAndBlockIdsWrap)
{
    TestBed bed;
    const Camera& cam = bed.addCamera(withArgs({"--width", "256", "--height", "32", "--fps", "20", "--drop-every",
                                                "7", "--first-block-id", "65534", "--packet-size", "576"}));
    GvcpClient c(cam.cameraAddress);
    UdpSocket stream(cam.hostAddress);
    ASSERT_EQ(c.write(reg::Ccp, reg::CcpControl), gvcp::Success);
    ASSERT_EQ(c.write(reg::Scda, cam.hostAddressValue), gvcp::Success);
    // Address and port of the stream have to be in place before the acquisition starts, or its
    // first packets would have nowhere to go.
    ASSERT_EQ(c.write(reg::Scp, stream.port()), gvcp::Success);
    ASSERT_EQ(c.write(reg::AcquisitionMode, 2), gvcp::Success);
    ASSERT_EQ(c.write(reg::AcquisitionFrameCount, 3), gvcp::Success);
    ASSERT_EQ(c.write(reg::AcquisitionStart, 1), gvcp::Success);
    Received r;
    // Trailers mark the end of the blocks: three of them mean that whatever the first transmission
    // delivers is nearly all here, and the 400 ms of silence cover the rest.
    collect(stream, r, 400, [](const Received& r) { return r.trailerPacket.size() >= 3; });
    ASSERT_EQ(r.order, (std::vector<uint64_t>{65534, 65535, 1})) << "16-bit ids wrap to 1, never 0";

    // The packet size counts the headers: 20 bytes IP, 8 UDP and 8 GVSP leave 540 bytes of image.
    const uint32_t perPacket = 576 - 36;
    // Rounded up: 256 * 32 = 8192 bytes take 15 full packets of 540 and a last one with 92, so 16.
    const uint32_t packets = (256 * 32 + perPacket - 1) / perPacket;
    size_t missing = 0;
    for (uint64_t block : r.order)
    {
        ASSERT_EQ(r.trailerPacket[block], packets + 1);
        for (uint32_t id = 1; id <= packets; ++id)
            if (!r.payload[block].count(id))
            {
                ++missing;
                std::vector<uint8_t> req(12, 0);
                // The 16-bit form of the request: block id at offset 2, first and last packet id
                // at 4 and 8. Here both name the same packet.
                putU16(&req[2], uint16_t(block));
                putU32(&req[4], id);
                putU32(&req[8], id);
                // Time-out 0 and no acknowledge flag: the resent packet arrives on the stream
                // socket, so there is no control answer to wait for.
                c.transact(gvcp::PacketResend, req, 0, 0);
            }
    }
    EXPECT_GT(missing, 0u) << "--drop-every 7 dropped nothing";
    collect(stream, r, 300, [&](const Received& r) { return r.resentPackets >= missing; });
    // Equality matters: more would mean that a request was answered twice or that packets came
    // which nobody asked for.
    EXPECT_EQ(r.resentPackets, missing);
    // Every block is now complete and carries the moving test pattern.
    const auto mono8 = *pixelFormatByName("Mono8");
    for (size_t k = 0; k < r.order.size(); ++k)
    {
        // The map is walked by packet id, so the image is put together in order no matter when a
        // resend arrived.
        std::vector<uint8_t> image;
        for (uint32_t id = 1; id <= packets; ++id)
        {
            ASSERT_TRUE(r.payload[r.order[k]].count(id)) << "block " << r.order[k] << " packet " << id;
            const auto& d = r.payload[r.order[k]][id];
            image.insert(image.end(), d.begin(), d.end());
        }
        // Has to hold before the samples below index into the image.
        ASSERT_EQ(image.size(), 256u * 32u);
        // Nine points, edges and middle of both axes. The pattern's frame number goes on counting
        // where the block id wraps: the third block has id 1 but shows frame 65536.
        for (uint32_t y : {0u, 17u, 31u})
            for (uint32_t x : {0u, 100u, 255u})
                EXPECT_EQ(sampleAt(mono8, 256, image.data(), x, y), patternValue(x, y, 65534 + k, 0, 8));
    }
}

// Here the camera refuses resends, so a request must be answered with a status and not with data
// or silence. Extended ids exercise the longer request and the other header form.
TEST(CamsimStream, RefusedOrForgottenResendsAnswerPacketUnavailable)
{
    TestBed bed;
    const Camera& cam = bed.addCamera(withArgs({"--width", "64", "--height", "16", "--fps", "50", "--refuse-resend",
                                                "--drop-leader-every", "2"}));
    GvcpClient c(cam.cameraAddress);
    UdpSocket stream(cam.hostAddress);
    ASSERT_EQ(c.write(reg::Ccp, reg::CcpControl), gvcp::Success);
    ASSERT_EQ(c.write(reg::GvspConfig, reg::GvspConfigExtendedIds), gvcp::Success);
    ASSERT_EQ(c.write(reg::Scda, cam.hostAddressValue), gvcp::Success);
    ASSERT_EQ(c.write(reg::Scp, stream.port()), gvcp::Success);
    ASSERT_EQ(c.write(reg::AcquisitionMode, 2), gvcp::Success);
    ASSERT_EQ(c.write(reg::AcquisitionFrameCount, 2), gvcp::Success);
    ASSERT_EQ(c.write(reg::AcquisitionStart, 1), gvcp::Success);
    Received r;
    // Waits for trailers and not leaders, because the second block's leader never comes.
    collect(stream, r, 300, [](const Received& r) { return r.trailerPacket.size() >= 2; });
    EXPECT_EQ(r.order, (std::vector<uint64_t>{1})) << "the leader of the second block is dropped";
    // The block without a leader still sends its trailer, so both blocks count here.
    EXPECT_EQ(r.trailerPacket.size(), 2u);
    // The extended form is 20 bytes: packet ids at 4 and 8 as before, and the block id as 64 bits
    // at 12. The flag 0x10 in the call tells the camera to read it that way.
    std::vector<uint8_t> req(20, 0);
    putU32(&req[4], 1);
    putU32(&req[8], 1);
    putU64(&req[12], 1);
    c.transact(gvcp::PacketResend, req, 0, 0x10);
    collect(stream, r, 300, [](const Received& r) { return !r.resendStatus.empty(); });
    EXPECT_EQ(r.resentPackets, 0u);
    // Comparing the whole set rules out any other error status as well.
    EXPECT_EQ(r.resendStatus, (std::set<uint16_t>{gvcp::PacketUnavailable}));
}

// Three phases on one message channel: an event that is switched off, one that nobody answers and
// one that is acknowledged. The counter inside the event ties the phases together.
TEST(CamsimEvents, TestEventIsRetriedUntilAcknowledged)
{
    TestBed bed;
    const Camera& cam = bed.addCamera();
    GvcpClient c(cam.cameraAddress);
    UdpSocket messages(cam.hostAddress);
    ASSERT_EQ(c.write(reg::Ccp, reg::CcpControl), gvcp::Success);
    ASSERT_EQ(c.write(reg::Mcda, cam.hostAddressValue), gvcp::Success);
    ASSERT_EQ(c.write(reg::Mctt, 100), gvcp::Success);
    // Two retries after the first send, 100 ms apart by the time-out above, make three datagrams
    // for an unanswered event.
    ASSERT_EQ(c.write(reg::Mcrc, 2), gvcp::Success);
    ASSERT_EQ(c.write(reg::Mcp, messages.port()), gvcp::Success);
    // Not enabled: nothing is sent.
    ASSERT_EQ(c.write(reg::TestEventGenerate, 1), gvcp::Success);
    EXPECT_FALSE(messages.receive(300));
    // Switches the test event on; up to here a trigger was accepted but sent nothing.
    ASSERT_EQ(c.write(reg::EventNotificationBase + 8, 1), gvcp::Success);

    // Unanswered: the first send and two retries with the same request id, then silence.
    ASSERT_EQ(c.write(reg::TestEventGenerate, 1), gvcp::Success);
    std::vector<std::vector<uint8_t>> seen;
    // Collects the three expected sends with a generous limit for each; 5 s without one ends the
    // loop, and the count below then fails.
    while (seen.size() < 3)
        if (auto d = messages.receive(5000))
            seen.push_back(*d);
        else
            break;
    // 400 ms is four times the retry time-out, so a further retry would show up here.
    while (auto d = messages.receive(400))
        seen.push_back(*d);
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& d : seen)
    {
        // GVCP header, event header and the 4-byte counter: 28 bytes.
        ASSERT_EQ(d.size(), 8u + 16u + 4u);
        EXPECT_EQ(d[1] & 0x01, 0x01) << "acknowledge required";
        EXPECT_EQ(getU16(&d[2]), gvcp::EventData);
        // A retry has to keep the request id, so that the host can recognise it as the same event.
        EXPECT_EQ(getU16(&d[6]), getU16(&seen[0][6]));
        EXPECT_EQ(getU16(&d[10]), reg::EventIdTest);
        // Also shows that the trigger sent while the event was off did not advance the counter.
        EXPECT_EQ(getU32(&d[24]), 1u) << "first test event carries counter 1";
    }

    // Answered: exactly one datagram. The time-out leaves a busy host time to answer.
    ASSERT_EQ(c.write(reg::Mctt, 2000), gvcp::Success);
    ASSERT_EQ(c.write(reg::TestEventGenerate, 1), gvcp::Success);
    const auto event = messages.receive(5000);
    ASSERT_TRUE(event);
    // The counter goes up by one per event and not per datagram: the two retries did not raise it.
    EXPECT_EQ(getU32(&(*event)[24]), 2u);
    std::vector<uint8_t> ack(8, 0);
    putU16(&ack[2], gvcp::EventDataAck);
    putU16(&ack[6], getU16(&(*event)[6]));
    messages.sendTo(ack, cam.cameraAddress, 20203);
    // Waits longer than the 2000 ms time-out, since a retry would only be due after it.
    EXPECT_FALSE(messages.receive(2500)) << "acknowledged event was sent again";
}

// One datagram from any host must not hang the camera: a resend request for the very last packet
// id, and retry counts that would resend an event without end.
TEST(CamsimHostileInput, ResendOfTheLastPacketIdAndUnboundedRetries)
{
    TestBed bed;
    const Camera& cam = bed.addCamera(withArgs({"--width", "64", "--height", "16", "--fps", "50"}));
    // The second client never takes the privilege: resend requests are handled from any host.
    GvcpClient c(cam.cameraAddress), stranger(cam.cameraAddress);
    UdpSocket stream(cam.hostAddress), messages(cam.hostAddress);
    ASSERT_EQ(c.write(reg::Ccp, reg::CcpControl), gvcp::Success);
    ASSERT_EQ(c.write(reg::GvspConfig, reg::GvspConfigExtendedIds), gvcp::Success);
    ASSERT_EQ(c.write(reg::Scda, cam.hostAddressValue), gvcp::Success);
    ASSERT_EQ(c.write(reg::Scp, stream.port()), gvcp::Success);

    struct Range
    {
        uint32_t first, last;
    };
    // The last id alone, the last 16, and every id there is. With 0xFFFFFFFF as the end, a 32-bit
    // counter that runs while it is not above the end would wrap to 0 and never finish.
    for (const Range& range : {Range{0xFFFFFFFFu, 0xFFFFFFFFu}, Range{0xFFFFFFF0u, 0xFFFFFFFFu}, Range{0, 0xFFFFFFFFu}})
    {
        SCOPED_TRACE(std::to_string(range.first) + ".." + std::to_string(range.last));
        std::vector<uint8_t> req(20, 0);
        putU32(&req[4], range.first);
        putU32(&req[8], range.last);
        // No acquisition is started in this test, so the camera has no block 7 to resend.
        putU64(&req[12], 7);
        stranger.transact(gvcp::PacketResend, req, 0, 0x10);
        // The control channel still answers, so the request was handled and left behind.
        uint32_t version = 0;
        ASSERT_EQ(c.read(reg::Version, version), gvcp::Success);
    }
    // At most one "unavailable" packet per id the block could have had, then silence.
    size_t answers = 0;
    // Each unavailable packet counts, and the hundredth fails the test; 300 ms of silence end the
    // loop.
    while (auto d = stream.receive(300))
        ASSERT_LT(++answers, 100u);

    // Retry counts beyond the channel's limit are refused; the largest one ends.
    EXPECT_EQ(c.write(reg::Mcrc, 0xFFFFFFFFu), gvcp::InvalidParameter);
    EXPECT_EQ(c.write(reg::Mctt, 0xFFFFFFFFu), gvcp::InvalidParameter);
    ASSERT_EQ(c.write(reg::Mcda, cam.hostAddressValue), gvcp::Success);
    // With a time-out of 0 the retries follow each other without a pause, so the largest count is
    // through quickly.
    ASSERT_EQ(c.write(reg::Mctt, 0), gvcp::Success);
    ASSERT_EQ(c.write(reg::Mcrc, MessageChannel::maxRetries), gvcp::Success);
    ASSERT_EQ(c.write(reg::Mcp, messages.port()), gvcp::Success);
    ASSERT_EQ(c.write(reg::EventNotificationBase + 8, 1), gvcp::Success);
    ASSERT_EQ(c.write(reg::TestEventGenerate, 1), gvcp::Success);
    // Every send there is to come (however slowly a busy host delivers them), then silence.
    const size_t expected = size_t(MessageChannel::maxRetries) + 1;
    size_t sends = 0;
    // The count is checked first, so once all expected sends are in, no further 5 s wait begins.
    while (sends < expected && messages.receive(5000))
        ++sends;
    // The first datagram beyond the expected number fails the test at once, so an endless stream
    // of them cannot keep it here.
    while (auto d = messages.receive(1000))
        ASSERT_LE(++sends, expected) << "the event is resent without end";
    EXPECT_EQ(sends, expected);
    uint32_t version = 0;
    EXPECT_EQ(c.read(reg::Version, version), gvcp::Success);
}

// The file store through plain GVCP register and memory access, as a host's file-access adapter
// drives it: select a file and an operation, fill the buffer, execute, read status and result.
TEST(CamsimFiles, OpenWriteReadDeleteThroughRegistersAndBuffer)
{
    TestBed bed;
    const Camera& cam = bed.addCamera();
    GvcpClient c(cam.cameraAddress);
    EXPECT_EQ(c.write(reg::FileSelector, 0), gvcp::AccessDenied) << "file operations need the control privilege";
    ASSERT_EQ(c.write(reg::Ccp, reg::CcpControl), gvcp::Success);

    // Runs one operation; returns FileOperationStatus and sets `result`.
    auto run = [&](uint32_t file, uint32_t operation, uint32_t& result, uint32_t offset = 0, uint32_t length = 0,
                   uint32_t mode = FileStore::ModeRead) {
        // All settings are written before the execute register, which starts the operation with
        // whatever is set at that moment. The selected file stays selected afterwards, so later
        // reads of the file size refer to it.
        EXPECT_EQ(c.write(reg::FileSelector, file), gvcp::Success);
        EXPECT_EQ(c.write(reg::FileOperationSelector, operation), gvcp::Success);
        EXPECT_EQ(c.write(reg::FileOpenMode, mode), gvcp::Success);
        EXPECT_EQ(c.write(reg::FileAccessOffset, offset), gvcp::Success);
        EXPECT_EQ(c.write(reg::FileAccessLength, length), gvcp::Success);
        EXPECT_EQ(c.write(reg::FileOperationExecute, 1), gvcp::Success);
        // The result is the number of bytes moved. It is read after execute and before anything
        // else can replace it.
        result = c.read(reg::FileOperationResult);
        return c.read(reg::FileOperationStatus);
    };
    constexpr uint32_t userData = 0, userSet1 = 1, ok = FileStore::Success, failed = FileStore::Failure;
    // 600 bytes do not fit the 512-byte buffer, so the file has to be written and read in two
    // pieces, 512 and 88.
    std::vector<uint8_t> text(600);
    // The letters repeat every 26 bytes. As 512 is not a multiple of 26, the second piece starts
    // at another letter than the first, and mixing the two up would show.
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = uint8_t('A' + (i * 7) % 26);
    uint32_t result = 0;

    ASSERT_EQ(run(userData, FileStore::Open, result, 0, 0, FileStore::ModeWrite), ok);
    ASSERT_EQ(c.writeMemory(reg::FileAccessBuffer, {text.begin(), text.begin() + 512}), gvcp::Success);
    EXPECT_EQ(run(userData, FileStore::Write, result, 0, 512), ok);
    EXPECT_EQ(result, 512u);
    std::vector<uint8_t> tail(text.begin() + 512, text.end());
    tail.resize(92, 0); // memory writes are whole words
    ASSERT_EQ(c.writeMemory(reg::FileAccessBuffer, tail), gvcp::Success);
    // The length is 88, not the padded size of the buffer write, so the padding stays out of the
    // file; the size of 600 below confirms it.
    EXPECT_EQ(run(userData, FileStore::Write, result, 512, 88), ok);
    EXPECT_EQ(result, 88u);
    EXPECT_EQ(c.read(reg::FileSize), 600u);
    // From here to the second close, one refused call after another shows that mode and open state
    // are checked before anything is done.
    EXPECT_EQ(run(userData, FileStore::Read, result, 0, 16), failed) << "opened for writing only";
    EXPECT_EQ(run(userData, FileStore::Open, result, 0, 0, FileStore::ModeRead), failed) << "already open";
    EXPECT_EQ(run(userData, FileStore::Delete, result), failed) << "still open";
    EXPECT_EQ(run(userData, FileStore::Close, result), ok);
    EXPECT_EQ(run(userData, FileStore::Close, result), failed) << "not open";
    EXPECT_EQ(run(userData, FileStore::Read, result, 0, 16), failed) << "not open";

    ASSERT_EQ(run(userData, FileStore::Open, result, 0, 0, FileStore::ModeRead), ok);
    EXPECT_EQ(run(userData, FileStore::Read, result, 0, 512), ok);
    EXPECT_EQ(result, 512u);
    Answer a = c.readMemory(reg::FileAccessBuffer, 512);
    ASSERT_EQ(a.status, gvcp::Success);
    EXPECT_TRUE(std::equal(text.begin(), text.begin() + 512, a.payload.begin() + 4));
    EXPECT_EQ(run(userData, FileStore::Read, result, 512, 512), ok) << "reads stop at the end of the file";
    // 600 - 512 = 88: a read across the end succeeds with what is there, and the result tells how
    // much.
    EXPECT_EQ(result, 88u);
    a = c.readMemory(reg::FileAccessBuffer, 88);
    ASSERT_EQ(a.status, gvcp::Success);
    EXPECT_TRUE(std::equal(text.begin() + 512, text.end(), a.payload.begin() + 4));
    // One byte past the size of 600, so this is refused instead of succeeding with 0 bytes.
    EXPECT_EQ(run(userData, FileStore::Read, result, 601, 4), failed) << "beyond the end";
    EXPECT_EQ(run(userData, FileStore::Read, result, 0, 513), failed) << "more than the buffer";
    EXPECT_EQ(run(userData, FileStore::Write, result, 0, 4), failed) << "opened for reading only";
    EXPECT_EQ(run(userData, FileStore::Close, result), ok);

    // The other file is separate and has its own size limit.
    ASSERT_EQ(run(userSet1, FileStore::Open, result, 0, 0, FileStore::ModeReadWrite), ok);
    EXPECT_EQ(c.read(reg::FileSize), 0u);
    // Starting with 8 bytes shifts the blocks that follow, so that the last one below crosses the
    // limit instead of ending on it.
    EXPECT_EQ(run(userSet1, FileStore::Write, result, 0, 8), ok);
    // Seven blocks at offsets 8 to 3080 bring the file to 8 + 7 * 512 = 3592 bytes.
    for (uint32_t offset = 8; offset + 512 <= 4096; offset += 512)
        EXPECT_EQ(run(userSet1, FileStore::Write, result, offset, 512), ok) << offset;
    // 3592 + 512 = 4104, which is 8 bytes over 4096. The write is refused as a whole, as the
    // unchanged size below shows.
    EXPECT_EQ(run(userSet1, FileStore::Write, result, 3592, 512), failed) << "beyond the file's 4 KiB";
    EXPECT_EQ(c.read(reg::FileSize), 3592u);
    // 3604 is well within the limit, so the refusal is only about the gap between 3592 and 3600.
    EXPECT_EQ(run(userSet1, FileStore::Write, result, 3600, 4), failed) << "a write may not leave a hole";
    EXPECT_EQ(run(userSet1, FileStore::Close, result), ok);

    EXPECT_EQ(run(userData, FileStore::Delete, result), ok);
    EXPECT_EQ(c.read(reg::FileSize), 0u);
    // Only the selector is written: the size register follows the selected file without any
    // operation.
    ASSERT_EQ(c.write(reg::FileSelector, userSet1), gvcp::Success);
    EXPECT_EQ(c.read(reg::FileSize), 3592u) << "deleting one file leaves the other";

    // Values the features do not have are refused.
    EXPECT_EQ(c.write(reg::FileSelector, 2), gvcp::InvalidParameter);
    EXPECT_EQ(c.write(reg::FileOperationSelector, FileStore::Delete + 1), gvcp::InvalidParameter);
    EXPECT_EQ(c.write(reg::FileOpenMode, FileStore::ModeReadWrite + 1), gvcp::InvalidParameter);
    EXPECT_EQ(c.write(reg::FileSize, 1), gvcp::WriteProtect);
    EXPECT_EQ(c.write(reg::FileOperationResult, 1), gvcp::WriteProtect);

    // The features the XML names sit at these registers.
    const std::string xml = camsimXml();
    for (const char* feature : {"FileSelector", "FileOperationSelector", "FileOpenMode", "FileOperationExecute",
                                "FileAccessBuffer", "FileAccessOffset", "FileAccessLength", "FileOperationStatus",
                                "FileOperationResult", "FileSize"})
        EXPECT_NE(xml.find(std::string("Name=\"") + feature + "\""), std::string::npos) << feature;
}

// The camera's own checks of a firmware update, whatever the host sends: only in factory mode,
// only a whole image for this model that matches its digest; then it restarts with the version.
TEST(CamsimFirmware, UpdateWindowTakesOnlyAWholeMatchingImage)
{
    TestBed bed;
    const Camera& cam = bed.addCamera(withArgs({"--firmware-version", "1.0.0", "--reboot-time", "200"}));
    GvcpClient c(cam.cameraAddress);
    // Reads the 32-byte version field behind the 4 address bytes and stops at the first
    // terminator, or after 32 characters if the field is full.
    auto version = [&] {
        const Answer a = c.readMemory(reg::DeviceFirmwareVersion, 32);
        return std::string(reinterpret_cast<const char*>(a.payload.data() + 4),
                           strnlen(reinterpret_cast<const char*>(a.payload.data() + 4), 32));
    };
    // Pads to the field's 32 bytes, so that a shorter text leaves nothing of an earlier one
    // behind. The text may not be longer than that.
    auto text32 = [](const std::string& t) {
        std::vector<uint8_t> v(32, 0);
        std::copy(t.begin(), t.end(), v.begin());
        return v;
    };
    EXPECT_EQ(version(), "1.0.0");
    ASSERT_EQ(c.write(reg::Ccp, reg::CcpControl), gvcp::Success);
    EXPECT_EQ(c.write(reg::FirmwareUpdateWindow, 1), gvcp::AccessDenied) << "not in factory mode";
    EXPECT_EQ(c.write(reg::FirmwareUpdateCommit, 1), gvcp::AccessDenied);
    EXPECT_EQ(c.write(reg::DeviceFirmwareVersion, 1), gvcp::WriteProtect);

    ASSERT_EQ(c.write(reg::EnterFactoryMode, 1), gvcp::Success);
    // Longer than the 200 ms restart set above: asked at once, the camera might still answer
    // before it goes down.
    std::this_thread::sleep_for(250ms);
    ASSERT_TRUE(bed.cameraAnswers(cam, 5000ms));
    EXPECT_EQ(c.read(reg::FactoryMode), 1u);
    // The restart took the privilege away, so it is needed again for the writes below.
    ASSERT_EQ(c.write(reg::Ccp, reg::CcpControl), gvcp::Success);

    // 1001 bytes are not a whole number of words, so the image has to be padded for the transfer
    // while its length and digest are those of the unpadded data.
    std::vector<uint8_t> image(1001);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 7);
    const auto digest = kelva::kostra::Sha256::of(image.data(), image.size());
    struct Case
    {
        const char* what;
        uint32_t length;
        std::string model;
        bool corruptDigest;
        uint32_t status;
    };
    // The good case comes last because it restarts the camera and ends factory mode. Each bad one
    // is wrong in a single point, so its status shows which check refused it.
    const Case cases[] = {
        {"longer than what was written", 1500, "CamSim", false, reg::UpdateBadLength},
        {"another model", 1001, "OtherCam", false, reg::UpdateWrongModel},
        {"digest does not match", 1001, "CamSim", true, reg::UpdateBadDigest},
        {"good", 1001, "CamSim", false, reg::UpdateSuccess},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        // Everything is written afresh for each case, so none depends on what a refused one left
        // behind.
        std::vector<uint8_t> padded = image;
        padded.resize(1004, 0);
        // Two pieces for the padded 1004 bytes: 512 and 492.
        for (size_t at = 0; at < padded.size(); at += 512)
            ASSERT_EQ(c.writeMemory(reg::FirmwareUpdateWindow + uint32_t(at),
                                    {padded.begin() + long(at), padded.begin() + long(std::min(at + 512, padded.size()))}),
                      gvcp::Success);
        std::vector<uint8_t> d(digest.begin(), digest.end());
        // A single flipped bit in the digest has to be enough for a refusal.
        if (k.corruptDigest)
            d[5] ^= 0x10;
        ASSERT_EQ(c.writeMemory(reg::FirmwareUpdateDigest, d), gvcp::Success);
        ASSERT_EQ(c.writeMemory(reg::FirmwareUpdateModel, text32(k.model)), gvcp::Success);
        ASSERT_EQ(c.writeMemory(reg::FirmwareUpdateVersion, text32("2.0.0")), gvcp::Success);
        ASSERT_EQ(c.write(reg::FirmwareUpdateLength, k.length), gvcp::Success);
        if (k.status == reg::UpdateSuccess)
        {
            // The refused length must not replace the accepted one: the commit that follows still
            // installs the 1001 bytes set just before.
            EXPECT_EQ(c.write(reg::FirmwareUpdateLength, reg::FirmwareUpdateWindowSize + 1), gvcp::InvalidParameter);
        }
        ASSERT_EQ(c.write(reg::FirmwareUpdateCommit, 1), gvcp::Success);
        // There is no status to read after this commit, so the outcome is checked after the loop
        // by version and mode.
        if (k.status == reg::UpdateSuccess)
            break; // the camera restarts at once
        EXPECT_EQ(c.read(reg::FirmwareUpdateStatus), k.status);
        EXPECT_EQ(c.read(reg::FactoryMode), 1u) << "a refused image leaves the camera in factory mode";
        EXPECT_EQ(version(), "1.0.0");
    }
    // After the good one the camera restarts in normal mode with the new version.
    std::this_thread::sleep_for(250ms);
    // Probing until the camera answers, on top of the pause, allows for a restart that takes
    // longer on a busy machine.
    ASSERT_TRUE(bed.cameraAnswers(cam, 5000ms));
    EXPECT_EQ(c.read(reg::FactoryMode), 0u);
    EXPECT_EQ(version(), "2.0.0");
    EXPECT_EQ(c.read(reg::Ccp), 0u) << "the restart dropped the control privilege";
}

// Resends go out with the stream's packet delay; however long that makes them, the control
// channel keeps answering meanwhile (any host may ask for resends).
TEST(CamsimHostileInput, PacedResendsNeverHoldUpTheControlChannel)
{
    TestBed bed;
    const Camera& cam =
        bed.addCamera(withArgs({"--width", "640", "--height", "48", "--packet-size", "576", "--fps", "1"}));
    GvcpClient c(cam.cameraAddress), stranger(cam.cameraAddress);
    UdpSocket stream(cam.hostAddress);
    ASSERT_EQ(c.write(reg::Ccp, reg::CcpControl), gvcp::Success);
    // Keeps the privilege, and with it the stream, alive however long the paced packets take.
    ASSERT_EQ(c.write(reg::GvcpConfig, reg::GvcpConfigHeartbeatDisable), gvcp::Success);
    ASSERT_EQ(c.write(reg::Scda, cam.hostAddressValue), gvcp::Success);
    ASSERT_EQ(c.write(reg::Scp, stream.port()), gvcp::Success);
    ASSERT_EQ(c.write(reg::Scpd, 50000000), gvcp::Success); // 50 ms between packets
    ASSERT_EQ(c.write(reg::AcquisitionMode, 1), gvcp::Success);
    ASSERT_EQ(c.write(reg::AcquisitionStart, 1), gvcp::Success);
    // The acquisition is under way once a first datagram has come, so block 1 exists and can be
    // asked for.
    ASSERT_TRUE(stream.receive(3000)) << "the leader of block 1";
    // The whole block again (some 60 packets, 3 s at this delay), asked twice.
    std::vector<uint8_t> req(12, 0);
    putU16(&req[2], 1);
    putU32(&req[4], 1);
    // Far beyond the block's last packet, so the range covers everything from packet 1 on without
    // the exact count.
    putU32(&req[8], 0xFFFFFF);
    for (int k = 0; k < 2; ++k)
        stranger.transact(gvcp::PacketResend, req, 0, 0);
    // Each read has the client's usual 1 s to be answered, less than the 3 s or so the resends
    // take: a camera that sent them all before reading its control socket would miss it.
    for (int k = 0; k < 5; ++k)
    {
        uint32_t version = 0;
        ASSERT_EQ(c.read(reg::Version, version), gvcp::Success) << "read " << k;
    }
    ASSERT_EQ(c.write(reg::AcquisitionStop, 1), gvcp::Success);
}

// Resent packets go through a drop rule like first transmissions: each one asked for again
// often enough arrives, whichever packet of the block it is.
TEST(CamsimStream, EveryPacketAskedForOftenEnoughArrivesThroughADropRule)
{
    TestBed bed;
    const Camera& cam = bed.addCamera(withArgs({"--width", "2048", "--height", "512", "--link-speed", "200"}));
    // The packet loss in this test comes from the test bed and not from the simulator, which
    // therefore sends every packet and takes each as delivered.
    GvcpClient c(cam.cameraAddress);
    UdpSocket stream(cam.hostAddress);
    ASSERT_EQ(c.write(reg::Ccp, reg::CcpControl), gvcp::Success);
    ASSERT_EQ(c.write(reg::Scda, cam.hostAddressValue), gvcp::Success);
    ASSERT_EQ(c.write(reg::Scp, stream.port()), gvcp::Success);
    ASSERT_EQ(c.write(reg::AcquisitionMode, 1), gvcp::Success);
    // Set before the start, so that the first transmission suffers too; the rule stays in place
    // for all the resends.
    bed.dropStreamPackets(cam, 30.0);
    ASSERT_EQ(c.write(reg::AcquisitionStart, 1), gvcp::Success);
    Received r;
    // One payload packet is enough to begin with: the trailer may be among the lost ones and is
    // not waited for.
    collect(stream, r, 500, [](const Received& r) { return !r.payload.empty(); });
    ASSERT_FALSE(r.payload.empty());
    // Taken from the payload, because the leader can be lost as well.
    const uint64_t block = r.payload.begin()->first;
    // Rounded up: 2048 * 512 = 1048576 bytes at 1464 per packet make 717 packets.
    const uint32_t packets = (2048 * 512 + 1500 - 36 - 1) / (1500 - 36);
    std::map<uint32_t, int> asked;
    // At 30 % loss, independent for each packet, the chance of one being lost 40 times in a row is
    // 0.3 to the power of 40, about 1e-21. A packet still missing at the end is not bad luck.
    for (int round = 0; round < 40; ++round)
    {
        std::vector<uint32_t> missing;
        for (uint32_t id = 1; id <= packets; ++id)
            if (!r.payload[block].count(id))
                missing.push_back(id);
        if (missing.empty())
            break;
        // Neighbouring ids are joined into one request: missing 3, 4, 5 and 9 are asked for as
        // 3..5 and 9..9.
        for (size_t k = 0; k < missing.size();)
        {
            size_t end = k + 1;
            while (end < missing.size() && missing[end] == missing[end - 1] + 1)
                ++end;
            std::vector<uint8_t> req(12, 0);
            putU16(&req[2], uint16_t(block));
            putU32(&req[4], missing[k]);
            putU32(&req[8], missing[end - 1]);
            c.transact(gvcp::PacketResend, req, 0, 0);
            // Counted per packet and not per request, for the message at the end.
            for (size_t i = k; i < end; ++i)
                ++asked[missing[i]];
            k = end;
        }
        // No condition here, as some resends are lost again: the round ends once the stream has
        // been quiet for 200 ms.
        collect(stream, r, 200);
    }
    // Lists each missing packet with its number of requests, which tells a packet that is never
    // resent from one that was hardly asked for.
    std::string never;
    for (uint32_t id = 1; id <= packets; ++id)
        if (!r.payload[block].count(id))
            never += " " + std::to_string(id) + " (asked " + std::to_string(asked[id]) + " times)";
    EXPECT_TRUE(never.empty()) << "never arrived:" << never;
}

// A host that asks again for an answer still on its way (here held back by the camera's resend
// delay) gets one answer, not one per request: answers to requests made twice must not queue up
// behind each other on a camera that is slow to answer. Distinct requests are all answered. (The
// host is silent while it waits: without heartbeats its privilege, and with it the stream's
// destination, would lapse as the answers are due.)
TEST(CamsimStream, ARequestMadeAgainBeforeItsAnswerIsAnsweredOnce)
{
    TestBed bed;
    const Camera& cam = bed.addCamera(
        withArgs({"--width", "256", "--height", "32", "--packet-size", "576", "--resend-delay", "3000"}));
    GvcpClient c(cam.cameraAddress);
    UdpSocket stream(cam.hostAddress);
    ASSERT_EQ(c.write(reg::Ccp, reg::CcpControl), gvcp::Success);
    ASSERT_EQ(c.write(reg::GvcpConfig, reg::GvcpConfigHeartbeatDisable), gvcp::Success);
    ASSERT_EQ(c.write(reg::Scda, cam.hostAddressValue), gvcp::Success);
    ASSERT_EQ(c.write(reg::Scp, stream.port()), gvcp::Success);
    ASSERT_EQ(c.write(reg::AcquisitionMode, 1), gvcp::Success);
    ASSERT_EQ(c.write(reg::AcquisitionStart, 1), gvcp::Success);
    Received first;
    // The acquisition has to be complete first, so that what arrives later can only be resends.
    collect(stream, first, 500, [](const Received& r) { return !r.trailerPacket.empty(); });
    ASSERT_EQ(first.order.size(), 1u);
    const uint64_t block = first.order.front();
    // Asks for an inclusive range of packets of that one block and does not wait: the answers are
    // due 3 s later on the stream.
    const auto ask = [&](uint32_t from, uint32_t to) {
        std::vector<uint8_t> req(12, 0);
        putU16(&req[2], uint16_t(block));
        putU32(&req[4], from);
        putU32(&req[8], to);
        c.transact(gvcp::PacketResend, req, 0, 0);
    };
    // All five rounds go out within moments, long before the first answer is due after 3 s, so
    // rounds two to five repeat requests that are still waiting.
    for (int k = 0; k < 5; ++k)
    {
        ask(3, 3);
        ask(5, 7);
    }
    ask(9, 9);
    // A fresh record, so that it holds only what came after the requests.
    Received again;
    // Five packets satisfy the condition; the second of silence after them is there to catch an
    // answer sent twice.
    collect(stream, again, 1000, [](const Received& r) { return r.resentPackets >= 5; });
    EXPECT_EQ(again.resentPackets, 5u) << "packets 3, 5..7 and 9, each once";
    // The total alone could be reached with a duplicate and a gap, so each packet is looked for by
    // its id.
    for (uint32_t id : {3u, 5u, 6u, 7u, 9u})
        EXPECT_EQ(again.payload[block].count(id), 1u) << "packet " << id;
    uint32_t requested = 0;
    ASSERT_EQ(c.read(reg::PacketsRequested, requested), gvcp::Success);
    // Five rounds of 1 + 3 packets and the single packet 9 make 21: the register counts packets
    // asked for, not packets sent.
    EXPECT_EQ(requested, 5u * 4u + 1u) << "every request is taken, the answer is shared";
}
