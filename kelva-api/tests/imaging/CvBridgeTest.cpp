// The image/matrix bridge: element types over the whole format table, zero-copy views and
// their refusals, copies into free images, and OpenCV failures turned into GenICam ones.
#include "CvBridge.h"
#include "FImage.h"
#include "ImagingTestSupport.h"

#include <GCBase/GCException.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace Kelva;
using namespace imaging_test;

namespace
{
// The element type each format should have, written as name rules.
int ExpectedType(const std::string& name)
{
    // The map is built once, on the first call. The rules generate 199 names, more than the 115
    // supported formats expected below; the surplus is harmless, because lookups use only names
    // taken from the format table.
    static const std::map<std::string, int> types = [] {
        std::map<std::string, int> t;
        const char* layouts[] = {"GR", "RG", "GB", "BG"};
        const char* patterns[] = {"00", "01", "10", "11"};
        const char* sixteen[] = {"10", "10p", "10Packed", "12", "12p", "12Packed", "14", "16"};
        // Unlike the Mono and Bayer lists, the polarized one has no 14 or 16 bit entries.
        const char* polarizedSixteen[] = {"10", "10p", "10Packed", "12", "12p", "12Packed"};
        t["Mono8"] = CV_8UC1;
        t["Mono8s"] = CV_8SC1;
        for (const char* depth : sixteen)
            t[std::string("Mono") + depth] = CV_16UC1;
        for (const char* layout : layouts)
        {
            t[std::string("Bayer") + layout + "8"] = CV_8UC1;
            for (const char* depth : sixteen)
                t[std::string("Bayer") + layout + depth] = CV_16UC1;
        }
        for (const char* pattern : patterns)
        {
            const std::string prefix = std::string("Polarized") + pattern;
            t[prefix + "Mono8"] = CV_8UC1;
            for (const char* depth : polarizedSixteen)
                t[prefix + "Mono" + depth] = CV_16UC1;
            for (const char* layout : layouts)
            {
                t[prefix + "Bayer" + layout + "8"] = CV_8UC1;
                for (const char* depth : polarizedSixteen)
                    t[prefix + "Bayer" + layout + depth] = CV_16UC1;
            }
        }
        t["Data32f"] = CV_32FC1;
        t["Data64f"] = CV_64FC1;
        // YUV422_8 has the three-channel type here although its pixels occupy fewer bytes than
        // that. ToCvType accepts it and ToMat later refuses the view.
        for (const char* colour : {"RGB8", "BGR8", "YUV422_8"})
            t[colour] = CV_8UC3;
        for (const char* order : {"RGB", "BGR"})
            for (const char* depth : {"10", "12", "14", "16"})
                t[std::string(order) + depth] = CV_16UC3;
        return t;
    }();
    const auto it = types.find(name);
    // Zero cannot stand for "no type", because it is the value of CV_8UC1, the type of Mono8.
    // Hence -1, and the caller tests for >= 0.
    return it == types.end() ? -1 : it->second;
}

// The caller names the exception type and the callable's type is deduced. If nothing is thrown, a
// failure is recorded and an empty text returned, so the caller's comparison fails as well.
template <typename E, typename F> std::string MessageOf(F&& f)
{
    try
    {
        f();
    }
    catch (const E& e)
    {
        EXPECT_STREQ(e.GetSourceFileName(), "CvBridge");
        return e.GetDescription();
    }
    ADD_FAILURE() << "no exception";
    return {};
}
} // namespace

TEST(CvBridge, ElementTypeOfEveryFormatOfTheTable)
{
    size_t supported = 0;
    for (const auto& info : kelva::pfnc::kPixelFormats)
    {
        SCOPED_TRACE(info.name);
        const int expected = ExpectedType(info.name);
        if (expected >= 0)
        {
            ++supported;
            EXPECT_EQ(ToCvType(info.format), expected);
        }
        else
        {
            const std::string text = MessageOf<GenICam::LogicalErrorException>([&] { ToCvType(info.format); });
            EXPECT_EQ(text, "Unable to convert from pixel format " +
                                std::to_string(static_cast<uint32_t>(info.format)) +
                                " to pixel type. Format not supported for image.");
        }
    }
    // The count is of formats for which the name rules expect a type. It catches names in the
    // table that no longer match a rule and would otherwise move silently to the refused side.
    EXPECT_EQ(supported, 115u);
}

