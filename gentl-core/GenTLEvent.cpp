/*
 * Turns events into queue entries, copies fetched entries into a consumer's block, and later
 * answers questions about such a block. The Add methods check and build an entry and pass it to
 * AddEventData. DoGetData copies one entry out, and GetDataInfo then parses the copy the consumer
 * hands back. That copy comes from outside, so GetDataInfo checks its size and layout again before
 * reading fields and uses nothing from the queue. The remote device classes share one flow and
 * differ in how they verify, split and parse their packet format. The new-buffer event also keeps
 * each buffer's queued status in step with its record.
 */
#include "GenTLEvent.h"

#include "ErrorHandling.h"
#include "GenTLBuffer.h"
#include "InfoCommandHandling.h"
#include "Logger.h"
#include "MiscUtils.h"

#include <cstdio>
#include <cstring>
#include <ostream>

using namespace GenTL;

namespace GenTLCore
{

GenTLEvent::~GenTLEvent() = default;

namespace EventDetail
{

std::string BuildID(int32_t eventType)
{
    return BuildEventID(eventType);
}

// Lets a caller find out whether debug output is wanted before calling LogDebug, which does not
// test the level itself.
bool DebugLogEnabled()
{
    return tllog_severity_level >= 5;
}

void LogDebug(const char* what, size_t count)
{
    TLLogMessage message("Event", 5);
    message << what << count << " events" << std::endl;
}

// Tests the severity level itself, unlike LogDebug, so callers can use it without a check of their
// own.
void LogError(const char* text)
{
    if (tllog_severity_level >= 2)
    {
        TLLogMessage message("Event", 2);
        message << text << std::endl;
    }
}

// Records the error text and hands the code straight back, so a failing path can set the error and
// return in one statement.
int32_t Fail(int32_t code, const char* text)
{
    SetTLErrorInfo(code, text);
    return code;
}

// The caller passes in every value, so this function reads no event state and takes no lock.
// Counters that must agree with each other have to be sampled by the caller beforehand.
int32_t ReportQueueInfo(int32_t info, int32_t eventType, size_t queued, uint64_t fired, size_t maxEvent,
                        size_t maxValue, int32_t* type, void* buffer, size_t* size)
{
    switch (info)
    {
    case EVENT_EVENT_TYPE:
        return ReportInt32Info(type, buffer, size, eventType);
    case EVENT_NUM_IN_QUEUE:
        return ReportSizetInfo(type, buffer, size, queued);
    case EVENT_NUM_FIRED:
        return ReportUint64Info(type, buffer, size, fired);
    case EVENT_SIZE_MAX:
        return ReportSizetInfo(type, buffer, size, maxEvent);
    case EVENT_INFO_DATA_SIZE_MAX:
        return ReportSizetInfo(type, buffer, size, maxValue);
    default:
        return Fail(GC_ERR_NOT_IMPLEMENTED, "GetEventInfo: unknown event info command requested");
    }
}

} // namespace EventDetail

namespace
{

using EventDetail::Fail;

int32_t NullBlock()
{
    return Fail(GC_ERR_INVALID_HANDLE, "GetEventDataInfo: null event buffer passed");
}

int32_t InvalidBlock()
{
    return Fail(GC_ERR_INVALID_PARAMETER, "GetEventDataInfo: invalid event buffer passed");
}

int32_t CorruptedBlock()
{
    return Fail(GC_ERR_INVALID_PARAMETER, "GetEventDataInfo: corrupted event buffer passed");
}

int32_t UnknownDataInfo()
{
    return Fail(GC_ERR_NOT_IMPLEMENTED, "GetEventDataInfo: unknown event data info command requested");
}

int32_t TooSmall()
{
    return Fail(GC_ERR_BUFFER_TOO_SMALL, "EventGetData: the buffer is too small to hold the data.");
}

// Position of the first NUL within the first `limit` bytes of the block, or -1.
long FindNul(const char* block, size_t size, size_t limit)
{
    // The search never goes past the block's real size, even when the limit is larger. With size
    // 10 and limit 64 only 10 bytes are examined.
    const size_t span = size < limit ? size : limit;
    const void* nul = std::memchr(block, '\0', span);
    return nul == nullptr ? -1 : static_cast<const char*>(nul) - block;
}

// On entry *size is the capacity of the consumer's block, and on success it becomes the number of
// bytes written. When the block is too small, both the block and *size are left as they were.
int32_t CopyBytes(const std::vector<uint8_t>& entry, void* buffer, size_t* size)
{
    if (*size < entry.size())
        return TooSmall();
    // An empty vector may return a null data pointer, which must not be given to memcpy even for
    // zero bytes.
    if (!entry.empty())
        std::memcpy(buffer, entry.data(), entry.size());
    *size = entry.size();
    return GC_ERR_SUCCESS;
}

// Writes one or two NUL-terminated strings back to back, the layout the text events' GetDataInfo
// expects. "Gain" and "12" need 5 + 3 = 8 bytes, with the second string starting at offset 5. A
// null second pointer means one string only, while an empty second string still takes one byte for
// its NUL.
int32_t CopyText(const std::string& first, const std::string* second, void* buffer, size_t* size)
{
    const size_t needed = first.size() + 1 + (second != nullptr ? second->size() + 1 : 0);
    if (*size < needed)
        return TooSmall();
    auto* out = static_cast<char*>(buffer);
    std::memcpy(out, first.c_str(), first.size() + 1);
    if (second != nullptr)
        std::memcpy(out + first.size() + 1, second->c_str(), second->size() + 1);
    *size = needed;
    return GC_ERR_SUCCESS;
}

// Pads with zeros to at least the given number of digits, in lower case: 0x2A with 4 digits gives
// "002a". The 16-byte array holds the widest use here, 8 digits and the NUL.
std::string Hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

// Reads byte by byte, so neither the host's byte order nor the alignment of the packet matters.
// The bytes 00 C2 give 0x00C2.
uint16_t Be16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// The USB3 Vision counterpart of Be16, with the low byte first: the bytes 00 0C give 0x0C00.
uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[1] << 8 | p[0]);
}

