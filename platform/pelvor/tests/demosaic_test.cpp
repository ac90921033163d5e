// Bayer demosaicing through the C interface: colours land in their RGB channels for every
// layout and algorithm, and bad arguments give their status.
#include "pelvor/Pelvor.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{

using Demosaic8 = int (*)(const uint8_t*, size_t, size_t, uint8_t*, int);

// Ties an 8-bit entry point to the filter pattern it expects, so a test can build the matching
// mosaic and call the function from one table row.
struct Layout8
{
    const char* name;
    Demosaic8 fn;
    int colourAt[2][2]; // 0 red, 1 green, 2 blue at [row parity][column parity]
};

// The position in this table matters: the parameterized suite picks entries by index 0 to 3, and
// the 16-bit and tiny-image tests take entry 0 as the RG pattern.
const Layout8 kLayouts[] = {
    {"RG", DemosaicBayerRG8, {{0, 1}, {1, 2}}},
    {"GR", DemosaicBayerGR8, {{1, 0}, {2, 1}}},
    {"GB", DemosaicBayerGB8, {{1, 2}, {0, 1}}},
    {"BG", DemosaicBayerBG8, {{2, 1}, {1, 0}}},
};

// A flat-coloured scene seen through the layout: each pixel holds its filter's channel.
template <typename T> std::vector<T> mosaicOf(const int (&colourAt)[2][2], int w, int h, const int rgb[3])
{
    std::vector<T> raw(size_t(w) * h);
    // The parity of row and column selects the filter. With RG and the colour {200, 90, 30}, row 0
    // reads 200, 90, 200, ... and row 1 reads 90, 30, 90, ...
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            raw[size_t(y) * w + x] = T(rgb[colourAt[y & 1][x & 1]]);
    return raw;
}

// The parameters are the index into kLayouts and the algorithm number.
class Demosaic8Bit : public ::testing::TestWithParam<std::tuple<int, int>>
{
};

