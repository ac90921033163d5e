// Which threads are inside a module function right now. A Python failure inside a callback
// (device event handler, node callback, port) can travel back as an exception only to a module
// function that started the call on the same thread; on threads the library owns, such as the
// device event thread, nobody would catch it, so it is reported and cleared there instead.
#pragma once

#include <Python.h>

namespace KelvaPy
{

inline thread_local int t_wrapperDepth = 0;

struct WrapperCall
{
    WrapperCall() { ++t_wrapperDepth; }
    ~WrapperCall() { --t_wrapperDepth; }
    WrapperCall(const WrapperCall&) = delete;
    WrapperCall& operator=(const WrapperCall&) = delete;
};

inline bool InWrapperCall() { return t_wrapperDepth > 0; }

// Reports the pending Python error through the interpreter's unraisable hook (which clears it).
// Call with the interpreter lock held.
inline void ReportUnraisable(PyObject* context)
{
    if (PyErr_Occurred())
        PyErr_WriteUnraisable(context);
}

} // namespace KelvaPy
