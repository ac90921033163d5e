// Weighted bilinear: a weighted sum of three samples of the angle in single precision;
// (rows - 4) x (cols - 4), CV_32F.
#pragma once

#include "pfa/polaranalysis.h"

#include <opencv2/core.hpp>

namespace pfa::WeightedBilinear
{
// One row i of K1..K4 from raw rows i .. i + 3 (shared by convolveAll and the tiled demosaic).
template <typename T>
void convolveRow(const T* r0, const T* r1, const T* r2, const T* r3, int cols, float* k1, float* k2,
                 float* k3, float* k4);
void convolveAll(const cv::Mat& raw, cv::Mat& k1, cv::Mat& k2, cv::Mat& k3, cv::Mat& k4);
// Kernel image per reference angle used by demodulate.
DemodulationMap demodulationMap();
// One component for reference angle k (rawRows, rawCols, rawType: those of the raw matrix).
void demodulate(const cv::Mat& k1, const cv::Mat& k2, const cv::Mat& k3, const cv::Mat& k4, int rawRows,
                int rawCols, int rawType, Polarization::Angle referenceAngle, cv::Mat& out);
} // namespace pfa::WeightedBilinear
