// How Flashwright follows the firmware library's progress reports: 0 prints the message, the
// first 100 fills the bar (then a newline), a later 100 prints the message, anything else moves
// the bar. The bar only ever sees 0..100: a negative or NaN report counts as 0, above 100 as 100.
#pragma once

#include "ProgressBar.h"

#include <cmath>
#include <cstdint>
#include <ostream>

namespace kelva::tools
{

inline void FollowUpdateProgress(ProgressBar& bar, bool& done, std::ostream& lines, float percent,
                                 const char* message)
{
    const char* text = message ? message : "";
    if (percent == 0.0f)
    {
        lines << text << std::endl;
        return;
    }
    if (percent == 100.0f)
    {
        if (!done)
        {
            bar.Progressed(100);
            lines << std::endl;
            done = true;
        }
        else
            lines << text << std::endl;
        return;
    }
    double p = std::isnan(percent) ? 0.0 : static_cast<double>(percent);
    p = p < 0.0 ? 0.0 : (p > 100.0 ? 100.0 : p);
    bar.Progressed(static_cast<uint64_t>(p));
}

} // namespace kelva::tools
