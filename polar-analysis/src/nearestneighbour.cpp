/*
 * Treats the four one-pixel shifts of the raw matrix as kernel images, then picks the requested
 * angle from them. The two steps must agree on a result two rows and two columns smaller than raw.
 */
#include "pfa/nearestneighbour.h"

#include "pfa/demodulation.h"

namespace pfa::NearestNeighbour
{

void convolveAll(const cv::Mat& raw, cv::Mat& k1, cv::Mat& k2, cv::Mat& k3, cv::Mat& k4)
{
    checkRawType(raw);
    checkNeighbourhood(raw, 3, "nearest-neighbour");
    // A 6 x 8 raw gives four 4 x 6 views; element (i, j) of k4 is raw (i + 1, j + 1).
    const cv::Range upper(0, raw.rows - 2), lower(1, raw.rows - 1);
    const cv::Range left(0, raw.cols - 2), right(1, raw.cols - 1);
    // Views only: the nearest sample of each angle is already in the raw matrix.
    k1 = raw(upper, left);
    k2 = raw(upper, right);
    k3 = raw(lower, left);
    k4 = raw(lower, right);
}

DemodulationMap demodulationMap()
{
    // Indexed by reference angle: 1 gives code 3.
    return DemodulationMap{{1, 3, 4, 2}};
}

void demodulate(const cv::Mat& k1, const cv::Mat& k2, const cv::Mat& k3, const cv::Mat& k4, int rawRows,
                int rawCols, int rawType, Polarization::Angle referenceAngle, cv::Mat& out)
{
    if (rawType != CV_8UC1 && rawType != CV_16UC1)
        CV_Error(cv::Error::StsUnsupportedFormat, "kernel images must be CV_8U or CV_16U");
    const int code = demodulationMap()[referenceAngle];
    out.create(rawRows - 2, rawCols - 2, rawType);
    selectFromKernels(k1, k2, k3, k4, code, out);
}

} // namespace pfa::NearestNeighbour
