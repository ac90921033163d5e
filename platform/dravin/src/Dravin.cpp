// Method. Each pixel's mean over the accumulated frames is compared with the whole sensor:
// the centre is the median of all pixel means and the spread is the median absolute deviation
// scaled by 1.4826 (the standard deviation for normal noise, but unmoved by the defects
// themselves). A pixel is defective when it lies farther than threshold x spread from the
// centre:
//   leaky: dark mean above centre + threshold x spread;
//   hot / cold: grey response (grey mean minus dark mean when dark frames exist) above /
//   below centre -/+ threshold x spread.
// The spread never goes below one step of the mean (1 / frames), so that a noiseless sensor
// does not turn every sub-step difference into a defect.
#include "dravin/Dravin.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <vector>

// Adds every incoming frame into one 64-bit total per pixel, with dark and grey frames kept as
// separate sets, and turns the totals into means only when a search runs. The exported functions
// check their arguments and then work on this struct directly; both searches go through
// checkSearch and robustSpread before they list pixels. Searches only read the totals, so more
// frames can be added afterwards, and resetting one set leaves the other alone. There is no
// locking, so calls that change a finder must not overlap with other calls on it.
struct DpFinder
{
    size_t width = 0, height = 0;
    int depth = 0;
    std::vector<uint64_t> darkSum, graySum;
    uint64_t darkFrames = 0, grayFrames = 0;

    // Creation limits width x height to 2^31 with a division that cannot wrap, so neither this
    // product nor the doubled byte count overflows a 64-bit size_t.
    size_t pixels() const { return width * height; }
    size_t sampleBytes() const { return depth == DP_DEPTH_8BIT ? 1 : 2; }
    size_t frameBytes() const { return pixels() * sampleBytes(); }

    void add(std::vector<uint64_t>& sum, uint64_t& frames, const uint8_t* frame)
    {
        // The totals are allocated on the first frame after creation or a reset. This happens
        // before any sample is added or counted, so running out of memory leaves no half-counted
        // frame.
        if (sum.empty())
            sum.assign(pixels(), 0);
        const size_t n = pixels();
        if (depth == DP_DEPTH_8BIT)
        {
            for (size_t i = 0; i < n; ++i)
                sum[i] += frame[i];
        }
        else
        {
            // The low byte comes first: bytes 0x34, 0x02 give 0x234 = 564. The high bits are not
            // masked, so the caller must leave the unused ones zero.
            for (size_t i = 0; i < n; ++i)
                sum[i] += uint32_t(frame[2 * i]) | (uint32_t(frame[2 * i + 1]) << 8);
        }
        ++frames;
    }
};

namespace
{

constexpr double kMadToSigma = 1.4826;
const char kLeaky[] = "Leaky";
const char kHot[] = "Hot";
const char kCold[] = "Cold";

struct Spread
{
    double centre, sigma;
};

// Needs at least one value, which creation guarantees by refusing zero geometries. For an even
// count the upper of the two middle values is taken. Example: 10, 11, 12, 13, 50 has centre 12 and
// deviations 2, 1, 0, 1, 38 with median 1, so sigma is 1.4826 and the outlier 50 does not widen
// it.
Spread robustSpread(const std::vector<float>& values, double floor)
{
    // nth_element reorders its input, while the caller still needs the values by pixel index, so
    // the work is done on a copy.
    std::vector<float> work(values);
    const size_t mid = work.size() / 2;
    std::nth_element(work.begin(), work.begin() + mid, work.end());
    const double centre = work[mid];
    for (size_t i = 0; i < values.size(); ++i)
        work[i] = std::fabs(float(values[i] - centre));
    std::nth_element(work.begin(), work.begin() + mid, work.end());
    // The deviation median is 0 when more than half the pixels share one mean. With 8 frames the
    // floor is then 0.125, and a threshold of 6 still allows 0.75 either side.
    return {centre, std::max(kMadToSigma * work[mid], floor)};
}

// DP_OK, or the refusal of the search's arguments (the count then set to 0 where there is one).
int checkSearch(DpFinder* finder, DpResultRow* rows, size_t* count, float threshold)
{
    if (!count)
        return DP_NULL_ARGUMENT;
    int status = DP_OK;
    // Null rows are accepted with a count of 0, since nothing would be written.
    if (!finder || (!rows && *count > 0))
        status = DP_NULL_ARGUMENT;
    else if (!std::isfinite(threshold) || threshold < 0)
        status = DP_BAD_THRESHOLD;
    // On success the count keeps its incoming value, because the searches read it next as their
    // capacity.
    if (status != DP_OK)
        *count = 0;
    return status;
}

} // namespace

