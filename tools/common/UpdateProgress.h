// How Flashwright follows the firmware library's progress reports: 0 prints the message, the
// first 100 fills the bar (then a newline), a later 100 prints the message, anything else moves
// the bar. A message never overwrites the bar: its line is ended first (the library reports 0
// with a message mid-way when the camera restarts; the next report draws the bar again). The bar only ever sees
// 0..100: a negative or NaN report counts as 0, above 100 as 100.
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
        bar.EndLine();
        lines << text << std::endl;
        return;
    }
    if (percent == 100.0f)
    {
        if (!done)
        {
            bar.Progressed(100);
            lines << std::endl;
            bar.LineEnded();
            done = true;
        }
        else
        {
            bar.EndLine();
            lines << text << std::endl;
        }
        return;
    }
    double p = std::isnan(percent) ? 0.0 : static_cast<double>(percent);
    p = p < 0.0 ? 0.0 : (p > 100.0 ? 100.0 : p);
    bar.Progressed(static_cast<uint64_t>(p));
}

} // namespace kelva::tools
