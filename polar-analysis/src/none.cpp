/*
 * Splits the raw rows of one parity into two half-size images, one from the even columns and one
 * from the odd. Calling demodulate with parity 0 and then 1 therefore yields all four positions of
 * the 2x2 cell.
 */
#include "pfa/none.h"

#include "pfa/demodulation.h"

#include <opencv2/core/hal/intrin.hpp>

#include <cstdint>
#include <type_traits>

namespace pfa::None
{

namespace
{
template <typename T> void splitRow(const T* src, T* even, T* odd, int count)
{
    int j = 0;
#if CV_SIMD128
    using Vec = std::conditional_t<sizeof(T) == 1, cv::v_uint8x16, cv::v_uint16x8>;
    // With 16 byte lanes and a count of 20, the vector loop writes 16 samples per output and the
    // scalar loop the last 4. The bound keeps each load within the 2 * count source samples.
    constexpr int lanes = Vec::nlanes;
    for (; j + lanes <= count; j += lanes)
    {
        Vec a, b;
        cv::v_load_deinterleave(src + 2 * j, a, b);
        cv::v_store(even + j, a);
        cv::v_store(odd + j, b);
    }
#endif
    for (; j < count; ++j)
    {
        even[j] = src[2 * j];
        odd[j] = src[2 * j + 1];
    }
}

template <typename T> void split(const cv::Mat& raw, int rowParity, cv::Mat& outEven, cv::Mat& outOdd)
{
    for (int i = 0; i < outEven.rows; ++i)
        splitRow(raw.ptr<T>(2 * i + rowParity), outEven.ptr<T>(i), outOdd.ptr<T>(i), outEven.cols);
}
} // namespace

void demodulate(const cv::Mat& raw, int rowParity, cv::Mat& outEven, cv::Mat& outOdd)
{
    checkRawType(raw);
    if (rowParity != 0 && rowParity != 1)
        CV_Error(cv::Error::StsOutOfRange, "row parity must be 0 or 1");
    outEven.create(raw.rows / 2, raw.cols / 2, raw.type());
    outOdd.create(raw.rows / 2, raw.cols / 2, raw.type());
    if (raw.depth() == CV_8U)
        split<std::uint8_t>(raw, rowParity, outEven, outOdd);
    else
        split<std::uint16_t>(raw, rowParity, outEven, outOdd);
}

} // namespace pfa::None
