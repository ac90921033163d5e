// Stokes images, degree and angle of linear polarization, intensity.
#include "pfa/polaranalysis.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

// Each component gets pixels of its own, so a test can replace one without changing the others.
// cv::Size is width by height: the default {5, 3} has 3 rows and 5 columns, and its last pixel is
// at (2, 4).
pfa::PolarizationComponents uniformComponents(double i0, double i45, double i90, double i135, int type,
                                              cv::Size size = {5, 3})
{
    return {cv::Mat(size, type, cv::Scalar(i0)), cv::Mat(size, type, cv::Scalar(i45)),
            cv::Mat(size, type, cv::Scalar(i90)), cv::Mat(size, type, cv::Scalar(i135))};
}

// Four intensities and the results worked out from them: s0 is half the sum, s1 is i0 - i90, s2 is
// i45 - i135, dolp is sqrt(s1 * s1 + s2 * s2) / s0 and aolp is half the angle of (s1, s2) in
// degrees.
struct StokesCase
{
    double i0, i45, i90, i135;
    float s0, s1, s2, dolp, aolp;
};

// Each case runs with each sample type, so the results must not depend on how the intensities are
// stored.
class StokesKnownAnswers : public ::testing::TestWithParam<std::tuple<StokesCase, int>>
{
};

