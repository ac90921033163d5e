// Register addresses of the simulated camera: the GigE Vision bootstrap registers it serves
// and its own feature registers (described by its GenICam XML).
#pragma once

#include <cstdint>

namespace kelva::camsim::reg
{
// Bootstrap registers.
constexpr uint32_t Version = 0x0000;
constexpr uint32_t DeviceMode = 0x0004;
constexpr uint32_t MacHigh = 0x0008;
constexpr uint32_t MacLow = 0x000C;
constexpr uint32_t SupportedIpConfig = 0x0010;
constexpr uint32_t CurrentIpConfig = 0x0014;
constexpr uint32_t CurrentIp = 0x0024;
constexpr uint32_t CurrentMask = 0x0034;
constexpr uint32_t CurrentGateway = 0x0044;
constexpr uint32_t ManufacturerName = 0x0048; // 32 bytes
constexpr uint32_t ModelName = 0x0068;        // 32 bytes
constexpr uint32_t DeviceVersion = 0x0088;    // 32 bytes
constexpr uint32_t ManufacturerInfo = 0x00A8; // 48 bytes
constexpr uint32_t SerialNumber = 0x00D8;     // 16 bytes
constexpr uint32_t UserDefinedName = 0x00E8;  // 16 bytes, writable
constexpr uint32_t FirstUrl = 0x0200;         // 512 bytes
constexpr uint32_t SecondUrl = 0x0400;        // 512 bytes
constexpr uint32_t NetworkInterfaces = 0x0600;
constexpr uint32_t PersistentIp = 0x064C;
constexpr uint32_t PersistentMask = 0x065C;
constexpr uint32_t PersistentGateway = 0x066C;
constexpr uint32_t LinkSpeed = 0x0670;
constexpr uint32_t MessageChannels = 0x0900;
constexpr uint32_t StreamChannels = 0x0904;
constexpr uint32_t ActionSignals = 0x0908;
constexpr uint32_t ActionDeviceKey = 0x090C;
constexpr uint32_t ActiveLinks = 0x0910;
constexpr uint32_t GvspCapability = 0x092C;
constexpr uint32_t MessageCapability = 0x0930;
constexpr uint32_t GvcpCapability = 0x0934;
constexpr uint32_t HeartbeatTimeout = 0x0938;
constexpr uint32_t TimestampFrequencyHigh = 0x093C;
constexpr uint32_t TimestampFrequencyLow = 0x0940;
constexpr uint32_t TimestampControl = 0x0944;
constexpr uint32_t TimestampValueHigh = 0x0948;
constexpr uint32_t TimestampValueLow = 0x094C;
constexpr uint32_t GvcpConfig = 0x0954;
constexpr uint32_t PendingTimeout = 0x0958;
constexpr uint32_t GvspConfig = 0x0960;
constexpr uint32_t Ccp = 0x0A00;
constexpr uint32_t PrimaryPort = 0x0A04;
constexpr uint32_t PrimaryAddress = 0x0A14;
constexpr uint32_t Mcp = 0x0B00;
constexpr uint32_t Mcda = 0x0B10;
constexpr uint32_t Mctt = 0x0B14;
constexpr uint32_t Mcrc = 0x0B18;
constexpr uint32_t Mcsp = 0x0B1C;
constexpr uint32_t Scp = 0x0D00;
constexpr uint32_t Scps = 0x0D04;
constexpr uint32_t Scpd = 0x0D08;
constexpr uint32_t Scda = 0x0D18;
constexpr uint32_t Scsp = 0x0D1C;
constexpr uint32_t Scc = 0x0D20;
constexpr uint32_t Sccfg = 0x0D24;
constexpr uint32_t ActionGroupKey = 0x9800;
constexpr uint32_t ActionGroupMask = 0x9804;

// Bit values (bit 0 = least significant).
constexpr uint32_t CcpExclusive = 0x1;
constexpr uint32_t CcpControl = 0x2;
constexpr uint32_t GvcpConfigHeartbeatDisable = 0x1;
constexpr uint32_t GvcpConfigPendingAck = 0x2;
constexpr uint32_t GvspConfigExtendedIds = 0x40000000;
constexpr uint32_t ScpsFireTestPacket = 0x80000000;
constexpr uint32_t ScpsDoNotFragment = 0x40000000;
constexpr uint32_t IpConfigPersistent = 0x1;
constexpr uint32_t IpConfigDhcp = 0x2;
constexpr uint32_t IpConfigLla = 0x4;

// The simulator's own feature registers.
constexpr uint32_t Width = 0x10000;
constexpr uint32_t Height = 0x10004;
constexpr uint32_t PixelFormat = 0x10008;
constexpr uint32_t PayloadSize = 0x1000C;
constexpr uint32_t AcquisitionMode = 0x10010;
constexpr uint32_t AcquisitionStart = 0x10014;
constexpr uint32_t AcquisitionStop = 0x10018;
constexpr uint32_t TLParamsLocked = 0x1001C;
constexpr uint32_t AcquisitionFrameRate = 0x10020; // IEEE float
constexpr uint32_t OffsetX = 0x10024;
constexpr uint32_t OffsetY = 0x10028;
constexpr uint32_t WidthMax = 0x1002C;
constexpr uint32_t HeightMax = 0x10030;
constexpr uint32_t ExposureTime = 0x10034; // IEEE float
constexpr uint32_t Gain = 0x10038;         // IEEE float
constexpr uint32_t AcquisitionFrameCount = 0x1003C;
constexpr uint32_t ChunkModeActive = 0x10040;
constexpr uint32_t ChunkSelector = 0x10044;
constexpr uint32_t ChunkEnableBase = 0x10048; // + 4 * ChunkSelector
constexpr uint32_t EventSelector = 0x10050;
constexpr uint32_t TestEventGenerate = 0x10054;
constexpr uint32_t EnterFactoryMode = 0x10058;
constexpr uint32_t ActionCount = 0x1005C;
constexpr uint32_t EventNotificationBase = 0x10060; // + 4 * EventSelector
constexpr uint32_t OffsetXMax = 0x1006C;
constexpr uint32_t OffsetYMax = 0x10070;
constexpr uint32_t FactoryMode = 0x10074;
constexpr uint32_t FramesSent = 0x10078;
constexpr uint32_t PacketsResent = 0x1007C; // packets sent again on request (refusals not counted)
// File access (FileStore).
constexpr uint32_t FileSelector = 0x10080;
constexpr uint32_t FileOperationSelector = 0x10084;
constexpr uint32_t FileOpenMode = 0x10088;
constexpr uint32_t FileOperationExecute = 0x1008C;
constexpr uint32_t FileAccessOffset = 0x10090;
constexpr uint32_t FileAccessLength = 0x10094;
constexpr uint32_t FileOperationStatus = 0x10098;
constexpr uint32_t FileOperationResult = 0x1009C;
constexpr uint32_t FileSize = 0x100A0;
constexpr uint32_t FileAccessBuffer = 0x10200; // 512 bytes
// Resend statistics of the stream since the camera started (host-side benchmarks read them).
constexpr uint32_t PacketsRequested = 0x100E0; // packets asked for in resend requests taken
// The most, in microseconds, the stream's sends of the acquisition came after their time on its
// schedule (link speed, packet delay): timing tests judge the wire by what the camera planned.
constexpr uint32_t StreamBehindSchedule = 0x100E4;
// Firmware: the version text, and the update registers a host uses in factory mode.
constexpr uint32_t DeviceFirmwareVersion = 0x10100; // 32 bytes
constexpr uint32_t FirmwareUpdateLength = 0x10120;
constexpr uint32_t FirmwareUpdateCommit = 0x10124;
constexpr uint32_t FirmwareUpdateStatus = 0x10128;
constexpr uint32_t FirmwareUpdateDigest = 0x10140;  // 32 bytes, SHA-256 of the image
constexpr uint32_t FirmwareUpdateVersion = 0x10160; // 32 bytes
constexpr uint32_t FirmwareUpdateModel = 0x10180;   // 32 bytes
constexpr uint32_t FirmwareUpdateWindow = 0x00040000; // up to the XML's area
constexpr uint32_t FirmwareUpdateWindowSize = 0x000C0000; // 768 KiB
// FirmwareUpdateStatus values.
constexpr uint32_t UpdateIdle = 0;
constexpr uint32_t UpdateSuccess = 1;
constexpr uint32_t UpdateBadLength = 2;
constexpr uint32_t UpdateBadDigest = 3;
constexpr uint32_t UpdateWrongModel = 4;

// Memory areas.
constexpr uint32_t XmlBase = 0x00100000;
constexpr uint32_t XmlMaxSize = 0x00100000;

// Chunk and event identifiers used by the stream and the XML.
constexpr uint32_t ChunkIdImage = 0x0001;
constexpr uint32_t ChunkIdTimestamp = 0x1000;
constexpr uint32_t ChunkIdFrameId = 0x1001;
constexpr unsigned ChunkCount = 2; // Timestamp, FrameID
constexpr uint16_t EventIdFrameStart = 0x9001;
constexpr uint16_t EventIdFrameEnd = 0x9002;
constexpr uint16_t EventIdTest = 0x9003;
constexpr unsigned EventCount = 3; // FrameStart, FrameEnd, Test
// Where an event's data starts in its item: after the 16-byte header, or the 24-byte one with
// extended ids.
constexpr uint32_t EventDataOffset = 16;
constexpr uint32_t EventDataOffsetExtended = 24;
} // namespace kelva::camsim::reg
