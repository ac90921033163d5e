// GVCP datagrams the camera receives and sends: one parser or builder per packet kind.
#pragma once

#include "Wire.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelva::camsim
{

namespace gvcp
{
constexpr uint16_t port = 3956;
constexpr uint8_t key = 0x42;
constexpr uint8_t flagAckRequired = 0x01;
constexpr uint8_t flagBroadcastAck = 0x10;   // DISCOVERY: answer by broadcast
constexpr uint8_t flagExtendedIds = 0x10;    // PACKETRESEND, EVENT: 64-bit block ids
constexpr uint8_t flagScheduledAction = 0x80; // ACTION: action time present

enum Command : uint16_t
{
    Discovery = 0x0002,
    DiscoveryAck = 0x0003,
    ForceIp = 0x0004,
    ForceIpAck = 0x0005,
    PacketResend = 0x0040,
    ReadReg = 0x0080,
    ReadRegAck = 0x0081,
    WriteReg = 0x0082,
    WriteRegAck = 0x0083,
    ReadMem = 0x0084,
    ReadMemAck = 0x0085,
    WriteMem = 0x0086,
    WriteMemAck = 0x0087,
    PendingAck = 0x0089,
    Event = 0x00C0,
    EventAck = 0x00C1,
    EventData = 0x00C2,
    EventDataAck = 0x00C3,
    Action = 0x0100,
    ActionAck = 0x0101,
};

enum Status : uint16_t
{
    Success = 0x0000,
    NotImplemented = 0x8001,
    InvalidParameter = 0x8002,
    InvalidAddress = 0x8003,
    WriteProtect = 0x8004,
    BadAlignment = 0x8005,
    AccessDenied = 0x8006,
    Busy = 0x8007,
    PacketUnavailable = 0x800C,
    BadHeader = 0x800E,
    Error = 0x8FFF,
};

constexpr size_t headerSize = 8;
constexpr size_t maxDatagram = 576;       // what hosts size their GVCP receive buffers for
constexpr size_t maxReadRegCount = 142;   // (576 - 8) / 4: the answer still fits 576 bytes
constexpr size_t maxMemoryBlock = 536;    // READMEM/WRITEMEM data per datagram
constexpr size_t discoveryPayloadSize = 248;
} // namespace gvcp

struct CommandHeader
{
    uint8_t flags = 0;
    uint16_t command = 0;
    uint16_t length = 0;
    uint16_t requestId = 0;
};

// Parses and checks a command header: key 0x42, and the length field must not claim more bytes
// than were received. Returns nothing for anything that is not a GVCP command.
std::optional<CommandHeader> parseCommandHeader(const WireReader& r);

// Acknowledge: 8-byte header followed by `payload`.
std::vector<uint8_t> buildAck(uint16_t status, uint16_t ackCommand, uint16_t ackId,
                              const std::vector<uint8_t>& payload = {});
std::vector<uint8_t> buildPendingAck(uint16_t ackId, uint16_t milliseconds);

struct DeviceIdentity
{
    uint16_t versionMajor = 2, versionMinor = 0;
    uint32_t deviceMode = 0;
    std::array<uint8_t, 6> mac{};
    uint32_t ipConfigOptions = 0, ipConfigCurrent = 0;
    uint32_t ip = 0, mask = 0, gateway = 0; // host order
    std::string manufacturer, model, deviceVersion, manufacturerInfo, serial, userName;
};
std::vector<uint8_t> buildDiscoveryAck(uint16_t ackId, const DeviceIdentity& id);

struct ForceIpCommand
{
    std::array<uint8_t, 6> mac{};
    uint32_t ip = 0, mask = 0, gateway = 0; // host order
};
ForceIpCommand parseForceIp(const WireReader& r);

std::vector<uint32_t> parseReadReg(const WireReader& r, const CommandHeader& h);
std::vector<std::pair<uint32_t, uint32_t>> parseWriteReg(const WireReader& r, const CommandHeader& h);

struct ReadMemCommand
{
    uint32_t address = 0;
    uint16_t count = 0;
};
ReadMemCommand parseReadMem(const WireReader& r, const CommandHeader& h);

struct WriteMemCommand
{
    uint32_t address = 0;
    std::vector<uint8_t> data;
};
WriteMemCommand parseWriteMem(const WireReader& r, const CommandHeader& h);

struct PacketResendCommand
{
    uint16_t streamChannel = 0;
    uint64_t blockId = 0;
    uint32_t firstPacket = 0, lastPacket = 0;
    bool extendedIds = false;
};
PacketResendCommand parsePacketResend(const WireReader& r, const CommandHeader& h);

struct ActionCommand
{
    uint32_t deviceKey = 0, groupKey = 0, groupMask = 0;
    bool scheduled = false;
    uint64_t actionTime = 0;
};
ActionCommand parseAction(const WireReader& r, const CommandHeader& h);

struct EventMessage
{
    uint16_t eventId = 0;
    uint16_t streamChannel = 0xFFFF;
    uint64_t blockId = 0;
    uint64_t timestamp = 0;
    std::vector<uint8_t> data; // non-empty: EVENTDATA
};
std::vector<uint8_t> buildEvent(uint16_t requestId, const EventMessage& e, bool extendedIds);

} // namespace kelva::camsim
