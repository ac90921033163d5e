// Base of the system, interface, local device, data stream and buffer modules: a register-map
// port and an event source in one object, with one instance lock for both.
#pragma once

#include "GenTLEventSrc.h"
#include "GenTLRegMapPort.h"
#include "SyncObjects.h"

namespace GenTLCore
{

class GenTLModule : public GenTLRegMapPort, public GenTLEventSrc
{
public:
    ~GenTLModule() override = 0;

    // The handle's own recursive lock: port accesses, event registration and the module's work
    // (HandleLockGuard) all hold this one lock.
    SimpleLock& GetInstLock() override;
};

} // namespace GenTLCore
