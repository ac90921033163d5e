// The polarization functions on synthetic mosaics of known angles: components, Stokes images,
// DoLP, AoLP and intensity against a direct computation; format-name parsing and the order of
// failures; result sizes and formats.
#include "FImage.h"
#include "ImagingTestSupport.h"
#include "Polarization.h"
#include "PolarFormats.h"
#include "PolarizationSupport.h"

#include <GCBase/GCException.h>
#include <gtest/gtest.h>
#include <pfa/polaranalysis.h>

#include <array>
#include <cmath>
#include <string>

using namespace Kelva;
using namespace imaging_test;

namespace
{
// Feeds the polarization functions mosaics whose right answers are known beforehand and compares
// what comes back. A Scene gives the four intensities, MakeMosaic lays them out for a pattern,
// Image hands the matrix to the functions, and View turns a result back into a matrix.
// ComponentSize and ComponentFormat hold the size and format expected of a demosaicing method,
// while Expected repeats the Stokes, DoLP and AoLP arithmetic in double precision. Single results
// go into an ImagePtr; component and Stokes sets returned by the functions hold plain pointers,
// which the tests release through DisposeAll once the last comparison is done.
constexpr PolarDemosaicingAlgorithm kAlgorithms[] = {PolarDemosaicingAlgorithm::None,
                                                     PolarDemosaicingAlgorithm::NearestNeighbour,
                                                     PolarDemosaicingAlgorithm::Bilinear,
                                                     PolarDemosaicingAlgorithm::WeightedBilinear};

ImagePtr Image(const cv::Mat& raw, PfncFormat format)
{
    // Only pointer, width, height and format are passed, no row step, so the rows of `raw` must
    // follow each other without gaps. Freshly allocated matrices, as the tests use, meet this; a
    // region cut out of a larger matrix would not.
    return ImagePtr(new FImage(raw.data, static_cast<size_t>(raw.cols), static_cast<size_t>(raw.rows), format));
}

// Wraps the image's own buffer without copying, so the matrix is valid only while the image lives.
// It takes the rows as unpadded and knows just the three formats the results can have; for another
// one the type stays -1 and the expectation below reports it.
cv::Mat View(const IImage* image)
{
    const int type = image->GetPixelFormat() == PfncFormat::Mono8     ? CV_8UC1
                     : image->GetPixelFormat() == PfncFormat::Mono16  ? CV_16UC1
                     : image->GetPixelFormat() == PfncFormat::Data32f ? CV_32FC1
                                                                      : -1;
    EXPECT_NE(type, -1);
    return cv::Mat(static_cast<int>(image->GetHeight()), static_cast<int>(image->GetWidth()), type, image->GetData());
}

// Every element of the image equals `expected` (within `tolerance`).
void ExpectUniform(const IImage* image, double expected, double tolerance = 0)
{
    // The two extremes are enough: when both the smallest and the largest element lie within the
    // tolerance, so does each element between them.
    double lo = 0, hi = 0;
    cv::minMaxLoc(View(image), &lo, &hi);
    EXPECT_NEAR(lo, expected, tolerance);
    EXPECT_NEAR(hi, expected, tolerance);
}

// The size a demosaicing method leaves of a cols x rows mosaic, width first. None yields one
// sample per 2 x 2 cell, the others lose a border that grows with their neighbourhood: 16 x 12
// becomes 8 x 6, 14 x 10, 13 x 9 and 12 x 8 in the order of the cases.
cv::Size ComponentSize(PolarDemosaicingAlgorithm algorithm, int cols, int rows)
{
    switch (algorithm)
    {
    case PolarDemosaicingAlgorithm::None: return {cols / 2, rows / 2};
    case PolarDemosaicingAlgorithm::NearestNeighbour: return {cols - 2, rows - 2};
    case PolarDemosaicingAlgorithm::Bilinear: return {cols - 3, rows - 3};
    case PolarDemosaicingAlgorithm::WeightedBilinear: return {cols - 4, rows - 4};
    }
    // Reached only for a value outside the four methods; the empty size then fails the comparison
    // with a real image.
    return {};
}

// WeightedBilinear is expected as 32-bit float whatever the input depth. The other methods keep
// integers, and 10-bit and 12-bit input both count as Mono16 because they are stored in 16-bit
// elements.
PfncFormat ComponentFormat(PolarDemosaicingAlgorithm algorithm, bool eightBit)
{
    if (algorithm == PolarDemosaicingAlgorithm::WeightedBilinear)
        return PfncFormat::Data32f;
    return eightBit ? PfncFormat::Mono8 : PfncFormat::Mono16;
}

void ExpectSize(const IImage* image, cv::Size size)
{
    EXPECT_EQ(image->GetWidth(), static_cast<size_t>(size.width));
    EXPECT_EQ(image->GetHeight(), static_cast<size_t>(size.height));
}

// The struct keeps its pointers after this, so it has to come after the last use of the images and
// of any View over them. It is meant for sets returned by the functions, not for sets built from
// images that an ImagePtr already holds.
void DisposeAll(PolarComponents& c)
{
    for (IImage* image : {c.P0, c.P45, c.P90, c.P135})
        image->Dispose();
}

void DisposeAll(StokesVectors& s)
{
    for (IImage* image : {s.S0, s.S1, s.S2})
        image->Dispose();
}

// Runs `f` and returns the description of the E it throws, so a test can compare the exact text.
// Another standard exception, or none at all, is recorded as a failure and gives an empty string.
// The handler for E stands first because E may itself derive from std::exception.
template <typename E, typename F> std::string MessageOf(F&& f)
{
    try
    {
        f();
    }
    catch (const E& e)
    {
        return e.GetDescription();
    }
    catch (const std::exception& e)
    {
        ADD_FAILURE() << "other exception: " << e.what();
        return {};
    }
    ADD_FAILURE() << "no exception";
    return {};
}

// Rounded to whole numbers, this scene gives 125, 143, 75 and 57 at 0, 45, 90 and 135 degrees.
// They all fit 8 bits, and they differ from each other, so a swapped angle shows.
const Scene kScene{200, 0.5, 30};

// The direct computation from the four intensities.
struct Expected
{
    // For the intensities 125, 143, 75, 57 the results are s0 = 200, s1 = 50, s2 = 86, dolp =
    // 0.497 and aolp = 29.9. The last two miss the scene's 0.5 and 30 slightly because the
    // intensities were rounded first.
    double s0, s1, s2, dolp, aolp;
    explicit Expected(const std::array<double, 4>& i)
    {
        s0 = (i[0] + i[1] + i[2] + i[3]) * 0.5;
        s1 = i[0] - i[2];
        s2 = i[1] - i[3];
        dolp = std::sqrt(s1 * s1 + s2 * s2) / s0;
        // atan2 covers -180 to 180 degrees, so half of it covers -90 to 90. Adding 180 to the
        // negative half moves the angle into the 0 to 180 range the tests expect: -10 becomes 170,
        // the same polarizer direction.
        double degrees = 0.5 * std::atan2(s2, s1) * 180.0 / CV_PI;
        aolp = degrees < 0 ? degrees + 180.0 : degrees;
    }
};

// The scale is applied after Intensity has rounded, so each depth gets an exact multiple of the
// 8-bit value: 143 becomes 572 at scale 4, not the 573 that rounding last would give. DoLP and
// AoLP are therefore the same for all scales.
std::array<double, 4> SceneIntensities(double scale = 1)
{
    return {kScene.Intensity(0) * scale, kScene.Intensity(1) * scale, kScene.Intensity(2) * scale,
            kScene.Intensity(3) * scale};
}

struct Family
{
    const char* name; // after the pattern digits, e.g. "Mono8"
    int type;
    double scale; // of the 8-bit scene values
};
// The scales 4 and 16 shift 8-bit values up to 10 and 12 bits. The largest intensity, 143, becomes
// 572 and 2288, which stays below 1023 and 4095.
const Family kMonoFamilies[] = {{"Mono8", CV_8UC1, 1}, {"Mono10", CV_16UC1, 4}, {"Mono12", CV_16UC1, 16}};
} // namespace

