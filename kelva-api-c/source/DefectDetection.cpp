// CreateDefectDetection and DD_ functions. Each search replaces the process-wide list of its
// kind, which the count and by-index functions read.
#include "Common.h"
#include "InterfaceBridge.h"

#include "IDefectDetection.h"

#include <vector>

namespace KelvaC
{
namespace
{

// Keeps the pixels found by the latest searches so that C callers can fetch them with a count call
// and then by-index calls. A search runs on the detector before the lock is taken and then swaps
// its result in, so a search that throws leaves the earlier list in place. The lists belong to no
// detector: a search on a second detector replaces what the first one found, and DD_Dispose does
// not clear them. The lock covers a single call, not a count followed by reads, so a search on
// another thread in between can change which indexes exist.
struct DefectLists
{
    // One lock serves both lists; it is held for a swap, a size or the copy of one record, not
    // during a search.
    std::mutex mutex;
    std::vector<Kelva::DefectivePixel> leaky;
    std::vector<Kelva::DefectivePixel> hotNCold;
};

DefectLists& Lists()
{
    // Built on first use; C++ runs this initialisation once even when several threads arrive
    // together.
    static DefectLists lists;
    return lists;
}

} // namespace
} // namespace KelvaC

using namespace KelvaC;

// The out-pointer is checked before anything is created, since a detector made for a NULL pointer
// could not be handed to the caller for DD_Dispose.
KELVAC_FUNCTION(CreateDefectDetection, (size_t width, size_t height, KelvaC_PixelDepth depth,
                                        DefectDetectionHandle* detector),
    Out(detector, "detector");
    Kelva::IDefectDetection* created =
        Kelva::CreateDefectDetection(width, height, static_cast<Kelva::PixelDepth>(depth));
    *detector = created;)

KELVAC_FUNCTION(DD_AccumulateDark, (DefectDetectionHandle detector, uint8_t* data),
    Kelva::IDefectDetection* d = Detector(detector);
    d->AccumulateDark(Out(data, "data"));)

KELVAC_FUNCTION(DD_AccumulateGray, (DefectDetectionHandle detector, uint8_t* data),
    Kelva::IDefectDetection* d = Detector(detector);
    d->AccumulateGray(Out(data, "data"));)

KELVAC_FUNCTION(DD_ResetDark, (DefectDetectionHandle detector),
    Detector(detector)->ResetDark();)

KELVAC_FUNCTION(DD_ResetGray, (DefectDetectionHandle detector),
    Detector(detector)->ResetGray();)

KELVAC_FUNCTION(DD_FindLeaky, (DefectDetectionHandle detector, uint64_t maxFound, float threshold),
    std::vector<Kelva::DefectivePixel> found = Detector(detector)->FindLeaky(maxFound, threshold);
    std::lock_guard<std::mutex> lock(Lists().mutex);
    Lists().leaky.swap(found);)

KELVAC_FUNCTION(DD_GetLeakyCount, (size_t* count),
    Out(count, "count");
    std::lock_guard<std::mutex> lock(Lists().mutex);
    *count = Lists().leaky.size();)

KELVAC_FUNCTION(DD_GetLeakyByIndex, (size_t index, KelvaC_DefectivePixel* pixel),
    Out(pixel, "pixel");
    std::lock_guard<std::mutex> lock(Lists().mutex);
    const KelvaC::DefectivePixel record = ToCDefectivePixel(At(Lists().leaky, index));
    *pixel = record;)

KELVAC_FUNCTION(DD_FindHotNCold, (DefectDetectionHandle detector, uint64_t maxFound, float threshold),
    std::vector<Kelva::DefectivePixel> found = Detector(detector)->FindHotNCold(maxFound, threshold);
    std::lock_guard<std::mutex> lock(Lists().mutex);
    Lists().hotNCold.swap(found);)

KELVAC_FUNCTION(DD_GetHotNColdCount, (size_t* count),
    Out(count, "count");
    std::lock_guard<std::mutex> lock(Lists().mutex);
    *count = Lists().hotNCold.size();)

KELVAC_FUNCTION(DD_GetHotNColdByIndex, (size_t index, KelvaC_DefectivePixel* pixel),
    Out(pixel, "pixel");
    std::lock_guard<std::mutex> lock(Lists().mutex);
    const KelvaC::DefectivePixel record = ToCDefectivePixel(At(Lists().hotNCold, index));
    *pixel = record;)

KELVAC_FUNCTION(DD_Dispose, (DefectDetectionHandle detector),
    Detector(detector)->Dispose();)
