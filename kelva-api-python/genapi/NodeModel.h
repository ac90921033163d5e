// Hand-written helpers of the node-model wrappers: Python memory held for GenApi, node maps
// loaded from Python, ports implemented in Python, adapters that keep their buffers alive, and
// the registry of callback handles that may be deregistered.
//
// Everything here may be called with the interpreter lock released; whatever touches a Python
// object takes the lock itself.
#pragma once

#include <GenApi/GenApi.h>
#include <GenApi/ChunkAdapter.h>
#include <GenApi/ChunkPort.h>
#include <GenApi/EventAdapter.h>
#include <GenApi/EventPort.h>
#include <GenApi/Filestream.h>
#include <GenApi/NodeMapRef.h>
#include <GenApi/NodeWriteConcatenator.h>
#include <GenApi/PortWriteList.h>
#include <GenApi/PortImpl.h>
#include <GenApi/SelectorSet.h>
#include <Python.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace KelvaPy
{

struct GilHold
{
    GilHold() : state(PyGILState_Ensure()) {}
    ~GilHold() { PyGILState_Release(state); }
    GilHold(const GilHold&) = delete;
    GilHold& operator=(const GilHold&) = delete;
    PyGILState_STATE state;
};

// A Python buffer held for as long as GenApi may use its memory. Holding the view keeps the
// object alive and, for a bytearray, stops it from being resized under GenApi.
class HeldBuffer
{
public:
    HeldBuffer() = default;
    ~HeldBuffer() { Release(); }
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;

    // Takes over a view acquired by the caller (lock held by the caller or not).
    void Adopt(Py_buffer& view)
    {
        Release();
        m_view = view;
        m_held = true;
    }
    void Release()
    {
        if (!m_held)
            return;
        GilHold gil;
        PyBuffer_Release(&m_view);
        m_held = false;
    }
    bool Held() const { return m_held; }
    uint8_t* Data() const { return m_held ? static_cast<uint8_t*>(m_view.buf) : nullptr; }
    int64_t Size() const { return m_held ? static_cast<int64_t>(m_view.len) : 0; }

private:
    Py_buffer m_view{};
    bool m_held = false;
};

// The handles of node callbacks that are registered and still alive. Deregistering anything
// else would hand GenApi an address that is no callback.
class LiveCallbacks
{
public:
    static std::recursive_mutex& Lock()
    {
        static std::recursive_mutex lock;
        return lock;
    }
    static std::set<GENAPI_NAMESPACE::CallbackHandleType>& Handles()
    {
        static std::set<GENAPI_NAMESPACE::CallbackHandleType> handles;
        return handles;
    }
    static void Add(GENAPI_NAMESPACE::CallbackHandleType handle)
    {
        std::lock_guard<std::recursive_mutex> guard(Lock());
        Handles().insert(handle);
    }
    static void Remove(const void* callback)
    {
        std::lock_guard<std::recursive_mutex> guard(Lock());
        Handles().erase(reinterpret_cast<GENAPI_NAMESPACE::CallbackHandleType>(callback));
    }
    // Deregisters a live handle; false for anything else.
    static bool Deregister(GENAPI_NAMESPACE::CallbackHandleType handle)
    {
        std::lock_guard<std::recursive_mutex> guard(Lock());
        if (Handles().count(handle) == 0)
            return false;
        Handles().erase(handle);
        GENAPI_NAMESPACE::Deregister(handle);
        return true;
    }
};


// A node that may be missing: None instead of an error.
struct OptionalNode
{
    GENAPI_NAMESPACE::INode* node;
};
// A flag with a list of texts: [bool, (texts...)].
struct FlagAndTexts
{
    bool flag;
    GENICAM_NAMESPACE::gcstring_vector texts;
};
// A flag with a value: [bool, int].
struct FlagAndValue
{
    bool flag;
    int64_t value;
};
// GetProperty's answer: [found, value, attribute].
struct PropertyAnswer
{
    bool found;
    GENICAM_NAMESPACE::gcstring value;
    GENICAM_NAMESPACE::gcstring attribute;
};

[[noreturn]] inline void ThrowLogical(const char* text)
{
    throw GENICAM_NAMESPACE::ExceptionReporter<GENICAM_NAMESPACE::LogicalErrorException>("KelvaPYTHON_wrap", __LINE__, "LogicalErrorException").Report("%s", text);
}
// A version record with the build number that comes with GenApi's own version.
struct VersionAndBuild
{
    GENICAM_NAMESPACE::Version_t version;
    uint16_t build;
};

inline GENAPI_NAMESPACE::IDeviceInfo* DeviceInfoOf(GENAPI_NAMESPACE::INodeMap* map)
{
    GENAPI_NAMESPACE::IDeviceInfo* info = map ? dynamic_cast<GENAPI_NAMESPACE::IDeviceInfo*>(map) : nullptr;
    if (!info)
        ThrowLogical("Nodemap has no deviceinfo");
    return info;
}

// The faces of a port reached by a run-time cast; a port without the face is refused.
inline GENAPI_NAMESPACE::IChunkPort& ChunkPortOf(GENAPI_NAMESPACE::IPort* port)
{
    GENAPI_NAMESPACE::IChunkPort* chunk = port ? dynamic_cast<GENAPI_NAMESPACE::IChunkPort*>(port) : nullptr;
    if (!chunk)
        ThrowLogical("The port is no chunk port");
    return *chunk;
}
inline GENAPI_NAMESPACE::IPortConstruct& PortConstructOf(GENAPI_NAMESPACE::IPort* port)
{
    GENAPI_NAMESPACE::IPortConstruct* construct = port ? dynamic_cast<GENAPI_NAMESPACE::IPortConstruct*>(port) : nullptr;
    if (!construct)
        ThrowLogical("The port is no port implementation");
    return *construct;
}
struct Version3
{
    int major, minor, subminor, build;
};

// Acquires a view of a contiguous buffer; writable asks for writable memory. False with a
// TypeError set otherwise. Call with the lock held.
inline bool GetView(PyObject* object, Py_buffer& view, bool writable, const char* what)
{
    if (object == Py_None || PyObject_GetBuffer(object, &view, writable ? PyBUF_WRITABLE : PyBUF_SIMPLE) != 0)
    {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%s: expected a %sbuffer object", what, writable ? "writable " : "");
        return false;
    }
    return true;
}

// Write lists that port nodes are recording into, kept alive until the recording stops.
inline std::mutex& RecordingLock()
{
    static std::mutex lock;
    return lock;
}
inline std::map<const void*, PyObject*>& Recordings()
{
    static std::map<const void*, PyObject*> recordings;
    return recordings;
}

// A view of at least `length` bytes (writable when asked); the length must be 0..INT_MAX.
inline bool GetSizedView(PyObject* object, Py_buffer& view, bool writable, long long length, const char* what)
{
    if (length < 0 || length > INT_MAX)
    {
        PyErr_SetString(PyExc_ValueError, "Invalid Length: 0 >= Length <= INT_MAX");
        return false;
    }
    if (!GetView(object, view, writable, what))
        return false;
    if (view.len < length)
    {
        PyBuffer_Release(&view);
        PyErr_Format(PyExc_ValueError, "%s: length %lld exceeds the buffer's %lld bytes", what, length, static_cast<long long>(view.len));
        return false;
    }
    return true;
}

// Runs a library call with the interpreter lock released.
template <class F> inline void Unlocked(F f)
{
    PyThreadState* state = PyEval_SaveThread();
    try
    {
        f();
    }
    catch (...)
    {
        PyEval_RestoreThread(state);
        throw;
    }
    PyEval_RestoreThread(state);
}
// Runs a library call with the interpreter lock released and the object's own lock held. The
// object's lock is only ever waited for without the interpreter lock, so the two cannot
// deadlock each other.
template <class F> inline void Guarded(std::recursive_mutex& mutex, F f)
{
    Unlocked([&] {
        std::lock_guard<std::recursive_mutex> guard(mutex);
        f();
    });
}
} // namespace KelvaPy

// Recorded port writes, replayed later through a port.
class KelvaPortWriteList
{
public:
    GENAPI_NAMESPACE::CPortWriteList m_list;
};

