/*
 * Runs one device's life cycle: identity from the tag at construction, register map and event
 * objects at post-construction, then streams and remote port from each open until the matching
 * close. Info queries, register reads and stream lookups answer from the tag, the stream list, a
 * few cached fields and the transport hooks, mostly under the device's recursive lock.
 * SetNextOpenFlags has to come before the open, because DoOpen hands those flags to Connect and
 * copies them to open_flags only on success. Event thread settings written through registers wait
 * in event_policy and event_priority until ApplyConfiguredThreadPriority passes them to a hook.
 */
#include "GenTLLocalDevice.h"

#include "ErrorHandling.h"
#include "GenTLBranding.h"
#include "GenTLRegMapPort.h"
#include "InfoCommandHandling.h"
#include "Logger.h"
#include "MiscUtils.h"
#include "ThreadInterface.h"

#include <algorithm>
#include <new>
#include <ostream>

using namespace GenTL;

namespace GenTLCore
{

namespace
{

// The level is tested first, so no message object is built while error logging is off.
void EventLog(const char* text)
{
    if (TLLogEnabled(TLLogError))
        TLLogMessage("Event", TLLogError) << text << std::endl;
}

// The constant answer makes register 3015 read 1, and makes ApplyConfiguredThreadPriority want
// both a policy and a priority before it skips its query.
bool SchedulingPoliciesSupported()
{
    return true; // SimpleThread::SupportsSchedulingPolicy() on this platform
}

} // namespace

// Without a tag the id stays empty and the device is dead from the start, so GetStreamToOpen and
// GetRemoteToOpen refuse it. No transport hook is called here: the derived part does not exist
// yet, and a pure virtual call would fail.
GenTLLocalDevice::GenTLLocalDevice(const SharedPointer<DeviceTag>& tag_) : tag(tag_)
{
    if (tag)
        id = BuildDeviceID(tag->GetUniqueString(), tag->GetVendor(), tag->GetModel());
    else
    {
        if (TLLogEnabled(TLLogInfo))
            TLLogMessage("Assert", TLLogInfo) << "Local device not fully constructed due to an internal error."
                                              << std::endl;
        MarkDead();
    }
}

GenTLLocalDevice::~GenTLLocalDevice() = default;

std::string GenTLLocalDevice::GetID() const
{
    return id;
}

// The ids are the keys DoReadRegister and DoWriteRegister switch on, and the row's type picks the
// overload, so a row and its case have to change together.
void GenTLLocalDevice::BuildRegisterMap()
{
    // Ranges must not overlap: 3001 starts at 0x00 and takes 128 bytes, so 3002 starts at 0x80,
    // and its 64 bytes put 3003 at 0xC0.
    AddRegisterSet({
        {3001, STRING, 0x00000000, 128, RO},
        {3002, STRING, 0x00000080, 64, RO},
        {3003, STRING, 0x000000C0, 64, RO},
        {3004, STRING, 0x00000100, 64, RO},
        {3005, STRING, 0x00000140, 64, RO},
        {3006, STRING, 0x00000180, 64, RO},
        {3007, STRING, 0x000001C0, 64, RO},
        {3008, STRING, 0x00000200, 128, RO},
        {3009, UINT32, 0x00000280, 4, RO},
        {3010, UINT32, 0x00000284, 4, RO},
        {3011, UINT32, 0x10000000, 4, RO},
        {3012, UINT32, 0x10000004, 4, RW},
        {3013, STRING, 0x10000010, 128, RO},
        {3014, UINT32, 0x20000000, 4, RO},
        {3015, UINT32, 0x20000004, 4, RO},
        {3016, INT32, 0x20000008, 4, RW},
        {3017, INT32, 0x2000000C, 4, RW},
        {3018, UINT32, 0x20000010, 4, WO},
    });
    // DoWriteRegister passes the same base, 3019, to the common write handler; both must move
    // together, and the shared rows must end below 3024.
    AddRegisterSet(CommonModuleRows(3019));
    // The length comes from the same branding text that a read of 3024 returns, so the two agree.
    AddStringRegister(xml_port_address, GetBranding().XMLFileLocalDevice().size(), RO, 3024);
    ExtendRegMap();
    FinalizeRegMap();
}

// Calls the hooks that the constructor could not, and sets up registers, port description and
// events once; opening and closing do not repeat this.
void GenTLLocalDevice::DoPostConstruct()
{
    BuildRegisterMap();
    GenTLBranding& branding = GetBranding();
    ConfigurePort({BuildModuleURLInfo(branding.XMLNameLocalDevice(), branding.XMLFileLocalDevice(),
                                      branding.XMLSha1LocalDevice())});
    // The transport may return null. Incoming packets are then dropped and DoUnregisterEvent has
    // nothing to flush.
    remote_event = CreateRemoteDeviceEvent();
    if (remote_event)
    {
        // The event is completed before it is added to the supported ones, so the event source is
        // not handed a half-built object.
        remote_event->PostConstruct();
        AddSupportedEvent(SharedPointer<GenTLEvent>(remote_event));
    }
    AddSharedEvents(true, false, 0);
    FinalizeEventSrc();
}

// Used when an open fails after Connect, to drop the device's references before Disconnect runs.
void GenTLLocalDevice::ReleaseStreamsAndRemote()
{
    remote_device = SharedPointer<GenTLRemoteDevice>();
    streams.clear();
}

// Works in the order connect, create streams, create remote device, commit flags. A failure after
// Connect is undone at the end, so the two creation steps only need to leave their results empty.
int32_t GenTLLocalDevice::DoOpen()
{
    HandleLockGuard guard(*this);
    // Tested before Connect, so this return has nothing to undo. A device that is already open is
    // not asked.
    if (!IsOpen() && tag && tag->IsMisconfigured())
        return RecordError(GC_ERR_ACCESS_DENIED, "DeviceOpen: the device is currently not accessible");
    // The hook's code is passed on unchanged and Disconnect is not called, so a failing Connect
    // has to release whatever it acquired.
    const int32_t connected = Connect(next_open_flags);
    if (connected != GC_ERR_SUCCESS)
        return connected;

    // Asked once, so that the creation step and the success test below work from the same answer.
    const bool hasStreams = HasStreamingInterface();
    try
    {
        if (hasStreams)
        {
            for (const SharedPointer<GenTLDataStream>& stream : CreateDataStreams())
            {
                // Null entries are skipped, because the ID lookup that follows dereferences the
                // stream.
                if (!stream)
                    continue;
                const std::string streamId = stream->GetID();
                // IDs must be unique, as GetStreamToOpen takes the first match and could not reach
                // a second one. IDs A, B, A leave two streams, A and B.
                const bool known = std::any_of(streams.begin(), streams.end(), [&](const SharedPointer<GenTLDataStream>& s) {
                    return s->GetID() == streamId;
                });
                if (known)
                    continue;
                // Done after the duplicate check, so a rejected stream is not set up, and before
                // the stream becomes visible in the list.
                stream->PostConstruct();
                streams.push_back(stream);
            }
        }
        remote_device = CreateRemoteDevice();
        if (remote_device)
            remote_device->PostConstruct();
    }
    catch (const std::bad_alloc&)
    {
        // The remote device may already be assigned when its PostConstruct runs out of memory.
        // Clearing it makes the success test fail and sends control to the cleanup.
        remote_device = SharedPointer<GenTLRemoteDevice>();
    }

    // A device without a streaming interface opens with its remote device alone; one with the
    // interface also needs at least one stream.
    if (remote_device && (!hasStreams || !streams.empty()))
    {
        open_flags = next_open_flags;
        return GC_ERR_SUCCESS;
    }
    ReleaseStreamsAndRemote();
    Disconnect(nullptr);
    // Also the answer when nothing threw but the transport supplied no remote device or no usable
    // stream.
    return GC_ERR_OUT_OF_MEMORY;
}

// Returns the device to its unopened state. The remote event object and next_open_flags survive,
// so a later open can use them again.
int32_t GenTLLocalDevice::DoClose()
{
    HandleLockGuard guard(*this);
    open_flags = 0;
    streams.clear();
    stream_selector = 0;
    remote_device = SharedPointer<GenTLRemoteDevice>();
    // The engine is stopped while the connection still exists. Clearing the flag lets a
    // registration after the next open pass the in-use check.
    if (event_engine_running)
    {
        StopEventEngine();
        event_engine_running = false;
    }
    Disconnect(tag.Get());
    // Forgetting the settings makes the next open start from what the engine reports, not from
    // values of the previous session.
    event_policy = not_configured;
    event_priority = not_configured;
    event_policy_pending = false;
    event_priority_pending = false;
    return GC_ERR_SUCCESS;
}

// --- information ------------------------------------------------------------------------------

int32_t GenTLLocalDevice::GetDeviceInfoCustom(int32_t, int32_t*, void*, size_t*) const
{
    // Default for transports without commands of their own; it gives the same error as an unknown
    // standard command.
    return RecordError(GC_ERR_NOT_IMPLEMENTED, "GetDeviceInfo: unknown device info command requested");
}

// The getters called here lock the device again, which works because the lock is recursive.
int32_t GenTLLocalDevice::GetDeviceInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size) const
{
    HandleLockGuard guard(*this);
    switch (cmd)
    {
    case DEVICE_INFO_ID:
        return ReportStringInfo(type, buffer, size, GetID());
    case DEVICE_INFO_VENDOR:
        return ReportStringInfo(type, buffer, size, GetVendor());
    case DEVICE_INFO_MODEL:
        return ReportStringInfo(type, buffer, size, GetModel());
    case DEVICE_INFO_TLTYPE:
        return ReportStringInfo(type, buffer, size, GetBranding().TLTypeName());
    case DEVICE_INFO_DISPLAYNAME:
        return ReportStringInfo(type, buffer, size, GetDisplayName());
    case DEVICE_INFO_ACCESS_STATUS:
        return ReportInt32Info(type, buffer, size, GetAccessStatus());
    case DEVICE_INFO_USER_DEFINED_NAME:
        // A device without the feature gives an error, so a caller can tell it from a device whose
        // name is merely empty.
        if (!SupportsUserID())
            return RecordError(GC_ERR_NOT_AVAILABLE, "GetDeviceInfo: user defined name not supported by the device");
        return ReportStringInfo(type, buffer, size, GetCurrentUserID());
    case DEVICE_INFO_SERIAL_NUMBER:
        return ReportStringInfo(type, buffer, size, GetSerialNumber());
    case DEVICE_INFO_VERSION:
        return ReportStringInfo(type, buffer, size, GetVersion());
    case DEVICE_INFO_TIMESTAMP_FREQUENCY:
    {
        uint64_t frequency = 0;
        // A failing hook's status is returned as it is, and the caller's type, buffer and size are
        // not touched.
        const int32_t status = GetTimestampFrequency(frequency);
        if (status != GC_ERR_SUCCESS)
            return status;
        return ReportUint64Info(type, buffer, size, frequency);
    }
    default:
        // Command 1000 and above belong to the transport: 1000 goes to GetDeviceInfoCustom, while
        // an unknown 999 is refused here.
        if (cmd >= 1000)
            return GetDeviceInfoCustom(cmd, type, buffer, size);
        return RecordError(GC_ERR_NOT_IMPLEMENTED, "GetDeviceInfo: unknown device info command requested");
    }
}

