// The process's one system of the SYS_ functions. A call holds the system by a reference of its
// own, never under a lock: inside a call the library may wait for another thread (opening a
// camera waits for a dispose a node callback deferred), and that thread may call any C
// function meanwhile.
#pragma once

#include <memory>

namespace Kelva
{
class ISystem;
}

namespace KelvaC
{

// The held system for the length of one call; KELVAC_STATUS_RUNTIME while none is held.
class SystemCall
{
public:
    SystemCall();
    ~SystemCall();
    SystemCall(const SystemCall&) = delete;
    SystemCall& operator=(const SystemCall&) = delete;

    Kelva::ISystem* operator->() const { return m_system.get(); }

private:
    std::shared_ptr<Kelva::ISystem> m_system;
};

// Holds a system just created; one held before is disposed.
void HoldSystem(Kelva::ISystem* created);
// Takes the held system out (later calls find none) and disposes of it once the calls of other
// threads that use it have returned. A call of this thread still using it (a callback it fired
// asked for this) disposes of it when it returns.
void DisposeHeldSystem();

} // namespace KelvaC
