// Streaming benchmark on the namespace test bed: the camera simulator streams 2048 x 2048 Mono8
// as fast as it can; our receiver and the Aravis test tool (socket mode, and its packet-socket
// mode) take the same stream in turn. Prints frames sent, completed, incomplete and the
// receiver's CPU seconds per run, and the CPU-per-frame ratio. Our receiver takes the stream
// through a packet ring where the process may have one (KELVA_GEV_PACKET_RING=0: the UDP socket;
// KELVA_BENCH_LOG=1 shows the library's line saying which).
//
// Run by hand, always inside a throw-away namespace:
//   testing/netns/isolated build/bench/stream/kelva_bench_stream [seconds]
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TestBed.h"
#include "stream_camera.h"
#include "stream_runs.h"

using namespace kelva::testbed;
using namespace kelva_bench;

namespace
{

void print(const Result& r, int mtu)
{
    const double per_frame = r.completed ? r.cpu / double(r.completed) * 1000.0 : 0;
    printf("MTU %4d  %-26s sent %6llu  completed %6llu  incomplete %6llu  lost %6lld  CPU %7.3f s  (%6.3f ms/frame)",
           mtu, r.receiver.c_str(), (unsigned long long)r.sent, (unsigned long long)r.completed,
           (unsigned long long)r.incomplete, (long long)r.sent - (long long)(r.completed + r.incomplete), r.cpu,
           per_frame);
    if (r.threadCpu >= 0)
        printf("  receive thread %.3f s", r.threadCpu);
    if (r.hostDrops >= 0)
        printf("  host drops %lld", (long long)r.hostDrops);
    printf("%s\n", r.ok ? "" : "  [run failed]");
}

int ethtool(int fd, const std::string& interface, void* data)
{
    ifreq request{};
    snprintf(request.ifr_name, sizeof request.ifr_name, "%s", interface.c_str());
    request.ifr_data = static_cast<char*>(data);
    return ioctl(fd, SIOCETHTOOL, &request);
}

// Turns a named device feature on; false where the device has no such feature or refuses.
bool set_feature(int fd, const std::string& interface, const char* name)
{
    std::vector<uint8_t> info(sizeof(ethtool_sset_info) + sizeof(uint32_t));
    auto* sets = reinterpret_cast<ethtool_sset_info*>(info.data());
    sets->cmd = ETHTOOL_GSSET_INFO;
    sets->sset_mask = 1ull << ETH_SS_FEATURES;
    if (ethtool(fd, interface, sets) != 0 || !sets->sset_mask)
        return false;
    const uint32_t count = sets->data[0];
    std::vector<uint8_t> names(sizeof(ethtool_gstrings) + size_t(count) * ETH_GSTRING_LEN);
    auto* strings = reinterpret_cast<ethtool_gstrings*>(names.data());
    strings->cmd = ETHTOOL_GSTRINGS;
    strings->string_set = ETH_SS_FEATURES;
    strings->len = count;
    if (ethtool(fd, interface, strings) != 0)
        return false;
    uint32_t bit = 0;
    while (bit < count && strncmp(reinterpret_cast<const char*>(strings->data) + bit * ETH_GSTRING_LEN, name,
                                  ETH_GSTRING_LEN) != 0)
        ++bit;
    if (bit == count)
        return false;
    const uint32_t blocks = (count + 31) / 32;
    std::vector<uint8_t> change(sizeof(ethtool_sfeatures) + blocks * sizeof(ethtool_set_features_block));
    auto* features = reinterpret_cast<ethtool_sfeatures*>(change.data());
    features->cmd = ETHTOOL_SFEATURES;
    features->size = blocks;
    features->features[bit / 32].valid = 1u << (bit % 32);
    features->features[bit / 32].requested = 1u << (bit % 32);
    return ethtool(fd, interface, features) >= 0;
}

// Receive offload on the host's end of the link, as a NIC has it by default: runs of datagrams
// from the camera reach a socket that asks for them coalesced. A veth end coalesces what the
// other end's segmentation offload would otherwise pass through only with UDP forwarding GRO.
bool enable_link_gro(const std::string& interface)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    const bool ok = set_feature(fd, interface, "rx-gro") && set_feature(fd, interface, "rx-udp-gro-forwarding");
    close(fd);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    const int duration = argc > 1 ? atoi(argv[1]) : 10;
    const bool only_ours = argc > 2 && strcmp(argv[2], "kelva") == 0;
    try
    {
        requireIsolatedNamespace();
        printf("load average %s", load_average().c_str());
        const char* ring = getenv("KELVA_GEV_PACKET_RING");
        printf("receive path asked for: %s\n",
               ring && strcmp(ring, "0") == 0 ? "UDP socket" : "packet ring where permitted, else UDP socket");
        for (int mtu : {1500, 9000})
        {
            if (getenv("KELVA_BENCH_MTU") && atoi(getenv("KELVA_BENCH_MTU")) != mtu)
                continue;
            TestBed bed;
            CameraOptions options;
            options.mtu = mtu;
            options.simulatorArgs = simulator_args();
            options.simulatorArgs.insert(options.simulatorArgs.end(), {"--packet-size-max", "9000"});
            // Runs of packets sent in one go, as a host with segmentation offload does; a receiver
            // that takes coalesced runs then gets them whole.
            if (getenv("KELVA_BENCH_GSO") && atoi(getenv("KELVA_BENCH_GSO")))
                options.simulatorArgs.push_back("--gso");
            // Paced to a link of this many Mbit/s, as a camera's wire is.
            if (const char* pace = getenv("KELVA_BENCH_LINK_SPEED"))
                options.simulatorArgs.insert(options.simulatorArgs.end(), {"--link-speed", pace});
            const Camera& cam = bed.addCamera(options);
            if (getenv("KELVA_BENCH_LINK_GRO") && atoi(getenv("KELVA_BENCH_LINK_GRO")))
                printf("MTU %4d  receive offload on %s: %s\n", mtu, cam.hostInterface.c_str(),
                       enable_link_gro(cam.hostInterface) ? "on" : "refused");
            constexpr uint16_t kBuffers = 32; // room for the consumer's own hiccups
            const Result ours = named(run_library(cam, mtu, duration, true, kBuffers, true), "Kelva (in place)");
            print(ours, mtu);
            printf("MTU %4d  receives (socket) or packets (ring) that carried coalesced runs: %llu\n", mtu,
                   (unsigned long long)stream_cameras[kCam - 1].grab.coalesced_runs);
            print(named(run_library(cam, mtu, duration, false, kBuffers, true), "Kelva (copy on delivery)"), mtu);
            if (only_ours)
                continue;
            const Result socket = named(run_aravis(cam, mtu, duration, true, true), "Aravis (socket)");
            print(socket, mtu);
            const Result packet = named(run_aravis(cam, mtu, duration, false, true), "Aravis (packet socket)");
            print(packet, mtu);
            if (ours.completed && socket.completed && ours.cpu > 0)
                printf("MTU %4d  CPU per completed frame, Aravis socket mode / Kelva in place: %.2f\n", mtu,
                       (socket.cpu / double(socket.completed)) / (ours.cpu / double(ours.completed)));
            fflush(stdout);
        }
    }
    catch (const std::exception& e)
    {
        fprintf(stderr, "kelva_bench_stream: %s\n", e.what());
        return 1;
    }
    return 0;
}