// Streams exist only between open and close, so a closed device succeeds with a count of 0.
int32_t GenTLLocalDevice::GetNumDataStreams(uint32_t* num) const
{
    HandleLockGuard guard(*this);
    if (!num)
        return RecordError(GC_ERR_INVALID_PARAMETER, "GetNumDataStreams: invalid num_datastreams pointer");
    *num = static_cast<uint32_t>(streams.size());
    return GC_ERR_SUCCESS;
}

// An empty list has its own error. With two streams, index 2 is an invalid index; with none, even
// index 0 gives not implemented.
int32_t GenTLLocalDevice::GetDataStreamID(uint32_t index, char* streamId, size_t* size) const
{
    HandleLockGuard guard(*this);
    if (streams.empty())
        return RecordError(GC_ERR_NOT_IMPLEMENTED, "GetDataStreamID: no data stream available for this device");
    if (index >= streams.size())
        return RecordError(GC_ERR_INVALID_INDEX, "GetDataStreamID: invalid stream index, exceeding number of streams");
    return ReportSimpleString(streamId, size, streams[index]->GetID());
}

// The output is assigned only on a match, so a failed call leaves the caller's pointer as it was.
int32_t GenTLLocalDevice::GetStreamToOpen(const char* streamId, SharedPointer<GenTLHandle>& stream)
{
    HandleLockGuard guard(*this);
    if (streams.empty())
        return RecordError(GC_ERR_NOT_IMPLEMENTED, "StmOpen: no data stream available for this device");
    // Must precede the loop, since comparing a std::string with a null pointer is undefined.
    if (!streamId)
        return RecordError(GC_ERR_INVALID_PARAMETER, "StmOpen: invalid datastream ID pointer");
    if (IsDead())
        return RecordError(GC_ERR_ACCESS_DENIED,
                           "StmOpen: the device is marked as inaccessible, refusing to open the datastream");
    for (const SharedPointer<GenTLDataStream>& candidate : streams)
    {
        if (candidate->GetID() == streamId)
        {
            stream = candidate;
            return GC_ERR_SUCCESS;
        }
    }
    return RecordError(GC_ERR_INVALID_ID, "StmOpen: invalid datastream ID, no such datastream exists");
}

