#include "System.h"

#include "ConversionFactory.h"
#include "DeferredDisposes.h"
#include "InfoBridge.h"
#include "ServiceLocator.h"
#include "TestPausePoint.h"
#include "TLWrapper.h"
#include "ToString.h"

#include <GCBase/GCException.h>

#include <algorithm>
#include <cstdarg>

using namespace GENICAM_NAMESPACE;

namespace Kelva
{

std::mutex& instance_lock()
{
    static std::mutex lock;
    return lock;
}

namespace
{

const char* const kSystemDisposed = "the system was disposed";
const char* const kOpenedAgainTooEarly = "the device of this camera was disposed inside a callback on this "
                                         "thread and still holds the camera until "
                                         "that callback returned; open the camera again after that";

// The one wrapper and factories of the process, made by the first CreateSystem. They live as long
// as the process and are never destroyed: a thread of the library that a program left running (the
// event thread of a device it never disposed) may still use them while the process exits.
TLWrapper* g_wrapper = nullptr;
EventListenerFactory* g_listenerFactory = nullptr;
LibraryFactory* g_libraryFactory = nullptr;

} // namespace

ISystem* CreateSystem()
{
    std::lock_guard<std::mutex> guard(instance_lock());
    FreeServiceLocator& registry = FreeServiceLocator::Get();
    IImageFactory& imageFactory = registry.Resolve<IImageFactory>();
    registry.Resolve<IUnpackerFactory>();
    registry.Resolve<IDemosaicerFactory>();
    registry.Resolve<FormatConversionLookup>();
    if (!g_wrapper)
        g_wrapper = new TLWrapper();
    std::shared_ptr<TLSystem> system = std::make_shared<TLSystem>(*g_wrapper);
    if (!g_libraryFactory)
    {
        g_listenerFactory = new EventListenerFactory();
        g_libraryFactory = new LibraryFactory(imageFactory, *g_listenerFactory);
    }
    return new System(system, *g_libraryFactory);
}

System::System(std::shared_ptr<TLSystem> system, ILibraryFactory& libraryFactory)
    : m_libraryFactory(libraryFactory), m_system(std::move(system)), m_logger(CLog::GetLogger("KELVA_API"))
{
    m_system->Open();
}

System::~System()
{
    // The system's calls in progress on other threads return first; later ones are refused.
    m_calls->End(kSystemDisposed);
    m_calls->WaitForOthers();
    // A device dispose that a node callback deferred on another thread runs on the transport
    // this closes: it goes first.
    DeferredDisposes::Get().WaitForDevices();
    EndDevices();
    // Node calls in progress on other threads finish first; later ones fail with this text. The
    // maps stay allocated, refusing, until the end of this dispose.
    RetiredNodeMaps retired;
    for (const std::shared_ptr<TLInterface>& iface : m_system->GetChildren())
        if (iface)
            iface->RetireNodeMaps(kSystemDisposed, retired);
    m_system->RetireNodeMaps(kSystemDisposed, retired);
    try
    {
        if (m_system->IsOpen())
            m_system->Close();
    }
    catch (...)
    {
        Log(LogPriorityError, "Critical error on TL system destruction. Invalid TL system closing. ");
    }
    m_system.reset();
    // Last: the retired maps. Their teardown makes no call into the closed modules (a map's port
    // only holds a handle); a test of ends makes its calls just before.
    TestPausePoint("system dispose");
    retired.clear();
}

// From a node callback the map that fired it is still walked: the dispose runs once the
// outermost node call of this thread returned.
void System::Dispose()
{
    GenApi::RunAfterNodeCalls([this] { delete this; });
}

// A device left undisposed stays an object its owner frees, but it is done with: its calls in
// progress return before the transport closes, and later ones are refused with the system's text.
void System::EndDevices()
{
    std::vector<DeviceEnd> ends;
    {
        std::lock_guard<std::mutex> lock(m_devicesMutex);
        ends.swap(m_deviceEnds);
    }
    for (const DeviceEnd& end : ends)
        end(kSystemDisposed);
}

void System::Log(int priority, const char* format, ...) const
{
    if (!m_logger || !CLog::Exist(""))
        return;
    va_list args;
    va_start(args, format);
    CLog::LogV(m_logger, priority, format, args);
    va_end(args);
}

InterfaceInfoData System::DescribeInterface(TLInterface& iface)
{
    InterfaceInfoData record;
    try
    {
        record.DisplayName = iface.GetDisplayName().c_str();
        record.ID = iface.GetID().c_str();
        if (auto* gev = dynamic_cast<TLInterfaceGEV*>(&iface))
        {
            record.IpAddress = gev->GetIpAddress();
            record.MacAddress = gev->GetMacAddress();
            record.SubnetMask = gev->GetSubnetMask();
            // Linux does not tell whether an adapter's address is static or from DHCP: the flags
            // stay false and that is no fault worth a warning.
            try
            {
                record.ConfigStaticIp = gev->GetConfigStaticIp();
                record.ConfigDhcp = gev->GetConfigDhcp();
            }
            catch (const RuntimeException& e)
            {
                Log(LogPriorityDebug, "Interface IP configuration flags unavailable: %s", e.GetDescription());
            }
        }
    }
    catch (const GenericException&)
    {
        Log(LogPriorityWarning, "Unable to get interface info");
    }
    return record;
}

std::vector<InterfaceInfo> System::EnumerateInterfaces()
{
    const ObjectCallGate::Call call(m_calls);
    m_system->UpdateChildren(0);
    std::vector<InterfaceInfoData> records;
    for (const std::shared_ptr<TLInterface>& iface : m_system->GetChildren())
        records.push_back(DescribeInterface(*iface));
    return InfoBridge::ToApiData(records);
}

std::vector<DeviceInfo> System::EnumerateDevices(uint64_t timeout)
{
    const ObjectCallGate::Call call(m_calls);
    m_system->UpdateChildren(0);
    Log(LogPriorityInfo, "Device enumeration started across all interfaces");
    std::vector<DeviceInfoData> records = DoEnumerateDevices(m_system->GetChildren(), timeout);
    return InfoBridge::ToApiData(records);
}

std::vector<DeviceInfo> System::EnumerateDevices(InterfaceInfo itfInfo, uint64_t timeout)
{
    return EnumerateDevices(std::vector<InterfaceInfo>{itfInfo}, timeout);
}

std::vector<DeviceInfo> System::EnumerateDevices(std::vector<InterfaceInfo> itfInfos, uint64_t timeout)
{
    const ObjectCallGate::Call call(m_calls);
    m_system->UpdateChildren(0);
    Log(LogPriorityInfo, "Device enumeration started on %lu interfaces",
        static_cast<unsigned long>(itfInfos.size()));
    std::vector<std::shared_ptr<TLInterface>> interfaces;
    for (const InterfaceInfo& info : itfInfos)
    {
        std::shared_ptr<TLInterface> iface = m_system->GetChildByID(info.ID().c_str());
        if (!iface)
        {
            Log(LogPriorityInfo, "Unable to find interface with specified ID.");
            throw INVALID_ARGUMENT_EXCEPTION("Unable to find interface with specified ID.");
        }
        interfaces.push_back(iface);
    }
    std::vector<DeviceInfoData> records = DoEnumerateDevices(interfaces, timeout);
    return InfoBridge::ToApiData(records);
}

std::vector<DeviceInfoData>
System::DoEnumerateDevices(const std::vector<std::shared_ptr<TLInterface>>& interfaces, uint64_t timeout)
{
    if (timeout == 0)
        timeout = 500;
    Log(LogPriorityDebug, "Enumeration timeout set to %llu milliseconds",
        static_cast<unsigned long long>(timeout));
    std::vector<DeviceInfoData> records;
    for (const std::shared_ptr<TLInterface>& iface : interfaces)
    {
        const bool wasOpen = iface->IsOpen();
        if (!wasOpen)
            iface->Open();
        iface->UpdateChildren(timeout);
        for (const std::shared_ptr<TLDevice>& device : iface->GetChildren())
        {
            DeviceInfoData record;
            record.ParentInterface = DescribeInterface(*iface);
            try
            {
                record.ID = device->GetID().c_str();
                record.Vendor = device->GetVendor().c_str();
                record.Model = device->GetModel().c_str();
                record.TLType = device->GetTlType().c_str();
                record.DisplayName = device->GetDisplayName().c_str();
                record.AccessStatus = static_cast<DeviceAccessStatus>(device->GetAccessStatus());
                record.UserDefinedName = device->GetUserDefinedName().c_str();
                record.SerialNumber = device->GetSerialNumber().c_str();
                record.Version = device->GetVersion().c_str();
                if (auto* gev = dynamic_cast<TLDeviceGEV*>(device.get()))
                {
                    record.IpAddress = gev->GetIpAddress();
                    record.MacAddress = gev->GetMacAddress();
                    record.SubnetMask = gev->GetSubnetMask();
                    record.DefaultGateway = gev->GetGateway();
                    if (device->IsOpen())
                    {
                        record.ConfigStaticIp = gev->GetConfigStaticIp();
                        record.ConfigDhcp = gev->GetConfigDhcp();
                    }
                    else
                    {
                        Log(LogPriorityWarning, "IP configuration info unavailable.");
                    }
                }
            }
            catch (const GenericException&)
            {
                Log(LogPriorityWarning, "Unable to get device info");
            }
            Log(LogPriorityInfo, "-------------------------------------------");
            Log(LogPriorityInfo, "New device found:");
            Log(LogPriorityInfo, "ID: %s", record.ID.c_str());
            if (!record.SerialNumber.empty())
                Log(LogPriorityInfo, "Serial number: %s", record.SerialNumber.c_str());
            if (!record.UserDefinedName.empty())
                Log(LogPriorityInfo, "User-defined name: %s", record.UserDefinedName.c_str());
            if (!record.Model.empty())
                Log(LogPriorityInfo, "Model: %s", record.Model.c_str());
            if (record.IpAddress != 0)
                Log(LogPriorityInfo, "IP Address: %s", AddressToString(record.IpAddress).c_str());
            if (record.AccessStatus != DeviceAccessStatus::AvailableReadWrite)
                Log(LogPriorityWarning, "Potentially misconfigured and uninitializable!");
            Log(LogPriorityInfo, "-------------------------------------------");
            records.push_back(record);
        }
        if (!wasOpen && iface->GetChildren().empty())
            iface->Close();
    }
    Log(LogPriorityInfo, "%lu total devices found.", static_cast<unsigned long>(records.size()));
    return records;
}

// The interface's display name for a log line; asked only when there is a log to write.
std::string System::NameOf(TLInterface& iface) const
{
    if (!m_logger || !CLog::Exist(""))
        return std::string();
    try
    {
        return iface.GetDisplayName();
    }
    catch (const GenericException&)
    {
        return iface.GetID();
    }
}

IDevice* System::CreateDevice(DeviceInfo devInfo)
{
    const ObjectCallGate::Call call(m_calls);
    const std::vector<std::shared_ptr<TLInterface>> interfaces = m_system->GetChildren();
    const std::string id = devInfo.ID().c_str();
    // A dispose this thread asked for inside a callback keeps the camera open until that
    // callback returned: opening it here could only fail as "in use".
    if (DeferredDisposes::Get().PendingHere(id))
        throw ACCESS_EXCEPTION("%s", kOpenedAgainTooEarly);
    // Still open until a dispose a node callback deferred on another thread has run.
    DeferredDisposes::Get().WaitForDevice(id);
    for (const std::shared_ptr<TLInterface>& iface : interfaces)
    {
        const bool wasOpen = iface->IsOpen();
        if (!wasOpen)
            iface->Open();
        std::shared_ptr<TLDevice> device = iface->GetChildByID(id);
        if (device)
        {
            Log(LogPriorityDebug, "%s found by interface %s", devInfo.SerialNumber().c_str(),
                NameOf(*iface).c_str());
            IDevice* created = m_libraryFactory.CreateDevice(device, iface);
            if (auto* made = dynamic_cast<Device*>(created))
            {
                std::lock_guard<std::mutex> lock(m_devicesMutex);
                m_deviceEnds.erase(std::remove_if(m_deviceEnds.begin(), m_deviceEnds.end(),
                                                  [](const DeviceEnd& end) { return end.DeviceGone(); }),
                                   m_deviceEnds.end());
                m_deviceEnds.push_back(made->EndWithSystem());
            }
            return created;
        }
        Log(LogPriorityDebug, "No matching device found by interface %s", NameOf(*iface).c_str());
        if (!wasOpen)
            iface->Close();
    }
    Log(LogPriorityWarning, "Device %s not found", devInfo.SerialNumber().c_str());
    return nullptr;
}

GenApi::INodeMap& System::GetNodeMap() const
{
    const ObjectCallGate::Call call(m_calls);
    return *m_system->GetNodeMap();
}

GenApi::INodeMap& System::GetInterfaceNodeMap(InterfaceInfo itfInfo)
{
    const ObjectCallGate::Call call(m_calls);
    std::shared_ptr<TLInterface> iface = m_system->GetChildByID(itfInfo.ID().c_str());
    if (!iface)
        throw INVALID_ARGUMENT_EXCEPTION("Unable to find interface with specified ID.");
    if (!iface->IsOpen())
        iface->Open();
    return *iface->GetNodeMap();
}

} // namespace Kelva
