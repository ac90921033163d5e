// TLDevice: one camera listed by an interface. Opens with control access, holds the remote
// port and the camera's node map, cuts chunk node maps, waits for remote-device events and
// answers the device information open or closed. TLDeviceGEV adds the network getters.
#pragma once

#include "TLDatastream.h"
#include "TLModule.h"

#include <memory>

namespace Kelva
{

class TLDevice : public TLParent<TLDatastream>
{
public:
    TLDevice(ITLWrapper& wrapper, void* interfaceHandle, std::string id);
    ~TLDevice() override;

    void Open(int accessFlags);
    using TLModule::Open;

    GenApi::INodeMap* GetRemoteDeviceNodeMap();
    void RetireNodeMaps(const char* text, RetiredNodeMaps& retired) override;
    GenApi::CNodeMapRef CreateChunkNodemap();
    void* GetRemotePort() const { return m_remotePort; }

    void EnableRemoteDeviceEvent();
    bool TolerantWaitForRemoteDeviceEvent(unsigned long timeoutMs, std::vector<uint8_t>& data, unsigned long& eventId);
    void WaitForRemoteDeviceEvent(unsigned long timeoutMs, std::vector<uint8_t>& data, unsigned long& eventId);
    void DisableRemoteDeviceEvent();
    size_t GetEventSize() const { return m_eventSize; }

    std::string GetVendor() const;
    std::string GetModel() const;
    std::string GetTlType() const;
    std::string GetDisplayName() const;
    std::string GetUserDefinedName() const;
    std::string GetSerialNumber() const;
    std::string GetVersion() const;
    int32_t GetAccessStatus() const;
    uint64_t GetTimestampFrequency() const;
    InfoResult GetInfo(int command) const;

protected:
    void DoOpen() override;
    void DoClose() override;
    void DoUpdateChildren(uint64_t timeoutMs) override;
    uint32_t GetNumChildren() const override;
    std::string GetChildID(uint32_t index) const override;
    std::shared_ptr<TLDatastream> CreateChild(const std::string& id) const override;

private:
    void* m_remotePort = nullptr;
    std::unique_ptr<TLNodemap> m_remoteNodemap;
    void* m_remoteEvent = nullptr;
    size_t m_eventSize = 0;
};

class TLDeviceGEV : public TLDevice
{
public:
    using TLDevice::TLDevice;
    ~TLDeviceGEV() override;

    uint32_t GetIpAddress() const;
    uint64_t GetMacAddress() const;
    uint32_t GetSubnetMask() const;
    uint32_t GetGateway() const;
    bool GetConfigStaticIp() const;
    bool GetConfigDhcp() const;
};

} // namespace Kelva
