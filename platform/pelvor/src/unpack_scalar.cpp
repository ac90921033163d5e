/*
 * Decodes packed 10- and 12-bit pixels with plain shifts and masks, and chooses the kernel table
 * for the running CPU. The vector variants pass the pixels left after their last block to these
 * functions, so a run given here may be such a remainder. The CPU is tested on the first call of
 * bestKernels, and later calls return the same table.
 */
#include "unpack_kernels.h"

namespace pelvor::detail
{

namespace
{
void mono10p(const std::uint8_t* src, std::size_t pixels, std::uint16_t* dst)
{
    for (std::size_t k = 0; k < pixels; ++k)
    {
        const std::size_t bit = 10 * k;
        const std::size_t byte = bit / 8;
        // 10 bits starting at bit 0, 2, 4 or 6 always span exactly two bytes.
        const unsigned pair = src[byte] | (unsigned(src[byte + 1]) << 8);
        dst[k] = static_cast<std::uint16_t>((pair >> (bit % 8)) & 0x3FF);
    }
}

void mono12p(const std::uint8_t* src, std::size_t pixels, std::uint16_t* dst)
{
    for (std::size_t k = 0; k < pixels; ++k)
    {
        const std::size_t bit = 12 * k;
        const std::size_t byte = bit / 8;
        // A pixel starts at bit 0 or 4 of its byte. For bytes 21 43 65, pixel 1 starts at bit 12,
        // the pair is 0x6543 and the shift by 4 gives 0x654.
        const unsigned pair = src[byte] | (unsigned(src[byte + 1]) << 8);
        dst[k] = static_cast<std::uint16_t>((pair >> (bit % 8)) & 0xFFF);
    }
}

void mono10Packed(const std::uint8_t* src, std::size_t pixels, std::uint16_t* dst)
{
    std::size_t k = 0;
    for (; k + 1 < pixels; k += 2, src += 3)
    {
        dst[k] = static_cast<std::uint16_t>((src[0] << 2) | (src[1] & 0x3));
        dst[k + 1] = static_cast<std::uint16_t>((src[2] << 2) | ((src[1] >> 4) & 0x3));
    }
    // An odd last pixel has two bytes, so src[2] must not be read here.
    if (k < pixels)
        dst[k] = static_cast<std::uint16_t>((src[0] << 2) | (src[1] & 0x3));
}

void mono12Packed(const std::uint8_t* src, std::size_t pixels, std::uint16_t* dst)
{
    std::size_t k = 0;
    for (; k + 1 < pixels; k += 2, src += 3)
    {
        dst[k] = static_cast<std::uint16_t>((src[0] << 4) | (src[1] & 0xF));
        dst[k + 1] = static_cast<std::uint16_t>((src[2] << 4) | (src[1] >> 4));
    }
    if (k < pixels)
        dst[k] = static_cast<std::uint16_t>((src[0] << 4) | (src[1] & 0xF));
}
} // namespace

const UnpackKernels& scalarKernels()
{
    // Filled by position, and the fields share one type, so a swapped order would still compile.
    static const UnpackKernels kernels{mono10p, mono12p, mono10Packed, mono12Packed};
    return kernels;
}

bool cpuHasSsse3()
{
    return __builtin_cpu_supports("ssse3");
}
bool cpuHasAvx2()
{
    return __builtin_cpu_supports("avx2");
}

const UnpackKernels& bestKernels()
{
    static const UnpackKernels& best = cpuHasAvx2()    ? avx2Kernels()
                                       : cpuHasSsse3() ? ssse3Kernels()
                                                       : scalarKernels();
    return best;
}

} // namespace pelvor::detail
