/*
 * Wraps pthread mutexes, conditions and threads in heap blocks known to callers only by opaque
 * handles, and builds the lock classes on top. A mutex or condition block begins with a kind tag,
 * and its handle points at the object behind the tag, so later calls can step back and find out
 * which variant they were given. An Init call must succeed before its handle is used, and Destroy
 * ends the handle's life. ConditionVariable adds abort state to a plain mutex and condition, while
 * SystemWideLock uses a POSIX file lock to exclude other processes.
 */
#include "SyncObjects.h"

#include <cerrno>
#include <cstddef>
#include <cmath>
#include <cstdlib>
#include <new>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace GenTLCore
{

// Read only when a recursive mutex is created. Existing locks keep their variant, because lock,
// unlock and destroy go by the block's tag.
int32_t NativeRecursiveMutex = 0;

namespace
{

// Every block starts with its kind tag; the handle points just past it.
struct SleepMutexBlock
{
    uint32_t kind;
    pthread_mutex_t mutex;
};

// Recursive lock made from a plain mutex and a condition. The inner mutex guards only the fields
// below and is released before Lock returns; holding the lock means being the recorded owner with
// a depth above 0.
struct EmulatedRecursiveBlock
{
    uint32_t kind;
    pthread_mutex_t inner;
    pthread_cond_t released;
    int32_t depth;
    pthread_t owner;
    // Needed because pthread_t has no portable value meaning "no thread"; owner counts only while
    // this is true.
    bool has_owner;
};

struct NativeRecursiveBlock
{
    uint32_t kind;
    pthread_mutex_t mutex;
};

struct ConditionBlock
{
    uint32_t kind;
    pthread_cond_t cond;
};

// The handle is the address of the first object after the tag; find the tag from it.
uint32_t KindOf(void* handle)
{
    // All blocks place the object right after the tag at the same offset: the object's alignment.
    return *reinterpret_cast<uint32_t*>(static_cast<char*>(handle) - offsetof(SleepMutexBlock, mutex));
}

// Reverses ToHandle. The caller must pick the block type that matches the tag, as nothing is
// checked here.
template <typename Block> Block* FromHandle(void* handle)
{
    return reinterpret_cast<Block*>(static_cast<char*>(handle) - offsetof(SleepMutexBlock, mutex));
}

template <typename Block> void* ToHandle(Block* block)
{
    return reinterpret_cast<char*>(block) + offsetof(SleepMutexBlock, mutex);
}

// KindOf and the two conversions use the SleepMutexBlock offset for every kind. If a new or
// changed block moved its first object, the tag would be read from the wrong place, so the build
// stops instead.
static_assert(offsetof(SleepMutexBlock, mutex) == offsetof(EmulatedRecursiveBlock, inner), "common offset");
static_assert(offsetof(SleepMutexBlock, mutex) == offsetof(NativeRecursiveBlock, mutex), "common offset");
static_assert(offsetof(SleepMutexBlock, mutex) == offsetof(ConditionBlock, cond), "common offset");

template <typename Block> Block* AllocBlock(uint32_t kind)
{
    // The memory is zeroed but no pthread object is initialised yet; each Init function does that
    // before giving out the handle.
    auto* block = static_cast<Block*>(std::calloc(1, sizeof(Block)));
    if (block)
        block->kind = kind;
    return block;
}

} // namespace

int32_t CORETLpThreadSleepMutexInit(void** handle)
{
    auto* block = AllocBlock<SleepMutexBlock>(CORETL_KIND_SLEEP_MUTEX);
    if (!block)
        return CORETL_ERR_NO_MEMORY;
    // The handle is written only on success, so a failed Init leaves the caller's variable
    // unchanged.
    if (pthread_mutex_init(&block->mutex, nullptr) != 0)
    {
        std::free(block);
        return CORETL_ERR_MUTEX_INIT;
    }
    *handle = ToHandle(block);
    return CORETL_OK;
}

int32_t CORETLpThreadSleepMutexLock(void** handle)
{
    return pthread_mutex_lock(&FromHandle<SleepMutexBlock>(*handle)->mutex) == 0 ? CORETL_OK
                                                                                 : CORETL_ERR_MUTEX_LOCK;
}

int32_t CORETLpThreadSleepMutexUnlock(void** handle)
{
    return pthread_mutex_unlock(&FromHandle<SleepMutexBlock>(*handle)->mutex) == 0 ? CORETL_OK
                                                                                   : CORETL_ERR_MUTEX_UNLOCK;
}

// If pthread refuses the destroy, the block is kept and the handle stays usable. On success the
// memory is gone, but the caller's variable still holds the old address.
int32_t CORETLpThreadSleepMutexDestroy(void** handle)
{
    auto* block = FromHandle<SleepMutexBlock>(*handle);
    if (pthread_mutex_destroy(&block->mutex) != 0)
        return CORETL_ERR_MUTEX_DESTROY;
    std::free(block);
    return CORETL_OK;
}

int32_t CORETLpThreadRecursiveMutexInit(void** handle)
{
    if (NativeRecursiveMutex != 0)
    {
        auto* block = AllocBlock<NativeRecursiveBlock>(CORETL_KIND_NATIVE_RECURSIVE_MUTEX);
        if (!block)
            return CORETL_ERR_NO_MEMORY;
        pthread_mutexattr_t attr;
        if (pthread_mutexattr_init(&attr) != 0 ||
            pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) != 0)
        {
            std::free(block);
            return CORETL_ERR_MUTEX_TYPE;
        }
        int rc = pthread_mutex_init(&block->mutex, &attr);
        // The attribute object is needed only during initialisation, so it is released before the
        // result is examined.
        pthread_mutexattr_destroy(&attr);
        if (rc != 0)
        {
            std::free(block);
            return CORETL_ERR_MUTEX_INIT;
        }
        *handle = ToHandle(block);
        return CORETL_OK;
    }
    auto* block = AllocBlock<EmulatedRecursiveBlock>(CORETL_KIND_EMULATED_RECURSIVE_MUTEX);
    if (!block)
        return CORETL_ERR_NO_MEMORY;
    if (pthread_mutex_init(&block->inner, nullptr) != 0)
    {
        std::free(block);
        return CORETL_ERR_COND_INIT;
    }
    if (pthread_cond_init(&block->released, nullptr) != 0)
    {
        pthread_mutex_destroy(&block->inner);
        std::free(block);
        return CORETL_ERR_COND_INIT;
    }
    block->depth = 0;
    block->has_owner = false;
    *handle = ToHandle(block);
    return CORETL_OK;
}

