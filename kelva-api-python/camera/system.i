// The system (entry point, enumeration, device creation) and the opened device.

%{
#include "ISystem.h"
#include "IDevice.h"
#include <algorithm>
#include <chrono>
#include <cstdio>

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

// Run by the interpreter's atexit, before the modules are torn down: a system the program left
// undisposed is disposed as the C API disposes its own, so the transport layer closes while
// everything it calls back into still exists. Each is disposed through its Python object, as the
// program would have done, so that the object (and the node maps and nodes it lent) raise on a
// later use, for example by an atexit function of the program that runs after this one. A
// failure is reported and the exit goes on; a system whose images are still exported is left to
// the process's end.
static PyObject* kelva_dispose_at_exit(PyObject*, PyObject*)
{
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
        kelva_system_disposed(live.system);
        Py_XDECREF(done);
        Py_DECREF(live.object);
    }
    Py_RETURN_NONE;
}

// A forked child shares its parent's systems (their sockets, their cameras) but not the threads
// that serve them: it must neither use nor dispose of them. Their objects raise in the child.
static PyObject* kelva_forget_systems_in_child(PyObject*, PyObject*)
{
    std::vector<KelvaLiveSystem> inherited;
    inherited.swap(kelva_live_systems);
    for (const KelvaLiveSystem& live : inherited)
    {
        for (SwigPyObject* handle = SWIG_Python_GetSwigThis(live.object); handle;
             handle = reinterpret_cast<SwigPyObject*>(handle->next))
            handle->ptr = nullptr;
        Py_DECREF(live.object);
    }
    kelva_device_images.clear();
    kelva_image_lives.clear();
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
    for (;;)
    {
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
        PyObject* hook = PyCFunction_New(&kelva_forget_systems_def, nullptr);
        PyObject* os = hook ? PyImport_ImportModule("os") : nullptr;
        PyObject* registration = os ? PyObject_GetAttrString(os, "register_at_fork") : nullptr;
        PyObject* no_args = registration ? PyTuple_New(0) : nullptr;
        PyObject* kwargs = no_args ? Py_BuildValue("{s:O}", "after_in_child", hook) : nullptr;
        PyObject* done = kwargs ? PyObject_Call(registration, no_args, kwargs) : nullptr;
        Py_XDECREF(done);
        Py_XDECREF(kwargs);
        Py_XDECREF(no_args);
        Py_XDECREF(registration);
        Py_XDECREF(os);
        Py_XDECREF(hook);
        if (!done)
            return NULL;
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
