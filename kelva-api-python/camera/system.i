// The system (entry point, enumeration, device creation) and the opened device.

%{
#include "ISystem.h"
#include "IDevice.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Systems made through the module and not yet disposed, each with the Python object that
// create_system returned (a reference kept); touched only with the lock held.
struct KelvaLiveSystem
{
    Kelva::ISystem* system;
    PyObject* object;
};
static std::vector<KelvaLiveSystem> kelva_live_systems;

static void kelva_system_created(Kelva::ISystem* system, PyObject* object)
{
    Py_INCREF(object);
    kelva_live_systems.push_back({system, object});
}

static void kelva_system_disposed(const Kelva::ISystem* system)
{
    auto it = std::find_if(kelva_live_systems.begin(), kelva_live_systems.end(),
                           [system](const KelvaLiveSystem& live) { return live.system == system; });
    if (!system || it == kelva_live_systems.end())
        return;
    PyObject* object = it->object;
    kelva_live_systems.erase(it);
    Py_DECREF(object);
}

static const char* const kelva_ended_at_exit =
    "the system was disposed at the interpreter's exit by the module's exit hook (kelva._dispose_at_exit), "
    "which disposes of the systems a program left undisposed";

// Devices made through the module and not yet disposed; touched only with the lock held.
static std::unordered_set<const Kelva::IDevice*> kelva_live_devices;

// The calls of the module running on a device or a system, by thread, and whether its dispose
// has begun. Counted in with the lock held before the call takes the object's pointer out of
// its Python object; the dispose waits until no call of another thread is inside, so that none
// reaches the object once it is freed, and refuses the calls that come meanwhile. A wait for an
// image that sees the dispose begun leaves with an error that names it. Counted out also by a
// call that a thread ended at the interpreter's exit leaves without the lock: under a mutex.
struct KelvaObjectCalls
{
    std::mutex mutex;
    std::vector<std::thread::id> inside;
    bool disposing = false;
    const char* cause = nullptr; // the dispose's text, once it began

    bool OthersInside()
    {
        std::lock_guard<std::mutex> lock(mutex);
        const std::thread::id self = std::this_thread::get_id();
        return std::any_of(inside.begin(), inside.end(), [&](std::thread::id t) { return t != self; });
    }
};
static std::unordered_map<const void*, std::shared_ptr<KelvaObjectCalls>> kelva_object_calls;
static const char* const kelva_disposed_while_waiting =
    "the device was disposed while this thread waited for its next image";
static const char* const kelva_system_disposed_while_waiting =
    "the system was disposed while this thread waited for its next image";
// The camera API's own text for a wait a stop woke.
static const char* const kelva_stopped_while_waiting =
    "the acquisition was stopped while this thread waited for its next image";
static const char* const kelva_device_disposed = "the device was disposed";
static const char* const kelva_system_was_disposed = "the system was disposed";

static std::shared_ptr<KelvaObjectCalls> kelva_calls_of(const void* object)
{
    std::shared_ptr<KelvaObjectCalls>& calls = kelva_object_calls[object];
    if (!calls)
        calls = std::make_shared<KelvaObjectCalls>();
    return calls;
}

// One call on a device or a system (the check of its object argument): counted in, refused with
// the dispose's ValueError while the dispose runs, and counted out on every way out.
class KelvaObjectCall
{
public:
    KelvaObjectCall() = default;
    ~KelvaObjectCall()
    {
        if (!m_calls)
            return;
        std::lock_guard<std::mutex> lock(m_calls->mutex);
        auto it = std::find(m_calls->inside.begin(), m_calls->inside.end(), std::this_thread::get_id());
        if (it != m_calls->inside.end())
            m_calls->inside.erase(it);
    }
    KelvaObjectCall(const KelvaObjectCall&) = delete;
    KelvaObjectCall& operator=(const KelvaObjectCall&) = delete;

    bool Enter(const void* object, const char* method, const char* type)
    {
        std::shared_ptr<KelvaObjectCalls> calls = kelva_calls_of(object);
        if (calls->disposing)
        {
            PyErr_Format(PyExc_ValueError, "invalid null reference in method '%s', argument 1 of type '%s': %s", method,
                         type, calls->cause);
            return false;
        }
        std::lock_guard<std::mutex> lock(calls->mutex);
        calls->inside.push_back(std::this_thread::get_id());
        m_calls = std::move(calls);
        return true;
    }

private:
    std::shared_ptr<KelvaObjectCalls> m_calls;
};

// The dispose of a device or a system (lock held): Begin() refuses the later calls on it (and a
// second dispose) and returns once the calls of other threads have returned. Inside a handler or
// a node callback one of them may wait for this very thread (disabling the events joins the
// event thread, a node call waits for the map this thread walks): the dispose is then handed to
// a thread of its own, which disposes once they returned (HandedOff()). Undone on destruction
// unless Done() said the object is gone.
class KelvaObjectDisposing
{
public:
    KelvaObjectDisposing(const void* object, const char* cause) : m_object(object), m_cause(cause) {}
    bool Begin()
    {
        if (!m_object)
            return true;
        std::shared_ptr<KelvaObjectCalls> calls = kelva_calls_of(m_object);
        if (calls->disposing)
        {
            PyErr_Format(PyExc_ValueError, "the %s is being disposed by another thread",
                         m_cause == kelva_system_was_disposed ? "system" : "device");
            return false;
        }
        calls->disposing = true;
        calls->cause = m_cause;
        m_calls = calls;
        if (calls->OthersInside() && (kelva_in_event_handler > 0 || GENAPI_NAMESPACE::InNodeCall()))
        {
            m_handedOff = true;
            return true;
        }
        while (calls->OthersInside())
        {
            SWIG_PYTHON_THREAD_BEGIN_ALLOW;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            SWIG_PYTHON_THREAD_END_ALLOW;
        }
        return true;
    }
    bool HandedOff() const { return m_handedOff; }
    std::shared_ptr<KelvaObjectCalls> Calls() const { return m_calls; }
    // The object is gone (or goes on its own thread): a new object may get its address.
    void Done()
    {
        if (m_object)
            kelva_object_calls.erase(m_object);
        m_calls.reset();
    }
    ~KelvaObjectDisposing()
    {
        if (m_calls)
            m_calls->disposing = false;
    }
    KelvaObjectDisposing(const KelvaObjectDisposing&) = delete;
    KelvaObjectDisposing& operator=(const KelvaObjectDisposing&) = delete;

private:
    const void* m_object;
    const char* m_cause;
    std::shared_ptr<KelvaObjectCalls> m_calls;
    bool m_handedOff = false;
};

// A dispose asked for inside a handler or a node callback while calls of other threads are still
// inside the object (one may wait for this thread): a thread of its own disposes once they
// returned. Counted like the disposes a node callback defers, which the exit hook waits for.
static void kelva_dispose_when_calls_returned(Kelva::IDisposable* object, std::shared_ptr<KelvaObjectCalls> calls)
{
    ++kelva_deferred_disposes;
    std::thread(
        [object, calls]
        {
            while (calls->OthersInside())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const void* key = object;
            try
            {
                object->Dispose();
            }
            catch (...)
            {
                // A dispose reports nothing; nobody is left to catch it here.
            }
            kelva_deferred_dispose_ran(key);
        })
        .detach();
}

// Run by the interpreter's atexit, before the modules are torn down: a system the program left
// undisposed is disposed as the C API disposes its own, so the transport layer closes while
// everything it calls back into still exists. Each is disposed through its Python object, as the
// program would have done, so that the object (and the node maps and nodes it lent) raise on a
// later use, for example by an atexit function of the program that runs after this one. A
// failure is reported and the exit goes on; a system whose images are still exported is left to
// the process's end.
static PyObject* kelva_dispose_at_exit(PyObject*, PyObject*)
{
    // A dispose a node callback deferred on another thread ends first (it may dispose one of
    // these systems, and its last step takes the interpreter lock).
    while (kelva_deferred_disposes.load() > 0)
    {
        Py_BEGIN_ALLOW_THREADS
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Py_END_ALLOW_THREADS
    }
    while (!kelva_live_systems.empty())
    {
        KelvaLiveSystem live = kelva_live_systems.back();
        Py_INCREF(live.object);
        PyObject* done = nullptr;
        if (PyObject_HasAttrString(live.object, "dispose"))
            done = PyObject_CallMethod(live.object, "dispose", nullptr);
        else if (PyObject* module = PyImport_ImportModule("_kelva"))
        {
            done = PyObject_CallMethod(module, "IDisposable_dispose", "O", live.object);
            Py_DECREF(module);
        }
        if (!done)
        {
            std::fprintf(stderr, "kelva: disposing of the system at exit failed:\n");
            PyErr_WriteUnraisable(live.object);
        }
        else
            kelva_record_end(live.object, kelva_ended_at_exit);
        kelva_system_disposed(live.system);
        Py_XDECREF(done);
        Py_DECREF(live.object);
    }
    Py_RETURN_NONE;
}

// A forked child shares its parent's systems (their sockets, their cameras) but not the threads
// that serve them: it must neither use nor dispose of them, nor of anything made from them. Run
// in the child right after the fork (by the module's fork hook, which also empties the node maps
// and nodes they lent): the systems' objects are emptied and, like every device and acquired
// image of the parent, refused by every call (kelva_inherited_objects); the views of acquired
// images end. Nothing of the parent's is freed: the child leaves it all as it was.
static PyObject* kelva_forget_systems_in_child(PyObject*, PyObject*)
{
    std::vector<KelvaLiveSystem> inherited;
    inherited.swap(kelva_live_systems);
    for (const KelvaLiveSystem& live : inherited)
    {
        kelva_inherited_objects.insert(live.system);
        for (SwigPyObject* handle = SWIG_Python_GetSwigThis(live.object); handle;
             handle = reinterpret_cast<SwigPyObject*>(handle->next))
            handle->ptr = nullptr;
        kelva_record_end(live.object, kelva_ended_by_fork);
        Py_DECREF(live.object);
    }
    for (const Kelva::IDevice* device : kelva_live_devices)
        kelva_inherited_objects.insert(device);
    kelva_live_devices.clear();
    for (const Kelva::IImage* image : kelva_acquired_images)
    {
        kelva_inherited_objects.insert(image);
        auto life = kelva_image_lives.find(image);
        if (life != kelva_image_lives.end())
        {
            if (!life->second->ended)
                life->second->ended = kelva_ended_in_child;
            kelva_image_lives.erase(life);
        }
    }
    kelva_acquired_images.clear();
    kelva_device_images.clear();
    kelva_object_calls.clear();
    kelva_image_calls_forgotten_in_child();
    Py_RETURN_NONE;
}

static PyMethodDef kelva_dispose_at_exit_def = {"_dispose_at_exit", kelva_dispose_at_exit, METH_NOARGS,
                                                "Disposes of the systems left undisposed (run at exit)."};
static PyMethodDef kelva_forget_systems_def = {"_forget_systems_in_child", kelva_forget_systems_in_child,
                                               METH_NOARGS, "Forgets the parent's systems (run in a forked child)."};

// The next image, waited for in slices: between two the thread takes the lock and lets the
// interpreter run its signal handlers, so that Ctrl-C ends a long or endless wait. A time-out
// of the whole wait raises the library's TimeoutException; a signal handler's exception is
// left set and null returned. A wait that an end of the acquisition met (the device's dispose,
// the system's, a stop; `epoch` was read when the call began) raises that end's error.
static bool kelva_wait_ended(const Kelva::IDevice* device, uint64_t epoch, const KelvaObjectCalls& calls)
{
    if (calls.disposing)
    {
        PyErr_SetString(PyExc_ValueError, kelva_disposed_while_waiting);
        return true;
    }
    const KelvaDeviceImages& images = kelva_device_images[device];
    if (images.epoch == epoch)
        return false;
    if (images.lastEnd == kelva_ended_by_stop)
        PyErr_SetString(kelva_InvalidArgumentException, kelva_stopped_while_waiting);
    else if (images.lastEnd == kelva_ended_by_system)
        PyErr_SetString(PyExc_ValueError, kelva_system_disposed_while_waiting);
    else
        PyErr_SetString(PyExc_ValueError, kelva_disposed_while_waiting);
    return true;
}

static Kelva::IImage* kelva_next_image(Kelva::IDevice* device, int64_t timeoutMs, uint64_t epoch)
{
    constexpr int64_t slice = 100;
    const auto start = std::chrono::steady_clock::now();
    const std::shared_ptr<KelvaObjectCalls> calls = kelva_calls_of(device);
    for (;;)
    {
        if (kelva_wait_ended(device, epoch, *calls))
            return nullptr;
        const int64_t spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        const int64_t wait = timeoutMs < 0 ? slice : std::min(slice, std::max<int64_t>(timeoutMs - spent, 0));
        try
        {
            Kelva::IImage* image = nullptr;
            SWIG_PYTHON_THREAD_BEGIN_ALLOW;
            image = device->GetNextImage(wait);
            SWIG_PYTHON_THREAD_END_ALLOW;
            return image;
        }
        catch (const GENICAM_NAMESPACE::TimeoutException&)
        {
            if (timeoutMs >= 0 && spent + wait >= timeoutMs)
                throw;
        }
        catch (const GENICAM_NAMESPACE::GenericException&)
        {
            // Between two slices the end left "acquisition not started" or the library's own
            // text for it: the end this wait met says what happened.
            if (kelva_wait_ended(device, epoch, *calls))
                return nullptr;
            throw;
        }
        if (PyErr_CheckSignals() != 0)
            return nullptr;
    }
}
%}

