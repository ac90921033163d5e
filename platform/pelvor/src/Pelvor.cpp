#include "pelvor/Pelvor.h"

#include "unpack_kernels.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <vector>

namespace
{

using pelvor::detail::UnpackKernels;
using pelvor::detail::UnpackRun;

constexpr std::size_t kMaxSize = std::numeric_limits<std::size_t>::max();

// w * h pixels, or false when that (or 16 bits of each) does not fit a size_t.
bool pixelCount(std::size_t width, std::size_t height, std::size_t& pixels)
{
    if (height != 0 && width > kMaxSize / height)
        return false;
    pixels = width * height;
    return pixels <= kMaxSize / 16;
}

int unpack(UnpackRun UnpackKernels::*kind, int bits, const std::uint8_t* src, std::size_t width,
           std::size_t height, int linePadding, std::uint8_t* dst)
{
    if (linePadding < 0)
        return PELVOR_INVALID_ARGUMENT;
    std::size_t pixels = 0;
    if (!pixelCount(width, height, pixels))
        return PELVOR_BAD_SIZE;
    if (pixels == 0)
        return PELVOR_OK;
    if (!src || !dst)
        return PELVOR_INVALID_ARGUMENT;
    if (PelvorPackedImageSize(width, height, linePadding, bits) == 0)
        return PELVOR_BAD_SIZE;
    const UnpackRun run = pelvor::detail::bestKernels().*kind;
    auto* out = reinterpret_cast<std::uint16_t*>(dst);
    if (linePadding == 0)
    {
        run(src, pixels, out);
        return PELVOR_OK;
    }
    const std::size_t rowBytes = pelvor::detail::packedRunBytes(width, bits) + linePadding;
    for (std::size_t y = 0; y < height; ++y)
        run(src + y * rowBytes, width, out + y * width);
    return PELVOR_OK;
}

// OpenCV names a Bayer layout by the second row's second and third pixels, one cell further
// in than the PFNC names; all codes give red, green, blue order.
struct BayerCodes
{
    int bilinear, edgeAware, vng;
    int colourAt[2][2]; // 0 red, 1 green, 2 blue at [row parity][column parity]
};
constexpr BayerCodes kRG{
    cv::COLOR_BayerBG2RGB, cv::COLOR_BayerBG2RGB_EA, cv::COLOR_BayerBG2RGB_VNG, {{0, 1}, {1, 2}}};
constexpr BayerCodes kBG{
    cv::COLOR_BayerRG2RGB, cv::COLOR_BayerRG2RGB_EA, cv::COLOR_BayerRG2RGB_VNG, {{2, 1}, {1, 0}}};
constexpr BayerCodes kGB{
    cv::COLOR_BayerGR2RGB, cv::COLOR_BayerGR2RGB_EA, cv::COLOR_BayerGR2RGB_VNG, {{1, 2}, {0, 1}}};
constexpr BayerCodes kGR{
    cv::COLOR_BayerGB2RGB, cv::COLOR_BayerGB2RGB_EA, cv::COLOR_BayerGB2RGB_VNG, {{1, 0}, {2, 1}}};

// Variable number of gradients for 16-bit samples (OpenCV offers it for 8 bits only). For each
// pixel at least two away from the border: eight directional gradients over the 5 x 5
// neighbourhood, each a sum of differences between samples of one colour two steps apart along
// the direction (the two nearest pairs whole, four flanking pairs at half weight); the
// directions whose gradient is at most 1.5 min + 0.5 (max - min) are chosen; each chosen
// direction contributes the mean of every colour over the 3 x 3 block one step that way; a
// missing colour is the pixel's own sample plus the mean difference between that colour and the
// pixel's colour over the chosen blocks. `rgb` holds a bilinear result that keeps the border.
void vngInterior16(const cv::Mat& raw, const int (&colourAt)[2][2], cv::Mat& rgb)
{
    struct Step
    {
        int dy, dx;
    };
    // Directions, each with the two unit steps that flank it (perpendicular for the four
    // axes, back towards the centre for the diagonals).
    struct Direction
    {
        Step d, flank1, flank2;
    };
    static const Direction directions[8] = {{{-1, 0}, {0, -1}, {0, 1}}, {{1, 0}, {0, -1}, {0, 1}},
                                            {{0, -1}, {-1, 0}, {1, 0}}, {{0, 1}, {-1, 0}, {1, 0}},
                                            {{-1, 1}, {1, 0}, {0, -1}}, {{-1, -1}, {1, 0}, {0, 1}},
                                            {{1, 1}, {-1, 0}, {0, -1}}, {{1, -1}, {-1, 0}, {0, 1}}};
    const int rows = raw.rows, cols = raw.cols;
    if (rows < 5 || cols < 5)
        return;
    // Rows of the source (offset -2 .. 2 from the output row) and 3 x 3 block means by colour,
    // computed once per block centre for the rows a worker needs.
    cv::parallel_for_(
        cv::Range(2, rows - 2),
        [&](const cv::Range& range)
        {
            const int firstBlockRow = range.start - 1, blockRows = range.end - range.start + 2;
            std::vector<float> means(static_cast<std::size_t>(blockRows) * cols * 3);
            auto meansAt = [&](int by, int bx)
            { return &means[(static_cast<std::size_t>(by - firstBlockRow) * cols + bx) * 3]; };
            for (int by = firstBlockRow; by < firstBlockRow + blockRows; ++by)
                for (int bx = 1; bx < cols - 1; ++bx)
                {
                    float sum[3] = {0, 0, 0};
                    int count[3] = {0, 0, 0};
                    for (int sy = by - 1; sy <= by + 1; ++sy)
                    {
                        const std::uint16_t* row = raw.ptr<std::uint16_t>(sy);
                        for (int sx = bx - 1; sx <= bx + 1; ++sx)
                        {
                            const int colour = colourAt[sy & 1][sx & 1];
                            sum[colour] += row[sx];
                            ++count[colour];
                        }
                    }
                    float* m = meansAt(by, bx);
                    for (int c = 0; c < 3; ++c)
                        m[c] = sum[c] / static_cast<float>(count[c]);
                }
            for (int y = range.start; y < range.end; ++y)
            {
                const std::uint16_t* rowAt[5];
                for (int k = 0; k < 5; ++k)
                    rowAt[k] = raw.ptr<std::uint16_t>(y + k - 2);
                auto* out = rgb.ptr<std::uint16_t>(y);
                const int own = colourAt[y & 1][0], ownOdd = colourAt[y & 1][1];
                for (int x = 2; x < cols - 2; ++x)
                {
                    auto at = [&](int dy, int dx) -> int { return rowAt[dy + 2][x + dx]; };
                    // Gradients doubled, so the half-weight pairs stay integers.
                    int gradient[8];
                    int low = std::numeric_limits<int>::max(), high = 0;
                    for (int k = 0; k < 8; ++k)
                    {
                        const Direction& dir = directions[k];
                        const Step d = dir.d;
                        int g = 2 * (std::abs(at(d.dy, d.dx) - at(-d.dy, -d.dx)) +
                                     std::abs(at(2 * d.dy, 2 * d.dx) - at(0, 0)));
                        for (const Step f : {dir.flank1, dir.flank2})
                            g += std::abs(at(d.dy + f.dy, d.dx + f.dx) - at(-d.dy + f.dy, -d.dx + f.dx)) +
                                 std::abs(at(2 * d.dy + f.dy, 2 * d.dx + f.dx) - at(f.dy, f.dx));
                        gradient[k] = g;
                        low = std::min(low, g);
                        high = std::max(high, g);
                    }
                    // 1.5 min + 0.5 (max - min), doubled.
                    const int threshold2 = 3 * low + (high - low);
                    float sums[3] = {0, 0, 0};
                    int chosen = 0;
                    for (int k = 0; k < 8; ++k)
                    {
                        if (2 * gradient[k] > threshold2)
                            continue;
                        ++chosen;
                        const float* m = meansAt(y + directions[k].d.dy, x + directions[k].d.dx);
                        sums[0] += m[0], sums[1] += m[1], sums[2] += m[2];
                    }
                    const int colour = x & 1 ? ownOdd : own;
                    const float sample = static_cast<float>(at(0, 0));
                    for (int c = 0; c < 3; ++c)
                    {
                        float value = c == colour ? sample : sample + (sums[c] - sums[colour]) / chosen;
                        value = std::min(65535.0f, std::max(0.0f, value));
                        out[3 * x + c] = static_cast<std::uint16_t>(std::lround(value));
                    }
                }
            }
        });
}

constexpr std::size_t kMinDemosaicSide = 3;

int demosaic(const BayerCodes& codes, int depth, const std::uint8_t* src, std::size_t width,
             std::size_t height, int linePadding, std::uint8_t* dst, int algorithm)
{
    if (algorithm < PELVOR_BILINEAR || algorithm > PELVOR_VNG)
        return PELVOR_BAD_ALGORITHM;
    const std::size_t sampleBytes = depth == CV_8U ? 1 : 2;
    if (linePadding < 0 || linePadding % static_cast<int>(sampleBytes) != 0)
        return PELVOR_INVALID_ARGUMENT;
    std::size_t pixels = 0;
    if (!pixelCount(width, height, pixels))
        return PELVOR_BAD_SIZE;
    if (pixels == 0)
        return PELVOR_OK;
    // Under 3 x 3 there is no neighbour of every colour to interpolate from: the conversion
    // would answer an all-zero image.
    if (width < kMinDemosaicSide || height < kMinDemosaicSide || width > INT_MAX / 8 || height > INT_MAX)
        return PELVOR_BAD_SIZE;
    if (!src || !dst)
        return PELVOR_INVALID_ARGUMENT;
    const int code = algorithm == PELVOR_BILINEAR     ? codes.bilinear
                     : algorithm == PELVOR_EDGE_AWARE ? codes.edgeAware
                                                      : codes.vng;
    try
    {
        const cv::Mat source(static_cast<int>(height), static_cast<int>(width), CV_MAKETYPE(depth, 1),
                             const_cast<std::uint8_t*>(src), width * sampleBytes + linePadding);
        cv::Mat destination(static_cast<int>(height), static_cast<int>(width), CV_MAKETYPE(depth, 3), dst);
        // OpenCV's edge-aware path misreads sources with a row step longer than the row, so
        // padded rows are made contiguous first.
        const bool needsContiguous = algorithm == PELVOR_EDGE_AWARE && !source.isContinuous();
        const bool ownVng = algorithm == PELVOR_VNG && depth != CV_8U;
        cv::cvtColor(needsContiguous ? source.clone() : source, destination, ownVng ? codes.bilinear : code,
                     3);
        if (ownVng)
            vngInterior16(source, codes.colourAt, destination);
        // cvtColor writes into a destination of the right size and type; anything else would
        // have left the caller's buffer unwritten.
        if (destination.data != dst)
            return PELVOR_INTERNAL_ERROR;
    }
    catch (...)
    {
        return PELVOR_INTERNAL_ERROR;
    }
    return PELVOR_OK;
}

} // namespace

