/*
 * Extracts the image of one polarizer angle from a raw matrix, or sorts the raw samples into four
 * quadrants. extractComponent validates its arguments and switches on the algorithm: without
 * demosaicing, one sample is copied per 2x2 cell; otherwise the algorithm's convolveAll produces
 * four kernel images and its demodulate selects from them. The two functions in mono write through
 * an OutputGuard and must call finish to hand the result over, so their output may share memory
 * with raw. The underscore functions have no guard and leave that to their caller.
 */
#include "pfa/extractcomponent_impl.h"

#include "pfa/bilinear.h"
#include "pfa/demodulation.h"
#include "pfa/nearestneighbour.h"
#include "pfa/none.h"
#include "pfa/weightedbilinear.h"

#include "outputguard.h"

#include <cstdint>

namespace pfa
{

namespace
{
// Output (i, j) is raw (2i + dr, 2j + dc): with dr = 1 and dc = 0, output (0, 1) comes from raw
// (1, 2). T has to match the depth of raw, since ptr<T> converts nothing.
template <typename T> void sampleCell(const cv::Mat& raw, int dr, int dc, cv::Mat& out)
{
    forEachRow(out,
               [&](int i)
               {
                   const T* src = raw.ptr<T>(2 * i + dr) + dc;
                   T* dst = out.ptr<T>(i);
                   const int cols = out.cols;
                   for (int j = 0; j < cols; ++j)
                       dst[j] = src[2 * j];
               });
}

template <typename Convolve, typename Demodulate>
void extractInterpolated(const cv::Mat& raw, Polarization::Angle angle, PolarizationArray::Pattern pattern,
                         cv::Mat& out, Convolve convolveAll, Demodulate demodulate)
{
    cv::Mat k1, k2, k3, k4;
    convolveAll(raw, k1, k2, k3, k4);
    // The pattern takes effect only here: neither convolveAll nor demodulate receives it, so
    // passing the caller's angle straight on would ignore the pattern.
    const int k = referenceForAngle(pattern, angle);
    demodulate(k1, k2, k3, k4, raw.rows, raw.cols, raw.type(), static_cast<Polarization::Angle>(k), out);
}
} // namespace

void _extractPolarizationComponent_NoDemosaicing(const cv::Mat& raw, Polarization::Angle angle,
                                                 PolarizationArray::Pattern pattern, cv::Mat& out)
{
    checkRawType(raw);
    // Halving rounds down, so a trailing odd row or column is never read: 5 raw columns give 2
    // output columns, and the highest column read is 3.
    out.create(raw.rows / 2, raw.cols / 2, raw.type());
    const CellPosition position = referencePosition(referenceForAngle(pattern, angle));
    // Positions count row by row through the cell: 2 gives dr = 1, dc = 0, and 3 gives dr = 1, dc
    // = 1.
    const int dr = position / 2, dc = position % 2;
    if (raw.depth() == CV_8U)
        sampleCell<std::uint8_t>(raw, dr, dc, out);
    else
        sampleCell<std::uint16_t>(raw, dr, dc, out);
}

void _extractPolarizationComponent_NNDemosaicing(const cv::Mat& raw, Polarization::Angle angle,
                                                 PolarizationArray::Pattern pattern, cv::Mat& out)
{
    extractInterpolated(raw, angle, pattern, out, NearestNeighbour::convolveAll,
                        NearestNeighbour::demodulate);
}

void _extractPolarizationComponent_BilinearDemosaicing(const cv::Mat& raw, Polarization::Angle angle,
                                                       PolarizationArray::Pattern pattern, cv::Mat& out)
{
    extractInterpolated(raw, angle, pattern, out, Bilinear::convolveAll, Bilinear::demodulate);
}

void _extractPolarizationComponent_WeightedBilinearDemosaicing(const cv::Mat& raw, Polarization::Angle angle,
                                                               PolarizationArray::Pattern pattern,
                                                               cv::Mat& out)
{
    extractInterpolated(raw, angle, pattern, out, WeightedBilinear::convolveAll,
                        WeightedBilinear::demodulate);
}

void _computeBlockMatrix(const cv::Mat& raw, cv::Mat& tl, cv::Mat& tr, cv::Mat& bl, cv::Mat& br)
{
    None::demodulate(raw, 0, tl, tr);
    None::demodulate(raw, 1, bl, br);
}

namespace mono
{

void extractComponent(const cv::Mat& raw, Polarization::Angle angle, Demosaicing::Algorithm algorithm,
                      PolarizationArray::Pattern pattern, cv::Mat& out)
{
    checkAngle(angle);
    checkAlgorithm(algorithm);
    checkPattern(pattern);
    checkRawType(raw);
    // When raw and out are the same matrix, the result is computed aside. The half-size image of
    // the None case cannot fit back into that memory, so finish rebinds the header instead of
    // copying.
    detail::OutputGuard guard({&raw}, {&out});
    switch (algorithm)
    {
    case Demosaicing::None:
        _extractPolarizationComponent_NoDemosaicing(raw, angle, pattern, guard[0]);
        break;
    case Demosaicing::NearestNeighbour:
        _extractPolarizationComponent_NNDemosaicing(raw, angle, pattern, guard[0]);
        break;
    case Demosaicing::Bilinear:
        _extractPolarizationComponent_BilinearDemosaicing(raw, angle, pattern, guard[0]);
        break;
    case Demosaicing::WeightedBilinear:
        _extractPolarizationComponent_WeightedBilinearDemosaicing(raw, angle, pattern, guard[0]);
        break;
    }
    guard.finish();
}

void computeBlockMatrix(const cv::Mat& raw, cv::Mat& out)
{
    checkRawType(raw);
    // An odd size leaves no place for the last row or column in the quadrant layout; refusing
    // it keeps unwritten memory out of the result.
    if (raw.rows % 2 != 0 || raw.cols % 2 != 0)
        CV_Error(cv::Error::StsBadSize, "the quadrants image needs an even number of rows and columns");
    // A 0 x 0 matrix passes the parity test above, so emptiness needs its own check.
    if (raw.empty())
        CV_Error(cv::Error::StsBadSize, "the quadrants image needs a non-empty raw matrix");
    // Splitting in place would overwrite samples before they are read.
    detail::OutputGuard guard({&raw}, {&out});
    cv::Mat& target = guard[0];
    target.create(raw.rows, raw.cols, raw.type());
    const cv::Range top(0, raw.rows / 2), bottom(raw.rows / 2, raw.rows);
    const cv::Range left(0, raw.cols / 2), right(raw.cols / 2, raw.cols);
    // For a 4 x 6 raw these are 2 x 3 views into target. Their size and type must equal what
    // None::demodulate asks create for: then create keeps the memory and the samples land in
    // target, while a mismatch would allocate separate matrices and leave target unfilled.
    cv::Mat tl = target(top, left), tr = target(top, right), bl = target(bottom, left),
            br = target(bottom, right);
    _computeBlockMatrix(raw, tl, tr, bl, br);
    guard.finish();
}

} // namespace mono
} // namespace pfa