%init %{
    {
        PyObject* hook = PyCFunction_New(&kelva_dispose_at_exit_def, nullptr);
        PyObject* atexit = hook ? PyImport_ImportModule("atexit") : nullptr;
        PyObject* done = atexit ? PyObject_CallMethod(atexit, "register", "O", hook) : nullptr;
        // Published, so a program that tidies up itself can atexit.unregister it.
        if (done && PyDict_SetItemString(d, "_dispose_at_exit", hook) != 0)
            Py_CLEAR(done);
        Py_XDECREF(done);
        Py_XDECREF(atexit);
        Py_XDECREF(hook);
        if (!done)
            return NULL;
    }
    {
        PyObject* forget = PyCFunction_New(&kelva_forget_systems_def, nullptr);
        // Run by the fork hook of the Python layer (below).
        if (!forget || PyDict_SetItemString(d, "_forget_systems_in_child", forget) != 0)
        {
            Py_XDECREF(forget);
            return NULL;
        }
        Py_DECREF(forget);
    }
%}

// Calls on a device or a system are counted while they run, so that its dispose on another
// thread waits for them (and refuses the ones that come meanwhile).
%typemap(check) Kelva::IDevice *self (KelvaObjectCall kelva_object_call), Kelva::IDevice const *self (KelvaObjectCall kelva_object_call),
                Kelva::ISystem *self (KelvaObjectCall kelva_object_call), Kelva::ISystem const *self (KelvaObjectCall kelva_object_call) %{
    if (!$1)
    {
        kelva_set_gone_error(swig_obj[0], "$symname", $argnum, "$1_type");
        SWIG_fail;
    }
    if (kelva_is_inherited(static_cast<const void*>($1)))
        SWIG_exception_fail(SWIG_ValueError, (std::string("in method '" "$symname" "': ") + kelva_ended_by_fork).c_str());
    if (!kelva_object_call.Enter(static_cast<const void*>($1), "$symname", "$1_type"))
        SWIG_fail;
%}

