// Local device module: one per discovered device. Keeps the device's identity (its tag),
// connects and disconnects at open and close, owns the data streams and the remote device port
// while open, answers DEVICE_INFO, and carries the device's remote-device events.
#pragma once

#include "GenTLDataStream.h"
#include "GenTLEvent.h"
#include "GenTLModule.h"
#include "GenTLRemoteDevice.h"
#include "GenTLServiceSeams.h"
#include "TransportTags.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace GenTLCore
{

class GenTLLocalDevice : public GenTLModule, public LocalDeviceOps
{
public:
    static constexpr int32_t not_configured = 0x7FFFFFFF;

    explicit GenTLLocalDevice(const SharedPointer<DeviceTag>& tag);
    ~GenTLLocalDevice() override;

    std::string GetID() const override;
    std::string GetModuleName() const override { return "TLDevice"; }
    std::string GetPortName() const override { return "DevicePort"; }
    bool OnCoreFeaturesPersistStart() override { return true; }
    bool OnCoreFeaturesPersistEnd() override { return true; }
    bool OnCoreRegistersStreamStart() override { return true; }
    bool OnCoreRegistersStreamEnd() override;

    using GenTLRegisterMap::DoReadRegister;
    using GenTLRegisterMap::DoWriteRegister;
    int32_t DoReadRegister(uint32_t id, std::string& value) override;
    int32_t DoReadRegister(uint32_t id, uint32_t& value) override;
    int32_t DoReadRegister(uint32_t id, int32_t& value) override;
    int32_t DoWriteRegister(uint32_t id, uint32_t value) override;
    int32_t DoWriteRegister(uint32_t id, int32_t value) override;

    int32_t DoRegisterEvent(int eventType) override;
    bool DoUnregisterEvent(int eventType) override;

    // Transport hooks.
    virtual SharedPointer<GenTLRemoteDeviceEvent> CreateRemoteDeviceEvent() = 0;
    virtual SharedPointer<GenTLRemoteDevice> CreateRemoteDevice() = 0;
    virtual std::vector<SharedPointer<GenTLDataStream>> CreateDataStreams() = 0;
    virtual int32_t GetDeviceInfoCustom(int32_t cmd, int32_t* type, void* buffer, size_t* size) const;
    virtual int32_t Connect(int32_t openFlags) = 0;
    // Called at close with the device's tag, and with null when an open fails after Connect.
    virtual void Disconnect(DeviceTag* tag) = 0;
    virtual bool HasStreamingInterface() const = 0;
    virtual bool HasEventInterface() const = 0;
    virtual int32_t GetTimestampFrequency(uint64_t& frequency) const = 0;
    virtual std::string GetCurrentUserID() const = 0;
    virtual int32_t StartEventEngine(GenTLRemoteDeviceEvent* event) = 0;
    virtual bool StopEventEngine() = 0;
    virtual bool SetEventEngineThreadPriority(int32_t policy, int32_t priority);
    virtual bool GetEventEngineThreadPriority(int32_t& policy, int32_t& priority);

    // Consumer operations (LocalDeviceOps).
    int32_t GetDeviceInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size) const override;
    int32_t GetNumDataStreams(uint32_t* num) const override;
    int32_t GetDataStreamID(uint32_t index, char* id, size_t* size) const override;
    int32_t GetStreamToOpen(const char* id, SharedPointer<GenTLHandle>& stream) override;
    int32_t GetRemoteToOpen(SharedPointer<GenTLHandle>& remote) override;

    // Transport entry: one raw event packet; takes no lock of the device. Always true.
    bool DeliverRemoteDeviceEvent(const void* packet, size_t size);

    // Used by the interface.
    std::string GetVendor() const;
    std::string GetModel() const;
    std::string GetVersion() const;
    std::string GetSerialNumber() const;
    std::string GetManufacturerInfo() const;
    bool SupportsUserID() const;
    uint32_t GetTLSpecVersionMajor() const;
    uint32_t GetTLSpecVersionMinor() const;
    std::string GetUserID() const;
    int32_t GetAccessStatus() const;
    void SetNextOpenFlags(int32_t flags);
    bool IsSameDevice(const DeviceTag* other) const;
    void UpdateDeviceTag(const DeviceTag* newer);
    std::string GetDisplayName() const;
    bool IsEventEngineRunning() const;

    void ApplyConfiguredThreadPriority();

    // The device's identity; the interface reads the selected device's addresses through it.
    const SharedPointer<DeviceTag>& GetTag() const { return tag; }

protected:
    int32_t DoOpen() override;
    int32_t DoClose() override;
    void DoMarkDead() override {}
    void DoPostConstruct() override;

private:
    // One of the transport tag's answers, under the device lock; `fallback` without a tag.
    template <typename T> T TagAnswer(T (DeviceTag::*query)() const, T fallback) const;
    void BuildRegisterMap();
    void ReleaseStreamsAndRemote();
    int32_t ReadEventThreadSetting(bool policy, int32_t& value);

    SharedPointer<DeviceTag> tag;
    std::string id;
    SharedPointer<GenTLRemoteDeviceEvent> remote_event;
    SharedPointer<GenTLRemoteDevice> remote_device;
    std::vector<SharedPointer<GenTLDataStream>> streams;
    bool event_engine_running = false;
    int32_t next_open_flags = 0;
    int32_t open_flags = 0;
    uint32_t stream_selector = 0;
    int32_t event_policy = not_configured;
    int32_t event_priority = not_configured;
    // Written through the registers and not yet applied: a read must not replace them.
    bool event_policy_pending = false;
    bool event_priority_pending = false;
};

} // namespace GenTLCore
