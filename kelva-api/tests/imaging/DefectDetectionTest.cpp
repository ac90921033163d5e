// Defect detection through the camera API: planted leaky, hot and cold pixels are reported as
// DefectivePixel values; the value class and the bridge; bounds on what the finder returns.
#include "DefectInfoBridge.h"
#include "IDefectDetection.h"

#include <GCBase/GCException.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace Kelva;

namespace
{
// The deleter hands the detector back through Dispose, so the smart pointer never calls delete
// through the interface. A unique_ptr skips its deleter for null, so a creation that returned
// nothing needs no check here.
struct Disposer
{
    void operator()(IDefectDetection* d) const { d->Dispose(); }
};
using DetectionPtr = std::unique_ptr<IDefectDetection, Disposer>;

// Planted coordinates must stay inside this grid. Frame matches them by row-major index, so an x
// of 40 or more would land in the next row instead of being ignored.
constexpr size_t kWidth = 40, kHeight = 30;

// The offset is in sample units and is added to the noisy level, so callers scale it to the pixel
// depth themselves.
struct Planted
{
    size_t x, y;
    double offset;
};

// Frames of noise around `level` with offsets at planted pixels; 8 bits, or 16-bit LE samples.
std::vector<uint8_t> Frame(std::mt19937& rng, PixelDepth depth, double level, const std::vector<Planted>& planted)
{
    // The spread is 2 sample units at every depth, while the callers scale levels and offsets. A
    // leaky offset of 60 is 30 standard deviations at 8 bits, and the same pixel at 12 bits is 960
    // units, or 480 deviations, so the planted pixels stand far clear of the threshold of 6.
    std::normal_distribution<double> noise(0.0, 2.0);
    const double maxValue = depth == PixelDepth::d8Bit ? 255 : depth == PixelDepth::d10Bit ? 1023 : 4095;
    const size_t bytesPerSample = depth == PixelDepth::d8Bit ? 1 : 2;
    std::vector<uint8_t> bytes(kWidth * kHeight * bytesPerSample);
    for (size_t i = 0; i < kWidth * kHeight; ++i)
    {
        double v = level + noise(rng);
        // Offsets accumulate, so two entries for one pixel would add up.
        for (const Planted& p : planted)
            if (p.y * kWidth + p.x == i)
                v += p.offset;
        // Clamping comes before the narrowing cast. Without it a value of -3 would wrap to 65533
        // and turn a dark pixel into a bright one.
        const auto s = static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, maxValue)));
        if (bytesPerSample == 1)
            bytes[i] = static_cast<uint8_t>(s);
        else
        {
            // The low byte goes first: 1920 is 0x0780 and is stored as 0x80, 0x07.
            bytes[2 * i] = static_cast<uint8_t>(s & 0xFF);
            bytes[2 * i + 1] = static_cast<uint8_t>(s >> 8);
        }
    }
    return bytes;
}

using Found = std::set<std::tuple<uint64_t, uint64_t, DefectType>>;

// Converting to a set makes comparisons independent of the order of the rows. Repeated rows would
// merge, so the tests that care about the number of rows check the vector's size. Along the way
// each pixel's text is checked against its type.
Found AsSet(const std::vector<DefectivePixel>& pixels)
{
    Found found;
    for (const DefectivePixel& p : pixels)
    {
        // Whatever is neither Leaky nor Hot is expected to read "Cold".
        const char* text = p.Type() == DefectType::Leaky ? "Leaky" : p.Type() == DefectType::Hot ? "Hot" : "Cold";
        EXPECT_STREQ(p.TypeString().c_str(), text);
        found.emplace(p.X(), p.Y(), p.Type());
    }
    return found;
}
} // namespace

class DefectDetectionDepth : public ::testing::TestWithParam<PixelDepth>
{
};

