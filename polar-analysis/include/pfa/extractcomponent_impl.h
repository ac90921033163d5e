// One component of a monochrome mosaic, and the quadrants image.
#pragma once

#include "pfa/polaranalysis.h"

#include <opencv2/core.hpp>

namespace pfa
{
void _extractPolarizationComponent_NoDemosaicing(const cv::Mat& raw, Polarization::Angle angle,
                                                 PolarizationArray::Pattern pattern, cv::Mat& out);
void _extractPolarizationComponent_NNDemosaicing(const cv::Mat& raw, Polarization::Angle angle,
                                                 PolarizationArray::Pattern pattern, cv::Mat& out);
void _extractPolarizationComponent_BilinearDemosaicing(const cv::Mat& raw, Polarization::Angle angle,
                                                       PolarizationArray::Pattern pattern, cv::Mat& out);
void _extractPolarizationComponent_WeightedBilinearDemosaicing(const cv::Mat& raw, Polarization::Angle angle,
                                                               PolarizationArray::Pattern pattern,
                                                               cv::Mat& out);
// Splits raw into its four sub-images, written into the four (quadrant) outputs.
void _computeBlockMatrix(const cv::Mat& raw, cv::Mat& tl, cv::Mat& tr, cv::Mat& bl, cv::Mat& br);
} // namespace pfa
