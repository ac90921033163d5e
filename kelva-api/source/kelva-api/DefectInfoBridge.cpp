/*
 * Turns finder records into independent value objects, one heap copy each.
 */
#include "DefectInfoBridge.h"

#include <memory>

namespace Kelva::InfoBridge
{

std::vector<DefectivePixel> ToApiData(std::vector<DefectivePixelData>& records)
{
    std::vector<DefectivePixel> values;
    values.reserve(records.size());
    for (const DefectivePixelData& record : records)
    {
        // Stays owned here until emplace_back has adopted it, so a throw leaks nothing.
        auto copy = std::make_unique<DefectivePixelData>(record);
        values.emplace_back(copy.get());
        copy.release();
    }
    return values;
}

} // namespace Kelva::InfoBridge