// Death is tested before the missing remote device, so a dead device reports access denied even
// when it is closed as well.
int32_t GenTLLocalDevice::GetRemoteToOpen(SharedPointer<GenTLHandle>& remote)
{
    HandleLockGuard guard(*this);
    if (IsDead())
        return RecordError(GC_ERR_ACCESS_DENIED,
                           "DevGetPort: the device is marked as inaccessible, refusing to open the remote port");
    if (!remote_device)
        return RecordError(GC_ERR_ERROR, "DevGetPort: no remote device instantiated for this local device");
    remote = remote_device;
    return GC_ERR_SUCCESS;
}

// A null packet, or a device without a remote event, loses the data silently, as the caller gets
// true either way.
bool GenTLLocalDevice::DeliverRemoteDeviceEvent(const void* packet, size_t size)
{
    // Set at post-construction and never changed, so no lock is needed to read it.
    if (remote_event && packet != nullptr)
        remote_event->AddRemoteDeviceEvents(packet, size);
    return true;
}

// --- used by the interface ----------------------------------------------------------------------

template <typename T> T GenTLLocalDevice::TagAnswer(T (DeviceTag::*query)() const, T fallback) const
{
    HandleLockGuard guard(*this);
    // The query is a pointer to a DeviceTag member, so it is applied to the raw pointer taken from
    // the smart one.
    return tag ? (tag.Get()->*query)() : fallback;
}