TEST(Polarization, ExtractPolarComponentGivesEachAngleForEveryPatternAndMethod)
{
    for (const Family& family : kMonoFamilies)
        for (int pattern = 0; pattern < 4; ++pattern)
        {
            // MakeMosaic and the format name both take `pattern`, so the layout of the data and
            // the layout the name announces agree. If they came from different indices, the
            // expected angles would land in the wrong components.
            const std::string name = std::string("Polarized") + PatternDigits(pattern) + family.name;
            SCOPED_TRACE(name);
            const auto intensities = SceneIntensities(family.scale);
            const cv::Mat raw =
                MakeMosaic(12, 16, pattern, family.type, [&](int, int, int angle) { return intensities[angle]; });
            ImagePtr image = Image(raw, FormatNamed(name));
            for (PolarDemosaicingAlgorithm algorithm : kAlgorithms)
                for (int angle = 0; angle < 4; ++angle)
                {
                    // The units digit of the trace is the angle index, the digits before it the
                    // method's numeric value.
                    SCOPED_TRACE(static_cast<int>(algorithm) * 10 + angle);
                    // The cast relies on PolarComponent counting 0, 45, 90, 135 degrees as 0 to 3,
                    // the same order as the index used by kCellAngles and Scene.
                    ImagePtr component(
                        ExtractPolarComponent(image.get(), static_cast<PolarComponent>(angle), algorithm));
                    ExpectSize(component.get(), ComponentSize(algorithm, 16, 12));
                    EXPECT_EQ(component->GetPixelFormat(), ComponentFormat(algorithm, family.type == CV_8UC1));
                    // The scene is flat, so interpolating between equal samples must return the
                    // sample itself, borders included. The tolerance leaves room for
                    // floating-point weights; on 8-bit data it is at most 0.143, less than one
                    // grey level, so the integer results have to be exact.
                    ExpectUniform(component.get(), intensities[angle], 1e-3 * intensities[angle]);
                }
        }
}

