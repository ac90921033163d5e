// The port of the device itself (the camera), handed out by DevGetPort: a genuine form whose
// accesses go to the transport's device memory and whose URL list is the device's manifest, and
// a virtual form served by a register map of the producer.
#pragma once

#include "GenTLPort.h"
#include "GenTLServiceSeams.h"
#include "RegisterMaps.h"
#include "TransportTags.h"

#include <cstdint>
#include <string>
#include <vector>

namespace GenTLCore
{

class GenTLRemoteDevice : public GenTLPort, public RemoteDeviceOps
{
public:
    explicit GenTLRemoteDevice(const SharedPointer<DeviceTag>& tag);
    ~GenTLRemoteDevice() override = 0;

    std::string GetID() const override;
    std::string GetSimpleID() const override;
    int32_t DoGetPortInfo(int32_t cmd, int32_t* type, void* buffer, uint64_t* size) const override;

    virtual bool IsLittleEndianPort() const = 0;
    virtual bool IsWritablePort() const = 0;

protected:
    SharedPointer<DeviceTag> tag;

private:
    std::string id;
};

class GenTLGenuineRemoteDevice : public GenTLRemoteDevice
{
public:
    explicit GenTLGenuineRemoteDevice(const SharedPointer<DeviceTag>& tag) : GenTLRemoteDevice(tag) {}
    ~GenTLGenuineRemoteDevice() override = 0;

    int32_t DoReadPort(uint64_t address, void* buffer, uint64_t& size) override;
    int32_t DoWritePort(uint64_t address, const void* buffer, uint64_t& size) override;

    // The device's description files as it advertises them; read once, at post-construction.
    virtual std::vector<URLInfo_> GetManifestTable() = 0;
    // Called with the port lock held, concurrently with the local device and its streams.
    virtual int32_t ReadMemory(uint64_t address, void* buffer, uint64_t& size) = 0;
    virtual int32_t WriteMemory(uint64_t address, const void* buffer, uint64_t& size) = 0;

protected:
    void DoPostConstruct() override;
};

class GenTLVirtualRemoteDevice : public GenTLRemoteDevice, public GenTLRegisterMap
{
public:
    explicit GenTLVirtualRemoteDevice(const SharedPointer<DeviceTag>& tag) : GenTLRemoteDevice(tag) {}
    ~GenTLVirtualRemoteDevice() override = 0;

    int32_t DoReadPort(uint64_t address, void* buffer, uint64_t& size) override;
    int32_t DoWritePort(uint64_t address, const void* buffer, uint64_t& size) override;
    bool IsLittleEndianPort() const override;
    bool IsWritablePort() const override { return true; }

    using GenTLRegisterMap::DoReadRegister;
    int32_t DoReadRegister(uint32_t id, std::string& value) override;

protected:
    void DoPostConstruct() override;
};

} // namespace GenTLCore
