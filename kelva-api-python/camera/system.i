// The system (entry point, enumeration, device creation) and the opened device.

%{
#include "ISystem.h"
#include "IDevice.h"
%}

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
