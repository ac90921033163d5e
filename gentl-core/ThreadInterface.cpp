/*
 * Runs DoThreadWork of a derived class on a CORETL thread and keeps its scheduling settings.
 * CreateThread passes the object itself as the argument, and ThreadStartRoutine turns it back and
 * calls the virtual body. One lock guards the running flag and the stored policy and priority.
 * Settings made before the start are kept and applied right after it; later ones go straight to
 * the thread. The flag stays true until JoinThread, even when the body has already returned.
 */
#include "ThreadInterface.h"

#include <sched.h>

namespace GenTLCore
{

SimpleThread::SimpleThread()
{
    void* block = nullptr;
    if (CORETLpThreadHandleAlloc(&block) == CORETL_OK)
        handle = block;
}

SimpleThread::~SimpleThread()
{
    // The owner joins before destroying.
    if (handle)
        CORETLpThreadHandleFree(handle);
}

unsigned int SimpleThread::ThreadStartRoutine(void** arg)
{
    CORETLpThreadBlockSignals();
    static_cast<SimpleThread*>(*arg)->DoThreadWork();
    return 0;
}

bool SimpleThread::CreateThread()
{
    SimpleLockGuard guard(lock);
    if (!handle || running)
        return false;
    // The handle comes from the constructor; if that allocation failed, it is null and the check
    // above has already refused the start.
    if (CORETLpThreadCreate(handle, this, &SimpleThread::ThreadStartRoutine) != CORETL_OK)
        return false;
    running = true;
    if (configured)
        CORETLpThreadSetPriority(handle, policy, priority); // not applying is tolerated
    return true;
}

void SimpleThread::JoinThread()
{
    SimpleLockGuard guard(lock);
    if (handle && running)
    {
        CORETLpThreadJoin(handle);
        running = false;
    }
}

bool SimpleThread::IsRunning()
{
    SimpleLockGuard guard(lock);
    return running;
}

bool SimpleThread::SetPriority(int policy_, int priority_)
{
    SimpleLockGuard guard(lock);
    // Stored even while running, so the next CreateThread applies the same values.
    policy = policy_;
    priority = priority_;
    configured = true;
    if (running)
        return CORETLpThreadSetPriority(handle, policy, priority) == CORETL_OK;
    return true;
}

bool SimpleThread::TryIncreasePriority()
{
    int currentPolicy = 0;
    int currentPriority = 0;
    if (CORETLpThreadSelfGetPriority(&currentPolicy, &currentPriority) != CORETL_OK)
        return false;
    int newPolicy = currentPolicy;
    if (newPolicy != SCHED_FIFO && newPolicy != SCHED_RR)
        newPolicy = SCHED_RR;
    return SetPriority(newPolicy, currentPriority + 1);
}

bool SimpleThread::GetPriority(int& policy_, int& priority_)
{
    SimpleLockGuard guard(lock);
    if (running)
    {
        int p = 0;
        int q = 0;
        if (CORETLpThreadGetPriority(handle, &p, &q) != CORETL_OK)
            return false;
        policy_ = p;
        priority_ = q;
        return true;
    }
    policy_ = policy;
    priority_ = priority;
    return true;
}

void SimpleThread::ResetThreadConfiguration()
{
    SimpleLockGuard guard(lock);
    // A thread already running keeps its scheduling; the next start just skips the priority call.
    policy = 0;
    priority = 0;
    configured = false;
}

MemFunThread::~MemFunThread()
{
    // Runs before the base destructor, and DoThreadWork uses the executor, so the thread must be
    // joined by now.
    delete executor;
}

void MemFunThread::DoThreadWork()
{
    if (executor)
        executor->Execute();
}

} // namespace GenTLCore