// Each high byte is widened to unsigned before the shift. A plain uint8_t would be promoted to
// int, and a top byte of 0x80 or more shifted by 24 would reach the sign bit.
uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[1]) << 8 | p[0];
}

// GVCP event command packet.
constexpr uint8_t gvcp_key = 0x42;
// Tested against byte 1 of the header. It selects the larger event size for the whole packet, so
// events of both sizes cannot be mixed in one packet.
constexpr uint8_t gvcp_flag_extended_id = 0x10;
constexpr uint16_t gvcp_event_cmd = 0x00C0;
// This command is taken as a single event followed by its data, so it is never split and its
// length need not be a multiple of the event size.
constexpr uint16_t gvcp_eventdata_cmd = 0x00C2;
constexpr size_t gvcp_header_size = 8;

// Reads byte 1 of the packet, so the caller must already know that the header is present.
size_t GevEventSize(const uint8_t* packet)
{
    return (packet[1] & gvcp_flag_extended_id) != 0 ? 24 : 16;
}

// USB3 Vision event transfer.
constexpr uint32_t u3v_event_prefix = 0x45563355;
constexpr uint16_t u3v_event_cmd = 0x0C00;
constexpr size_t u3v_min_event_size = 24;

} // namespace

// ---- error event ----

int32_t GenTLErrorEvent::GetDataInfo(const void* buffer, size_t size, int32_t info, int32_t* type, void* out,
                                     size_t* outSize) const
{
    if (buffer == nullptr)
        return NullBlock();
    if (size == 0)
        return InvalidBlock();
    switch (info)
    {
    case EVENT_DATA_ID:
        return ReportInt32Info(type, out, outSize, GC_ERR_ERROR);
    case EVENT_DATA_NUMID:
        // The code is negative, so it is sign-extended to 64 bits first. GC_ERR_ERROR, -1001, is
        // reported as 0xFFFFFFFFFFFFFC17, and a consumer that casts it back to a signed type gets
        // -1001 again.
        return ReportUint64Info(type, out, outSize,
                                static_cast<uint64_t>(static_cast<int64_t>(GC_ERR_ERROR)));
    case EVENT_DATA_VALUE:
    {
        const auto* text = static_cast<const char*>(buffer);
        // The string constructor below reads up to the first NUL, so a terminator must be proven
        // to lie inside the block before it runs.
        if (size > GetMaxEventSize() || FindNul(text, size, GetMaxEventSize()) < 0)
            return CorruptedBlock();
        return ReportStringInfo(type, out, outSize, std::string(text));
    }
    default:
        return UnknownDataInfo();
    }
}