// For the emulated kind, suppose thread A locks twice, giving depth 2, and thread B then waits.
// A's first unlock leaves depth 1 and B asleep; the second reaches 0 and signals, and B becomes
// owner with depth 1.
int32_t CORETLpThreadRecursiveMutexLock(void** handle)
{
    if (KindOf(*handle) == CORETL_KIND_NATIVE_RECURSIVE_MUTEX)
        return pthread_mutex_lock(&FromHandle<NativeRecursiveBlock>(*handle)->mutex) == 0
                   ? CORETL_OK
                   : CORETL_ERR_MUTEX_LOCK;
    auto* block = FromHandle<EmulatedRecursiveBlock>(*handle);
    if (pthread_mutex_lock(&block->inner) != 0)
        return CORETL_ERR_MUTEX_LOCK;
    pthread_t self = pthread_self();
    // A nested lock by the owner must be caught before the wait below, or the thread would wait
    // for itself forever.
    if (block->has_owner && pthread_equal(block->owner, self))
    {
        ++block->depth;
        return pthread_mutex_unlock(&block->inner) == 0 ? CORETL_OK : CORETL_ERR_MUTEX_UNLOCK;
    }
    // The depth is tested again after each wake, since wakes can be spurious and another thread
    // may take the lock between the signal and this thread's return. The wait releases the inner
    // mutex, which lets the owner get in to unlock.
    while (block->depth > 0)
    {
        if (pthread_cond_wait(&block->released, &block->inner) != 0)
        {
            pthread_mutex_unlock(&block->inner);
            return CORETL_ERR_COND_WAIT;
        }
    }
    block->owner = self;
    block->has_owner = true;
    block->depth = 1;
    return pthread_mutex_unlock(&block->inner) == 0 ? CORETL_OK : CORETL_ERR_MUTEX_UNLOCK;
}

