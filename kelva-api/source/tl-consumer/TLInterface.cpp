/*
 * Answers questions about a host network interface and the cameras behind it by passing them
 * through m_wrapper to the producer. TLParent::UpdateChildren drives the listing: it refreshes the
 * producer's device list, reads the count, takes each ID and has the GEV class create a child for
 * an ID it does not hold yet. The information getters share one path: a lookup fetches a raw
 * InfoResult and a wrapper conversion gives it its type. Listing and device queries go through
 * m_handle, so the interface must be open for them.
 */
#include "TLInterface.h"

#include "GenTL.h"

#include <GCBase/GCException.h>

using namespace GENICAM_NAMESPACE;

namespace Kelva
{

TLInterface::TLInterface(ITLWrapper& wrapper, void* systemHandle, std::string id)
    : TLParent<TLDevice>(wrapper, systemHandle, std::move(id))
{
}

TLInterface::~TLInterface() = default;

// Runs inside TLModule::Open; the handle set here is the one Open then gives to the module's node
// map.
void TLInterface::DoOpen()
{
    CLog::Log(m_logger, LogPriorityDebug, "Opening %s interface..", m_id.c_str());
    m_handle = m_wrapper.TLOpenInterface(m_parentHandle, m_id);
}

void TLInterface::DoClose()
{
    CLog::Log(m_logger, LogPriorityDebug, "Closing %s interface..", m_id.c_str());
    m_wrapper.IFClose(m_handle);
    m_handle = nullptr;
}

void TLInterface::DoUpdateChildren(uint64_t timeoutMs)
{
    // The test stands outside Log because arguments are evaluated before the call: without a
    // logger the display name would still cost a producer query.
    if (m_logger)
        CLog::Log(m_logger, LogPriorityDebug, "Updating available TL device list under interface %s ..",
                  GetDisplayName().c_str());
    m_wrapper.IFUpdateDeviceList(m_handle, timeoutMs);
}

// UpdateChildren takes this count as the bound for GetChildID: 3 devices mean indices 0 to 2.
uint32_t TLInterface::GetNumChildren() const
{
    const uint32_t count = m_wrapper.IFGetNumDevices(m_handle);
    CLog::Log(m_logger, LogPriorityDebug, "%lu TL devices found.", static_cast<unsigned long>(count));
    return count;
}

std::string TLInterface::GetChildID(uint32_t index) const
{
    return m_wrapper.IFGetDeviceID(m_handle, index);
}

InfoResult TLInterface::GetInfo(int command) const
{
    // The interface has a handle of its own only while open. Closed, the same command goes to the
    // parent's handle with this ID, so the system must be open.
    if (m_open)
        return m_wrapper.IFGetInfo(m_handle, command);
    return m_wrapper.TLGetInterfaceInfo(m_parentHandle, m_id, command);
}

std::string TLInterface::GetDisplayName() const
{
    return m_wrapper.ToString(GetInfo(GenTL::INTERFACE_INFO_DISPLAYNAME));
}

std::string TLInterface::GetTlType() const
{
    return m_wrapper.ToString(GetInfo(GenTL::INTERFACE_INFO_TLTYPE));
}

InfoResult TLInterface::GetDeviceInfo(int command, const std::string& deviceId) const
{
    // There is no closed branch as in GetInfo. The wrapper takes the ID before the command, the
    // reverse of this method's order.
    return m_wrapper.IFGetDeviceInfo(m_handle, deviceId, command);
}

// Each use defines one string getter over GetDeviceInfo. A new one needs a line in this list and a
// declaration in the class.
#define KELVA_DEVICE_STRING(name, command)                                                                   \
    std::string TLInterface::name(const std::string& deviceId) const                                         \
    {                                                                                                        \
        return m_wrapper.ToString(GetDeviceInfo(command, deviceId));                                         \
    }
KELVA_DEVICE_STRING(GetDeviceVendor, GenTL::DEVICE_INFO_VENDOR)
KELVA_DEVICE_STRING(GetDeviceModel, GenTL::DEVICE_INFO_MODEL)
KELVA_DEVICE_STRING(GetDeviceTlType, GenTL::DEVICE_INFO_TLTYPE)
KELVA_DEVICE_STRING(GetDeviceDisplayName, GenTL::DEVICE_INFO_DISPLAYNAME)
KELVA_DEVICE_STRING(GetDeviceUserDefinedName, GenTL::DEVICE_INFO_USER_DEFINED_NAME)
KELVA_DEVICE_STRING(GetDeviceSerialNumber, GenTL::DEVICE_INFO_SERIAL_NUMBER)
KELVA_DEVICE_STRING(GetDeviceVersion, GenTL::DEVICE_INFO_VERSION)
#undef KELVA_DEVICE_STRING

int32_t TLInterface::GetDeviceAccessStatus(const std::string& deviceId) const
{
    return m_wrapper.ToInt32(GetDeviceInfo(GenTL::DEVICE_INFO_ACCESS_STATUS, deviceId));
}

TLInterfaceGEV::~TLInterfaceGEV() = default;

// The device receives m_handle as its parent handle, so it has to be created while the interface
// is open.
std::shared_ptr<TLDevice> TLInterfaceGEV::CreateChild(const std::string& deviceId) const
{
    if (m_logger)
        CLog::Log(m_logger, LogPriorityDebug, "Creating %s device instance..", GetDeviceDisplayName(deviceId).c_str());
    return std::make_shared<TLDeviceGEV>(m_wrapper, m_handle, deviceId);
}

// Interface and device queries number their values separately: 5483 yields the static IP flag here
// but the gateway in GetDeviceGateway, so a number cannot be carried from one group to the other.
uint32_t TLInterfaceGEV::GetIpAddress() const { return m_wrapper.ToUint32(GetInfo(5480)); }
uint64_t TLInterfaceGEV::GetMacAddress() const { return m_wrapper.ToUint64(GetInfo(5481)); }
uint32_t TLInterfaceGEV::GetSubnetMask() const { return m_wrapper.ToUint32(GetInfo(5482)); }
bool TLInterfaceGEV::GetConfigStaticIp() const { return m_wrapper.ToBool(GetInfo(5483)); }
bool TLInterfaceGEV::GetConfigDhcp() const { return m_wrapper.ToBool(GetInfo(5484)); }
uint32_t TLInterfaceGEV::GetDeviceIpAddress(const std::string& id) const
{
    return m_wrapper.ToUint32(GetDeviceInfo(5480, id));
}
uint64_t TLInterfaceGEV::GetDeviceMacAddress(const std::string& id) const
{
    return m_wrapper.ToUint64(GetDeviceInfo(5481, id));
}
uint32_t TLInterfaceGEV::GetDeviceSubnetMask(const std::string& id) const
{
    return m_wrapper.ToUint32(GetDeviceInfo(5482, id));
}
// The device numbers have a gateway entry that the interface getters lack, which puts the static
// IP flag at 5484 here and 5483 there.
uint32_t TLInterfaceGEV::GetDeviceGateway(const std::string& id) const
{
    return m_wrapper.ToUint32(GetDeviceInfo(5483, id));
}
bool TLInterfaceGEV::GetDeviceConfigStaticIp(const std::string& id) const
{
    return m_wrapper.ToBool(GetDeviceInfo(5484, id));
}
bool TLInterfaceGEV::GetDeviceConfigDhcp(const std::string& id) const
{
    return m_wrapper.ToBool(GetDeviceInfo(5485, id));
}

} // namespace Kelva