std::string GenTLLocalDevice::GetVendor() const
{
    // The fallback must be a std::string: T is deduced from both arguments, and a plain "" would
    // deduce a different type and not compile.
    return TagAnswer(&DeviceTag::GetVendor, std::string());
}

std::string GenTLLocalDevice::GetModel() const
{
    return TagAnswer(&DeviceTag::GetModel, std::string());
}

std::string GenTLLocalDevice::GetVersion() const
{
    return TagAnswer(&DeviceTag::GetVersion, std::string());
}

std::string GenTLLocalDevice::GetSerialNumber() const
{
    return TagAnswer(&DeviceTag::GetSerialNumber, std::string());
}

std::string GenTLLocalDevice::GetManufacturerInfo() const
{
    return TagAnswer(&DeviceTag::GetManufacturerInfo, std::string());
}

bool GenTLLocalDevice::SupportsUserID() const
{
    return TagAnswer(&DeviceTag::SupportsUserID, false);
}

uint32_t GenTLLocalDevice::GetTLSpecVersionMajor() const
{
    // Typed zero for the same deduction rule; a bare 0 would deduce int against the member's
    // uint32_t.
    return TagAnswer(&DeviceTag::GetTLSpecVersionMajor, uint32_t{0});
}

uint32_t GenTLLocalDevice::GetTLSpecVersionMinor() const
{
    return TagAnswer(&DeviceTag::GetTLSpecVersionMinor, uint32_t{0});
}

