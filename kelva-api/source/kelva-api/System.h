// System: the ISystem over one transport system module; enumeration of interfaces and cameras,
// device creation, node maps.
#pragma once

#include "ObjectCallGate.h"
#include "LibraryFactory.h"
#include "ISystem.h"
#include "TLSystem.h"

#include <Log/CLog.h>

#include <memory>
#include <mutex>
#include <vector>

namespace Kelva
{

// Held by CreateSystem for its whole run.
std::mutex& instance_lock();

class System : public ISystem
{
public:
    System(std::shared_ptr<TLSystem> system, ILibraryFactory& libraryFactory);
    ~System() override;

    void Dispose() override;
    std::vector<DeviceInfo> EnumerateDevices(uint64_t timeout) override;
    std::vector<DeviceInfo> EnumerateDevices(InterfaceInfo itfInfo, uint64_t timeout) override;
    std::vector<DeviceInfo> EnumerateDevices(std::vector<InterfaceInfo> itfInfos, uint64_t timeout) override;
    IDevice* CreateDevice(DeviceInfo devInfo) override;
    GenApi::INodeMap& GetNodeMap() const override;
    std::vector<InterfaceInfo> EnumerateInterfaces() override;
    GenApi::INodeMap& GetInterfaceNodeMap(InterfaceInfo itfInfo) override;

    TLSystem& GetTransportSystem() { return *m_system; }

private:
    std::vector<DeviceInfoData>
    DoEnumerateDevices(const std::vector<std::shared_ptr<TLInterface>>& interfaces, uint64_t timeout);
    InterfaceInfoData DescribeInterface(TLInterface& iface);
    std::string NameOf(TLInterface& iface) const;
    void Log(int priority, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    // Ends the devices this system made (those disposed already are left alone).
    void EndDevices();

    ILibraryFactory& m_libraryFactory;
    std::shared_ptr<TLSystem> m_system;
    GENICAM_NAMESPACE::Logger_t m_logger;
    std::shared_ptr<ObjectCallGate> m_calls = std::make_shared<ObjectCallGate>();
    std::mutex m_devicesMutex;
    std::vector<DeviceEnd> m_deviceEnds;
};

} // namespace Kelva
