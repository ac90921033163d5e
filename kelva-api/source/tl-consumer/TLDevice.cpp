/*
 * Opens one camera through its parent interface and keeps three linked things for it: the device
 * handle, the remote port fetched from that handle, and the node map built on that port.
 * Information getters go through GetInfo, which picks the device or the interface as the source
 * depending on whether the device is open. Remote device events need EnableRemoteDeviceEvent
 * before a wait, because it supplies both the event handle and the buffer size the waits use. Data
 * streams are listed from the open device and created with its handle.
 */
#include "TLDevice.h"

#include "GenTL.h"

#include <GCBase/GCException.h>

using namespace GENICAM_NAMESPACE;

namespace Kelva
{

TLDevice::TLDevice(ITLWrapper& wrapper, void* interfaceHandle, std::string id)
    : TLParent<TLDatastream>(wrapper, interfaceHandle, std::move(id))
{
}

TLDevice::~TLDevice() = default;

void TLDevice::DoOpen()
{
    Open(GenTL::DEVICE_ACCESS_CONTROL);
}

void TLDevice::Open(int accessFlags)
{
    if (m_logger)
        CLog::Log(m_logger, LogPriorityDebug, "Opening %s device..", GetDisplayName().c_str());
    // The order matters: the port is asked of the handle just opened, and the node map is built on
    // that port.
    m_handle = m_wrapper.IFOpenDevice(m_parentHandle, m_id, accessFlags);
    m_remotePort = m_wrapper.DevGetPort(m_handle);
    m_remoteNodemap.reset(new TLNodemap(m_wrapper, m_remotePort));
}

void TLDevice::DoClose()
{
    if (m_logger)
    {
        std::string name;
        // The name is wanted only for the log, and its query can raise, so the stored ID stands in
        // and the close still goes ahead.
        try
        {
            name = GetDisplayName();
        }
        catch (const GenericException&)
        {
            name = m_id;
        }
        CLog::Log(m_logger, LogPriorityDebug, "Closing %s device..", name.c_str());
    }
    m_wrapper.DevClose(m_handle);
    m_handle = nullptr;
    m_remotePort = nullptr;
    m_nodemap.reset();
    m_remoteNodemap.reset();
    m_remoteEvent = nullptr;
    m_eventSize = 0;
}

// Hands the remote node map over to the caller's list after marking it with the text. The move
// leaves m_remoteNodemap null, so later requests for it raise the "not open" error, and a second
// call adds no remote map.
void TLDevice::RetireNodeMaps(const char* text, RetiredNodeMaps& retired)
{
    TLModule::RetireNodeMaps(text, retired);
    if (!m_remoteNodemap)
        return;
    m_remoteNodemap->Retire(text);
    retired.push_back(std::move(m_remoteNodemap));
}

GenApi::INodeMap* TLDevice::GetRemoteDeviceNodeMap()
{
    if (!m_remoteNodemap)
        throw LOGICAL_ERROR_EXCEPTION("Device %s is not open: it has no remote nodemap.", m_id.c_str());
    return m_remoteNodemap->GetNodeMap();
}

GenApi::CNodeMapRef TLDevice::CreateChunkNodemap()
{
    if (!m_remoteNodemap)
        throw LOGICAL_ERROR_EXCEPTION("Device %s is not open: it has no remote nodemap.", m_id.c_str());
    return m_remoteNodemap->CreateSubNodemap("ChunkDataControl");
}

void TLDevice::EnableRemoteDeviceEvent()
{
    CLog::Log(m_logger, LogPriorityDebug, "Registering the event of type REMOTE DEVICE to TL.. ");
    m_remoteEvent = m_wrapper.GCRegisterEvent(m_handle, GenTL::EVENT_REMOTE_DEVICE);
    // Asked once per registration; each wait then requests this many bytes, so any event of this
    // kind fits.
    m_eventSize = m_wrapper.ToSizet(m_wrapper.EventGetInfo(m_remoteEvent, GenTL::EVENT_SIZE_MAX));
}

bool TLDevice::TolerantWaitForRemoteDeviceEvent(unsigned long timeoutMs, std::vector<uint8_t>& data,
                                                unsigned long& eventId)
{
    // An empty result leaves data and eventId as the caller passed them.
    std::optional<EventData> received = m_wrapper.TimeoutTolerantEventGetData(m_remoteEvent, timeoutMs, m_eventSize);
    if (!received)
        return false;
    // The ID is read before the move below, which empties the received vector. The query gets the
    // filled size, while data keeps the full requested length.
    eventId = m_wrapper.ToUint64(m_wrapper.EventGetDataInfo(m_remoteEvent, received->first.data(), received->second,
                                                            GenTL::EVENT_DATA_NUMID));
    data = std::move(received->first);
    return true;
}

// Has no "nothing arrived" result: a wait that fails leaves through the exception from
// EventGetData, with both outputs unchanged.
void TLDevice::WaitForRemoteDeviceEvent(unsigned long timeoutMs, std::vector<uint8_t>& data, unsigned long& eventId)
{
    EventData received = m_wrapper.EventGetData(m_remoteEvent, timeoutMs, m_eventSize);
    eventId = m_wrapper.ToUint64(
        m_wrapper.EventGetDataInfo(m_remoteEvent, received.first.data(), received.second, GenTL::EVENT_DATA_NUMID));
    data = std::move(received.first);
}

void TLDevice::DisableRemoteDeviceEvent()
{
    CLog::Log(m_logger, LogPriorityDebug, "Unregistering the event of type REMOTE DEVICE from TL.. ");
    m_wrapper.GCUnregisterEvent(m_handle, GenTL::EVENT_REMOTE_DEVICE);
    m_remoteEvent = nullptr;
    m_eventSize = 0;
}

InfoResult TLDevice::GetInfo(int command) const
{
    // An open device answers for itself; otherwise the interface is asked by device ID, so the
    // getters below also work before opening.
    if (m_open)
        return m_wrapper.DevGetInfo(m_handle, command);
    return m_wrapper.IFGetDeviceInfo(m_parentHandle, m_id, command);
}

std::string TLDevice::GetVendor() const { return m_wrapper.ToString(GetInfo(GenTL::DEVICE_INFO_VENDOR)); }
std::string TLDevice::GetModel() const { return m_wrapper.ToString(GetInfo(GenTL::DEVICE_INFO_MODEL)); }
std::string TLDevice::GetTlType() const { return m_wrapper.ToString(GetInfo(GenTL::DEVICE_INFO_TLTYPE)); }
std::string TLDevice::GetDisplayName() const { return m_wrapper.ToString(GetInfo(GenTL::DEVICE_INFO_DISPLAYNAME)); }
std::string TLDevice::GetUserDefinedName() const
{
    return m_wrapper.ToString(GetInfo(GenTL::DEVICE_INFO_USER_DEFINED_NAME));
}
std::string TLDevice::GetSerialNumber() const { return m_wrapper.ToString(GetInfo(GenTL::DEVICE_INFO_SERIAL_NUMBER)); }
std::string TLDevice::GetVersion() const { return m_wrapper.ToString(GetInfo(GenTL::DEVICE_INFO_VERSION)); }
int32_t TLDevice::GetAccessStatus() const { return m_wrapper.ToInt32(GetInfo(GenTL::DEVICE_INFO_ACCESS_STATUS)); }
uint64_t TLDevice::GetTimestampFrequency() const
{
    return m_wrapper.ToUint64(GetInfo(GenTL::DEVICE_INFO_TIMESTAMP_FREQUENCY));
}

// Nothing to refresh: the stream count and IDs are asked of the producer on every call.
void TLDevice::DoUpdateChildren(uint64_t) {}

uint32_t TLDevice::GetNumChildren() const
{
    const uint32_t count = m_wrapper.DevGetNumDataStreams(m_handle);
    CLog::Log(m_logger, LogPriorityDebug, "%lu TL datastream found.", static_cast<unsigned long>(count));
    return count;
}

std::string TLDevice::GetChildID(uint32_t index) const
{
    std::string id = m_wrapper.DevGetDataStreamID(m_handle, index);
    CLog::Log(m_logger, LogPriorityDebug, "%s TL datastream found.", id.c_str());
    return id;
}

std::shared_ptr<TLDatastream> TLDevice::CreateChild(const std::string& id) const
{
    CLog::Log(m_logger, LogPriorityDebug, "Creating %s datastream instance..", id.c_str());
    // The stream stores the current device handle as its parent and opens itself with it later, so
    // the device must be open by now.
    return std::make_shared<TLDatastream>(m_wrapper, m_handle, id);
}

TLDeviceGEV::~TLDeviceGEV() = default;

// These commands are passed as plain numbers, and each conversion must match the type the producer
// reports for its command.
uint32_t TLDeviceGEV::GetIpAddress() const { return m_wrapper.ToUint32(GetInfo(5480)); }
uint64_t TLDeviceGEV::GetMacAddress() const { return m_wrapper.ToUint64(GetInfo(5481)); }
uint32_t TLDeviceGEV::GetSubnetMask() const { return m_wrapper.ToUint32(GetInfo(5482)); }
uint32_t TLDeviceGEV::GetGateway() const { return m_wrapper.ToUint32(GetInfo(5483)); }
bool TLDeviceGEV::GetConfigStaticIp() const { return m_wrapper.ToBool(GetInfo(5484)); }
bool TLDeviceGEV::GetConfigDhcp() const { return m_wrapper.ToBool(GetInfo(5485)); }

} // namespace Kelva
