// A GenTL consumer's view of a producer file: the file named by KELVA_TEST_CTI loaded with
// dlopen, its functions, and helpers for information queries, ports and node maps.
#pragma once

#include <GenApi/GenApi.h>
#include <GenTL.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelva_cti
{

using namespace GenTL;

struct Producer
{
#define KELVA_CTI_FUNCTION(name) P##name name = nullptr;
    KELVA_CTI_FUNCTION(GCGetInfo)
    KELVA_CTI_FUNCTION(GCGetLastError)
    KELVA_CTI_FUNCTION(GCInitLib)
    KELVA_CTI_FUNCTION(GCCloseLib)
    KELVA_CTI_FUNCTION(GCReadPort)
    KELVA_CTI_FUNCTION(GCWritePort)
    KELVA_CTI_FUNCTION(GCGetPortInfo)
    KELVA_CTI_FUNCTION(GCGetNumPortURLs)
    KELVA_CTI_FUNCTION(GCGetPortURLInfo)
    KELVA_CTI_FUNCTION(GCRegisterEvent)
    KELVA_CTI_FUNCTION(GCUnregisterEvent)
    KELVA_CTI_FUNCTION(EventGetData)
    KELVA_CTI_FUNCTION(EventKill)
    KELVA_CTI_FUNCTION(TLOpen)
    KELVA_CTI_FUNCTION(TLClose)
    KELVA_CTI_FUNCTION(TLUpdateInterfaceList)
    KELVA_CTI_FUNCTION(TLGetNumInterfaces)
    KELVA_CTI_FUNCTION(TLGetInterfaceID)
    KELVA_CTI_FUNCTION(TLGetInterfaceInfo)
    KELVA_CTI_FUNCTION(TLOpenInterface)
    KELVA_CTI_FUNCTION(IFGetInfo)
    KELVA_CTI_FUNCTION(IFClose)
    KELVA_CTI_FUNCTION(IFUpdateDeviceList)
    KELVA_CTI_FUNCTION(IFGetNumDevices)
    KELVA_CTI_FUNCTION(IFGetDeviceID)
    KELVA_CTI_FUNCTION(IFGetDeviceInfo)
    KELVA_CTI_FUNCTION(IFOpenDevice)
    KELVA_CTI_FUNCTION(DevGetInfo)
    KELVA_CTI_FUNCTION(DevGetPort)
    KELVA_CTI_FUNCTION(DevGetNumDataStreams)
    KELVA_CTI_FUNCTION(DevGetDataStreamID)
    KELVA_CTI_FUNCTION(DevOpenDataStream)
    KELVA_CTI_FUNCTION(DevClose)
    KELVA_CTI_FUNCTION(DSGetInfo)
    KELVA_CTI_FUNCTION(DSAllocAndAnnounceBuffer)
    KELVA_CTI_FUNCTION(DSRevokeBuffer)
    KELVA_CTI_FUNCTION(DSQueueBuffer)
    KELVA_CTI_FUNCTION(DSFlushQueue)
    KELVA_CTI_FUNCTION(DSStartAcquisition)
    KELVA_CTI_FUNCTION(DSStopAcquisition)
    KELVA_CTI_FUNCTION(DSGetBufferInfo)
    KELVA_CTI_FUNCTION(DSGetBufferChunkData)
    KELVA_CTI_FUNCTION(DSClose)
#undef KELVA_CTI_FUNCTION

    // Loads the file once per process; fails the calling test when it cannot.
    static Producer& Get();

    // The calling thread's last error text.
    std::string LastErrorText() const;
    int32_t LastErrorCode() const;
};

// Typed two-pass information answers; each checks the type and size the producer reports.
std::string InfoString(const std::function<GC_ERROR(INFO_DATATYPE*, void*, size_t*)>& query);
std::string LastErrorTextOfProducer();
template <typename T>
T InfoValue(const std::function<GC_ERROR(INFO_DATATYPE*, void*, size_t*)>& query, INFO_DATATYPE expected)
{
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    size_t size = 0;
    if (query(&type, nullptr, &size) != GC_ERR_SUCCESS)
        throw std::runtime_error("size query failed: " + LastErrorTextOfProducer());
    if (type != expected || size != sizeof(T))
        throw std::runtime_error("unexpected type or size");
    T value{};
    if (query(&type, &value, &size) != GC_ERR_SUCCESS)
        throw std::runtime_error("value query failed: " + LastErrorTextOfProducer());
    return value;
}

// A GenApi port over a GenTL port handle.
class TLPort : public GenApi::CPortImpl
{
public:
    explicit TLPort(PORT_HANDLE handle_) : handle(handle_) {}
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t address, int64_t length) override;
    void Write(const void* buffer, int64_t address, int64_t length) override;

private:
    PORT_HANDLE handle;
};

// The description a port serves through its first URL, read from the port itself.
struct Description
{
    std::string url;
    std::string fileName;
    uint64_t address = 0;
    uint64_t size = 0;
    int32_t scheme = -1;
    std::vector<uint8_t> sha1;
    uint64_t fileVersion[3] = {0, 0, 0};
    std::string text;
    std::string portName;
};
Description ReadDescription(PORT_HANDLE port);

// A node map over a module port, built from the description the port serves.
struct ModuleMap
{
    explicit ModuleMap(PORT_HANDLE port);
    Description description;
    std::unique_ptr<TLPort> tlPort;
    GenApi::CNodeMapRef map;
};

} // namespace kelva_cti
