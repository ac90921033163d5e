#pragma once

#include "pfa/polaranalysis.h"

namespace pfa::detail
{
// fast_atan2 with each result multiplied by `scale` in the same pass (AoLP uses 0.5).
void fast_atan2(cv::InputArray y, cv::InputArray x, cv::OutputArray out, bool inDegrees, double scale);
} // namespace pfa::detail
