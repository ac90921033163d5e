// TLWrapper: the ITLWrapper over the GenTL C functions of the producer linked into the library.
#pragma once

#include "ITLWrapper.h"

#include <Log/CLog.h>

#include <atomic>
#include <functional>
#include <unordered_map>

namespace Kelva
{

// Keeps no handles: callers pass them in and must close them. After construction only m_closing
// changes, which is why all methods can be const and why threads sharing one object share no other
// changing state of its own.
class TLWrapper : public ITLWrapper
{
public:
    // The common shape of the info functions. It returns a GenTL error code and must not be taken
    // as checked; size carries the buffer's capacity in and the needed or written length out, and
    // a null buffer asks for type and size only.
    typedef std::function<int32_t(void* handle, int32_t command, int32_t* type, void* buffer, size_t* size)>
        InfoFunction;
    // The same contract, with the child named by its ID under an open parent handle.
    typedef std::function<int32_t(void* parent, const char* childId, int32_t command, int32_t* type,
                                  void* buffer, size_t* size)>
        ParentInfoFunction;

    TLWrapper();
    ~TLWrapper() override;

    // The conversions throw on a type mismatch or too few bytes instead of converting, so the
    // caller must know which type a command answers with.
    void* ToRawPtr(const InfoResult& result) const override;
    std::string ToString(const InfoResult& result) const override;
    size_t ToSizet(const InfoResult& result) const override;
    int32_t ToInt32(const InfoResult& result) const override;
    bool ToBool(const InfoResult& result) const override;
    uint32_t ToUint32(const InfoResult& result) const override;
    uint64_t ToUint64(const InfoResult& result) const override;

    InfoResult GCGetInfo(int32_t command) const override;
    InfoResult GCGetPortInfo(void* port, int32_t command) const override;
    InfoResult TLGetInfo(void* system, int32_t command) const override;
    InfoResult TLGetInterfaceInfo(void* system, const std::string& interfaceId, int32_t command) const override;
    InfoResult IFGetInfo(void* iface, int32_t command) const override;
    InfoResult IFGetDeviceInfo(void* iface, const std::string& deviceId, int32_t command) const override;
    InfoResult DevGetInfo(void* device, int32_t command) const override;
    InfoResult DSGetInfo(void* stream, int32_t command) const override;
    InfoResult EventGetInfo(void* event, int32_t command) const override;
    InfoResult DSGetBufferInfo(void* stream, void* buffer, int32_t command) const override;
    // Here out must have room for size bytes, and size must be the width of the given type; target
    // is only the name used in log lines.
    void DSGetBufferInfoValue(void* stream, void* buffer, int32_t command, int32_t type, const char* target,
                              void* out, size_t size) const override;
    InfoResult EventGetDataInfo(void* event, const void* eventData, size_t eventDataSize,
                                int32_t command) const override;
    InfoResult GCGetPortURLInfo(void* port, uint32_t urlIndex, int32_t command) const override;

