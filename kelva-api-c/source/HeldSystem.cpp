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
    int disposing = 0; // disposes running now, on any thread
};

Holder& TheHolder()
{
    static Holder* const holder = new Holder();
    return *holder;
}

// The SYS_ calls in progress on this thread.
thread_local int t_calls = 0;

// Drops a reference taken out of the holder, under its lock. References are only ever copied or
// dropped under it, so the count is exact there; the last one disposes, outside the lock.
void Release(std::shared_ptr<Kelva::ISystem>& reference, std::unique_lock<std::mutex>& lock)
{
    Holder& holder = TheHolder();
    const bool last = reference.use_count() == 1;
    if (last)
        ++holder.disposing;
    else
        reference.reset();
    lock.unlock();
    if (last)
    {
        reference.reset();
        lock.lock();
        --holder.disposing;
        lock.unlock();
    }
    holder.changed.notify_all();
}

// A system taken out of the holder: disposed once the other threads' calls returned.
void End(std::shared_ptr<Kelva::ISystem> system, std::unique_lock<std::mutex>& lock)
{
    if (t_calls > 0)
    {
        // This thread's call in progress holds a reference too: it disposes when it returns.
        system.reset();
        return;
    }
    TheHolder().changed.wait(lock, [&] { return system.use_count() == 1; });
    Release(system, lock);
}

// At the process's exit (or the library's unload) the system still held is disposed once; a
// dispose already running on another thread, e.g. one a node callback deferred, is waited for.
struct ExitHook
{
    ~ExitHook()
    {
        Holder& holder = TheHolder();
        std::unique_lock<std::mutex> lock(holder.mutex);
        std::shared_ptr<Kelva::ISystem> held = std::move(holder.system);
        if (held)
            End(std::move(held), lock);
        else
            holder.changed.wait(lock, [&] { return holder.disposing == 0; });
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