TEST(CvBridge, ElementTypeSpotValuesAndUnknownCodes)
{
    // An OpenCV type is the depth code plus eight for each channel beyond the first. BGR12 has
    // depth code 2 and three channels, so 2 + 16 = 18; YUV422_8 has depth code 0, so 16.
    EXPECT_EQ(ToCvType(PfncFormat::Mono8), 0);
    EXPECT_EQ(ToCvType(PfncFormat::Polarized10Mono12), 2);
    EXPECT_EQ(ToCvType(PfncFormat::BGR12), 18);
    EXPECT_EQ(ToCvType(PfncFormat::YUV422_8), 16);
    // The message holds the code in decimal: 35651606 is 0x02200016. The custom code below has its
    // top bit set and would print as a negative number if it were treated as signed.
    EXPECT_EQ(MessageOf<GenICam::LogicalErrorException>([] { ToCvType(PfncFormat::RGBa8); }),
              "Unable to convert from pixel format 35651606 to pixel type. Format not supported for image.");
    // A custom code not in the table prints unsigned.
    EXPECT_EQ(MessageOf<GenICam::LogicalErrorException>([] { ToCvType(static_cast<PfncFormat>(0x81100038u)); }),
              "Unable to convert from pixel format 2165309496 to pixel type. Format not supported for image.");
}

TEST(CvBridge, PixelFormatOfElementTypes)
{
    EXPECT_EQ(ToPfncFormat(CV_8UC1), PfncFormat::Mono8);
    // The way back loses the depth: Mono10 and Mono12 also map to type 2, but type 2 gives Mono16.
    EXPECT_EQ(ToPfncFormat(2), PfncFormat::Mono16);
    EXPECT_EQ(ToPfncFormat(CV_32FC1), PfncFormat::Data32f);
    EXPECT_EQ(ToPfncFormat(CV_64FC1), PfncFormat::Data64f);
    // Type 1 is CV_8SC1, which ToCvType returns for Mono8s, so the two mappings are not inverses
    // of each other: this direction refuses it.
    for (int type : {1, -1, CV_8UC3, CV_16SC1})
        EXPECT_EQ(MessageOf<GenICam::LogicalErrorException>([&] { ToPfncFormat(type); }),
                  "Unable to convert from pixel type " + std::to_string(type) +
                      " to pixel format. Type not supported for image.");
}

TEST(CvBridge, ToMatViewsTheImageWithoutCopying)
{
    FImage image(640, 480, PfncFormat::Mono8);
    image.GetData()[0] = 17;
    cv::Mat view = ToMat(&image);
    EXPECT_EQ(view.rows, 480);
    EXPECT_EQ(view.cols, 640);
    EXPECT_EQ(view.type(), CV_8UC1);
    EXPECT_EQ(view.data, image.GetData());
    EXPECT_TRUE(view.isContinuous());
    EXPECT_EQ(view.at<uint8_t>(0, 0), 17);
    // The last pixel is written through the view and read back from the image at index 307199.
    // This proves shared memory in the other direction and a row step without gaps.
    view.at<uint8_t>(479, 639) = 200;
    EXPECT_EQ(image.GetData()[640 * 480 - 1], 200);

    FImage rgb(3, 2, PfncFormat::RGB12);
    cv::Mat rgbView = ToMat(&rgb);
    EXPECT_EQ(rgbView.type(), CV_16UC3);
    // For 3 x 2 pixels of three 16-bit channels both sides are 36 bytes, so the view covers the
    // whole buffer and no more.
    EXPECT_EQ(rgbView.total() * rgbView.elemSize(), rgb.GetPayloadSize());
}

