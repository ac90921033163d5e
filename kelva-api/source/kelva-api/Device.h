// Device: opens the camera with control access and its first stream, switches packet resend on
// and negotiates the packet size; any failure while opening undoes what was done.
#pragma once

#include "ObjectCallGate.h"
#include "EventListenerFactory.h"
#include "IDevice.h"
#include "Image.h"

#include <Log/CLog.h>

#include <atomic>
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

// The system's dispose of a device it made and that is still there: refuses the device's later
// calls with the system's text, wakes its waits for images and returns once its calls in progress
// on other threads have returned. The device's own Dispose still frees it. Outlives the device.
class DeviceEnd
{
public:
    DeviceEnd(std::weak_ptr<ObjectCallGate> calls, const IDeviceEventListener* listener)
        : m_calls(std::move(calls)), m_listener(listener)
    {
    }
    bool DeviceGone() const { return m_calls.expired(); }
    void operator()(const char* text) const;

private:
    std::weak_ptr<ObjectCallGate> m_calls;
    const IDeviceEventListener* m_listener; // only compared, never reached: it may be gone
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

    DeviceEnd EndWithSystem() const { return DeviceEnd(m_calls, m_listener.get()); }

private:
    void Open();
    void NegotiatePacketSize(RollbackState& state);
    void RollbackDevice(RollbackState& state);
    std::shared_ptr<TLDatastream> Stream() const;
    // Ends the device now, or hands that to the last call of another thread when this is the
    // device's event thread (such a call may wait for it): true when handed on.
    bool End();

    IImageFactory& m_imageFactory;
    std::unique_ptr<IDeviceEventListener> m_listener;
    std::shared_ptr<TLDevice> m_device;
    std::weak_ptr<TLDatastream> m_stream;
    std::weak_ptr<TLInterface> m_interface;
    GENICAM_NAMESPACE::Logger_t m_logger;
    std::string m_id;
    std::string m_name;
    std::shared_ptr<ObjectCallGate> m_calls;
    // Counts the stops begun, so that a wait for an image a stop woke says so.
    mutable std::atomic<uint64_t> m_stops{0};
};

} // namespace Kelva