TEST_P(StokesKnownAnswers, ProductsMatchTheFormulas)
{
    const auto [c, type] = GetParam();
    const auto components = uniformComponents(c.i0, c.i45, c.i90, c.i135, type);
    pfa::StokesVector stokes;
    pfa::computeStokesVector(components, stokes);
    for (const cv::Mat* s : {&stokes.s0, &stokes.s1, &stokes.s2})
    {
        ASSERT_EQ(s->type(), CV_32FC1);
        ASSERT_EQ(s->size(), cv::Size(5, 3));
    }
    // The last pixel is read, so a loop that stops short of the final row or column fails here.
    EXPECT_FLOAT_EQ(stokes.s0.at<float>(2, 4), c.s0);
    EXPECT_FLOAT_EQ(stokes.s1.at<float>(2, 4), c.s1);
    EXPECT_FLOAT_EQ(stokes.s2.at<float>(2, 4), c.s2);

    // The single-image forms agree with the fan-out.
    cv::Mat s0, s1, s2;
    pfa::StokesVector::computeS0(components, s0);
    pfa::StokesVector::computeS1(components, s1);
    pfa::StokesVector::computeS2(components, s2);
    // A maximum norm of exactly 0 asks for equal values at every pixel, not for a tolerance. The
    // single-image forms therefore have to round as the combined one does.
    EXPECT_EQ(cv::norm(s0, stokes.s0, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(s1, stokes.s1, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(s2, stokes.s2, cv::NORM_INF), 0.0);

    cv::Mat dolp, aolp;
    // No intensity is asked for, so the divisor 255 has no influence on these results.
    pfa::computeLinearPolarizationMatrices(stokes, 255, &dolp, &aolp, nullptr);
    EXPECT_FLOAT_EQ(dolp.at<float>(0, 0), c.dolp);
    EXPECT_NEAR(aolp.at<float>(0, 0), c.aolp, 0.3); // OpenCV's fast arctangent
    // The range is half open: an angle that comes out as 180 has to be given as 0. The tolerance
    // above would let a slightly negative angle pass where 0 is expected, hence the separate
    // bounds.
    EXPECT_GE(aolp.at<float>(0, 0), 0.0f);
    EXPECT_LT(aolp.at<float>(0, 0), 180.0f);
}

// Light in one component alone gives a degree above 1, which is kept and not clamped: 0, 100, 0, 0
// gives s0 = 50 and s2 = 100, so dolp is 2 and aolp 45. The all-zero case fixes dolp and aolp at 0
// where the formula would divide zero by zero.
INSTANTIATE_TEST_SUITE_P(Table, StokesKnownAnswers,
                         ::testing::Combine(::testing::Values(StokesCase{100, 50, 0, 50, 100, 100, 0, 1, 0},
                                                              StokesCase{0, 100, 0, 0, 50, 0, 100, 2, 45},
                                                              StokesCase{0, 0, 100, 0, 50, -100, 0, 2, 90},
                                                              StokesCase{0, 0, 0, 100, 50, 0, -100, 2, 135},
                                                              StokesCase{30, 30, 30, 30, 60, 0, 0, 0, 0},
                                                              StokesCase{0, 0, 0, 0, 0, 0, 0, 0, 0}),
                                            ::testing::Values(CV_8UC1, CV_16UC1, CV_32FC1)));

// S0 rounds like three float additions in order (i0 + i45, + i90, + i135), then halves; with
// random float components the order shows in the last bit.
TEST(Stokes, S0KeepsTheOrderOfItsFloatAdditions)
{
    for (int type : {CV_32FC1, CV_16UC1})
    {
        pfa::PolarizationComponents c;
        cv::RNG rng(11);
        for (cv::Mat* m : {&c.i0, &c.i45, &c.i90, &c.i135})
        {
            m->create(17, 23, type);
            // The upper bound is exclusive for integers, so the 16-bit samples end at 4095. Their
            // sum is at most 4 * 4095 = 16380, which a float holds exactly; the order of the
            // additions can only show in the CV_32FC1 run.
            rng.fill(*m, cv::RNG::UNIFORM, 0, type == CV_32FC1 ? 1000.0 : 4096.0);
        }
        cv::Mat expected;
        cv::add(c.i0, c.i45, expected, cv::noArray(), CV_32F);
        cv::add(expected, c.i90, expected, cv::noArray(), CV_32F);
        cv::add(expected, c.i135, expected, cv::noArray(), CV_32F);
        // Type -1 keeps CV_32F. Halving comes last and is exact for these values, so the rounding
        // happens in the three additions alone.
        expected.convertTo(expected, -1, 0.5);
        cv::Mat s0;
        pfa::StokesVector::computeS0(c, s0);
        EXPECT_EQ(cv::norm(s0, expected, cv::NORM_INF), 0.0) << type;
        // Mixed element types take OpenCV's own path and agree as well.
        pfa::PolarizationComponents mixed = c;
        // Copying the struct copies Mat headers that share pixels. The conversion to another depth
        // gives mixed.i135 new storage and leaves c.i135 as it was. Widening to double loses
        // nothing, so the expected image still holds.
        c.i135.convertTo(mixed.i135, CV_64F);
        pfa::StokesVector::computeS0(mixed, s0);
        EXPECT_EQ(s0.type(), CV_32FC1);
        EXPECT_EQ(cv::norm(s0, expected, cv::NORM_INF), 0.0) << type;
        // The output may be one of the inputs.
        pfa::PolarizationComponents inPlace = c;
        // Without the clone the in-place call would write its result over c.i0 too, because both
        // headers would point at the same pixels.
        inPlace.i0 = c.i0.clone();
        // An output can take the place of an input only when the input is already CV_32F; a 16-bit
        // matrix would need new storage for the float result.
        if (type == CV_32FC1)
        {
            pfa::StokesVector::computeS0(inPlace, inPlace.i0);
            EXPECT_EQ(cv::norm(inPlace.i0, expected, cv::NORM_INF), 0.0);
        }
    }
}

// The three Stokes images come from one pass over the components; each holds the bits of the
// separate OpenCV operations (S0: three float additions in order, then halved; S1 and S2: a
// subtraction to CV_32F), for every sample type, over rows long enough for the vector code
// and with a tail. Float components with fractions and negative values show any reordering.
TEST(Stokes, OnePassEqualsTheSeparateOpenCvOperations)
{
    for (int type : {CV_8UC1, CV_16UC1, CV_32FC1})
    {
        pfa::PolarizationComponents c;
        cv::RNG rng(7);
        for (cv::Mat* m : {&c.i0, &c.i45, &c.i90, &c.i135})
        {
            // 301 is odd, so no vector width of 2, 4, 8 or 16 samples divides it: with 8 at a
            // time, 37 rounds cover 296 and 5 samples are left for the tail.
            m->create(9, 301, type);
            // The bounds cover the whole integer ranges, since the exclusive 256 and 65536 give
            // samples up to 255 and 65535.
            if (type == CV_32FC1)
                rng.fill(*m, cv::RNG::UNIFORM, -300.0, 70000.0);
            else
                rng.fill(*m, cv::RNG::UNIFORM, 0, type == CV_8UC1 ? 256 : 65536);
        }
        // The reference images are made with OpenCV alone, so an error in the library's arithmetic
        // cannot also be in the expected values.
        cv::Mat s0, s1, s2;
        cv::add(c.i0, c.i45, s0, cv::noArray(), CV_32F);
        cv::add(s0, c.i90, s0, cv::noArray(), CV_32F);
        cv::add(s0, c.i135, s0, cv::noArray(), CV_32F);
        s0.convertTo(s0, -1, 0.5);
        cv::subtract(c.i0, c.i90, s1, cv::noArray(), CV_32F);
        cv::subtract(c.i45, c.i135, s2, cv::noArray(), CV_32F);
        pfa::StokesVector stokes;
        pfa::computeStokesVector(c, stokes);
        EXPECT_EQ(cv::norm(stokes.s0, s0, cv::NORM_INF), 0.0) << type;
        EXPECT_EQ(cv::norm(stokes.s1, s1, cv::NORM_INF), 0.0) << type;
        EXPECT_EQ(cv::norm(stokes.s2, s2, cv::NORM_INF), 0.0) << type;
        // Views with a row step longer than the row read the same samples.
        pfa::PolarizationComponents views;
        cv::Mat* parts[] = {&views.i0, &views.i45, &views.i90, &views.i135};
        const cv::Mat* whole[] = {&c.i0, &c.i45, &c.i90, &c.i135};
        // Rows 2 to 6 and columns 5 to 289 give a view of 5 rows and 285 columns. The step is
        // still that of 301 samples, so code that treats the image as one continuous run would
        // read the wrong pixels. area names the same window as x, y, width and height.
        for (int k = 0; k < 4; ++k)
            *parts[k] = (*whole[k])(cv::Range(2, 7), cv::Range(5, 290));
        // stokes still holds the 9 x 301 results, so this call also has to fit its outputs to a
        // smaller size.
        pfa::computeStokesVector(views, stokes);
        const cv::Rect area(5, 2, 285, 5);
        EXPECT_EQ(cv::norm(stokes.s0, s0(area), cv::NORM_INF), 0.0) << type;
        EXPECT_EQ(cv::norm(stokes.s1, s1(area), cv::NORM_INF), 0.0) << type;
        EXPECT_EQ(cv::norm(stokes.s2, s2(area), cv::NORM_INF), 0.0) << type;
    }
}

// Asking for DoLP and AoLP together gives the same images as asking for each alone.
TEST(Stokes, ProductsTogetherEqualProductsAlone)
{
    pfa::StokesVector stokes{cv::Mat(31, 29, CV_32FC1), cv::Mat(31, 29, CV_32FC1), cv::Mat(31, 29, CV_32FC1)};
    cv::RNG rng(3);
    rng.fill(stokes.s0, cv::RNG::UNIFORM, 0.0, 500.0);
    rng.fill(stokes.s1, cv::RNG::UNIFORM, -250.0, 250.0);
    rng.fill(stokes.s2, cv::RNG::UNIFORM, -250.0, 250.0);
    stokes.s0.at<float>(4, 4) = 0; // no light
    cv::Mat dolp, aolp, dolpAlone, aolpAlone, intensityAlone;
    pfa::computeLinearPolarizationMatrices(stokes, 1, &dolp, &aolp, nullptr);
    pfa::computeLinearPolarizationMatrices(stokes, 1, &dolpAlone, nullptr, nullptr);
    pfa::computeAoLP(stokes, aolpAlone);
    // The same divisor 7 is used for the combined call further down, so that the two intensities
    // can be compared bit for bit.
    pfa::computeLuminance(stokes, 7, intensityAlone);
    EXPECT_EQ(cv::norm(dolp, dolpAlone, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(aolp, aolpAlone, cv::NORM_INF), 0.0);
    // All three in one pass.
    cv::Mat dolp3, aolp3, intensity3;
    pfa::computeLinearPolarizationMatrices(stokes, 7, &dolp3, &aolp3, &intensity3);
    EXPECT_EQ(cv::norm(dolp3, dolpAlone, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(aolp3, aolpAlone, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(intensity3, intensityAlone, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(intensity3, stokes.s0 / 7.0, cv::NORM_INF), 0.0);
    EXPECT_EQ(dolp.at<float>(4, 4), 0.0f);
    // The floats are widened first, the root and the quotient are taken in double, and the result
    // is rounded to float once. The comparison is exact, so the same formula worked in float could
    // fail in the last bit.
    const double a = stokes.s1.at<float>(7, 3), b = stokes.s2.at<float>(7, 3), t = stokes.s0.at<float>(7, 3);
    EXPECT_EQ(dolp.at<float>(7, 3), static_cast<float>(std::sqrt(a * a + b * b) / t));
}

TEST(Stokes, AngleOfLinearPolarizationQuadrants)
{
    // S2 = -1, S1 = 0 -> atan2 270 deg -> 135; S2 = 0, S1 = -1 -> 90.
    const float s2v[] = {-1, 0, 1, 1, 0}, s1v[] = {0, -1, 0, 1, 1}, expected[] = {135, 90, 45, 22.5, 0};
    // The Mat constructor only wraps the constant arrays; clone gives the Stokes images storage of
    // their own.
    pfa::StokesVector stokes{cv::Mat(1, 5, CV_32FC1, cv::Scalar(1)),
                             cv::Mat(1, 5, CV_32FC1, (void*)s1v).clone(),
                             cv::Mat(1, 5, CV_32FC1, (void*)s2v).clone()};
    cv::Mat aolp;
    pfa::computeAoLP(stokes, aolp);
    for (int j = 0; j < 5; ++j)
        EXPECT_NEAR(aolp.at<float>(0, j), expected[j], 0.3) << j;
}

TEST(Stokes, IntensityIsS0OverTheDivisor)
{
    // Four components of 255 add up to 1020 and halve to 510, more than 8 bits hold, and 510 / 255
    // is 2. The intensity of full-scale input is thus 2 and not 1.
    const auto components = uniformComponents(255, 255, 255, 255, CV_8UC1);
    pfa::StokesVector stokes;
    pfa::computeStokesVector(components, stokes);
    EXPECT_FLOAT_EQ(stokes.s0.at<float>(0, 0), 510.0f);
    cv::Mat intensity;
    pfa::computeLinearPolarizationMatrices(stokes, 255, nullptr, nullptr, &intensity);
    EXPECT_EQ(intensity.type(), CV_32FC1);
    EXPECT_FLOAT_EQ(intensity.at<float>(1, 1), 2.0f);
    EXPECT_THROW(pfa::computeLuminance(stokes, 0, intensity), cv::Exception);
}

// Split over rows and cores, the intensity is still exactly the matrix expression s0 / divisor,
// for every divisor of the formats and in the caller's matrix when it already fits.
TEST(Stokes, IntensityEqualsTheMatrixExpressionOnAFullFrame)
{
    pfa::StokesVector stokes;
    stokes.s0.create(2045, 2445, CV_32FC1);
    cv::randu(stokes.s0, 0.0f, 8190.0f);
    // S1 and S2 only complete the Stokes vector at the same size; the expected intensity comes
    // from S0 alone.
    stokes.s1 = cv::Mat::zeros(stokes.s0.size(), CV_32FC1);
    stokes.s2 = cv::Mat::zeros(stokes.s0.size(), CV_32FC1);
    for (int divisor : {255, 1023, 4095, 3})
    {
        // The output already has the right size and type. Its data pointer must be the same
        // afterwards, which shows that the result was written into the caller's memory and not
        // into a new allocation.
        cv::Mat intensity(stokes.s0.size(), CV_32FC1);
        const uchar* before = intensity.data;
        pfa::computeLinearPolarizationMatrices(stokes, divisor, nullptr, nullptr, &intensity);
        const cv::Mat expected = stokes.s0 / static_cast<double>(divisor);
        EXPECT_EQ(intensity.data, before) << divisor;
        EXPECT_EQ(cv::norm(intensity, expected, cv::NORM_INF), 0.0) << divisor;
    }
}

// A null pointer leaves a product out. Here AoLP alone is asked for, and its empty matrix is
// created at the size of S0.
TEST(Stokes, OnlyRequestedProductsAreTouched)
{
    const auto components = uniformComponents(100, 50, 0, 50, CV_8UC1);
    pfa::StokesVector stokes;
    pfa::computeStokesVector(components, stokes);
    cv::Mat dolp(2, 2, CV_8UC1, cv::Scalar(7)), aolp, intensity(2, 2, CV_8UC1, cv::Scalar(9));
    // Divisor 0 is not looked at when no intensity is asked for.
    pfa::computeLinearPolarizationMatrices(stokes, 0, nullptr, &aolp, nullptr);
    EXPECT_EQ(aolp.size(), stokes.s0.size());
    EXPECT_EQ(dolp.at<std::uint8_t>(1, 1), 7);
    EXPECT_EQ(intensity.at<std::uint8_t>(1, 1), 9);
}

TEST(Stokes, MismatchedInputsRaiseOpenCvErrors)
{
    // i90 enters S0 and S1, and i135 enters S0 and S2, so the two cases together reach all three
    // images. The components are built afresh in between so that the second case has i135 as its
    // single odd size.
    auto components = uniformComponents(1, 2, 3, 4, CV_8UC1);
    pfa::StokesVector stokes;
    // A size mismatch in a worker's share (S1) and in the caller's share (S0).
    components.i90 = cv::Mat(4, 4, CV_8UC1, cv::Scalar(3));
    EXPECT_THROW(pfa::computeStokesVector(components, stokes), cv::Exception);
    components = uniformComponents(1, 2, 3, 4, CV_8UC1);
    components.i135 = cv::Mat(4, 4, CV_8UC1, cv::Scalar(3));
    EXPECT_THROW(pfa::computeStokesVector(components, stokes), cv::Exception);

    // DoLP refuses Stokes images that are not one-size CV_32F instead of reading past them.
    pfa::StokesVector bad{cv::Mat(3, 3, CV_32FC1, cv::Scalar(1)), cv::Mat(2, 3, CV_32FC1, cv::Scalar(1)),
                          cv::Mat(3, 3, CV_32FC1, cv::Scalar(1))};
    cv::Mat dolp;
    EXPECT_THROW(pfa::computeLinearPolarizationMatrices(bad, 1, &dolp, nullptr, nullptr), cv::Exception);
    // The size is now right and only the type is wrong, so this call tests the type check by
    // itself.
    bad.s1 = cv::Mat(3, 3, CV_8UC1, cv::Scalar(1));
    EXPECT_THROW(pfa::computeLinearPolarizationMatrices(bad, 1, &dolp, nullptr, nullptr), cv::Exception);
}

TEST(FastAtan2, ChecksItsInputsWithAssertions)
{
    cv::Mat out;
    // The error code, function name and condition text are all compared, so renaming fast_atan2 or
    // rewording one of its assertions breaks this test.
    const auto expectAssert = [&](const cv::Mat& y, const cv::Mat& x, const std::string& text)
    {
        try
        {
            pfa::fast_atan2(y, x, out, true);
            ADD_FAILURE() << "no error for " << text;
        }
        catch (const cv::Exception& e)
        {
            EXPECT_EQ(e.code, cv::Error::StsAssert);
            EXPECT_EQ(e.func, "fast_atan2");
            EXPECT_EQ(e.err, text);
        }
    };
    const cv::Mat f(2, 2, CV_32FC1, cv::Scalar(1));
    expectAssert(cv::Mat(2, 2, CV_8UC1), f, "(depth1 == CV_32F || depth1 == CV_64F) && depth1 == depth2");
    expectAssert(f, cv::Mat(2, 2, CV_64FC1), "(depth1 == CV_32F || depth1 == CV_64F) && depth1 == depth2");
    // Both depths are CV_32F, so the depth check passes and the channel count is what fails. The
    // next pair agrees in type and differs in rows.
    expectAssert(f, cv::Mat(2, 2, CV_32FC2), "type1 == type2 && cn1 == cn2");
    expectAssert(f, cv::Mat(3, 2, CV_32FC1),
                 "src1.dims == src2.dims && src1.rows == src2.rows && src1.cols == src2.cols");

    // The last argument false asks for radians. For y = -1 and x = 0 the answer is 3 pi / 2 and
    // not -pi / 2, since angles count from 0 upwards.
    const double yv[] = {1, -1}, xv[] = {0, 0};
    pfa::fast_atan2(cv::Mat(1, 2, CV_64FC1, (void*)yv), cv::Mat(1, 2, CV_64FC1, (void*)xv), out, false);
    EXPECT_EQ(out.type(), CV_64FC1);
    EXPECT_NEAR(out.at<double>(0, 0), CV_PI / 2, 1e-2);
    EXPECT_NEAR(out.at<double>(0, 1), 3 * CV_PI / 2, 1e-2);
}

// The whole mono pipeline on a sensor-sized frame: a field polarized at 30 deg.
TEST(Pipeline, RecoversAPolarizedField)
{
    cv::Mat raw(64, 64, CV_16UC1);
    const double angle = 30.0 * CV_PI / 180.0, dolpIn = 0.6, total = 2000;
    // Malus: I(theta) = total/2 * (1 + dolp * cos(2 (theta - angle))).
    const int pattern = 0;
    const int degrees[2][2] = {{90, 45}, {135, 0}};
    for (int y = 0; y < raw.rows; ++y)
        for (int x = 0; x < raw.cols; ++x)
        {
            // Rounded samples are 1300 at 0 degrees, 1520 at 45, 700 at 90 and 480 at 135. They
            // give S0 = 2000, S1 = 600 and S2 = 1040, so the degree is about 0.6003 and the angle
            // about 30.01.
            const double theta = degrees[y & 1][x & 1] * CV_PI / 180.0;
            raw.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(
                std::lround(total / 2 * (1 + dolpIn * std::cos(2 * (theta - angle)))));
        }
    // All samples of one angle are equal in this field, so each method has to deliver the same
    // components, whatever neighbours it combines.
    for (int method = 0; method < 4; ++method)
    {
        pfa::PolarizationComponents components;
        pfa::mono::demosaic(raw, static_cast<pfa::Demosaicing::Algorithm>(method),
                            static_cast<pfa::PolarizationArray::Pattern>(pattern), components);
        pfa::StokesVector stokes;
        pfa::computeStokesVector(components, stokes);
        cv::Mat dolp, aolp, intensity;
        pfa::computeLinearPolarizationMatrices(stokes, 4095, &dolp, &aolp, &intensity);
        EXPECT_NEAR(dolp.at<float>(10, 10), dolpIn, 2e-3) << method;
        EXPECT_NEAR(aolp.at<float>(10, 10), 30.0, 0.3) << method;
        EXPECT_NEAR(intensity.at<float>(10, 10), total / 4095, 2e-3) << method;
    }
}

} // namespace
