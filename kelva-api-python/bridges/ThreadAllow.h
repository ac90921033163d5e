// Releases the interpreter lock around a library call and takes it back on the normal path only.
//
// When the interpreter is exiting, a daemon thread that takes the lock back is ended there by
// unwinding its stack (the C library's thread exit). That unwinding must not start inside a
// destructor, or while another exception unwinds, as either ends the process. So the lock is
// never taken back by a destructor: an exception of the call is caught, the lock taken back in
// its handler, and the exception raised again. The thread exit's unwinding is passed on.
#pragma once

#include <Python.h>

#include <exception>

namespace KelvaPy
{

// Whether the exception being handled is the unwinding that ends the thread: the one exception
// without a C++ object, so current_exception() is empty for it. Out of line: its exception_ptr
// then lives in a frame that returns normally. (In a sanitizer build, frames the thread's end
// unwinds keep their stack poisoning, and the clean-ups that run next would trip over it.)
[[gnu::noinline]] inline bool HandlingThreadEnd() { return !std::current_exception(); }

class ThreadAllow
{
public:
    ThreadAllow() : m_state(PyEval_SaveThread()) {}
    ThreadAllow(const ThreadAllow&) = delete;
    ThreadAllow& operator=(const ThreadAllow&) = delete;
    // Only reached with the lock still released when the thread is being ended: leave it so.
    ~ThreadAllow() = default;

    // The call's thread is being ended while the lock is released: nothing to take back.
    void Abandon() { m_state = nullptr; }

    // Takes the lock back, which may end this thread at the interpreter's exit.
    void End()
    {
        PyThreadState* state = m_state;
        m_state = nullptr;
        if (state)
            PyEval_RestoreThread(state);
    }

    // In the handler of the call's exception: takes the lock back, then raises it again. The
    // unwinding that ends the thread goes on with the lock left released.
    [[noreturn]] void EndRaisingUnlessForced()
    {
        if (HandlingThreadEnd())
            Abandon();
        else
            End();
        throw;
    }

private:
    PyThreadState* m_state;
};

} // namespace KelvaPy

// The wrappers' lock release around each library call (the code SWIG generates between them is
// one statement block).
#undef SWIG_PYTHON_THREAD_BEGIN_ALLOW
#undef SWIG_PYTHON_THREAD_END_ALLOW
#define SWIG_PYTHON_THREAD_BEGIN_ALLOW                                                                       \
    KelvaPy::ThreadAllow _swig_thread_allow;                                                                 \
    try                                                                                                      \
    {
#define SWIG_PYTHON_THREAD_END_ALLOW                                                                         \
    }                                                                                                        \
    catch (...)                                                                                              \
    {                                                                                                        \
        _swig_thread_allow.EndRaisingUnlessForced();                                                         \
    }                                                                                                        \
    _swig_thread_allow.End()