extern "C"
{

    size_t PelvorPackedImageSize(size_t width, size_t height, int linePadding, int bitsPerPixel)
    {
        if ((bitsPerPixel != 10 && bitsPerPixel != 12) || linePadding < 0)
            return 0;
        std::size_t pixels = 0;
        if (!pixelCount(width, height, pixels))
            return 0;
        if (linePadding == 0)
            return pelvor::detail::packedRunBytes(pixels, bitsPerPixel);
        const std::size_t rowBytes = pelvor::detail::packedRunBytes(width, bitsPerPixel) + linePadding;
        if (height != 0 && rowBytes > kMaxSize / height)
            return 0;
        return rowBytes * height;
    }

    int UnpackMono10P(const uint8_t* src, size_t width, size_t height, int linePadding, uint8_t* dst)
    {
        return unpack(&UnpackKernels::mono10p, 10, src, width, height, linePadding, dst);
    }

    int UnpackMono10Packed(const uint8_t* src, size_t width, size_t height, int linePadding, uint8_t* dst)
    {
        return unpack(&UnpackKernels::mono10Packed, 12, src, width, height, linePadding, dst);
    }

    int UnpackMono12P(const uint8_t* src, size_t width, size_t height, int linePadding, uint8_t* dst)
    {
        return unpack(&UnpackKernels::mono12p, 12, src, width, height, linePadding, dst);
    }

    int UnpackMono12Packed(const uint8_t* src, size_t width, size_t height, int linePadding, uint8_t* dst)
    {
        return unpack(&UnpackKernels::mono12Packed, 12, src, width, height, linePadding, dst);
    }

    int DemosaicBayerGR8(const uint8_t* src, size_t width, size_t height, uint8_t* dst, int algorithm)
    {
        return demosaic(kGR, CV_8U, src, width, height, 0, dst, algorithm);
    }

    int DemosaicBayerRG8(const uint8_t* src, size_t width, size_t height, uint8_t* dst, int algorithm)
    {
        return demosaic(kRG, CV_8U, src, width, height, 0, dst, algorithm);
    }

    int DemosaicBayerGB8(const uint8_t* src, size_t width, size_t height, uint8_t* dst, int algorithm)
    {
        return demosaic(kGB, CV_8U, src, width, height, 0, dst, algorithm);
    }

    int DemosaicBayerBG8(const uint8_t* src, size_t width, size_t height, uint8_t* dst, int algorithm)
    {
        return demosaic(kBG, CV_8U, src, width, height, 0, dst, algorithm);
    }

    int DemosaicBayerRG10(const uint8_t* src, size_t width, size_t height, int linePadding, uint8_t* dst,
                          int algorithm)
    {
        return demosaic(kRG, CV_16U, src, width, height, linePadding, dst, algorithm);
    }

    int DemosaicBayerRG12(const uint8_t* src, size_t width, size_t height, int linePadding, uint8_t* dst,
                          int algorithm)
    {
        return demosaic(kRG, CV_16U, src, width, height, linePadding, dst, algorithm);
    }

} // extern "C"
