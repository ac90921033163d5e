/*
 * Decides which kernel image supplies which polarizer angle at an output position, and checks the
 * arguments of the demosaicing. Kernel images know only the cells of the 2 x 2 polarizer block, so
 * the work is done by reference angle, a number that stands for one fixed cell; the pattern table
 * tells which real angle sits there. An interpolator maps the reference angle to a code,
 * _getComponent turns code and position into a kernel number, and selectFromKernels copies the
 * chosen samples row by row.
 */
#include "pfa/demodulation.h"

#include "rowclones.h"

#include <cstdint>
#include <type_traits>

namespace pfa
{

namespace
{
// Angle at TL, TR, BL, BR per pattern.
constexpr Polarization::Angle kLayout[4][4] = {
    {Polarization::Angle90, Polarization::Angle45, Polarization::Angle135, Polarization::Angle0},
    {Polarization::Angle45, Polarization::Angle90, Polarization::Angle0, Polarization::Angle135},
    {Polarization::Angle135, Polarization::Angle0, Polarization::Angle90, Polarization::Angle45},
    {Polarization::Angle0, Polarization::Angle135, Polarization::Angle45, Polarization::Angle90},
};
// Cells of reference angles 0 to 3. They are where the first table row holds 0, 45, 90 and 135
// degrees, so for Pattern00 reference and real angle coincide; for Pattern01 reference angle 0
// (BR) means 135 degrees.
constexpr CellPosition kReferencePosition[4] = {BR, TR, TL, BL};
} // namespace

// Takes an int, as the checks below do for their enums: an enum with a fixed underlying type can
// hold a number outside its enumerators, which would then index past a table.
void checkAngle(int angle)
{
    if (angle < 0 || angle > 3)
        CV_Error(cv::Error::StsOutOfRange, "polarizer angle must be 0 to 3");
}

void checkReferenceAngle(int referenceAngle)
{
    if (referenceAngle < 0 || referenceAngle > 3)
        CV_Error(cv::Error::StsOutOfRange, "reference angle must be 0 to 3");
}

void checkAlgorithm(int algorithm)
{
    if (algorithm < 0 || algorithm > 3)
        CV_Error(cv::Error::StsOutOfRange, "demosaicing algorithm must be 0 to 3");
}

void checkPattern(int pattern)
{
    if (pattern < 0 || pattern > 3)
        CV_Error(cv::Error::StsOutOfRange, "polarizer pattern must be 0 to 3");
}

void checkBayerLayout(int layout)
{
    if (layout < 0 || layout > 3)
        CV_Error(cv::Error::StsOutOfRange, "Bayer layout must be 0 to 3");
}

void checkRawType(const cv::Mat& raw)
{
    if (raw.type() != CV_8UC1 && raw.type() != CV_16UC1)
        CV_Error(cv::Error::StsUnsupportedFormat, "raw matrix must be CV_8UC1 or CV_16UC1");
}

// The callers pass one more than the rows and columns their method takes off the frame, so an
// accepted matrix leaves at least one output sample.
void checkNeighbourhood(const cv::Mat& raw, int minimum, const char* method)
{
    if (raw.rows < minimum || raw.cols < minimum)
        CV_Error_(cv::Error::StsBadSize,
                  ("%s demosaicing needs at least %d x %d samples", method, minimum, minimum));
}

Polarization::Angle layoutAngle(PolarizationArray::Pattern pattern, CellPosition position)
{
    checkPattern(pattern);
    return kLayout[pattern][position & 3];
}

CellPosition referencePosition(int referenceAngle)
{
    checkReferenceAngle(referenceAngle);
    return kReferencePosition[referenceAngle];
}

Polarization::Angle componentForReference(PolarizationArray::Pattern pattern, int referenceAngle)
{
    return layoutAngle(pattern, referencePosition(referenceAngle));
}

// Inverse of componentForReference: for Pattern01, 0 degrees is found at BL and the result is 3.
// Each table row holds the four angles once, so the error after the loop is reached only if the
// table is changed.
int referenceForAngle(PolarizationArray::Pattern pattern, Polarization::Angle angle)
{
    checkPattern(pattern);
    checkAngle(angle);
    for (int k = 0; k < 4; ++k)
        if (kLayout[pattern][kReferencePosition[k]] == angle)
            return k;
    CV_Error(cv::Error::StsInternal, "layout table lacks an angle");
}

int _getComponent(int column, int row, int code)
{
    if (code < 1 || code > 4)
        CV_Error(cv::Error::StsOutOfRange, "demodulation code must be 1 to 4");
    // Column parity is bit 0 and row parity bit 1. XOR with a constant permutes the four
    // positions, so over a 2 x 2 block each code uses all four kernel images once: code 4 gives 1,
    // 2, 3, 4 for positions 0 to 3, and code 2 flips bit 1 to give 3, 4, 1, 2.
    const int position = (column & 1) + 2 * (row & 1);
    return (position ^ (4 - code)) + 1;
}

} // namespace pfa


