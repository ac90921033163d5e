// Unpacking kernels: one scalar reference and two vector variants, chosen once by CPU.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelvor::detail
{

// Unpacks `pixels` pixels from a byte-aligned packed run into 16-bit samples.
using UnpackRun = void (*)(const std::uint8_t* src, std::size_t pixels, std::uint16_t* dst);

struct UnpackKernels
{
    UnpackRun mono10p;
    UnpackRun mono12p;
    UnpackRun mono10Packed;
    UnpackRun mono12Packed;
};

const UnpackKernels& scalarKernels();
const UnpackKernels& ssse3Kernels(); // only on CPUs with SSSE3
const UnpackKernels& avx2Kernels();  // only on CPUs with AVX2
bool cpuHasSsse3();
bool cpuHasAvx2();
// The fastest set this CPU runs.
const UnpackKernels& bestKernels();

// Bytes of a packed run of `pixels` pixels at `bits` (10 or 12) bits each, rounded up.
inline std::size_t packedRunBytes(std::size_t pixels, int bits)
{
    return (pixels * static_cast<std::size_t>(bits) + 7) / 8;
}

} // namespace pelvor::detail
