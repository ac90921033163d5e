// SYS_ functions: the process's one system and the lists of the last enumerations.
#include "Common.h"
#include "HeldSystem.h"
#include "InterfaceBridge.h"

#include "ISystem.h"

#include <GenApi/GenApi.h>

#include <stdexcept>

namespace KelvaC
{
namespace
{

// Both lists under one lock, never held while the library works: list reads of different
// threads never see a list half replaced. Never destroyed: a node callback on another thread
// may still read them while the process exits.
struct Lists
{
    std::mutex mutex;
    std::vector<Kelva::DeviceInfo> devices;
    std::vector<Kelva::InterfaceInfo> interfaces;
};

Lists& LastLists()
{
    static Lists* const lists = new Lists();
    return *lists;
}

void ReplaceDevices(std::vector<Kelva::DeviceInfo>& found)
{
    std::lock_guard<std::mutex> lock(LastLists().mutex);
    LastLists().devices.swap(found);
}

} // namespace
} // namespace KelvaC

using namespace KelvaC;

KELVAC_FUNCTION(SYS_Initialize, (void),
    HoldSystem(Kelva::CreateSystem());)

// The dispose waits for the SYS_ calls of other threads in progress. Inside a node call the
// whole dispose runs once the outermost node call of the thread returned: a node callback runs
// inside its map's lock, and the dispose retires the maps.
KELVAC_FUNCTION(SYS_Dispose, (void),
    GENAPI_NAMESPACE::RunAfterNodeCalls(DisposeHeldSystem);)

KELVAC_FUNCTION(SYS_EnumerateInterfaces, (void),
    SystemCall system;
    std::vector<Kelva::InterfaceInfo> found = system->EnumerateInterfaces();
    std::lock_guard<std::mutex> lock(LastLists().mutex);
    LastLists().interfaces.swap(found);)

KELVAC_FUNCTION(SYS_GetInterfaceCount, (size_t* count),
    Out(count, "count");
    std::lock_guard<std::mutex> lock(LastLists().mutex);
    *count = LastLists().interfaces.size();)

KELVAC_FUNCTION(SYS_GetInterfaceByIndex, (size_t index, KelvaC_InterfaceInfo* info),
    Out(info, "info");
    std::lock_guard<std::mutex> lock(LastLists().mutex);
    const KelvaC::InterfaceInfo record = ToCInterfaceInfo(At(LastLists().interfaces, index));
    *info = record;)

KELVAC_FUNCTION(SYS_GetInterfaceNodemap, (KelvaC_InterfaceInfo info, NodeMapHandle* nodeMap),
    Out(nodeMap, "nodeMap");
    const Kelva::InterfaceInfo value = ToCppInterfaceInfo(info);
    SystemCall system;
    GENAPI_NAMESPACE::INodeMap& map = system->GetInterfaceNodeMap(value);
    *nodeMap = ToHandle(&map);)

KELVAC_FUNCTION(SYS_EnumerateDevices, (uint64_t timeout),
    SystemCall system;
    std::vector<Kelva::DeviceInfo> found = system->EnumerateDevices(timeout);
    ReplaceDevices(found);)

KELVAC_FUNCTION(SYS_EnumerateDevicesByInterface, (KelvaC_InterfaceInfo info, uint64_t timeout),
    Kelva::InterfaceInfo value = ToCppInterfaceInfo(info);
    SystemCall system;
    std::vector<Kelva::DeviceInfo> found = system->EnumerateDevices(value, timeout);
    ReplaceDevices(found);)

KELVAC_FUNCTION(SYS_EnumerateDevicesByInterfaces, (KelvaC_InterfaceInfo* interfaces, size_t count, uint64_t timeout),
    if (count > 0)
        Out(interfaces, "interfaces");
    std::vector<Kelva::InterfaceInfo> values = ToCppInterfaceInfoList(interfaces, count);
    SystemCall system;
    std::vector<Kelva::DeviceInfo> found = system->EnumerateDevices(values, timeout);
    ReplaceDevices(found);)

KELVAC_FUNCTION(SYS_GetDeviceCount, (size_t* count),
    Out(count, "count");
    std::lock_guard<std::mutex> lock(LastLists().mutex);
    *count = LastLists().devices.size();)

KELVAC_FUNCTION(SYS_GetDeviceByIndex, (size_t index, KelvaC_DeviceInfo* info),
    Out(info, "info");
    std::lock_guard<std::mutex> lock(LastLists().mutex);
    const KelvaC::DeviceInfo record = ToCDeviceInfo(At(LastLists().devices, index));
    *info = record;)

// Opening a camera whose dispose a node callback deferred on another thread waits for it; that
// callback may call any C function meanwhile.
KELVAC_FUNCTION(SYS_CreateDevice, (KelvaC_DeviceInfo info, DeviceHandle* device),
    Out(device, "device");
    const Kelva::DeviceInfo value = ToCppDeviceInfo(info);
    SystemCall system;
    Kelva::IDevice* created = system->CreateDevice(value);
    *device = created;)

KELVAC_FUNCTION(SYS_GetNodeMap, (NodeMapHandle* nodeMap),
    Out(nodeMap, "nodeMap");
    SystemCall system;
    GENAPI_NAMESPACE::INodeMap& map = system->GetNodeMap();
    *nodeMap = ToHandle(&map);)