int32_t GenTLErrorEvent::DoGetData(const ErrorEventData_& entry, void* buffer, size_t* size)
{
    return CopyText(entry.text, nullptr, buffer, size);
}

// ---- feature invalidate event ----

int32_t GenTLFeatureInvalidateEvent::GetDataInfo(const void* buffer, size_t size, int32_t info, int32_t* type,
                                                 void* out, size_t* outSize) const
{
    if (buffer == nullptr)
        return NullBlock();
    if (size == 0)
        return InvalidBlock();
    switch (info)
    {
    case EVENT_DATA_ID:
    {
        // The block holds just the feature name as CopyText wrote it, so the ID is the text itself
        // and needs a terminator inside the block.
        const auto* name = static_cast<const char*>(buffer);
        if (size > GetMaxEventSize() || FindNul(name, size, GetMaxEventSize()) < 0)
            return CorruptedBlock();
        return ReportStringInfo(type, out, outSize, std::string(name));
    }
    case EVENT_DATA_VALUE:
        return Fail(GC_ERR_NOT_AVAILABLE,
                    "GetEventDataInfo: feature invalidate event carries no value, just the ID");
    case EVENT_DATA_NUMID:
        return Fail(GC_ERR_NOT_AVAILABLE,
                    "GetEventDataInfo: feature invalidate event ID has no numeric representation");
    default:
        return UnknownDataInfo();
    }
}

int32_t GenTLFeatureInvalidateEvent::DoGetData(const FeatureInvalidateEventData_& entry, void* buffer,
                                               size_t* size)
{
    return CopyText(entry.name, nullptr, buffer, size);
}

// ---- feature change event ----

int32_t GenTLFeatureChangeEvent::GetDataInfo(const void* buffer, size_t size, int32_t info, int32_t* type,
                                             void* out, size_t* outSize) const
{
    if (buffer == nullptr)
        return NullBlock();
    if (size == 0)
        return InvalidBlock();
    // Both strings are located before the switch, so a malformed block is refused whichever item
    // is asked for, even if the name alone would be readable.
    const auto* block = static_cast<const char*>(buffer);
    if (size > GetMaxEventSize())
        return CorruptedBlock();
    // The name may be at most 63 characters, because its NUL has to be among the first 64 bytes.
    const long nameEnd = FindNul(block, size, 64);
    if (nameEnd < 0)
        return CorruptedBlock();
    // For the 8-byte block "Gain", NUL, "12", NUL, nameEnd is 4 and the value starts at 5. A block
    // that ends right after the name is corrupted, since even an empty value needs its own NUL.
    const size_t valueStart = static_cast<size_t>(nameEnd) + 1;
    if (valueStart >= size || FindNul(block + valueStart, size - valueStart, 64) < 0)
        return CorruptedBlock();
    switch (info)
    {
    case EVENT_DATA_ID:
        return ReportStringInfo(type, out, outSize, std::string(block));
    case EVENT_DATA_VALUE:
        return ReportStringInfo(type, out, outSize, std::string(block + valueStart));
    case EVENT_DATA_NUMID:
        return Fail(GC_ERR_NOT_AVAILABLE,
                    "GetEventDataInfo: feature change event ID has no numeric representation");
    default:
        return UnknownDataInfo();
    }
}

int32_t GenTLFeatureChangeEvent::DoGetData(const FeatureChangeEventData_& entry, void* buffer, size_t* size)
{
    return CopyText(entry.name, &entry.value, buffer, size);
}

// ---- remote device events ----

int32_t GenTLRemoteDeviceEvent::GetDataInfo(const void* buffer, size_t size, int32_t info, int32_t* type,
                                            void* out, size_t* outSize) const
{
    if (buffer == nullptr)
        return NullBlock();
    // Asks for a single event because packets are split before they are queued, so a block fetched
    // from the queue holds exactly one.
    if (!VerifyEventPacket(buffer, size, true))
        return InvalidBlock();
    const unsigned id = ParseEventID(buffer, size) & 0xFFFF;
    switch (info)
    {
    case EVENT_DATA_ID:
        return ReportStringInfo(type, out, outSize, Hex(id, 4));
    case EVENT_DATA_VALUE:
    {
        // The pair is an offset into the block and a length. The base class can thus report the
        // value without knowing the packet format.
        const std::pair<size_t, size_t> value = ParseEventValue(buffer, size);
        return ReportBufferInfo(type, out, outSize, static_cast<const uint8_t*>(buffer) + value.first,
                                value.second);
    }
    case EVENT_DATA_NUMID:
        return ReportUint64Info(type, out, outSize, id);
    default:
        return UnknownDataInfo();
    }
}

