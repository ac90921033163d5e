// The system (entry point, enumeration, device creation) and the opened device.

%{
#include "ISystem.h"
#include "IDevice.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>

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

// The threads of the module inside a device's GetNextImage, and whether the device's dispose
// has begun: the dispose waits until none is inside, and a wait that sees it begun leaves with
// an error that names the dispose, so no thread enters a device being destroyed. The count
// is atomic because a thread ended at the interpreter's exit leaves without the lock.
struct KelvaDeviceWaits
{
    std::atomic<int> inside{0};
    bool disposing = false;
};
static std::unordered_map<const Kelva::IDevice*, std::shared_ptr<KelvaDeviceWaits>> kelva_device_waits;
static const char* const kelva_disposed_while_waiting =
    "the device was disposed while this thread waited for its next image";
static const char* const kelva_device_disposed = "the device was disposed";

static std::shared_ptr<KelvaDeviceWaits> kelva_waits_of(const Kelva::IDevice* device)
{
    std::shared_ptr<KelvaDeviceWaits>& waits = kelva_device_waits[device];
    if (!waits)
        waits = std::make_shared<KelvaDeviceWaits>();
    return waits;
}

// One thread inside GetNextImage: counted in and, on every way out, counted out.
class KelvaInsideDevice
{
public:
    explicit KelvaInsideDevice(std::shared_ptr<KelvaDeviceWaits> waits) : m_waits(std::move(waits)) { ++m_waits->inside; }
    ~KelvaInsideDevice() { --m_waits->inside; }
    KelvaInsideDevice(const KelvaInsideDevice&) = delete;
    KelvaInsideDevice& operator=(const KelvaInsideDevice&) = delete;

private:
    std::shared_ptr<KelvaDeviceWaits> m_waits;
};

// The dispose of a device (lock held): Begin() makes the waits leave and returns once no thread
// is inside the device any more; a second dispose meanwhile is refused. Undone on destruction
// unless Done() said the device is gone.
class KelvaDeviceDisposing
{
public:
    explicit KelvaDeviceDisposing(const Kelva::IDevice* device) : m_device(device) {}
    bool Begin()
    {
        if (!m_device)
            return true;
        std::shared_ptr<KelvaDeviceWaits> waits = kelva_waits_of(m_device);
        if (waits->disposing)
        {
            PyErr_SetString(PyExc_ValueError, "the device is being disposed by another thread");
            return false;
        }
        waits->disposing = true;
        m_waits = waits;
        while (waits->inside.load() > 0)
        {
            SWIG_PYTHON_THREAD_BEGIN_ALLOW;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            SWIG_PYTHON_THREAD_END_ALLOW;
        }
        return true;
    }
    // The device is gone: a new device may get its address.
    void Done()
    {
        if (m_device)
            kelva_device_waits.erase(m_device);
        m_waits.reset();
    }
    ~KelvaDeviceDisposing()
    {
        if (m_waits)
            m_waits->disposing = false;
    }
    KelvaDeviceDisposing(const KelvaDeviceDisposing&) = delete;
    KelvaDeviceDisposing& operator=(const KelvaDeviceDisposing&) = delete;

private:
    const Kelva::IDevice* m_device;
    std::shared_ptr<KelvaDeviceWaits> m_waits;
};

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
    kelva_device_waits.clear();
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
// left set and null returned.
static Kelva::IImage* kelva_next_image(Kelva::IDevice* device, int64_t timeoutMs)
{
    constexpr int64_t slice = 100;
    const auto start = std::chrono::steady_clock::now();
    const std::shared_ptr<KelvaDeviceWaits> waits = kelva_waits_of(device);
    for (;;)
    {
        if (waits->disposing)
        {
            PyErr_SetString(PyExc_ValueError, kelva_disposed_while_waiting);
            return nullptr;
        }
        const int64_t spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        const int64_t wait = timeoutMs < 0 ? slice : std::min(slice, std::max<int64_t>(timeoutMs - spent, 0));
        try
        {
            KelvaInsideDevice inside(waits);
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
        result = kelva_next_image(arg1, arg2);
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
