// The conversion table and the converters: every pair of the table on small images against a
// reference, the factories' and converters' error texts, payload sizes.
#include "ConversionFactory.h"
#include "FImage.h"
#include "ImagingServices.h"
#include "ImagingTestSupport.h"

#include <GCBase/GCException.h>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <random>
#include <string>

using namespace Kelva;
using namespace imaging_test;
using kelva::pfnc::GetPixelFormatName;

namespace
{
// The expectation is not fatal: an unknown name is reported with its text and the calling test
// goes on with whatever format the variable then holds.
PfncFormat Named(const std::string& name)
{
    PfncFormat format = PfncFormat::InvalidPixelFormat;
    EXPECT_TRUE(kelva::pfnc::FindPixelFormat(name, format)) << name;
    return format;
}

// The length test has to come first. With a tail longer than the string, the unsigned subtraction
// would wrap and compare would throw for a position out of range.
bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The unpacking pairs written from the rule: every packed Mono or Polarized format goes to the
// format of the same name with the packing suffix dropped.
std::map<PfncFormat, PfncFormat> UnpackingPairs()
{
    std::map<PfncFormat, PfncFormat> pairs;
    for (const auto& info : kelva::pfnc::kPixelFormats)
    {
        const std::string name = info.name;
        // A search backwards from position 0 can match only at the start, so this is a prefix
        // test. Plain Bayer formats are left out because the table demosaics them and refuses to
        // unpack them, as the pair BayerRG10p to BayerRG10 shows in the error test.
        if (name.rfind("Mono", 0) != 0 && name.rfind("Polarized", 0) != 0)
            continue;
        for (const char* suffix : {"10p", "12p", "10Packed", "12Packed"})
        {
            if (!EndsWith(name, suffix))
                continue;
            // Polarized11BayerBG12Packed ends in "12Packed", so the depth is "12"; cutting the
            // whole suffix and appending the depth gives Polarized11BayerBG12. Mono10p becomes
            // Mono10 in the same way. Names without a packing suffix, such as Mono8, get no entry.
            const std::string depth = std::string(suffix).substr(0, 2);
            pairs[info.format] = Named(name.substr(0, name.size() - std::strlen(suffix)) + depth);
        }
    }
    return pairs;
}

// The value depth of a packed format: the two digits before its packing suffix.
unsigned ValueBits(const std::string& name)
{
    // BayerRG10Packed loses six characters, Mono12p loses one, and the last two digits of what
    // remains are the depth. The name must be that of a packed format: Mono10 would be cut to
    // Mono1, and std::stoi would throw on "o1".
    const std::string stem = EndsWith(name, "Packed") ? name.substr(0, name.size() - 6) : name.substr(0, name.size() - 1);
    return static_cast<unsigned>(std::stoi(stem.substr(stem.size() - 2)));
}

// The name alone selects the bit layout: the "Packed" suffix packs values in pairs, the "p" suffix
// as one stream from the least significant bit. Both take the depth from ValueBits.
std::vector<uint8_t> Pack(const std::vector<uint16_t>& values, const std::string& name)
{
    const unsigned bits = ValueBits(name);
    return EndsWith(name, "Packed") ? PackPairs(values, bits) : PackLsbFirst(values, bits);
}

// The upper bound is inclusive, so 10 bits give 0 to 1023. The count must be at least 2, because
// the first two elements are overwritten with the largest value and zero.
std::vector<uint16_t> RandomValues(size_t count, unsigned bits, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(0, (1 << bits) - 1);
    std::vector<uint16_t> values(count);
    for (auto& v : values)
        v = static_cast<uint16_t>(dist(rng));
    // The extremes, where a lost bit shows.
    values[0] = static_cast<uint16_t>((1 << bits) - 1);
    values[1] = 0;
    return values;
}

// OpenCV names a Bayer layout by the second row's second and third pixels.
int CvCode(const std::string& layout)
{
    // An RG image starts with the rows R G R G and G B G B. The second and third pixels of the
    // second row are B and G, hence the BG code. An unknown layout makes at() throw.
    static const std::map<std::string, int> codes{{"RG", cv::COLOR_BayerBG2RGB},
                                                  {"BG", cv::COLOR_BayerRG2RGB},
                                                  {"GB", cv::COLOR_BayerGR2RGB},
                                                  {"GR", cv::COLOR_BayerGB2RGB}};
    return codes.at(layout);
}

// Colour channel (0 R, 1 G, 2 B) of the raw sample at (row, col) for a layout named by its
// first two pixels.
int ChannelAt(const std::string& layout, int row, int col)
{
    auto channel = [](char c) { return c == 'R' ? 0 : c == 'G' ? 1 : 2; };
    const int first = channel(layout[0]), second = channel(layout[1]);
    if (row % 2 == 0)
        return col % 2 == 0 ? first : second;
    // The second row swaps: green goes under red or blue, the other colour under green.
    const int other = (first == 1) ? 2 - second : 2 - first;
    // For GR, first is 1 and second is 0, so the other colour is 2: odd rows read B G B G. For RG,
    // first is 0, the other colour is again 2, and odd rows read G B G B.
    return col % 2 == 0 ? (first == 1 ? other : 1) : (first == 1 ? 1 : other);
}

class Conversion : public ::testing::Test
{
protected:
    // The test framework runs this before it constructs the first fixture object, so the services
    // exist by the time the lookup member is initialised.
    static void SetUpTestSuite() { RegisterImagingServices(); }
    FormatConversionLookup& lookup = FreeServiceLocator_Lookup();
    static FormatConversionLookup& FreeServiceLocator_Lookup();
};
} // namespace

