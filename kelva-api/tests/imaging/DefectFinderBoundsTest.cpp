// What the detector takes from the defect finder is trusted only within bounds. The finder here
// is a scripted stand-in defined in this program (it takes precedence over the library's), so
// it can misbehave: report more rows than it was given, leave a text null, fail with statuses
// other than 1.
#include "IDefectDetection.h"

#include <dravin/Dravin.h>

#include <GCBase/GCException.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace
{
// The finder's C functions read their instructions from this one global and note in it what they
// were given. It is shared by the tests, so the fixture resets it before each one.
struct Script
{
    int status = 0;          // returned by every call
    size_t extraCount = 0;   // added to the count reported by a search
    bool nullText = false;   // leave the rows' texts null
    size_t rowsGiven = 0;    // what the last search was given
    bool arrayWasNull = false;
} g_script;

// The functions below ignore the handle they receive, so this address is only passed around and
// never dereferenced.
DpFinder* const kFinder = reinterpret_cast<DpFinder*>(0x1000);
int g_destroyed = 0;

// The count goes both ways: the capacity comes in and the number of rows found goes out. Only the
// capacity is ever written, so with a count of 5 and an extra of 1000 rows 0 to 4 are filled and
// 1005 is reported. With a count of 0 the array may be null, as the loop does not run.
int FillRows(DpResultRow* rows, size_t* count)
{
    g_script.rowsGiven = *count;
    g_script.arrayWasNull = rows == nullptr;
    for (size_t i = 0; i < *count; ++i)
    {
        rows[i].x = i;
        rows[i].y = 2 * i;
        rows[i].type = DP_HOT;
        rows[i].text = g_script.nullText ? nullptr : "Hot";
    }
    *count += g_script.extraCount;
    // The rows are filled even when the status is a failure, so the caller must judge by the
    // status alone.
    return g_script.status;
}
} // namespace

extern "C"
{
    // A refusal returns 1 and leaves *finder unwritten. This function does not read the script, so
    // creation is not affected by a scripted status.
    int Dp_CreateDpFinder(size_t, size_t, int depth, DpFinder** finder)
    {
        if (depth > 2)
            return 1;
        *finder = kFinder;
        return 0;
    }
    int Dp_DestroyDpFinder(DpFinder*)
    {
        ++g_destroyed;
        return 0;
    }
    int Dp_AddDarkImage(DpFinder*, const uint8_t*) { return g_script.status; }
    int Dp_AddGrayImage(DpFinder*, const uint8_t*) { return g_script.status; }
    int Dp_ResetDarkData(DpFinder*) { return g_script.status; }
    int Dp_ResetGrayData(DpFinder*) { return g_script.status; }
    int Dp_FindLeaky(DpFinder*, DpResultRow* rows, size_t* count, float) { return FillRows(rows, count); }
    int Dp_FindHotNCold(DpFinder*, DpResultRow* rows, size_t* count, float) { return FillRows(rows, count); }
}

using namespace Kelva;

namespace
{
struct Disposer
{
    void operator()(IDefectDetection* d) const { d->Dispose(); }
};
using DetectionPtr = std::unique_ptr<IDefectDetection, Disposer>;

class FinderBounds : public ::testing::Test
{
protected:
    // The detection member is constructed before SetUp runs. That order works because creating a
    // finder does not consult the script.
    void SetUp() override { g_script = Script(); }
    // The 10 by 10 size fixes the pixel count at 100, which the cap on maxFound and the frame
    // buffer below rely on.
    DetectionPtr detection{CreateDefectDetection(10, 10, PixelDepth::d8Bit)};
};
} // namespace

TEST_F(FinderBounds, CountIsClampedToTheRowsGiven)
{
    g_script.extraCount = 1000;
    const auto found = detection->FindLeaky(5, 1.0f);
    EXPECT_EQ(g_script.rowsGiven, 5u);
    ASSERT_EQ(found.size(), 5u);
    for (size_t i = 0; i < found.size(); ++i)
    {
        EXPECT_EQ(found[i].X(), i);
        EXPECT_EQ(found[i].Y(), 2 * i);
        // The type comes from the row and not from the method called: a leaky search reports Hot
        // here because the script says so.
        EXPECT_EQ(found[i].Type(), DefectType::Hot);
        EXPECT_STREQ(found[i].TypeString().c_str(), "Hot");
    }
    EXPECT_TRUE(detection->FindHotNCold(0, 1.0f).empty()); // count 0 + extra: still nothing read
    EXPECT_TRUE(g_script.arrayWasNull);
}

TEST_F(FinderBounds, NullTextIsEmpty)
{
    g_script.nullText = true;
    const auto found = detection->FindHotNCold(3, 1.0f);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_TRUE(found[2].TypeString().empty());
}

TEST_F(FinderBounds, MaxFoundIsCappedAtThePixelCount)
{
    // The request is cut to 10 * 10 = 100 before the finder sees it, so the row array is bounded
    // by the image as well.
    const auto found = detection->FindLeaky(UINT64_MAX, 1.0f);
    EXPECT_EQ(g_script.rowsGiven, 100u);
    EXPECT_EQ(found.size(), 100u);
}

TEST_F(FinderBounds, EveryNonZeroStatusIsAFailure)
{
    // One byte per pixel for the 10 by 10 image at 8 bits.
    uint8_t frame[100] = {};
    g_script.status = 1;
    EXPECT_THROW(detection->AccumulateDark(frame), GenICam::InvalidArgumentException);
    // Status 1 maps to InvalidArgumentException and other failures to a different exception. The
    // specific handler stands first because the generic one would catch both.
    g_script.status = 2;
    try
    {
        detection->AccumulateGray(frame);
        FAIL() << "status 2 taken as success";
    }
    catch (const GenICam::InvalidArgumentException&)
    {
        FAIL() << "status 2 is not the unsupported-format status";
    }
    catch (const GenICam::GenericException& e)
    {
        EXPECT_STREQ(e.GetSourceFileName(), "DefectDetection");
    }
    // A negative status shows that failure means "not zero" rather than "greater than zero".
    g_script.status = -1;
    EXPECT_THROW(detection->ResetDark(), GenICam::GenericException);
    EXPECT_THROW(detection->ResetGray(), GenICam::GenericException);
    EXPECT_THROW(detection->FindLeaky(4, 1.0f), GenICam::GenericException);
    g_script.status = 1;
    EXPECT_THROW(detection->FindHotNCold(4, 1.0f), GenICam::InvalidArgumentException);
}

// Destruction is checked as a difference, since other tests in this program raise the same
// counter. The refused depth 3 leaves it unchanged, as no finder was created that would need
// destroying.
TEST(FinderLifetime, DisposeDestroysTheFinderAndRefusalCreatesNothing)
{
    const int before = g_destroyed;
    CreateDefectDetection(4, 4, PixelDepth::d12it)->Dispose();
    EXPECT_EQ(g_destroyed, before + 1);
    EXPECT_THROW(CreateDefectDetection(4, 4, static_cast<PixelDepth>(3)), GenICam::InvalidArgumentException);
    EXPECT_EQ(g_destroyed, before + 1);
}
