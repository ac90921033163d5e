// No interpolation: the mosaic split into its sub-images.
#pragma once

#include <opencv2/core.hpp>

namespace pfa::None
{
// Output row i takes raw row 2i + rowParity: its even columns into outEven, its odd columns
// into outOdd, each rows/2 x cols/2 of the raw type (a last odd row or column is dropped).
void demodulate(const cv::Mat& raw, int rowParity, cv::Mat& outEven, cv::Mat& outOdd);
} // namespace pfa::None
