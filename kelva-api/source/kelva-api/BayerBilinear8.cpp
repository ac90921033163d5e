#include "BayerBilinear8.h"

#include <opencv2/core.hpp>

#include <immintrin.h>

#include <array>
#include <cstring>

namespace Kelva
{

namespace
{
constexpr int kGreen = 1;

// One interior pixel (1 <= x <= width - 2) of row b, with a above and c below.
inline void Pixel(const uint8_t* a, const uint8_t* b, const uint8_t* c, size_t x, const int (&row)[2],
                  const int (&next)[2], uint8_t* out)
{
    const int colour = row[x & 1];
    if (colour == kGreen)
    {
        out[kGreen] = b[x];
        out[row[(x + 1) & 1]] = static_cast<uint8_t>((b[x - 1] + b[x + 1] + 1) >> 1);
        out[next[x & 1]] = static_cast<uint8_t>((a[x] + c[x] + 1) >> 1);
        return;
    }
    out[colour] = b[x];
    out[kGreen] = static_cast<uint8_t>((a[x] + c[x] + b[x - 1] + b[x + 1] + 2) >> 2);
    out[2 - colour] = static_cast<uint8_t>((a[x - 1] + a[x + 1] + c[x - 1] + c[x + 1] + 2) >> 2);
}

// pshufb masks that scatter 16 samples of one channel into the three 16-byte chunks of 16 RGB
// pixels, the same for both 128-bit lanes.
struct InterleaveMasks
{
    alignas(32) uint8_t bytes[3][3][32]; // [chunk][channel][byte]
    InterleaveMasks()
    {
        for (int chunk = 0; chunk < 3; ++chunk)
            for (int channel = 0; channel < 3; ++channel)
                for (int j = 0; j < 32; ++j)
                {
                    const int at = 16 * chunk + j % 16;
                    bytes[chunk][channel][j] = at % 3 == channel ? static_cast<uint8_t>(at / 3) : 0x80;
                }
    }
};
const InterleaveMasks kMasks;

__attribute__((target("avx2"))) inline __m256i Load(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// (p + q + r + s + 2) >> 2 per byte, in 16 bits.
__attribute__((target("avx2"))) inline __m256i Mean4(__m256i p, __m256i q, __m256i r, __m256i s)
{
    const __m256i zero = _mm256_setzero_si256(), two = _mm256_set1_epi16(2);
    __m256i low = _mm256_add_epi16(_mm256_unpacklo_epi8(p, zero), _mm256_unpacklo_epi8(q, zero));
    low = _mm256_add_epi16(low, _mm256_add_epi16(_mm256_unpacklo_epi8(r, zero), _mm256_unpacklo_epi8(s, zero)));
    low = _mm256_srli_epi16(_mm256_add_epi16(low, two), 2);
    __m256i high = _mm256_add_epi16(_mm256_unpackhi_epi8(p, zero), _mm256_unpackhi_epi8(q, zero));
    high = _mm256_add_epi16(high, _mm256_add_epi16(_mm256_unpackhi_epi8(r, zero), _mm256_unpackhi_epi8(s, zero)));
    high = _mm256_srli_epi16(_mm256_add_epi16(high, two), 2);
    return _mm256_packus_epi16(low, high);
}

// 32 pixels of three channels as 96 bytes of RGB.
__attribute__((target("avx2"))) inline void StoreRgb(uint8_t* dst, const __m256i (&channel)[3])
{
    __m256i chunk[3];
    for (int c = 0; c < 3; ++c)
    {
        __m256i bytes = _mm256_setzero_si256();
        for (int ch = 0; ch < 3; ++ch)
            bytes = _mm256_or_si256(bytes, _mm256_shuffle_epi8(channel[ch], Load(kMasks.bytes[c][ch])));
        chunk[c] = bytes;
    }
    // Lane 0 holds pixels 0-15, lane 1 pixels 16-31.
    auto* out = reinterpret_cast<__m256i*>(dst);
    _mm256_storeu_si256(out, _mm256_permute2x128_si256(chunk[0], chunk[1], 0x20));
    _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(chunk[2], chunk[0], 0x30));
    _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(chunk[1], chunk[2], 0x31));
}

// Interior row y (1 <= y <= height - 2) and its two border pixels.
__attribute__((target("avx2"))) void Row(const uint8_t* source, size_t width, size_t y, const BayerColours& colours,
                                         uint8_t* destination)
{
    const uint8_t* a = source + (y - 1) * width;
    const uint8_t* b = a + width;
    const uint8_t* c = b + width;
    uint8_t* out = destination + y * width * 3;
    const int(&row)[2] = colours.at[y & 1];
    const int(&next)[2] = colours.at[(y + 1) & 1];

    // Per column parity, which neighbourhood value each channel takes: the green site keeps its
    // sample for green, takes the row neighbours' mean for their colour and the column
    // neighbours' mean for the third; the other site keeps its sample, takes the cross mean for
    // green and the diagonal mean for the third.
    const bool evenGreen = row[0] == kGreen;
    const int rowColour = evenGreen ? row[1] : row[0];
    const int third = 2 - rowColour;
    size_t x = 1;
    // Lanes at odd columns (x is odd at every block start).
    const __m256i oddColumns = _mm256_set1_epi16(0x00FF);
    for (; x + 33 <= width; x += 32)
    {
        const __m256i centre = Load(b + x), left = Load(b + x - 1), right = Load(b + x + 1);
        const __m256i up = Load(a + x), down = Load(c + x);
        const __m256i across = _mm256_avg_epu8(left, right), along = _mm256_avg_epu8(up, down);
        const __m256i cross = Mean4(up, down, left, right);
        const __m256i diagonal = Mean4(Load(a + x - 1), Load(a + x + 1), Load(c + x - 1), Load(c + x + 1));
        // blendv(even, odd, mask): the odd-column value where the mask is set.
        __m256i channel[3];
        if (evenGreen)
        {
            channel[kGreen] = _mm256_blendv_epi8(centre, cross, oddColumns);
            channel[rowColour] = _mm256_blendv_epi8(across, centre, oddColumns);
            channel[third] = _mm256_blendv_epi8(along, diagonal, oddColumns);
        }
        else
        {
            channel[kGreen] = _mm256_blendv_epi8(cross, centre, oddColumns);
            channel[rowColour] = _mm256_blendv_epi8(centre, across, oddColumns);
            channel[third] = _mm256_blendv_epi8(diagonal, along, oddColumns);
        }
        StoreRgb(out + 3 * x, channel);
    }
    for (; x + 1 < width; ++x)
        Pixel(a, b, c, x, row, next, out + 3 * x);
    std::memcpy(out, out + 3, 3);
    std::memcpy(out + 3 * (width - 1), out + 3 * (width - 2), 3);
}
} // namespace

bool BayerBilinear8Available()
{
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

bool DemosaicBayerBilinear8(const uint8_t* source, size_t width, size_t height, const BayerColours& colours,
                            uint8_t* destination)
{
    if (!BayerBilinear8Available() || width < 3 || height < 3 || source == nullptr || destination == nullptr ||
        width > static_cast<size_t>(INT32_MAX) / 3 || height > static_cast<size_t>(INT32_MAX))
        return false;
    const int interior = static_cast<int>(height - 2);
    // Stripes of about 64 K pixels, as the pixel library cuts them.
    const double stripes = static_cast<double>(width) * static_cast<double>(height) / 65536.0;
    cv::parallel_for_(
        cv::Range(1, interior + 1),
        [&](const cv::Range& rows)
        {
            for (int y = rows.start; y < rows.end; ++y)
                Row(source, width, static_cast<size_t>(y), colours, destination);
        },
        stripes);
    const size_t rowBytes = width * 3;
    std::memcpy(destination, destination + rowBytes, rowBytes);
    std::memcpy(destination + (height - 1) * rowBytes, destination + (height - 2) * rowBytes, rowBytes);
    return true;
}

} // namespace Kelva
