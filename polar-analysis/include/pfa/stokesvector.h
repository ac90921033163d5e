// Stokes images and the products of linear polarization.
#pragma once

#include "pfa/polaranalysis.h"

#include <opencv2/core.hpp>

namespace pfa
{
// out = minuend - subtrahend as CV_32F (the bodies of the S1 and S2 workers).
void _computeS1(const cv::Mat& minuend, const cv::Mat& subtrahend, cv::Mat& out);
void _computeS2(const cv::Mat& minuend, const cv::Mat& subtrahend, cv::Mat& out);
} // namespace pfa
