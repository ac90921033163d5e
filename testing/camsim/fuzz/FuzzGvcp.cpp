// libFuzzer target over the simulator's GVCP handling: every input is a run of datagrams from
// one host (each a big-endian 16-bit length and that many bytes), handed to Camera::handle as
// the GVCP server would. A datagram that hangs the camera shows up as a libFuzzer time-out.
//
// The camera serves "lo". Run it only through testing/netns/isolated: a fuzzed host may point
// the stream or message channel anywhere, so it refuses to start where any interface but
// loopback exists.
#include "Camera.h"

#include <net/if.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace kelva::camsim;

namespace
{

bool onlyLoopback()
{
    struct if_nameindex* names = ::if_nameindex();
    if (!names)
        return false;
    bool only = true;
    for (auto* n = names; n->if_index != 0; ++n)
        only = only && std::strcmp(n->if_name, "lo") == 0;
    ::if_freenameindex(names);
    return only;
}

Camera& camera()
{
    static std::unique_ptr<Camera> cam = []
    {
        SimOptions o;
        o.interfaceName = "lo";
        o.mac = "02:6b:76:00:00:01";
        o.width = 64;
        o.height = 8;
        o.fps = 1000;
        o.pendingAckMs = 0;
        return std::make_unique<Camera>(o);
    }();
    return *cam;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!onlyLoopback())
    {
        std::fprintf(stderr,
                     "fuzz_camsim_gvcp: run it inside testing/netns/isolated (interfaces besides lo)\n");
        std::exit(2);
    }
    camera();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Peer host{0x7F000001, 40000};
    size_t at = 0;
    while (size - at >= 2)
    {
        const size_t n = std::min<size_t>((size_t(data[at]) << 8) | data[at + 1], size - at - 2);
        at += 2;
        camera().handle(data + at, n, host);
        at += n;
    }
    return 0;
}
