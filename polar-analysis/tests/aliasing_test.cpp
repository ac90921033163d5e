// Every entry point called with outputs that share memory with an input, or with each other,
// gives the same results as with fresh outputs.
#include "pfa/polaranalysis.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

using pfa::Demosaicing::Algorithm;

// The loops below run over this list, so an algorithm missing from it is not tested for aliasing.
const Algorithm algorithms[] = {pfa::Demosaicing::None, pfa::Demosaicing::NearestNeighbour,
                                pfa::Demosaicing::Bilinear, pfa::Demosaicing::WeightedBilinear};

// The fixed default seed makes calls with the same arguments return identical pixels, so a failure
// repeats on the next run.
cv::Mat randomRaw(int type, int rows = 24, int cols = 32, uint64_t seed = 7)
{
    cv::Mat raw(rows, cols, type);
    cv::RNG rng(seed);
    // The upper bound is exclusive: 8-bit images cover 0 to 255, and 16-bit ones 0 to 4095.
    rng.fill(raw, cv::RNG::UNIFORM, 0, type == CV_8U ? 256 : 4096);
    return raw;
}

// One generator runs on through the four images, so they differ from each other, while the same
// seed gives the same set again.
pfa::PolarizationComponents randomFloatComponents(uint64_t seed)
{
    pfa::PolarizationComponents c;
    cv::RNG rng(seed);
    for (cv::Mat* m : {&c.i0, &c.i45, &c.i90, &c.i135})
    {
        m->create(16, 20, CV_32F);
        rng.fill(*m, cv::RNG::UNIFORM, 0.0, 1000.0);
    }
    return c;
}

::testing::AssertionResult same(const cv::Mat& expected, const cv::Mat& actual)
{
    // Shape and type come first because cv::norm raises an error on mismatched matrices; this way
    // the test reports an ordinary failure with a reason.
    if (expected.size != actual.size || expected.type() != actual.type())
        return ::testing::AssertionFailure() << "size or type differs";
    // NORM_INF is the largest absolute difference, so a single differing element is enough to
    // fail. There is no tolerance, even for float images.
    const double diff = cv::norm(expected, actual, cv::NORM_INF);
    if (diff != 0.0)
        return ::testing::AssertionFailure() << "differs by up to " << diff;
    return ::testing::AssertionSuccess();
}

TEST(Aliasing, ExtractComponentIntoItsOwnInput)
{
    for (int type : {CV_8U, CV_16U})
        for (Algorithm algorithm : algorithms)
        {
            SCOPED_TRACE(std::to_string(type) + " algorithm " + std::to_string(algorithm));
            const cv::Mat raw = randomRaw(type);
            cv::Mat expected;
            pfa::mono::extractComponent(raw, pfa::Polarization::Angle45, algorithm,
                                        pfa::PolarizationArray::Pattern01, expected);

            // The clone is needed because copying a cv::Mat shares its pixels: the call would
            // otherwise overwrite raw, which is cloned again below.
            cv::Mat sameObject = raw.clone();
            pfa::mono::extractComponent(sameObject, pfa::Polarization::Angle45, algorithm,
                                        pfa::PolarizationArray::Pattern01, sameObject);
            EXPECT_TRUE(same(expected, sameObject)) << "output is the input";

            // A second header on the input's memory, already of the result's shape where it can be.
            cv::Mat input = raw.clone();
            // For this raw image, 32 wide and 24 high, None gives 16 x 12, exactly this view, so
            // the result can land on pixels still to be read. The other algorithms give larger
            // results, for example 30 x 22 for nearest neighbour, which the view cannot hold.
            cv::Mat view =
                expected.size() == raw.size() ? input : input(cv::Rect(0, 0, raw.cols / 2, raw.rows / 2));
            pfa::mono::extractComponent(input, pfa::Polarization::Angle45, algorithm,
                                        pfa::PolarizationArray::Pattern01, view);
            EXPECT_TRUE(same(expected, view)) << "output views the input";
        }
}

