#include "HeldSystem.h"

#include "ISystem.h"

#include <GCBase/GCException.h>

#include <condition_variable>
#include <mutex>

namespace KelvaC
{
namespace
{

struct SystemDeleter
{
    void operator()(Kelva::ISystem* system) const
    {
        if (system)
            system->Dispose();
    }
};

// Never destroyed: a dispose a node callback deferred may still run on another thread while the
// process exits.
struct Holder
{
    std::mutex mutex;
    std::condition_variable changed;
    // Each call in progress holds a reference of its own; the last one gone disposes.
    std::shared_ptr<Kelva::ISystem> system;
    int ending = 0; // systems taken out of the holder and not disposed yet
};

Holder& TheHolder()
{
    static Holder* const holder = new Holder();
    return *holder;
}

// The SYS_ calls in progress on this thread.
thread_local int t_calls = 0;

// Disposes through the last reference of an ended system, outside the lock; the lock is held
// again on return.
void DisposeLast(std::shared_ptr<Kelva::ISystem>& last, std::unique_lock<std::mutex>& lock)
{
    Holder& holder = TheHolder();
    lock.unlock();
    last.reset();
    lock.lock();
    --holder.ending;
    holder.changed.notify_all();
}

// Drops a call's reference, under the lock. References are only ever copied or dropped under it,
// so the count is exact there.
void Release(std::shared_ptr<Kelva::ISystem>& reference, std::unique_lock<std::mutex>& lock)
{
    if (reference.use_count() == 1)
    {
        DisposeLast(reference, lock);
        return;
    }
    reference.reset();
    TheHolder().changed.notify_all();
}

// A system just taken out of the holder: disposed once the other threads' calls returned.
void End(std::shared_ptr<Kelva::ISystem> system, std::unique_lock<std::mutex>& lock)
{
    Holder& holder = TheHolder();
    ++holder.ending;
    if (t_calls > 0)
    {
        // A call of this thread (whose callback asked for this) holds a reference too: it
        // disposes when it returns.
        system.reset();
        return;
    }
    holder.changed.wait(lock, [&] { return system.use_count() == 1; });
    DisposeLast(system, lock);
}

// At the process's exit (or the library's unload) the system still held is disposed once, and a
// dispose running on another thread (e.g. one a node callback deferred) is waited for. An exit
// from inside a SYS_ call (its callback) leaves the system: that call never returns.
struct ExitHook
{
    ~ExitHook()
    {
        if (t_calls > 0)
            return;
        Holder& holder = TheHolder();
        std::unique_lock<std::mutex> lock(holder.mutex);
        std::shared_ptr<Kelva::ISystem> held = std::move(holder.system);
        if (held)
            End(std::move(held), lock);
        holder.changed.wait(lock, [&] { return holder.ending == 0; });
    }
};

} // namespace

SystemCall::SystemCall()
{
    Holder& holder = TheHolder();
    std::lock_guard<std::mutex> lock(holder.mutex);
    if (!holder.system)
        throw RUNTIME_EXCEPTION("No system: call SYS_Initialize first");
    m_system = holder.system;
    ++t_calls;
}

SystemCall::~SystemCall()
{
    --t_calls;
    std::unique_lock<std::mutex> lock(TheHolder().mutex);
    Release(m_system, lock);
}

void HoldSystem(Kelva::ISystem* created)
{
    std::shared_ptr<Kelva::ISystem> fresh(created, SystemDeleter());
    // Made after the camera API's first system, so it runs before the camera API's own objects
    // are destroyed at exit.
    static ExitHook exitHook;
    Holder& holder = TheHolder();
    std::unique_lock<std::mutex> lock(holder.mutex);
    std::shared_ptr<Kelva::ISystem> previous = std::move(holder.system);
    holder.system = std::move(fresh);
    if (previous)
        End(std::move(previous), lock);
}

void DisposeHeldSystem()
{
    Holder& holder = TheHolder();
    std::unique_lock<std::mutex> lock(holder.mutex);
    std::shared_ptr<Kelva::ISystem> held = std::move(holder.system);
    if (held)
        End(std::move(held), lock);
}

} // namespace KelvaC
