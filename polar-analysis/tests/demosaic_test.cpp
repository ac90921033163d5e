// Known answers for the four demosaicing methods on small synthetic mosaics.
#include "mosaic_fixtures.h"

#include "pfa/bilinear.h"
#include "pfa/demodulation.h"
#include "pfa/polaranalysis.h"

#include <gtest/gtest.h>

#include <tuple>

namespace
{

using mosaic::Scene;

// Expected component size, worked out apart from the library so that both demosaic and
// componentGeometry can be checked against it. cv::Size takes the width first. A raw image of 9
// rows and 11 columns gives 5 x 4, 9 x 7, 8 x 6 and 7 x 5 for methods 0 to 3; the first drops the
// odd last row and column.
cv::Size componentSize(int method, int rows, int cols)
{
    switch (method)
    {
    case 0:
        return {cols / 2, rows / 2};
    case 1:
        return {cols - 2, rows - 2};
    case 2:
        return {cols - 3, rows - 3};
    default:
        return {cols - 4, rows - 4};
    }
}

// Maps an index from 0 to 3 to the 0, 45, 90 or 135 degree image. The reference points into the
// given components, not into the local array, so it stays valid as long as they do.
const cv::Mat& byAngle(const pfa::PolarizationComponents& c, int angle)
{
    const cv::Mat* all[4] = {&c.i0, &c.i45, &c.i90, &c.i135};
    return *all[angle];
}

// method, pattern, scene, depth, rows, cols
using Case = std::tuple<int, int, Scene, int, int, int>;

// Holds no state of its own; each case builds its scene from the parameters.
class DemosaicKnownAnswers : public ::testing::TestWithParam<Case>
{
};

TEST_P(DemosaicKnownAnswers, EveryComponentFollowsItsDefinition)
{
    const auto [method, pattern, scene, depth, rows, cols] = GetParam();
    // Pattern 0 lights angle index 3 and pattern 3 lights index 0, so across the four patterns
    // each angle is lit once.
    const int lit = 3 - pattern; // light a different angle for each pattern
    const cv::Mat raw = mosaic::makeScene(scene, rows, cols, depth, pattern, lit);
    pfa::PolarizationComponents out;
    pfa::mono::demosaic(raw, static_cast<pfa::Demosaicing::Algorithm>(method),
                        static_cast<pfa::PolarizationArray::Pattern>(pattern), out);
    const int expectedType = method == 3 ? CV_32FC1 : raw.type();
    // The geometry told ahead is the one demosaic makes, so outputs made from it are filled in place.
    cv::Size toldSize;
    // Not a valid OpenCV type, so the check below fails if the call leaves it unset.
    int toldType = -1;
    pfa::mono::componentGeometry(raw.size(), raw.type(), static_cast<pfa::Demosaicing::Algorithm>(method), toldSize,
                                 toldType);
    ASSERT_EQ(toldSize, componentSize(method, rows, cols));
    ASSERT_EQ(toldType, expectedType);
    // The 16-bit scenes use 16 times the 8-bit levels, and the tolerances below grow with them.
    const double scale = depth == CV_8U ? 1 : 16;
    for (int angle = 0; angle < 4; ++angle)
    {
        const cv::Mat& c = byAngle(out, angle);
        ASSERT_EQ(c.size(), componentSize(method, rows, cols)) << "angle " << angle;
        ASSERT_EQ(c.type(), expectedType);
        for (int i = 0; i < c.rows; ++i)
            for (int j = 0; j < c.cols; ++j)
            {
                const double got = mosaic::valueAt(c, i, j);
                // Compared exactly, float results included, so a change in rounding or in the
                // order of the float operations can fail here. ASSERT ends the case at the first
                // wrong pixel instead of reporting thousands.
                ASSERT_EQ(got, mosaic::expected(raw, method, pattern, angle, i, j))
                    << "angle " << angle << " at (" << i << ", " << j << ")";
                if (scene == Scene::Uniform)
                {
                    // A second check that does not rely on the fixture's per-pixel formula:
                    // averaging equal samples must return the same level. The weighted method
                    // needs the small tolerance for float rounding.
                    ASSERT_NEAR(got, mosaic::kUniform * scale, 1e-3 * scale);
                }
                if (scene == Scene::OneAngleLit)
                {
                    // Each component is built from samples of its own angle only, so it must be
                    // flat: bright for the lit angle and dark for the rest. A sample taken from a
                    // neighbouring angle would show as a level in between.
                    ASSERT_NEAR(got, (angle == lit ? mosaic::kLit : mosaic::kDark) * scale, 1e-3 * scale);
                }
            }
        // Extracting one angle gives the same image as computing all four.
        cv::Mat single;
        // The single-angle call has to agree to the last bit with the four-angle one, so a change
        // to the arithmetic of one must be matched in the other.
        pfa::mono::extractComponent(raw, static_cast<pfa::Polarization::Angle>(angle),
                                    static_cast<pfa::Demosaicing::Algorithm>(method),
                                    static_cast<pfa::PolarizationArray::Pattern>(pattern), single);
        ASSERT_EQ(single.size(), c.size());
        ASSERT_EQ(single.type(), c.type());
        ASSERT_EQ(cv::norm(single, c, cv::NORM_INF), 0.0) << "angle " << angle;
    }
}

// Horizontal ramp under bilinear interpolation: the estimate of every angle at the centre is
// the ramp's value there, because neighbours sit symmetrically and the steps are even.
TEST(DemosaicKnownAnswers, BilinearReproducesALinearRampAtTheCentre)
{
    const cv::Mat raw = mosaic::makeScene(Scene::HorizontalRamp, 9, 20, CV_8U, 0, 0);
    pfa::PolarizationComponents out;
    pfa::mono::demosaic(raw, pfa::Demosaicing::Bilinear, pfa::PolarizationArray::Pattern00, out);
    // Output column j is centred on raw column j + 1. Where an angle has samples only to the left
    // and right, they are 4j and 4j + 8, whose mean is 4(j + 1): for j = 0, 0 and 8 give 4. The
    // sums divide evenly, so truncation does not show.
    for (int angle = 0; angle < 4; ++angle)
        for (int j = 0; j < byAngle(out, angle).cols; ++j)
            EXPECT_EQ(byAngle(out, angle).at<std::uint8_t>(2, j), 4 * (j + 1)) << angle << ", " << j;
}

// Builds a readable test name from all six parameters. GoogleTest requires the names within one
// suite to be unique, so a new parameter has to be added here too.
std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    static const char* methods[] = {"None", "NN", "Bilinear", "Weighted"};
    const auto [method, pattern, scene, depth, rows, cols] = info.param;
    std::string name = std::string(methods[method]) + "_P" + std::to_string(pattern) + "_" +
                       mosaic::sceneName(scene) + (depth == CV_8U ? "_8u_" : "_16u_") + std::to_string(rows) +
                       "x" + std::to_string(cols);
    // GoogleTest accepts only letters, digits and underscores in these names.
    for (char& ch : name)
        if (ch == '-')
            ch = '_';
    return name;
}