// The name comes from the transport hook, not from the tag as the other identity getters do.
std::string GenTLLocalDevice::GetUserID() const
{
    HandleLockGuard guard(*this);
    return GetCurrentUserID();
}

// An open device is judged by the flags of its successful open, a closed one by what its tag says.
int32_t GenTLLocalDevice::GetAccessStatus() const
{
    HandleLockGuard guard(*this);
    if (IsOpen())
    {
        if (open_flags == DEVICE_ACCESS_READONLY)
            return DEVICE_ACCESS_STATUS_OPEN_READONLY;
        if (open_flags == DEVICE_ACCESS_CONTROL || open_flags == DEVICE_ACCESS_EXCLUSIVE)
            return DEVICE_ACCESS_STATUS_OPEN_READWRITE;
        return DEVICE_ACCESS_STATUS_UNKNOWN;
    }
    if (!tag)
        return DEVICE_ACCESS_STATUS_UNKNOWN;
    // Comes before the control check, so a misconfigured device reports no access whatever its
    // control state, in line with DoOpen's refusal.
    if (tag->IsMisconfigured())
        return DEVICE_ACCESS_STATUS_NOACCESS;
    if (tag->IsControlReady())
        return DEVICE_ACCESS_STATUS_READWRITE;
    return DEVICE_ACCESS_STATUS_BUSY;
}

// Takes effect at the next DoOpen. The status of a device already open follows open_flags and does
// not change.
void GenTLLocalDevice::SetNextOpenFlags(int32_t flags)
{
    HandleLockGuard guard(*this);
    next_open_flags = flags;
}

// A null on either side means no match, so two missing tags are not the same device.
bool GenTLLocalDevice::IsSameDevice(const DeviceTag* other) const
{
    return other != nullptr && tag && tag->IsSameDevice(other);
}

// Only the tag is refreshed. The id built in the constructor stays, so lookups by device ID keep
// working.
void GenTLLocalDevice::UpdateDeviceTag(const DeviceTag* newer)
{
    HandleLockGuard guard(*this);
    if (tag && newer)
        tag->UpdateTag(newer);
}

std::string GenTLLocalDevice::GetDisplayName() const
{
    const std::string vendor = tag ? tag->GetVendor() : std::string();
    const std::string model = tag ? tag->GetModel() : std::string();
    std::string name = GetBranding().DevDisplayName(tag ? tag->GetUniqueString() : std::string(), vendor, model);
    // An empty branding answer selects the generic form: vendor V, model M and id X give "V M
    // (X)".
    if (name.empty())
        name = vendor + " " + model + " (" + GetID() + ")";
    return name;
}

bool GenTLLocalDevice::IsEventEngineRunning() const
{
    HandleLockGuard guard(*this);
    return event_engine_running;
}

// --- remote-device events ----------------------------------------------------------------------

int32_t GenTLLocalDevice::DoRegisterEvent(int eventType)
{
    // Other event types need no engine, so they succeed without taking the lock.
    if (eventType != EVENT_REMOTE_DEVICE)
        return GC_ERR_SUCCESS;
    HandleLockGuard guard(*this);
    if (!HasEventInterface())
        return RecordError(GC_ERR_NOT_AVAILABLE, "RegisterEvent: the message channel not available on this device");
    // Refused here, before the engine is touched: the undo of a refused second registration
    // would otherwise stop the engine the first registration still uses.
    if (event_engine_running)
        return RecordError(GC_ERR_RESOURCE_IN_USE, "Open/Register: requested object is already in use");
    // The running flag is set only after a successful start, so a failed registration can be tried
    // again.
    const int32_t status = StartEventEngine(remote_event.Get());
    if (status != GC_ERR_SUCCESS)
        return status;
    event_engine_running = true;
    return GC_ERR_SUCCESS;
}

bool GenTLLocalDevice::DoUnregisterEvent(int eventType)
{
    if (eventType != EVENT_REMOTE_DEVICE)
        return true;
    HandleLockGuard guard(*this);
    if (!HasEventInterface())
        return false;
    // Cleared before the stop and whatever its result, so a failed stop does not block a later
    // registration.
    event_engine_running = false;
    const bool stopped = StopEventEngine();
    // Runs after the stop and even when it failed; the stop's result is held back for the return
    // value.
    if (remote_event)
        remote_event->Flush();
    return stopped;
}

