// The finder reports planted leaky, hot and cold pixels, nothing on clean noise, and refuses
// what it cannot use.
#include "dravin/Dravin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace
{

// Builds noisy synthetic frames with offsets at known pixels, feeds them to the finder through its
// C interface and compares the returned rows with the planted list. Finder owns the handle for the
// length of a test, FrameMaker supplies the frames, and search runs either find function and turns
// its rows into comparable tuples. The planted and clean-noise tests run once per pixel depth,
// with signal levels picked by that depth, while the refusal test checks statuses and counts.
// Width and height differ, so swapped coordinates would show.
constexpr size_t kWidth = 97, kHeight = 61; // odd on purpose

// The handle starts as null before the constructor body runs, so a failed creation still leaves
// something the destructor may pass on. EXPECT is used because ASSERT cannot return from a
// constructor. Do not copy this type: both copies would destroy the same handle.
struct Finder
{
    explicit Finder(int depth) { EXPECT_EQ(Dp_CreateDpFinder(kWidth, kHeight, depth, &handle), DP_OK); }
    ~Finder() { Dp_DestroyDpFinder(handle); }
    DpFinder* handle = nullptr;
};

using Defect = std::tuple<uint64_t, uint64_t, int>; // x, y, type

// Frames of Gaussian noise around `level`, with offsets added at chosen pixels.
class FrameMaker
{
public:
    // The fixed seed makes runs repeatable, and adding the depth gives each depth its own noise.
    explicit FrameMaker(int depth) : depth_(depth), rng_(1234 + depth) {}
    std::vector<uint8_t> frame(double level, double noise,
                               const std::vector<std::pair<size_t, double>>& offsets)
    {
        // Each call draws further from the same generator, so successive frames carry different
        // noise and averaging them narrows it.
        std::normal_distribution<double> gauss(0.0, noise);
        std::vector<double> values(kWidth * kHeight);
        for (auto& v : values)
            v = level + gauss(rng_);
        for (const auto& [index, offset] : offsets)
            values[index] += offset;
        // Clamping to the range of the depth comes before rounding, so a negative noise value
        // becomes 0 and does not wrap in the unsigned cast.
        const double maxValue = depth_ == 0 ? 255 : depth_ == 1 ? 1023 : 4095;
        std::vector<uint8_t> bytes(values.size() * (depth_ == 0 ? 1 : 2));
        for (size_t i = 0; i < values.size(); ++i)
        {
            const auto v = static_cast<uint16_t>(std::lround(std::clamp(values[i], 0.0, maxValue)));
            if (depth_ == 0)
            {
                bytes[i] = static_cast<uint8_t>(v);
            }
            else
            {
                // Low byte first, as the finder reads it: 500 = 0x1F4 is stored as 0xF4, 0x01.
                bytes[2 * i] = static_cast<uint8_t>(v & 0xFF);
                bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
            }
        }
        return bytes;
    }

private:
    int depth_;
    std::mt19937 rng_;
};

std::vector<Defect> search(int (*find)(DpFinder*, DpResultRow*, size_t*, float), DpFinder* finder,
                           size_t maxFound, float threshold)
{
    // With maxFound 0 the data pointer may be null, which the finder accepts as long as the count
    // is 0.
    std::vector<DpResultRow> rows(maxFound);
    size_t count = maxFound;
    EXPECT_EQ(find(finder, rows.data(), &count, threshold), DP_OK);
    EXPECT_LE(count, maxFound);
    std::vector<Defect> found;
    for (size_t i = 0; i < count; ++i)
    {
        const char* expectedText = rows[i].type == DP_LEAKY ? "Leaky"
                                   : rows[i].type == DP_HOT ? "Hot"
                                                            : "Cold";
        EXPECT_STREQ(rows[i].text, expectedText);
        found.emplace_back(rows[i].x, rows[i].y, rows[i].type);
    }
    return found;
}

struct Levels
{
    // dark and gray are mean levels with their noise deviations; leak, hot and cold are offsets
    // added to a level at single pixels.
    double dark, darkNoise, gray, grayNoise, leak, hot, cold;
};

class PlantedDefects : public ::testing::TestWithParam<int>
{
protected:
    Levels levels() const
    {
        // The offsets lie far beyond the limit at threshold 6. For 8 bits, dark noise of 1.5
        // averaged over 8 frames is about 0.53, so the limit is about 3.2 above centre against a
        // leak of 40.
        switch (GetParam())
        {
        case 0:
            return {8, 1.5, 120, 4, 40, 60, -60};
        case 1:
            return {32, 3, 500, 12, 150, 250, -250};
        default:
            return {64, 4, 2000, 30, 400, 900, -900};
        }
    }
};

TEST_P(PlantedDefects, FindsExactlyThePlantedPixels)
{
    const int depth = GetParam();
    const Levels l = levels();
    Finder finder(depth);
    FrameMaker maker(depth);
    // Row-major index: at(96, 60) = 60 x 97 + 96 = 5916, the last pixel of the frame.
    auto at = [](size_t x, size_t y) { return y * kWidth + x; };
    // Leaky pixels leak in every frame, grey ones included, so they are not hot as well.
    const std::vector<std::pair<size_t, double>> leaky = {
        {at(3, 0), l.leak}, {at(50, 20), l.leak}, {at(96, 60), l.leak}};
    std::vector<std::pair<size_t, double>> grayOffsets = leaky;
    // The hot pixel at column 70 and the cold one at 71 are neighbours, which checks that each
    // pixel is judged by itself. Column 0 covers the start of a row.
    grayOffsets.insert(grayOffsets.end(),
                       {{at(10, 5), l.hot}, {at(0, 30), l.cold}, {at(70, 40), l.hot}, {at(71, 40), l.cold}});
    for (int i = 0; i < 8; ++i)
    {
        const auto frame = maker.frame(l.dark, l.darkNoise, leaky);
        ASSERT_EQ(Dp_AddDarkImageSized(finder.handle, frame.data(), frame.size()), DP_OK);
    }
    // The temporary frame lives until the add call returns, which is enough because the finder
    // keeps sums only. Dark frames use the sized call and grey ones the unsized, so both paths are
    // covered.
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(Dp_AddGrayImage(finder.handle, maker.frame(l.gray, l.grayNoise, grayOffsets).data()),
                  DP_OK);

    // Both lists must be in row-major order, since comparing the vectors also compares the
    // sequence.
    const std::vector<Defect> expectedLeaky = {{3, 0, DP_LEAKY}, {50, 20, DP_LEAKY}, {96, 60, DP_LEAKY}};
    const std::vector<Defect> expectedHotCold = {
        {10, 5, DP_HOT}, {0, 30, DP_COLD}, {70, 40, DP_HOT}, {71, 40, DP_COLD}};
    EXPECT_EQ(search(Dp_FindLeaky, finder.handle, 100, 6.0f), expectedLeaky);
    EXPECT_EQ(search(Dp_FindHotNCold, finder.handle, 100, 6.0f), expectedHotCold);
    // Searches change nothing; maxFound caps the list in the finder's order.
    EXPECT_EQ(search(Dp_FindLeaky, finder.handle, 100, 6.0f), expectedLeaky);
    // Room for two rows must yield the first two in pixel order, (10, 5) and (0, 30).
    EXPECT_EQ(search(Dp_FindHotNCold, finder.handle, 2, 6.0f),
              std::vector<Defect>(expectedHotCold.begin(), expectedHotCold.begin() + 2));
    EXPECT_TRUE(search(Dp_FindLeaky, finder.handle, 0, 6.0f).empty());

    // Resets discard a set: no dark frames, no leaky pixels; hot/cold then uses grey alone,
    // where the leaky pixels stand out as hot.
    ASSERT_EQ(Dp_ResetDarkData(finder.handle), DP_OK);
    EXPECT_TRUE(search(Dp_FindLeaky, finder.handle, 100, 6.0f).empty());
    // Without dark means to cancel them, the three leaks exceed the grey limit: for 8 bits the
    // offset is 40 and the limit about 6 x 4 / sqrt(8) = 8.5. Four planted plus three leaky pixels
    // give 7 rows.
    const auto grayOnly = search(Dp_FindHotNCold, finder.handle, 100, 6.0f);
    EXPECT_EQ(grayOnly.size(), expectedHotCold.size() + leaky.size());
    ASSERT_EQ(Dp_ResetGrayData(finder.handle), DP_OK);
    EXPECT_TRUE(search(Dp_FindHotNCold, finder.handle, 100, 6.0f).empty());
}

// Normal noise passes six deviations on one side about once in 10^9 draws, so even 5917 pixels
// should give no finding.
TEST_P(PlantedDefects, CleanNoiseGivesNothing)
{
    const int depth = GetParam();
    const Levels l = levels();
    Finder finder(depth);
    FrameMaker maker(depth);
    for (int i = 0; i < 6; ++i)
    {
        ASSERT_EQ(Dp_AddDarkImage(finder.handle, maker.frame(l.dark, l.darkNoise, {}).data()), DP_OK);
        ASSERT_EQ(Dp_AddGrayImage(finder.handle, maker.frame(l.gray, l.grayNoise, {}).data()), DP_OK);
    }
    EXPECT_TRUE(search(Dp_FindLeaky, finder.handle, 1000, 6.0f).empty());
    EXPECT_TRUE(search(Dp_FindHotNCold, finder.handle, 1000, 6.0f).empty());
}

// The enum values 0, 1 and 2 reach levels() and FrameMaker as plain integers, so those branches
// must stay in step with DpPixelDepth.
INSTANTIATE_TEST_SUITE_P(Depths, PlantedDefects,
                         ::testing::Values(DP_DEPTH_8BIT, DP_DEPTH_10BIT, DP_DEPTH_12BIT));

TEST(FinderRefusals, EachCauseItsOwnStatusAndNoRows)
{
    // Starts as a non-null dummy that is never dereferenced, so the null check below proves that a
    // refused creation overwrites it.
    DpFinder* finder = reinterpret_cast<DpFinder*>(0x1);
    EXPECT_EQ(Dp_CreateDpFinder(kWidth, kHeight, 3, &finder), DP_UNSUPPORTED_DEPTH);
    EXPECT_EQ(finder, nullptr);
    EXPECT_EQ(Dp_CreateDpFinder(kWidth, kHeight, -1, &finder), DP_UNSUPPORTED_DEPTH);
    EXPECT_EQ(Dp_CreateDpFinder(0, kHeight, 0, &finder), DP_BAD_GEOMETRY);
    EXPECT_EQ(Dp_CreateDpFinder(kWidth, 0, 0, &finder), DP_BAD_GEOMETRY);
    EXPECT_EQ(DP_UNSUPPORTED_DEPTH, 1); // the one status the detector reads as the pixel format
    // The product would not fit in size_t. Creation compares the width with 2^31 / 2 = 2^30 and so
    // never forms it.
    EXPECT_EQ(Dp_CreateDpFinder(SIZE_MAX, 2, 0, &finder), DP_BAD_GEOMETRY);
    EXPECT_EQ(Dp_CreateDpFinder(kWidth, kHeight, 0, nullptr), DP_NULL_ARGUMENT);

    Finder f(DP_DEPTH_10BIT);
    EXPECT_EQ(Dp_GetFrameSize(f.handle), kWidth * kHeight * 2);
    std::vector<uint8_t> frame(kWidth * kHeight * 2, 0);
    EXPECT_EQ(Dp_AddDarkImage(f.handle, nullptr), DP_NULL_ARGUMENT);
    EXPECT_EQ(Dp_AddGrayImage(nullptr, frame.data()), DP_NULL_ARGUMENT);
    // One byte short must be refused, as must a frame sized for 8-bit samples: 5917 bytes where
    // this 10-bit finder needs 11834.
    EXPECT_EQ(Dp_AddDarkImageSized(f.handle, frame.data(), frame.size() - 1), DP_WRONG_FRAME_SIZE);
    EXPECT_EQ(Dp_AddGrayImageSized(f.handle, frame.data(), kWidth * kHeight), DP_WRONG_FRAME_SIZE);
    EXPECT_EQ(Dp_AddDarkImage(f.handle, frame.data()), DP_OK);

    DpResultRow rows[4];
    size_t count = 4;
    EXPECT_EQ(Dp_FindLeaky(f.handle, nullptr, &count, 3.0f), DP_NULL_ARGUMENT);
    EXPECT_EQ(count, 0u);
    for (float bad : {-1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        // Each refusal sets the count to 0, so it is refilled to make the next check meaningful.
        count = 4;
        EXPECT_EQ(Dp_FindHotNCold(f.handle, rows, &count, bad), DP_BAD_THRESHOLD);
        EXPECT_EQ(count, 0u);
    }
    EXPECT_EQ(Dp_FindLeaky(f.handle, rows, nullptr, 3.0f), DP_NULL_ARGUMENT);
    count = 4;
    EXPECT_EQ(Dp_FindLeaky(nullptr, rows, &count, 3.0f), DP_NULL_ARGUMENT);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(Dp_ResetGrayData(nullptr), DP_NULL_ARGUMENT);
    // No grey frames yet: an empty answer, not an error.
    count = 4;
    EXPECT_EQ(Dp_FindHotNCold(f.handle, rows, &count, 3.0f), DP_OK);
    EXPECT_EQ(count, 0u);
}

} // namespace