#include "ServiceLocator.h"
// It runs for each fixture object, after the suite setup has already registered the services.
// RegisterImagingServices must therefore tolerate repeated calls, although the registry itself
// refuses a second registration of a type.
FormatConversionLookup& Conversion::FreeServiceLocator_Lookup()
{
    RegisterImagingServices();
    return FreeServiceLocator::Get().Resolve<FormatConversionLookup>();
}

TEST_F(Conversion, EveryUnpackingPairGivesTheReferenceValues)
{
    const auto pairs = UnpackingPairs();
    // The fixed count guards the name rules: if a changed table or a broken rule produced fewer
    // pairs, the loop below would otherwise pass while testing less.
    ASSERT_EQ(pairs.size(), 36u);
    const size_t width = 7, height = 3; // an odd pixel count ends in a half-filled group
    unsigned seed = 1;
    for (const auto& [source, destination] : pairs)
    {
        const std::string name = GetPixelFormatName(source);
        SCOPED_TRACE(name);
        const auto values = RandomValues(width * height, ValueBits(name), seed++);
        auto packed = Pack(values, name);
        // The reference packer and the image class must agree on the size before the image is
        // built on this buffer, otherwise the conversion could read past its end. For 21 pixels of
        // Mono10p that is 210 bits, so 27 bytes.
        ASSERT_EQ(packed.size(), FImage::StorageSize(width, height, source));
        FImage image(packed.data(), width, height, source);
        ImagePtr converted(image.Convert(destination));
        EXPECT_EQ(converted->GetPixelFormat(), destination);
        // Each unpacked sample fills 16 bits whatever its depth, so 21 pixels give 42 bytes. The
        // fatal check also protects the memcpy below, which reads exactly that many.
        ASSERT_EQ(converted->GetPayloadSize(), width * height * 2);
        std::vector<uint16_t> got(width * height);
        std::memcpy(got.data(), converted->GetData(), got.size() * 2);
        EXPECT_EQ(got, values);
    }
}

TEST_F(Conversion, EightBitDemosaicingMatchesOpenCvAndKeepsNativeSamples)
{
    for (const std::string layout : {"GR", "RG", "GB", "BG"})
    {
        SCOPED_TRACE(layout);
        // OpenCV takes rows before columns while FImage takes width before height, so the same
        // picture is 6, 8 here and 8, 6 there.
        cv::Mat raw(6, 8, CV_8UC1);
        cv::randu(raw, 0, 256);
        FImage image(raw.data, 8, 6, Named("Bayer" + layout + "8"));
        ImagePtr rgb(image.Convert(PfncFormat::RGB8));
        ASSERT_EQ(rgb->GetPixelFormat(), PfncFormat::RGB8);
        ASSERT_EQ(rgb->GetPayloadSize(), 8u * 6u * 3u);
        // This matrix is only a header over the converted image's buffer, so the image has to
        // outlive it.
        const cv::Mat got(6, 8, CV_8UC3, rgb->GetData());
        cv::Mat expected;
        cv::cvtColor(raw, expected, CvCode(layout));
        // The infinity norm is the largest absolute difference of any single channel value; zero
        // means the two pictures are identical.
        EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0);
        // The outermost rows and columns are skipped because OpenCV's bilinear demosaicing fills
        // them from their inner neighbours, so the native sample need not survive there.
        for (int r = 1; r < 5; ++r)
            for (int c = 1; c < 7; ++c)
                EXPECT_EQ(got.at<cv::Vec3b>(r, c)[ChannelAt(layout, r, c)], raw.at<uint8_t>(r, c)) << r << "," << c;
    }
}