// The full product is 4 x 4 x 5 x 2 x 2 x 2 = 640 cases. Rows and columns each take an even and an
// odd value, so the handling of an incomplete last cell is covered in both directions.
INSTANTIATE_TEST_SUITE_P(Table, DemosaicKnownAnswers,
                         ::testing::Combine(::testing::Values(0, 1, 2, 3), ::testing::Values(0, 1, 2, 3),
                                            ::testing::Values(Scene::Uniform, Scene::OneAngleLit,
                                                              Scene::HorizontalRamp, Scene::VerticalRamp,
                                                              Scene::Random),
                                            ::testing::Values(CV_8U, CV_16U), ::testing::Values(12, 9),
                                            ::testing::Values(14, 11)),
                         caseName);

// The worked examples: exact samples at exact places.
TEST(DemosaicExamples, Pattern00SamplesAtTheirPlaces)
{
    // Random samples make it unlikely that a value read from the wrong place matches by chance.
    const cv::Mat raw = mosaic::makeScene(Scene::Random, 8, 8, CV_8U, 0, 0);
    auto R = [&](int y, int x) { return mosaic::sample(raw, y, x); };
    pfa::PolarizationComponents none, nn, bl, wb;
    pfa::mono::demosaic(raw, pfa::Demosaicing::None, pfa::PolarizationArray::Pattern00, none);
    pfa::mono::demosaic(raw, pfa::Demosaicing::NearestNeighbour, pfa::PolarizationArray::Pattern00, nn);
    pfa::mono::demosaic(raw, pfa::Demosaicing::Bilinear, pfa::PolarizationArray::Pattern00, bl);
    pfa::mono::demosaic(raw, pfa::Demosaicing::WeightedBilinear, pfa::PolarizationArray::Pattern00, wb);
    // In Pattern00 the 0 degree sample sits at the odd row and column of each 2 x 2 cell and the
    // 90 degree one at the even row and column.
    EXPECT_EQ(none.i0.at<std::uint8_t>(0, 0), R(1, 1));
    EXPECT_EQ(none.i90.at<std::uint8_t>(0, 0), R(0, 0));
    // One sample fills a 2 x 2 block of the output.
    for (auto [i, j] : {std::pair{0, 0}, {1, 1}, {0, 1}, {1, 0}})
        EXPECT_EQ(nn.i0.at<std::uint8_t>(i, j), R(1, 1));
    // Output (i, j) is centred on raw (i + 1, j + 1), which gives four cases: the sample itself,
    // the mean of left and right, the mean of above and below, and the mean of the four diagonals.
    // The shifts drop the fraction, as the integer results do.
    EXPECT_EQ(bl.i0.at<std::uint8_t>(0, 0), R(1, 1));
    EXPECT_EQ(bl.i0.at<std::uint8_t>(0, 1), (R(1, 1) + R(1, 3)) >> 1);
    EXPECT_EQ(bl.i0.at<std::uint8_t>(1, 0), (R(1, 1) + R(3, 1)) >> 1);
    EXPECT_EQ(bl.i0.at<std::uint8_t>(1, 1), (R(1, 1) + R(1, 3) + R(3, 1) + R(3, 3)) >> 2);
    // Three of the four surrounding samples are used, the nearest with the largest weight; the
    // weights add up to 1 (0.4086 + 2 x 0.2957). The equality is exact, so the grouping of the
    // terms matters as well as the weights.
    EXPECT_EQ(wb.i0.at<float>(0, 0), 0.4086f * R(1, 1) + 0.2957f * (R(3, 1) + R(1, 3)));
    // One step down and right the nearest sample is R(3, 3), and it is now R(1, 1), the farthest,
    // that drops out.
    EXPECT_EQ(wb.i0.at<float>(1, 1), 0.4086f * R(3, 3) + 0.2957f * (R(1, 3) + R(3, 1)));
}

