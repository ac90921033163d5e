// The info bridge's part for defect detection: internal records to value objects. A namespace,
// so the bridge's functions for devices and interfaces can live in files of their own.
#pragma once

#include "DefectivePixel.h"

#include <vector>

namespace Kelva::InfoBridge
{

// One value per record, in the same order, each owning its own copy; `records` is not changed.
std::vector<DefectivePixel> ToApiData(std::vector<DefectivePixelData>& records);

} // namespace Kelva::InfoBridge