// The eight-bit bilinear path has its own vector kernel: byte for byte what OpenCV gives, on
// every layout, at the smallest sizes, odd and even, across the vector block width and its
// remainders, and at sensor width; extreme samples show any overflow or wrong rounding.
TEST_F(Conversion, EightBitDemosaicingMatchesOpenCvAtEverySize)
{
    const cv::Size sizes[] = {{3, 3}, {4, 3}, {3, 5}, {5, 4}, {33, 3}, {34, 4}, {35, 7}, {36, 6}, {64, 9},
                              {65, 10}, {66, 5}, {67, 8}, {97, 12}, {130, 11}, {2448, 6}};
    // One generator with a fixed seed runs through all 180 combinations of layout, size and fill.
    // Adding or reordering a size therefore changes the samples of the cases after it.
    cv::RNG rng(31);
    for (const std::string layout : {"GR", "RG", "GB", "BG"})
        for (const cv::Size size : sizes)
            for (int fill = 0; fill < 3; ++fill)
            {
                SCOPED_TRACE(layout + " " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                             " fill " + std::to_string(fill));
                cv::Mat raw(size, CV_8UC1);
                // The upper bound of a uniform fill is exclusive. The other fills draw 0 or 1 and
                // then scale: fill 1 gives only 0 and 255, fill 2 only 254 and 255.
                if (fill == 0)
                    rng.fill(raw, cv::RNG::UNIFORM, 0, 256);
                else // only the extremes: every mean is at a rounding edge or saturates
                    rng.fill(raw, cv::RNG::UNIFORM, 0, 2), raw = raw * (fill == 1 ? 255 : 1) + (fill == 2 ? 254 : 0);
                FImage image(raw.data, static_cast<size_t>(size.width), static_cast<size_t>(size.height),
                             Named("Bayer" + layout + "8"));
                ImagePtr rgb(image.Convert(PfncFormat::RGB8));
                const cv::Mat got(size, CV_8UC3, rgb->GetData());
                cv::Mat expected;
                cv::cvtColor(raw, expected, CvCode(layout));
                // The check is fatal, so the first mismatch ends the test and its trace names the
                // layout, size and fill.
                ASSERT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0);
            }
}

TEST_F(Conversion, PackedBayerDemosaicingUnpacksThenMatchesOpenCv)
{
    const struct
    {
        const char* source;
        PfncFormat destination;
    } cases[] = {{"BayerRG10p", PfncFormat::RGB10},
                 {"BayerRG10Packed", PfncFormat::RGB10},
                 {"BayerRG12p", PfncFormat::RGB12},
                 {"BayerRG12Packed", PfncFormat::RGB12}};
    unsigned seed = 100;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.source);
        const int width = 8, height = 6;
        const auto values = RandomValues(width * height, ValueBits(c.source), seed++);
        auto packed = Pack(values, c.source);
        FImage image(packed.data(), width, height, Named(c.source));
        ImagePtr rgb(image.Convert(c.destination));
        ASSERT_EQ(rgb->GetPixelFormat(), c.destination);
        ASSERT_EQ(rgb->GetPayloadSize(), size_t(width * height * 6));
        // The reference is demosaiced from the original values and not from the packed buffer, so
        // an error in unpacking shows as well as one in demosaicing. The cast is needed because
        // the matrix constructor takes a non-const pointer; the data is only read.
        const cv::Mat raw(height, width, CV_16UC1, const_cast<uint16_t*>(values.data()));
        cv::Mat expected;
        cv::cvtColor(raw, expected, CvCode("RG"));
        const cv::Mat got(height, width, CV_16UC3, rgb->GetData());
        EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0);
        // In an RG layout, even row and even column hold red, odd row and odd column blue.
        // Demosaicing must leave those native samples unchanged in channels 0 and 2.
        EXPECT_EQ(got.at<cv::Vec3w>(2, 2)[0], raw.at<uint16_t>(2, 2));
        EXPECT_EQ(got.at<cv::Vec3w>(3, 3)[2], raw.at<uint16_t>(3, 3));
    }
}

