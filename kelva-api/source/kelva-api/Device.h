// Device: opens the camera with control access and its first stream, switches packet resend on
// and negotiates the packet size; any failure while opening undoes what was done.
#pragma once

#include "EventListenerFactory.h"
#include "IDevice.h"
#include "Image.h"

#include <Log/CLog.h>

#include <memory>
#include <string>

namespace Kelva
{

class TLDatastream;
class TLDevice;
class TLInterface;

struct RollbackState
{
    bool resend = false;
    bool resendChanged = false;
    int64_t minimum = 0;
    bool minimumChanged = false;
    int64_t maximum = 0;
    bool maximumChanged = false;
    int64_t increment = 0;
    bool incrementChanged = false;
};

class Device : public IDevice
{
public:
    Device(std::shared_ptr<TLDevice> device, std::weak_ptr<TLInterface> iface,
           std::unique_ptr<IDeviceEventListener> listener, IImageFactory& imageFactory);
    ~Device() override;

    void Dispose() override;
    GenApi::INodeMap* GetNodeMap() const override;
    GenApi::INodeMap* GetTLDeviceNodeMap() const override;
    GenApi::INodeMap* GetDatastreamNodeMap() const override;
    void StartAcquisition(uint64_t bufferCount, uint64_t numFrames) const override;
    void StartAcquisition() const override;
    void StopAcquisition() const override;
    IImage* GetNextImage(int64_t timeoutMs) override;
    void EnableEvents() override;
    void DisableEvents() override;
    void RegisterHandler(DeviceEventHandler* handler) override;
    void DeregisterHandler() override;
    uint64_t GetTimestampFrequency() const override;
    DeviceInfo GetInfo() const override;

private:
    void Open();
    void NegotiatePacketSize(RollbackState& state);
    void RollbackDevice(RollbackState& state);
    std::shared_ptr<TLDatastream> Stream() const;

    IImageFactory& m_imageFactory;
    std::unique_ptr<IDeviceEventListener> m_listener;
    std::shared_ptr<TLDevice> m_device;
    std::weak_ptr<TLDatastream> m_stream;
    std::weak_ptr<TLInterface> m_interface;
    GENICAM_NAMESPACE::Logger_t m_logger;
    std::string m_id;
    std::string m_name;
};

} // namespace Kelva
