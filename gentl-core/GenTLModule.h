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

    // The module's instance lock is the handle's own recursive lock: port accesses (the port's
    // default), event registration and the module's work (HandleLockGuard) all hold it.
    // GetInstLock answers a lock of its own until GenTLHandle exposes its lock; use
    // HandleLockGuard, not GetInstLock, for module work.
    SimpleLock& GetInstLock() override;

protected:
    void LockInstance() override { Lock(); }
    void UnlockInstance() override { Unlock(); }

private:
    SimpleLock detached_lock;
};

} // namespace GenTLCore
