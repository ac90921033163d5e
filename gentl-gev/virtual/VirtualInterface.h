// The virtual camera's interface, the identities of its interface and cameras, and the local
// device of an opened virtual camera.
#pragma once

#include "GenTLInterface.h"
#include "GenTLLocalDevice.h"
#include "TransportTags.h"
#include "VirtualScene.h"

#include <cstdint>
#include <string>

namespace GenTLCore
{
namespace Kelva
{

// Most virtual cameras one interface lists, whatever the variable asks for.
constexpr uint32_t kMaxVirtualCameras = 50;

// The device count of a KELVA_VIRTUAL_CAMERA_COUNT value: its leading decimal digits (none: 0),
// held to kMaxVirtualCameras; `warning` receives why a value was not taken as it stands.
uint32_t ParseVirtualCameraCount(const char* text, std::string* warning = nullptr);

// Holds no data: all instances stand for the same interface, so IsSameInterface looks only at the
// type of the other tag, and a null pointer compares as different.
class InterfaceTagKVC : public InterfaceTag
{
public:
    std::string GetUniqueString() const override { return "Kelva Virtal Camera Interface"; }
    std::string GetInfoString() const override { return "Virtual Interface - Kelva"; }
    bool IsSameInterface(const InterfaceTag* other) const override
    {
        return dynamic_cast<const InterfaceTagKVC*>(other) != nullptr;
    }
};

// The index is the only thing that differs between cameras, and everything else is constant or
// taken from the branding. Code that has to tell two cameras apart must use the index or the
// unique string.
class DeviceTagKVC : public DeviceTag
{
public:
    explicit DeviceTagKVC(uint32_t index_) : index(index_) {}
    uint32_t GetIndex() const { return index; }

    std::string GetUniqueString() const override
    {
        // Counts from one for the reader while the index counts from zero: index 0 becomes "KVC
        // Kelva Virtual - 1".
        return "KVC Kelva Virtual - " + std::to_string(index + 1);
    }
    bool IsSameDevice(const DeviceTag* other) const override;
    std::string GetVendor() const override;
    std::string GetModel() const override { return "Kelva Virtual Camera"; }
    std::string GetVersion() const override;
    // The same for each camera, so it cannot serve as a key.
    std::string GetSerialNumber() const override { return "KEL00-XC-00X"; }
    bool SupportsUserID() const override { return false; }
    std::string GetUserID() const override { return {}; }
    std::string GetManufacturerInfo() const override { return "ManufacturerInfo"; }
    uint32_t GetTLSpecVersionMajor() const override { return 0; }
    uint32_t GetTLSpecVersionMinor() const override { return 0; }
    bool IsMisconfigured() const override { return false; }
    bool IsControlReady() const override { return true; }
    bool IsMonitorReady() const override { return true; }
    // Nothing to take over from a newer tag, as the index is fixed at construction and no answer
    // is cached.
    void UpdateTag(const DeviceTag*) override {}

private:
    uint32_t index;
};

class GenTLInterfaceKVC : public GenTLInterface
{
public:
    GenTLInterfaceKVC(const SharedPointer<InterfaceTagKVC>& tag, uint32_t deviceCount);

    int32_t GetInterfaceInfoCustom(int32_t cmd, int32_t* type, void* buffer, size_t* size) const override;
    int32_t ListCurrentDevices(std::vector<SharedPointer<DeviceTag>>& tags, uint64_t timeout) override;
    SharedPointer<GenTLLocalDevice> CreateDevice(const SharedPointer<DeviceTag>& tag) override;

    void AddCustomRegisters() override;
    using GenTLInterface::DoReadCustomRegister;
    using GenTLInterface::DoWriteCustomRegister;
    // The type of the value argument picks the overload, and each id is handled in just one width;
    // asking for 12020 as uint32_t ends in the error branch.
    int32_t DoReadCustomRegister(uint32_t id, uint32_t& value) override;
    int32_t DoReadCustomRegister(uint32_t id, uint64_t& value) override;
    int32_t DoWriteCustomRegister(uint32_t id, uint32_t value) override;
    int32_t DoWriteCustomRegister(uint32_t id, uint64_t value) override;

    uint32_t GetDeviceCount() const { return device_count; }

private:
    // These settings last as long as the interface object and are only stored and read back; no
    // code in this class acts on them.
    uint32_t action_device_key = 0;
    uint32_t action_group_key = 0;
    uint32_t action_group_mask = 0;
    bool action_scheduled_time_enable = false;
    uint64_t action_scheduled_time = 0;
    uint32_t action_destination_ip = 0;
    // Has no default, so each constructor has to set it. ParseVirtualCameraCount holds the value
    // to 50 at most when the interface comes from CreateVirtualInterface.
    uint32_t device_count;
};

// Lives in two states: without a scene until Connect succeeds and again after Disconnect, and with
// one in between. The functions that create the remote device and the stream do not check which
// state applies, so the caller has to keep the order.
class GenTLLocalDeviceKVC : public GenTLLocalDevice
{
public:
    // A null tag is tolerated here and gives index 0, but CreateDataStreams dereferences the tag,
    // so a device that is to stream needs a real one.
    explicit GenTLLocalDeviceKVC(const SharedPointer<DeviceTagKVC>& tag);

    SharedPointer<GenTLRemoteDeviceEvent> CreateRemoteDeviceEvent() override;
    SharedPointer<GenTLRemoteDevice> CreateRemoteDevice() override;
    std::vector<SharedPointer<GenTLDataStream>> CreateDataStreams() override;
    int32_t GetDeviceInfoCustom(int32_t cmd, int32_t* type, void* buffer, size_t* size) const override;
    int32_t Connect(int32_t openFlags) override;
    void Disconnect(DeviceTag* tag) override;
    bool HasStreamingInterface() const override { return true; }
    // Goes together with the empty result of CreateRemoteDeviceEvent and with the event engine
    // functions below, which report success without starting or stopping anything. Changing one
    // means changing them all.
    bool HasEventInterface() const override { return false; }
    int32_t GetTimestampFrequency(uint64_t& frequency) const override;
    std::string GetCurrentUserID() const override
    {
        // Uses the zero-based index, so the camera whose unique string ends in 1 has the user ID
        // "KelvaVirtualCamera0".
        return "KelvaVirtualCamera" + std::to_string(device_index);
    }
    int32_t StartEventEngine(GenTLRemoteDeviceEvent*) override { return 0; }
    bool StopEventEngine() override { return true; }

    void AddCustomRegisters() override;
    using GenTLLocalDevice::DoReadCustomRegister;
    int32_t DoReadCustomRegister(uint32_t id, uint32_t& value) override;

private:
    // Replaced as a whole by Connect and never reset in place, so objects from an earlier
    // connection do not see the new state.
    SharedPointer<SharedDeviceInfo> scene;
    SharedPointer<DeviceTagKVC> device_tag;
    // Copied from the tag at construction, so the user ID can be formed without touching the tag.
    uint32_t device_index;
};

} // namespace Kelva
} // namespace GenTLCore