// Dark and grey frames are fed in pairs, then searched, then reset. The searches at the end depend
// on the resets just before them, so the order of the steps matters.
TEST_P(DefectDetectionDepth, FindsPlantedDefects)
{
    const PixelDepth depth = GetParam();
    // Each extra bit doubles the range, so 10 bits scale by 4 and 12 bits by 16. The brightest
    // planted pixel then stays in range: 120 + 80 = 200 at 8 bits, 800 at 10 bits and 3200 at 12
    // bits, and clamping does not flatten it.
    const double scale = depth == PixelDepth::d8Bit ? 1 : depth == PixelDepth::d10Bit ? 4 : 16;
    // The fixed seed gives the engine the same sequence on each run. Frame takes the engine by
    // reference, so successive frames still get different noise.
    std::mt19937 rng(42);
    DetectionPtr detection(CreateDefectDetection(kWidth, kHeight, depth));
    ASSERT_NE(detection, nullptr);

    const std::vector<Planted> leaky{{5, 3, 60 * scale}, {33, 21, 80 * scale}};
    // The cold pixel sits at 120 - 70 = 50 at 8 bits, low but well above zero.
    const std::vector<Planted> hotAndCold{{12, 7, 70 * scale}, {20, 25, -70 * scale}};
    std::vector<Planted> grey = leaky; // a leaky pixel is bright in grey frames too
    grey.insert(grey.end(), hotAndCold.begin(), hotAndCold.end());
    for (int i = 0; i < 8; ++i)
    {
        auto dark = Frame(rng, depth, 20 * scale, leaky);
        detection->AccumulateDark(dark.data());
        auto light = Frame(rng, depth, 120 * scale, grey);
        detection->AccumulateGray(light.data());
    }

    // The hot and cold pixels are absent from the dark frames, so only the two leaky ones may
    // appear here.
    EXPECT_EQ(AsSet(detection->FindLeaky(100, 6.0f)),
              (Found{{5, 3, DefectType::Leaky}, {33, 21, DefectType::Leaky}}));
    // The grey frames hold four deviating pixels, but two of them are leaky and are already
    // visible in the dark. The expected set leaves them out: a leaky pixel must not be reported
    // again as hot.
    EXPECT_EQ(AsSet(detection->FindHotNCold(100, 6.0f)),
              (Found{{12, 7, DefectType::Hot}, {20, 25, DefectType::Cold}}));

    // maxFound caps the answer, in the finder's (row-major) order.
    const auto first = detection->FindLeaky(1, 6.0f);
    // This has to be an ASSERT, since the next lines index the first element.
    ASSERT_EQ(first.size(), 1u);
    // Pixel (5, 3) has index 3 * 40 + 5 = 125 and (33, 21) has index 873, so the first one wins
    // when only one is allowed.
    EXPECT_EQ(first[0].X(), 5u);
    EXPECT_EQ(first[0].Y(), 3u);
    EXPECT_TRUE(detection->FindLeaky(0, 6.0f).empty());
    // A maxFound far beyond the pixel count is no allocation of that size.
    EXPECT_EQ(detection->FindLeaky(UINT64_MAX, 6.0f).size(), 2u);
    EXPECT_EQ(detection->FindHotNCold(UINT64_MAX / 16, 6.0f).size(), 2u);

    // Searches change nothing; a reset discards the dark statistics.
    EXPECT_EQ(detection->FindLeaky(100, 6.0f).size(), 2u);
    detection->ResetDark();
    // With no accumulated frames a search gives an empty result and does not throw.
    EXPECT_TRUE(detection->FindLeaky(100, 6.0f).empty());
    detection->ResetGray();
    EXPECT_TRUE(detection->FindHotNCold(100, 6.0f).empty());
}

// Each depth runs the whole test as an instance of its own. In Frame, d12it is the case left over
// after 8 and 10 bits, which gives it the limit 4095 and two bytes per sample.
INSTANTIATE_TEST_SUITE_P(AllDepths, DefectDetectionDepth,
                         ::testing::Values(PixelDepth::d8Bit, PixelDepth::d10Bit, PixelDepth::d12it));

