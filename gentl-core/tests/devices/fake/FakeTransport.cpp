// The fake system, interface, local device and remote device filling the transport hooks.
#include "FakeWorld.h"

#include "ErrorHandling.h"
#include "MiscUtils.h"

#include <cstring>

namespace FakeTL
{

using namespace GenTLCore;
using namespace GenTL;

FakeWorld& FakeWorld::Get()
{
    // Built on the first call, and safely so if several threads arrive together. The constructor
    // runs Reset(), so the first caller already finds the two default cameras.
    static FakeWorld world;
    return world;
}

void FakeWorld::Reset()
{
    // The mutex is not recursive, so a caller must not hold it when calling Reset().
    std::lock_guard<std::mutex> guard(mutex);
    FakeCamera first;
    first.mac = "00:00:5e:00:53:01";
    FakeCamera second;
    second.mac = "00:00:5e:00:53:02";
    // Replaces the whole list, which invalidates camera pointers obtained earlier from
    // FindCamera().
    interfaces = {FakeInterface{"fk0", "Fake adapter 0", {first, second}}};
    list_interfaces_result = 0;
    list_devices_result = 0;
    event_engine_result = 0;
    create_fails = false;
    // Affects streams created from now on. Existing ones hold their own copy of the settings.
    stream_settings = FakeStreamSettings();
    disconnects.clear();
    // Close devices before resetting: an engine started earlier and stopped afterwards would take
    // this count to -1.
    event_engines_running = 0;
}

// Returns a pointer into the interface list, usable only until that list or its cameras change, or
// null for an unknown address. If two entries share an address, the first in list order wins.
FakeCamera* FakeWorld::FindCamera(const std::string& mac)
{
    for (FakeInterface& iface : interfaces)
        for (FakeCamera& camera : iface.cameras)
            if (camera.mac == mac)
                return &camera;
    return nullptr;
}

FakeDataStream* StreamOf(void* hDataStream)
{
    // A void pointer has to go back to the type it was made from, so the handle becomes a
    // GenTLHandle first. The dynamic cast then answers null if the object is another kind of
    // module. It inspects the object, so the handle must still be alive.
    return dynamic_cast<FakeDataStream*>(static_cast<GenTLHandle*>(hDataStream));
}

namespace
{

// Holds the lock just for the read, so the callers construct their module without the world's
// mutex.
bool CreateFails()
{
    std::lock_guard<std::mutex> guard(FakeWorld::Get().mutex);
    return FakeWorld::Get().create_fails;
}

class FakeInterfaceTag : public InterfaceTag
{
public:
    FakeInterfaceTag(std::string name_, std::string description_)
        : name(std::move(name_)), description(std::move(description_))
    {
    }
    std::string GetUniqueString() const override { return name; }
    std::string GetInfoString() const override { return description; }
    bool IsSameInterface(const InterfaceTag* other) const override
    {
        // Null and foreign tags fail the cast and count as different. Only the name is compared,
        // so a changed description still means the same interface.
        auto* fake = dynamic_cast<const FakeInterfaceTag*>(other);
        return fake && fake->name == name;
    }

private:
    std::string name;
    std::string description;
};

// Carries a copy of the camera made at discovery. Later changes in the world show up only after a
// new discovery and an UpdateTag() call with the newer tag, whereas FakeDevice looks the camera up
// again on each use.
class FakeDeviceTag : public DeviceTag
{
public:
    explicit FakeDeviceTag(const FakeCamera& camera_) : camera(camera_) {}
    std::string GetUniqueString() const override { return camera.mac; }
    bool IsSameDevice(const DeviceTag* other) const override
    {
        auto* fake = dynamic_cast<const FakeDeviceTag*>(other);
        return fake && fake->camera.mac == camera.mac;
    }
    std::string GetVendor() const override { return "FakeVendor"; }
    std::string GetModel() const override { return "FakeCam"; }
    std::string GetVersion() const override { return "1.0"; }
    // Uses the last two characters: "00:00:5e:00:53:01" gives "SN01". The address needs at least
    // two characters, otherwise the subtraction wraps round and substr throws.
    std::string GetSerialNumber() const override { return "SN" + camera.mac.substr(camera.mac.size() - 2); }
    bool SupportsUserID() const override { return true; }
    std::string GetUserID() const override { return camera.user_id; }
    std::string GetManufacturerInfo() const override { return "made in memory"; }
    uint32_t GetTLSpecVersionMajor() const override { return 1; }
    uint32_t GetTLSpecVersionMinor() const override { return 5; }
    // The three state checks together: 0 is ready for control and monitoring, 3 for monitoring
    // only, 2 and 4 are misconfigured, and 1 answers false to all three.
    bool IsMisconfigured() const override { return camera.state == 2 || camera.state == 4; }
    bool IsControlReady() const override { return camera.state == 0; }
    bool IsMonitorReady() const override { return camera.state == 0 || camera.state == 3; }
    // Takes over the whole camera copy, state and user ID included, but only from a tag with the
    // same address. Other tags leave this one unchanged.
    void UpdateTag(const DeviceTag* newer) override
    {
        if (auto* fake = dynamic_cast<const FakeDeviceTag*>(newer))
            if (fake->camera.mac == camera.mac)
                camera = fake->camera;
    }

private:
    FakeCamera camera;
};

// Camera memory: the manifest's XML at 0x10000, everything else plain bytes.
class FakeRemoteDevice : public GenTLGenuineRemoteDevice
{
public:
    explicit FakeRemoteDevice(const SharedPointer<DeviceTag>& tag) : GenTLGenuineRemoteDevice(tag), memory(0x20000)
    {
        // Leaves out the string's terminating zero, so the byte count agrees with the file_size
        // given in the manifest.
        std::memcpy(memory.data() + xml_address, xml, sizeof xml - 1);
    }
    bool IsLittleEndianPort() const override { return false; }
    bool IsWritablePort() const override { return true; }
    std::vector<URLInfo_> GetManifestTable() override
    {
        URLInfo_ info;
        info.url = BuildLocalURL("Fake_Camera.xml", std::string(xml), xml_address);
        info.register_address = xml_address;
        info.file_size = sizeof xml - 1;
        info.file_name = "Fake_Camera.xml";
        return {info};
    }
    int32_t ReadMemory(uint64_t address, void* buffer, uint64_t& size) override
    {
        // The start is checked first so that the subtraction cannot wrap, and address + size,
        // which could overflow, is not computed. With 0x20000 bytes of memory, 8 bytes at 0x1FFFC
        // are refused because 4 remain, while 4 bytes there pass.
        if (address > memory.size() || size > memory.size() - address)
            return RecordError(GC_ERR_INVALID_ADDRESS, "Fake camera: address out of range");
        // The request is served whole or not at all, so size goes back to the caller unchanged.
        std::memcpy(buffer, memory.data() + address, size);
        return 0;
    }
    int32_t WriteMemory(uint64_t address, const void* buffer, uint64_t& size) override
    {
        // Same bounds as for reading. The XML area can be overwritten too; the manifest does not
        // follow, since it is built from the constant.
        if (address > memory.size() || size > memory.size() - address)
            return RecordError(GC_ERR_INVALID_ADDRESS, "Fake camera: address out of range");
        std::memcpy(memory.data() + address, buffer, size);
        return 0;
    }

private:
    static constexpr uint64_t xml_address = 0x10000;
    static constexpr char xml[] = "<RegisterDescription ModelName=\"FakeCam\"/>";
    std::vector<uint8_t> memory;
};

// Remembers only the camera's address and fetches the camera from the world when a hook needs it.
// A test can therefore change a camera's behaviour after the device has been created.
class FakeDevice : public GenTLLocalDevice
{
public:
    // The tag is dereferenced here and must not be null.
    explicit FakeDevice(const SharedPointer<DeviceTag>& tag) : GenTLLocalDevice(tag), mac(tag->GetUniqueString())
    {
    }

