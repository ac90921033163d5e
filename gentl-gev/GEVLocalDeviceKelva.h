// The device module of one GigE Vision camera on one adapter: opening and closing the camera
// under a pooled camera number, its port and data stream, custom information and registers, and
// the event path from the library's message channel to the remote-device event.
#pragma once

#include "GEVMemory.h"
#include "GEVTags.h"
#include "GenTLLocalDevice.h"
#include "GevErrorHelper.h"
#include "IndexProvider.h"
#include "q7m_gev.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace GenTLCore
{
namespace Kelva
{

// Rebuilds one library event as a GVCP event request in the ID form the camera sent it in.
std::vector<uint8_t> BuildEventPacket(const GEV_EVENT& event);

class GEVLocalDeviceKelva : public GenTLLocalDevice
{
public:
    GEVLocalDeviceKelva(const SharedPointer<GEVDeviceTagKelva>& tag, SharedPointer<IndexProvider> pool);
    ~GEVLocalDeviceKelva() override;

    SharedPointer<GenTLRemoteDeviceEvent> CreateRemoteDeviceEvent() override;
    SharedPointer<GenTLRemoteDevice> CreateRemoteDevice() override;
    std::vector<SharedPointer<GenTLDataStream>> CreateDataStreams() override;
    int32_t GetDeviceInfoCustom(int32_t cmd, int32_t* type, void* buffer, size_t* size) const override;
    int32_t Connect(int32_t accessFlags) override;
    void Disconnect(DeviceTag* tag) override;
    bool HasStreamingInterface() const override { return true; }
    bool HasEventInterface() const override { return true; }
    int32_t GetTimestampFrequency(uint64_t& frequency) const override;
    std::string GetCurrentUserID() const override;
    int32_t StartEventEngine(GenTLRemoteDeviceEvent* event) override;
    bool StopEventEngine() override;

    void AddCustomRegisters() override;
    int32_t DoReadCustomRegister(uint32_t id, uint32_t& value) override;
    int32_t DoWriteCustomRegister(uint32_t id, uint32_t value) override;

    // The GigE Vision tag (the framework's tag viewed as one).
    GEVDeviceTagKelva* GetGevTag() const;
    int32_t GetPendingTimeout(uint32_t& value) const;
    void UpdateConnectionParams();
    uint8_t GetIndex() const { return index; }

    static int GevEventCallbackImpl(uint8_t camera, const GEV_EVENT& event);
    // The library declared the connection failed: the device's error event says so, once per open.
    void ReportConnectionFailure();

private:
    // Step after GEVInit failed: close, drop the memory access, give the number back.
    void UndoConnect();
    void WatchConnection();
    void UnwatchConnection();

    SharedPointer<GEVDeviceTagKelva> gev_tag;
    SharedPointer<IndexProvider> pool;
    uint8_t index = 0;
    SharedPointer<IMemory> memory;
    GevDeviceConfig config;
    CONNECTION connection{};
    GenTLRemoteDeviceEventGEV* event_target = nullptr;
    std::atomic<bool> failure_reported{false};
};

} // namespace Kelva
} // namespace GenTLCore
