// The camera API's entry point: CreateSystem() initialises the transport; the system lists
// interfaces and cameras and opens cameras. One system per process at a time; free it with
// Dispose() after every device it made. A device dispose a node callback deferred on another
// thread runs first; node calls on its node maps in progress on other threads finish first;
// later ones fail with DisposedException "the system was disposed". A Dispose asked for inside a
// node call on this thread (a node callback, whatever fired it, on any thread) returns at once
// and runs once the outermost node call of the thread returned.
// The system's own calls likewise: one in progress on another thread when Dispose begins runs
// whole first, and one begun after fails with DisposedException "the system was disposed". So do
// the calls of a device it made that is not disposed yet (a GetNextImage waiting is woken); such
// a device still needs its own Dispose.
#pragma once

#include "DeviceInfo.h"
#include "IDevice.h"
#include "IDisposable.h"
#include "InterfaceInfo.h"
#include "KelvaApiExport.h"

#include <cstdint>
#include <vector>

namespace GENAPI_NAMESPACE
{
class INodeMap;
}

namespace Kelva
{

// The virtual slot order is relied on by the C and Python faces; add nothing in between.
class KELVA_API ISystem : public IDisposable
{
public:
    ~ISystem() override = default;

    // Time-outs in milliseconds; 0 means 500 ms per interface.
    virtual std::vector<DeviceInfo> EnumerateDevices(uint64_t timeout) = 0;
    virtual std::vector<DeviceInfo> EnumerateDevices(InterfaceInfo itfInfo, uint64_t timeout) = 0;
    virtual std::vector<DeviceInfo> EnumerateDevices(std::vector<InterfaceInfo> itfInfos, uint64_t timeout) = 0;
    // Null when no interface of the last enumeration lists the ID.
    virtual IDevice* CreateDevice(DeviceInfo devInfo) = 0;
    virtual GENAPI_NAMESPACE::INodeMap& GetNodeMap() const = 0;
    virtual std::vector<InterfaceInfo> EnumerateInterfaces() = 0;
    virtual GENAPI_NAMESPACE::INodeMap& GetInterfaceNodeMap(InterfaceInfo itfInfo) = 0;
};

KELVA_API ISystem* CreateSystem();

} // namespace Kelva
