// What the polarization functions read from a raw format's name; used inside the library only.
#pragma once

#include <PfncFormat.h>

namespace Kelva
{

// Pattern (0 to 3) from the two characters after the first "Polarized" in the format's name.
int PolarizationPatternOf(PfncFormat format);
// Bayer layout (RG 0, BG 1, GB 2, GR 3) from the two characters after the first "Bayer".
int BayerLayoutOf(PfncFormat format);
// The largest sample value of a raw polarized format, the intensity divisor.
int IntensityDivisorOf(PfncFormat format);

} // namespace Kelva
