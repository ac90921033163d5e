// Operating-system layer: POSIX locks and conditions behind opaque handles (flat level) and the
// small classes the producer builds on them. The classes never throw; failures become booleans
// or the small result values of ConditionVariable.
#pragma once

#include <cstdint>
#include <string>

namespace GenTLCore
{

// Codes of the flat level.
enum : int32_t
{
    CORETL_OK = 0,
    CORETL_ERR_THREAD_CREATE = 2970,
    CORETL_ERR_THREAD_JOIN = 2972,
    CORETL_ERR_MUTEX_INIT = 2973,
    CORETL_ERR_MUTEX_DESTROY = 2974,
    CORETL_ERR_MUTEX_LOCK = 2975,
    CORETL_ERR_MUTEX_UNLOCK = 2976,
    CORETL_ERR_COND_SIGNAL = 2977,
    CORETL_ERR_COND_WAIT = 2978,
    CORETL_ERR_COND_INIT = 2979,
    CORETL_ERR_COND_DESTROY = 2980,
    CORETL_ERR_MUTEX_TYPE = 6000,
    CORETL_ERR_NO_MEMORY = 6001,
    CORETL_ERR_TIMEOUT = 9400,
    CORETL_ERR_SCHED = 10001
};

// Kind tags at the start of every mutex / condition block.
enum : uint32_t
{
    CORETL_KIND_SLEEP_MUTEX = 2,
    CORETL_KIND_EMULATED_RECURSIVE_MUTEX = 3,
    CORETL_KIND_NATIVE_RECURSIVE_MUTEX = 4,
    CORETL_KIND_CONDITION = 20
};

// When non-zero, recursive mutexes are native ones (kind 4); the producer leaves it at 0.
extern int32_t NativeRecursiveMutex;

int32_t CORETLpThreadSleepMutexInit(void** handle);
int32_t CORETLpThreadSleepMutexLock(void** handle);
int32_t CORETLpThreadSleepMutexUnlock(void** handle);
int32_t CORETLpThreadSleepMutexDestroy(void** handle);
int32_t CORETLpThreadRecursiveMutexInit(void** handle);
int32_t CORETLpThreadRecursiveMutexLock(void** handle);
int32_t CORETLpThreadRecursiveMutexUnlock(void** handle);
int32_t CORETLpThreadRecursiveMutexDestroy(void** handle);
int32_t CORETLpThreadCondInit(void** handle);
int32_t CORETLpThreadCondWait(void** cond, void** mutex);
int32_t CORETLpThreadCondTimedwait(void** cond, void** mutex, double seconds);
int32_t CORETLpThreadCondSignal(void** cond);
int32_t CORETLpThreadCondBroadcast(void** cond);
int32_t CORETLpThreadCondDestroy(void** cond);
int32_t CORETLpThreadHandleAlloc(void** thread);
void CORETLpThreadHandleFree(void* thread);
int32_t CORETLpThreadCreate(void* thread, void* arg, unsigned int (*start)(void**));
int32_t CORETLpThreadJoin(void* thread);
int32_t CORETLpThreadSetPriority(void* thread, int policy, int priority);
int32_t CORETLpThreadGetPriority(void* thread, int* policy, int* priority);
int32_t CORETLpThreadSelfGetPriority(int* policy, int* priority);
int32_t CORETLpThreadBlockSignals();

// Absolute wall-clock deadline `seconds` from the given time (split out so it can be checked).
void CORETLpThreadDeadline(long nowSeconds, long nowMicroseconds, double seconds, long& deadlineSeconds,
                           long& deadlineNanoseconds);

// Recursive lock; a lock whose creation failed does no locking.
class SimpleLock
{
public:
    SimpleLock();
    ~SimpleLock();
    SimpleLock(const SimpleLock&) = delete;
    SimpleLock& operator=(const SimpleLock&) = delete;

    void Lock();
    void Unlock();

private:
    void* mutex = nullptr;
};

// Scoped holder of a SimpleLock.
class SimpleLockGuard
{
public:
    explicit SimpleLockGuard(SimpleLock& lock_) : lock(lock_) { lock.Lock(); }
    ~SimpleLockGuard() { lock.Unlock(); }
    SimpleLockGuard(const SimpleLockGuard&) = delete;
    SimpleLockGuard& operator=(const SimpleLockGuard&) = delete;

private:
    SimpleLock& lock;
};

// Mutex plus condition with a counted abort (AbortOne) and a sticky one (AbortAll).
class ConditionVariable
{
public:
    enum WaitResult : int
    {
        Signalled = 0,
        TimedOut = 1,
        Aborted = 2,
        Failed = 3
    };

    ConditionVariable();
    ~ConditionVariable();
    ConditionVariable(const ConditionVariable&) = delete;
    ConditionVariable& operator=(const ConditionVariable&) = delete;

    void Lock();
    void Unlock();
    void Signal();
    void Broadcast();
    // Called with the mutex held; negative seconds wait without limit.
    int Wait();
    int TimedWait(double seconds);
    void AbortOne();
    void AbortAll();
    void Restore();
    bool TryConsumeAbort();

private:
    int AfterWake(int32_t waitResult);

    void* mutex = nullptr;
    void* cond = nullptr;
    int32_t pending_aborts = 0;
    bool abort_all = false;
};

// Lock file under /var/tmp that keeps a second producer instance out of the machine.
class SystemWideLock
{
public:
    explicit SystemWideLock(const std::string& name);
    ~SystemWideLock();
    SystemWideLock(const SystemWideLock&) = delete;
    SystemWideLock& operator=(const SystemWideLock&) = delete;

    bool TryLock();
    void Unlock();

    // Directory of the lock files; tests point it elsewhere.
    static std::string& Directory();

private:
    std::string name;
    int fd = -1;
};

} // namespace GenTLCore