namespace pfa
{

namespace
{
// A plain loop the compiler turns into blends of the width of each build.
template <typename T> KELVA_ROW_BODY void selectAlternatingBody(const T* even, const T* odd, T* dst, int cols)
{
    for (int j = 0; j < cols; ++j)
        dst[j] = (j & 1) ? odd[j] : even[j];
}

KELVA_ROW_CLONES void select8(const std::uint8_t* even, const std::uint8_t* odd, std::uint8_t* dst, int cols)
{
    selectAlternatingBody(even, odd, dst, cols);
}

KELVA_ROW_CLONES void select16(const std::uint16_t* even, const std::uint16_t* odd, std::uint16_t* dst, int cols)
{
    selectAlternatingBody(even, odd, dst, cols);
}

KELVA_ROW_CLONES void select32f(const float* even, const float* odd, float* dst, int cols)
{
    selectAlternatingBody(even, odd, dst, cols);
}
} // namespace

template <typename T> void selectAlternating(const T* even, const T* odd, T* dst, int cols)
{
    // Float is tested first because the size test alone would send it to the 16-bit branch.
    if constexpr (std::is_same_v<T, float>)
        select32f(even, odd, dst, cols);
    else if constexpr (sizeof(T) == 1)
        select8(even, odd, dst, cols);
    else
        select16(even, odd, dst, cols);
}
template void selectAlternating<std::uint8_t>(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, int);
template void selectAlternating<std::uint16_t>(const std::uint16_t*, const std::uint16_t*, std::uint16_t*,
                                               int);
template void selectAlternating<float>(const float*, const float*, float*, int);

namespace
{
template <typename T> void selectRows(const cv::Mat* kernels[4], int code, cv::Mat& out)
{
    // The choice depends on parity only, so _getComponent runs twice per row instead of once per
    // pixel.
    forEachRow(out,
               [&](int i)
               {
                   // Along a row the kernel image alternates between two: one for even, one for odd columns.
                   const T* even = kernels[_getComponent(0, i, code) - 1]->template ptr<T>(i);
                   const T* odd = kernels[_getComponent(1, i, code) - 1]->template ptr<T>(i);
                   selectAlternating(even, odd, out.ptr<T>(i), out.cols);
               });
}
} // namespace

void selectFromKernels(const cv::Mat& k1, const cv::Mat& k2, const cv::Mat& k3, const cv::Mat& k4, int code,
                       cv::Mat& out)
{
    const cv::Mat* kernels[4] = {&k1, &k2, &k3, &k4};
    for (const cv::Mat* k : kernels)
    {
        if (k->size() != k1.size())
            CV_Error(cv::Error::StsUnmatchedSizes, "kernel images differ in size");
        // out is not created here: the caller must already have given it its final size and type.
        if (k->size() != out.size() || k->type() != out.type())
            CV_Error(cv::Error::StsUnmatchedFormats, "kernel images do not match the component");
    }
    switch (out.depth())
    {
    case CV_8U:
        selectRows<std::uint8_t>(kernels, code, out);
        break;
    case CV_16U:
        selectRows<std::uint16_t>(kernels, code, out);
        break;
    case CV_32F:
        selectRows<float>(kernels, code, out);
        break;
    default:
        CV_Error(cv::Error::StsUnsupportedFormat, "kernel images must be 8U, 16U or 32F");
    }
}

} // namespace pfa