int32_t CORETLpThreadRecursiveMutexUnlock(void** handle)
{
    if (KindOf(*handle) == CORETL_KIND_NATIVE_RECURSIVE_MUTEX)
        return pthread_mutex_unlock(&FromHandle<NativeRecursiveBlock>(*handle)->mutex) == 0
                   ? CORETL_OK
                   : CORETL_ERR_MUTEX_UNLOCK;
    auto* block = FromHandle<EmulatedRecursiveBlock>(*handle);
    if (pthread_mutex_lock(&block->inner) != 0)
        return CORETL_ERR_MUTEX_LOCK;
    --block->depth;
    if (block->depth == 0)
    {
        block->has_owner = false;
        // Waking one waiter is enough, because only one thread can become the next owner.
        if (pthread_cond_signal(&block->released) != 0)
        {
            pthread_mutex_unlock(&block->inner);
            return CORETL_ERR_COND_SIGNAL;
        }
    }
    else if (block->depth < 0)
    {
        // Unlocking a free lock takes depth from 0 to -1. It is put back to 0 so that the lock
        // still works after the error is reported.
        block->depth = 0;
        pthread_mutex_unlock(&block->inner);
        return CORETL_ERR_MUTEX_UNLOCK;
    }
    return pthread_mutex_unlock(&block->inner) == 0 ? CORETL_OK : CORETL_ERR_MUTEX_UNLOCK;
}

int32_t CORETLpThreadRecursiveMutexDestroy(void** handle)
{
    if (KindOf(*handle) == CORETL_KIND_NATIVE_RECURSIVE_MUTEX)
    {
        auto* block = FromHandle<NativeRecursiveBlock>(*handle);
        if (pthread_mutex_destroy(&block->mutex) != 0)
            return CORETL_ERR_MUTEX_DESTROY;
        std::free(block);
        return CORETL_OK;
    }
    auto* block = FromHandle<EmulatedRecursiveBlock>(*handle);
    if (pthread_mutex_destroy(&block->inner) != 0)
        return CORETL_ERR_MUTEX_DESTROY;
    if (pthread_cond_destroy(&block->released) != 0)
        return CORETL_ERR_COND_DESTROY;
    std::free(block);
    return CORETL_OK;
}

int32_t CORETLpThreadCondInit(void** handle)
{
    auto* block = AllocBlock<ConditionBlock>(CORETL_KIND_CONDITION);
    if (!block)
        return CORETL_ERR_NO_MEMORY;
    if (pthread_cond_init(&block->cond, nullptr) != 0)
    {
        std::free(block);
        return CORETL_ERR_COND_INIT;
    }
    *handle = ToHandle(block);
    return CORETL_OK;
}

namespace
{
// Conditions wait only on plain or native recursive mutexes.
pthread_mutex_t* WaitableMutex(void* handle)
{
    uint32_t kind = KindOf(handle);
    if (kind == CORETL_KIND_SLEEP_MUTEX)
        return &FromHandle<SleepMutexBlock>(handle)->mutex;
    if (kind == CORETL_KIND_NATIVE_RECURSIVE_MUTEX)
        return &FromHandle<NativeRecursiveBlock>(handle)->mutex;
    // An emulated recursive lock has no pthread mutex that its holder keeps locked, so a condition
    // wait could not release it.
    return nullptr;
}
} // namespace

// The caller must hold the mutex; it is released during the sleep and held again on return. A zero
// result can also come from a spurious wake, so the awaited state has to be checked again.
int32_t CORETLpThreadCondWait(void** cond, void** mutex)
{
    pthread_mutex_t* m = WaitableMutex(*mutex);
    if (!m)
        return CORETL_ERR_MUTEX_UNLOCK;
    return pthread_cond_wait(&FromHandle<ConditionBlock>(*cond)->cond, m) == 0 ? CORETL_OK
                                                                               : CORETL_ERR_COND_WAIT;
}

