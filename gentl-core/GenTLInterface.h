// Interface module: one per transport interface. Owns the local devices found on it, runs
// device discovery through the transport, publishes a snapshot of the device list, and hands
// out devices to open with the consumer's access flags.
#pragma once

#include "GenTLLocalDevice.h"
#include "GenTLModule.h"
#include "GenTLServiceSeams.h"
#include "TransportTags.h"

#include <cstdint>
#include <string>
#include <vector>

namespace GenTLCore
{

class GenTLInterface : public GenTLModule, public InterfaceOps
{
public:
    explicit GenTLInterface(const SharedPointer<InterfaceTag>& tag);
    ~GenTLInterface() override;

    std::string GetID() const override;
    std::string GetModuleName() const override { return "TLInterface"; }
    std::string GetPortName() const override { return "InterfacePort"; }

    using GenTLRegisterMap::DoReadRegister;
    using GenTLRegisterMap::DoWriteRegister;
    int32_t DoReadRegister(uint32_t id, std::string& value) override;
    int32_t DoReadRegister(uint32_t id, uint32_t& value) override;
    int32_t DoWriteRegister(uint32_t id, uint32_t value) override;

    // Transport hooks.
    virtual int32_t GetInterfaceInfoCustom(int32_t cmd, int32_t* type, void* buffer, size_t* size) const;
    virtual int32_t ListCurrentDevices(std::vector<SharedPointer<DeviceTag>>& tags, uint64_t timeout) = 0;
    virtual SharedPointer<GenTLLocalDevice> CreateDevice(const SharedPointer<DeviceTag>& tag) = 0;
    virtual int32_t Connect() { return 0; }
    virtual void Disconnect() {}

    // Consumer operations (InterfaceOps).
    int32_t GetInterfaceInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size) const override;
    int32_t GetNumDevices(uint32_t* num) const override;
    int32_t GetDeviceID(uint32_t index, char* id, size_t* size) const override;
    int32_t UpdateDeviceList(bool* changed, uint64_t timeout) override;
    int32_t GetDeviceInfo(const char* id, int32_t cmd, int32_t* type, void* buffer, size_t* size) const override;
    int32_t GetDeviceToOpen(const char* id, int32_t openFlags, SharedPointer<GenTLHandle>& device) override;

    std::string GetDisplayName() const;
    bool IsSameInterface(const InterfaceTag* other) const;
    // The published device at the (clamped) selector; null when nothing is published.
    GenTLLocalDevice* GetSelectedDevice();
    // Caller holds the interface's lock.
    int32_t DiscoverDevices(bool publish, uint64_t timeout);

protected:
    int32_t DoOpen() override;
    int32_t DoClose() override;
    void DoPostConstruct() override;

    const SharedPointer<InterfaceTag>& GetTag() const { return tag; }

private:
    void BuildRegisterMap();

    SharedPointer<InterfaceTag> tag;
    std::string id;
    std::vector<SharedPointer<GenTLLocalDevice>> devices;
    uint32_t published = 0;
    uint32_t selector = 0;
};

} // namespace GenTLCore