    SharedPointer<GenTLRemoteDeviceEvent> CreateRemoteDeviceEvent() override
    {
        if (!Camera().has_events)
            return SharedPointer<GenTLRemoteDeviceEvent>();
        return SharedPointer<GenTLRemoteDeviceEvent>(new GenTLRemoteDeviceEventGEV());
    }
    SharedPointer<GenTLRemoteDevice> CreateRemoteDevice() override
    {
        if (Camera().no_remote_port)
            return SharedPointer<GenTLRemoteDevice>();
        return SharedPointer<GenTLRemoteDevice>(new FakeRemoteDevice(GetTag()));
    }
    std::vector<SharedPointer<GenTLDataStream>> CreateDataStreams() override
    {
        // One copy serves the whole loop, so a change made meanwhile cannot mix two
        // configurations. Camera() has released the mutex by the time the block below locks it
        // again; nesting the two would deadlock.
        const FakeCamera camera = Camera();
        FakeStreamSettings settings;
        {
            std::lock_guard<std::mutex> guard(FakeWorld::Get().mutex);
            settings = FakeWorld::Get().stream_settings;
        }
        std::vector<SharedPointer<GenTLDataStream>> streams;
        for (int i = 0; i < camera.stream_count; ++i)
        {
            // A count of 3 gives S0, S1, S2, or S0 three times with duplicate_stream_ids set. A
            // count of 0 returns an empty list.
            const std::string unique = camera.duplicate_stream_ids ? "S0" : "S" + std::to_string(i);
            streams.push_back(SharedPointer<GenTLDataStream>(
                new FakeDataStream(SharedPointer<StreamTag>(new FakeStreamTag(mac, unique)), settings)));
        }
        return streams;
    }
    int32_t Connect(int32_t) override { return Camera().connect_result; }
    void Disconnect(DeviceTag* tag) override
    {
        std::lock_guard<std::mutex> guard(FakeWorld::Get().mutex);
        // The suffix lets a test see afterwards whether the device was disconnected with a tag or
        // with null.
        FakeWorld::Get().disconnects.push_back(tag ? mac : mac + ":null");
    }
    bool HasStreamingInterface() const override { return Camera().has_streams; }
    bool HasEventInterface() const override { return Camera().has_events; }
    int32_t GetTimestampFrequency(uint64_t& frequency) const override
    {
        frequency = 1000000000ULL;
        return 0;
    }
    // Comes from the tag and not from the world, so a changed user ID appears once the tag has
    // been updated.
    std::string GetCurrentUserID() const override { return GetTag() ? GetTag()->GetUserID() : std::string(); }
    int32_t StartEventEngine(GenTLRemoteDeviceEvent* event) override
    {
        std::lock_guard<std::mutex> guard(FakeWorld::Get().mutex);
        // Checked before anything is changed, so a failed start is not counted as a running
        // engine.
        if (FakeWorld::Get().event_engine_result != 0)
            return RecordError(FakeWorld::Get().event_engine_result, "Failed to start event engine.");
        // The packet limit is set only on a GEV event. With another type, or null, the engine
        // still counts as started.
        if (auto* gev = dynamic_cast<GenTLRemoteDeviceEventGEV*>(event))
            gev->SetMaxEventPacket(548);
        ++FakeWorld::Get().event_engines_running;
        return 0;
    }
    bool StopEventEngine() override
    {
        std::lock_guard<std::mutex> guard(FakeWorld::Get().mutex);
        // Counts down unconditionally, so each stop has to pair with one successful start.
        --FakeWorld::Get().event_engines_running;
        return true;
    }

private:
    // Returns a copy, which stays valid after the mutex is released. Callers must not hold the
    // mutex already.
    FakeCamera Camera() const
    {
        std::lock_guard<std::mutex> guard(FakeWorld::Get().mutex);
        const FakeCamera* camera = FakeWorld::Get().FindCamera(mac);
        if (camera)
            return *camera;
        // A camera that has left the world is replaced by a default one: events and one stream
        // available, connect result 0. An open device thus keeps answering after its camera is
        // removed.
        FakeCamera gone;
        gone.mac = mac;
        return gone;
    }

