#include "pelvor/Pelvor.h"

#include "unpack_kernels.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <cstdint>
#include <limits>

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
};
constexpr BayerCodes kRG{cv::COLOR_BayerBG2RGB, cv::COLOR_BayerBG2RGB_EA, cv::COLOR_BayerBG2RGB_VNG};
constexpr BayerCodes kBG{cv::COLOR_BayerRG2RGB, cv::COLOR_BayerRG2RGB_EA, cv::COLOR_BayerRG2RGB_VNG};
constexpr BayerCodes kGB{cv::COLOR_BayerGR2RGB, cv::COLOR_BayerGR2RGB_EA, cv::COLOR_BayerGR2RGB_VNG};
constexpr BayerCodes kGR{cv::COLOR_BayerGB2RGB, cv::COLOR_BayerGB2RGB_EA, cv::COLOR_BayerGB2RGB_VNG};

int demosaic(const BayerCodes& codes, int depth, const std::uint8_t* src, std::size_t width,
             std::size_t height, int linePadding, std::uint8_t* dst, int algorithm)
{
    if (algorithm < PELVOR_BILINEAR || algorithm > PELVOR_VNG)
        return PELVOR_BAD_ALGORITHM;
    if (algorithm == PELVOR_VNG && depth != CV_8U)
        return PELVOR_BAD_ALGORITHM;
    const std::size_t sampleBytes = depth == CV_8U ? 1 : 2;
    if (linePadding < 0 || linePadding % static_cast<int>(sampleBytes) != 0)
        return PELVOR_INVALID_ARGUMENT;
    std::size_t pixels = 0;
    if (!pixelCount(width, height, pixels))
        return PELVOR_BAD_SIZE;
    if (pixels == 0)
        return PELVOR_OK;
    if (width < 2 || height < 2 || width > INT_MAX / 8 || height > INT_MAX)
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
        cv::cvtColor(needsContiguous ? source.clone() : source, destination, code, 3);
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