TEST_P(Demosaic8Bit, FlatColourComesBackInRgbOrder)
{
    const auto [layoutIndex, algorithm] = GetParam();
    const Layout8& layout = kLayouts[layoutIndex];
    // The odd width and even height end the rows and columns on different parities. The three
    // channel values lie far more than the tolerance of 1 apart, so swapped channels cannot pass.
    const int w = 21, h = 14, rgb[3] = {200, 90, 30};
    const auto raw = mosaicOf<uint8_t>(layout.colourAt, w, h, rgb);
    std::vector<uint8_t> out(size_t(w) * h * 3, 0);
    ASSERT_EQ(layout.fn(raw.data(), w, h, out.data(), algorithm), PELVOR_OK);
    // The two outermost rows and columns are not compared, so this test says nothing about how
    // borders are filled.
    for (int y = 2; y < h - 2; ++y)
        for (int x = 2; x < w - 2; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(out[(size_t(y) * w + x) * 3 + c], rgb[c], 1)
                    << layout.name << " alg " << algorithm << " at " << x << "," << y << " channel " << c;
}

// Four layouts times three algorithms give 12 tests.
INSTANTIATE_TEST_SUITE_P(LayoutsAndAlgorithms, Demosaic8Bit,
                         ::testing::Combine(::testing::Values(0, 1, 2, 3), ::testing::Values(0, 1, 2)));

// Uses values near the top of each depth (1000 of 1023, and 4095 itself) together with very small
// ones, so clipping, wrapping or rescaling to another depth would show.
TEST(Demosaic16Bit, TenAndTwelveBitValuesKeepTheirRange)
{
    const int w = 16, h = 10;
    for (auto [fn, rgb] : {std::pair{DemosaicBayerRG10, std::array<int, 3>{1000, 512, 3}},
                           std::pair{DemosaicBayerRG12, std::array<int, 3>{4095, 2000, 17}}})
    {
        for (int algorithm : {0, 1, 2})
        {
            for (int padding : {0, 6})
            {
                // Rows of w samples plus padding bytes of junk.
                const auto plain = mosaicOf<uint16_t>(kLayouts[0].colourAt, w, h, rgb.data());
                // With padding 6 the row stride is 16 * 2 + 6 = 38 bytes. A sample read from the
                // junk would be 0xEEEE = 61166, far above both colours, so a stride that ignored
                // the padding would fail the comparison below.
                std::vector<uint8_t> raw(size_t(h) * (w * 2 + padding), 0xEE);
                for (int y = 0; y < h; ++y)
                    std::memcpy(raw.data() + size_t(y) * (w * 2 + padding), plain.data() + size_t(y) * w,
                                w * 2);
                std::vector<uint16_t> out(size_t(w) * h * 3, 0);
                // The padding argument counts bytes, not samples, and applies to the input; the
                // output rows are packed without gaps.
                ASSERT_EQ(fn(raw.data(), w, h, padding, reinterpret_cast<uint8_t*>(out.data()), algorithm),
                          PELVOR_OK);
                for (int y = 2; y < h - 2; ++y)
                    for (int x = 2; x < w - 2; ++x)
                        for (int c = 0; c < 3; ++c)
                            ASSERT_NEAR(out[(size_t(y) * w + x) * 3 + c], rgb[c], 1)
                                << "alg " << algorithm << " padding " << padding;
            }
        }
        // Algorithm 3 is the first number past the valid 0 to 2. A padding of 3 bytes would make
        // rows 35 bytes apart, which puts every second row in the middle of a 16-bit sample, so it
        // must be refused.
        std::vector<uint16_t> raw(w * h), out(w * h * 3);
        EXPECT_EQ(
            fn(reinterpret_cast<uint8_t*>(raw.data()), w, h, 0, reinterpret_cast<uint8_t*>(out.data()), 3),
            PELVOR_BAD_ALGORITHM);
        EXPECT_EQ(
            fn(reinterpret_cast<uint8_t*>(raw.data()), w, h, 3, reinterpret_cast<uint8_t*>(out.data()), 0),
            PELVOR_INVALID_ARGUMENT);
    }
}

// Grey scenes demosaiced at 12 bits: the gradient-directed interpolation follows edges, so it
// puts clearly less false colour on them than bilinear; it reproduces a smooth ramp and keeps
// the bilinear border. Images too small for an interior take the border rule alone.
struct GreyScene
{
    const char* name;
    // The image size is passed along so that a scene can place its edge relative to it. The
    // lambdas below capture nothing, which lets them convert to this plain function pointer.
    int (*value)(int x, int y, int w, int h);
};

// Values stay within 12 bits: at 40 x 32 the ramp peaks at 40 * 19 + 10 * 31 = 1070 and the waves
// stay between 500 and 3500. Tests below use entry 0 as the ramp and entry 1 as the vertical edge,
// so keep those positions.
const GreyScene kGreyScenes[] = {
    {"ramp beside stripes",
     [](int x, int y, int w, int) { return x < w / 2 ? 40 * x + 10 * y : (y % 8 < 4 ? 3800 : 300); }},
    {"vertical edge", [](int x, int, int w, int) { return x < w / 2 ? 300 : 3800; }},
    {"diagonal edge", [](int x, int y, int w, int h) { return x + y < (w + h) / 2 ? 300 : 3800; }},
    {"waves", [](int x, int y, int, int) { return int(2000 + 1500 * std::sin(x * 0.3 + y * 0.1)); }},
};

std::vector<uint16_t> greyScene(const GreyScene& scene, int w, int h)
{
    std::vector<uint16_t> raw(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            raw[size_t(y) * w + x] = uint16_t(scene.value(x, y, w, h));
    return raw;
}

// Sum over the interior of |R - G| + |B - G|: zero for a perfect result of a grey scene.
double falseColour(const std::vector<uint16_t>& rgb, int w, int h)
{
    double sum = 0;
    for (int y = 2; y < h - 2; ++y)
        for (int x = 2; x < w - 2; ++x)
        {
            const uint16_t* p = &rgb[(size_t(y) * w + x) * 3];
            // A pixel of (310, 300, 305) adds 10 + 5 = 15. An error that shifts all three channels
            // equally adds nothing, so this measures colour and not brightness.
            sum += std::abs(int(p[0]) - int(p[1])) + std::abs(int(p[2]) - int(p[1]));
        }
    return sum;
}

TEST(Demosaic16Bit, GradientDirectedInterpolationFollowsEdges)
{
    const int w = 40, h = 32;
    for (const GreyScene& scene : kGreyScenes)
    {
        SCOPED_TRACE(scene.name);
        const auto raw = greyScene(scene, w, h);
        std::vector<uint16_t> bilinear(size_t(w) * h * 3), vng(size_t(w) * h * 3);
        // The same raw image goes through algorithm 0 (bilinear) and algorithm 2
        // (gradient-directed), so the two results differ by the method alone.
        ASSERT_EQ(PELVOR_OK, DemosaicBayerRG12(reinterpret_cast<const uint8_t*>(raw.data()), w, h, 0,
                                               reinterpret_cast<uint8_t*>(bilinear.data()), 0));
        ASSERT_EQ(PELVOR_OK, DemosaicBayerRG12(reinterpret_cast<const uint8_t*>(raw.data()), w, h, 0,
                                               reinterpret_cast<uint8_t*>(vng.data()), 2));
        // The comparison is strict: if bilinear made no false colour, the test would ask for 0 < 0
        // and fail. A scene added to the table must therefore upset bilinear.
        EXPECT_LT(falseColour(vng, w, h), 0.8 * falseColour(bilinear, w, h));
        // The index has no row term, so this compares the top row, and exactly, without a
        // tolerance.
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(vng[size_t(x) * 3 + c], bilinear[size_t(x) * 3 + c]) << "border at " << x;
    }
    // Inside the ramp (away from the stripes and the border) every channel is the grey value.
    const auto ramp = greyScene(kGreyScenes[0], w, h);
    std::vector<uint16_t> vng(size_t(w) * h * 3);
    ASSERT_EQ(PELVOR_OK, DemosaicBayerRG12(reinterpret_cast<const uint8_t*>(ramp.data()), w, h, 0,
                                           reinterpret_cast<uint8_t*>(vng.data()), 2));
    // Columns 3 to 16 are checked while the stripes begin at column 20. Even the last checked
    // pixel has three ramp columns to its right, so the stripes stay out of its near
    // neighbourhood.
    for (int y = 3; y < h - 3; ++y)
        for (int x = 3; x < w / 2 - 3; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(vng[(size_t(y) * w + x) * 3 + c], ramp[size_t(y) * w + x], 1) << x << "," << y;

    // 3 x 3 and 4 x 7 have no pixel with two neighbours on every side, and 5 x 5 has exactly one,
    // at (2, 2). Here the call has to succeed; the pixels are not compared.
    for (auto [sw, sh] : {std::pair{3, 3}, std::pair{4, 7}, std::pair{5, 5}})
    {
        const auto small = greyScene(kGreyScenes[1], sw, sh);
        std::vector<uint16_t> out(size_t(sw) * sh * 3, 0);
        EXPECT_EQ(PELVOR_OK, DemosaicBayerRG10(reinterpret_cast<const uint8_t*>(small.data()), sw, sh, 0,
                                               reinterpret_cast<uint8_t*>(out.data()), 2))
            << sw << "x" << sh;
    }
}

// Under 3 x 3 no pixel has neighbours of every colour: refused for every depth and algorithm
// rather than answered with an all-zero image; 3 x 3 and up give the scene's colour.
TEST(DemosaicTinyImages, RefusedUnderThreeByThreeAndComputedFromThere)
{
    const int rgb[3] = {200, 90, 30};
    // A reference keeps both array extents in the type, which mosaicOf needs to bind its
    // parameter; a plain copy by auto would decay to a pointer.
    const int (&colourAt)[2][2] = kLayouts[0].colourAt; // RG
    for (int algorithm = 0; algorithm < 3; ++algorithm)
    {
        // Each size has a side under 3. The 1 x 5 case shows that one long side does not make up
        // for a short one.
        for (auto [w, h] : {std::pair{2, 2}, std::pair{3, 2}, std::pair{2, 3}, std::pair{1, 5}})
        {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " alg " + std::to_string(algorithm));
            const auto raw8 = mosaicOf<uint8_t>(colourAt, w, h, rgb);
            const auto raw16 = mosaicOf<uint16_t>(colourAt, w, h, rgb);
            // Sized for 16-bit output, so the same buffer is also large enough for the 8-bit call.
            std::vector<uint16_t> out(size_t(w) * h * 3, 0);
            EXPECT_EQ(PELVOR_BAD_SIZE, DemosaicBayerRG8(raw8.data(), w, h, reinterpret_cast<uint8_t*>(out.data()),
                                                        algorithm));
            EXPECT_EQ(PELVOR_BAD_SIZE, DemosaicBayerRG10(reinterpret_cast<const uint8_t*>(raw16.data()), w, h, 0,
                                                         reinterpret_cast<uint8_t*>(out.data()), algorithm));
            EXPECT_EQ(PELVOR_BAD_SIZE, DemosaicBayerRG12(reinterpret_cast<const uint8_t*>(raw16.data()), w, h, 0,
                                                         reinterpret_cast<uint8_t*>(out.data()), algorithm));
        }
        // The smallest accepted square, and one step wider and taller, so both an even width and
        // an even height are covered.
        for (auto [w, h] : {std::pair{3, 3}, std::pair{4, 3}, std::pair{3, 4}})
        {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " alg " + std::to_string(algorithm));
            const auto raw8 = mosaicOf<uint8_t>(colourAt, w, h, rgb);
            const auto raw16 = mosaicOf<uint16_t>(colourAt, w, h, rgb);
            std::vector<uint8_t> out8(size_t(w) * h * 3, 0);
            std::vector<uint16_t> out16(size_t(w) * h * 3, 0);
            ASSERT_EQ(PELVOR_OK, DemosaicBayerRG8(raw8.data(), w, h, out8.data(), algorithm));
            ASSERT_EQ(PELVOR_OK, DemosaicBayerRG12(reinterpret_cast<const uint8_t*>(raw16.data()), w, h, 0,
                                                   reinterpret_cast<uint8_t*>(out16.data()), algorithm));
            // Pixel (1, 1) is the one pixel of a 3 x 3 image with neighbours all round; its first
            // channel is at (1 * 3 + 1) * 3 = 12. In the RG pattern it is a blue site, so red and
            // green have to come from its neighbours.
            const size_t centre = (size_t(1) * w + 1) * 3;
            for (int c = 0; c < 3; ++c)
            {
                EXPECT_NEAR(out8[centre + c], rgb[c], 1) << "channel " << c;
                // The 16-bit result must be 200, 90, 30 as well: the values come back unscaled.
                EXPECT_NEAR(out16[centre + c], rgb[c], 1) << "channel " << c;
            }
        }
    }
}

TEST(DemosaicArguments, RefusedWithTheirStatus)
{
    // Large enough for the 8 x 8 calls, with three output bytes per pixel, so a refusal comes from
    // the argument under test.
    std::vector<uint8_t> raw(64, 1), out(64 * 3);
    EXPECT_EQ(DemosaicBayerRG8(raw.data(), 8, 8, out.data(), 3), PELVOR_BAD_ALGORITHM);
    EXPECT_EQ(DemosaicBayerBG8(raw.data(), 8, 8, out.data(), -1), PELVOR_BAD_ALGORITHM);
    EXPECT_EQ(DemosaicBayerGR8(nullptr, 8, 8, out.data(), 0), PELVOR_INVALID_ARGUMENT);
    EXPECT_EQ(DemosaicBayerGB8(raw.data(), 8, 8, nullptr, 0), PELVOR_INVALID_ARGUMENT);
    EXPECT_EQ(DemosaicBayerRG8(raw.data(), 1, 8, out.data(), 0), PELVOR_BAD_SIZE);
    // SIZE_MAX * 8 does not fit in size_t. The size has to be refused before memory is touched,
    // since raw holds just 64 bytes.
    EXPECT_EQ(DemosaicBayerRG8(raw.data(), SIZE_MAX, 8, out.data(), 0), PELVOR_BAD_SIZE);
    // A zero width counts as nothing to do and succeeds even with null buffers, while a width of 1
    // above is a bad size. The empty case must thus be decided before the pointer and minimum-size
    // checks.
    EXPECT_EQ(DemosaicBayerRG8(nullptr, 0, 8, nullptr, 0), PELVOR_OK);
    EXPECT_EQ(DemosaicBayerRG10(raw.data(), 4, 4, -2, out.data(), 0), PELVOR_INVALID_ARGUMENT);
}

} // namespace