TEST(Aliasing, DemosaicIntoTheRawMemory)
{
    for (Algorithm algorithm : algorithms)
    {
        SCOPED_TRACE(algorithm);
        const cv::Mat raw = randomRaw(CV_16U);
        pfa::PolarizationComponents expected;
        pfa::mono::demosaic(raw, algorithm, pfa::PolarizationArray::Pattern10, expected);

        // All four outputs on one view of the input, already of the components' size.
        cv::Mat input = raw.clone();
        // A const cv::Mat protects only the header. Copies of it still refer to writable pixels of
        // the input.
        const cv::Mat view = input(cv::Rect(0, 0, expected.i0.cols, expected.i0.rows));
        // The four angles have different values here, so one buffer cannot hold them all. The
        // checks below pass only if the outputs end up in separate memory.
        pfa::PolarizationComponents out{view, view, view, view};
        pfa::mono::demosaic(input, algorithm, pfa::PolarizationArray::Pattern10, out);
        EXPECT_TRUE(same(expected.i0, out.i0));
        EXPECT_TRUE(same(expected.i45, out.i45));
        EXPECT_TRUE(same(expected.i90, out.i90));
        EXPECT_TRUE(same(expected.i135, out.i135));
    }
}

TEST(Aliasing, ColourComponentsSharingOneBuffer)
{
    const cv::Mat raw = randomRaw(CV_8U, 16, 16);
    pfa::PolarizationComponents r, g, b;
    pfa::color::demosaic(raw, pfa::Demosaicing::Bilinear, pfa::BayerArray::RG,
                         pfa::PolarizationArray::Pattern00, r, g, b);
    // Taking size and type from the first result means nothing about the buffer's shape forces a
    // reallocation. The twelve outputs below all start on this one buffer.
    const cv::Mat shared(r.i0.size(), r.i0.type());
    pfa::PolarizationComponents r2{shared, shared, shared, shared}, g2{shared, shared, shared, shared},
        b2{shared, shared, shared, shared};
    pfa::color::demosaic(raw, pfa::Demosaicing::Bilinear, pfa::BayerArray::RG,
                         pfa::PolarizationArray::Pattern00, r2, g2, b2);
    const std::pair<const pfa::PolarizationComponents*, const pfa::PolarizationComponents*> pairs[] = {
        {&r, &r2}, {&g, &g2}, {&b, &b2}};
    for (const auto& [want, got] : pairs)
    {
        EXPECT_TRUE(same(want->i0, got->i0));
        EXPECT_TRUE(same(want->i45, got->i45));
        EXPECT_TRUE(same(want->i90, got->i90));
        EXPECT_TRUE(same(want->i135, got->i135));
    }
}

TEST(Aliasing, QuadrantsOverlappingTheirInput)
{
    const cv::Mat raw = randomRaw(CV_8U, 8, 8);
    cv::Mat expected;
    pfa::mono::computeBlockMatrix(raw, expected);
    // The input sits one row into a larger buffer; the output is that buffer's first rows.
    cv::Mat buffer(9, 8, CV_8U);
    // Output row r lies on input row r - 1, so seven rows are shared. Rows 0 to 3 of the result
    // come from input rows 0, 2, 4 and 6, and rows 4 to 7 from the odd ones. Written directly from
    // the top, output row 2 would destroy input row 1 before output row 4 needs it.
    cv::Mat input = buffer.rowRange(1, 9);
    raw.copyTo(input);
    cv::Mat output = buffer.rowRange(0, 8);
    pfa::mono::computeBlockMatrix(input, output);
    EXPECT_TRUE(same(expected, output));
    // Reading through the buffer catches a result that is right but was put in newly allocated
    // memory, with only the output header pointing to it.
    EXPECT_TRUE(same(expected, buffer.rowRange(0, 8))) << "written where the caller asked";
}

// The Stokes products with outputs placed on inputs or on each other, as a table.
struct StokesAliasCase
{
    const char* name;
    // Assigns output headers only, so no pixels are copied. An output the case does not place
    // stays empty.
    std::function<void(pfa::PolarizationComponents&, pfa::StokesVector&)> place;
};

