// libFuzzer target over the packet ring's block walk: every input is one ring block as the
// kernel would have filled it (descriptor, packet headers, link addresses, frames), walked twice
// with the same reassembly so that pieces of the first walk meet those of the second. Every
// datagram handed on is read to its last byte, so one reaching past the block (or past what a
// reassembled datagram holds) shows up under AddressSanitizer.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>

#include "ring_block.h"

namespace
{

const ring_stream_rules& rules()
{
    static const ring_stream_rules r = []
    {
        ring_stream_rules s;
        s.local_ip = inet_addr("192.0.2.1");
        s.camera_ip = inet_addr("192.0.2.2");
        s.port = 40000;
        s.mtu = 1500;
        s.has_vnet = true;
        for (int index = 1; index <= 8; ++index)
        {
            ring_adapter a;
            a.index = index;
            a.takes_link_multicast = index % 2 == 0;
            s.adapters.push_back(a);
        }
        return s;
    }();
    return r;
}

volatile uint8_t sink;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ring_refusals refused;
    uint64_t runs = 0;
    ring_fragments::limits limits;
    limits.mtu = rules().mtu;
    limits.max_distance = 4;
    limits.timeout_us = 2000000;
    limits.memory = 16384; // a few datagrams: pieces also meet a full memory
    ring_fragments fragments(limits);
    arrival_clock clock;
    for (int pass = 0; pass < 2; ++pass)
    {
        // The stamps the input holds are of any age, and the wall clock moves with the second pass.
        clock.sample((uint64_t(1) << 31) * 1000000u + uint64_t(pass) * 3000000u,
                     (uint64_t(1) << 40) + uint64_t(pass) * 3000000u);
        walk_ring_block(
            data, size, rules(), refused, runs, &fragments, clock,
            [](void*, const ring_datagram& d)
            {
                uint8_t x = 0;
                for (size_t i = 0; i < d.length; ++i)
                    x ^= d.data[i];
                sink = x;
            },
            nullptr);
    }
    return 0;
}