    void GCInitLib() const override;
    void GCCloseLib() const override;
    std::vector<uint8_t> GCReadPort(void* port, uint64_t address, size_t size) const override;
    size_t GCWritePort(void* port, uint64_t address, const std::vector<uint8_t>& data, size_t size) const override;
    // Nothing here can check the length of data, so the caller guarantees size readable bytes; the
    // vector overload does check.
    size_t GCWritePort(void* port, uint64_t address, const void* data, size_t size) const override;
    void* GCRegisterEvent(void* module, int32_t eventType) const override;
    void GCUnregisterEvent(void* module, int32_t eventType) const override;
    // Throws when the time runs out, unlike the tolerant variant below, which returns an empty
    // optional.
    EventData EventGetData(void* event, uint64_t timeoutMs, size_t maxSize) const override;
    void* EventGetNewBuffer(void* event, uint64_t timeoutMs) const override;
    std::optional<EventData> TimeoutTolerantEventGetData(void* event, uint64_t timeoutMs,
                                                         size_t maxSize) const override;
    void EventFlush(void* event) const override;
    void EventKill(void* event) const override;
    void* TLOpen() const override;
    // Marks the system as closing, after which failures of any call through this object are raised
    // as DisposedException until GCInitLib runs again.
    void TLClose(void* system) const override;
    uint32_t TLGetNumInterfaces(void* system) const override;
    std::string TLGetInterfaceID(void* system, uint32_t index) const override;
    void* TLOpenInterface(void* system, const std::string& interfaceId) const override;
    bool TLUpdateInterfaceList(void* system, uint64_t timeoutMs) const override;
    void IFClose(void* iface) const override;
    uint32_t IFGetNumDevices(void* iface) const override;
    std::string IFGetDeviceID(void* iface, uint32_t index) const override;
    bool IFUpdateDeviceList(void* iface, uint64_t timeoutMs) const override;
    void* IFOpenDevice(void* iface, const std::string& deviceId, int accessFlags) const override;
    void* DevGetPort(void* device) const override;
    uint32_t DevGetNumDataStreams(void* device) const override;
    std::string DevGetDataStreamID(void* device, uint32_t index) const override;
    void* DevOpenDataStream(void* device, const std::string& streamId) const override;
    void DevClose(void* device) const override;
    void* DSAnnounceBuffer(void* stream, void* memory, size_t size, void* userPtr) const override;
    void* DSAllocAndAnnounceBuffer(void* stream, size_t size, void* userPtr) const override;
    void DSFlushQueue(void* stream, int operation) const override;
    void DSStartAcquisition(void* stream, int startFlags, uint64_t count) const override;
    void DSStopAcquisition(void* stream, int stopFlags) const override;
    void* DSGetBufferID(void* stream, uint32_t index) const override;
    void DSClose(void* stream) const override;
    // The first pointer is the buffer's memory, the second the user pointer given when it was
    // announced.
    std::pair<void*, void*> DSRevokeBuffer(void* stream, void* buffer) const override;
    void DSQueueBuffer(void* stream, void* buffer) const override;
    uint32_t GCGetNumPortURLs(void* port) const override;
    std::vector<SINGLE_CHUNK_DATA> DSGetBufferChunkData(void* stream, void* buffer) const override;
    void* IFGetParentTL(void* iface) const override;
    void* DevGetParentIF(void* device) const override;
    void* DSGetParentDev(void* stream) const override;
    uint32_t DSGetNumBufferParts(void* stream, void* buffer) const override;

    // Raises the GenICam exception of a failed GenTL call, with the producer's last error text.
    void CheckError(int32_t code) const;
    // The handle must belong to the given module, as its type is a plain pointer and a mix-up is
    // left to the producer to refuse.
    InfoResult GenericGetInfo(Module_t module, void* handle, int32_t command) const;
    InfoResult GenericParentGetInfo(Module_t module, void* parent, const std::string& childId,
                                    int32_t command) const;
    // "Uint64", "Sizet", ... for log lines.
    static const char* ResolveInfoDataTypeString(int32_t type);

private:
    // Does not return; callers have no code for the case that it would.
    void BadConversion(const InfoResult& result, const char* target) const;
    void CheckWidth(const InfoResult& result, size_t width, const char* target) const;
    void CheckWidth(size_t have, size_t width, const char* target) const;
    // Defined in the .cpp file, so it can be instantiated there only; T must be trivially
    // copyable, since the value is copied bytewise.
    template <typename T> T Scalar(const InfoResult& result, int32_t type, const char* target) const;

    // Keyed by module, filled in the constructor and only read until destruction, so lookups from
    // several threads do not disturb each other.
    std::unordered_map<int32_t, InfoFunction> m_infoFunctions;
    // Keyed by the child's module, although the function called is the parent's.
    std::unordered_map<int32_t, ParentInfoFunction> m_parentInfoFunctions;
    // Receives details that the exceptions leave out, such as the names of the two types in a
    // refused conversion.
    GENICAM_NAMESPACE::Logger_t m_logger;
    // From the system's close to the next initialisation: every failure is that close's.
    mutable std::atomic<bool> m_closing{false};
};

} // namespace Kelva
