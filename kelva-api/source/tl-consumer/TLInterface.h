// TLInterface: one host interface as the producer publishes it; answers its own information
// open or closed and its devices' information while open. TLInterfaceGEV creates TLDeviceGEV
// children and adds the network getters.
#pragma once

#include "TLDevice.h"

namespace Kelva
{

// Abstract, since CreateChild stays pure virtual here: a derived class has to choose the device
// type.
class TLInterface : public TLParent<TLDevice>
{
public:
    TLInterface(ITLWrapper& wrapper, void* systemHandle, std::string id);
    ~TLInterface() override;

    // The result is raw; the typed getters pass it through the wrapper conversion that fits the
    // command.
    InfoResult GetInfo(int command) const;
    std::string GetDisplayName() const;
    std::string GetTlType() const;
    // Needs just the device's ID, not a TLDevice object, which lets CreateChild log a device's
    // name before the object exists.
    InfoResult GetDeviceInfo(int command, const std::string& deviceId) const;
    std::string GetDeviceVendor(const std::string& deviceId) const;
    std::string GetDeviceModel(const std::string& deviceId) const;
    std::string GetDeviceTlType(const std::string& deviceId) const;
    std::string GetDeviceDisplayName(const std::string& deviceId) const;
    int32_t GetDeviceAccessStatus(const std::string& deviceId) const;
    std::string GetDeviceUserDefinedName(const std::string& deviceId) const;
    std::string GetDeviceSerialNumber(const std::string& deviceId) const;
    std::string GetDeviceVersion(const std::string& deviceId) const;

protected:
    // TLModule calls DoOpen and DoClose with its open/close mutex held. That mutex is not
    // recursive, so neither may call Open or Close on the same object.
    void DoOpen() override;
    void DoClose() override;
    // UpdateChildren calls these three in this order, so the count and the IDs are read after the
    // refresh.
    void DoUpdateChildren(uint64_t timeoutMs) override;
    uint32_t GetNumChildren() const override;
    std::string GetChildID(uint32_t index) const override;
};

class TLInterfaceGEV : public TLInterface
{
public:
    using TLInterface::TLInterface;
    ~TLInterfaceGEV() override;

    uint32_t GetIpAddress() const;
    uint64_t GetMacAddress() const;
    uint32_t GetSubnetMask() const;
    bool GetConfigStaticIp() const;
    bool GetConfigDhcp() const;
    uint32_t GetDeviceIpAddress(const std::string& deviceId) const;
    uint64_t GetDeviceMacAddress(const std::string& deviceId) const;
    uint32_t GetDeviceSubnetMask(const std::string& deviceId) const;
    uint32_t GetDeviceGateway(const std::string& deviceId) const;
    bool GetDeviceConfigStaticIp(const std::string& deviceId) const;
    bool GetDeviceConfigDhcp(const std::string& deviceId) const;

protected:
    // Called by UpdateChildren for an ID that has no child yet.
    std::shared_ptr<TLDevice> CreateChild(const std::string& deviceId) const override;
};

} // namespace Kelva