TEST(DemosaicExamples, BilinearTruncates)
{
    cv::Mat raw(4, 4, CV_8UC1, cv::Scalar(0));
    // 3 + 4 = 7, and half of that is 3.5. Truncation gives the expected 3, where rounding would
    // give 4.
    raw.at<std::uint8_t>(1, 0) = 3, raw.at<std::uint8_t>(1, 2) = 4; // left and right of C(1,1)
    raw.at<std::uint8_t>(0, 0) = 1, raw.at<std::uint8_t>(0, 2) = 1; // its diagonals
    // The diagonals add up to 1 + 1 + 1 + 2 = 5, a quarter of which is 1.25, stored as 1.
    raw.at<std::uint8_t>(2, 0) = 1, raw.at<std::uint8_t>(2, 2) = 2;
    cv::Mat k1, k2, k3, k4;
    pfa::Bilinear::convolveAll(raw, k1, k2, k3, k4);
    EXPECT_EQ(k2.at<std::uint8_t>(0, 0), 3);
    EXPECT_EQ(k4.at<std::uint8_t>(0, 0), 1);
}

TEST(DemosaicExamples, WeightedBilinearKeepsAFlatFieldUpToRounding)
{
    const cv::Mat raw(6, 6, CV_16UC1, cv::Scalar(4095));
    pfa::PolarizationComponents out;
    pfa::mono::demosaic(raw, pfa::Demosaicing::WeightedBilinear, pfa::PolarizationArray::Pattern00, out);
    // Near 4095 neighbouring floats are about 0.00024 apart, so this literal is the next float
    // above 4095. EXPECT_FLOAT_EQ allows four such steps and would accept 4095 itself, which is
    // why the next line rules that value out.
    EXPECT_FLOAT_EQ(out.i45.at<float>(0, 0), 4095.0002f);
    EXPECT_NE(out.i45.at<float>(0, 0), 4095.0f);
}

