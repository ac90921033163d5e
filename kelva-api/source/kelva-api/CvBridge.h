// The bridge between camera API images and OpenCV matrices, used by the polarization functions.
// Internal to the library (nothing here is exported).
#pragma once

#include "IImage.h"

#include <GCBase/GCException.h>
#include <PfncFormat.h>

#include <opencv2/core.hpp>

#include <string>
#include <utility>

namespace Kelva
{

// OpenCV element type that holds one pixel of `format`; LogicalErrorException for formats
// without one.
int ToCvType(PfncFormat format);

// The format a single-channel element type stands for (CV_8UC1 Mono8, CV_16UC1 Mono16, CV_32FC1
// Data32f, CV_64FC1 Data64f); LogicalErrorException for any other type.
PfncFormat ToPfncFormat(int type);

// A matrix header over the image's own bytes (no copy): valid only as long as the image, and
// writing through it changes the image. Packed formats, and any format whose pixels do not fill
// whole matrix elements, are refused, as is an image holding fewer bytes than the view covers.
cv::Mat ToMat(const IImage* image);

// A new free image of mat.cols x mat.rows in `format` with a copy of the matrix's bytes; the
// caller owns it. The element size must agree with the format's bits per pixel.
IImage* ToIImage(const cv::Mat& mat, PfncFormat format);

// Raises an OpenCV failure as the GenericException "<source file> CvBridge" would carry it.
[[noreturn]] void ThrowFromCvException(const cv::Exception& error);

// Calls f(args...) and returns its result; an OpenCV exception leaving f becomes a GenericException
// with OpenCV's complete message. Every other exception passes through unchanged.
template <typename F, typename... Args> decltype(auto) CvCall(F&& f, Args&&... args)
{
    try
    {
        return std::forward<F>(f)(std::forward<Args>(args)...);
    }
    catch (const cv::Exception& error)
    {
        ThrowFromCvException(error);
    }
}

} // namespace Kelva
