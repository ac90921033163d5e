// Defect detection: accumulate dark and grey frames, then search for leaky, hot and cold pixels.
#pragma once

#include "DefectivePixel.h"
#include "IDisposable.h"
#include "KelvaApiExport.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kelva
{

// Sample depth of the frames: 8 bits one byte per sample, 10 and 12 bits two bytes per sample,
// little-endian. The third name is spelled so.
enum class PixelDepth : int32_t
{
    d8Bit = 0,
    d10Bit = 1,
    d12it = 2
};

class KELVA_API IDefectDetection : public IDisposable
{
public:
    ~IDefectDetection() override = default;

    // One frame of width x height samples; the detector keeps neither the pointer nor the bytes.
    virtual void AccumulateDark(uint8_t* data) = 0;
    virtual void AccumulateGray(uint8_t* data) = 0;
    virtual void ResetDark() = 0;
    virtual void ResetGray() = 0;
    // At most maxFound pixels farther than `threshold` standard deviations from the mean.
    virtual std::vector<DefectivePixel> FindLeaky(uint64_t maxFound, float threshold) = 0;
    virtual std::vector<DefectivePixel> FindHotNCold(uint64_t maxFound, float threshold) = 0;
};

// A new detector for frames of this size and depth; the caller frees it with Dispose().
KELVA_API IDefectDetection* CreateDefectDetection(size_t width, size_t height, PixelDepth depth);

} // namespace Kelva
