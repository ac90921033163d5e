// What the service layer needs of the system, interface, local device, data stream and remote
// device modules. The module classes implement these next to their GenTLModule / GenTLPort base,
// so the handle pool can resolve a handle to them by run-time type check.
#pragma once

#include "GenTLHandle.h"

#include <cstddef>
#include <cstdint>

namespace GenTLCore
{

class GenTLBuffer;

class SystemOps
{
public:
    virtual ~SystemOps() = default;
    virtual int32_t GetSystemInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size) const = 0;
    virtual int32_t GetNumInterfaces(uint32_t* num) const = 0;
    virtual int32_t GetInterfaceID(uint32_t index, char* id, size_t* size) const = 0;
    virtual int32_t GetInterfaceInfo(const char* id, int32_t cmd, int32_t* type, void* buffer,
                                     size_t* size) const = 0;
    virtual int32_t UpdateInterfaceList(bool* changed, uint64_t timeout) = 0;
    // The interface to open for TLOpenInterface (called under the pool lock and the system's lock).
    virtual int32_t GetInterfaceToOpen(const char* id, SharedPointer<GenTLHandle>& iface) = 0;
};

class InterfaceOps
{
public:
    virtual ~InterfaceOps() = default;
    virtual int32_t GetInterfaceInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size) const = 0;
    virtual int32_t GetNumDevices(uint32_t* num) const = 0;
    virtual int32_t GetDeviceID(uint32_t index, char* id, size_t* size) const = 0;
    virtual int32_t UpdateDeviceList(bool* changed, uint64_t timeout) = 0;
    virtual int32_t GetDeviceInfo(const char* id, int32_t cmd, int32_t* type, void* buffer,
                                  size_t* size) const = 0;
    // The device to open for IFOpenDevice (called under the pool lock and the interface's lock).
    virtual int32_t GetDeviceToOpen(const char* id, int32_t openFlags,
                                    SharedPointer<GenTLHandle>& device) = 0;
};

class LocalDeviceOps
{
public:
    virtual ~LocalDeviceOps() = default;
    virtual int32_t GetDeviceInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size) const = 0;
    virtual int32_t GetNumDataStreams(uint32_t* num) const = 0;
    virtual int32_t GetDataStreamID(uint32_t index, char* id, size_t* size) const = 0;
    virtual int32_t GetStreamToOpen(const char* id, SharedPointer<GenTLHandle>& stream) = 0;
    virtual int32_t GetRemoteToOpen(SharedPointer<GenTLHandle>& remote) = 0;
};

class DataStreamOps
{
public:
    virtual ~DataStreamOps() = default;
    virtual int32_t AnnounceBufferToOpen(void* base, size_t size, void* userPtr,
                                         SharedPointer<GenTLBuffer>& buffer) = 0;
    virtual int32_t AllocAndAnnounceBufferToOpen(size_t size, void* userPtr,
                                                 SharedPointer<GenTLBuffer>& buffer) = 0;
    virtual void OnBufferAnnounceFailure(const SharedPointer<GenTLBuffer>& buffer) = 0;
    virtual int32_t RevokeBufferBeingClosed(const SharedPointer<GenTLBuffer>& buffer, void** base,
                                            void** userPtr) = 0;
    virtual int32_t QueueBuffer(void* hBuffer) = 0;
    virtual int32_t FlushQueue(int32_t operation) = 0;
    virtual int32_t StartAcquisition(int32_t flags, uint64_t count) = 0;
    virtual int32_t StopAcquisition(int32_t flags) = 0;
    virtual int32_t GetStreamInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size) const = 0;
    virtual int32_t GetBufferID(uint32_t index, void** hBuffer) const = 0;
    virtual int32_t GetBufferInfo(void* hBuffer, int32_t cmd, int32_t* type, void* buffer,
                                  size_t* size) const = 0;
    virtual int32_t GetBufferChunkData(void* hBuffer, S_SINGLE_CHUNK_DATA* chunks, size_t* count) const = 0;
    virtual int32_t GetNumBufferParts(void* hBuffer, uint32_t* count) const = 0;
    virtual int32_t GetBufferPartInfo(void* hBuffer, uint32_t part, int32_t cmd, int32_t* type, void* buffer,
                                      size_t* size) const = 0;
};

// Marks the remote device port: fetching it again yields the same handle instead of -1004.
class RemoteDeviceOps
{
public:
    virtual ~RemoteDeviceOps() = default;
};

} // namespace GenTLCore