%exception Kelva::CreateSystem {
    KelvaPy::WrapperCall kelva_call;
    try {
        $action
    }
    KELVA_CATCH_ALL
}
%typemap(ret) Kelva::ISystem* CreateSystem %{
    if ($1 && $result)
        kelva_system_created($1, $result);
%}

%typemap(ret) Kelva::IDevice* CreateDevice %{
    if ($1 && $result)
        kelva_live_devices.insert($1);
%}

// The stop takes back the memory of the images it delivered: it waits for their exports to be
// released, as an image's dispose does (BufferError), and those images end with it.
%exception Kelva::IDevice::StopAcquisition {
    KelvaPy::WrapperCall kelva_call;
    if (!kelva_images_ending(arg1, kelva_ended_by_stop, "stop the acquisition"))
        SWIG_fail;
    KelvaImagesEnding kelva_ending(true, arg1, kelva_ended_by_stop);
    try {
        $action
    }
    KELVA_CATCH_ALL
}

%exception Kelva::IDevice::GetNextImage {
    KelvaPy::WrapperCall kelva_call;
    const uint64_t kelva_epoch = kelva_acquisition_epoch(arg1);
    try {
        result = kelva_next_image(arg1, arg2, kelva_epoch);
    }
    KELVA_CATCH_ALL
    if (!result)
        SWIG_fail;
    kelva_image_acquired(arg1, result, kelva_epoch);
}

