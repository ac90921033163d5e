// The library's own way to make a free image whose storage it fills completely itself
// (conversion and polarization results): no zero fill of a frame that is written anyway.
#pragma once

#include "FImage.h"

namespace Kelva
{

struct ForOverwrite
{
};

} // namespace Kelva