TEST(DemosaicExamples, SensorSizedComponents)
{
    const cv::Mat raw(2048, 2448, CV_8UC1, cv::Scalar(5));
    // Width by height, indexed by method.
    const cv::Size expected[4] = {{1224, 1024}, {2446, 2046}, {2445, 2045}, {2444, 2044}};
    for (int method = 0; method < 4; ++method)
    {
        pfa::PolarizationComponents out;
        pfa::mono::demosaic(raw, static_cast<pfa::Demosaicing::Algorithm>(method),
                            pfa::PolarizationArray::Pattern00, out);
        EXPECT_EQ(out.i135.size(), expected[method]) << method;
    }
    cv::Mat quadrants;
    pfa::mono::computeBlockMatrix(raw, quadrants);
    // The quadrants only rearrange the samples, so the size does not change.
    EXPECT_EQ(quadrants.size(), raw.size());
}

// Outputs of the told geometry are written where they are, not replaced.
TEST(DemosaicExamples, OutputsOfTheToldGeometryAreFilledInPlace)
{
    const cv::Mat raw = mosaic::makeScene(Scene::Random, 12, 14, CV_16U, 1, 0);
    for (int method = 0; method < 4; ++method)
    {
        const auto algorithm = static_cast<pfa::Demosaicing::Algorithm>(method);
        cv::Size size;
        int type = -1;
        pfa::mono::componentGeometry(raw.size(), raw.type(), algorithm, size, type);
        // cv::Mat::create keeps existing memory only if size and type both match, so the outputs
        // take both from the geometry call.
        pfa::PolarizationComponents out{cv::Mat(size, type), cv::Mat(size, type), cv::Mat(size, type),
                                        cv::Mat(size, type)};
        // Recorded before the call; an unchanged address afterwards shows that the output was not
        // reallocated.
        const uchar* before[4] = {out.i0.data, out.i45.data, out.i90.data, out.i135.data};
        pfa::PolarizationComponents fresh;
        pfa::mono::demosaic(raw, algorithm, pfa::PolarizationArray::Pattern01, out);
        pfa::mono::demosaic(raw, algorithm, pfa::PolarizationArray::Pattern01, fresh);
        for (int angle = 0; angle < 4; ++angle)
        {
            EXPECT_EQ(byAngle(out, angle).data, before[angle]) << method << ", " << angle;
            // An unchanged address alone would also pass if nothing had been written, so the
            // pixels are compared with those from a fresh set.
            EXPECT_EQ(cv::norm(byAngle(out, angle), byAngle(fresh, angle), cv::NORM_INF), 0.0) << method;
        }
    }
}