%exception Kelva::IDevice::RegisterHandler {
    KelvaPy::WrapperCall kelva_call;
    try {
        $action
    }
    KELVA_CATCH_ALL
    kelva_keep_handler(static_cast<Kelva::IDisposable*>(arg1), swig_obj[1]);
}
%exception Kelva::IDevice::DeregisterHandler {
    KelvaPy::WrapperCall kelva_call;
    try {
        $action
    }
    KELVA_CATCH_ALL
    kelva_keep_handler(static_cast<Kelva::IDisposable*>(arg1), nullptr);
}

%define KELVA_LENT(METHOD)
%feature("pythonappend") METHOD %{
    val = _kelva_lend(val, self)
%}
%enddef
KELVA_LENT(Kelva::ISystem::GetNodeMap)
KELVA_LENT(Kelva::ISystem::GetInterfaceNodeMap)
KELVA_LENT(Kelva::IDevice::GetNodeMap)
KELVA_LENT(Kelva::IDevice::GetTLDeviceNodeMap)
KELVA_LENT(Kelva::IDevice::GetDatastreamNodeMap)

// In a forked child, the parent's systems and everything made from them raise ValueError: the
// child never sends on the parent's sockets nor frees what the parent still uses.
%pythoncode %{
def _kelva_after_fork_in_child():
    for lender in list(_kelva_lenders):
        _kelva_end_lent_in_child(lender)
    _kelva_lenders.clear()
    _kelva._forget_systems_in_child()


import os as _kelva_os

_kelva_os.register_at_fork(after_in_child=_kelva_after_fork_in_child)
%}