TEST(DefectDetection, RefusalsCarryTheFindersText)
{
    try
    {
        // The cast makes a value outside the named depths. The result goes straight into an owning
        // pointer, so a detector created against expectation is still disposed when FAIL returns
        // from the test.
        DetectionPtr d(CreateDefectDetection(16, 16, static_cast<PixelDepth>(7)));
        FAIL() << "created";
    }
    catch (const GenICam::InvalidArgumentException& e)
    {
        EXPECT_STREQ(e.GetDescription(), "Pixel format not supported for defective pixel detection.");
        EXPECT_STREQ(e.GetSourceFileName(), "DefectDetection");
    }
    EXPECT_THROW(CreateDefectDetection(0, 16, PixelDepth::d8Bit), GenICam::InvalidArgumentException);

    DetectionPtr detection(CreateDefectDetection(16, 16, PixelDepth::d8Bit));
    EXPECT_THROW(detection->AccumulateDark(nullptr), GenICam::InvalidArgumentException);
    EXPECT_THROW(detection->AccumulateGray(nullptr), GenICam::InvalidArgumentException);
    // A negative threshold is refused by the finder.
    EXPECT_THROW(detection->FindLeaky(10, -1.0f), GenICam::InvalidArgumentException);
    // NaN compares false with everything, so a plain "less than zero" check would let it through.
    // It needs a test of its own.
    EXPECT_THROW(detection->FindHotNCold(10, NAN), GenICam::InvalidArgumentException);
}