// Where demosaic refuses the input, no geometry is told.
TEST(DemosaicExamples, NoGeometryForRefusedInputs)
{
    struct Refused
    {
        cv::Size raw;
        int type;
        // Kept as int so that the last case can hold 4, one past the highest algorithm value.
        int algorithm;
    } const cases[] = {
        {{3, 3}, CV_8UC1, 2},  {{4, 4}, CV_16UC1, 3}, {{2, 9}, CV_8UC1, 1},
        {{16, 16}, CV_32FC1, 2}, {{16, 16}, CV_8UC3, 0}, {{16, 16}, CV_8UC1, 4},
    };
    // In order, the cases are too small for bilinear (needs 4 x 4), too small for weighted
    // bilinear (5 x 5), too narrow for nearest neighbour (3), a float image, a three-channel image
    // and an unknown algorithm.
    for (const Refused& c : cases)
    {
        // Starts non-empty, so the check passes only if the call itself clears the size.
        cv::Size size(1, 1);
        int type = -1;
        pfa::mono::componentGeometry(c.raw, c.type, static_cast<pfa::Demosaicing::Algorithm>(c.algorithm), size, type);
        EXPECT_TRUE(size.empty()) << c.raw << " type " << c.type << " algorithm " << c.algorithm;
    }
}

TEST(Extraction, TakesThePositionOfTheReferenceAngle)
{
    const cv::Mat raw = mosaic::makeScene(Scene::Random, 6, 6, CV_16U, 0, 0);
    cv::Mat out;
    pfa::mono::extractComponent(raw, pfa::Polarization::Angle0, pfa::Demosaicing::None,
                                pfa::PolarizationArray::Pattern11, out);
    // In Pattern11 the 0 degree sample is the top left one of its cell, so output (i, j) is raw
    // (2i, 2j).
    EXPECT_EQ(out.at<std::uint16_t>(0, 0), raw.at<std::uint16_t>(0, 0)); // TL
    pfa::mono::extractComponent(raw, pfa::Polarization::Angle45, pfa::Demosaicing::None,
                                pfa::PolarizationArray::Pattern10, out);
    // Here 45 degrees is at the bottom right, so output (1, 2) is raw (2 x 1 + 1, 2 x 2 + 1) = (3,
    // 5).
    EXPECT_EQ(out.at<std::uint16_t>(1, 2), raw.at<std::uint16_t>(3, 5)); // BR
}

TEST(Quadrants, FourByFourMovesEverySampleToItsQuadrant)
{
    cv::Mat raw(4, 4, CV_8UC1);
    for (int v = 0; v < 16; ++v)
        raw.at<std::uint8_t>(v / 4, v % 4) = static_cast<std::uint8_t>(v);
    cv::Mat out(4, 4, CV_8UC1, cv::Scalar(99)); // a pre-filled output is fully overwritten
    pfa::mono::computeBlockMatrix(raw, out);
    // Every sample's value is its own index, so the list shows where each came from: 0, 2, 8, 10
    // fill the top left quadrant, 1, 3, 9, 11 the top right, 4, 6, 12, 14 the bottom left and 5,
    // 7, 13, 15 the bottom right.
    const std::uint8_t expected[16] = {0, 2, 1, 3, 8, 10, 9, 11, 4, 6, 5, 7, 12, 14, 13, 15};
    for (int v = 0; v < 16; ++v)
        EXPECT_EQ(out.at<std::uint8_t>(v / 4, v % 4), expected[v]) << v;
    // In place: the raw matrix given as its own output still gives the right quadrants.
    cv::Mat inPlace = raw.clone();
    // Moving samples one by one within the same memory would fail at once: putting 2 at index 1
    // loses the 1 that belongs at index 2.
    pfa::mono::computeBlockMatrix(inPlace, inPlace);
    EXPECT_EQ(cv::norm(inPlace, out, cv::NORM_INF), 0.0);
}

TEST(Quadrants, Pattern00ShowsTheAnglesClockwise)
{
    const cv::Mat raw = mosaic::makeScene(Scene::OneAngleLit, 8, 8, CV_8U, 0, 0); // 0 deg lit
    cv::Mat out;
    pfa::mono::computeBlockMatrix(raw, out);
    EXPECT_EQ(out.at<std::uint8_t>(7, 7), mosaic::kLit);  // BR quadrant: 0 deg
    EXPECT_EQ(out.at<std::uint8_t>(0, 0), mosaic::kDark); // TL: 90 deg
}