    std::string mac;
};

class FakeInterfaceModule : public GenTLInterface
{
public:
    // Unlike the device, this module accepts a null tag and then has an empty name.
    explicit FakeInterfaceModule(const SharedPointer<InterfaceTag>& tag)
        : GenTLInterface(tag), name(tag ? tag->GetUniqueString() : std::string())
    {
    }

    int32_t ListCurrentDevices(std::vector<SharedPointer<DeviceTag>>& tags, uint64_t) override
    {
        FakeWorld& world = FakeWorld::Get();
        std::lock_guard<std::mutex> guard(world.mutex);
        // On failure the tag list is left untouched.
        if (world.list_devices_result != 0)
            return RecordError(world.list_devices_result, "Fake device discovery failed");
        // Matches by name at each call, so an interface removed from the world yields no cameras
        // and still reports success.
        for (const FakeInterface& iface : world.interfaces)
            if (iface.name == name)
                for (const FakeCamera& camera : iface.cameras)
                    tags.push_back(SharedPointer<DeviceTag>(new FakeDeviceTag(camera)));
        return 0;
    }
    SharedPointer<GenTLLocalDevice> CreateDevice(const SharedPointer<DeviceTag>& tag) override
    {
        // The switch produces an empty pointer and records no error here.
        if (CreateFails())
            return SharedPointer<GenTLLocalDevice>();
        return SharedPointer<GenTLLocalDevice>(new FakeDevice(tag));
    }

private:
    std::string name;
};

// Keeps no state of its own; the interfaces come from the shared world, in its order, at each
// discovery.
class FakeSystem : public GenTLSystem
{
public:
    int32_t ListCurrentInterfaces(std::vector<SharedPointer<InterfaceTag>>& tags, uint64_t) override
    {
        FakeWorld& world = FakeWorld::Get();
        std::lock_guard<std::mutex> guard(world.mutex);
        if (world.list_interfaces_result != 0)
            return RecordError(world.list_interfaces_result, "Fake interface discovery failed");
        for (const FakeInterface& iface : world.interfaces)
            tags.push_back(SharedPointer<InterfaceTag>(new FakeInterfaceTag(iface.name, iface.description)));
        return 0;
    }
    SharedPointer<GenTLInterface> CreateInterface(const SharedPointer<InterfaceTag>& tag) override
    {
        if (CreateFails())
            return SharedPointer<GenTLInterface>();
        return SharedPointer<GenTLInterface>(new FakeInterfaceModule(tag));
    }
};

} // namespace

// Each call makes a new system object, yet they all look at the same FakeWorld, so a change in it
// affects them together.
SharedPointer<GenTLSystem> CreateFakeSystem()
{
    return SharedPointer<GenTLSystem>(new FakeSystem());
}

} // namespace FakeTL