int32_t GenTLRemoteDeviceEvent::DoGetData(const std::vector<uint8_t>& entry, void* buffer, size_t* size)
{
    return CopyBytes(entry, buffer, size);
}

// Entry point for a raw packet, which may carry several events. Returns 0 if the packet is
// invalid, memory runs out while splitting, or at least one part is refused. A result of 0
// therefore does not mean that nothing was queued.
int32_t GenTLRemoteDeviceEvent::AddRemoteDeviceEvents(const void* packet, size_t size)
{
    if (!VerifyEventPacket(packet, size, false))
    {
        EventDetail::LogError("Rejected invalid device event packet");
        return 0;
    }
    std::vector<std::vector<uint8_t>> parts;
    try
    {
        // False here is not an error: it means there is nothing to cut up, and the packet is
        // queued whole.
        if (!SplitMultiEventPacket(packet, size, parts))
            return AddSingleRemoteDeviceEvent(packet, size);
    }
    catch (const std::bad_alloc&)
    {
        return 0;
    }
    // Every part is offered, so that each one a full queue refuses is counted as dropped.
    int32_t result = 1;
    for (const auto& part : parts)
        if (AddSingleRemoteDeviceEvent(part.data(), part.size()) == 0)
            result = 0;
    return result;
}

// Checks one event, applies the queue limits and appends a copy, so the caller may reuse its
// packet memory afterwards. Returns 0 when the event is refused.
int32_t GenTLRemoteDeviceEvent::AddSingleRemoteDeviceEvent(const void* packet, size_t size)
{
    if (!VerifyEventPacket(packet, size, true))
    {
        EventDetail::LogError("Rejected invalid device single-event packet");
        return 0;
    }
    // Deliveries come from the one message thread, so the bound check and the append below need
    // not be one step.
    {
        LockGuard guard(condition);
        // The limits matter only while events can pile up. When the event is closed and not always
        // queued, the check is skipped and AddEventData alone decides what happens.
        if (open || always_queued)
        {
            // The sum starts with the new packet, so the byte limit covers the queue as it would
            // be after the append.
            size_t bytes = size;
            for (const std::vector<uint8_t>& entry : queue)
                bytes += entry.size();
            if (queue.size() >= max_queued_events || bytes > max_queued_bytes)
            {
                ++dropped;
                // One message is logged for each run of refusals, not one for each event, so a
                // stalled consumer does not flood the log. The dropped counter still rises every
                // time.
                if (!dropping)
                {
                    dropping = true;
                    if (tllog_severity_level >= 2)
                        TLLogMessage("Event", 2) << "Device event queue full (" << queue.size() << " events, "
                                                 << bytes - size << " bytes): dropping new device events, "
                                                 << dropped << " dropped so far" << std::endl;
                }
                return 0;
            }
            // An event that fits ends the run, so the next refusal is logged again. The dropped
            // total is kept until the event is reopened.
            dropping = false;
        }
    }
    try
    {
        const auto* bytes = static_cast<const uint8_t*>(packet);
        return AddEventData(std::vector<uint8_t>(bytes, bytes + size));
    }
    catch (const std::bad_alloc&)
    {
        return 0;
    }
}

int32_t GenTLRemoteDeviceEvent::DoOpen()
{
    {
        // The counters are cleared before the base class opens the event, so the drop count covers
        // the current opening only. The inner block releases the lock before the base class is
        // called.
        LockGuard guard(condition);
        dropped = 0;
        dropping = false;
    }
    return GenTLEventImpl::DoOpen();
}

