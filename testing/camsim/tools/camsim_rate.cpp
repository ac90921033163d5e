// camsim_rate: how fast the simulator streams. Builds a one-camera test bed, starts camsim
// free-running (no frame rate limit), receives its stream on the host side with a plain
// recvmmsg loop and prints the frame rates sent and received complete. Run it inside
// testing/netns/isolated:
//   testing/netns/isolated build/testing/camsim/camsim_rate --mtu 9000 --seconds 10
#include "DeviceRegisters.h"
#include "GvcpTestClient.h"
#include "GvspPackets.h"
#include "PixelFormats.h"
#include "TestBed.h"

#include <CLI/CLI.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace kelva::camsim;
using namespace kelva::camsim::testing;
using namespace kelva::testbed;

namespace
{

// Main sets up the camera over the control channel, keeps its heartbeat going and times the run,
// while a second thread drains the stream socket into these shared counters. Whole frames are told
// from damaged ones by a packet count that main works out from the MTU and image size. Main raises
// the stop flag only after acquisition has ended and a short pause has passed, then joins the
// thread before reading the counters, so the printed figures are final.
struct Counts
{
    std::atomic<uint64_t> packets{0}, bytes{0}, blocks{0}, completeBlocks{0};
};

// Counts datagrams and blocks; a block is complete when all its packets arrived before its trailer.
void receive(int fd, uint32_t packetsPerBlock, const std::atomic<bool>& stop, Counts& counts)
{
    constexpr unsigned batch = 64;
    // A slot must hold the largest datagram: at MTU 9000 that is 8972 bytes after the IP and UDP
    // headers. Longer ones would be cut off.
    constexpr size_t slot = 9216;
    std::vector<uint8_t> buffers(batch * slot);
    mmsghdr msgs[batch];
    iovec iov[batch];
    // No 16-bit block ID equals this value, so the first packet always opens a block. Both
    // variables live outside the loop because a block usually spans many batches.
    uint64_t currentBlock = ~uint64_t(0);
    uint32_t seen = 0;
    while (!stop.load())
    {
        for (unsigned i = 0; i < batch; ++i)
        {
            iov[i] = {buffers.data() + i * slot, slot};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        // recvmmsg's own time-out only counts once a datagram is in, so wait with poll.
        pollfd p{fd, POLLIN, 0};
        // The 100 ms limit also bounds how long a quiet stream can delay noticing the stop flag.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        // MSG_DONTWAIT takes whatever is queued, up to 64 datagrams, instead of blocking until the
        // batch is full.
        const int n = ::recvmmsg(fd, msgs, batch, MSG_DONTWAIT, nullptr);
        if (n <= 0)
            continue;
        for (int i = 0; i < n; ++i)
        {
            const WireReader r(buffers.data() + size_t(i) * slot, msgs[i].msg_len);
            if (!r.has(0, gvsp::headerSize16))
                continue;
            const GvspHeader h = parseGvspHeader(r);
            counts.packets++;
            // Counts the GVSP header and data but not the IP, UDP or Ethernet headers, so the
            // printed Gbit/s lies below the load on the wire.
            counts.bytes += msgs[i].msg_len;
            // Any change of ID restarts the count, so a block interrupted by a packet of another
            // block comes up short.
            if (h.blockId != currentBlock)
            {
                currentBlock = h.blockId;
                seen = 0;
            }
            ++seen;
            if (h.format == gvsp::Trailer)
            {
                counts.blocks++;
                // The trailer itself is already in seen. A block whose trailer is lost enters
                // neither count.
                if (seen == packetsPerBlock)
                    counts.completeBlocks++;
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    int mtu = 1500;
    double seconds = 10;
    uint32_t width = 2048, height = 2048;
    std::string format = "Mono8";
    bool gso = false;
    uint32_t linkSpeed = 0;
    CLI::App app{"camsim_rate: measures the simulator's streaming rate on a namespace test bed"};
    app.add_option("--mtu", mtu, "MTU of the link and stream packet size")->capture_default_str();
    app.add_option("--seconds", seconds, "Measuring time")->capture_default_str();
    app.add_option("--width", width)->capture_default_str();
    app.add_option("--height", height)->capture_default_str();
    app.add_option("--pixel-format", format)->capture_default_str();
    app.add_flag("--gso", gso, "Run camsim with UDP segmentation offload");
    app.add_option("--link-speed", linkSpeed, "Pace camsim to a link of this many Mbit/s (0: unpaced)")
        ->capture_default_str();
    CLI11_PARSE(app, argc, argv);
    const auto pf = pixelFormatByName(format);
    if (!pf)
    {
        std::fprintf(stderr, "camsim_rate: unknown pixel format %s\n", format.c_str());
        return 2;
    }
    try
    {
        TestBed bed;
        CameraOptions o;
        o.mtu = mtu;
        o.simulatorArgs = {"--width",        std::to_string(width),
                           "--height",       std::to_string(height),
                           "--pixel-format", format,
                           "--fps",          "0",
                           "--packet-size",  std::to_string(mtu)};
        if (gso)
            o.simulatorArgs.push_back("--gso");
        if (linkSpeed != 0)
            o.simulatorArgs.insert(o.simulatorArgs.end(), {"--link-speed", std::to_string(linkSpeed)});
        const Camera& cam = bed.addCamera(o);
        GvcpClient control(cam.cameraAddress);
        UdpSocket stream(cam.hostAddress);
        // 64 MiB is room for about 16 default frames while the receiver is not scheduled.
        // SO_RCVBUFFORCE may exceed the system's limit but needs CAP_NET_ADMIN; if it fails, the
        // run goes on with the old size.
        const int big = 64 << 20;
        ::setsockopt(stream.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
        // Control comes first because the stream registers are writable only by the controlling
        // application; the first refusal skips the remaining writes.
        if (control.write(reg::Ccp, reg::CcpControl) != 0 ||
            control.write(reg::Scda, cam.hostAddressValue) != 0 ||
            control.write(reg::Scp, stream.port()) != 0)
            throw std::runtime_error("camera refused the stream set-up");
        const uint64_t payload = imageBytes(*pf, width, height);
        const uint64_t perPacket = uint64_t(mtu) - gvsp::ipUdpOverhead - gvsp::headerSize16;
        // Rounds up to whole data packets and adds leader and trailer. 2048x2048 Mono8 at MTU
        // 1500: 4194304 bytes at 1464 each give 2865, plus 2 is 2867.
        const uint32_t packetsPerBlock = uint32_t((payload + perPacket - 1) / perPacket + 2);

        Counts counts;
        std::atomic<bool> stop{false};
        std::thread receiver(receive, stream.fd(), packetsPerBlock, std::cref(stop), std::ref(counts));
        const uint32_t sentBefore = control.read(reg::FramesSent);
        const auto t0 = std::chrono::steady_clock::now();
        control.write(reg::AcquisitionStart, 1);
        while (std::chrono::steady_clock::now() - t0 < std::chrono::duration<double>(seconds))
        {
            // The loop can overrun the requested time by about half a second, so rates are divided
            // by the measured time.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            control.read(reg::Ccp); // the heartbeat
        }
        control.write(reg::AcquisitionStop, 1);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Lets packets still in flight or queued reach the counters; the pause is not part of
        // elapsed.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
        receiver.join();
        // Unsigned subtraction stays right even if the camera's 32-bit counter wraps during the
        // run.
        const uint32_t sent = control.read(reg::FramesSent) - sentBefore;
        std::printf("%ux%u %s, MTU %d%s, %u packets per block, %.1f s", width, height, format.c_str(), mtu,
                    gso ? ", segmentation offload" : "", packetsPerBlock, elapsed);
        if (linkSpeed != 0)
            std::printf(", paced to %u Mbit/s", linkSpeed);
        std::printf("\n");
        std::printf("sent:     %8.1f frames/s\n", sent / elapsed);
        std::printf(
            "received: %8.1f frames/s complete, %.1f frames/s with a trailer, %.0f packets/s, %.2f Gbit/s\n",
            double(counts.completeBlocks) / elapsed, double(counts.blocks) / elapsed,
            double(counts.packets) / elapsed, double(counts.bytes) * 8 / elapsed / 1e9);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "camsim_rate: %s\n", e.what());
        return 1;
    }
    return 0;
}
