#include "pfa/stokesvector.h"

#include "pfa/demodulation.h"
#include "pfa/fast_atan2.h"

#include "outputguard.h"
#include "rowclones.h"

#include <opencv2/core/hal/hal.hpp>

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace pfa
{

namespace
{
void subtractAsFloat(const cv::Mat& minuend, const cv::Mat& subtrahend, cv::Mat& out)
{
    cv::subtract(minuend, subtrahend, out, cv::noArray(), CV_32F);
}

// The three Stokes images in one pass over the components when the four share one size and
// sample type: S0 with the same float additions in the same order as three cv::add to CV_32F
// followed by a scale of 0.5, S1 and S2 as cv::subtract to CV_32F (each sample is converted to
// float, then one float subtraction), so the bits are those of the separate calls. Each
// component is read once instead of twice, and the rows are shared out on OpenCV's pool
// instead of two threads started per call. Anything else takes the separate calls, which
// also raise OpenCV's errors for mismatched inputs.
template <typename T>
KELVA_ROW_BODY void stokesRowBody(const T* __restrict a, const T* __restrict b, const T* __restrict d,
                                  const T* __restrict e, float* __restrict s0, float* __restrict s1,
                                  float* __restrict s2, int cols)
{
    for (int j = 0; j < cols; ++j)
    {
        const float i0 = static_cast<float>(a[j]), i45 = static_cast<float>(b[j]);
        const float i90 = static_cast<float>(d[j]), i135 = static_cast<float>(e[j]);
        float sum = i0 + i45;
        sum += i90;
        sum += i135;
        if (s0)
            s0[j] = sum * 0.5f;
        if (s1)
            s1[j] = i0 - i90;
        if (s2)
            s2[j] = i45 - i135;
    }
}

KELVA_ROW_CLONES void stokesRow8(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* d,
                                const std::uint8_t* e, float* s0, float* s1, float* s2, int cols)
{
    stokesRowBody(a, b, d, e, s0, s1, s2, cols);
}

KELVA_ROW_CLONES void stokesRow16(const std::uint16_t* a, const std::uint16_t* b, const std::uint16_t* d,
                                  const std::uint16_t* e, float* s0, float* s1, float* s2, int cols)
{
    stokesRowBody(a, b, d, e, s0, s1, s2, cols);
}

KELVA_ROW_CLONES void stokesRow32f(const float* a, const float* b, const float* d, const float* e, float* s0,
                                   float* s1, float* s2, int cols)
{
    stokesRowBody(a, b, d, e, s0, s1, s2, cols);
}

template <typename T>
void stokesRowOf(const T* a, const T* b, const T* d, const T* e, float* s0, float* s1, float* s2, int cols)
{
    if constexpr (std::is_same_v<T, float>)
        stokesRow32f(a, b, d, e, s0, s1, s2, cols);
    else if constexpr (sizeof(T) == 1)
        stokesRow8(a, b, d, e, s0, s1, s2, cols);
    else
        stokesRow16(a, b, d, e, s0, s1, s2, cols);
}

bool uniformComponents(const PolarizationComponents& c)
{
    const int type = c.i0.type();
    if (c.i0.dims != 2 || c.i0.empty() || (type != CV_8UC1 && type != CV_16UC1 && type != CV_32FC1))
        return false;
    for (const cv::Mat* m : {&c.i45, &c.i90, &c.i135})
        if (m->type() != type || m->size() != c.i0.size() || m->dims != 2)
            return false;
    return true;
}

template <typename T> void stokesRows(const PolarizationComponents& c, cv::Mat* s0, cv::Mat* s1, cv::Mat* s2)
{
    const int rows = c.i0.rows, cols = c.i0.cols;
    const auto rowOf = [](cv::Mat* m, int i) { return m ? m->ptr<float>(i) : nullptr; };
    cv::parallel_for_(cv::Range(0, rows),
                      [&](const cv::Range& range)
                      {
                          for (int i = range.start; i < range.end; ++i)
                              stokesRowOf<T>(c.i0.ptr<T>(i), c.i45.ptr<T>(i), c.i90.ptr<T>(i), c.i135.ptr<T>(i),
                                           rowOf(s0, i), rowOf(s1, i), rowOf(s2, i), cols);
                      });
}

// Writes each non-null output in one pass; false (nothing written) where the components do
// not qualify. Outputs must not share memory with the components or with each other.
bool stokesInOnePass(const PolarizationComponents& c, cv::Mat* s0, cv::Mat* s1, cv::Mat* s2)
{
    if (!uniformComponents(c))
        return false;
    for (cv::Mat* out : {s0, s1, s2})
        if (out)
            out->create(c.i0.size(), CV_32FC1);
    switch (c.i0.type())
    {
    case CV_8UC1:
        stokesRows<std::uint8_t>(c, s0, s1, s2);
        break;
    case CV_16UC1:
        stokesRows<std::uint16_t>(c, s0, s1, s2);
        break;
    default:
        stokesRows<float>(c, s0, s1, s2);
        break;
    }
    return true;
}

void checkStokes(const StokesVector& stokes)
{
    for (const cv::Mat* s : {&stokes.s0, &stokes.s1, &stokes.s2})
    {
        if (s->type() != CV_32FC1)
            CV_Error(cv::Error::StsUnsupportedFormat, "Stokes images must be single-channel CV_32F");
        if (s->size() != stokes.s0.size() || s->dims != 2)
            CV_Error(cv::Error::StsUnmatchedSizes, "Stokes images differ in size");
    }
}

// Double precision square root and division per element (IEEE operations: every clone gives
// the same bits).
KELVA_ROW_CLONES void dolpRow(const float* s0, const float* s1, const float* s2, float* dst, int cols)
{
    for (int j = 0; j < cols; ++j)
    {
        const double a = s1[j], b = s2[j], total = s0[j];
        const double quotient = std::sqrt(a * a + b * b) / total;
        // No light, no polarization: 0 rather than a not-a-number that spreads through
        // whatever the caller computes next.
        dst[j] = total == 0.0 ? 0.0f : static_cast<float>(quotient);
    }
}

// DoLP and AoLP together, one pass over the Stokes rows: the same per-element results as the
// two products computed one after the other (the DoLP checks already guarantee everything the
// arctangent checks for).
// With `intensity`, S0 / divisor as well in the same pass (the rows of S0 are then still in
// cache): the scaling computeLuminance does, row by row.
void computeDoLPAndAoLP(const StokesVector& stokes, cv::Mat& dolp, cv::Mat& aolp, cv::Mat* intensity = nullptr,
                        int divisor = 1)
{
    checkStokes(stokes);
    const StokesVector in = stokes; // an output may be one of the inputs
    for (cv::Mat* out : {&dolp, &aolp})
        if (!out->empty() && (out->datastart == in.s0.datastart || out->datastart == in.s1.datastart ||
                              out->datastart == in.s2.datastart))
            *out = cv::Mat();
    if (&dolp == &aolp)
        CV_Error(cv::Error::StsBadArg, "DoLP and AoLP need two output matrices");
    dolp.create(in.s0.size(), CV_32FC1);
    aolp.create(in.s0.size(), CV_32FC1);
    if (intensity)
        intensity->create(in.s0.size(), CV_32FC1);
    const double scale = 1.0 / static_cast<double>(divisor);
    forEachRow(dolp,
               [&](int i)
               {
                   dolpRow(in.s0.ptr<float>(i), in.s1.ptr<float>(i), in.s2.ptr<float>(i), dolp.ptr<float>(i),
                           dolp.cols);
                   float* angle = aolp.ptr<float>(i);
                   cv::hal::fastAtan32f(in.s2.ptr<float>(i), in.s1.ptr<float>(i), angle, aolp.cols, true);
                   for (int j = 0; j < aolp.cols; ++j)
                       angle[j] *= 0.5f;
                   if (intensity)
                   {
                       cv::Mat row = intensity->row(i);
                       in.s0.row(i).convertTo(row, -1, scale);
                   }
               });
}

void computeDoLP(const StokesVector& stokes, cv::Mat& out)
{
    checkStokes(stokes);
    const StokesVector in = stokes; // the output may be one of the inputs
    if (!out.empty() && (out.datastart == in.s0.datastart || out.datastart == in.s1.datastart ||
                         out.datastart == in.s2.datastart))
        out = cv::Mat();
    out.create(in.s0.size(), CV_32FC1);
    forEachRow(out,
               [&](int i) {
                   dolpRow(in.s0.ptr<float>(i), in.s1.ptr<float>(i), in.s2.ptr<float>(i), out.ptr<float>(i),
                           out.cols);
               });
}
} // namespace

void _computeS1(const cv::Mat& minuend, const cv::Mat& subtrahend, cv::Mat& out)
{
    subtractAsFloat(minuend, subtrahend, out);
}

void _computeS2(const cv::Mat& minuend, const cv::Mat& subtrahend, cv::Mat& out)
{
    subtractAsFloat(minuend, subtrahend, out);
}

namespace
{
std::vector<const cv::Mat*> inputsOf(const PolarizationComponents& c)
{
    return {&c.i0, &c.i45, &c.i90, &c.i135};
}

std::vector<const cv::Mat*> inputsOf(const StokesVector& s)
{
    return {&s.s0, &s.s1, &s.s2};
}

void computeS0Unguarded(const PolarizationComponents& c, cv::Mat& out)
{
    if (stokesInOnePass(c, &out, nullptr, nullptr))
        return;
    cv::add(c.i0, c.i45, out, cv::noArray(), CV_32F);
    cv::add(out, c.i90, out, cv::noArray(), CV_32F);
    cv::add(out, c.i135, out, cv::noArray(), CV_32F);
    out.convertTo(out, -1, 0.5);
}

void computeAoLPUnguarded(const StokesVector& stokes, cv::Mat& out)
{
    // atan2 in degrees, then halved (in the same pass: a scale by 0.5 is exact).
    detail::fast_atan2(stokes.s2, stokes.s1, out, true, 0.5);
}

void computeLuminanceUnguarded(const StokesVector& stokes, int divisor, cv::Mat& out)
{
    if (divisor == 0)
        CV_Error(cv::Error::StsDivByZero, "intensity divisor must not be 0");
    const cv::Mat s0 = stokes.s0;
    if (s0.dims != 2 || s0.empty())
    {
        out = s0 / static_cast<double>(divisor);
        return;
    }
    // The scaling of s0 / divisor (a convertTo with 1 / divisor), row by row on every core.
    out.create(s0.size(), s0.type());
    const double scale = 1.0 / static_cast<double>(divisor);
    forEachRow(out, [&](int i) { s0.row(i).convertTo(out.row(i), -1, scale); });
}
} // namespace

void StokesVector::computeS0(const PolarizationComponents& c, cv::Mat& out)
{
    detail::OutputGuard guard(inputsOf(c), {&out});
    computeS0Unguarded(c, guard[0]);
    guard.finish();
}

void StokesVector::computeS1(const PolarizationComponents& c, cv::Mat& out)
{
    detail::OutputGuard guard(inputsOf(c), {&out});
    _computeS1(c.i0, c.i90, guard[0]);
    guard.finish();
}

void StokesVector::computeS2(const PolarizationComponents& c, cv::Mat& out)
{
    detail::OutputGuard guard(inputsOf(c), {&out});
    _computeS2(c.i45, c.i135, guard[0]);
    guard.finish();
}

void computeStokesVector(const PolarizationComponents& components, StokesVector& stokes)
{
    // Every output is written while the components are still read: an output that shares
    // memory with a component or with another output is computed aside.
    detail::OutputGuard guard(inputsOf(components), {&stokes.s0, &stokes.s1, &stokes.s2});
    if (!stokesInOnePass(components, &guard[0], &guard[1], &guard[2]))
    {
        // The separate products, S0 first: its failure is the one raised, as before.
        computeS0Unguarded(components, guard[0]);
        _computeS1(components.i0, components.i90, guard[1]);
        _computeS2(components.i45, components.i135, guard[2]);
    }
    guard.finish();
}

void computeAoLP(const StokesVector& stokes, cv::Mat& out)
{
    detail::OutputGuard guard(inputsOf(stokes), {&out});
    computeAoLPUnguarded(stokes, guard[0]);
    guard.finish();
}

void computeLuminance(const StokesVector& stokes, int divisor, cv::Mat& out)
{
    detail::OutputGuard guard(inputsOf(stokes), {&out});
    computeLuminanceUnguarded(stokes, divisor, guard[0]);
    guard.finish();
}

void computeLinearPolarizationMatrices(const StokesVector& stokes, int divisor, cv::Mat* dolp, cv::Mat* aolp,
                                       cv::Mat* intensity)
{
    // Every product reads the Stokes images: none is written where an input or another product
    // still has to be read.
    std::vector<cv::Mat*> requested;
    for (cv::Mat* out : {dolp, aolp, intensity})
        if (out)
            requested.push_back(out);
    detail::OutputGuard guard(inputsOf(stokes), requested);
    size_t next = 0;
    cv::Mat* dolpOut = dolp ? &guard[next++] : nullptr;
    cv::Mat* aolpOut = aolp ? &guard[next++] : nullptr;
    cv::Mat* intensityOut = intensity ? &guard[next++] : nullptr;
    if (dolpOut && aolpOut && dolpOut != aolpOut && intensityOut && intensityOut != dolpOut &&
        intensityOut != aolpOut && divisor != 0)
    {
        computeDoLPAndAoLP(stokes, *dolpOut, *aolpOut, intensityOut, divisor);
        intensityOut = nullptr;
    }
    else if (dolpOut && aolpOut && dolpOut != aolpOut)
    {
        computeDoLPAndAoLP(stokes, *dolpOut, *aolpOut);
    }
    else
    {
        if (dolpOut)
            computeDoLP(stokes, *dolpOut);
        if (aolpOut)
            computeAoLPUnguarded(stokes, *aolpOut);
    }
    if (intensityOut)
        computeLuminanceUnguarded(stokes, divisor, *intensityOut);
    guard.finish();
}

} // namespace pfa