TEST_F(Conversion, FactoryOnlyDemosaicersOfUnpackedBayer)
{
    // The conversion table refuses BayerRG10 as a source, as the error test shows, so these
    // converters are requested from the factory directly.
    DemosaicerFactory factory;
    const int width = 6, height = 4;
    cv::Mat raw(height, width, CV_16UC1);
    cv::randu(raw, 0, 1024);
    for (const auto& [format, output] :
         {std::pair{PfncFormat::BayerRG10, PfncFormat::RGB10}, std::pair{PfncFormat::BayerRG12, PfncFormat::RGB12}})
    {
        std::unique_ptr<IConverter> converter(factory.Create(format, DemosaicingAlgorithm::Bilinear));
        EXPECT_EQ(converter->GetPixelFormat(), output);
        FImage image(raw.data, width, height, format);
        // The source must be set before the payload size is read: without one the size is 0 and
        // the output buffer would be empty. Here it is 6 x 4 pixels of 6 bytes, 144 in total.
        converter->SetSource(&image);
        std::vector<uint8_t> out(converter->GetPayloadSize());
        converter->Convert(out.data());
        cv::Mat expected;
        cv::cvtColor(raw, expected, CvCode("RG"));
        EXPECT_EQ(cv::norm(cv::Mat(height, width, CV_16UC3, out.data()), expected, cv::NORM_INF), 0.0);
    }
}

TEST_F(Conversion, ConvertersAreTheTablesClasses)
{
    // CreateConverter returns a raw pointer that the caller has to release, hence the owner. The
    // dynamic casts check the concrete class, which the pixel format alone would not reveal.
    std::unique_ptr<IConverter> c(lookup.CreateConverter(PfncFormat::Mono10p, PfncFormat::Mono10,
                                                         DemosaicingAlgorithm::Bilinear));
    EXPECT_NE(dynamic_cast<Unpack10p*>(c.get()), nullptr);
    EXPECT_EQ(c->GetPixelFormat(), PfncFormat::Mono10);

    c.reset(lookup.CreateConverter(PfncFormat::Polarized11BayerBG12Packed, PfncFormat::Polarized11BayerBG12,
                                   static_cast<DemosaicingAlgorithm>(2)));
    EXPECT_NE(dynamic_cast<Unpack12Packed*>(c.get()), nullptr);
    EXPECT_EQ(c->GetPixelFormat(), PfncFormat::Polarized11BayerBG12);

    c.reset(lookup.CreateConverter(PfncFormat::BayerGR8, PfncFormat::RGB8, DemosaicingAlgorithm::Bilinear));
    EXPECT_NE(dynamic_cast<DemosaicGR8*>(c.get()), nullptr);

    c.reset(lookup.CreateConverter(PfncFormat::BayerRG12Packed, PfncFormat::RGB12, DemosaicingAlgorithm::EdgeAware));
    auto* demosaic = dynamic_cast<DemosaicRG12Packed*>(c.get());
    ASSERT_NE(demosaic, nullptr);
    EXPECT_EQ(demosaic->GetAlgorithm(), DemosaicingAlgorithm::EdgeAware);

    // The unpacker factory offers BayerRG10p to BayerRG10, a pair that the table itself refuses.
    UnpackerFactory unpackers;
    c.reset(unpackers.Create(PfncFormat::BayerRG10p));
    EXPECT_NE(dynamic_cast<Unpack10p*>(c.get()), nullptr);
    EXPECT_EQ(c->GetPixelFormat(), PfncFormat::BayerRG10);
}

namespace
{
// The exception type is given by the caller and also matches types derived from it. An exception
// of another type is not caught here and fails the test. The file is compared as the plain name
// that the exception carries.
template <typename E, typename F> void ExpectError(F&& f, const std::string& text, const std::string& file)
{
    try
    {
        f();
        ADD_FAILURE() << "no exception, expected: " << text;
    }
    catch (const E& e)
    {
        EXPECT_EQ(std::string(e.GetDescription()), text);
        EXPECT_EQ(std::string(e.GetSourceFileName()), file);
    }
}
} // namespace

