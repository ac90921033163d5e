// Colour polarization sensors: one Bayer colour per 2 x 2 polarizer cell.
#pragma once

#include "pfa/polaranalysis.h"

#include <opencv2/core.hpp>

namespace pfa::color
{
// The four half-size sub-images of the mosaic (each an ordinary Bayer mosaic at one angle).
void extractMonoPfaMatrices(const cv::Mat& raw, cv::Mat& tl, cv::Mat& tr, cv::Mat& bl, cv::Mat& br);
// Each output = the three-channel (R, G, B) demosaiced sub-image; three worker threads and the
// calling thread convert one sub-image each.
void applyDebayering(const cv::Mat& tl, const cv::Mat& tr, const cv::Mat& bl, const cv::Mat& br,
                     BayerArray::Pattern layout, cv::Mat& dtl, cv::Mat& dtr, cv::Mat& dbl, cv::Mat& dbr);
// Puts each colour channel back at its polarizer positions: three full mosaics.
void upSample(const cv::Mat& dtl, const cv::Mat& dtr, const cv::Mat& dbl, const cv::Mat& dbr, int type,
              cv::Mat& m0, cv::Mat& m1, cv::Mat& m2);
void _cvtColor(const cv::Mat& source, int code, cv::Mat& out);
// OpenCV's Bayer-to-RGB code for a colour layout (OpenCV names layouts one cell further in).
int bayerConversionCode(BayerArray::Pattern layout);
} // namespace pfa::color