TEST(Polarization, NoneTakesEachCellsOwnSample)
{
    // Every cell different, so a component from a wrong position shows.
    for (int pattern = 0; pattern < 4; ++pattern)
    {
        // For one angle no two cells share a value, since the column part reaches only 12 and a
        // row step is 30. Cell (2, 3) at angle 1 holds 10 + 60 + 9 + 1 = 80. The largest value,
        // 115, stays clear of 8-bit saturation.
        auto value = [](int row, int col, int angle) { return 10 + row * 30 + col * 3 + angle; };
        const cv::Mat raw = MakeMosaic(8, 10, pattern, CV_8UC1, value);
        ImagePtr image = Image(raw, FormatNamed(std::string("Polarized") + PatternDigits(pattern) + "Mono8"));
        PolarComponents all = ExtractAllPolarComponents(image.get(), PolarDemosaicingAlgorithm::None);
        const IImage* byAngle[] = {all.P0, all.P45, all.P90, all.P135};
        for (int angle = 0; angle < 4; ++angle)
        {
            const cv::Mat got = View(byAngle[angle]);
            // cv::Size is width first, so a mosaic of 8 rows and 10 columns gives (5, 4). This
            // must be an ASSERT: the loops below index the matrix and would read past a smaller
            // one.
            ASSERT_EQ(got.size(), cv::Size(5, 4));
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 5; ++c)
                    EXPECT_EQ(got.at<uint8_t>(r, c), value(r, c, angle)) << pattern << " " << angle;
        }
        DisposeAll(all);
    }
}

TEST(Polarization, ExtractAllEqualsExtractingEachComponent)
{
    const auto intensities = SceneIntensities(16);
    // The added term varies from cell to cell between 0 and 50, so interpolated results vary too
    // and a shifted component cannot pass as equal. The highest sample, 2288 + 50, still fits 12
    // bits. Pattern index 2 is the "10" in the format name used below.
    const cv::Mat raw = MakeMosaic(14, 18, 2, CV_16UC1, [&](int r, int c, int angle) {
        return intensities[angle] + 5 * ((r * 7 + c * 3) % 11);
    });
    ImagePtr image = Image(raw, PfncFormat::Polarized10Mono12);
    for (PolarDemosaicingAlgorithm algorithm : kAlgorithms)
    {
        PolarComponents all = ExtractAllPolarComponents(image.get(), algorithm);
        const IImage* byAngle[] = {all.P0, all.P45, all.P90, all.P135};
        for (int angle = 0; angle < 4; ++angle)
        {
            ImagePtr one(ExtractPolarComponent(image.get(), static_cast<PolarComponent>(angle), algorithm));
            EXPECT_EQ(byAngle[angle]->GetPixelFormat(), one->GetPixelFormat());
            // The sizes have to match before memcmp runs over both buffers, otherwise it could
            // read beyond the shorter one. Comparing bytes also demands bit-identical floats from
            // WeightedBilinear.
            ASSERT_EQ(byAngle[angle]->GetPayloadSize(), one->GetPayloadSize());
            EXPECT_EQ(std::memcmp(byAngle[angle]->GetData(), one->GetData(), one->GetPayloadSize()), 0);
        }
        DisposeAll(all);
    }
}

TEST(Polarization, ColourComponentsPerChannelAndAngle)
{
    // Per colour a different polarization state: red strongly at 0, green at 45, blue weak.
    const Scene scenes[3] = {{180, 0.8, 0}, {160, 0.6, 45}, {100, 0.2, 120}};
    struct Case
    {
        // Each row uses another pattern, and BayerOfPattern supplies the colour layout that goes
        // with it, so the four rows cover all four layouts as well as the three depths.
        int pattern;
        const char* depth;
        int type;
        double scale;
    } cases[] = {{0, "8", CV_8UC1, 1}, {1, "8", CV_8UC1, 1}, {2, "10", CV_16UC1, 4}, {3, "12", CV_16UC1, 16}};
    for (const Case& c : cases)
    {
        const std::string layout = BayerOfPattern(c.pattern);
        const std::string name = std::string("Polarized") + PatternDigits(c.pattern) + "Bayer" + layout + c.depth;
        SCOPED_TRACE(name);
        // The colour belongs to a whole 2 x 2 cell, not to a pixel, so the mosaic repeats every 4
        // x 4 pixels. The names from BayerOfPattern are all known to CellColour, which keeps the
        // index into `scenes` between 0 and 2. The brightest sample, red at 0 degrees, is 162, or
        // 2592 at scale 16.
        const cv::Mat raw = MakeMosaic(24, 32, c.pattern, c.type, [&](int row, int col, int angle) {
            return scenes[CellColour(layout, row, col)].Intensity(angle) * c.scale;
        });
        ImagePtr image = Image(raw, FormatNamed(name));
        for (PolarDemosaicingAlgorithm algorithm : kAlgorithms)
        {
            PolarComponentsColor colour = ExtractAllPolarComponentsColor(image.get(), algorithm);
            const PolarComponents* channels[] = {&colour.RedComponents, &colour.GreenComponents,
                                                 &colour.BlueComponents};
            for (int ch = 0; ch < 3; ++ch)
            {
                const IImage* byAngle[] = {channels[ch]->P0, channels[ch]->P45, channels[ch]->P90,
                                           channels[ch]->P135};
                for (int angle = 0; angle < 4; ++angle)
                {
                    SCOPED_TRACE(ch * 10 + angle);
                    // Each colour is expected at the full component size although only some cells
                    // carry it. With None the result is 16 x 12, yet only 8 x 6 of those cells are
                    // red; the gaps have to be filled from neighbours, which for a flat colour
                    // gives the same value again.
                    ExpectSize(byAngle[angle], ComponentSize(algorithm, 32, 24));
                    EXPECT_EQ(byAngle[angle]->GetPixelFormat(), ComponentFormat(algorithm, c.type == CV_8UC1));
                    const double expected = scenes[ch].Intensity(angle) * c.scale;
                    ExpectUniform(byAngle[angle], expected, 1e-3 * expected + 1e-3);
                }
            }
            DisposeAll(colour.RedComponents);
            DisposeAll(colour.GreenComponents);
            DisposeAll(colour.BlueComponents);
        }
    }
}