TEST_F(Conversion, TableErrorsCarryTheirTexts)
{
    using GenICam::InvalidArgumentException;
    const std::string destination = "Conversion for the specified destination format not found.";
    const std::string source = "Conversion for the specified source format not found.";
    // The destination text applies when the source has an entry but not for that target, as with
    // Mono10p to Mono12. The source text applies when it has none, as with Mono8, even if both
    // formats are equal.
    const struct
    {
        PfncFormat from, to;
        const std::string& text;
    } cases[] = {{PfncFormat::Mono10p, PfncFormat::Mono12, destination},
                 {PfncFormat::BayerRG8, PfncFormat::RGB10, destination},
                 {PfncFormat::BayerRG10p, PfncFormat::BayerRG10, destination},
                 {PfncFormat::Mono8, PfncFormat::Mono8, source},
                 {PfncFormat::BayerRG10, PfncFormat::RGB10, source}};
    // The delete matters only if the call unexpectedly succeeds: the converter is then released
    // and ExpectError reports the missing exception.
    for (const auto& c : cases)
        ExpectError<InvalidArgumentException>(
            [&] { delete lookup.CreateConverter(c.from, c.to, DemosaicingAlgorithm::Bilinear); }, c.text,
            "ConversionFactory");

    UnpackerFactory unpackers;
    ExpectError<InvalidArgumentException>([&] { delete unpackers.Create(PfncFormat::BayerRG8); },
                                          "Unpacker for the specified source format not found.", "ConversionFactory");
    DemosaicerFactory demosaicers;
    ExpectError<InvalidArgumentException>(
        [&] { delete demosaicers.Create(PfncFormat::Mono8, DemosaicingAlgorithm::Bilinear); },
        "Demosaicer for the specified source format not found.", "ConversionFactory");
}

TEST_F(Conversion, EveryFormatOutsideTheTableIsRefusedAsSource)
{
    const auto unpacking = UnpackingPairs();
    const std::set<std::string> demosaicing{"BayerGR8", "BayerRG8", "BayerGB8", "BayerBG8",
                                            "BayerRG10p", "BayerRG10Packed", "BayerRG12p", "BayerRG12Packed"};
    size_t sources = 0;
    for (const auto& info : kelva::pfnc::kPixelFormats)
    {
        if (unpacking.count(info.format) || demosaicing.count(info.name))
        {
            ++sources;
            continue;
        }
        // One fixed destination is enough, because a source without an entry must be reported as
        // such whatever the target is.
        ExpectError<GenICam::InvalidArgumentException>(
            [&] { delete lookup.CreateConverter(info.format, PfncFormat::RGB8, DemosaicingAlgorithm::Bilinear); },
            "Conversion for the specified source format not found.", "ConversionFactory");
    }
    // These are the 36 unpacking sources plus the 8 demosaicing names. A name in the set that the
    // format table does not contain would lower the count.
    EXPECT_EQ(sources, 44u);
}

TEST_F(Conversion, ConverterErrors)
{
    // The library refuses an image too small to demosaic.
    uint8_t one = 0;
    FImage tiny(&one, 1, 1, PfncFormat::BayerRG8);
    ExpectError<GenICam::GenericException>([&] { ImagePtr(tiny.Convert(PfncFormat::RGB8)); }, "Conversion failed.",
                                           "Converters");

    // An algorithm outside 0..2 is accepted by the table and refused by Convert, before the
    // direct demosaicer reads the source; the unpack-first one has unpacked already.
    const std::string algorithmText = "Bad essentials demosaicing algorithm mapping.";
    // The size fits the larger of the two outputs: 16 pixels with three 16-bit channels take 96
    // bytes, while RGB8 needs 48.
    std::vector<uint8_t> destination(4 * 4 * 6);
    // The raw pointer is kept beside the owner because the read counter belongs to ScriptedImage.
    // The counter tells whether Convert touched the pixels before it threw.
    auto* bayer8 = new ScriptedImage(std::vector<uint8_t>(16, 1), 4, 4, PfncFormat::BayerBG8);
    ImagePtr bayer8Owner(bayer8);
    std::unique_ptr<IConverter> bg8(
        lookup.CreateConverter(PfncFormat::BayerBG8, PfncFormat::RGB8, static_cast<DemosaicingAlgorithm>(7)));
    bg8->SetSource(bayer8);
    ExpectError<GenICam::LogicalErrorException>([&] { bg8->Convert(destination.data()); }, algorithmText,
                                                "Converters");
    EXPECT_EQ(bayer8->dataReads, 0);

    auto* packed12 = new ScriptedImage(std::vector<uint8_t>(24, 1), 4, 4, PfncFormat::BayerRG12p);
    ImagePtr packed12Owner(packed12);
    DemosaicRG12p rg12p(static_cast<DemosaicingAlgorithm>(3));
    rg12p.SetSource(packed12);
    ExpectError<GenICam::LogicalErrorException>([&] { rg12p.Convert(destination.data()); }, algorithmText,
                                                "Converters");
    // The single read is the unpacking step, which comes before the algorithm is examined. Moving
    // that check forward would change this count to 0.
    EXPECT_EQ(packed12->dataReads, 1);
}