TEST(Aliasing, StokesVectorOnItsComponents)
{
    const pfa::PolarizationComponents components = randomFloatComponents(11);
    pfa::StokesVector expected;
    pfa::computeStokesVector(components, expected);

    // By the usual definition S1 is I0 - I90, so in the first case writing S0 over I90 first would
    // spoil S1. In the last case three different results start on one buffer.
    const StokesAliasCase cases[] = {
        {"S0 on I90, S1 on I0",
         [](pfa::PolarizationComponents& c, pfa::StokesVector& s) { s.s0 = c.i90, s.s1 = c.i0; }},
        {"S2 on I45", [](pfa::PolarizationComponents& c, pfa::StokesVector& s) { s.s2 = c.i45; }},
        {"S0, S1 and S2 share one buffer", [](pfa::PolarizationComponents&, pfa::StokesVector& s)
         { s.s0 = s.s1 = s.s2 = cv::Mat(16, 20, CV_32F); }},
    };
    for (const StokesAliasCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Deep copies keep the reference components intact, since a case may overwrite its inputs.
        pfa::PolarizationComponents input{components.i0.clone(), components.i45.clone(),
                                          components.i90.clone(), components.i135.clone()};
        pfa::StokesVector stokes;
        // Must come after the cloning and before the computation, because the aliases have to
        // point into this case's own copies.
        c.place(input, stokes);
        pfa::computeStokesVector(input, stokes);
        EXPECT_TRUE(same(expected.s0, stokes.s0));
        EXPECT_TRUE(same(expected.s1, stokes.s1));
        EXPECT_TRUE(same(expected.s2, stokes.s2));

        // The single-image forms, one output at a time on the same memory.
        pfa::PolarizationComponents again{components.i0.clone(), components.i45.clone(),
                                          components.i90.clone(), components.i135.clone()};
        // A second header on I0's memory, not a copy of its pixels.
        cv::Mat onI0 = again.i0;
        pfa::StokesVector::computeS0(again, onI0);
        EXPECT_TRUE(same(expected.s0, onI0));
    }
}

TEST(Aliasing, ProductsOnTheStokesImages)
{
    pfa::StokesVector stokes;
    pfa::computeStokesVector(randomFloatComponents(5), stokes);
    cv::Mat dolp, aolp, intensity;
    pfa::computeLinearPolarizationMatrices(stokes, 3, &dolp, &aolp, &intensity);

    // Copying the struct alone would share the pixels, and the first block would then destroy the
    // Stokes images the later ones start from.
    auto copyOf = [](const pfa::StokesVector& s) {
        return pfa::StokesVector{s.s0.clone(), s.s1.clone(), s.s2.clone()};
    };
    {
        // Each product over one Stokes image; S0 is still needed for the intensity.
        pfa::StokesVector in = copyOf(stokes);
        pfa::computeLinearPolarizationMatrices(in, 3, &in.s0, &in.s1, &in.s2);
        EXPECT_TRUE(same(dolp, in.s0));
        EXPECT_TRUE(same(aolp, in.s1));
        EXPECT_TRUE(same(intensity, in.s2));
    }
    {
        // The three products on one buffer.
        pfa::StokesVector in = copyOf(stokes);
        // Allocated at the products' size and type, so a, b and c really do start as one usable
        // buffer.
        cv::Mat a(in.s0.size(), CV_32F);
        cv::Mat b = a, c = a;
        pfa::computeLinearPolarizationMatrices(in, 3, &a, &b, &c);
        EXPECT_TRUE(same(dolp, a));
        EXPECT_TRUE(same(aolp, b));
        EXPECT_TRUE(same(intensity, c));
    }
    {
        pfa::StokesVector in = copyOf(stokes);
        pfa::computeAoLP(in, in.s2);
        EXPECT_TRUE(same(aolp, in.s2));
        in = copyOf(stokes);
        // Starts from a new copy because the AoLP call above has replaced S2.
        pfa::computeLuminance(in, 3, in.s0);
        EXPECT_TRUE(same(intensity, in.s0));
    }
}

TEST(Aliasing, ArctangentOverAShiftedCopyOfItsInput)
{
    // The extra element in y leaves room for two windows of 4096 values, one element apart.
    cv::Mat y(1, 4097, CV_32F), x(1, 4096, CV_32F, cv::Scalar(1.0f));
    cv::RNG(3).fill(y, cv::RNG::UNIFORM, -10.0, 10.0);
    const cv::Mat yIn = y.colRange(0, 4096);
    cv::Mat expected;
    pfa::fast_atan2(yIn, x, expected, true);
    // Must be cloned before the shifted call: yIn is only a header on y, so its values change once
    // that call writes to out.
    cv::Mat inPlace = yIn.clone();
    // Output element i sits on input element i + 1, so a plain forward loop would overwrite each
    // value just before reading it.
    cv::Mat out = y.colRange(1, 4097); // one element behind the input
    pfa::fast_atan2(yIn, x, out, true);
    EXPECT_TRUE(same(expected, out));
    pfa::fast_atan2(inPlace, x, inPlace, true);
    EXPECT_TRUE(same(expected, inPlace));
}

} // namespace