// For 1.5 seconds from 10 s and 700000 us, the whole part gives 11 s and the fractions add up to
// 1200000000 ns; the carry turns this into 12 s and 200000000 ns.
void CORETLpThreadDeadline(long nowSeconds, long nowMicroseconds, double seconds, long& deadlineSeconds,
                           long& deadlineNanoseconds)
{
    double whole = std::trunc(seconds);
    long fractionMicros = static_cast<long>((seconds - whole) * 1000000.0);
    deadlineSeconds = nowSeconds + static_cast<long>(whole);
    deadlineNanoseconds = (fractionMicros + nowMicroseconds) * 1000;
    // For a non-negative wait, both fractions are below one second, so their sum is below two and
    // a single carry brings the nanoseconds into the range pthread accepts.
    if (deadlineNanoseconds > 999999999)
    {
        deadlineSeconds += 1;
        deadlineNanoseconds -= 1000000000;
    }
}

int32_t CORETLpThreadCondTimedwait(void** cond, void** mutex, double seconds)
{
    pthread_mutex_t* m = WaitableMutex(*mutex);
    if (!m)
        return CORETL_ERR_MUTEX_UNLOCK;
    pthread_cond_t* c = &FromHandle<ConditionBlock>(*cond)->cond;
    // Written as a negated comparison so that NaN, like a negative value, means a wait without
    // limit.
    if (!(seconds >= 0.0))
        return pthread_cond_wait(c, m) == 0 ? CORETL_OK : CORETL_ERR_COND_WAIT;
    // Far-future deadlines would overflow time_t; treat them as unlimited waits.
    if (seconds > 1e9)
        return pthread_cond_wait(c, m) == 0 ? CORETL_OK : CORETL_ERR_COND_WAIT;
    // The condition was created with default attributes and so measures deadlines on the real-time
    // clock, the same one gettimeofday reads.
    timeval now{};
    gettimeofday(&now, nullptr);
    long sec = 0;
    long nsec = 0;
    CORETLpThreadDeadline(now.tv_sec, now.tv_usec, seconds, sec, nsec);
    timespec deadline{};
    deadline.tv_sec = sec;
    deadline.tv_nsec = nsec;
    int rc = pthread_cond_timedwait(c, m, &deadline);
    // A timeout gets its own code so that callers can tell it from a failed wait; the mutex is
    // held again in this case too.
    if (rc == ETIMEDOUT)
        return CORETL_ERR_TIMEOUT;
    return rc == 0 ? CORETL_OK : CORETL_ERR_COND_WAIT;
}

int32_t CORETLpThreadCondSignal(void** cond)
{
    return pthread_cond_signal(&FromHandle<ConditionBlock>(*cond)->cond) == 0 ? CORETL_OK
                                                                              : CORETL_ERR_COND_SIGNAL;
}

int32_t CORETLpThreadCondBroadcast(void** cond)
{
    return pthread_cond_broadcast(&FromHandle<ConditionBlock>(*cond)->cond) == 0 ? CORETL_OK
                                                                                 : CORETL_ERR_COND_SIGNAL;
}

int32_t CORETLpThreadCondDestroy(void** cond)
{
    auto* block = FromHandle<ConditionBlock>(*cond);
    if (pthread_cond_destroy(&block->cond) != 0)
        return CORETL_ERR_COND_DESTROY;
    std::free(block);
    return CORETL_OK;
}

// Allocates only the storage for a pthread_t, at least 8 bytes. CORETLpThreadCreate fills it in,
// and it must outlive every later call that uses the thread.
int32_t CORETLpThreadHandleAlloc(void** thread)
{
    void* block = std::calloc(1, sizeof(pthread_t) > 8 ? sizeof(pthread_t) : 8);
    if (!block)
        return CORETL_ERR_NO_MEMORY;
    *thread = block;
    return CORETL_OK;
}

void CORETLpThreadHandleFree(void* thread)
{
    std::free(thread);
}