// Only the pixel format is refused as the pixel format: every other refusal names its cause.
TEST(DefectDetection, EachRefusalHasItsOwnText)
{
    // The cases below hold references to these three strings, so the strings must outlive the
    // table.
    const std::string format = "Pixel format not supported for defective pixel detection.";
    const std::string size =
        "Image size not supported for defective pixel detection: width and height must be "
        "at least 1 and the image at most 2^31 pixels.";
    const std::string threshold =
        "Threshold for defective pixel detection must be a finite number of standard "
        "deviations, not negative.";
    DetectionPtr detection(CreateDefectDetection(16, 16, PixelDepth::d8Bit));
    // Each call that creates a detector wraps it in a DetectionPtr, so an accepted one is disposed
    // at once. The size cases go beyond zero: 65536 * 65536 is 2^32 pixels, over the limit of
    // 2^31, and SIZE_MAX * 2 does not even fit in size_t.
    const struct
    {
        const char* what;
        std::function<void()> call;
        const std::string& text;
    } cases[] = {
        {"depth 7", [] { DetectionPtr(CreateDefectDetection(16, 16, static_cast<PixelDepth>(7))); }, format},
        {"width 0", [] { DetectionPtr(CreateDefectDetection(0, 16, PixelDepth::d8Bit)); }, size},
        {"height 0", [] { DetectionPtr(CreateDefectDetection(16, 0, PixelDepth::d12it)); }, size},
        {"2^32 pixels",
         [] { DetectionPtr(CreateDefectDetection(size_t(1) << 16, size_t(1) << 16, PixelDepth::d8Bit)); },
         size},
        {"huge width", [] { DetectionPtr(CreateDefectDetection(SIZE_MAX, 2, PixelDepth::d10Bit)); }, size},
        {"negative threshold", [&] { detection->FindLeaky(10, -1.0f); }, threshold},
        {"NaN threshold", [&] { detection->FindHotNCold(10, NAN); }, threshold},
        {"infinite threshold", [&] { detection->FindLeaky(10, INFINITY); }, threshold},
        {"-infinite threshold", [&] { detection->FindHotNCold(10, -INFINITY); }, threshold},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        try
        {
            c.call();
            // ADD_FAILURE does not return, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        }
        catch (const GenICam::InvalidArgumentException& e)
        {
            EXPECT_EQ(c.text, e.GetDescription());
            EXPECT_STREQ(e.GetSourceFileName(), "DefectDetection");
        }
    }
}

TEST(DefectivePixelValue, DefaultCopyMoveAndEquality)
{
    // A default value reads as position (0, 0) and type Leaky, but its text is empty, unlike that
    // of a reported leaky pixel.
    const DefectivePixel empty;
    EXPECT_EQ(empty.X(), 0u);
    EXPECT_EQ(empty.Y(), 0u);
    EXPECT_EQ(empty.Type(), DefectType::Leaky);
    EXPECT_TRUE(empty.TypeString().empty());

    // The value keeps this very pointer, as GetOp shows. The test does not delete the record, so
    // constructing from a pointer hands it over.
    auto* record = new DefectivePixelData{3, 4, DefectType::Hot, "Hot"};
    std::unique_ptr<DefectivePixel> original(new DefectivePixel(record));
    EXPECT_EQ(original->GetOp(), record);
    const DefectivePixel copy(*original);
    EXPECT_NE(copy.GetOp(), record);
    // The original goes away before the copy is read, which would expose a copy that shared the
    // record.
    original.reset();
    EXPECT_EQ(copy.X(), 3u);
    EXPECT_EQ(copy.Y(), 4u);
    EXPECT_EQ(copy.Type(), DefectType::Hot);
    EXPECT_STREQ(copy.TypeString().c_str(), "Hot");

    // Equal position is equal, whatever the type and text.
    const DefectivePixel cold(new DefectivePixelData{3, 4, DefectType::Cold, "Cold"});
    EXPECT_TRUE(copy == cold);
    EXPECT_FALSE(copy == empty);

    DefectivePixel assigned;
    assigned = cold;
    EXPECT_EQ(assigned.Type(), DefectType::Cold);
    // Self-assignment must not release the record before copying from it.
    assigned = assigned;
    EXPECT_EQ(assigned.Type(), DefectType::Cold);

    // Move construction takes the record and leaves the source with a null one.
    DefectivePixel moved(std::move(assigned));
    EXPECT_EQ(moved.Type(), DefectType::Cold);
    EXPECT_EQ(assigned.GetOp(), nullptr);
    assigned = copy; // a moved-from value may be assigned to
    EXPECT_EQ(assigned.Type(), DefectType::Hot);

    DefectivePixel a(new DefectivePixelData{1, 1, DefectType::Leaky, "Leaky"});
    DefectivePixel b(new DefectivePixelData{2, 2, DefectType::Hot, "Hot"});
    // Unlike move construction, this leaves the source holding a record: a gets (2, 2) and b gets
    // the old (1, 1).
    a = std::move(b);
    EXPECT_EQ(a.X(), 2u);
    EXPECT_EQ(b.X(), 1u); // move assignment exchanges
}

// The records are deliberately not sorted by position or type, so any reordering by the bridge
// would show.
TEST(DefectInfoBridge, OneValuePerRecordInOrderEachWithItsOwnCopy)
{
    std::vector<DefectivePixelData> records{{1, 2, DefectType::Leaky, "Leaky"},
                                            {7, 0, DefectType::Cold, "Cold"},
                                            {3, 9, DefectType::Hot, "Hot"}};
    const auto values = InfoBridge::ToApiData(records);
    ASSERT_EQ(values.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(values[i].X(), records[i].X);
        EXPECT_EQ(values[i].Y(), records[i].Y);
        EXPECT_EQ(values[i].Type(), records[i].Type);
        EXPECT_EQ(std::string(values[i].TypeString().c_str()), records[i].TypeText);
        EXPECT_NE(values[i].GetOp(), &records[i]);
    }
    // Changing the input after the conversion must not reach the value, which still reads 1.
    records[0].X = 99;
    EXPECT_EQ(values[0].X(), 1u);
    EXPECT_TRUE(InfoBridge::ToApiData(records).size() == 3 && records.size() == 3);
}