int32_t GenTLRemoteDeviceEvent::GetEventInfo(int32_t info, int32_t* type, void* buffer, size_t* size) const
{
    // The drop count is known only to this class, so it is answered here and every other command
    // goes to the base class.
    if (info == EVENT_INFO_NUM_DROPPED)
        return ReportUint64Info(type, buffer, size, GetNumDropped());
    return GenTLEventImpl::GetEventInfo(info, type, buffer, size);
}

uint64_t GenTLRemoteDeviceEvent::GetNumDropped() const
{
    LockGuard guard(condition);
    return dropped;
}

size_t GenTLRemoteDeviceEventGEV::GetMaxEventSize() const
{
    return static_cast<size_t>(max_packet_size.load());
}

size_t GenTLRemoteDeviceEventGEV::GetMaxValueSize() const
{
    // Everything after the header counts as value, so a maximum of 576 gives 568. A maximum below
    // the header size gives 0, because the unsigned subtraction would wrap.
    const size_t max = GetMaxEventSize();
    return max < gvcp_header_size ? 0 : max - gvcp_header_size;
}

// The limit is atomic because it can be read while it is being changed. It also governs
// GetDataInfo: after lowering it, a block fetched earlier that is larger than the new limit is
// reported as invalid.
void GenTLRemoteDeviceEventGEV::SetMaxEventPacket(size_t size)
{
    max_packet_size.store(size);
}

// Accepts a packet only if its header, its stated length and its real size agree, which lets the
// parsers and the splitter use fixed offsets. With `single` set, an event command must hold
// exactly one event.
bool GenTLRemoteDeviceEventGEV::VerifyEventPacket(const void* packet, size_t size, bool single) const
{
    // The minimum size has to be established first, since GevEventSize and the header reads below
    // depend on it.
    if (packet == nullptr || size > GetMaxEventSize() || size < gvcp_header_size)
        return false;
    const auto* p = static_cast<const uint8_t*>(packet);
    const size_t eventSize = GevEventSize(p);
    if (size < gvcp_header_size + eventSize || p[0] != gvcp_key)
        return false;
    const uint16_t command = Be16(p + 2);
    const size_t length = Be16(p + 4);
    if ((command != gvcp_event_cmd && command != gvcp_eventdata_cmd) || length + gvcp_header_size != size)
        return false;
    const size_t sizeField = Be16(p + 8);
    // The events must fill the payload exactly. With 16-byte events and a length of 32 the packet
    // is 40 bytes and holds two, which passes unless a single event is required. A size field of 0
    // is accepted as not filled in. Only the first event's field is seen here; those of later
    // events are checked when each part is verified on its own.
    if (command == gvcp_event_cmd)
        return (sizeField == eventSize || sizeField == 0) && length % eventSize == 0 &&
               (!single || length / eventSize == 1);
    return sizeField == 0 || sizeField == length;
}

// Produces stand-alone packets that each pass the single-event check. Returns false, leaving `out`
// untouched, for an invalid packet, for the event-data command and for a packet that already holds
// one event.
bool GenTLRemoteDeviceEventGEV::SplitMultiEventPacket(const void* packet, size_t size,
                                                      std::vector<std::vector<uint8_t>>& out) const
{
    // Only a packet that passed the full check is cut up, so every piece lies inside it.
    if (!VerifyEventPacket(packet, size, false))
        return false;
    const auto* p = static_cast<const uint8_t*>(packet);
    if (Be16(p + 2) != gvcp_event_cmd)
        return false;
    const size_t eventSize = GevEventSize(p);
    const size_t count = Be16(p + 4) / eventSize;
    if (count == 1)
        return false;
    for (size_t i = 0; i < count; ++i)
    {
        // Every part gets a copy of the original header, with the length in bytes 4 and 5
        // rewritten in big-endian order to cover one event. For 24-byte events these become 00 18.
        // Without this, the length check would refuse the part.
        std::vector<uint8_t> part(p, p + gvcp_header_size);
        part[4] = static_cast<uint8_t>(eventSize >> 8);
        part[5] = static_cast<uint8_t>(eventSize & 0xFF);
        const uint8_t* event = p + gvcp_header_size + i * eventSize;
        part.insert(part.end(), event, event + eventSize);
        out.push_back(std::move(part));
    }
    return true;
}