namespace
{
// Carries the two start values through the single pointer pthread_create allows. It lives on the
// heap because the creating function may return before the new thread reads it.
struct StartRecord
{
    void* arg;
    unsigned int (*start)(void**);
};

void* TrampolineStart(void* raw)
{
    // Copied and deleted before the start function runs, so the record is freed however long that
    // function takes. The function receives the address of the local copy, which is valid only
    // until it returns, and its result is dropped.
    StartRecord record = *static_cast<StartRecord*>(raw);
    delete static_cast<StartRecord*>(raw);
    record.start(&record.arg);
    return nullptr;
}
} // namespace

int32_t CORETLpThreadCreate(void* thread, void* arg, unsigned int (*start)(void**))
{
    auto* record = new (std::nothrow) StartRecord{arg, start};
    if (!record)
        return CORETL_ERR_THREAD_CREATE;
    if (pthread_create(static_cast<pthread_t*>(thread), nullptr, TrampolineStart, record) != 0)
    {
        // No thread was started, so the record still belongs to this function; after a successful
        // create the new thread deletes it.
        delete record;
        return CORETL_ERR_THREAD_CREATE;
    }
    return CORETL_OK;
}

// Waits for the thread to end but does not free the handle storage; CORETLpThreadHandleFree does
// that afterwards.
int32_t CORETLpThreadJoin(void* thread)
{
    return pthread_join(*static_cast<pthread_t*>(thread), nullptr) == 0 ? CORETL_OK : CORETL_ERR_THREAD_JOIN;
}

int32_t CORETLpThreadSetPriority(void* thread, int policy, int priority)
{
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(*static_cast<pthread_t*>(thread), policy, &param) == 0 ? CORETL_OK
                                                                                        : CORETL_ERR_SCHED;
}

int32_t CORETLpThreadGetPriority(void* thread, int* policy, int* priority)
{
    sched_param param{};
    if (pthread_getschedparam(*static_cast<pthread_t*>(thread), policy, &param) != 0)
        return CORETL_ERR_SCHED;
    *priority = param.sched_priority;
    return CORETL_OK;
}

int32_t CORETLpThreadSelfGetPriority(int* policy, int* priority)
{
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), policy, &param) != 0)
        return CORETL_ERR_SCHED;
    *priority = param.sched_priority;
    return CORETL_OK;
}

// Affects the calling thread and the threads it creates later, which inherit the mask. SIGKILL and
// SIGSTOP cannot be blocked.
int32_t CORETLpThreadBlockSignals()
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    return CORETL_OK;
}

// ---- SimpleLock

SimpleLock::SimpleLock()
{
    void* handle = nullptr;
    if (CORETLpThreadRecursiveMutexInit(&handle) == CORETL_OK)
        mutex = handle;
}

SimpleLock::~SimpleLock()
{
    if (mutex)
        CORETLpThreadRecursiveMutexDestroy(&mutex);
}

void SimpleLock::Lock()
{
    if (mutex)
        CORETLpThreadRecursiveMutexLock(&mutex);
}

void SimpleLock::Unlock()
{
    if (mutex)
        CORETLpThreadRecursiveMutexUnlock(&mutex);
}

// ---- ConditionVariable

ConditionVariable::ConditionVariable()
{
    // The members are set only once both objects exist, so a half-built pair is never visible:
    // either both are usable, or both stay null and waits return Failed.
    void* m = nullptr;
    void* c = nullptr;
    if (CORETLpThreadSleepMutexInit(&m) != CORETL_OK)
        return;
    if (CORETLpThreadCondInit(&c) != CORETL_OK)
    {
        CORETLpThreadSleepMutexDestroy(&m);
        return;
    }
    mutex = m;
    cond = c;
}

ConditionVariable::~ConditionVariable()
{
    if (cond)
        CORETLpThreadCondDestroy(&cond);
    if (mutex)
        CORETLpThreadSleepMutexDestroy(&mutex);
}

void ConditionVariable::Lock()
{
    if (mutex)
        CORETLpThreadSleepMutexLock(&mutex);
}

void ConditionVariable::Unlock()
{
    if (mutex)
        CORETLpThreadSleepMutexUnlock(&mutex);
}

void ConditionVariable::Signal()
{
    if (cond)
        CORETLpThreadCondSignal(&cond);
}