// --- registers (port lock = device lock held) ---------------------------------------------------

int32_t GenTLLocalDevice::DoReadRegister(uint32_t regId, std::string& value)
{
    switch (regId)
    {
    case 3001:
        value = GetID();
        return GC_ERR_SUCCESS;
    case 3002:
        value = GetSerialNumber();
        return GC_ERR_SUCCESS;
    case 3003:
        value = GetCurrentUserID();
        return GC_ERR_SUCCESS;
    case 3004:
        value = GetVendor();
        return GC_ERR_SUCCESS;
    case 3005:
        value = GetModel();
        return GC_ERR_SUCCESS;
    case 3006:
        value = GetVersion();
        return GC_ERR_SUCCESS;
    case 3007:
        value = GetManufacturerInfo();
        return GC_ERR_SUCCESS;
    case 3008:
        value = GetDisplayName();
        return GC_ERR_SUCCESS;
    case 3013:
        // No stream gives an empty string and success, and keeps size() - 1 below from wrapping
        // around.
        if (streams.empty())
        {
            value.clear();
            return GC_ERR_SUCCESS;
        }
        // The selector may be stale or too large: 5 with two streams becomes 1, and the corrected
        // value is stored.
        if (stream_selector >= streams.size())
            stream_selector = static_cast<uint32_t>(streams.size() - 1);
        value = streams[stream_selector]->GetID();
        return GC_ERR_SUCCESS;
    case 3024:
        value = GetBranding().XMLFileLocalDevice();
        return GC_ERR_SUCCESS;
    default:
        return RecordError(GC_ERR_ERROR, "Internal error: cannot identify the local device string register to be read");
    }
}

int32_t GenTLLocalDevice::DoReadRegister(uint32_t regId, uint32_t& value)
{
    switch (regId)
    {
    case 3009:
    {
        // Describes open devices only: closed reads 0, where GetAccessStatus would ask the tag.
        // Open flags other than the three tested also read 0.
        value = 0;
        if (IsOpen())
        {
            if (open_flags == DEVICE_ACCESS_READONLY)
                value = DEVICE_ACCESS_STATUS_OPEN_READONLY;
            else if (open_flags == DEVICE_ACCESS_CONTROL || open_flags == DEVICE_ACCESS_EXCLUSIVE)
                value = DEVICE_ACCESS_STATUS_OPEN_READWRITE;
        }
        return GC_ERR_SUCCESS;
    }
    case 3010:
        value = SupportsUserID() ? 1 : 0;
        return GC_ERR_SUCCESS;
    case 3011:
        value = static_cast<uint32_t>(streams.size());
        return GC_ERR_SUCCESS;
    case 3012:
        // Writes are not range-checked, so the clamp happens here: 7 with three streams reads back
        // as 2. An empty list needs its own 0, since size() - 1 would wrap.
        if (stream_selector >= streams.size())
            stream_selector = streams.empty() ? 0 : static_cast<uint32_t>(streams.size() - 1);
        value = stream_selector;
        return GC_ERR_SUCCESS;
    case 3014:
        // Both the branding and the transport must agree, the same condition that lets
        // ApplyConfiguredThreadPriority act.
        value = GetBranding().EventsEngineControlFeatures() && HasEventInterface() ? 1 : 0;
        return GC_ERR_SUCCESS;
    case 3015:
        value = SchedulingPoliciesSupported() ? 1 : 0;
        return GC_ERR_SUCCESS;
    case 3019:
        value = 0;
        return GC_ERR_SUCCESS;
    default:
        return RecordError(GC_ERR_ERROR, "Internal error: cannot identify the local device uint32 register to be read");
    }
}