TEST_F(Conversion, SourceSmallerThanItsFormatNeedsIsRefused)
{
    // 4 x 4 Mono12p needs 24 bytes; the image claims 23.
    auto* image = new ScriptedImage(std::vector<uint8_t>(24, 0xFF), 4, 4, PfncFormat::Mono12p);
    ImagePtr owner(image);
    // The backing buffer still holds all 24 bytes; only the claimed size is short. A converter
    // that skipped the check would thus write visible output instead of reading out of bounds.
    image->SetPayloadSize(23);
    std::unique_ptr<IConverter> converter(
        lookup.CreateConverter(PfncFormat::Mono12p, PfncFormat::Mono12, DemosaicingAlgorithm::Bilinear));
    converter->SetSource(image);
    // The output starts as zeros while every source byte is 0xFF, so even one converted sample
    // would leave a non-zero byte for the count below to find.
    std::vector<uint8_t> out(converter->GetPayloadSize(), 0);
    EXPECT_THROW(converter->Convert(out.data()), GenICam::InvalidArgumentException);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(out.size())); // nothing written

    // The converter stays usable: with the full size it converts.
    image->SetPayloadSize(24);
    // The source is not set again, so the converter must consult the image's size at each Convert
    // and not remember it from SetSource.
    converter->Convert(out.data());
    // Index 15 is the last of the 16 pixels. Its twelve set bits give 0xFFF, with the upper four
    // bits of the 16-bit sample clear.
    EXPECT_EQ(reinterpret_cast<uint16_t*>(out.data())[15], 0xFFF);

    // Every kind checks: an 8-bit Bayer image one byte short.
    auto* bayer = new ScriptedImage(std::vector<uint8_t>(16, 0), 4, 4, PfncFormat::BayerRG8);
    ImagePtr bayerOwner(bayer);
    bayer->SetPayloadSize(15);
    std::unique_ptr<IConverter> demosaic(
        lookup.CreateConverter(PfncFormat::BayerRG8, PfncFormat::RGB8, DemosaicingAlgorithm::Bilinear));
    demosaic->SetSource(bayer);
    std::vector<uint8_t> rgb(demosaic->GetPayloadSize());
    EXPECT_THROW(demosaic->Convert(rgb.data()), GenICam::InvalidArgumentException);
}

TEST_F(Conversion, ConvertBeforeSetSourceIsRefused)
{
    // Without a source there are no dimensions, so the payload size is 0 and Convert must throw
    // before it writes to the small buffer.
    Unpack10p converter(PfncFormat::Mono10);
    EXPECT_EQ(converter.GetPayloadSize(), 0u);
    uint8_t out[4];
    EXPECT_THROW(converter.Convert(out), GenICam::LogicalErrorException);
}

TEST_F(Conversion, PayloadSizes)
{
    // 640 x 480 is 307200 pixels: two bytes each give 614400, three give 921600 and six give
    // 1843200. Every converter gets this same Mono8 image, so the expected sizes follow from its
    // dimensions and the output format, not from the source format.
    FImage image(640, 480, PfncFormat::Mono8);
    const struct
    {
        IConverter* converter;
        size_t payload;
    } cases[] = {
        {new Unpack10p(PfncFormat::Mono10), 614400},
        {new Unpack10Packed(PfncFormat::Mono10), 614400},
        {new Unpack12p(PfncFormat::Mono12), 614400},
        {new Unpack12Packed(PfncFormat::Mono12), 614400},
        {new DemosaicRG8(DemosaicingAlgorithm::Bilinear), 921600},
        {new DemosaicRG10(DemosaicingAlgorithm::Bilinear), 1843200},
        {new DemosaicRG12Packed(DemosaicingAlgorithm::Bilinear), 1843200},
    };
    FImage empty(0, 480, PfncFormat::Mono8);
    for (const auto& c : cases)
    {
        // Each converter is created in the table above and handed to an owner only here. The
        // checks are not fatal, so the loop reaches and releases every one of them.
        std::unique_ptr<IConverter> owner(c.converter);
        EXPECT_EQ(c.converter->GetPayloadSize(), 0u);
        c.converter->SetSource(&image);
        EXPECT_EQ(c.converter->GetPayloadSize(), c.payload);
        // An image of zero width must bring the size back to 0, which shows that the value follows
        // the current source and is not kept from the previous one.
        c.converter->SetSource(&empty);
        EXPECT_EQ(c.converter->GetPayloadSize(), 0u);
    }
}
