/*
 * Turns GVCP commands into bytes and received datagrams into checked structures, keeping no state
 * between calls. The Build functions test their arguments and the capacity first, so a result of 0
 * means nothing was written; then they put the payload behind an 8-byte header. On the way in, the
 * header is parsed first and decides how the rest is read: ClassifyAck sorts answers for a waiting
 * transaction, TakeDiscoveryAnswer filters camera records and ParseEventCommand unpacks events.
 * Most numbers become host order, while IP addresses and the event's stream channel stay in
 * network order.
 */
#include "gvcp_packets.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>

namespace gvcp
{
// The offset counts from the start of the span given to the constructor, which may be a whole
// datagram or only its payload. On failure `out` keeps its old value.
bool Reader::u16(size_t offset, uint16_t& out) const
{
    if (!has(offset, 2))
        return false;
    out = GetU16(data_ + offset);
    return true;
}

bool Reader::u32(size_t offset, uint32_t& out) const
{
    if (!has(offset, 4))
        return false;
    out = GetU32(data_ + offset);
    return true;
}

bool Reader::u64(size_t offset, uint64_t& out) const
{
    if (!has(offset, 8))
        return false;
    out = GetU64(data_ + offset);
    return true;
}

bool Reader::bytes(size_t offset, void* out, size_t length) const
{
    if (!has(offset, length))
        return false;
    std::memcpy(out, data_ + offset, length);
    return true;
}

// Does not know the buffer's size: callers must have checked for 8 bytes. `length` counts only the
// bytes after the header.
size_t WriteCommandHeader(uint8_t* out, uint8_t flags, uint16_t command, uint16_t length, uint16_t request_id)
{
    out[0] = kKey;
    out[1] = flags;
    PutU16(out + 2, command);
    PutU16(out + 4, length);
    PutU16(out + 6, request_id);
    return kHeaderSize;
}

bool ParseCommandHeader(const uint8_t* data, size_t size, CommandHeader& out)
{
    if (size < kHeaderSize)
        return false;
    out.key = data[0];
    out.flags = data[1];
    out.command = GetU16(data + 2);
    out.length = GetU16(data + 4);
    out.request_id = GetU16(data + 6);
    return true;
}

// The first two bytes are a status here, where a command has its key and flags. The length field
// is passed on as the sender wrote it and is not compared with `size`, so callers that use the
// payload must compare them.
bool ParseAckHeader(const uint8_t* data, size_t size, AckHeader& out)
{
    if (size < kHeaderSize)
        return false;
    out.status = GetU16(data);
    out.command = GetU16(data + 2);
    out.length = GetU16(data + 4);
    out.ack_id = GetU16(data + 6);
    return true;
}

size_t BuildReadRegister(uint8_t* out, size_t capacity, uint16_t request_id, uint32_t address, uint32_t count)
{
    const size_t size = kHeaderSize + size_t{count} * 4;
    // The count limit also keeps the 16-bit length field exact: at most 135 * 4 = 540.
    if (count == 0 || count > kMaxReadRegisters || size > capacity)
        return 0;
    WriteCommandHeader(out, kFlagAckRequired, READREG_CMD, static_cast<uint16_t>(count * 4), request_id);
    // Each register has its own address on the wire. For address 0x0A00 and count 3, offsets 8, 12
    // and 16 hold 0x0A00, 0x0A04 and 0x0A08.
    for (uint32_t i = 0; i < count; ++i)
        PutU32(out + kHeaderSize + 4 * i, address + 4 * i);
    return size;
}

size_t BuildWriteRegister(uint8_t* out, size_t capacity, uint16_t request_id, uint32_t address, uint32_t count,
                          const uint32_t* values)
{
    const size_t size = kHeaderSize + size_t{count} * 8;
    if (count == 0 || count > kMaxWriteRegisters || size > capacity)
        return 0;
    WriteCommandHeader(out, kFlagAckRequired, WRITEREG_CMD, static_cast<uint16_t>(count * 8), request_id);
    // Address and value alternate: register 0 takes offsets 8 and 12, register 1 takes 16 and 20.
    for (uint32_t i = 0; i < count; ++i)
    {
        PutU32(out + kHeaderSize + 8 * i, address + 4 * i);
        PutU32(out + kHeaderSize + 8 * i + 4, values[i]);
    }
    return size;
}

// The 8-byte payload is the address, two zero bytes and the byte count. The count and its
// alignment are not checked here; GEVReadMemory passes whole words, at most kMaxMemoryPiece bytes.
size_t BuildReadMemory(uint8_t* out, size_t capacity, uint16_t request_id, uint32_t address, uint16_t count)
{
    if (capacity < 16)
        return 0;
    WriteCommandHeader(out, kFlagAckRequired, READMEM_CMD, 8, request_id);
    PutU32(out + 8, address);
    PutU16(out + 12, 0);
    PutU16(out + 14, count);
    return 16;
}

size_t BuildWriteMemory(uint8_t* out, size_t capacity, uint16_t request_id, uint32_t address, const uint8_t* data,
                        uint32_t data_size, uint32_t padded_size)
{
    const size_t size = kHeaderSize + 4 + size_t{padded_size};
    // Refusing padded_size < data_size keeps the subtraction in the memset below from wrapping.
    // The largest piece gives 8 + 4 + 536 = 548 bytes, exactly kMaxGvcpMessage.
    if (padded_size < data_size || padded_size > kMaxMemoryPiece || size > capacity)
        return 0;
    WriteCommandHeader(out, kFlagAckRequired, WRITEMEM_CMD, static_cast<uint16_t>(padded_size + 4), request_id);
    PutU32(out + 8, address);
    // With 5 data bytes padded to 8, the data fills offsets 12 to 16, zeros fill 17 to 19, the
    // length field says 12 and the datagram has 20 bytes.
    std::memcpy(out + 12, data, data_size);
    std::memset(out + 12 + data_size, 0, padded_size - data_size);
    return size;
}

size_t BuildDiscovery(uint8_t* out, size_t capacity, bool broadcast_ack)
{
    if (capacity < kHeaderSize)
        return 0;
    return WriteCommandHeader(out, broadcast_ack ? (kFlagAckRequired | kFlagBroadcastAck) : kFlagAckRequired,
                              DISCOVERY_CMD, 0, 1);
}

size_t BuildForceIp(uint8_t* out, size_t capacity, const uint8_t mac[6], uint32_t ip, uint32_t mask,
                    uint32_t gateway)
{
    if (capacity < kForceIpSize)
        return 0;
    // Must come before the header and fields are written: the gaps at offsets 8-9, 16-27, 32-43
    // and 48-59 are never set afterwards and have to go out as zero. The length 0x38 is 64 - 8.
    std::memset(out, 0, kForceIpSize);
    // No acknowledge is asked for when the camera is told to restart its configuration.
    WriteCommandHeader(out, ip == 0 ? 0x00 : kFlagAckRequired, FORCEIP_CMD, 0x0038, 1);
    std::memcpy(out + 10, mac, 6);
    // Addresses arrive in network byte order and are copied as they are.
    std::memcpy(out + 28, &ip, 4);
    std::memcpy(out + 44, &mask, 4);
    std::memcpy(out + 60, &gateway, 4);
    return kForceIpSize;
}

size_t BuildAction(uint8_t* out, size_t capacity, uint16_t request_id, uint32_t device_key, uint32_t group_key,
                   uint32_t group_mask, bool broadcast, bool has_time, uint64_t action_time)
{
    // Header and three 32-bit keys make 20 bytes; a 64-bit time makes 28. The length field is then
    // 12 or 20, and without has_time the action_time argument is ignored.
    const size_t size = has_time ? 28 : 20;
    if (capacity < size)
        return 0;
    uint8_t flags = kFlagAckRequired;
    if (broadcast)
        flags |= kFlagBroadcastAck;
    if (has_time)
        flags |= kFlagScheduledAction;
    WriteCommandHeader(out, flags, ACTION_CMD, static_cast<uint16_t>(size - kHeaderSize), request_id);
    PutU32(out + 8, device_key);
    PutU32(out + 12, group_key);
    PutU32(out + 16, group_mask);
    if (has_time)
        PutU64(out + 20, action_time);
    return size;
}

// Uses the acknowledge layout, with status 0 in the first two bytes. `command` is sent as given:
// nothing here turns EVENT_CMD (0x00C0) into EVENT_ACK (0x00C1). `request_id` should be the one
// from the event being answered.
size_t BuildEventAck(uint8_t* out, size_t capacity, uint16_t command, uint16_t request_id)
{
    if (capacity < kHeaderSize)
        return 0;
    PutU16(out, 0);
    PutU16(out + 2, command);
    PutU16(out + 4, 0);
    PutU16(out + 6, request_id);
    return kHeaderSize;
}

AckResult ClassifyAck(const uint8_t* data, size_t size, uint32_t sender_ip, uint16_t sender_port, uint32_t camera_ip,
                      uint16_t request_id, uint16_t expected_ack)
{
    AckResult result;
    // Only a GVCP port answers; with no fixed camera (a broadcast) any address may.
    if (sender_port != htons(kPort) || (camera_ip != 0 && sender_ip != camera_ip))
    {
        result.kind = AckKind::Foreign;
        return result;
    }
    if (!ParseAckHeader(data, size, result.header))
    {
        result.kind = AckKind::Short;
        return result;
    }
    // The order matters. The id comes first so that another transaction's error is not taken for
    // this one's result; the status comes before the command, so a refusal is reported whatever
    // command code it carries.
    if (result.header.ack_id != request_id)
        result.kind = AckKind::StaleId;
    else if (result.header.status != 0)
        result.kind = AckKind::DeviceStatus;
    else if (result.header.command == PENDING_ACK)
    {
        // This reader covers the whole datagram, so offset 10 is the third payload byte and the
        // answer needs at least 12 bytes.
        Reader reader(data, size);
        uint16_t ms = 0;
        if (!reader.u16(10, ms))
        {
            // A pending answer without its time cannot be honoured; treat it as a broken answer.
            result.kind = AckKind::UnexpectedCommand;
            return result;
        }
        result.kind = AckKind::Pending;
        result.pending_ms = ms;
    }
    else if (result.header.command == expected_ack)
        result.kind = AckKind::Expected;
    else
        result.kind = AckKind::UnexpectedCommand;
    return result;
}

bool ParseDiscoveryAck(const uint8_t* data, size_t size, DEVICE_PARAM& out)
{
    AckHeader header;
    // The exact size test runs first, so the subtraction below cannot wrap. The status is not
    // looked at, and `out` is untouched when this test fails.
    if (size != kDiscoveryAckSize || !ParseAckHeader(data, size, header) || header.command != DISCOVERY_ACK)
        return false;
    // Offsets below count from the end of the header: the address at 36 is byte 44 of the
    // datagram.
    const Reader payload(data + kHeaderSize, size - kHeaderSize);
    std::memset(&out, 0, sizeof out);
    // Every field lies inside the fixed 248-byte payload; texts keep their field limit.
    bool ok = payload.bytes(36, &out.ip, 4) && payload.bytes(72, out.manufacturer, sizeof out.manufacturer) &&
              payload.bytes(104, out.model, sizeof out.model) &&
              payload.bytes(136, out.version, sizeof out.version) && payload.bytes(10, &out.mac_high, 2) &&
              payload.bytes(12, &out.mac_low, 4) && payload.bytes(52, &out.subnet_mask, 4) &&
              payload.bytes(68, &out.gateway, 4) &&
              payload.bytes(216, out.serial_number, sizeof out.serial_number) &&
              payload.bytes(232, out.user_name, sizeof out.user_name);
    return ok;
}

namespace
{
// Matches camera and adapter together, so a camera seen through two adapters gets one record for
// each. A null list holds nothing.
bool Listed(const DEVICE_LIST* list, uint32_t camera_ip, uint32_t adapter_ip)
{
    for (int i = 0; list && i < list->count; ++i)
    {
        if (list->device[i].ip == camera_ip && list->device[i].adapter_ip == adapter_ip)
            return true;
    }
    return false;
}
} // namespace

// `record` may already be overwritten when this returns false, since parsing comes before the
// filters; use it only after true. `ack_status` is set only on success, and a non-zero status does
// not reject the answer.
bool TakeDiscoveryAnswer(const uint8_t* data, size_t size, uint32_t sender_ip, uint16_t sender_port,
                         const ADAPTER_PARAM& adapter, bool broadcast_ack, const DEVICE_LIST* list, DEVICE_PARAM& record,
                         uint16_t& ack_status)
{
    AckHeader header;
    if (sender_port != htons(kPort) || !ParseAckHeader(data, size, header) || header.command != DISCOVERY_ACK)
        return false;
    if (ParseDiscoveryAck(data, size, record))
    {
        // A camera that reports no subnet mask is judged with the adapter's.
        const uint32_t camera_mask = record.subnet_mask ? record.subnet_mask : adapter.mask;
        // Each side is masked with its own mask. With two /24 masks the first three octets must
        // agree; a /16 camera matches a /24 adapter only if the first two agree and the adapter's
        // third octet is 0.
        if (!broadcast_ack && (camera_mask & record.ip) != (adapter.mask & adapter.ip))
            return false;
        if (Listed(list, record.ip, adapter.ip))
            return false;
    }
    else
    {
        // One such record per sender: a flood of broken answers cannot fill the list.
        if (Listed(list, sender_ip, adapter.ip))
            return false;
        // Clears what an earlier answer left behind, and supplies the zeros after the two texts,
        // which are copied without a terminator.
        std::memset(&record, 0, sizeof record);
        record.ip = sender_ip;
        std::memcpy(record.manufacturer, "---", 3);
        std::memcpy(record.model, "Discovery Acknowledge Incorrect", 31);
    }
    record.adapter_ip = adapter.ip;
    record.adapter_mask = adapter.mask;
    // Copies the full width of the record's field, so adapter.name must be at least that large;
    // the last byte is then forced to zero in case the name fills it.
    std::memcpy(record.adapter_name, adapter.name, sizeof record.adapter_name);
    record.adapter_name[sizeof record.adapter_name - 1] = '\0';
    ack_status = header.status;
    return true;
}

void SortDeviceList(DEVICE_LIST* list)
{
    const auto key = [](uint32_t network_order_ip) {
        uint8_t b[4];
        std::memcpy(b, &network_order_ip, 4);
        // Octets 10, 0, 0, 2 give 0x0200000A and 10, 0, 1, 1 give 0x0101000A, so the second sorts
        // first. Assembling from bytes gives the same order on any host.
        return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    };
    // Stable, so records with equal addresses keep their order in the list. The list must not be
    // null.
    std::stable_sort(list->device, list->device + list->count,
                     [&](const DEVICE_PARAM& a, const DEVICE_PARAM& b) { return key(a.ip) < key(b.ip); });
}

bool ReadForceIpAnswer(const uint8_t* data, size_t size, uint16_t sender_port, GEV_STATUS& status)
{
    AckHeader header;
    // Id 1 is the one BuildForceIp writes. The sender's address is not compared, and `status`
    // stays unchanged when false is returned.
    if (sender_port != htons(kPort) || !ParseAckHeader(data, size, header) || header.ack_id != 1)
        return false;
    if (header.status != 0)
        status = header.status;         // a camera that refuses says so: not a success
    else if (header.command != FORCEIP_ACK)
        status = STATUS_INVALID_ACK;
    else
        status = STATUS_SUCCESS;
    return true;
}

EventParse ParseEventCommand(const uint8_t* data, size_t size, EventCommand& out)
{
    if (!ParseCommandHeader(data, size, out.header))
        return EventParse::Short;
    if (out.header.key != kKey)
        return EventParse::WrongKey;
    if (out.header.command != EVENT_CMD && out.header.command != EVENTDATA_CMD)
        return EventParse::WrongCommand;
    const Reader reader(data, size);
    const bool extended = (out.header.flags & kFlagExtendedIds) != 0;
    // The record is 16 bytes long, or 24 with extended ids.
    const size_t record_end = extended ? 32 : 24;   // GVCP header + event record
    GEV_EVENT& ev = out.event;
    ev = GEV_EVENT{};
    ev.extended_ids = extended ? 1 : 0;
    // Once the whole record is known to be present, the reads below cannot fail, which is why
    // their results are not tested.
    if (!reader.has(0, record_end) || !reader.u16(10, ev.event_id))
        return EventParse::Short;
    reader.bytes(12, &ev.stream_channel, 2);         // kept in network byte order
    if (extended)
    {
        // The extended form has a 64-bit block id here instead of the 16-bit one at offset 14,
        // which moves the timestamp to 24.
        reader.u64(16, ev.block_id);
        reader.u64(24, ev.timestamp);
    }
    else
    {
        uint16_t block = 0;
        uint32_t high = 0, low = 0;
        reader.u16(14, block);
        reader.u32(16, high);
        reader.u32(20, low);
        ev.block_id = block;
        ev.timestamp = (uint64_t{high} << 32) | low;
    }
    if (out.header.command == EVENTDATA_CMD)
    {
        const size_t record_length = record_end - kHeaderSize;
        // The header length includes the event record: 28 with a 16-byte record leaves 12 data
        // bytes. A length shorter than the record counts as no data instead of wrapping.
        size_t length = out.header.length >= record_length ? out.header.length - record_length : 0;
        const size_t received = size - record_end;
        // The announced length is only a claim; if 12 bytes are announced and 10 arrived, 10 are
        // reported.
        if (length > received)
            length = received;
        if (length > 0xFFFF)
            length = 0xFFFF;
        ev.data_length = static_cast<uint16_t>(length);
        // Points into the caller's datagram without copying, so the event's data is valid only
        // while that buffer is kept and not reused.
        ev.data = length ? data + record_end : nullptr;
    }
    return EventParse::Ok;
}
} // namespace gvcp
