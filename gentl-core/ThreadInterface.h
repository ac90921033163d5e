// Threads with scheduling policy and priority. Every thread started here blocks all signals,
// so asynchronous signals reach the application's own threads.
#pragma once

#include "SyncObjects.h"

namespace GenTLCore
{

class SimpleThread
{
public:
    SimpleThread();
    virtual ~SimpleThread();
    SimpleThread(const SimpleThread&) = delete;
    SimpleThread& operator=(const SimpleThread&) = delete;

    bool CreateThread();
    void JoinThread();
    bool SetPriority(int policy, int priority);
    // One priority step above the calling thread; a non-real-time caller yields SCHED_RR, 1.
    bool TryIncreasePriority();
    bool GetPriority(int& policy, int& priority);
    void ResetThreadConfiguration();
    bool SupportsSchedulingPolicy() const { return true; }
    bool IsRunning();

protected:
    virtual void DoThreadWork() = 0;

private:
    static unsigned int ThreadStartRoutine(void** arg);

    void* handle = nullptr;
    bool running = false;
    SimpleLock lock;
    int policy = 0;
    int priority = 0;
    bool configured = false;
};

// Runs a member function of an object as the thread body.
class MemFunThread : public SimpleThread
{
public:
    class ThreadExecutor
    {
    public:
        virtual ~ThreadExecutor() = default;
        virtual void Execute() = 0;
    };

    template <typename T> class MemFunThreadExecutor : public ThreadExecutor
    {
    public:
        MemFunThreadExecutor(void (T::*function_)(), T* object_) : function(function_), object(object_) {}
        void Execute() override { (object->*function)(); }

    private:
        void (T::*function)();
        T* object;
    };

    // Takes ownership of the executor.
    explicit MemFunThread(ThreadExecutor* executor_) : executor(executor_) {}
    template <typename T>
    MemFunThread(void (T::*function)(), T* object) : executor(new MemFunThreadExecutor<T>(function, object))
    {
    }
    ~MemFunThread() override;

protected:
    void DoThreadWork() override;

private:
    ThreadExecutor* executor;
};

} // namespace GenTLCore
