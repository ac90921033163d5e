/*
 * Interpolates each angle from three raw samples and returns float images four rows and four
 * columns smaller than raw. convolveAll sizes the four kernel images and runs convolveRow over
 * them, which passes each row to a cloned function for its sample type. demodulate then selects
 * from those images the values that belong to the requested reference angle.
 */
#include "pfa/weightedbilinear.h"

#include "pfa/demodulation.h"

#include "rowclones.h"

#include <cstdint>

namespace pfa::WeightedBilinear
{

namespace
{
// w1 + 2 * w2 is 1, so a flat area keeps its level: three samples of 100 give 40.86 + 59.14 = 100.
constexpr float w1 = 0.4086f;
constexpr float w2 = 0.2957f;

// The two w2 samples are added as integers, each product is formed in single precision and
// the w1 product comes first; the target is built without FMA contraction so that the
// rounding is exactly this.
inline float weigh(int centre, int sideA, int sideB)
{
    const float near = w1 * static_cast<float>(centre);
    const float far = w2 * static_cast<float>(sideA + sideB);
    return near + far;
}

template <typename T> void convolve(const cv::Mat& raw, cv::Mat& k1, cv::Mat& k2, cv::Mat& k3, cv::Mat& k4)
{
    // Output row i reads raw rows i to i + 3. With four rows fewer than raw, the last one still
    // ends inside the matrix.
    forEachRow(k1,
               [&](int i)
               {
                   convolveRow(raw.ptr<T>(i), raw.ptr<T>(i + 1), raw.ptr<T>(i + 2), raw.ptr<T>(i + 3),
                               k1.cols, k1.ptr<float>(i), k2.ptr<float>(i), k3.ptr<float>(i),
                               k4.ptr<float>(i));
               });
}
} // namespace

namespace
{
// The outputs never overlap the raw rows; saying so (restrict) lets the loop vectorise.
template <typename T>
KELVA_ROW_BODY void convolveRowBody(const T* __restrict r0, const T* __restrict r1, const T* __restrict r2,
                 const T* __restrict r3, int cols, float* __restrict d1, float* __restrict d2,
                 float* __restrict d3, float* __restrict d4)
{
    // Each kernel combines a centre with two samples of the same row and column parity, two pixels
    // away: d1 has its centre at (2, 2) and its sides at (0, 2) and (2, 0). Samples of equal
    // parity share a polarizer angle, so mixing offsets of different parity would blend angles.
    // The furthest read is column j + 3, which the reduced width keeps inside the row.
    for (int j = 0; j < cols; ++j)
    {
        d1[j] = weigh(r2[j + 2], r0[j + 2], r2[j]);
        d2[j] = weigh(r2[j + 1], r0[j + 1], r2[j + 3]);
        d3[j] = weigh(r1[j + 2], r3[j + 2], r1[j]);
        d4[j] = weigh(r1[j + 1], r3[j + 1], r1[j + 3]);
    }
}

KELVA_ROW_CLONES void convolveRow8(const std::uint8_t* r0, const std::uint8_t* r1, const std::uint8_t* r2,
                                   const std::uint8_t* r3, int cols, float* d1, float* d2, float* d3, float* d4)
{
    convolveRowBody(r0, r1, r2, r3, cols, d1, d2, d3, d4);
}

KELVA_ROW_CLONES void convolveRow16(const std::uint16_t* r0, const std::uint16_t* r1, const std::uint16_t* r2,
                                    const std::uint16_t* r3, int cols, float* d1, float* d2, float* d3, float* d4)
{
    convolveRowBody(r0, r1, r2, r3, cols, d1, d2, d3, d4);
}
} // namespace

template <typename T>
void convolveRow(const T* r0, const T* r1, const T* r2, const T* r3, int cols, float* d1, float* d2, float* d3,
                 float* d4)
{
    if constexpr (sizeof(T) == 1)
        convolveRow8(r0, r1, r2, r3, cols, d1, d2, d3, d4);
    else
        convolveRow16(r0, r1, r2, r3, cols, d1, d2, d3, d4);
}
// The template body lives in this source file, so these two instantiations are what other
// translation units can link against.
template void convolveRow<std::uint8_t>(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                                        const std::uint8_t*, int, float*, float*, float*, float*);
template void convolveRow<std::uint16_t>(const std::uint16_t*, const std::uint16_t*, const std::uint16_t*,
                                         const std::uint16_t*, int, float*, float*, float*, float*);

void convolveAll(const cv::Mat& raw, cv::Mat& k1, cv::Mat& k2, cv::Mat& k3, cv::Mat& k4)
{
    checkRawType(raw);
    // A 5 x 5 raw is the smallest that leaves any output, a single pixel.
    checkNeighbourhood(raw, 5, "weighted bilinear");
    const int rows = raw.rows - 4, cols = raw.cols - 4;
    k1.create(rows, cols, CV_32FC1);
    k2.create(rows, cols, CV_32FC1);
    k3.create(rows, cols, CV_32FC1);
    k4.create(rows, cols, CV_32FC1);
    if (raw.depth() == CV_8U)
        convolve<std::uint8_t>(raw, k1, k2, k3, k4);
    else
        convolve<std::uint16_t>(raw, k1, k2, k3, k4);
}

DemodulationMap demodulationMap()
{
    return DemodulationMap{{1, 3, 4, 2}};
}

void demodulate(const cv::Mat& k1, const cv::Mat& k2, const cv::Mat& k3, const cv::Mat& k4, int rawRows,
                int rawCols, int /*rawType: always float here*/, Polarization::Angle referenceAngle,
                cv::Mat& out)
{
    const int code = demodulationMap()[referenceAngle];
    // The output is float whatever the raw type, and its size has to equal that of the kernel
    // images made by convolveAll.
    out.create(rawRows - 4, rawCols - 4, CV_32FC1);
    selectFromKernels(k1, k2, k3, k4, code, out);
}

} // namespace pfa::WeightedBilinear
