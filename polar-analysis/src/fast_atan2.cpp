/*
 * Computes the element-wise arctangent of y / x for float or double arrays of any dimension and
 * channel count, optionally multiplied by a scale. The detail overload checks that the inputs
 * match, settles where the result may be written, and walks the arrays plane by plane; atanPlane
 * splits each plane into chunks for OpenCV's parallel loop. The public overload is the same
 * computation with a scale of 1, while the Stokes code passes 0.5 to halve the angle.
 */
#include "pfa/fast_atan2.h"

#include "outputguard.h"

#include <opencv2/core/hal/hal.hpp>

#include <algorithm>

namespace pfa
{

namespace detail
{

namespace
{
// Element-wise work, so the planes are cut into chunks run on OpenCV's parallel loop; the
// results are those of one call over the whole plane.
constexpr int kChunk = 1 << 14;

template <typename T> void atanPlane(const T* y, const T* x, T* dst, int len, bool inDegrees, double scale)
{
    // Rounds up so that a partial chunk is counted: 20000 values give 2 chunks, one of 16384 and
    // one of 3616.
    const int chunks = (len + kChunk - 1) / kChunk;
    cv::parallel_for_(cv::Range(0, chunks),
                      [&](const cv::Range& r)
                      {
                          for (int c = r.start; c < r.end; ++c)
                          {
                              const int begin = c * kChunk, n = std::min(kChunk, len - begin);
                              if constexpr (sizeof(T) == 4)
                                  cv::hal::fastAtan32f(y + begin, x + begin, dst + begin, n, inDegrees);
                              else
                                  cv::hal::fastAtan64f(y + begin, x + begin, dst + begin, n, inDegrees);
                              // The scale is applied chunk by chunk, right after the arctangent,
                              // and in T's own precision. A scale of exactly 1 skips the extra
                              // loop.
                              if (scale != 1.0)
                                  for (int k = begin; k < begin + n; ++k)
                                      dst[k] = static_cast<T>(dst[k] * static_cast<T>(scale));
                          }
                      });
}
} // namespace

void fast_atan2(cv::InputArray y, cv::InputArray x, cv::OutputArray out, bool inDegrees, double scale)
{
    // These headers hold their own reference to a cv::Mat input's buffer, so it stays alive if
    // out.create below makes the output release that same buffer.
    const cv::Mat src1 = y.getMat(), src2 = x.getMat();
    const int depth1 = src1.depth(), depth2 = src2.depth();
    const int type1 = src1.type(), type2 = src2.type();
    const int cn1 = src1.channels(), cn2 = src2.channels();
    CV_Assert((depth1 == CV_32F || depth1 == CV_64F) && depth1 == depth2);
    CV_Assert(type1 == type2 && cn1 == cn2);
    CV_Assert(src1.dims == src2.dims && src1.rows == src2.rows && src1.cols == src2.cols);

    // An output that already has the result's shape is written where it is; if that memory is
    // also an input's, the result is computed aside and copied over.
    if (out.isMat() && !out.empty())
    {
        cv::Mat current = out.getMat();
        if (current.type() == type1 && current.size == src1.size &&
            (sharesMemory(current, src1) || sharesMemory(current, src2)))
        {
            cv::Mat fresh;
            // Recursion stops after one level, because fresh is empty and skips this branch.
            fast_atan2(src1, src2, fresh, inDegrees, scale);
            fresh.copyTo(current);
            return;
        }
    }
    out.create(src1.dims, src1.size.p, type1);
    cv::Mat dst = out.getMat();
    const cv::Mat* arrays[] = {&src1, &src2, &dst, nullptr};
    cv::Mat planes[3];
    // The iterator yields continuous planes, so a view with gaps between its rows is still handled
    // correctly by the plain pointers and length passed to atanPlane.
    cv::NAryMatIterator it(arrays, planes);
    // The iterator counts elements, so multiplying by the channels gives the number of scalars.
    const int len = static_cast<int>(it.size) * cn1;
    for (size_t p = 0; p < it.nplanes; ++p, ++it)
    {
        if (depth1 == CV_32F)
            atanPlane(planes[0].ptr<float>(), planes[1].ptr<float>(), planes[2].ptr<float>(), len, inDegrees,
                      scale);
        else
            atanPlane(planes[0].ptr<double>(), planes[1].ptr<double>(), planes[2].ptr<double>(), len,
                      inDegrees, scale);
    }
}

} // namespace detail

void fast_atan2(cv::InputArray y, cv::InputArray x, cv::OutputArray out, bool inDegrees)
{
    detail::fast_atan2(y, x, out, inDegrees, 1.0);
}

} // namespace pfa
