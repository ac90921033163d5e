// The system (entry point, enumeration, device creation) and the opened device.

%{
#include "ISystem.h"
#include "IDevice.h"
#include <algorithm>
#include <cstdio>

// Systems made through the module and not yet disposed; touched only with the lock held.
static std::vector<Kelva::ISystem*> kelva_live_systems;

static void kelva_system_disposed(const Kelva::ISystem* system)
{
    if (system)
        kelva_live_systems.erase(std::remove(kelva_live_systems.begin(), kelva_live_systems.end(), system), kelva_live_systems.end());
}

// Run by the interpreter's atexit, before the modules are torn down: a system the program left
// undisposed is disposed as the C API disposes its own, so the transport layer closes while
// everything it calls back into still exists. The lock is released around each dispose (event
// threads may be waiting for it). A failure is reported and the exit goes on.
static PyObject* kelva_dispose_at_exit(PyObject*, PyObject*)
{
    while (!kelva_live_systems.empty())
    {
        Kelva::ISystem* system = kelva_live_systems.back();
        kelva_live_systems.pop_back();
        try
        {
            SWIG_PYTHON_THREAD_BEGIN_ALLOW;
            system->Dispose();
            SWIG_PYTHON_THREAD_END_ALLOW;
        }
        catch (const std::exception& e)
        {
            std::fprintf(stderr, "kelva: disposing of the system at exit failed: %s\n", e.what());
        }
    }
    Py_RETURN_NONE;
}

static PyMethodDef kelva_dispose_at_exit_def = {"_dispose_at_exit", kelva_dispose_at_exit, METH_NOARGS,
                                                "Disposes of the systems left undisposed (run at exit)."};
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
%}

%exception Kelva::CreateSystem {
    KelvaPy::WrapperCall kelva_call;
    try {
        $action
    }
    KELVA_CATCH_ALL
    if (result)
        kelva_live_systems.push_back(result);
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
