// Bilinear: the mean of the nearest samples of the angle, truncated; (rows - 3) x (cols - 3).
#pragma once

#include "pfa/polaranalysis.h"

#include <opencv2/core.hpp>

namespace pfa::Bilinear
{
// One row i of K2..K4 from raw rows i .. i + 2 (shared by convolveAll and the tiled demosaic).
template <typename T>
void convolveRow(const T* top, const T* mid, const T* bottom, int cols, T* k2, T* k3, T* k4);
void convolveAll(const cv::Mat& raw, cv::Mat& k1, cv::Mat& k2, cv::Mat& k3, cv::Mat& k4);
// Kernel image per reference angle used by demodulate.
DemodulationMap demodulationMap();
// One component for reference angle k (rawRows, rawCols, rawType: those of the raw matrix).
void demodulate(const cv::Mat& k1, const cv::Mat& k2, const cv::Mat& k3, const cv::Mat& k4, int rawRows,
                int rawCols, int rawType, Polarization::Angle referenceAngle, cv::Mat& out);
} // namespace pfa::Bilinear