%nodefaultctor Kelva::ISystem;
%nodefaultdtor Kelva::ISystem;
%nodefaultctor Kelva::IDevice;
%nodefaultdtor Kelva::IDevice;

%rename(_get_node_map) Kelva::ISystem::GetNodeMap;
%rename(_get_interface_node_map) Kelva::ISystem::GetInterfaceNodeMap;
%rename(_get_node_map) Kelva::IDevice::GetNodeMap;
%rename(_get_tl_device_node_map) Kelva::IDevice::GetTLDeviceNodeMap;
%rename(_get_datastream_node_map) Kelva::IDevice::GetDatastreamNodeMap;
%rename(_get_timestamp_frequency) Kelva::IDevice::GetTimestampFrequency;
%rename(_get_info) Kelva::IDevice::GetInfo;

namespace Kelva
{

class IDevice : public IDisposable
{
public:
    virtual GENAPI_NAMESPACE::INodeMap* GetNodeMap() const = 0;
    virtual GENAPI_NAMESPACE::INodeMap* GetTLDeviceNodeMap() const = 0;
    virtual GENAPI_NAMESPACE::INodeMap* GetDatastreamNodeMap() const = 0;
    virtual void StartAcquisition(uint64_t bufferCount, uint64_t numFrames) const = 0;
    virtual void StartAcquisition() const = 0;
    virtual void StopAcquisition() const = 0;
    virtual IImage* GetNextImage(int64_t timeout) = 0;
    virtual void EnableEvents() = 0;
    virtual void DisableEvents() = 0;
    virtual void RegisterHandler(DeviceEventHandler* handler) = 0;
    virtual void DeregisterHandler() = 0;
    virtual uint64_t GetTimestampFrequency() const = 0;
    virtual DeviceInfo GetInfo() const = 0;
};

class ISystem : public IDisposable
{
public:
    virtual DeviceInfoList EnumerateDevices(uint64_t timeout) = 0;
    virtual DeviceInfoList EnumerateDevices(InterfaceInfo itfInfo, uint64_t timeout) = 0;
    virtual DeviceInfoList EnumerateDevices(InterfaceInfoList itfInfos, uint64_t timeout) = 0;
    virtual IDevice* CreateDevice(DeviceInfo devInfo) = 0;
    virtual GENAPI_NAMESPACE::INodeMap& GetNodeMap() const = 0;
    virtual InterfaceInfoList EnumerateInterfaces() = 0;
    virtual GENAPI_NAMESPACE::INodeMap& GetInterfaceNodeMap(InterfaceInfo itfInfo) = 0;
};

ISystem* CreateSystem();

} // namespace Kelva
