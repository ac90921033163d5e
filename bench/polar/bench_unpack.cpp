// Unpacking a 2448 x 2048 frame on one core: bytes read + written per second, for the
// dispatched entry point and for each kernel variant.
#include "pelvor/Pelvor.h"

#include "../../platform/pelvor/src/unpack_kernels.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{

// Times the unpacking of one packed frame of random bytes into 16-bit pixels. Each registration at
// the end pairs a Format with a variant number, and unpack uses these to choose between the public
// entry point and one kernel table. Buffers are made before the timed loop, so allocation and
// random generation stay out of the measurement.
constexpr size_t kWidth = 2448, kHeight = 2048, kPixels = kWidth * kHeight;

using pelvor::detail::UnpackKernels;
using pelvor::detail::UnpackRun;

struct Format
{
    int bits;
    // A pointer to member rather than a function, so one Format can pick the same kernel out of
    // whichever table unpack selects.
    UnpackRun UnpackKernels::*kernel;
    int (*entry)(const uint8_t*, size_t, size_t, int, uint8_t*);
};

const Format kMono10p{10, &UnpackKernels::mono10p, UnpackMono10P};
const Format kMono12p{12, &UnpackKernels::mono12p, UnpackMono12P};
const Format kMono12Packed{12, &UnpackKernels::mono12Packed, UnpackMono12Packed};
// The size is computed from 12 bits per pixel here, although the name says 10.
const Format kMono10Packed{12, &UnpackKernels::mono10Packed, UnpackMono10Packed};

std::vector<uint8_t> randomBytes(size_t n)
{
    std::vector<uint8_t> bytes(n);
    // The fixed seed gives every variant of a format the same input, which keeps their timings
    // comparable.
    std::mt19937 rng(5);
    for (auto& b : bytes)
        b = uint8_t(rng());
    return bytes;
}

// variant: 0 the public entry (best kernels), 1 scalar, 2 SSSE3, 3 AVX2
void unpack(benchmark::State& state, const Format& format, int variant)
{
    const size_t srcBytes = PelvorPackedImageSize(kWidth, kHeight, 0, format.bits);
    const auto src = randomBytes(srcBytes);
    std::vector<uint16_t> dst(kPixels);
    // Variant 0 also lands on the AVX2 table, but the loop never uses the pointer in that case.
    const UnpackKernels* kernels = variant == 1   ? &pelvor::detail::scalarKernels()
                                   : variant == 2 ? &pelvor::detail::ssse3Kernels()
                                                  : &pelvor::detail::avx2Kernels();
    // Must come before the loop, since running a kernel the CPU lacks would raise an illegal
    // instruction.
    if ((variant == 2 && !pelvor::detail::cpuHasSsse3()) || (variant == 3 && !pelvor::detail::cpuHasAvx2()))
    {
        state.SkipWithError("CPU lacks this instruction set");
        return;
    }
    for (auto _ : state)
    {
        if (variant == 0)
        {
            if (format.entry(src.data(), kWidth, kHeight, 0, reinterpret_cast<uint8_t*>(dst.data())) !=
                PELVOR_OK)
                state.SkipWithError("unpack failed");
        }
        else
        {
            (kernels->*format.kernel)(src.data(), kPixels, dst.data());
        }
        // Together with the clobber, this makes the compiler treat the output as read, so the
        // stores can't be dropped.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    // At 12 bits, 5013504 pixels give 7520256 bytes read plus 10027008 written per iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(srcBytes + kPixels * 2));
}

} // namespace

BENCHMARK_CAPTURE(unpack, Mono10p_dispatched, kMono10p, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unpack, Mono12p_dispatched, kMono12p, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unpack, Mono12Packed_dispatched, kMono12Packed, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unpack, Mono10Packed_dispatched, kMono10Packed, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unpack, Mono10p_scalar, kMono10p, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unpack, Mono12p_scalar, kMono12p, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unpack, Mono12Packed_scalar, kMono12Packed, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unpack, Mono10p_ssse3, kMono10p, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unpack, Mono12p_ssse3, kMono12p, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unpack, Mono12Packed_ssse3, kMono12Packed, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unpack, Mono10p_avx2, kMono10p, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unpack, Mono12p_avx2, kMono12p, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unpack, Mono12Packed_avx2, kMono12Packed, 3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