// Refreshes one cached setting from the engine and returns it. If the query fails, the cached
// value is returned with success, which is not_configured when nothing was ever written or read.
int32_t GenTLLocalDevice::ReadEventThreadSetting(bool policy, int32_t& value)
{
    int32_t currentPolicy = 0;
    int32_t currentPriority = 0;
    if (GetEventEngineThreadPriority(currentPolicy, currentPriority))
    {
        // A value written but not yet applied stays; overwriting it would lose the consumer's write.
        if (policy && !event_policy_pending)
            event_policy = currentPolicy;
        else if (!policy && !event_priority_pending)
            event_priority = currentPriority;
    }
    else
    {
        EventLog("Failed to query thread priority parameters");
    }
    value = policy ? event_policy : event_priority;
    return GC_ERR_SUCCESS;
}

int32_t GenTLLocalDevice::DoReadRegister(uint32_t regId, int32_t& value)
{
    if (regId == 3016 || regId == 3017)
        return ReadEventThreadSetting(regId == 3016, value);
    return RecordError(GC_ERR_ERROR, "Internal error: cannot identify the local device int32 register to be read");
}

int32_t GenTLLocalDevice::DoWriteRegister(uint32_t regId, uint32_t value)
{
    int32_t common = GC_ERR_SUCCESS;
    // The result tells whether the id was one of the shared registers; the status of that write
    // comes back in common.
    if (WriteCommonModuleRegister(regId, 3019, common))
        return common;
    switch (regId)
    {
    case 3012:
        // Any value is accepted, as the number of streams can change before the selector is used;
        // the reads clamp it.
        stream_selector = value;
        return GC_ERR_SUCCESS;
    // A command register: the written value is ignored and the write itself applies the stored
    // settings.
    case 3018:
        ApplyConfiguredThreadPriority();
        return GC_ERR_SUCCESS;
    default:
        return RecordError(GC_ERR_ERROR,
                           "Internal error: cannot identify the local device uint32 register to be written");
    }
}

int32_t GenTLLocalDevice::DoWriteRegister(uint32_t regId, int32_t value)
{
    switch (regId)
    {
    case 3016:
        event_policy = value;
        // Protects the value from the refresh in ReadEventThreadSetting. After writing 2 to 3016,
        // a read gives 2 and not the engine's current policy, until the settings are applied.
        event_policy_pending = true;
        return GC_ERR_SUCCESS;
    case 3017:
        event_priority = value;
        event_priority_pending = true;
        return GC_ERR_SUCCESS;
    default:
        return RecordError(GC_ERR_ERROR, "Internal error: cannot identify the local device int32 register to be written");
    }
}

// Policy and priority arrive as separate writes, so they are applied together once the whole
// register set is in.
bool GenTLLocalDevice::OnCoreRegistersStreamEnd()
{
    ApplyConfiguredThreadPriority();
    return true;
}

// Default for transports that cannot change the engine's thread; the false makes
// ApplyConfiguredThreadPriority log a failure.
bool GenTLLocalDevice::SetEventEngineThreadPriority(int32_t, int32_t)
{
    return false;
}

bool GenTLLocalDevice::GetEventEngineThreadPriority(int32_t&, int32_t&)
{
    return false;
}

void GenTLLocalDevice::ApplyConfiguredThreadPriority()
{
    HandleLockGuard guard(*this);
    // Cleared before the early return too, so later reads may again follow the engine even if
    // nothing was applied.
    event_policy_pending = false;
    event_priority_pending = false;
    if (!GetBranding().EventsEngineControlFeatures() || !HasEventInterface())
        return;
    const bool policies = SchedulingPoliciesSupported();
    // The hook takes both values, so a missing one is filled from the engine first. With priority
    // 10 written and no policy, the query supplies the policy and 10 is kept.
    if (!(event_priority != not_configured && (event_policy != not_configured || !policies)))
    {
        int32_t currentPolicy = 0;
        int32_t currentPriority = 0;
        if (GetEventEngineThreadPriority(currentPolicy, currentPriority))
        {
            if (event_priority == not_configured)
                event_priority = currentPriority;
            if (event_policy == not_configured && policies)
                event_policy = currentPolicy;
        }
    }
    // A failure is only logged, so a write to 3018 still reports success.
    if (!SetEventEngineThreadPriority(event_policy, event_priority))
        EventLog("Failed to configure thread priority parameters");
}

} // namespace GenTLCore
