/*
 * Wraps the handle of a defect finder: callers add dark and gray frames, then search them, and get
 * the reported pixels back as value objects. The status of each create, add, reset and search call
 * goes through ErrorHelper, which throws unless it is DP_OK, so the code after such a call runs on
 * success only. The width and height kept beside the handle bound the result array of a search.
 */
#include "DefectDetection.h"

#include "DefectInfoBridge.h"

#include <GCBase/GCException.h>
#include <dravin/Dravin.h>

#include <algorithm>
#include <memory>

namespace Kelva
{

namespace
{
constexpr const char* kSource = "DefectDetection";

void CheckFrame(const uint8_t* data)
{
    if (data == nullptr)
        throw GENICAM_NAMESPACE::ExceptionReporter<GENICAM_NAMESPACE::InvalidArgumentException>(
            kSource, __LINE__, "InvalidArgumentException")
            .Report("NULL argument data");
}
} // namespace

// Each refusal of the finder with its own text; 1 is the unsupported pixel format alone.
void ErrorHelper(unsigned status)
{
    using GENICAM_NAMESPACE::ExceptionReporter;
    using GENICAM_NAMESPACE::InvalidArgumentException;
    const auto invalid = [](const char* text)
    {
        // Returns the exception for the caller to throw. Its __LINE__ is this one for every text,
        // so only the message tells these refusals apart.
        return ExceptionReporter<InvalidArgumentException>(kSource, __LINE__, "InvalidArgumentException")
            .Report(text);
    };
    switch (status)
    {
    case DP_OK:
        return;
    case DP_UNSUPPORTED_DEPTH:
        throw invalid("Pixel format not supported for defective pixel detection.");
    case DP_OUT_OF_MEMORY:
        throw ExceptionReporter<GENICAM_NAMESPACE::BadAllocException>(kSource, __LINE__, "BadAllocException")
            .Report("Not enough memory for defective pixel detection.");
    case DP_BAD_GEOMETRY:
        throw invalid(
            "Image size not supported for defective pixel detection: width and height must be at least 1 "
            "and the image at most 2^31 pixels.");
    case DP_BAD_THRESHOLD:
        throw invalid(
            "Threshold for defective pixel detection must be a finite number of standard deviations, "
            "not negative.");
    case DP_NULL_ARGUMENT:
        throw invalid("NULL argument for defective pixel detection.");
    case DP_WRONG_FRAME_SIZE:
        throw invalid(
            "Frame size does not match the width, height and pixel depth of the defective pixel detection.");
    // A status without a case of its own still throws, so an unknown failure cannot pass for
    // success.
    default:
        throw ExceptionReporter<GENICAM_NAMESPACE::GenericException>(kSource, __LINE__, "GenericException")
            .Report("Defective pixel detection failed.");
    }
}

DefectDetection::DefectDetection(size_t width, size_t height, PixelDepth depth)
    : m_width(width), m_height(height), m_depth(depth)
{
    DpFinder* finder = nullptr;
    const int status = Dp_CreateDpFinder(width, height, static_cast<int>(depth), &finder);
    // ErrorHelper throws below, and a constructor that throws never gets its destructor run, so a
    // handle handed out despite the failure must be destroyed here.
    if (status != 0 && finder != nullptr)
        Dp_DestroyDpFinder(finder);
    ErrorHelper(static_cast<unsigned>(status));
    m_finder = finder;
}

DefectDetection::~DefectDetection()
{
    // Destructors are noexcept by default: an exception leaving this one would end the process.
    try
    {
        Dp_DestroyDpFinder(m_finder);
    }
    catch (...)
    {
    }
}

// Works only for an object made with new, as CreateDefectDetection makes it; the pointer is dead
// afterwards.
void DefectDetection::Dispose() { delete this; }

void DefectDetection::AccumulateDark(uint8_t* data)
{
    // No length is passed on, so the buffer must hold a whole frame of the size and depth given at
    // construction.
    CheckFrame(data);
    ErrorHelper(static_cast<unsigned>(Dp_AddDarkImage(m_finder, data)));
}

void DefectDetection::AccumulateGray(uint8_t* data)
{
    CheckFrame(data);
    ErrorHelper(static_cast<unsigned>(Dp_AddGrayImage(m_finder, data)));
}

void DefectDetection::ResetDark() { ErrorHelper(static_cast<unsigned>(Dp_ResetDarkData(m_finder))); }

void DefectDetection::ResetGray() { ErrorHelper(static_cast<unsigned>(Dp_ResetGrayData(m_finder))); }

template <typename Search>
std::vector<DefectivePixel> DefectDetection::Find(Search search, uint64_t maxFound, float threshold)
{
    // No search can find more pixels than the frame has, so the row array never needs to be
    // larger; a caller's maxFound of 2^64 - 1 must not overflow the allocation.
    uint64_t pixels = m_width;
    // True exactly when the product would overflow; height 0 skips the division and gives 0
    // pixels. For 640 x 480 the product is 307200, so a maxFound of 2^64 - 1 allocates 307200 rows
    // and a maxFound of 10 allocates 10.
    if (m_height != 0 && pixels > UINT64_MAX / m_height)
        pixels = UINT64_MAX;
    else
        pixels *= m_height;
    const size_t rowsAvailable = static_cast<size_t>(std::min(maxFound, pixels));
    std::vector<DpResultRow> rows(rowsAvailable, DpResultRow{});
    // Goes in as the capacity of the array and comes back as the finder's count.
    size_t count = rowsAvailable;
    ErrorHelper(static_cast<unsigned>(search(m_finder, rows.empty() ? nullptr : rows.data(), &count, threshold)));

    // Trust the finder's answer only within the array we gave it.
    count = std::min(count, rowsAvailable);
    std::vector<DefectivePixelData> records;
    records.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        DefectivePixelData record;
        record.X = rows[i].x;
        record.Y = rows[i].y;
        record.Type = static_cast<DefectType>(rows[i].type);
        // Building a std::string from null is undefined, so a row without text keeps an empty
        // TypeText.
        if (rows[i].text != nullptr)
            record.TypeText = rows[i].text;
        records.push_back(std::move(record));
    }
    return InfoBridge::ToApiData(records);
}

std::vector<DefectivePixel> DefectDetection::FindLeaky(uint64_t maxFound, float threshold)
{
    return Find(&Dp_FindLeaky, maxFound, threshold);
}

std::vector<DefectivePixel> DefectDetection::FindHotNCold(uint64_t maxFound, float threshold)
{
    return Find(&Dp_FindHotNCold, maxFound, threshold);
}

IDefectDetection* CreateDefectDetection(size_t width, size_t height, PixelDepth depth)
{
    return new DefectDetection(width, height, depth);
}

} // namespace Kelva