void ConditionVariable::Broadcast()
{
    if (cond)
        CORETLpThreadCondBroadcast(&cond);
}

// Reads and changes the abort state without locking, so the caller holds the mutex. The sticky
// abort is tested first and uses up no counted ones: with both set, pending_aborts keeps its
// value.
bool ConditionVariable::TryConsumeAbort()
{
    if (abort_all)
        return true;
    if (pending_aborts > 0)
    {
        --pending_aborts;
        return true;
    }
    return false;
}

int ConditionVariable::AfterWake(int32_t waitResult)
{
    // An abort outranks the wait's own result, even a timeout or an error. AbortOne wakes its
    // waiter with an ordinary signal, so the state, not the result code, shows why the thread
    // woke.
    if (TryConsumeAbort())
        return Aborted;
    if (waitResult == CORETL_OK)
        return Signalled;
    if (waitResult == CORETL_ERR_TIMEOUT)
        return TimedOut;
    return Failed;
}

int ConditionVariable::Wait()
{
    if (!cond || !mutex)
        return Failed;
    // An abort posted before anyone waits would otherwise be lost, since a condition does not
    // remember signals. With pending_aborts at 1, this returns Aborted at once and leaves 0.
    if (TryConsumeAbort())
        return Aborted;
    return AfterWake(CORETLpThreadCondWait(&cond, &mutex));
}

int ConditionVariable::TimedWait(double seconds)
{
    if (!cond || !mutex)
        return Failed;
    if (TryConsumeAbort())
        return Aborted;
    return AfterWake(CORETLpThreadCondTimedwait(&cond, &mutex, seconds));
}

// Takes no lock itself; the caller holds the mutex, or the abort could fall between a waiter's
// check and its sleep. It is not tied to a particular thread: whichever checks first consumes it.
void ConditionVariable::AbortOne()
{
    ++pending_aborts;
    Signal();
}

void ConditionVariable::AbortAll()
{
    abort_all = true;
    Broadcast();
}

// Belongs after the aborted waiters have returned. One that has been woken but has not yet
// regained the mutex would find the state cleared and report Signalled.
void ConditionVariable::Restore()
{
    pending_aborts = 0;
    abort_all = false;
}

// ---- SystemWideLock

std::string& SystemWideLock::Directory()
{
    // Created on first use and returned by reference, so an assignment changes later TryLock
    // calls. The name is appended directly, so the value must end with a slash.
    static std::string directory = "/var/tmp/";
    return directory;
}

SystemWideLock::SystemWideLock(const std::string& name_) : name(name_) {}

SystemWideLock::~SystemWideLock()
{
    // Release a lock still held rather than leak its descriptor.
    Unlock();
}

bool SystemWideLock::TryLock()
{
    // Not recursive: a second attempt through an object that already holds the lock returns false
    // and keeps the lock.
    if (fd >= 0)
        return false;
    const std::string path = Directory() + name;
    // No umask change (it is process-wide and racy); a planted link is refused.
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file < 0)
        return false;
    struct stat info
    {
    };
    // Checks the opened descriptor, not the path, so the answer holds for the very file about to
    // be locked. Anything but a regular file is turned down.
    if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode))
    {
        close(file);
        return false;
    }
    // Make the file usable by other users' processes as a creation with mode 0666 under umask 0 would;
    // a file owned by someone else keeps its mode.
    if (info.st_uid == geteuid())
        fchmod(file, 0666);
    struct flock request
    {
    };
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    // A length of 0 from offset 0 covers the whole file, however large it becomes.
    request.l_len = 0;
    // F_SETLK does not wait: if another process holds the lock, it fails at once. Such locks
    // belong to the process, so they do not keep two objects within one process apart.
    if (fcntl(file, F_SETLK, &request) != 0)
    {
        close(file);
        return false;
    }
    fd = file;
    return true;
}

void SystemWideLock::Unlock()
{
    if (fd >= 0)
    {
        // Closing the descriptor gives up the lock. The file stays on disk, because removing it
        // could let two processes lock different files under the same name.
        close(fd);
        fd = -1;
    }
}

} // namespace GenTLCore