extern "C"
{

    int Dp_CreateDpFinder(size_t width, size_t height, int depth, DpFinder** finder)
    {
        // The caller's pointer is cleared before the remaining checks, so a later refusal leaves
        // null there and not an old handle.
        if (!finder)
            return DP_NULL_ARGUMENT;
        *finder = nullptr;
        if (depth < DP_DEPTH_8BIT || depth > DP_DEPTH_12BIT)
            return DP_UNSUPPORTED_DEPTH;
        // Zero or absurd geometries (over 2^31 pixels) are no sensor.
        if (width == 0 || height == 0 || width > (size_t(1) << 31) / height)
            return DP_BAD_GEOMETRY;
        // The nothrow form turns a failed allocation into a status, as no exception may cross the
        // C interface. The per-pixel totals are not allocated yet.
        DpFinder* created = new (std::nothrow) DpFinder;
        if (!created)
            return DP_OUT_OF_MEMORY;
        created->width = width;
        created->height = height;
        created->depth = depth;
        *finder = created;
        return DP_OK;
    }

    int Dp_DestroyDpFinder(DpFinder* finder)
    {
        // Deleting null does nothing, so destroying a null handle also succeeds.
        delete finder;
        return DP_OK;
    }

    size_t Dp_GetFrameSize(const DpFinder* finder)
    {
        return finder ? finder->frameBytes() : 0;
    }

    int Dp_AddDarkImage(DpFinder* finder, const uint8_t* frame)
    {
        if (!finder || !frame)
            return DP_NULL_ARGUMENT;
        try
        {
            finder->add(finder->darkSum, finder->darkFrames, frame);
        }
        catch (const std::bad_alloc&)
        {
            return DP_OUT_OF_MEMORY;
        }
        return DP_OK;
    }

    int Dp_AddGrayImage(DpFinder* finder, const uint8_t* frame)
    {
        if (!finder || !frame)
            return DP_NULL_ARGUMENT;
        try
        {
            finder->add(finder->graySum, finder->grayFrames, frame);
        }
        catch (const std::bad_alloc&)
        {
            return DP_OUT_OF_MEMORY;
        }
        return DP_OK;
    }

    int Dp_AddDarkImageSized(DpFinder* finder, const uint8_t* frame, size_t bytes)
    {
        if (!finder)
            return DP_NULL_ARGUMENT;
        // The size is checked before the frame pointer, which is left to the unsized call: a null
        // frame with a wrong size reports DP_WRONG_FRAME_SIZE.
        if (bytes != finder->frameBytes())
            return DP_WRONG_FRAME_SIZE;
        return Dp_AddDarkImage(finder, frame);
    }

    int Dp_AddGrayImageSized(DpFinder* finder, const uint8_t* frame, size_t bytes)
    {
        if (!finder)
            return DP_NULL_ARGUMENT;
        if (bytes != finder->frameBytes())
            return DP_WRONG_FRAME_SIZE;
        return Dp_AddGrayImage(finder, frame);
    }

    int Dp_ResetDarkData(DpFinder* finder)
    {
        if (!finder)
            return DP_NULL_ARGUMENT;
        // Swapping with a temporary releases the memory, which clear() would not. The counter must
        // drop to 0 together with it, since the searches index the totals whenever the counter is
        // above 0.
        std::vector<uint64_t>().swap(finder->darkSum);
        finder->darkFrames = 0;
        return DP_OK;
    }

    int Dp_ResetGrayData(DpFinder* finder)
    {
        if (!finder)
            return DP_NULL_ARGUMENT;
        std::vector<uint64_t>().swap(finder->graySum);
        finder->grayFrames = 0;
        return DP_OK;
    }

    int Dp_FindLeaky(DpFinder* finder, DpResultRow* rows, size_t* count, float threshold)
    {
        if (const int refused = checkSearch(finder, rows, count, threshold))
            return refused;
        // The capacity must be saved before the count is zeroed; from then on an early return or a
        // failed allocation reports no rows.
        const size_t capacity = *count;
        *count = 0;
        if (finder->darkFrames == 0 || capacity == 0)
            return DP_OK;
        try
        {
            const size_t n = finder->pixels();
            std::vector<float> mean(n);
            const double frames = double(finder->darkFrames);
            for (size_t i = 0; i < n; ++i)
                mean[i] = float(double(finder->darkSum[i]) / frames);
            const Spread s = robustSpread(mean, 1.0 / frames);
            // With centre 8, a deviation median of 0.4 and threshold 6, the limit is 8 + 6 x 0.593
            // = 11.56.
            const double limit = s.centre + double(threshold) * s.sigma;
            size_t found = 0;
            // The scan stops when the rows are full, so a count equal to the capacity may mean
            // that later pixels were left out. Index 1990 at width 97 becomes column 50, row 20.
            for (size_t i = 0; i < n && found < capacity; ++i)
                if (mean[i] > limit)
                    rows[found++] = {i % finder->width, i / finder->width, DP_LEAKY, kLeaky};
            *count = found;
        }
        catch (const std::bad_alloc&)
        {
            return DP_OUT_OF_MEMORY;
        }
        return DP_OK;
    }

    int Dp_FindHotNCold(DpFinder* finder, DpResultRow* rows, size_t* count, float threshold)
    {
        if (const int refused = checkSearch(finder, rows, count, threshold))
            return refused;
        const size_t capacity = *count;
        *count = 0;
        if (finder->grayFrames == 0 || capacity == 0)
            return DP_OK;
        try
        {
            const size_t n = finder->pixels();
            std::vector<float> response(n);
            const double grayFrames = double(finder->grayFrames), darkFrames = double(finder->darkFrames);
            for (size_t i = 0; i < n; ++i)
            {
                double r = double(finder->graySum[i]) / grayFrames;
                // Subtracting the dark mean cancels a constant leak: 160 - 48 equals the 120 - 8
                // of a normal pixel. Without dark frames darkSum is empty, so it must not be
                // indexed.
                if (finder->darkFrames > 0)
                    r -= double(finder->darkSum[i]) / darkFrames;
                response[i] = float(r);
            }
            // The floor follows the grey frame count alone, even when dark means were subtracted.
            const Spread s = robustSpread(response, 1.0 / grayFrames);
            const double high = s.centre + double(threshold) * s.sigma;
            const double low = s.centre - double(threshold) * s.sigma;
            size_t found = 0;
            for (size_t i = 0; i < n && found < capacity; ++i)
            {
                // Threshold and sigma are not negative, so high is never below low and a pixel
                // gets at most one row. One pass keeps hot and cold rows mixed in pixel order.
                if (response[i] > high)
                    rows[found++] = {i % finder->width, i / finder->width, DP_HOT, kHot};
                else if (response[i] < low)
                    rows[found++] = {i % finder->width, i / finder->width, DP_COLD, kCold};
            }
            *count = found;
        }
        catch (const std::bad_alloc&)
        {
            return DP_OUT_OF_MEMORY;
        }
        return DP_OK;
    }

} // extern "C"

// Pins the layout for callers that rely on fixed offsets: 8 + 8 + 4 bytes, 4 of padding, then an
// 8-byte pointer. A target with 4-byte pointers fails to compile here.
static_assert(sizeof(DpResultRow) == 32, "result rows are 32 bytes");
static_assert(offsetof(DpResultRow, y) == 8 && offsetof(DpResultRow, type) == 16 &&
                  offsetof(DpResultRow, text) == 24,
              "result row layout");