// The ID is the second 16-bit field of the first event, 2 bytes past the 8-byte header, so at
// least 12 bytes are needed. Shorter input gives 0.
unsigned GenTLRemoteDeviceEventGEV::ParseEventID(const void* packet, size_t size) const
{
    if (packet == nullptr || size < 12)
        return 0;
    return Be16(static_cast<const uint8_t*>(packet) + 10);
}

// The value starts at the event itself and so includes its size and ID fields, not only the data
// that follows them.
std::pair<size_t, size_t> GenTLRemoteDeviceEventGEV::ParseEventValue(const void*, size_t size) const
{
    if (size < gvcp_header_size)
        return {gvcp_header_size, 0};
    return {gvcp_header_size, size - gvcp_header_size};
}

size_t GenTLRemoteDeviceEventU3V::GetMaxEventSize() const
{
    return static_cast<size_t>(max_transfer_size.load());
}

size_t GenTLRemoteDeviceEventU3V::GetMaxValueSize() const
{
    // The value starts at offset 12, as in ParseEventValue, and a maximum below that gives 0
    // instead of wrapping.
    const size_t max = GetMaxEventSize();
    return max < 12 ? 0 : max - 12;
}

void GenTLRemoteDeviceEventU3V::SetMaxEventTransfer(size_t size)
{
    max_transfer_size.store(size);
}

// Checks the size limits, the prefix and the command. The `single` argument makes no difference,
// because these transfers are never split.
bool GenTLRemoteDeviceEventU3V::VerifyEventPacket(const void* packet, size_t size, bool) const
{
    if (packet == nullptr || size > GetMaxEventSize() || size < u3v_min_event_size)
        return false;
    const auto* p = static_cast<const uint8_t*>(packet);
    return Le32(p) == u3v_event_prefix && Le16(p + 6) == u3v_event_cmd;
}

// Always answers that there is nothing to split, so AddRemoteDeviceEvents queues each transfer
// whole.
bool GenTLRemoteDeviceEventU3V::SplitMultiEventPacket(const void*, size_t,
                                                      std::vector<std::vector<uint8_t>>&) const
{
    return false;
}

// The ID sits at offset 14, inside the range ParseEventValue reports, so a consumer reading the
// value finds the ID 2 bytes into it.
unsigned GenTLRemoteDeviceEventU3V::ParseEventID(const void* packet, size_t size) const
{
    if (packet == nullptr || size < 16)
        return 0;
    return Le16(static_cast<const uint8_t*>(packet) + 14);
}

std::pair<size_t, size_t> GenTLRemoteDeviceEventU3V::ParseEventValue(const void*, size_t size) const
{
    if (size < 12)
        return {12, 0};
    return {12, size - 12};
}

// ---- module event ----

int32_t GenTLModuleEvent::GetDataInfo(const void* buffer, size_t size, int32_t info, int32_t* type, void* out,
                                      size_t* outSize) const
{
    if (buffer == nullptr)
        return NullBlock();
    // The size test comes before the tag is read, as the tag and the ID take up the first 8 bytes.
    const auto* p = static_cast<const uint8_t*>(buffer);
    if (size < 8 || size > GetMaxEventSize() || Le32(p) != record_tag)
        return InvalidBlock();
    const uint32_t id = Le32(p + 4);
    switch (info)
    {
    case EVENT_DATA_ID:
        return ReportStringInfo(type, out, outSize, Hex(id, 8));
    case EVENT_DATA_VALUE:
        // The value begins at the ID, not at the caller's data. An event added with 4 bytes of
        // data makes a 12-byte record and reports an 8-byte value.
        return ReportBufferInfo(type, out, outSize, p + 4, size - 4);
    case EVENT_DATA_NUMID:
        return ReportUint64Info(type, out, outSize, id);
    default:
        return UnknownDataInfo();
    }
}

int32_t GenTLModuleEvent::DoGetData(const std::vector<uint8_t>& entry, void* buffer, size_t* size)
{
    return CopyBytes(entry, buffer, size);
}

// Builds a record of tag, ID and data, in the layout GetDataInfo reads back. Null data is accepted
// only with size 0, which makes an 8-byte record. Returns 0 for invalid input or when memory runs
// out.
int32_t GenTLModuleEvent::AddModuleEvent(uint32_t id, const void* data, size_t size)
{
    if (size > max_data_size || (data == nullptr && size > 0))
    {
        EventDetail::LogError("Rejected invalid module event packet");
        return 0;
    }
    try
    {
        std::vector<uint8_t> record(8 + size);
        std::memcpy(record.data(), &record_tag, 4);
        std::memcpy(record.data() + 4, &id, 4);
        if (size > 0)
            std::memcpy(record.data() + 8, data, size);
        return AddEventData(record);
    }
    catch (const std::bad_alloc&)
    {
        return 0;
    }
}