// The colour components are written by the library straight into the result images; they hold
// exactly what the library's own matrices hold (which the results were once copied from), for
// even and odd frames, every depth and method.
TEST(Polarization, ColourComponentsEqualTheLibrarysMatrices)
{
    struct Case
    {
        const char* format;
        int type, rows, cols;
    } cases[] = {{"Polarized00BayerRG8", CV_8UC1, 20, 26},
                 {"Polarized11BayerBG8", CV_8UC1, 23, 17},
                 {"Polarized01BayerGR12", CV_16UC1, 18, 22},
                 {"Polarized10BayerGB10", CV_16UC1, 15, 21}};
    // The fixed seed makes the frames the same on each run, so a failure can be repeated. The
    // upper bounds given to `fill` are exclusive: samples go up to 255 or 4095.
    cv::RNG rng(29);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.format);
        cv::Mat raw(c.rows, c.cols, c.type);
        rng.fill(raw, cv::RNG::UNIFORM, 0, c.type == CV_8UC1 ? 256 : 4096);
        const PfncFormat format = FormatNamed(c.format);
        ImagePtr image = Image(raw, format);
        // The pattern, layout and method casts pass plain numbers on to the library's
        // enumerations, so they depend on both sides numbering their values alike. A renumbering
        // on one side would compare results of different settings.
        const auto pattern = static_cast<pfa::PolarizationArray::Pattern>(PolarizationPatternOf(format));
        const auto layout = static_cast<pfa::BayerArray::Pattern>(BayerLayoutOf(format));
        for (PolarDemosaicingAlgorithm algorithm : kAlgorithms)
        {
            SCOPED_TRACE(static_cast<int>(algorithm));
            pfa::PolarizationComponents planes[3];
            pfa::color::demosaic(raw, static_cast<pfa::Demosaicing::Algorithm>(algorithm), layout, pattern,
                                 planes[0], planes[1], planes[2]);
            PolarComponentsColor colour = ExtractAllPolarComponentsColor(image.get(), algorithm);
            const PolarComponents* channels[] = {&colour.RedComponents, &colour.GreenComponents,
                                                 &colour.BlueComponents};
            for (int ch = 0; ch < 3; ++ch)
            {
                const IImage* images[] = {channels[ch]->P0, channels[ch]->P45, channels[ch]->P90,
                                          channels[ch]->P135};
                // The pointers follow the same angle order as `images`, so one index picks
                // matching planes from both sets.
                const cv::Mat* matrices[] = {&planes[ch].i0, &planes[ch].i45, &planes[ch].i90, &planes[ch].i135};
                for (int angle = 0; angle < 4; ++angle)
                {
                    SCOPED_TRACE(ch * 10 + angle);
                    const cv::Mat& expected = *matrices[angle];
                    ExpectSize(images[angle], expected.size());
                    // cv::norm needs two matrices of one type and size, so the type is settled
                    // first. A NORM_INF of 0 then means that the largest difference between two
                    // elements is zero, with no tolerance even for float planes.
                    ASSERT_EQ(View(images[angle]).type(), expected.type());
                    EXPECT_EQ(cv::norm(View(images[angle]), expected, cv::NORM_INF), 0.0);
                }
            }
            DisposeAll(colour.RedComponents);
            DisposeAll(colour.GreenComponents);
            DisposeAll(colour.BlueComponents);
        }
    }
}

