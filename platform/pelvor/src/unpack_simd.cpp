// Vector unpacking. Every packing becomes: one byte shuffle that gives each 16-bit lane the two
// bytes its pixel lies in, then shifts and masks per lane. A 128-bit block yields 8 pixels from
// 10 (10p) or 12 bytes; the AVX2 variant runs two blocks, one per 128-bit half. The loads read
// 16 bytes per block, so the loop stops while a full load still lies inside the packed run and
// the scalar kernel finishes the rest.
#include "unpack_kernels.h"

#include <immintrin.h>

namespace pelvor::detail
{

namespace
{

// Byte pairs per 16-bit lane, and the per-lane constants of each packing.
struct Layout
{
    int blockBytes; // packed bytes per 8 pixels
    alignas(16) std::uint8_t shuffle[16];
};

constexpr Layout k10p{10, {0, 1, 1, 2, 2, 3, 3, 4, 5, 6, 6, 7, 7, 8, 8, 9}};
constexpr Layout k12p{12, {0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11}};
// GigE Vision packed: the even pixel's lane is (low byte = shared byte, high = its high bits),
// the odd pixel's lane (low = shared byte, high = its high bits).
constexpr Layout kPacked{12, {1, 0, 1, 2, 4, 3, 4, 5, 7, 6, 7, 8, 10, 9, 10, 11}};

// ---- SSSE3 ----

__attribute__((target("ssse3"))) inline __m128i load128(const std::uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("ssse3"))) inline __m128i decode10p(__m128i v)
{
    // Lane k of a group of four holds the pixel at bit offset 2k: shift it to the top, then down.
    const __m128i toTop = _mm_setr_epi16(64, 16, 4, 1, 64, 16, 4, 1);
    return _mm_srli_epi16(_mm_mullo_epi16(v, toTop), 6);
}

__attribute__((target("ssse3"))) inline __m128i decode12p(__m128i v)
{
    const __m128i even = _mm_setr_epi16(0x0FFF, 0, 0x0FFF, 0, 0x0FFF, 0, 0x0FFF, 0);
    const __m128i odd = _mm_setr_epi16(0, -1, 0, -1, 0, -1, 0, -1);
    return _mm_or_si128(_mm_and_si128(v, even), _mm_and_si128(_mm_srli_epi16(v, 4), odd));
}

__attribute__((target("ssse3"))) inline __m128i decode12Packed(__m128i v)
{
    // even lane b0:b1 -> b0 << 4 | b1 & 0xF; odd lane b2:b1 -> b2 << 4 | b1 >> 4
    const __m128i high = _mm_setr_epi16(0x0FF0, -1, 0x0FF0, -1, 0x0FF0, -1, 0x0FF0, -1);
    const __m128i low = _mm_setr_epi16(0x000F, 0, 0x000F, 0, 0x000F, 0, 0x000F, 0);
    return _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 4), high), _mm_and_si128(v, low));
}

__attribute__((target("ssse3"))) inline __m128i decode10Packed(__m128i v)
{
    // even lane b0:b1 -> b0 << 2 | b1 & 3; odd lane b2:b1 -> b2 << 2 | (b1 >> 4) & 3
    const __m128i high = _mm_set1_epi16(0x03FC);
    const __m128i evenLow = _mm_setr_epi16(3, 0, 3, 0, 3, 0, 3, 0);
    const __m128i oddLow = _mm_setr_epi16(0, 3, 0, 3, 0, 3, 0, 3);
    const __m128i low = _mm_or_si128(_mm_and_si128(v, evenLow), _mm_and_si128(_mm_srli_epi16(v, 4), oddLow));
    return _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 6), high), low);
}

template <const Layout& L, __m128i (*Decode)(__m128i), UnpackRun UnpackKernels::*Tail>
__attribute__((target("ssse3"))) void runSsse3(const std::uint8_t* src, std::size_t pixels,
                                               std::uint16_t* dst)
{
    const std::size_t bytes = packedRunBytes(pixels, L.blockBytes == 10 ? 10 : 12);
    const __m128i shuffle = load128(L.shuffle);
    std::size_t done = 0, offset = 0;
    while (done + 8 <= pixels && offset + 16 <= bytes)
    {
        const __m128i v = _mm_shuffle_epi8(load128(src + offset), shuffle);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + done), Decode(v));
        done += 8;
        offset += L.blockBytes;
    }
    (scalarKernels().*Tail)(src + offset, pixels - done, dst + done);
}

