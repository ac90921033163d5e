/*
 * Computes the 0, 45, 90 and 135 degree components of a raw mosaic with one of four algorithms.
 * _computeComponents checks its arguments and dispatches: without interpolation the four cells are
 * split apart, otherwise computeInterpolated picks the sample type and computeTiledFor the border,
 * code map and row function for computeTiled. There each output row gets its four kernel rows
 * first, and the components then select from them. componentGeometry predicts size and type
 * without touching samples, so its borders must agree with those in computeTiledFor.
 */
#include "pfa/demosaic_impl.h"

#include "pfa/bilinear.h"
#include "pfa/demodulation.h"
#include "pfa/nearestneighbour.h"
#include "pfa/none.h"
#include "pfa/weightedbilinear.h"

#include <cstdint>
#include <vector>

namespace pfa
{

namespace
{

// Rows of K1..K4 for one output row: views into the raw matrix or rows of a scratch buffer.
struct KernelRows
{
    // Entry n - 1 is the row of kernel image n as numbered by _getComponent. The pointers are
    // untyped because kernel samples may be of the raw type or float; computeTiled casts them back
    // to K.
    const void* rows[4];
};

// All four components by convolve-then-demodulate, tiled by output rows: each worker computes
// the kernel rows of its output row once into a small scratch buffer and the four
// demodulations select from them, so the kernel values are shared as in convolveAll +
// demodulate but never make a round trip through frame-sized images.
template <typename T, typename K, typename RowKernels>
void computeTiled(const cv::Mat& rawIn, PolarizationArray::Pattern pattern, cv::Mat* const byAngle[4],
                  int border, int outType, const DemodulationMap& map, RowKernels rowKernels)
{
    const cv::Mat raw = rawIn; // keeps the samples alive even if an output is the raw matrix
    checkPattern(pattern);
    const int outRows = raw.rows - border, outCols = raw.cols - border;
    cv::Mat* out[4];
    int codes[4];
    for (int k = 0; k < 4; ++k)
    {
        // Output and code are looked up by the same reference angle, so the pattern decides only
        // which component receives a result. With Pattern01, reference angle 0 is the BR cell, so
        // out[0] is i135.
        out[k] = byAngle[componentForReference(pattern, k)];
        out[k]->create(outRows, outCols, outType);
        codes[k] = map[k];
    }
    CV_Assert(!out[0]->empty());
    cv::parallel_for_(cv::Range(0, outRows),
                      [&](const cv::Range& range)
                      {
                          // One buffer per range, private to its worker and reused for each row;
                          // the weighted method fills all four parts, the others fewer. Workers
                          // write different output rows, so they need no lock.
                          std::vector<K> scratch(4 * static_cast<size_t>(outCols));
                          for (int i = range.start; i < range.end; ++i)
                          {
                              const KernelRows kernels = rowKernels(raw, i, outCols, scratch.data());
                              for (int k = 0; k < 4; ++k)
                              {
                                  const K* even =
                                      static_cast<const K*>(kernels.rows[_getComponent(0, i, codes[k]) - 1]);
                                  const K* odd =
                                      static_cast<const K*>(kernels.rows[_getComponent(1, i, codes[k]) - 1]);
                                  selectAlternating(even, odd, out[k]->ptr<K>(i), outCols);
                              }
                          }
                      });
}

// K1 to K4 are the four samples of the 2 x 2 block at (i, j), reached by moving a row pointer on
// by one. Nothing is computed, and the scratch buffer stays unused.
template <typename T> KernelRows nnRows(const cv::Mat& raw, int i, int, T*)
{
    const T* top = raw.ptr<T>(i);
    const T* bottom = raw.ptr<T>(i + 1);
    return {{top, top + 1, bottom, bottom + 1}};
}

template <typename T> KernelRows bilinearRows(const cv::Mat& raw, int i, int cols, T* scratch)
{
    const T* top = raw.ptr<T>(i);
    const T* mid = raw.ptr<T>(i + 1);
    const T* bottom = raw.ptr<T>(i + 2);
    T* k2 = scratch;
    T* k3 = scratch + cols;
    T* k4 = scratch + 2 * cols;
    Bilinear::convolveRow(top, mid, bottom, cols, k2, k3, k4);
    // K1, the centre sample at (i + 1, j + 1), is read straight from raw, so only three scratch
    // rows are filled.
    return {{mid + 1, k2, k3, k4}};
}

// Reads samples of type T but yields float, hence the separate K in computeTiled. With a border of
// 4 the last i is raw.rows - 5, so i + 3 stays inside the matrix.
template <typename T> KernelRows weightedRows(const cv::Mat& raw, int i, int cols, float* scratch)
{
    WeightedBilinear::convolveRow(raw.ptr<T>(i), raw.ptr<T>(i + 1), raw.ptr<T>(i + 2), raw.ptr<T>(i + 3),
                                  cols, scratch, scratch + cols, scratch + 2 * cols, scratch + 3 * cols);
    return {{scratch, scratch + cols, scratch + 2 * cols, scratch + 3 * cols}};
}

template <typename T>
void computeTiledFor(const cv::Mat& raw, Demosaicing::Algorithm algorithm, PolarizationArray::Pattern pattern,
                     cv::Mat* const byAngle[4])
{
    // Each border is one less than the minimum checked before it, so at least one output row and
    // column remain: 3 x 3 samples give 1 x 1 by nearest neighbour.
    switch (algorithm)
    {
    case Demosaicing::NearestNeighbour:
        checkNeighbourhood(raw, 3, "nearest-neighbour");
        computeTiled<T, T>(raw, pattern, byAngle, 2, raw.type(), NearestNeighbour::demodulationMap(),
                           nnRows<T>);
        break;
    case Demosaicing::Bilinear:
        checkNeighbourhood(raw, 4, "bilinear");
        computeTiled<T, T>(raw, pattern, byAngle, 3, raw.type(), Bilinear::demodulationMap(),
                           bilinearRows<T>);
        break;
    // This is weighted bilinear: computeInterpolated is called only with the three interpolating
    // algorithms, so None does not arrive here.
    default:
        checkNeighbourhood(raw, 5, "weighted bilinear");
        computeTiled<T, float>(raw, pattern, byAngle, 4, CV_32FC1, WeightedBilinear::demodulationMap(),
                               weightedRows<T>);
        break;
    }
}

void computeInterpolated(const cv::Mat& raw, Demosaicing::Algorithm algorithm,
                         PolarizationArray::Pattern pattern, cv::Mat& i0, cv::Mat& i45, cv::Mat& i90,
                         cv::Mat& i135)
{
    checkRawType(raw);
    cv::Mat* const byAngle[4] = {&i0, &i45, &i90, &i135};
    if (raw.depth() == CV_8U)
        computeTiledFor<std::uint8_t>(raw, algorithm, pattern, byAngle);
    else
        computeTiledFor<std::uint16_t>(raw, algorithm, pattern, byAngle);
}
} // namespace

void _computeComponents_NoDemosaicing(const cv::Mat& raw, PolarizationArray::Pattern pattern, cv::Mat& i0,
                                      cv::Mat& i45, cv::Mat& i90, cv::Mat& i135)
{
    checkPattern(pattern);
    checkRawType(raw);
    const cv::Mat src = raw; // keeps the samples alive even if an output is the raw matrix
    cv::Mat* const byAngle[4] = {&i0, &i45, &i90, &i135};
    // Row parity 0 yields the TL and TR cells, 1 yields BL and BR. For Pattern00 they go to i90,
    // i45, i135 and i0, in that order.
    None::demodulate(src, 0, *byAngle[layoutAngle(pattern, TL)], *byAngle[layoutAngle(pattern, TR)]);
    None::demodulate(src, 1, *byAngle[layoutAngle(pattern, BL)], *byAngle[layoutAngle(pattern, BR)]);
}

void _computeComponents_NNDemosaicing(const cv::Mat& raw, PolarizationArray::Pattern pattern, cv::Mat& i0,
                                      cv::Mat& i45, cv::Mat& i90, cv::Mat& i135)
{
    computeInterpolated(raw, Demosaicing::NearestNeighbour, pattern, i0, i45, i90, i135);
}

void _computeComponents_BilinearDemosaicing(const cv::Mat& raw, PolarizationArray::Pattern pattern,
                                            cv::Mat& i0, cv::Mat& i45, cv::Mat& i90, cv::Mat& i135)
{
    computeInterpolated(raw, Demosaicing::Bilinear, pattern, i0, i45, i90, i135);
}

void _computeComponents_WeightedBilinearDemosaicing(const cv::Mat& raw, PolarizationArray::Pattern pattern,
                                                    cv::Mat& i0, cv::Mat& i45, cv::Mat& i90, cv::Mat& i135)
{
    computeInterpolated(raw, Demosaicing::WeightedBilinear, pattern, i0, i45, i90, i135);
}

namespace mono
{
void componentGeometry(cv::Size raw, int rawType, Demosaicing::Algorithm algorithm, cv::Size& size, int& type)
{
    // Set first, so that an early return for a refused type or algorithm reports an empty size.
    size = cv::Size();
    type = rawType;
    if (rawType != CV_8UC1 && rawType != CV_16UC1)
        return;
    // Rows and columns each algorithm's neighbourhood takes off the frame, as computeTiled does.
    int border = 0;
    switch (algorithm)
    {
    case Demosaicing::None:
        size = cv::Size(raw.width / 2, raw.height / 2);
        return;
    case Demosaicing::NearestNeighbour: border = 2; break;
    case Demosaicing::Bilinear: border = 3; break;
    case Demosaicing::WeightedBilinear:
        border = 4;
        type = CV_32FC1;
        break;
    default: return;
    }
    // Strictly greater, to match the minimum of border + 1 in computeTiledFor: bilinear on 10 x 8
    // gives 7 x 5, while on 3 x 3 the size stays empty.
    if (raw.width > border && raw.height > border)
        size = cv::Size(raw.width - border, raw.height - border);
}
} // namespace mono

void _computeComponents(const cv::Mat& raw, Demosaicing::Algorithm algorithm,
                        PolarizationArray::Pattern pattern, PolarizationComponents& out)
{
    // A number outside the enum would match no case below and leave out unfilled without an error.
    checkAlgorithm(algorithm);
    checkPattern(pattern);
    checkRawType(raw);
    switch (algorithm)
    {
    case Demosaicing::None:
        _computeComponents_NoDemosaicing(raw, pattern, out.i0, out.i45, out.i90, out.i135);
        break;
    case Demosaicing::NearestNeighbour:
        _computeComponents_NNDemosaicing(raw, pattern, out.i0, out.i45, out.i90, out.i135);
        break;
    case Demosaicing::Bilinear:
        _computeComponents_BilinearDemosaicing(raw, pattern, out.i0, out.i45, out.i90, out.i135);
        break;
    case Demosaicing::WeightedBilinear:
        _computeComponents_WeightedBilinearDemosaicing(raw, pattern, out.i0, out.i45, out.i90, out.i135);
        break;
    }
}

} // namespace pfa
