// The consumer layer's one door to the producer: every GenTL call of the camera API goes through
// an ITLWrapper, which turns return codes into GenICam exceptions and out-parameters into results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Kelva
{

// Module kinds keying the information-function tables (4 has no entry).
enum Module_t : int32_t
{
    Module_System = 0,
    Module_Interface = 1,
    Module_Device = 2,
    Module_DataStream = 3,
    Module_Port = 5,
    Module_Event = 6
};

// The answer of an information query: the producer's data type code and the raw bytes.
struct InfoResult
{
    int32_t type = 0;
    std::vector<uint8_t> data;
};

// One chunk descriptor, the same fields and widths as the GenTL record.
struct SINGLE_CHUNK_DATA
{
    uint64_t ChunkID = 0;
    ptrdiff_t ChunkOffset = 0;
    size_t ChunkLength = 0;
};

// Bytes received by an event wait (the full requested size) and the size the producer filled.
typedef std::pair<std::vector<uint8_t>, size_t> EventData;

class ITLWrapper
{
public:
    virtual ~ITLWrapper() = default;

    virtual void* ToRawPtr(const InfoResult& result) const = 0;
    virtual std::string ToString(const InfoResult& result) const = 0;
    virtual size_t ToSizet(const InfoResult& result) const = 0;
    virtual int32_t ToInt32(const InfoResult& result) const = 0;
    virtual bool ToBool(const InfoResult& result) const = 0;
    virtual uint32_t ToUint32(const InfoResult& result) const = 0;
    virtual uint64_t ToUint64(const InfoResult& result) const = 0;

    virtual InfoResult GCGetInfo(int32_t command) const = 0;
    virtual InfoResult GCGetPortInfo(void* port, int32_t command) const = 0;
    virtual InfoResult TLGetInfo(void* system, int32_t command) const = 0;
    virtual InfoResult TLGetInterfaceInfo(void* system, const std::string& interfaceId, int32_t command) const = 0;
    virtual InfoResult IFGetInfo(void* iface, int32_t command) const = 0;
    virtual InfoResult IFGetDeviceInfo(void* iface, const std::string& deviceId, int32_t command) const = 0;
    virtual InfoResult DevGetInfo(void* device, int32_t command) const = 0;
    virtual InfoResult DSGetInfo(void* stream, int32_t command) const = 0;
    virtual InfoResult EventGetInfo(void* event, int32_t command) const = 0;
    virtual InfoResult DSGetBufferInfo(void* stream, void* buffer, int32_t command) const = 0;
    // The per-frame form of DSGetBufferInfo with a conversion: a fixed-width value of the info
    // data type `type` (`target` names it in errors) read into the `size` bytes at `out` in one
    // call, without allocating. Failures and answers of another type or width raise what the
    // general query followed by the conversion raises.
    virtual void DSGetBufferInfoValue(void* stream, void* buffer, int32_t command, int32_t type, const char* target,
                                      void* out, size_t size) const = 0;
    virtual InfoResult EventGetDataInfo(void* event, const void* eventData, size_t eventDataSize,
                                        int32_t command) const = 0;
    virtual InfoResult GCGetPortURLInfo(void* port, uint32_t urlIndex, int32_t command) const = 0;

    virtual void GCInitLib() const = 0;
    virtual void GCCloseLib() const = 0;
    virtual std::vector<uint8_t> GCReadPort(void* port, uint64_t address, size_t size) const = 0;
    virtual size_t GCWritePort(void* port, uint64_t address, const std::vector<uint8_t>& data, size_t size) const = 0;
    virtual size_t GCWritePort(void* port, uint64_t address, const void* data, size_t size) const = 0;
    virtual void* GCRegisterEvent(void* module, int32_t eventType) const = 0;
    virtual void GCUnregisterEvent(void* module, int32_t eventType) const = 0;
    virtual EventData EventGetData(void* event, uint64_t timeoutMs, size_t maxSize) const = 0;
    // The buffer handle of the next new-buffer event: EventGetData without the allocation.
    virtual void* EventGetNewBuffer(void* event, uint64_t timeoutMs) const = 0;
    virtual std::optional<EventData> TimeoutTolerantEventGetData(void* event, uint64_t timeoutMs,
                                                                 size_t maxSize) const = 0;
    virtual void EventFlush(void* event) const = 0;
    virtual void EventKill(void* event) const = 0;
    virtual void* TLOpen() const = 0;
    virtual void TLClose(void* system) const = 0;
    virtual uint32_t TLGetNumInterfaces(void* system) const = 0;
    virtual std::string TLGetInterfaceID(void* system, uint32_t index) const = 0;
    virtual void* TLOpenInterface(void* system, const std::string& interfaceId) const = 0;
    virtual bool TLUpdateInterfaceList(void* system, uint64_t timeoutMs) const = 0;
    virtual void IFClose(void* iface) const = 0;
    virtual uint32_t IFGetNumDevices(void* iface) const = 0;
    virtual std::string IFGetDeviceID(void* iface, uint32_t index) const = 0;
    virtual bool IFUpdateDeviceList(void* iface, uint64_t timeoutMs) const = 0;
    virtual void* IFOpenDevice(void* iface, const std::string& deviceId, int accessFlags) const = 0;
    virtual void* DevGetPort(void* device) const = 0;
    virtual uint32_t DevGetNumDataStreams(void* device) const = 0;
    virtual std::string DevGetDataStreamID(void* device, uint32_t index) const = 0;
    virtual void* DevOpenDataStream(void* device, const std::string& streamId) const = 0;
    virtual void DevClose(void* device) const = 0;
    virtual void* DSAnnounceBuffer(void* stream, void* memory, size_t size, void* userPtr) const = 0;
    virtual void* DSAllocAndAnnounceBuffer(void* stream, size_t size, void* userPtr) const = 0;
    virtual void DSFlushQueue(void* stream, int operation) const = 0;
    virtual void DSStartAcquisition(void* stream, int startFlags, uint64_t count) const = 0;
    virtual void DSStopAcquisition(void* stream, int stopFlags) const = 0;
    virtual void* DSGetBufferID(void* stream, uint32_t index) const = 0;
    virtual void DSClose(void* stream) const = 0;
    virtual std::pair<void*, void*> DSRevokeBuffer(void* stream, void* buffer) const = 0;
    virtual void DSQueueBuffer(void* stream, void* buffer) const = 0;
    virtual uint32_t GCGetNumPortURLs(void* port) const = 0;
    virtual std::vector<SINGLE_CHUNK_DATA> DSGetBufferChunkData(void* stream, void* buffer) const = 0;
    virtual void* IFGetParentTL(void* iface) const = 0;
    virtual void* DevGetParentIF(void* device) const = 0;
    virtual void* DSGetParentDev(void* stream) const = 0;
    virtual uint32_t DSGetNumBufferParts(void* stream, void* buffer) const = 0;
};

} // namespace Kelva
