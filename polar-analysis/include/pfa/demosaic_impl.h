// All four components of a monochrome mosaic, one function per demosaicing method.
#pragma once

#include "pfa/polaranalysis.h"

#include <opencv2/core.hpp>

namespace pfa
{
void _computeComponents_NoDemosaicing(const cv::Mat& raw, PolarizationArray::Pattern pattern, cv::Mat& i0,
                                      cv::Mat& i45, cv::Mat& i90, cv::Mat& i135);
void _computeComponents_NNDemosaicing(const cv::Mat& raw, PolarizationArray::Pattern pattern, cv::Mat& i0,
                                      cv::Mat& i45, cv::Mat& i90, cv::Mat& i135);
void _computeComponents_BilinearDemosaicing(const cv::Mat& raw, PolarizationArray::Pattern pattern,
                                            cv::Mat& i0, cv::Mat& i45, cv::Mat& i90, cv::Mat& i135);
void _computeComponents_WeightedBilinearDemosaicing(const cv::Mat& raw, PolarizationArray::Pattern pattern,
                                                    cv::Mat& i0, cv::Mat& i45, cv::Mat& i90, cv::Mat& i135);

// Dispatch by algorithm into `out` (used by mono::demosaic and color::demosaic).
void _computeComponents(const cv::Mat& raw, Demosaicing::Algorithm algorithm,
                        PolarizationArray::Pattern pattern, PolarizationComponents& out);
} // namespace pfa
