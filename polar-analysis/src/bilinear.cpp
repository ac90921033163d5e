/*
 * Estimates, at each output position, the centre sample of a 3 x 3 neighbourhood of the mosaic and
 * the means of its horizontal, vertical and diagonal neighbours. These four values form the kernel
 * images K1 to K4, which do not depend on the polarizer pattern. convolveAll makes them for the
 * whole frame and demodulate then picks from them by pixel position, while the tiled demosaic
 * calls convolveRow directly, one row at a time.
 */
#include "pfa/bilinear.h"

#include "pfa/demodulation.h"

#include "rowclones.h"

#include <cstdint>

namespace pfa::Bilinear
{

namespace
{
// Sums are formed in 32 bits, then truncated by the shift.
// The outputs never overlap the raw rows; saying so (restrict) lets the loop vectorise.
template <typename T>
KELVA_ROW_BODY void convolveRowBody(const T* __restrict top, const T* __restrict mid, const T* __restrict bottom,
                                    int cols, T* __restrict d2, T* __restrict d3, T* __restrict d4)
{
    // Samples j to j + 2 are read, so each raw row must hold at least cols + 2 of them. Samples
    // two apart in a row or column lie behind the same polarizer angle, which is why they can be
    // averaged.
    for (int j = 0; j < cols; ++j)
    {
        d2[j] = static_cast<T>((std::uint32_t(mid[j]) + mid[j + 2]) >> 1);
        d3[j] = static_cast<T>((std::uint32_t(top[j + 1]) + bottom[j + 1]) >> 1);
        // Corners 10, 11, 12 and 14 give 47 >> 2 = 11.
        d4[j] = static_cast<T>((std::uint32_t(top[j]) + top[j + 2] + bottom[j] + bottom[j + 2]) >> 2);
    }
}

KELVA_ROW_CLONES void convolveRow8(const std::uint8_t* top, const std::uint8_t* mid, const std::uint8_t* bottom,
                                   int cols, std::uint8_t* d2, std::uint8_t* d3, std::uint8_t* d4)
{
    convolveRowBody(top, mid, bottom, cols, d2, d3, d4);
}

KELVA_ROW_CLONES void convolveRow16(const std::uint16_t* top, const std::uint16_t* mid, const std::uint16_t* bottom,
                                    int cols, std::uint16_t* d2, std::uint16_t* d3, std::uint16_t* d4)
{
    convolveRowBody(top, mid, bottom, cols, d2, d3, d4);
}
} // namespace

template <typename T> void convolveRow(const T* top, const T* mid, const T* bottom, int cols, T* d2, T* d3, T* d4)
{
    if constexpr (sizeof(T) == 1)
        convolveRow8(top, mid, bottom, cols, d2, d3, d4);
    else
        convolveRow16(top, mid, bottom, cols, d2, d3, d4);
}
// The template is defined in this source file, so callers elsewhere can link only to the sample
// types instantiated here.
template void convolveRow<std::uint8_t>(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int,
                                        std::uint8_t*, std::uint8_t*, std::uint8_t*);
template void convolveRow<std::uint16_t>(const std::uint16_t*, const std::uint16_t*, const std::uint16_t*,
                                         int, std::uint16_t*, std::uint16_t*, std::uint16_t*);

namespace
{
template <typename T> void convolve(const cv::Mat& raw, cv::Mat& k2, cv::Mat& k3, cv::Mat& k4)
{
    forEachRow(k2,
               [&](int i)
               {
                   convolveRow(raw.ptr<T>(i), raw.ptr<T>(i + 1), raw.ptr<T>(i + 2), k2.cols, k2.ptr<T>(i),
                               k3.ptr<T>(i), k4.ptr<T>(i));
               });
}
} // namespace

void convolveAll(const cv::Mat& raw, cv::Mat& k1, cv::Mat& k2, cv::Mat& k3, cv::Mat& k4)
{
    checkRawType(raw);
    checkNeighbourhood(raw, 4, "bilinear");
    // A 4 x 4 raw matrix, the smallest accepted, gives 1 x 1 kernel images.
    const int rows = raw.rows - 3, cols = raw.cols - 3;
    // K1 is the centre sample itself.
    k1 = raw(cv::Range(1, 1 + rows), cv::Range(1, 1 + cols));
    k2.create(rows, cols, raw.type());
    k3.create(rows, cols, raw.type());
    k4.create(rows, cols, raw.type());
    if (raw.depth() == CV_8U)
        convolve<std::uint8_t>(raw, k2, k3, k4);
    else
        convolve<std::uint16_t>(raw, k2, k3, k4);
}

DemodulationMap demodulationMap()
{
    // At output (0, 0) the centre is raw (1, 1), the bottom-right cell, so reference angle 0 has
    // code 4, which _getComponent turns into K1 there. Reference angle 1, the top-right cell, has
    // code 2 and starts on K3, the vertical mean.
    return DemodulationMap{{4, 2, 1, 3}};
}

void demodulate(const cv::Mat& k1, const cv::Mat& k2, const cv::Mat& k3, const cv::Mat& k4, int rawRows,
                int rawCols, int rawType, Polarization::Angle referenceAngle, cv::Mat& out)
{
    if (rawType != CV_8UC1 && rawType != CV_16UC1)
        CV_Error(cv::Error::StsUnsupportedFormat, "kernel images must be CV_8U or CV_16U");
    const int code = demodulationMap()[referenceAngle];
    out.create(rawRows - 3, rawCols - 3, rawType);
    selectFromKernels(k1, k2, k3, k4, code, out);
}

} // namespace pfa::Bilinear