// ---- AVX2 ----

__attribute__((target("avx2"))) inline __m256i load2x128(const std::uint8_t* p, int second)
{
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + second));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

__attribute__((target("avx2"))) inline __m256i decode10p(__m256i v)
{
    const __m256i toTop = _mm256_setr_epi16(64, 16, 4, 1, 64, 16, 4, 1, 64, 16, 4, 1, 64, 16, 4, 1);
    return _mm256_srli_epi16(_mm256_mullo_epi16(v, toTop), 6);
}

__attribute__((target("avx2"))) inline __m256i decode12p(__m256i v)
{
    // odd lanes take the shifted value, even lanes the masked one
    return _mm256_blend_epi16(_mm256_and_si256(v, _mm256_set1_epi16(0x0FFF)), _mm256_srli_epi16(v, 4), 0xAA);
}

__attribute__((target("avx2"))) inline __m256i decode12Packed(__m256i v)
{
    const __m256i shifted = _mm256_srli_epi16(v, 4);
    const __m256i even = _mm256_or_si256(_mm256_and_si256(shifted, _mm256_set1_epi16(0x0FF0)),
                                         _mm256_and_si256(v, _mm256_set1_epi16(0x000F)));
    return _mm256_blend_epi16(even, shifted, 0xAA);
}

__attribute__((target("avx2"))) inline __m256i decode10Packed(__m256i v)
{
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 6), _mm256_set1_epi16(0x03FC));
    const __m256i low = _mm256_blend_epi16(v, _mm256_srli_epi16(v, 4), 0xAA);
    return _mm256_or_si256(high, _mm256_and_si256(low, _mm256_set1_epi16(3)));
}

template <const Layout& L, __m256i (*Decode)(__m256i), UnpackRun UnpackKernels::*Tail>
__attribute__((target("avx2"))) void runAvx2(const std::uint8_t* src, std::size_t pixels, std::uint16_t* dst)
{
    const std::size_t bytes = packedRunBytes(pixels, L.blockBytes == 10 ? 10 : 12);
    const __m128i shuffle128 = _mm_load_si128(reinterpret_cast<const __m128i*>(L.shuffle));
    const __m256i shuffle = _mm256_broadcastsi128_si256(shuffle128);
    const std::size_t step = 2 * static_cast<std::size_t>(L.blockBytes);
    std::size_t done = 0, offset = 0;
    // Two blocks per step, unrolled twice so that loads of the next step overlap the stores.
    while (done + 32 <= pixels && offset + step + L.blockBytes + 16 <= bytes)
    {
        const __m256i a = _mm256_shuffle_epi8(load2x128(src + offset, L.blockBytes), shuffle);
        const __m256i b = _mm256_shuffle_epi8(load2x128(src + offset + step, L.blockBytes), shuffle);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + done), Decode(a));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + done + 16), Decode(b));
        done += 32;
        offset += 2 * step;
    }
    while (done + 16 <= pixels && offset + L.blockBytes + 16 <= bytes)
    {
        const __m256i a = _mm256_shuffle_epi8(load2x128(src + offset, L.blockBytes), shuffle);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + done), Decode(a));
        done += 16;
        offset += step;
    }
    (scalarKernels().*Tail)(src + offset, pixels - done, dst + done);
}

} // namespace

const UnpackKernels& ssse3Kernels()
{
    static const UnpackKernels kernels{runSsse3<k10p, decode10p, &UnpackKernels::mono10p>,
                                       runSsse3<k12p, decode12p, &UnpackKernels::mono12p>,
                                       runSsse3<kPacked, decode10Packed, &UnpackKernels::mono10Packed>,
                                       runSsse3<kPacked, decode12Packed, &UnpackKernels::mono12Packed>};
    return kernels;
}

const UnpackKernels& avx2Kernels()
{
    static const UnpackKernels kernels{runAvx2<k10p, decode10p, &UnpackKernels::mono10p>,
                                       runAvx2<k12p, decode12p, &UnpackKernels::mono12p>,
                                       runAvx2<kPacked, decode10Packed, &UnpackKernels::mono10Packed>,
                                       runAvx2<kPacked, decode12Packed, &UnpackKernels::mono12Packed>};
    return kernels;
}

} // namespace pelvor::detail
