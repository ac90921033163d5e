// Base of the application's device event handlers. A device keeps only a plain pointer to its
// handler. Deregistering or replacing it does not wait for a call in progress on the event
// thread, so the application frees a handler only after the device's DisableEvents or Dispose
// returned; after that no call runs. A handler may call either itself.
#pragma once

#include "KelvaApiExport.h"

#include <cstdint>

namespace Kelva
{

class KELVA_API DeviceEventHandler
{
public:
    virtual ~DeviceEventHandler();
    // Called on the device's event thread with the event's identifier; the base does nothing.
    virtual void OnDeviceEvent(uint64_t eventId);
};

} // namespace Kelva
