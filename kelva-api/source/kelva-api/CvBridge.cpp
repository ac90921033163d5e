/*
 * Translates between the library's images and OpenCV matrices. A matrix made from an image is a
 * view on the image's own pixels, so the format must map to an element type of exactly the same
 * bit size and the buffer must be large enough. In the other direction the caller names the
 * format, and the matrix is made contiguous before an image is built from it. Unsupported formats
 * and sizes are reported as LogicalErrorException.
 */
#include "CvBridge.h"

#include "FImage.h"

#include <cstring>
#include <limits>
#include <string>

namespace Kelva
{

namespace
{
constexpr const char* kSource = "CvBridge";

using F = PfncFormat;

// clang-format off
const F kCv8UC1[] = {
    F::Mono8, F::BayerGR8, F::BayerRG8, F::BayerGB8, F::BayerBG8,
    F::Polarized00Mono8, F::Polarized01Mono8, F::Polarized10Mono8, F::Polarized11Mono8,
    F::Polarized00BayerRG8, F::Polarized01BayerGR8, F::Polarized10BayerGB8, F::Polarized11BayerBG8,
};
// Packed formats are listed because their samples need a 16-bit element once unpacked. ToCvType
// therefore accepts Mono10p, while ToMat refuses it by its bit count.
const F kCv16UC1[] = {
    F::Mono10, F::Mono10p, F::Mono10Packed, F::Mono12, F::Mono12p, F::Mono12Packed, F::Mono14, F::Mono16,
    F::BayerGR10, F::BayerGR10p, F::BayerGR10Packed, F::BayerGR12, F::BayerGR12p, F::BayerGR12Packed, F::BayerGR14, F::BayerGR16,
    F::BayerRG10, F::BayerRG10p, F::BayerRG10Packed, F::BayerRG12, F::BayerRG12p, F::BayerRG12Packed, F::BayerRG14, F::BayerRG16,
    F::BayerGB10, F::BayerGB10p, F::BayerGB10Packed, F::BayerGB12, F::BayerGB12p, F::BayerGB12Packed, F::BayerGB14, F::BayerGB16,
    F::BayerBG10, F::BayerBG10p, F::BayerBG10Packed, F::BayerBG12, F::BayerBG12p, F::BayerBG12Packed, F::BayerBG14, F::BayerBG16,
};
const F kCv8UC3[] = {F::RGB8, F::BGR8, F::YUV422_8};
const F kCv16UC3[] = {F::RGB10, F::RGB12, F::RGB14, F::RGB16, F::BGR10, F::BGR12, F::BGR14, F::BGR16};
// clang-format on

// The 48 polarized formats other than the eight 8-bit ones: codes 0x810A0004 .. 0x81100037
// with the 8-bit Bayer group 0x81080014 .. 0x81080017 left out.
bool IsPolarized16(F format)
{
    const uint32_t code = static_cast<uint32_t>(format);
    // Compares only the top byte, so the bits field in the next byte is still unchecked after
    // this. For 0x810A0004 the masks leave 0x81000000 and index 4, which passes; 0x81080014 has
    // index 0x14 and is turned away.
    if ((code & 0xFF000000u) != 0x81000000u)
        return false;
    const uint32_t index = code & 0xFFFFu;
    if (index > 55 || (index >= 0x14 && index <= 0x17) || index < 4)
        return false;
    // The bits field must match the family of the index, so stray custom codes do not pass.
    return kelva::pfnc::IsKnownPixelFormat(format);
}

template <size_t N> bool In(const F (&table)[N], F format)
{
    for (F entry : table)
        if (entry == format)
            return true;
    return false;
}
} // namespace

int ToCvType(PfncFormat format)
{
    if (In(kCv8UC1, format))
        return CV_8UC1;
    if (format == F::Mono8s)
        return CV_8SC1;
    if (In(kCv16UC1, format) || IsPolarized16(format))
        return CV_16UC1;
    if (format == F::Data32f)
        return CV_32FC1;
    if (format == F::Data64f)
        return CV_64FC1;
    if (In(kCv8UC3, format))
        return CV_8UC3;
    if (In(kCv16UC3, format))
        return CV_16UC3;
    const std::string text = "Unable to convert from pixel format " +
                             std::to_string(static_cast<uint32_t>(format)) +
                             " to pixel type. Format not supported for image.";
    throw GENICAM_NAMESPACE::ExceptionReporter<GENICAM_NAMESPACE::LogicalErrorException>(kSource, __LINE__,
                                                                                        "LogicalErrorException")
        .Report(text);
}

// Covers fewer types than ToCvType returns: CV_8SC1, CV_8UC3 and CV_16UC3 throw here. A round trip
// can also lose the format, since BayerRG8 becomes CV_8UC1 and comes back as Mono8.
PfncFormat ToPfncFormat(int type)
{
    switch (type)
    {
    case CV_8UC1: return F::Mono8;
    case CV_16UC1: return F::Mono16;
    case CV_32FC1: return F::Data32f;
    case CV_64FC1: return F::Data64f;
    default: break;
    }
    const std::string text = "Unable to convert from pixel type " + std::to_string(type) +
                             " to pixel format. Type not supported for image.";
    throw GENICAM_NAMESPACE::ExceptionReporter<GENICAM_NAMESPACE::LogicalErrorException>(kSource, __LINE__,
                                                                                        "LogicalErrorException")
        .Report(text);
}

// Copies no pixels: the matrix points into the image's buffer and does not own it, so the image
// must outlive the matrix, and writes through the matrix change the image.
cv::Mat ToMat(const IImage* image)
{
    if (image == nullptr)
        throw GENICAM_NAMESPACE::ExceptionReporter<GENICAM_NAMESPACE::InvalidArgumentException>(
            kSource, __LINE__, "InvalidArgumentException")
            .Report("NULL argument image");
    uint8_t* data = image->GetData();
    const PfncFormat format = image->GetPixelFormat();
    const int type = ToCvType(format);
    const size_t width = image->GetWidth();
    const size_t height = image->GetHeight();

    // Packed formats (and YUV422_8) hold fewer bits per pixel than the element type: a view of
    // width x height elements would reach past the image.
    const size_t elementSize = CV_ELEM_SIZE(type);
    if (elementSize * 8 != kelva::pfnc::BitsPerPixel(format))
        throw GENICAM_NAMESPACE::ExceptionReporter<GENICAM_NAMESPACE::LogicalErrorException>(
            kSource, __LINE__, "LogicalErrorException")
            .Report("Unable to view pixel format " + std::to_string(static_cast<uint32_t>(format)) +
                    " as a matrix. Packed formats must be unpacked first.");
    constexpr size_t kMaxDim = static_cast<size_t>(std::numeric_limits<int>::max());
    // OpenCV takes rows and columns as int, so larger values must be refused before the casts
    // below.
    if (width > kMaxDim || height > kMaxDim)
        throw GENICAM_NAMESPACE::ExceptionReporter<GENICAM_NAMESPACE::LogicalErrorException>(
            kSource, __LINE__, "LogicalErrorException")
            .Report("Image too large for a matrix.");
    // Has to precede the size test, which divides by both dimensions. The result keeps the element
    // type but views no data.
    if (width == 0 || height == 0)
        return cv::Mat(static_cast<int>(height), static_cast<int>(width), type);
    // Dividing avoids a product that could overflow. For 4 x 2 pixels of 2 bytes, a payload of 15
    // gives 15 / 2 / 4 = 1 and is refused, while 16 gives 2 and passes.
    if (data == nullptr || image->GetPayloadSize() / height / width < elementSize)
        throw GENICAM_NAMESPACE::ExceptionReporter<GENICAM_NAMESPACE::LogicalErrorException>(
            kSource, __LINE__, "LogicalErrorException")
            .Report("Image holds fewer bytes than its size and pixel format need.");
    // The matrix constructor takes rows before columns, hence height first. No row step is passed,
    // so rows are read as following each other without padding.
    return cv::Mat(static_cast<int>(height), static_cast<int>(width), type, data);
}

IImage* ToIImage(const cv::Mat& mat, PfncFormat format)
{
    // elemSize includes the channels, so CV_8UC3 counts as 24 bits. Only the size is compared:
    // RGB8 and BGR8 both fit that matrix, and the caller answers for the channel order.
    if (mat.dims > 2 || static_cast<size_t>(mat.elemSize()) * 8 != kelva::pfnc::BitsPerPixel(format))
        throw GENICAM_NAMESPACE::ExceptionReporter<GENICAM_NAMESPACE::LogicalErrorException>(
            kSource, __LINE__, "LogicalErrorException")
            .Report("Matrix element does not match the pixel format.");
    // A region of a larger matrix has gaps between its rows, for example 4 columns out of 10, and
    // FImage receives no row step. The clone closes the gaps; it lives only until this block ends.
    if (!mat.empty() && !mat.isContinuous())
    {
        const cv::Mat packed = mat.clone();
        return new FImage(packed.data, static_cast<size_t>(packed.cols), static_cast<size_t>(packed.rows), format);
    }
    return new FImage(mat.data, static_cast<size_t>(mat.cols), static_cast<size_t>(mat.rows), format);
}

// Does not return normally. It keeps only the message text, so callers that catch GenICam
// exceptions need not know OpenCV's type.
void ThrowFromCvException(const cv::Exception& error)
{
    throw GENICAM_NAMESPACE::ExceptionReporter<GENICAM_NAMESPACE::GenericException>(kSource, __LINE__,
                                                                                   "GenericException")
        .Report(std::string(error.what()));
}

} // namespace Kelva
