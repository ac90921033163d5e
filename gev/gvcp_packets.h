// GVCP wire formats: one place per packet kind that writes or reads it, with explicit big-endian
// accessors and a size check before every field.
#pragma once

#include "q7m_gev.h"

#include <cstddef>
#include <cstdint>

namespace gvcp
{
constexpr uint16_t kPort = 3956;
constexpr uint8_t kKey = 0x42;
constexpr size_t kHeaderSize = 8;
constexpr size_t kMaxDatagram = 576;
// A GVCP message may carry at most 548 bytes (a 576-byte IP datagram less the IP and UDP
// headers): one READREG holds 8 + 135 * 4 = 548 bytes, one WRITEREG 8 + 67 * 8 = 544 bytes.
// Longer runs are split into several commands.
constexpr size_t kMaxGvcpMessage = 548;
constexpr uint32_t kMaxReadRegisters = (kMaxGvcpMessage - kHeaderSize) / 4;    // 135 addresses
constexpr uint32_t kMaxWriteRegisters = (kMaxGvcpMessage - kHeaderSize) / 8;   // 67 pairs
constexpr uint32_t kMaxMemoryPiece = 536;
constexpr size_t kDiscoveryAckSize = 256;
constexpr size_t kForceIpSize = 64;

enum : uint8_t
{
    kFlagAckRequired = 0x01,
    kFlagBroadcastAck = 0x10,   // DISCOVERY: broadcast acknowledges; ACTION: broadcast send
    kFlagExtendedIds = 0x10,    // EVENT / PACKETRESEND
    kFlagScheduledAction = 0x80,
};

enum : uint16_t
{
    DISCOVERY_CMD = 0x0002,
    DISCOVERY_ACK = 0x0003,
    FORCEIP_CMD = 0x0004,
    FORCEIP_ACK = 0x0005,
    PACKETRESEND_CMD = 0x0040,
    READREG_CMD = 0x0080,
    READREG_ACK = 0x0081,
    WRITEREG_CMD = 0x0082,
    WRITEREG_ACK = 0x0083,
    READMEM_CMD = 0x0084,
    READMEM_ACK = 0x0085,
    WRITEMEM_CMD = 0x0086,
    WRITEMEM_ACK = 0x0087,
    PENDING_ACK = 0x0089,
    EVENT_CMD = 0x00C0,
    EVENT_ACK = 0x00C1,
    EVENTDATA_CMD = 0x00C2,
    EVENTDATA_ACK = 0x00C3,
    ACTION_CMD = 0x0100,
    ACTION_ACK = 0x0101,
};

// Bootstrap registers.
enum : uint32_t
{
    REG_VERSION = 0x0000,
    REG_MAC_HIGH = 0x0008,
    REG_MAC_LOW = 0x000C,
    REG_CURRENT_IP_CONFIG = 0x0014,
    REG_CURRENT_SUBNET = 0x0034,
    REG_CURRENT_GATEWAY = 0x0044,
    REG_FIRST_URL = 0x0200,
    REG_PERSISTENT_IP = 0x064C,
    REG_PERSISTENT_SUBNET = 0x065C,
    REG_PERSISTENT_GATEWAY = 0x066C,
    REG_MESSAGE_CHANNELS = 0x0900,
    REG_STREAM_CHANNELS = 0x0904,
    REG_GVSP_CAPABILITY = 0x092C,
    REG_MESSAGE_CAPABILITY = 0x0930,
    REG_GVCP_CAPABILITY = 0x0934,
    REG_HEARTBEAT_TIMEOUT = 0x0938,
    REG_TIMESTAMP_FREQ_HIGH = 0x093C,
    REG_TIMESTAMP_FREQ_LOW = 0x0940,
    REG_GVCP_CONFIG = 0x0954,
    REG_PENDING_TIMEOUT = 0x0958,
    REG_GVSP_CONFIG = 0x0960,
    REG_CCP = 0x0A00,
    REG_MCP = 0x0B00,
    REG_MCDA = 0x0B10,
    REG_MCSP = 0x0B1C,
    REG_SCP0 = 0x0D00,
    REG_SCPS0 = 0x0D04,
    REG_SCPD0 = 0x0D08,
    REG_SCDA0 = 0x0D18,
    REG_SCSP0 = 0x0D1C,
};

// GVCP capability bits (register 0x0934).
enum : uint32_t
{
    CAP_MULTI_REGISTER = 1u << 0,
    CAP_WRITEMEM = 1u << 1,
    CAP_PACKETRESEND = 1u << 2,
    CAP_EVENT = 1u << 3,
    CAP_EVENTDATA = 1u << 4,
    CAP_PENDING_ACK = 1u << 5,
    CAP_ACTION = 1u << 6,
    CAP_SCHEDULED_ACTION = 1u << 17,
    CAP_TEST_DATA = 1u << 25,
};

// Big-endian accessors; the caller has checked the size.
inline void PutU16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void PutU32(uint8_t* p, uint32_t v) { PutU16(p, uint16_t(v >> 16)); PutU16(p + 2, uint16_t(v)); }
inline void PutU64(uint8_t* p, uint64_t v) { PutU32(p, uint32_t(v >> 32)); PutU32(p + 4, uint32_t(v)); }
inline uint16_t GetU16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t GetU32(const uint8_t* p) { return (uint32_t(GetU16(p)) << 16) | GetU16(p + 2); }
inline uint64_t GetU64(const uint8_t* p) { return (uint64_t(GetU32(p)) << 32) | GetU32(p + 4); }

// Bounded reader: every field read checks that it lies inside the datagram.
class Reader
{
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t size() const { return size_; }
    bool has(size_t offset, size_t length) const { return offset <= size_ && length <= size_ - offset; }
    bool u16(size_t offset, uint16_t& out) const;
    bool u32(size_t offset, uint32_t& out) const;
    bool u64(size_t offset, uint64_t& out) const;
    // Copies bytes [offset, offset+length) verbatim (network order) into out.
    bool bytes(size_t offset, void* out, size_t length) const;
    const uint8_t* at(size_t offset) const { return data_ + offset; }

private:
    const uint8_t* data_;
    size_t size_;
};

struct CommandHeader
{
    uint8_t key = 0;
    uint8_t flags = 0;
    uint16_t command = 0;
    uint16_t length = 0;
    uint16_t request_id = 0;
};

struct AckHeader
{
    uint16_t status = 0;
    uint16_t command = 0;
    uint16_t length = 0;
    uint16_t ack_id = 0;
};

// Writes the 8-byte command header; returns 8.
size_t WriteCommandHeader(uint8_t* out, uint8_t flags, uint16_t command, uint16_t length, uint16_t request_id);
bool ParseCommandHeader(const uint8_t* data, size_t size, CommandHeader& out);
bool ParseAckHeader(const uint8_t* data, size_t size, AckHeader& out);

// Commands. Each returns the datagram size, or 0 when the arguments do not fit `capacity`.
size_t BuildReadRegister(uint8_t* out, size_t capacity, uint16_t request_id, uint32_t address, uint32_t count);
size_t BuildWriteRegister(uint8_t* out, size_t capacity, uint16_t request_id, uint32_t address, uint32_t count,
                          const uint32_t* values);
size_t BuildReadMemory(uint8_t* out, size_t capacity, uint16_t request_id, uint32_t address, uint16_t count);
size_t BuildWriteMemory(uint8_t* out, size_t capacity, uint16_t request_id, uint32_t address, const uint8_t* data,
                        uint32_t data_size, uint32_t padded_size);
size_t BuildDiscovery(uint8_t* out, size_t capacity, bool broadcast_ack);
size_t BuildForceIp(uint8_t* out, size_t capacity, const uint8_t mac[6], uint32_t ip, uint32_t mask,
                    uint32_t gateway);
size_t BuildAction(uint8_t* out, size_t capacity, uint16_t request_id, uint32_t device_key, uint32_t group_key,
                   uint32_t group_mask, bool broadcast, bool has_time, uint64_t action_time);
size_t BuildEventAck(uint8_t* out, size_t capacity, uint16_t command, uint16_t request_id);

// What an answer on a transaction's socket means for that transaction.
enum class AckKind
{
    Foreign,        // not from the camera's address and port: ignored
    Short,          // shorter than an acknowledge header: ignored
    StaleId,        // another transaction's acknowledge: ignored
    Pending,        // PENDING_ACK: wait `pending_ms` more
    DeviceStatus,   // non-zero status: the transaction's result
    Expected,       // the acknowledge asked for
    UnexpectedCommand,
};

struct AckResult
{
    AckKind kind = AckKind::Short;
    AckHeader header;
    uint16_t pending_ms = 0;
};

// Classifies an answer received from (sender_ip, sender_port) (network order) for the
// transaction `request_id` that expects `expected_ack` from (camera_ip, kPort). With camera_ip 0
// (broadcast exchanges) any address's GVCP port may answer.
AckResult ClassifyAck(const uint8_t* data, size_t size, uint32_t sender_ip, uint16_t sender_port, uint32_t camera_ip,
                      uint16_t request_id, uint16_t expected_ack);

// Fills a device record from a DISCOVERY acknowledge of exactly 256 bytes (header included).
// Returns false for any other size or acknowledge command.
bool ParseDiscoveryAck(const uint8_t* data, size_t size, DEVICE_PARAM& out);

// Decides whether a datagram received during discovery on `adapter` becomes a device record.
// Only DISCOVERY acknowledges from a GVCP port count. A complete acknowledge is parsed (and
// dropped when it is outside the adapter's subnet without broadcast acknowledges, or already
// listed); any other length gives a "Discovery Acknowledge Incorrect" record for the sender,
// once per sender. The record gets the adapter's address, mask and name; `ack_status` is the
// acknowledge's status.
bool TakeDiscoveryAnswer(const uint8_t* data, size_t size, uint32_t sender_ip, uint16_t sender_port,
                         const ADAPTER_PARAM& adapter, bool broadcast_ack, const DEVICE_LIST* list, DEVICE_PARAM& record,
                         uint16_t& ack_status);

// Sorts a device list by its address field read as a little-endian number (last octet first).
void SortDeviceList(DEVICE_LIST* list);

// Reads an answer to FORCEIP (request id 1). Returns false when it is not one (ignored);
// otherwise `status` is 0 for an acknowledge, the camera's status when it refused, or
// STATUS_INVALID_ACK for another acknowledge command.
bool ReadForceIpAnswer(const uint8_t* data, size_t size, uint16_t sender_port, GEV_STATUS& status);

// Event command received on the message channel.
struct EventCommand
{
    CommandHeader header;
    GEV_EVENT event{};
};

enum class EventParse
{
    Ok,
    Short,          // shorter than the GVCP header or the event record
    WrongKey,
    WrongCommand,
};

EventParse ParseEventCommand(const uint8_t* data, size_t size, EventCommand& out);
} // namespace gvcp
