// Nearest-neighbour: each component takes the nearest sample of its angle in the 2 x 2 block.
// Kernel images are views into the raw matrix, (rows - 2) x (cols - 2).
#pragma once

#include "pfa/polaranalysis.h"

#include <opencv2/core.hpp>

namespace pfa::NearestNeighbour
{
void convolveAll(const cv::Mat& raw, cv::Mat& k1, cv::Mat& k2, cv::Mat& k3, cv::Mat& k4);
// Kernel image per reference angle used by demodulate.
DemodulationMap demodulationMap();
// One component for reference angle k (rawRows, rawCols, rawType: those of the raw matrix).
void demodulate(const cv::Mat& k1, const cv::Mat& k2, const cv::Mat& k3, const cv::Mat& k4, int rawRows,
                int rawCols, int rawType, Polarization::Angle referenceAngle, cv::Mat& out);
} // namespace pfa::NearestNeighbour