// Inputs the library refuses: an OpenCV error, never a crash or a read outside a table.
TEST(Refusals, BadArgumentsRaiseOpenCvErrors)
{
    const cv::Mat raw8(8, 8, CV_8UC1, cv::Scalar(1));
    pfa::PolarizationComponents out;
    cv::Mat m;
    // Takes plain ints so that values outside the enums can be passed in.
    const auto demosaic = [&](const cv::Mat& raw, int alg, int pattern)
    {
        pfa::mono::demosaic(raw, static_cast<pfa::Demosaicing::Algorithm>(alg),
                            static_cast<pfa::PolarizationArray::Pattern>(pattern), out);
    };
    EXPECT_THROW(demosaic(raw8, 4, 0), cv::Exception);
    EXPECT_THROW(demosaic(raw8, -1, 0), cv::Exception);
    EXPECT_THROW(demosaic(raw8, 2, 4), cv::Exception);
    EXPECT_THROW(demosaic(raw8, 1, -3), cv::Exception);
    EXPECT_THROW(demosaic(cv::Mat(8, 8, CV_32FC1, cv::Scalar(1)), 0, 0), cv::Exception);
    EXPECT_THROW(demosaic(cv::Mat(8, 8, CV_8UC3, cv::Scalar(1)), 2, 0), cv::Exception);
    EXPECT_THROW(pfa::mono::extractComponent(raw8, static_cast<pfa::Polarization::Angle>(4),
                                             pfa::Demosaicing::None, pfa::PolarizationArray::Pattern00, m),
                 cv::Exception);
    EXPECT_THROW(pfa::_getComponent(0, 0, 5), cv::Exception);
    const pfa::DemodulationMap map{{1, 2, 3, 4}};
    // The map has four entries, so 4 is the first index past the end.
    EXPECT_THROW(map[4], cv::Exception);

    // Too small for each method's neighbourhood.
    const int minimum[4] = {2, 3, 4, 5};
    // Smallest height each method accepts. The images below are one row short but 8 columns wide,
    // so only the height can be the cause of the error.
    for (int method = 0; method < 4; ++method)
    {
        const cv::Mat tiny(minimum[method] - 1, 8, CV_8UC1, cv::Scalar(1));
        EXPECT_THROW(pfa::mono::extractComponent(tiny, pfa::Polarization::Angle0,
                                                 static_cast<pfa::Demosaicing::Algorithm>(method),
                                                 pfa::PolarizationArray::Pattern00, m),
                     cv::Exception)
            << method;
        // None is left out because demosaic does not refuse a one-row image, although
        // extractComponent does; the case after the loop covers it.
        if (method > 0)
        {
            EXPECT_THROW(demosaic(tiny, method, 0), cv::Exception) << method;
        }
    }
    // No interpolation on a one-row image: four empty components, no error.
    demosaic(cv::Mat(1, 8, CV_8UC1, cv::Scalar(1)), 0, 0);
    // Half of one row rounds down to 0, so the components have no rows.
    EXPECT_TRUE(out.i0.empty() && out.i135.empty());

    // Quadrants need an even number of rows and of columns, whereas demosaic also takes odd sizes
    // such as 9 x 11.
    EXPECT_THROW(pfa::mono::computeBlockMatrix(cv::Mat(5, 8, CV_8UC1, cv::Scalar(1)), m), cv::Exception);
    EXPECT_THROW(pfa::mono::computeBlockMatrix(cv::Mat(8, 7, CV_16UC1, cv::Scalar(1)), m), cv::Exception);
    EXPECT_THROW(pfa::mono::computeBlockMatrix(cv::Mat(8, 8, CV_32FC1, cv::Scalar(1)), m), cv::Exception);

    // Kernel images of different sizes are refused before anything is read.
    cv::Mat k1(4, 4, CV_8UC1), k2(4, 4, CV_8UC1), k3(4, 4, CV_8UC1), k4(3, 4, CV_8UC1);
    // The fourth image has 3 rows where the others have 4.
    EXPECT_THROW(pfa::Bilinear::demodulate(k1, k2, k3, k4, 7, 7, CV_8UC1, pfa::Polarization::Angle0, m),
                 cv::Exception);
}

} // namespace
