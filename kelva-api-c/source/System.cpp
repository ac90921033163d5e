// SYS_ functions: the process's one system and the lists of the last enumerations.
#include "Common.h"
#include "InterfaceBridge.h"

#include "ISystem.h"

#include <GenApi/GenApi.h>

#include <memory>
#include <stdexcept>

namespace KelvaC
{
namespace
{

struct SystemDeleter
{
    void operator()(Kelva::ISystem* system) const
    {
        if (system)
            system->Dispose();
    }
};

// One lock for the system and both lists: enumerations and list reads of different threads
// never see a list half replaced.
std::mutex& StateLock()
{
    static std::mutex lock;
    return lock;
}

std::unique_ptr<Kelva::ISystem, SystemDeleter>& Sys()
{
    static std::unique_ptr<Kelva::ISystem, SystemDeleter> sys;
    return sys;
}

std::vector<Kelva::DeviceInfo>& LastDevices()
{
    static std::vector<Kelva::DeviceInfo> list;
    return list;
}

std::vector<Kelva::InterfaceInfo>& LastInterfaces()
{
    static std::vector<Kelva::InterfaceInfo> list;
    return list;
}

Kelva::ISystem* HeldSystem()
{
    if (!Sys())
        throw RUNTIME_EXCEPTION("No system: call SYS_Initialize first");
    return Sys().get();
}

void DisposeSystem()
{
    std::unique_ptr<Kelva::ISystem, SystemDeleter> held;
    {
        std::lock_guard<std::mutex> lock(StateLock());
        held = std::move(Sys());
    }
    held.reset();
}

} // namespace
} // namespace KelvaC

using namespace KelvaC;

KELVAC_FUNCTION(SYS_Initialize, (void),
    std::lock_guard<std::mutex> lock(StateLock());
    Kelva::ISystem* created = Kelva::CreateSystem();
    Sys().reset(created);)

// The state lock is held around calls that enter node maps; a node callback may run inside a
// map's lock. So inside a node call the whole dispose, the state lock included, runs once the
// outermost node call of the thread returned: the two locks are never taken in the other order.
KELVAC_FUNCTION(SYS_Dispose, (void),
    GENAPI_NAMESPACE::RunAfterNodeCalls(DisposeSystem);)

KELVAC_FUNCTION(SYS_EnumerateInterfaces, (void),
    std::lock_guard<std::mutex> lock(StateLock());
    std::vector<Kelva::InterfaceInfo> found = HeldSystem()->EnumerateInterfaces();
    LastInterfaces().swap(found);)

KELVAC_FUNCTION(SYS_GetInterfaceCount, (size_t* count),
    Out(count, "count");
    std::lock_guard<std::mutex> lock(StateLock());
    *count = LastInterfaces().size();)

KELVAC_FUNCTION(SYS_GetInterfaceByIndex, (size_t index, KelvaC_InterfaceInfo* info),
    Out(info, "info");
    std::lock_guard<std::mutex> lock(StateLock());
    const KelvaC::InterfaceInfo record = ToCInterfaceInfo(At(LastInterfaces(), index));
    *info = record;)

KELVAC_FUNCTION(SYS_GetInterfaceNodemap, (KelvaC_InterfaceInfo info, NodeMapHandle* nodeMap),
    Out(nodeMap, "nodeMap");
    const Kelva::InterfaceInfo value = ToCppInterfaceInfo(info);
    std::lock_guard<std::mutex> lock(StateLock());
    GENAPI_NAMESPACE::INodeMap& map = HeldSystem()->GetInterfaceNodeMap(value);
    *nodeMap = ToHandle(&map);)

KELVAC_FUNCTION(SYS_EnumerateDevices, (uint64_t timeout),
    std::lock_guard<std::mutex> lock(StateLock());
    std::vector<Kelva::DeviceInfo> found = HeldSystem()->EnumerateDevices(timeout);
    LastDevices().swap(found);)

KELVAC_FUNCTION(SYS_EnumerateDevicesByInterface, (KelvaC_InterfaceInfo info, uint64_t timeout),
    Kelva::InterfaceInfo value = ToCppInterfaceInfo(info);
    std::lock_guard<std::mutex> lock(StateLock());
    std::vector<Kelva::DeviceInfo> found = HeldSystem()->EnumerateDevices(value, timeout);
    LastDevices().swap(found);)

KELVAC_FUNCTION(SYS_EnumerateDevicesByInterfaces, (KelvaC_InterfaceInfo* interfaces, size_t count, uint64_t timeout),
    if (count > 0)
        Out(interfaces, "interfaces");
    std::vector<Kelva::InterfaceInfo> values = ToCppInterfaceInfoList(interfaces, count);
    std::lock_guard<std::mutex> lock(StateLock());
    std::vector<Kelva::DeviceInfo> found = HeldSystem()->EnumerateDevices(values, timeout);
    LastDevices().swap(found);)

KELVAC_FUNCTION(SYS_GetDeviceCount, (size_t* count),
    Out(count, "count");
    std::lock_guard<std::mutex> lock(StateLock());
    *count = LastDevices().size();)

KELVAC_FUNCTION(SYS_GetDeviceByIndex, (size_t index, KelvaC_DeviceInfo* info),
    Out(info, "info");
    std::lock_guard<std::mutex> lock(StateLock());
    const KelvaC::DeviceInfo record = ToCDeviceInfo(At(LastDevices(), index));
    *info = record;)

KELVAC_FUNCTION(SYS_CreateDevice, (KelvaC_DeviceInfo info, DeviceHandle* device),
    Out(device, "device");
    const Kelva::DeviceInfo value = ToCppDeviceInfo(info);
    std::lock_guard<std::mutex> lock(StateLock());
    Kelva::IDevice* created = HeldSystem()->CreateDevice(value);
    *device = created;)

KELVAC_FUNCTION(SYS_GetNodeMap, (NodeMapHandle* nodeMap),
    Out(nodeMap, "nodeMap");
    std::lock_guard<std::mutex> lock(StateLock());
    GENAPI_NAMESPACE::INodeMap& map = HeldSystem()->GetNodeMap();
    *nodeMap = ToHandle(&map);)