// ---- new-buffer event ----

namespace
{
GenTLBuffer* BufferOf(const S_EVENT_NEW_BUFFER& record)
{
    return static_cast<GenTLBuffer*>(record.BufferHandle);
}
} // namespace

int32_t GenTLNewBufferEvent::GetDataInfo(const void* buffer, size_t size, int32_t info, int32_t* type,
                                         void* out, size_t* outSize) const
{
    if (buffer == nullptr)
        return NullBlock();
    if (size < sizeof(S_EVENT_NEW_BUFFER))
        return InvalidBlock();
    // The consumer's block may have any alignment, so the record is copied out instead of being
    // read through a cast pointer.
    S_EVENT_NEW_BUFFER record;
    std::memcpy(&record, buffer, sizeof record);
    switch (info)
    {
    case EVENT_DATA_ID:
        return ReportPtrInfo(type, out, outSize, record.BufferHandle);
    case EVENT_DATA_VALUE:
        return ReportPtrInfo(type, out, outSize, record.pUserPointer);
    case EVENT_DATA_NUMID:
        return ReportUint64Info(type, out, outSize, reinterpret_cast<uint64_t>(record.BufferHandle));
    default:
        return UnknownDataInfo();
    }
}

int32_t GenTLNewBufferEvent::DoGetData(const S_EVENT_NEW_BUFFER& entry, void* buffer, size_t* size)
{
    // The size is checked before anything changes, so a failed fetch leaves the buffer marked as
    // queued.
    if (*size < sizeof(S_EVENT_NEW_BUFFER))
        return TooSmall();
    std::memcpy(buffer, &entry, sizeof entry);
    *size = sizeof entry;
    // From here on the buffer belongs to the consumer.
    if (GenTLBuffer* target = BufferOf(entry))
        target->SetQueuedStatus(false);
    return GC_ERR_SUCCESS;
}

// A discarded record never reaches DoGetData, so the queued status has to be cleared here or the
// buffer would stay marked as queued.
void GenTLNewBufferEvent::DoFlushQueueEntry(const S_EVENT_NEW_BUFFER& entry)
{
    if (GenTLBuffer* target = BufferOf(entry))
        target->SetQueuedStatus(false);
}

// Replaces the contents of the buffer that is already queued and leaves its record alone. The
// consumer still gets the same handle and user pointer, now with the newer data, and the source
// buffer does not enter the queue.
void GenTLNewBufferEvent::DeepOverwriteQueueEntry(S_EVENT_NEW_BUFFER& entry, const S_EVENT_NEW_BUFFER& data)
{
    GenTLBuffer* target = BufferOf(entry);
    GenTLBuffer* source = BufferOf(data);
    if (target != nullptr && source != nullptr)
        target->CopyFromAuxBuffer(source);
}

// Passes the mode on to AddEventData and appends the handles of the records it gives back to
// `returned`. Entries already in that vector are kept, so a caller that reuses it must clear it
// first.
int32_t GenTLNewBufferEvent::AddNewBufferEvent(void* buffer, void* userPointer, EvtQModification mode,
                                               std::vector<void*>& returned)
{
    std::vector<S_EVENT_NEW_BUFFER> handedBack;
    const int32_t accepted = AddEventData(S_EVENT_NEW_BUFFER{buffer, userPointer}, mode, handedBack);
    for (const S_EVENT_NEW_BUFFER& record : handedBack)
        returned.push_back(record.BufferHandle);
    return accepted;
}

int32_t GenTLNewBufferEvent::AddNewBufferEvent(void* buffer, void* userPointer)
{
    return AddEventData(S_EVENT_NEW_BUFFER{buffer, userPointer});
}

// Restarts the delivered count for each acquisition, under the same lock that guards the event's
// other state.
void GenTLNewBufferEvent::OnAcquisitionStart()
{
    LockGuard guard(condition);
    delivered = 0;
}

} // namespace GenTLCore