TEST(CvBridge, ToMatRefusesViewsLargerThanTheImage)
{
    // Packed formats and YUV422_8 hold fewer bytes per pixel than their element type.
    for (PfncFormat format : {PfncFormat::Mono10p, PfncFormat::Mono12p, PfncFormat::Mono10Packed,
                              PfncFormat::Mono12Packed, PfncFormat::BayerRG12p, PfncFormat::Polarized00Mono10p,
                              PfncFormat::Polarized11BayerBG12Packed, PfncFormat::YUV422_8})
    {
        SCOPED_TRACE(kelva::pfnc::GetPixelFormatName(format));
        // For Mono10p, 32 pixels take 40 bytes, but a view with 16-bit elements would span 64.
        // Allowing it would let callers read past the image.
        FImage image(8, 4, format);
        EXPECT_THROW(ToMat(&image), GenICam::LogicalErrorException);
    }
    // An image that holds fewer bytes than its size and format say.
    auto* shortImage = new ScriptedImage(std::vector<uint8_t>(16, 0), 4, 2, PfncFormat::Mono16);
    ImagePtr owner(shortImage);
    // 4 x 2 pixels of Mono16 need 16 bytes. One byte less is refused and the exact size accepted,
    // which pins the limit.
    shortImage->SetPayloadSize(15);
    EXPECT_THROW(ToMat(shortImage), GenICam::LogicalErrorException);
    shortImage->SetPayloadSize(16);
    EXPECT_EQ(ToMat(shortImage).type(), CV_16UC1);

    EXPECT_THROW(ToMat(nullptr), GenICam::InvalidArgumentException);
    FImage unsupported(2, 2, PfncFormat::RGBa8);
    EXPECT_THROW(ToMat(&unsupported), GenICam::LogicalErrorException);
}

TEST(CvBridge, ToIImageCopiesTheMatrix)
{
    cv::Mat mat(480, 640, CV_32FC1);
    cv::randu(mat, -1.0f, 1.0f);
    ImagePtr image(ToIImage(mat, PfncFormat::Data32f));
    EXPECT_EQ(image->GetWidth(), 640u);
    EXPECT_EQ(image->GetHeight(), 480u);
    EXPECT_EQ(image->GetPixelFormat(), PfncFormat::Data32f);
    // 640 x 480 floats of 4 bytes. The freshly created matrix is continuous, so one memcmp over
    // the full size is valid.
    ASSERT_EQ(image->GetPayloadSize(), 1228800u);
    EXPECT_EQ(std::memcmp(image->GetData(), mat.data, 1228800), 0);
    EXPECT_NE(image->GetData(), mat.data);

    // A region view is not continuous: its rows are gathered.
    cv::Mat full(6, 8, CV_8UC1);
    cv::randu(full, 0, 256);
    // The rectangle is x, y, width, height: columns 2 to 5 of rows 1 to 3. Its rows still lie 8
    // bytes apart in the parent, while the image must hold them as 12 adjacent bytes.
    const cv::Mat region = full(cv::Rect(2, 1, 4, 3));
    ImagePtr part(ToIImage(region, PfncFormat::Mono8));
    ASSERT_EQ(part->GetPayloadSize(), 12u);
    EXPECT_EQ(cv::norm(cv::Mat(3, 4, CV_8UC1, part->GetData()), region, cv::NORM_INF), 0.0);

    // An element size that disagrees with the format is refused rather than over-read.
    EXPECT_THROW(ToIImage(cv::Mat(2, 2, CV_8UC1), PfncFormat::Mono16), GenICam::LogicalErrorException);
}

TEST(CvBridge, CvCallTurnsOpenCvFailuresIntoGenericExceptions)
{
    const cv::Mat a(2, 2, CV_8UC1, cv::Scalar(1)), b(3, 3, CV_8UC1, cv::Scalar(1));
    // The expected text is taken from a direct call to the same failing operation, because
    // OpenCV's message depends on its build. Adding matrices of different sizes is what makes it
    // throw.
    std::string openCvText;
    try
    {
        cv::Mat sum;
        cv::add(a, b, sum);
    }
    catch (const cv::Exception& e)
    {
        openCvText = e.what();
    }
    ASSERT_FALSE(openCvText.empty());
    try
    {
        CvCall([&] {
            cv::Mat sum;
            cv::add(a, b, sum);
        });
        FAIL() << "no exception";
    }
    catch (const GenICam::GenericException& e)
    {
        EXPECT_EQ(std::string(e.GetDescription()), openCvText);
        EXPECT_STREQ(e.GetSourceFileName(), "CvBridge");
    }
    // Results pass through; other exceptions pass unchanged.
    EXPECT_EQ(CvCall([](int x) { return x * 2; }, 21), 42);
    // Only OpenCV's own exceptions are translated. A GenICam exception must keep its specific
    // type, and a standard one must not become a GenICam one.
    EXPECT_THROW(CvCall([] { throw GenICam::TimeoutException("t", "f", 1); }), GenICam::TimeoutException);
    EXPECT_THROW(CvCall([] { throw std::out_of_range("x"); }), std::out_of_range);
}
