// Colour polarization mosaics: one Bayer colour per 2 x 2 polarizer cell.
#include "mosaic_fixtures.h"

#include "pfa/demosaicing.h"
#include "pfa/polaranalysis.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace
{

// Colour (0 red, 1 green, 2 blue) of the cell at cell coordinates (row, col) per layout.
int cellColour(int layout, int cellRow, int cellCol)
{
    static const int table[4][2][2] = {
        {{0, 1}, {1, 2}}, // RG
        {{2, 1}, {1, 0}}, // BG
        {{1, 2}, {0, 1}}, // GB
        {{1, 0}, {2, 1}}, // GR
    };
    return table[layout][cellRow & 1][cellCol & 1];
}

// Lights every pixel of one colour's cells at `lit`, everything else dark.
cv::Mat colourScene(int layout, int litColour, int rows, int cols, int depth, int lit)
{
    cv::Mat raw(rows, cols, CV_MAKETYPE(depth, 1), cv::Scalar(0));
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            if (cellColour(layout, y / 2, x / 2) == litColour)
            {
                if (depth == CV_8U)
                    raw.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(lit);
                else
                    raw.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(lit);
            }
    return raw;
}

// layout, lit colour, algorithm, depth
using Case = std::tuple<int, int, int, int>;
class ColourLayouts : public ::testing::TestWithParam<Case>
{
};

TEST_P(ColourLayouts, OnlyTheLitColourIsBright)
{
    const auto [layout, litColour, algorithm, depth] = GetParam();
    const int lit = depth == CV_8U ? 180 : 3000;
    const cv::Mat raw = colourScene(layout, litColour, 32, 40, depth, lit);
    pfa::PolarizationComponents channels[3];
    pfa::color::demosaic(raw, static_cast<pfa::Demosaicing::Algorithm>(algorithm),
                         static_cast<pfa::BayerArray::Pattern>(layout), pfa::PolarizationArray::Pattern01,
                         channels[0], channels[1], channels[2]);
    for (int colour = 0; colour < 3; ++colour)
    {
        const cv::Mat* all[4] = {&channels[colour].i0, &channels[colour].i45, &channels[colour].i90,
                                 &channels[colour].i135};
        for (const cv::Mat* c : all)
        {
            ASSERT_EQ(c->type(), algorithm == 3 ? CV_32FC1 : CV_MAKETYPE(depth, 1));
            // Away from the border (where OpenCV's Bayer interpolation extrapolates), a
            // single-colour scene is that colour at full level and nothing else.
            const cv::Mat inner = (*c)(cv::Rect(4, 4, c->cols - 8, c->rows - 8));
            double lo, hi;
            cv::minMaxLoc(inner, &lo, &hi);
            if (colour == litColour)
            {
                EXPECT_NEAR(lo, lit, lit * 1e-4) << "colour " << colour;
                EXPECT_NEAR(hi, lit, lit * 1e-4) << "colour " << colour;
            }
            else
            {
                EXPECT_NEAR(hi, 0, 1e-3) << "colour " << colour;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ColourLayouts,
                         ::testing::Combine(::testing::Values(0, 1, 2, 3), ::testing::Values(0, 1, 2),
                                            ::testing::Values(0, 1, 2, 3), ::testing::Values(CV_8U, CV_16U)));

// Each colour mosaic keeps the polarizer samples: with a uniform colour and one angle brighter,
// the None components of every colour show that angle brighter.
TEST(ColourMosaic, PolarizerPatternSurvivesTheColourSplit)
{
    const int pattern = 2;
    cv::Mat raw(16, 16, CV_8UC1);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            raw.at<std::uint8_t>(y, x) = mosaic::angleAt(pattern, y, x) == 1 ? 120 : 40;
    pfa::PolarizationComponents r, g, b;
    pfa::color::demosaic(raw, pfa::Demosaicing::None, pfa::BayerArray::GR,
                         static_cast<pfa::PolarizationArray::Pattern>(pattern), r, g, b);
    for (const auto* c : {&r, &g, &b})
    {
        EXPECT_EQ(cv::countNonZero(c->i45 != 120), 0);
        EXPECT_EQ(cv::countNonZero(c->i0 != 40), 0);
        EXPECT_EQ(c->i135.size(), cv::Size(8, 8));
    }
}

TEST(ColourMosaic, SizesFollowTheEvenPartOfTheRawImage)
{
    const cv::Mat raw(2048, 2448, CV_8UC1, cv::Scalar(9));
    cv::Mat tl, tr, bl, br;
    pfa::color::extractMonoPfaMatrices(raw, tl, tr, bl, br);
    EXPECT_EQ(br.size(), cv::Size(1224, 1024));
    pfa::PolarizationComponents r, g, b;
    pfa::color::demosaic(raw, pfa::Demosaicing::None, pfa::BayerArray::RG, pfa::PolarizationArray::Pattern00,
                         r, g, b);
    EXPECT_EQ(b.i135.size(), cv::Size(1224, 1024));

    const cv::Mat odd(21, 19, CV_16UC1, cv::Scalar(9));
    pfa::color::demosaic(odd, pfa::Demosaicing::NearestNeighbour, pfa::BayerArray::BG,
                         pfa::PolarizationArray::Pattern00, r, g, b);
    EXPECT_EQ(r.i0.size(), cv::Size(18 - 2, 20 - 2)); // mosaic is 20 x 18
}

TEST(ColourMosaic, ConversionCodesNameOpenCvsLayouts)
{
    EXPECT_EQ(pfa::color::bayerConversionCode(pfa::BayerArray::RG), 48);
    EXPECT_EQ(pfa::color::bayerConversionCode(pfa::BayerArray::BG), 46);
    EXPECT_EQ(pfa::color::bayerConversionCode(pfa::BayerArray::GB), 47);
    EXPECT_EQ(pfa::color::bayerConversionCode(pfa::BayerArray::GR), 49);
}

TEST(ColourMosaic, RefusesBadLayoutsTypesAndCarriesWorkerFailures)
{
    const cv::Mat raw(8, 8, CV_8UC1, cv::Scalar(1));
    pfa::PolarizationComponents r, g, b;
    EXPECT_THROW(pfa::color::demosaic(raw, pfa::Demosaicing::None, static_cast<pfa::BayerArray::Pattern>(4),
                                      pfa::PolarizationArray::Pattern00, r, g, b),
                 cv::Exception);
    EXPECT_THROW(pfa::color::demosaic(cv::Mat(8, 8, CV_32FC1), pfa::Demosaicing::None, pfa::BayerArray::RG,
                                      pfa::PolarizationArray::Pattern00, r, g, b),
                 cv::Exception);
    // A worker's conversion fails (a three-channel source is no Bayer mosaic): the error
    // reaches the caller after the joins instead of ending the process.
    const cv::Mat good(8, 8, CV_8UC1, cv::Scalar(1)), bad(8, 8, CV_8UC3, cv::Scalar(1));
    cv::Mat d0, d1, d2, d3;
    EXPECT_THROW(pfa::color::applyDebayering(bad, good, good, good, pfa::BayerArray::RG, d0, d1, d2, d3),
                 cv::Exception);
    EXPECT_THROW(pfa::color::applyDebayering(good, good, good, bad, pfa::BayerArray::RG, d0, d1, d2, d3),
                 cv::Exception);
}

} // namespace