TEST(Polarization, StokesImagesAgainstTheDirectComputation)
{
    for (const Family& family : kMonoFamilies)
    {
        SCOPED_TRACE(family.name);
        const auto intensities = SceneIntensities(family.scale);
        const Expected expected(intensities);
        const cv::Mat raw =
            MakeMosaic(12, 16, 3, family.type, [&](int, int, int angle) { return intensities[angle]; });
        ImagePtr image = Image(raw, FormatNamed(std::string("Polarized11") + family.name));
        // Bilinear shrinks the 16 x 12 mosaic to 13 x 9, the size expected of each Stokes image
        // below. The raw-image overloads further down must be given the same method, or their
        // results would differ in size and cv::norm would throw.
        PolarComponents components = ExtractAllPolarComponents(image.get(), PolarDemosaicingAlgorithm::Bilinear);

        ImagePtr s0(ComputeStokesS0(components)), s1(ComputeStokesS1(components)), s2(ComputeStokesS2(components));
        for (const IImage* s : {s0.get(), s1.get(), s2.get()})
        {
            EXPECT_EQ(s->GetPixelFormat(), PfncFormat::Data32f);
            ExpectSize(s, {13, 9});
        }
        // No tolerance is needed for the three Stokes images: they are sums, halves and
        // differences of small whole numbers, which a 32-bit float holds exactly. At scale 16, S0
        // is 6400 / 2 = 3200.
        ExpectUniform(s0.get(), expected.s0);
        ExpectUniform(s1.get(), expected.s1);
        ExpectUniform(s2.get(), expected.s2);

        StokesVectors stokes = ComputeAllStokes(components);
        EXPECT_EQ(cv::norm(View(stokes.S0), View(s0.get()), cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(View(stokes.S1), View(s1.get()), cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(View(stokes.S2), View(s2.get()), cv::NORM_INF), 0.0);

        // Both use the set from ComputeAllStokes, which the lines above have just tied to the
        // separately computed images. AoLP gets the wider tolerance, 0.3 degrees, because it comes
        // from an approximate arctangent.
        ImagePtr dolp(ComputeDoLP(stokes)), aolp(ComputeAoLP(stokes));
        ExpectUniform(dolp.get(), expected.dolp, 1e-6);
        ExpectUniform(aolp.get(), expected.aolp, 0.3);
        EXPECT_NEAR(expected.aolp, kScene.aolpDegrees, 1.0); // the scene's own angle, roughly
        EXPECT_EQ(dolp->GetPixelFormat(), PfncFormat::Data32f);
        EXPECT_EQ(aolp->GetPixelFormat(), PfncFormat::Data32f);

        // The divisor is the largest value of the depth, found here from the family's scale. S0
        // grows with the depth as well, so the intensities stay close together: 200 / 255 = 0.784,
        // 800 / 1023 = 0.782 and 3200 / 4095 = 0.781.
        const double divisor = family.scale == 1 ? 255 : family.scale == 4 ? 1023 : 4095;
        ImagePtr intensity(ComputeIntensity(stokes, image->GetPixelFormat()));
        ExpectUniform(intensity.get(), expected.s0 / divisor, 1e-6);

        // The raw-image overloads give the same as the chain of steps.
        ImagePtr rawDolp(ComputeDoLP(image.get(), PolarDemosaicingAlgorithm::Bilinear));
        ImagePtr rawAolp(ComputeAoLP(image.get(), PolarDemosaicingAlgorithm::Bilinear));
        ImagePtr rawIntensity(ComputeIntensity(image.get(), PolarDemosaicingAlgorithm::Bilinear));
        EXPECT_EQ(cv::norm(View(rawDolp.get()), View(dolp.get()), cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(View(rawAolp.get()), View(aolp.get()), cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(View(rawIntensity.get()), View(intensity.get()), cv::NORM_INF), 0.0);

        // The ImagePtr results look after themselves; these two sets do not, and they are needed
        // until the last comparison above.
        DisposeAll(stokes);
        DisposeAll(components);
    }
}

TEST(Polarization, AnglesAllAroundTheHalfCircle)
{
    // A scene per angle: AoLP follows within the fast arctangent's accuracy, including the
    // quadrants where S1 or S2 is negative.
    for (double aolp : {0.0, 22.5, 60.0, 90.0, 112.0, 135.0, 170.0})
    {
        SCOPED_TRACE(aolp);
        // The high S0 makes the rounding of the intensities count for little, and the peak of 2000
        // x 1.9 = 3800 still fits 12 bits. S1 is negative at 60, 90 and 112 degrees and S2 at 112,
        // 135 and 170, so 112 has both negative.
        const Scene scene{4000, 0.9, aolp};
        std::array<double, 4> intensities{};
        for (int a = 0; a < 4; ++a)
            intensities[a] = scene.Intensity(a);
        const Expected expected(intensities);
        const cv::Mat raw = MakeMosaic(8, 8, 0, CV_16UC1, [&](int, int, int angle) { return intensities[angle]; });
        ImagePtr image = Image(raw, PfncFormat::Polarized00Mono12);
        ImagePtr got(ComputeAoLP(image.get(), PolarDemosaicingAlgorithm::NearestNeighbour));
        double lo = 0, hi = 0;
        cv::minMaxLoc(View(got.get()), &lo, &hi);
        EXPECT_GE(lo, 0.0);
        EXPECT_LT(hi, 180.0);
        // 0 and 180 are one angle.
        const double diff = std::fmod(std::abs(hi - expected.aolp) + 90.0, 180.0) - 90.0;
        // The formula folds the distance around the half circle, so results on either side of 0
        // count as near. For 179.9 against 0.1 the distance 179.8 becomes 269.8, then 89.8, then
        // -0.2. Checking `hi` is enough because the next line requires `lo` to be practically
        // equal.
        EXPECT_NEAR(diff, 0.0, 0.3);
        EXPECT_NEAR(lo, hi, 1e-4);
    }
}

TEST(Polarization, IntensityDivisorTable)
{
    // The divisor depends on more than the depth in the name. Unpacked 10-bit and 12-bit Polarized
    // Bayer formats have one, 8-bit Polarized Bayer does not, nor do packed, unpolarized or
    // invalid formats; a 0 here means the call must throw.
    const struct
    {
        PfncFormat format;
        int divisor; // 0: none
    } cases[] = {
        {PfncFormat::Polarized00Mono8, 255},      {PfncFormat::Polarized11Mono8, 255},
        {PfncFormat::Polarized00Mono10, 1023},    {PfncFormat::Polarized11BayerBG10, 1023},
        {PfncFormat::Polarized00BayerRG10, 1023}, {PfncFormat::Polarized11Mono12, 4095},
        {PfncFormat::Polarized10BayerGB12, 4095}, {PfncFormat::Polarized00BayerRG8, 0},
        {PfncFormat::Polarized11BayerBG8, 0},     {PfncFormat::Polarized00Mono10p, 0},
        {PfncFormat::Polarized00Mono12Packed, 0}, {PfncFormat::Mono8, 0},
        {PfncFormat::Mono12, 0},                  {PfncFormat::InvalidPixelFormat, 0},
    };
    // Stokes images of a flat scene: S0 = 2 x 255.
    const cv::Mat flat(4, 4, CV_32FC1, cv::Scalar(510.0f));
    const cv::Mat zero(4, 4, CV_32FC1, cv::Scalar(0.0f));
    ImagePtr s0 = Image(flat, PfncFormat::Data32f), s1 = Image(zero, PfncFormat::Data32f),
             s2 = Image(zero, PfncFormat::Data32f);
    // The set only borrows the images held by the three ImagePtr above, so it must not go through
    // DisposeAll.
    const StokesVectors stokes{s0.get(), s1.get(), s2.get()};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(kelva::pfnc::GetPixelFormatName(c.format));
        if (c.divisor != 0)
        {
            // With S0 = 510 throughout, the result is 2 for 8 bits, 0.4985 for 10 bits and 0.1245
            // for 12 bits, so a wrong row of the table stands out far beyond the tolerance.
            ImagePtr intensity(ComputeIntensity(stokes, c.format));
            ExpectUniform(intensity.get(), 510.0 / c.divisor, 1e-6);
        }
        else
        {
            EXPECT_EQ(MessageOf<GenICam::LogicalErrorException>([&] { ComputeIntensity(stokes, c.format); }),
                      "Trying to get the normalization depth for an invalid or non-polarized format");
        }
    }
}

TEST(Polarization, FormatNameParsingAndFailureOrder)
{
    // The three texts tell which lookup failed. Comparing them, rather than just the exception
    // type they share, is what lets this test pin down the order of the checks.
    const std::string notPolarized = "Trying to get the polarization pattern from an invalid or non-polarized format";
    const std::string notBayer = "Trying to get the bayer pattern from an invalid or non-bayer format";
    const std::string noDivisor = "Trying to get the normalization depth for an invalid or non-polarized format";
    cv::Mat raw8(8, 8, CV_8UC1, cv::Scalar(10));

    // A standard format has no pattern.
    ImagePtr mono8 = Image(raw8, PfncFormat::Mono8);
    EXPECT_EQ(MessageOf<GenICam::LogicalErrorException>(
                  [&] { ExtractPolarComponent(mono8.get(), PolarComponent::P0, PolarDemosaicingAlgorithm::None); }),
              notPolarized);
    ImagePtr bayer8 = Image(raw8, PfncFormat::BayerRG8);
    EXPECT_EQ(MessageOf<GenICam::LogicalErrorException>(
                  [&] { ExtractAllPolarComponentsColor(bayer8.get(), PolarDemosaicingAlgorithm::None); }),
              notPolarized); // the pattern is read before the Bayer layout

    // A polarized mono image has a pattern but no Bayer layout.
    ImagePtr polarMono = Image(raw8, PfncFormat::Polarized01Mono8);
    EXPECT_EQ(MessageOf<GenICam::LogicalErrorException>(
                  [&] { ExtractAllPolarComponentsColor(polarMono.get(), PolarDemosaicingAlgorithm::None); }),
              notBayer);

    // The view comes first: packed and unsupported formats fail in the bridge, not on the name.
    FImage packed(8, 8, PfncFormat::Polarized00Mono12p);
    const std::string packedText = MessageOf<GenICam::LogicalErrorException>(
        [&] { ExtractPolarComponent(&packed, PolarComponent::P0, PolarDemosaicingAlgorithm::None); });
    // Only a part of the text is looked for, but it must also differ from the pattern message: the
    // name does carry a pattern, so the failure has to come from the packing.
    EXPECT_NE(packedText, notPolarized);
    EXPECT_NE(packedText.find("Packed formats must be unpacked first"), std::string::npos);
    FImage rgba(8, 8, PfncFormat::RGBa8);
    EXPECT_EQ(MessageOf<GenICam::LogicalErrorException>([&] { ComputePolarQuadrantsImage(&rgba); }),
              "Unable to convert from pixel format 35651606 to pixel type. Format not supported for image.");

    // The Stokes overload checks the divisor before computing: mismatched sizes do not matter.
    const cv::Mat a(4, 4, CV_32FC1, cv::Scalar(1)), b(6, 6, CV_32FC1, cv::Scalar(1));
    ImagePtr sa = Image(a, PfncFormat::Data32f), sb = Image(b, PfncFormat::Data32f);
    // S1 is 6 x 6 while S0 and S2 are 4 x 4. If the computation ran first, this set could fail
    // with another error, so getting the divisor text shows which step comes first.
    const StokesVectors mismatched{sa.get(), sb.get(), sa.get()};
    EXPECT_EQ(MessageOf<GenICam::LogicalErrorException>(
                  [&] { ComputeIntensity(mismatched, PfncFormat::Polarized00BayerRG8); }),
              noDivisor);
    // DoLP and AoLP read all three: mismatched sizes are refused rather than over-read.
    EXPECT_THROW(ComputeDoLP(mismatched), GenICam::GenericException);
    EXPECT_THROW(ComputeAoLP(mismatched), GenICam::GenericException);

    // The raw overload computes first: a Polarized Bayer 8 image is demosaiced as mono, then
    // fails on the divisor; one too small to demosaic fails in the computation instead.
    ImagePtr polarBayer8 = Image(raw8, PfncFormat::Polarized00BayerRG8);
    EXPECT_EQ(MessageOf<GenICam::LogicalErrorException>(
                  [&] { ComputeIntensity(polarBayer8.get(), PolarDemosaicingAlgorithm::Bilinear); }),
              noDivisor);
    cv::Mat tinyRaw(2, 2, CV_8UC1, cv::Scalar(1));
    ImagePtr tiny = Image(tinyRaw, PfncFormat::Polarized00BayerRG8);
    // EXPECT_THROW could not tell the two failures apart. LogicalErrorException is caught first
    // because it is the more special type and would otherwise end in the GenericException handler;
    // the source name then shows that the error arose in the computation.
    try
    {
        ComputeIntensity(tiny.get(), PolarDemosaicingAlgorithm::Bilinear);
        ADD_FAILURE() << "no exception";
    }
    catch (const GenICam::LogicalErrorException&)
    {
        ADD_FAILURE() << "divisor checked before computing";
    }
    catch (const GenICam::GenericException& e)
    {
        EXPECT_STREQ(e.GetSourceFileName(), "CvBridge");
    }

    // Null images are refused, not read.
    EXPECT_THROW(ExtractPolarComponent(nullptr, PolarComponent::P0, PolarDemosaicingAlgorithm::None),
                 GenICam::InvalidArgumentException);
    // Empty braces set the pointers in both structs to null.
    EXPECT_THROW(ComputeStokesS0(PolarComponents{}), GenICam::InvalidArgumentException);
    EXPECT_THROW(ComputeAoLP(StokesVectors{}), GenICam::InvalidArgumentException);

    // Values outside the enumerations are refused.
    ImagePtr polar8 = Image(raw8, PfncFormat::Polarized00Mono8);
    // 4 is one past P135, the last component, and -1 below lies under the first method.
    EXPECT_THROW(ExtractPolarComponent(polar8.get(), static_cast<PolarComponent>(4), PolarDemosaicingAlgorithm::None),
                 GenICam::GenericException);
    EXPECT_THROW(ExtractAllPolarComponents(polar8.get(), static_cast<PolarDemosaicingAlgorithm>(-1)),
                 GenICam::GenericException);
}

TEST(Polarization, PolarizedBayerThroughTheMonoFunctionsIsReadAsMono)
{
    cv::Mat raw(12, 12, CV_8UC1);
    cv::randu(raw, 0, 256);
    // Both formats announce pattern 10 and share the same random samples, so only the Bayer part
    // of the name differs. Equal bytes show that it has no influence here; the samples themselves
    // may be anything.
    ImagePtr bayer = Image(raw, PfncFormat::Polarized10BayerGB8);
    ImagePtr mono = Image(raw, PfncFormat::Polarized10Mono8);
    for (PolarDemosaicingAlgorithm algorithm : kAlgorithms)
    {
        ImagePtr a(ExtractPolarComponent(bayer.get(), PolarComponent::P45, algorithm));
        ImagePtr b(ExtractPolarComponent(mono.get(), PolarComponent::P45, algorithm));
        ASSERT_EQ(a->GetPayloadSize(), b->GetPayloadSize());
        EXPECT_EQ(std::memcmp(a->GetData(), b->GetData(), a->GetPayloadSize()), 0);
    }
}

TEST(Polarization, StokesOfMismatchedComponentsFails)
{
    const cv::Mat a(4, 4, CV_8UC1, cv::Scalar(1)), b(6, 6, CV_8UC1, cv::Scalar(1));
    ImagePtr ia = Image(a, PfncFormat::Mono8), ib = Image(b, PfncFormat::Mono8);
    // Only the 45 degree image has another size. S1 needs just 0 and 90 degrees and would still
    // match; S0 and S2 bring in the odd one.
    const PolarComponents mixed{ia.get(), ib.get(), ia.get(), ia.get()};
    try
    {
        ComputeAllStokes(mixed);
        // FAIL returns from the test at once instead of throwing, so the handler below does not
        // see it and the 16-bit part is skipped.
        FAIL() << "no exception";
    }
    catch (const GenICam::GenericException& e)
    {
        EXPECT_STREQ(e.GetSourceFileName(), "CvBridge");
        EXPECT_NE(std::string(e.GetDescription()).find("OpenCV"), std::string::npos) << e.GetDescription();
    }
    // Stokes of 16-bit components are 32-bit float.
    const cv::Mat c(4, 4, CV_16UC1, cv::Scalar(1000));
    ImagePtr ic = Image(c, PfncFormat::Mono16);
    // One image serves as all four angles, so S0 is 4 x 1000 / 2 = 2000. The set stays out of
    // DisposeAll, which would dispose of that single image four times.
    const PolarComponents sixteen{ic.get(), ic.get(), ic.get(), ic.get()};
    StokesVectors stokes = ComputeAllStokes(sixteen);
    EXPECT_EQ(stokes.S0->GetPixelFormat(), PfncFormat::Data32f);
    ExpectUniform(stokes.S0, 2000);
    DisposeAll(stokes);
}

TEST(Polarization, QuadrantsImage)
{
    cv::Mat raw(4, 4, CV_8UC1);
    for (int i = 0; i < 16; ++i)
        raw.at<uint8_t>(i / 4, i % 4) = static_cast<uint8_t>(i);
    ImagePtr image = Image(raw, PfncFormat::Mono8); // no name is read
    ImagePtr quadrants(ComputePolarQuadrantsImage(image.get()));
    EXPECT_EQ(quadrants->GetPixelFormat(), PfncFormat::Mono8);
    // Samples are sorted by their place in the 2 x 2 cell: even row and even column go to the top
    // left quadrant, odd columns to the right, odd rows to the bottom. Sample 6, at row 1 and
    // column 2, moves to row 2 and column 1, index 9 here. No angle is involved, so a plain Mono8
    // image will do.
    const uint8_t expected[16] = {0, 2, 1, 3, 8, 10, 9, 11, 4, 6, 5, 7, 12, 14, 13, 15};
    ASSERT_EQ(quadrants->GetPayloadSize(), 16u);
    EXPECT_EQ(std::memcmp(quadrants->GetData(), expected, 16), 0);

    cv::Mat raw16(6, 4, CV_16UC1, cv::Scalar(4000));
    ImagePtr sixteen = Image(raw16, PfncFormat::Polarized11Mono12);
    ImagePtr q16(ComputePolarQuadrantsImage(sixteen.get()));
    EXPECT_EQ(q16->GetPixelFormat(), PfncFormat::Mono16);
    ExpectSize(q16.get(), {4, 6});

    // Odd sizes have no place in the layout: refused, never left unwritten.
    cv::Mat odd(5, 4, CV_8UC1, cv::Scalar(1));
    ImagePtr oddImage = Image(odd, PfncFormat::Polarized00Mono8);
    EXPECT_THROW(ComputePolarQuadrantsImage(oddImage.get()), GenICam::GenericException);
}

TEST(Polarization, FullSensorResultSizes)
{
    // The flat fill is enough since only sizes and formats are checked. For 2448 x 2048 the
    // methods give 1224 x 1024, 2446 x 2046, 2445 x 2045 and 2444 x 2044, and the quadrants image
    // keeps the full size.
    cv::Mat raw(2048, 2448, CV_8UC1, cv::Scalar(77));
    ImagePtr image = Image(raw, PfncFormat::Polarized00Mono8);
    for (PolarDemosaicingAlgorithm algorithm : kAlgorithms)
    {
        ImagePtr component(ExtractPolarComponent(image.get(), PolarComponent::P135, algorithm));
        ExpectSize(component.get(), ComponentSize(algorithm, 2448, 2048));
        EXPECT_EQ(component->GetPixelFormat(), ComponentFormat(algorithm, true));
    }
    ImagePtr quadrants(ComputePolarQuadrantsImage(image.get()));
    ExpectSize(quadrants.get(), {2448, 2048});
    EXPECT_EQ(quadrants->GetPixelFormat(), PfncFormat::Mono8);
}
