// Root of every object the camera API hands out (system, device, image, defect detection).
#pragma once

#include "KelvaApiExport.h"

namespace Kelva
{

class KELVA_API IDisposable
{
public:
    // Destroys the object and frees everything it owns; the object must not be used afterwards.
    // Declared first so that it takes the first virtual slot.
    virtual void Dispose() = 0;
    virtual ~IDisposable() = default;
};

} // namespace Kelva
