/*
 * Opens one camera through the GEV library, serves its information and registers, and routes the
 * library's callbacks back to the right object. Everything is keyed by a camera number borrowed
 * from the pool, so Connect takes the number first and Disconnect gives it back last. In between,
 * Connect initialises the library, opens the stream channel, tunes the transfer and starts
 * watching the connection; Disconnect takes this down in reverse. Callbacks carry only the number,
 * so two static maps, each with its own mutex, lead from it to the device. The connection
 * structure holds its addresses in network byte order, the tag in host order.
 */
#include "GEVLocalDeviceKelva.h"

#include "ErrorHandling.h"
#include "GEVDataStreamKelva.h"
#include "GEVRemoteDeviceKelva.h"
#include "InfoCommandHandling.h"
#include "RegisterMaps.h"

#include <arpa/inet.h>

#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

namespace GenTLCore
{
namespace Kelva
{

using namespace GenTL;

namespace
{

// From the library's camera number to the device whose event engine runs.
std::mutex cam_map_mutex;
// The maps are never destroyed: devices may still be closed by exit handlers (the C API's
// static system, the protocol library's exit hook) after function-local statics are gone.
std::map<uint8_t, GEVLocalDeviceKelva*>& CamMap()
{
    static auto* map = new std::map<uint8_t, GEVLocalDeviceKelva*>;
    return *map;
}

void GevEventCallback(uint8_t camera, GEV_EVENT event)
{
    GEVLocalDeviceKelva::GevEventCallbackImpl(camera, event);
}

// From the library's camera number to the open device that hears of its connection failing.
std::mutex watch_map_mutex;
std::map<uint8_t, GEVLocalDeviceKelva*>& WatchMap()
{
    static auto* map = new std::map<uint8_t, GEVLocalDeviceKelva*>;
    return *map;
}

// The lock is held during the report, so UnwatchConnection, which needs the same mutex, cannot
// finish and let the device go while it is still in use here. The mutex is not recursive: code run
// from the report must not watch or unwatch a connection on this thread.
void ConnectionCallback(uint8_t camera, uint8_t)
{
    std::lock_guard<std::mutex> guard(watch_map_mutex);
    auto entry = WatchMap().find(camera);
    if (entry != WatchMap().end())
        entry->second->ReportConnectionFailure();
}

// Writes the high byte first, as the network format wants, whatever the host's byte order: 0x00C2
// becomes 00 C2.
void PutU16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// The high half goes first, so 0x12345678 is stored as 12 34 56 78.
void PutU32(uint8_t* p, uint32_t v)
{
    PutU16(p, static_cast<uint16_t>(v >> 16));
    PutU16(p + 2, static_cast<uint16_t>(v));
}

// Turns a library status into the code that the caller returns directly. A null line leaves out
// the extra log entry.
int32_t Failure(GEV_STATUS status, const char* line)
{
    if (line)
        KELVA_GEV_LOG("LowLevel", TLLogError, line);
    return GevErrorHelper::Report(static_cast<uint16_t>(status));
}

int32_t RefuseWidth(uint32_t value, unsigned bits, const char* feature)
{
    std::ostringstream text;
    text << feature << ": the value " << value << " does not fit the register's " << bits << " bits.";
    return RecordError(GC_ERR_INVALID_VALUE, text.str());
}

} // namespace

// Rebuilds the network packet from the fields the library has already decoded. The fixed part is
// an 8-byte command header plus the event header, 24 bytes in all or 32 with extended ids; 10
// bytes of event data therefore give 34 or 42 bytes.
std::vector<uint8_t> BuildEventPacket(const GEV_EVENT& event)
{
    // The camera's description places event data after the event header of the camera's own ID
    // mode (16 bytes, or 24 with extended ids), so the packet keeps the form the camera sent.
    const bool extended = event.extended_ids != 0;
    const size_t header = extended ? 32 : 24;
    // A length that comes without a data pointer counts as no data. This keeps the copy at the end
    // from reading through null and selects the command code for an event without data.
    const size_t data_length = event.data ? event.data_length : 0;
    std::vector<uint8_t> packet(header + data_length, 0);
    packet[0] = 0x42;
    packet[1] = extended ? 0x10 : 0x00;
    PutU16(&packet[2], data_length ? 0x00C2 : 0x00C0);
    // The length field leaves out the first 8 bytes: 24 - 8 = 16 for a plain event without data,
    // 32 - 8 + 10 = 34 for an extended one with 10 bytes.
    PutU16(&packet[4], static_cast<uint16_t>(header - 8 + data_length));
    PutU16(&packet[6], 1);
    PutU16(&packet[8], 0); // event size (extended) or reserved
    PutU16(&packet[10], event.event_id);
    // The stream channel index is copied as it stood in the received packet.
    std::memcpy(&packet[12], &event.stream_channel, 2);
    // This is the offset of the timestamp, which follows the block id. A plain packet has a 16-bit
    // id at 14, so the timestamp starts at 16; an extended one has a 64-bit id at 16, so it starts
    // at 24. The plain form keeps only the low 16 bits of the id: 0x12345 is stored as 0x2345.
    size_t at = 16;
    if (extended)
    {
        PutU32(&packet[16], static_cast<uint32_t>(event.block_id >> 32));
        PutU32(&packet[20], static_cast<uint32_t>(event.block_id));
        at = 24;
    }
    else
        PutU16(&packet[14], static_cast<uint16_t>(event.block_id));
    PutU32(&packet[at], static_cast<uint32_t>(event.timestamp >> 32));
    PutU32(&packet[at + 4], static_cast<uint32_t>(event.timestamp));
    if (data_length)
        std::memcpy(&packet[header], event.data, data_length);
    return packet;
}

GEVLocalDeviceKelva::GEVLocalDeviceKelva(const SharedPointer<GEVDeviceTagKelva>& tag, SharedPointer<IndexProvider> pool_)
    : GenTLLocalDevice(SharedPointer<DeviceTag>(tag)), gev_tag(tag), pool(pool_)
{
}

GEVLocalDeviceKelva::~GEVLocalDeviceKelva()
{
    {
        // The inner scope releases this mutex before UnwatchConnection takes the other one, so the
        // two are never held together here.
        std::lock_guard<std::mutex> guard(cam_map_mutex);
        auto entry = CamMap().find(index);
        // The number may meanwhile belong to another device, whose entry has to stay; hence the
        // comparison with this.
        if (entry != CamMap().end() && entry->second == this)
            CamMap().erase(entry);
    }
    UnwatchConnection();
    // Zero means that no number is held. The number goes back after both maps have dropped this
    // device, so its next holder does not meet a leftover entry.
    if (index != 0 && pool)
        pool->GiveBackIndex(index);
}

GEVDeviceTagKelva* GEVLocalDeviceKelva::GetGevTag() const
{
    return gev_tag.Get();
}

SharedPointer<GenTLRemoteDeviceEvent> GEVLocalDeviceKelva::CreateRemoteDeviceEvent()
{
    return SharedPointer<GenTLRemoteDeviceEvent>(new GenTLRemoteDeviceEventGEV());
}

SharedPointer<GenTLRemoteDevice> GEVLocalDeviceKelva::CreateRemoteDevice()
{
    // The remote device shares the memory object that Connect creates and Disconnect drops, so
    // this has to run while the device is connected.
    return SharedPointer<GenTLRemoteDevice>(new GEVRemoteDeviceKelva(GetTag(), memory));
}

std::vector<SharedPointer<GenTLDataStream>> GEVLocalDeviceKelva::CreateDataStreams()
{
    SharedPointer<GEVStreamTagKelva> tag(new GEVStreamTagKelva(gev_tag->GetUniqueString()));
    // The stream is handed the camera number and the address of the connection member as Connect
    // left them, so it too belongs after a successful Connect.
    return {SharedPointer<GenTLDataStream>(new GEVDataStreamKelva(tag, index, config, &connection, memory))};
}

// Rebuilds the whole structure from the tag and the configuration on each Connect. A control port
// written earlier through register 13004 is therefore replaced.
void GEVLocalDeviceKelva::UpdateConnectionParams()
{
    std::memset(&connection, 0, sizeof connection);
    connection.AdapterIP = htonl(gev_tag->GetAdapterIPAddress());
    connection.AdapterMask = htonl(gev_tag->GetAdapterMask());
    connection.IP_CANCam = htonl(gev_tag->GetIPAddress());
    const std::string name = gev_tag->GetAdapterName();
    std::memcpy(connection.AdapterName, name.data(), std::min(name.size(), sizeof connection.AdapterName - 1));
    connection.AdapterName[sizeof connection.AdapterName - 1] = '\0';
    if (config.automatic_ports)
    {
        connection.PortData = 0;
        connection.PortCtrl = 0;
        connection.PortMessage = 0;
    }
    else
    {
        connection.PortData = 49150;
        connection.PortCtrl = 49149;
        connection.PortMessage = 49151;
    }
}

void GEVLocalDeviceKelva::WatchConnection()
{
    // Cleared on each Connect, so that a device opened again can report a new failure.
    failure_reported = false;
    {
        std::lock_guard<std::mutex> guard(watch_map_mutex);
        // The map entry is made before the callback is installed; a callback that found no entry
        // would drop the failure silently.
        WatchMap()[index] = this;
    }
    GEVSetConnectionCallback(index, &ConnectionCallback);
    // A failure before the callback was in place is reported all the same.
    uint8_t status = 0, setup = 0;
    // The callback may report the same failure at the same moment from another thread; the flag in
    // ReportConnectionFailure lets only one of the two through.
    if (GEVGetConnectionStatus(index, &status, &setup) == 0 && status == GEV_CONNECTION_FAILED)
        ReportConnectionFailure();
}

// The callback is removed before the map entry, and taking the mutex waits for a
// ConnectionCallback that is still running. A second call does no harm: after Disconnect, the
// destructor finds no entry of this device.
void GEVLocalDeviceKelva::UnwatchConnection()
{
    if (index != 0)
        GEVSetConnectionCallback(index, nullptr);
    std::lock_guard<std::mutex> guard(watch_map_mutex);
    auto entry = WatchMap().find(index);
    if (entry != WatchMap().end() && entry->second == this)
        WatchMap().erase(entry);
}

void GEVLocalDeviceKelva::ReportConnectionFailure()
{
    // The exchange returns the old value: the first caller gets false and goes on to report, later
    // ones get true and leave. A separate test and set could let two threads through.
    if (failure_reported.exchange(true))
        return;
    const char* reason = "Connection with the device is broken: the device stopped answering or no longer grants "
                         "control (restarted or taken over). Close and open the device again.";
    KELVA_GEV_LOG("LowLevel", TLLogError, reason);
    FireErrorEvent(reason);
}

// Used by the failures in Connect that come after GEVInit succeeded. The library is closed before
// the number goes back, because another device could pick the number at once. The filter driver
// and the watch need no undoing, since no step after them makes Connect fail.
void GEVLocalDeviceKelva::UndoConnect()
{
    GEVClose(index);
    memory = SharedPointer<IMemory>();
    pool->GiveBackIndex(index);
}

int32_t GEVLocalDeviceKelva::Connect(int32_t accessFlags)
{
    // The access flag is checked before a number is taken, so a refused request leaves nothing to
    // undo.
    uint8_t access_mode = 0;
    if (accessFlags == DEVICE_ACCESS_CONTROL)
        access_mode = GEV_ACCESS_CONTROL;
    else if (accessFlags == DEVICE_ACCESS_EXCLUSIVE)
        access_mode = GEV_ACCESS_EXCLUSIVE;
    else if (accessFlags == DEVICE_ACCESS_READONLY)
        return RecordError(GC_ERR_NOT_IMPLEMENTED, "Read-only device access not implemented.");
    else
        return RecordError(GC_ERR_INVALID_PARAMETER, "Invalid device-open access flag requested");

    // The return value is a status; the number itself arrives through index. From here on each
    // failing path has to return it to the pool.
    const int32_t picked = pool->PickIndex(index);
    if (picked != GC_ERR_SUCCESS)
        return picked;
    memory = SharedPointer<IMemory>(new GevLegacyMemory(index));
    UpdateConnectionParams();

    GEV_STATUS status = GEVInit(index, &connection, config.log_callback, 0, access_mode);
    // Nothing was opened, so this path drops the memory object and the number but does not call
    // GEVClose as UndoConnect does.
    if (status != 0)
    {
        memory = SharedPointer<IMemory>();
        pool->GiveBackIndex(index);
        return Failure(status, "Failed to initialize GEV device.");
    }
    status = GEVSetDetailedLog(index, CameraLogMask());
    if (status != 0)
    {
        UndoConnect();
        return Failure(status, nullptr);
    }
    uint32_t stream_channels = 0;
    status = GEVReadRegister(index, 0x0904, 1, &stream_channels);
    if (status != 0)
    {
        UndoConnect();
        return Failure(status, "Can't read bootstrap registers to retrieve stream channel count.");
    }
    // A count of zero is not an error to the library, so a status is supplied here to make Connect
    // fail.
    if (stream_channels == 0)
    {
        UndoConnect();
        return Failure(STATUS_NOT_SUPPORTED, "Devices without streaming capabilities are not supported.");
    }
    status = GEVOpenStreamChannel(index, connection.AdapterIP, connection.PortData, config.multicast_address);
    if (status != 0)
    {
        UndoConnect();
        return Failure(status, "Failed to open stream channel.");
    }
    // The search runs once the stream channel is open: the camera sends its test packets to the
    // stream channel's destination, which opening the channel sets.
    if (config.find_packet_size_at_connect)
    {
        uint16_t found = 0;
        status = GEVTestFindMaxPacketSize(index, &found, static_cast<uint16_t>(config.packet_size_minimum),
                                          static_cast<uint16_t>(config.packet_size_maximum),
                                          static_cast<uint16_t>(config.packet_size_increment));
        // A status of 0 with no size found also counts as a failed search. Failure is only logged,
        // and the connection goes on without a negotiated size.
        if (status == 0 && found != 0)
        {
            // The search leaves the last size it tried in the camera: write back the one found.
            uint32_t packet_size = 0;
            if (GEVReadRegister(index, 0x0D04, 1, &packet_size) == 0)
            {
                // The low 16 bits are replaced by the size and the bits above are kept, apart from
                // the top one. A register of 0xC0000240 with 1500 (0x05DC) found becomes
                // 0x400005DC.
                packet_size = (packet_size & 0x7FFF0000u) | found; // never the fire-test bit
                GEVWriteRegister(index, 0x0D04, 1, &packet_size);
            }
            KELVA_GEV_LOG("LowLevel", TLLogDebug, "Maximal packet size is " << found);
        }
        else
        {
            KELVA_GEV_LOG("LowLevel", TLLogWarning, "Unable to negotiate packet size.");
            KELVA_GEV_LOG("LowLevel", TLLogDebug,
                          "Packet-size search status " << std::hex << status << std::dec << ", found " << found);
        }
    }
    // The call is made only when resend is wanted. If it fails, the flag is cleared, so the
    // streams created later from config see what is really in force.
    if (config.packet_resend && GEVSetPacketResend(index, 1) != 0)
    {
        config.packet_resend = false;
        KELVA_GEV_LOG("LowLevel", TLLogError, "Failed to enable packet resend.");
    }
    if (config.filter_driver)
    {
        if (GEVInitFilterDriver(index) != 0)
        {
            // Clearing the flag also keeps Disconnect from closing a driver that was never
            // started.
            config.filter_driver = false;
            KELVA_GEV_LOG("LowLevel", TLLogError, "Failed to initialize GEV filter driver.");
        }
        else
        {
            uint8_t first = 0, second = 0;
            if (GEVGetFilterDriverVersion(index, &first, &second) != 0)
                KELVA_GEV_LOG("LowLevel", TLLogError, "Failed to read GEV filter driver version.");
            else if (first != 2 || second != 0x60)
                KELVA_GEV_LOG("LowLevel", TLLogWarning, "GEV filter driver version is not correct. ");
        }
    }
    WatchConnection();
    uint32_t timeout = 0;
    // A camera that reports no pending time-out (0) would leave no time for any acknowledge.
    if (GetPendingTimeout(timeout) != GC_ERR_SUCCESS || timeout == 0)
        timeout = config.pending_timeout_ms;
    GEV_CHANNEL_PARAM param{};
    // The current parameters are read first so that the other fields, such as the retry count, are
    // written back unchanged. The comma expression stores the time-out and then yields the status
    // of the write, and it runs only if the read succeeded. A failure costs a warning, not the
    // connection.
    if (GEVGetChannelParameter(index, &param) != 0 ||
        (param.ack_timeout_ms = timeout, GEVSetChannelParameter(index, param)) != 0)
        KELVA_GEV_LOG("LowLevel", TLLogWarning,
                      "Failed to extend GEV control channel timeout. Slow operations like user set configuration may fail.");
    return GC_ERR_SUCCESS;
}

void GEVLocalDeviceKelva::Disconnect(DeviceTag*)
{
    if (index == 0)
        return;
    // Watching ends before anything is closed, so the shutdown itself is not reported as a broken
    // connection.
    UnwatchConnection();
    uint8_t status = 0, setup = 0;
    // The state is asked for while the library still has the camera open; after GEVClose it could
    // no longer be learned. Any state other than 0 marks the device dead before the remaining
    // steps.
    if (GEVGetConnectionStatus(index, &status, &setup) == 0 && status != 0)
        MarkDead();
    // Errors from here on are only logged, so the close runs to its end and the number goes back
    // to the pool.
    if (config.filter_driver && GEVCloseFilterDriver(index) != 0)
        KELVA_GEV_LOG("LowLevel", TLLogWarning, "Error on filter driver release.");
    const GEV_STATUS closed = GEVCloseStreamChannel(index);
    if (closed != 0)
        KELVA_GEV_LOG("LowLevel", TLLogError,
                      "Failed to close stream channel. " << GevErrorHelper::GevErrorMessage(static_cast<uint16_t>(closed)));
    GEVClose(index);
    memory = SharedPointer<IMemory>();
    pool->GiveBackIndex(index);
}

// Commands 5480 to 5483 are answered from the tag and work without a connection; 5484 and 5485 ask
// the camera itself.
int32_t GEVLocalDeviceKelva::GetDeviceInfoCustom(int32_t cmd, int32_t* type, void* buffer, size_t* size) const
{
    switch (cmd)
    {
    case 5480:
        return ReportUint32Info(type, buffer, size, gev_tag->GetIPAddress());
    case 5481:
        return ReportUint64Info(type, buffer, size, gev_tag->GetMacAddress());
    case 5482:
        return ReportUint32Info(type, buffer, size, gev_tag->GetSubnetMask());
    case 5483:
        return ReportUint32Info(type, buffer, size, gev_tag->GetGateway());
    case 5484:
    case 5485:
    {
        uint8_t dhcp = 0;
        uint32_t address = 0, mask = 0, gateway = 0;
        const GEV_STATUS status =
            index == 0 ? GEV_STATUS(STATUS_CAMERA_NOT_INIT) : GEVGetNetConfig(index, &dhcp, &address, &mask, &gateway);
        if (status != 0)
            return Failure(status, "Failed to retrieve GEV device network configuration.");
        // The two commands are opposites: with DHCP on, 5484 reports false and 5485 true.
        return ReportBool8Info(type, buffer, size, cmd == 5484 ? dhcp == 0 : dhcp != 0);
    }
    default:
        return RecordError(GC_ERR_NOT_IMPLEMENTED, "GetDeviceInfo: unknown device info command requested");
    }
}

int32_t GEVLocalDeviceKelva::GetTimestampFrequency(uint64_t& frequency) const
{
    if (!IsOpen() || !memory)
        return RecordError(GC_ERR_NOT_AVAILABLE, "Timestamp frequency info unavailable for uninitialized devices.");
    uint32_t high = 0, low = 0;
    // This read fills raw bytes in network order, so both halves go through ntohl before they are
    // joined.
    uint16_t status = memory->Read(0x093C, reinterpret_cast<uint8_t*>(&high), 4);
    if (status != 0)
        return Failure(status, "Failed to read timestamp frequency high register.");
    status = memory->Read(0x0940, reinterpret_cast<uint8_t*>(&low), 4);
    if (status != 0)
        return Failure(status, "Failed to read timestamp frequency low register.");
    // A high word of 0 and a low word of 0x3B9ACA00 give 1000000000 ticks per second. The caller's
    // variable is set only after every check has passed.
    const uint64_t value = (static_cast<uint64_t>(ntohl(high)) << 32) | ntohl(low);
    if (value == 0)
        return RecordError(GC_ERR_NOT_IMPLEMENTED, "Timestamp frequency info not implemented by the device.");
    frequency = value;
    return GC_ERR_SUCCESS;
}

// On failure value is left as it was, and the error is converted rather than reported, since
// Connect simply falls back to its configured time-out.
int32_t GEVLocalDeviceKelva::GetPendingTimeout(uint32_t& value) const
{
    if (!memory)
        return GevErrorHelper::GevToGenTlError(STATUS_CAMERA_NOT_INIT);
    uint32_t raw = 0;
    const uint16_t status = memory->Read(0x0958, reinterpret_cast<uint8_t*>(&raw), 4);
    if (status != 0)
    {
        KELVA_GEV_LOG("LowLevel", TLLogError, "Failed to read pending timeout register.");
        return GevErrorHelper::GevToGenTlError(status);
    }
    value = ntohl(raw);
    return GC_ERR_SUCCESS;
}

std::string GEVLocalDeviceKelva::GetCurrentUserID() const
{
    return gev_tag->GetUserID();
}

// --- events -----------------------------------------------------------------------------------

int32_t GEVLocalDeviceKelva::StartEventEngine(GenTLRemoteDeviceEvent* event)
{
    const GEV_STATUS status = GEVSetMessageChannelCallback(index, &GevEventCallback);
    if (status != 0)
    {
        KELVA_GEV_LOG("LowLevel", TLLogError, "Failed to start event engine.");
        // A camera without a message channel: the consumer learns it at registration.
        if (status == STATUS_NOT_SUPPORTED)
            return RecordError(GC_ERR_NOT_AVAILABLE, "RegisterEvent: the message channel not available on this device.");
        return GevErrorHelper::Report(static_cast<uint16_t>(status));
    }
    std::lock_guard<std::mutex> guard(cam_map_mutex);
    // The entry is made only once the library has accepted the callback, so a refused start leaves
    // nothing behind in the map.
    CamMap()[index] = this;
    event_target = dynamic_cast<GenTLRemoteDeviceEventGEV*>(event);
    if (event_target)
        event_target->SetMaxEventPacket(548);
    return GC_ERR_SUCCESS;
}

bool GEVLocalDeviceKelva::StopEventEngine()
{
    // If the callback cannot be removed, the map entry stays too, because the library may still
    // call in for this number.
    if (GEVSetMessageChannelCallback(index, nullptr) != 0)
        return false;
    std::lock_guard<std::mutex> guard(cam_map_mutex);
    auto entry = CamMap().find(index);
    if (entry != CamMap().end() && entry->second == this)
        CamMap().erase(entry);
    return true;
}

// Returns 0 when the event was delivered and 1 when no device is registered or delivery failed.
// The packet is built before the lock is taken to keep the locked part short. The lock then covers
// the delivery, so StopEventEngine and the destructor wait until the device is no longer in use
// here.
int GEVLocalDeviceKelva::GevEventCallbackImpl(uint8_t camera, const GEV_EVENT& event)
{
    const std::vector<uint8_t> packet = BuildEventPacket(event);
    std::lock_guard<std::mutex> guard(cam_map_mutex);
    auto entry = CamMap().find(camera);
    if (entry == CamMap().end())
        return 1;
    return entry->second->DeliverRemoteDeviceEvent(packet.data(), packet.size()) ? 0 : 1;
}

// --- custom registers -------------------------------------------------------------------------

void GEVLocalDeviceKelva::AddCustomRegisters()
{
    // The addresses do not follow the order of the ids: 13005 comes first at 0x50000000, then
    // 13001 to 13004. All rows are 32 bits wide, so only the 32-bit handlers below serve them.
    static const std::vector<RegisterInfo_> rows = {
        {13001, UINT32, 0x50000004, 4, RW}, {13002, UINT32, 0x50000008, 4, RW}, {13003, UINT32, 0x5000000C, 4, RW},
        {13004, UINT32, 0x50000010, 4, RW}, {13005, UINT32, 0x50000000, 4, RO},
    };
    AddRegisterSet(rows);
}

int32_t GEVLocalDeviceKelva::DoReadCustomRegister(uint32_t id, uint32_t& value)
{
    GEV_CHANNEL_PARAM param{};
    switch (id)
    {
    case 13005:
        value = 0;
        // Reads as the acknowledge time-out, so the four features are available while connected.
        [[fallthrough]];
    case 13001:
    {
        const GEV_STATUS status = GEVGetChannelParameter(index, &param);
        if (status != 0)
            return Failure(status, "Failed to read control channel timeout of GEV device.");
        value = param.ack_timeout_ms;
        return GC_ERR_SUCCESS;
    }
    case 13002:
    {
        const GEV_STATUS status = GEVGetChannelParameter(index, &param);
        if (status != 0)
            return Failure(status, "Failed to read control channel retry count.");
        value = param.retry_count;
        return GC_ERR_SUCCESS;
    }
    case 13003:
    {
        uint32_t rate = 0;
        const GEV_STATUS status = GEVGetHeartbeatRate(index, &rate);
        if (status != 0)
            return Failure(status, "Failed to read heartbeat rate.");
        value = rate;
        return GC_ERR_SUCCESS;
    }
    case 13004:
        // This comes from the connection structure and needs no call to the library.
        value = connection.PortCtrl;
        return GC_ERR_SUCCESS;
    default:
        return RecordError(GC_ERR_ERROR, "Internal error: cannot identify the local device uint32 register to be read");
    }
}

int32_t GEVLocalDeviceKelva::DoWriteCustomRegister(uint32_t id, uint32_t value)
{
    switch (id)
    {
    case 13001:
    case 13002:
    {
        // The retry count is stored in 8 bits; without this check 256 would silently become 0.
        if (id == 13002 && value > 0xFF)
            return RefuseWidth(value, 8, "qvCcRetryCount");
        const char* line =
            id == 13001 ? "Failed to write control channel timeout." : "Failed to write control channel retry count.";
        GEV_CHANNEL_PARAM param{};
        // Time-out and retry count share one structure, so it is read first and only the addressed
        // field is changed. If the read fails, nothing is written and its status is returned.
        GEV_STATUS status = GEVGetChannelParameter(index, &param);
        if (status == 0)
        {
            if (id == 13001)
                param.ack_timeout_ms = value;
            else
                param.retry_count = static_cast<uint8_t>(value);
            status = GEVSetChannelParameter(index, param);
        }
        return status == 0 ? GC_ERR_SUCCESS : Failure(status, line);
    }
    case 13003:
    {
        const GEV_STATUS status = GEVSetHeartbeatRate(index, value);
        return status == 0 ? GC_ERR_SUCCESS : Failure(status, "Failed to write heartbeat rate.");
    }
    case 13004:
        // The port has 16 bits, so 65536 is refused instead of turning into 0.
        if (value > 0xFFFF)
            return RefuseWidth(value, 16, "qvCcHostPort");
        // Only the local structure changes; no library call is made here.
        connection.PortCtrl = static_cast<uint16_t>(value);
        return GC_ERR_SUCCESS;
    default:
        return RecordError(GC_ERR_ERROR,
                           "Internal error: cannot identify the local device uint32 register to be written");
    }
}

} // namespace Kelva
} // namespace GenTLCore
