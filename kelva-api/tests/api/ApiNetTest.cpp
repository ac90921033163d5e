// libKelvaApi against the camera simulator in throw-away namespaces: system, enumeration, open
// with packet-size negotiation, node maps, acquisition, chunks, starvation, clones, events.
#include "DeviceEventHandler.h"
#include "FImage.h"
#include "ISystem.h"
#include "Polarization.h"
#include "TestBed.h"
#include "ToString.h"

#include <ChildProcess.h>

#include <GCBase/GCException.h>
#include <GenApi/GenApi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace
{

using namespace Kelva;
using namespace kelva::testbed;

// Generous: the machine may be loaded; the test asserts what was proven, not how fast.
constexpr int64_t kImageWaitMs = 20000;

struct SystemHolder
{
    SystemHolder() : system(CreateSystem()) {}
    ~SystemHolder()
    {
        if (system)
            system->Dispose();
    }
    ISystem* operator->() const { return system; }
    ISystem* system;
};

struct DeviceHolder
{
    explicit DeviceHolder(IDevice* d) : device(d) {}
    ~DeviceHolder()
    {
        if (device)
            device->Dispose();
    }
    IDevice* operator->() const { return device; }
    IDevice* device;
};

// Enumerates until the camera of this bed is listed (discovery answers may be slow under load).
DeviceInfo FindCamera(ISystem* system, const Camera& camera, uint64_t timeout = 1000)
{
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        for (const DeviceInfo& info : system->EnumerateDevices(timeout))
            if (std::string(info.ID().c_str()).find(camera.mac) != std::string::npos)
                return info;
    }
    throw std::runtime_error("camera " + camera.mac + " not found");
}

int64_t Int(GenApi::INodeMap* map, const char* name)
{
    GenApi::CIntegerPtr node(map->GetNode(name));
    return node->GetValue();
}

void SetEnum(GenApi::INodeMap* map, const char* name, const char* entry)
{
    GenApi::CEnumerationPtr node(map->GetNode(name));
    node->FromString(entry);
}

void SetBool(GenApi::INodeMap* map, const char* name, bool value)
{
    GenApi::CBooleanPtr node(map->GetNode(name));
    node->SetValue(value);
}

CameraOptions Small(int mtu = 1500, std::vector<std::string> extra = {})
{
    CameraOptions options;
    options.mtu = mtu;
    options.simulatorArgs = {"--width", "320", "--height", "240"};
    options.simulatorArgs.insert(options.simulatorArgs.end(), extra.begin(), extra.end());
    return options;
}

TEST(ApiNet, OneSystemEnumerationAndDeviceLookup)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    SystemHolder system;
    EXPECT_THROW(CreateSystem(), GENICAM_NAMESPACE::AccessException);

    // Time-out 0 means the default 500 ms per interface.
    DeviceInfo info = FindCamera(system.system, camera, 0);
    EXPECT_STREQ(camera.mac.c_str(), MacAddressToString(info.MacAddress()).c_str());
    EXPECT_EQ(camera.cameraAddressValue, info.IpAddress());
    EXPECT_STREQ(camera.cameraAddress.c_str(), AddressToString(info.IpAddress()).c_str());
    EXPECT_EQ(DeviceAccessStatus::AvailableReadWrite, info.AccessStatus());
    EXPECT_STREQ("Kelva", info.Vendor().c_str());
    InterfaceInfo parent = info.ParentInterfaceInfo();
    EXPECT_EQ(camera.hostAddressValue, parent.IpAddress());

    std::vector<InterfaceInfo> interfaces = system->EnumerateInterfaces();
    ASSERT_FALSE(interfaces.empty());
    bool listed = false;
    for (const InterfaceInfo& itf : interfaces)
        listed = listed || itf == parent;
    EXPECT_TRUE(listed);
    GenApi::INodeMap& itfMap = system->GetInterfaceNodeMap(parent);
    EXPECT_NE(nullptr, itfMap.GetNode("Root"));

    DeviceInfo unknown(info);
    unknown.GetOp()->ID = "no such camera";
    EXPECT_EQ(nullptr, system->CreateDevice(unknown));

    DeviceHolder device(system->CreateDevice(info));
    ASSERT_NE(nullptr, device.device);
    DeviceInfo own = device->GetInfo();
    EXPECT_TRUE(own == info);
    EXPECT_STREQ(info.SerialNumber().c_str(), own.SerialNumber().c_str());
    EXPECT_EQ(camera.cameraAddressValue, own.IpAddress());
    EXPECT_STREQ(parent.ID().c_str(), own.ParentInterfaceInfo().ID().c_str());
    EXPECT_GT(device->GetTimestampFrequency(), 0u);
}

class Streaming : public ::testing::TestWithParam<int>
{
};

TEST_P(Streaming, OpenNegotiateGrabStop)
{
    const int mtu = GetParam();
    TestBed bed;
    const Camera& camera = bed.addCamera(Small(mtu));
    SystemHolder system;
    DeviceHolder device(system->CreateDevice(FindCamera(system.system, camera)));
    ASSERT_NE(nullptr, device.device);

    GenApi::INodeMap* map = device->GetNodeMap();
    const int64_t packetSize = Int(map, "GevSCPSPacketSize");
    EXPECT_LE(packetSize, mtu);
    if (mtu > 1500)
    {
        EXPECT_GT(packetSize, 1500);
    }
    GenApi::CBooleanPtr resend(device->GetDatastreamNodeMap()->GetNode("qvPacketResendEnabled"));
    EXPECT_TRUE(resend->GetValue());
    EXPECT_NE(nullptr, device->GetTLDeviceNodeMap()->GetNode("Root"));

    GenApi::CFloatPtr gain(map->GetNode("Gain"));
    gain->SetValue(7.0);
    EXPECT_DOUBLE_EQ(7.0, gain->GetValue());
    EXPECT_EQ(320, Int(map, "Width"));
    const int64_t payload = Int(map, "PayloadSize");

    device->StartAcquisition();
    EXPECT_EQ(1, Int(map, "TLParamsLocked"));
    uint64_t last = 0;
    for (int i = 0; i < 8; ++i)
    {
        IImage* image = device->GetNextImage(kImageWaitMs);
        EXPECT_GT(image->GetFrameID(), last);
        last = image->GetFrameID();
        EXPECT_EQ(320u, image->GetWidth());
        EXPECT_EQ(240u, image->GetHeight());
        EXPECT_EQ(static_cast<size_t>(payload), image->GetPayloadSize());
        EXPECT_FALSE(image->HasChunkData());
        EXPECT_THROW(image->GetChunkNode("ChunkFrameID"), GENICAM_NAMESPACE::AccessException);
        image->Dispose();
    }
    // A time-out of 0 answers at once: an image that waits, or the time-out error.
    try
    {
        device->GetNextImage(0)->Dispose();
    }
    catch (const GENICAM_NAMESPACE::TimeoutException&)
    {
    }
    device->StopAcquisition();
    EXPECT_EQ(0, Int(map, "TLParamsLocked"));
}

INSTANTIATE_TEST_SUITE_P(Mtu, Streaming, ::testing::Values(1500, 9000));

// An image kept past the end of its acquisition (stop, or the device's dispose) says so when
// asked for what its buffer held.
TEST(ApiNet, AnImageKeptPastItsAcquisitionSaysItEnded)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    SystemHolder system;
    DeviceHolder device(system->CreateDevice(FindCamera(system.system, camera)));
    ASSERT_NE(nullptr, device.device);
    const struct
    {
        const char* what;
        std::function<void(const IImage*)> get;
    } getters[] = {
        {"width", [](const IImage* i) { i->GetWidth(); }},
        {"frame id", [](const IImage* i) { i->GetFrameID(); }},
        {"pixel format", [](const IImage* i) { i->GetPixelFormat(); }},
        {"incomplete", [](const IImage* i) { i->IsIncomplete(); }},
        {"data", [](const IImage* i) { i->GetData(); }},
    };
    for (bool dispose : {false, true})
    {
        SCOPED_TRACE(dispose ? "device disposed" : "acquisition stopped");
        device->StartAcquisition();
        IImage* image = device->GetNextImage(kImageWaitMs);
        EXPECT_EQ(320u, image->GetWidth());
        if (dispose)
        {
            device.device->Dispose();
            device.device = nullptr;
        }
        else
        {
            device->StopAcquisition();
        }
        for (const auto& getter : getters)
        {
            SCOPED_TRACE(getter.what);
            try
            {
                getter.get(image);
                ADD_FAILURE() << "answered";
            }
            catch (const GENICAM_NAMESPACE::InvalidArgumentException& e)
            {
                EXPECT_STREQ(
                    "The image ended with the acquisition: its buffer was taken back when the acquisition "
                    "stopped or the device was disposed.",
                    e.GetDescription());
            }
        }
        image->Dispose();
    }
}

TEST(ApiNet, ChunksHeldBuffersAndClones)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    SystemHolder system;
    DeviceHolder device(system->CreateDevice(FindCamera(system.system, camera)));
    ASSERT_NE(nullptr, device.device);
    GenApi::INodeMap* map = device->GetNodeMap();
    SetBool(map, "ChunkModeActive", true);
    SetEnum(map, "ChunkSelector", "FrameID");
    SetBool(map, "ChunkEnable", true);

    device->StartAcquisition(4, 0);
    std::vector<IImage*> held;
    for (int i = 0; i < 4; ++i)
        held.push_back(device->GetNextImage(kImageWaitMs));
    int64_t previous = -1;
    for (IImage* image : held)
    {
        ASSERT_TRUE(image->HasChunkData());
        GenApi::CIntegerPtr chunk(image->GetChunkNode("ChunkFrameID"));
        ASSERT_TRUE(chunk.IsValid());
        const int64_t value = chunk->GetValue();
        EXPECT_GT(value, previous); // each image reads its own chunk data
        previous = value;
    }
    // Every buffer is held: nothing can arrive until one comes back.
    EXPECT_THROW(device->GetNextImage(300), GENICAM_NAMESPACE::TimeoutException);

    IImage* clone = held[0]->Clone();
    const uint64_t cloneFrame = held[0]->GetFrameID();
    const std::vector<uint8_t> pixels(held[0]->GetData(), held[0]->GetData() + held[0]->GetPayloadSize());
    held[0]->Dispose();
    IImage* next = device->GetNextImage(kImageWaitMs);
    EXPECT_GT(next->GetFrameID(), held[3]->GetFrameID());
    next->Dispose();
    for (size_t i = 1; i < held.size(); ++i)
        held[i]->Dispose();
    device->StopAcquisition();

    // The clone owns its pixels and outlives the acquisition.
    EXPECT_EQ(cloneFrame, clone->GetFrameID());
    EXPECT_EQ(320u, clone->GetWidth());
    EXPECT_FALSE(clone->HasChunkData());
    EXPECT_EQ(nullptr, clone->GetChunkNode("ChunkFrameID"));
    ASSERT_EQ(pixels.size(), clone->GetPayloadSize());
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), clone->GetData()));
    clone->Dispose();
}

// Whole-image reads (clone, conversion, polarization) running on a thread while another thread
// stops the acquisition: each either completes with the image's bytes as they were, or is
// refused because the image ended; the stop waits for a read in progress instead of freeing the
// memory under it (a sanitizer build reports any read of freed memory).
TEST(ApiNet, ImageReadsRunningDuringAStopReadNoFreedMemory)
{
    using Read = std::function<IImage*(const IImage*)>;
    struct Case
    {
        const char* format;
        const char* what;
        Read read;
    };
    const Case cases[] = {
        {"Polarized00Mono10p", "clone", [](const IImage* image) { return image->Clone(); }},
        {"Polarized00Mono10p", "convert",
         [](const IImage* image) { return image->Convert(PfncFormat::Polarized00Mono10); }},
        {"Polarized00Mono8", "polar component",
         [](const IImage* image) {
             return ExtractPolarComponent(image, PolarComponent::P90, PolarDemosaicingAlgorithm::None);
         }},
        {"Polarized00Mono8", "AoLP",
         [](const IImage* image) { return ComputeAoLP(image, PolarDemosaicingAlgorithm::Bilinear); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.what) + " of " + c.format);
        TestBed bed;
        const Camera& camera = bed.addCamera(Small(1500, {"--pixel-format", c.format}));
        SystemHolder system;
        DeviceHolder device(system->CreateDevice(FindCamera(system.system, camera)));
        ASSERT_NE(nullptr, device.device);
        device->StartAcquisition(4, 0);
        IImage* image = device->GetNextImage(kImageWaitMs);
        ASSERT_NE(nullptr, image);
        IImage* first = c.read(image);
        const std::vector<uint8_t> expected(first->GetData(), first->GetData() + first->GetPayloadSize());
        first->Dispose();

        std::atomic<int> completed{0};
        std::atomic<int> differing{0};
        std::atomic<bool> ended{false};
        std::string refusal;
        std::thread reader([&] {
            for (;;)
            {
                IImage* result = nullptr;
                try
                {
                    result = c.read(image);
                }
                catch (const GENICAM_NAMESPACE::GenericException& e)
                {
                    refusal = e.GetDescription();
                    ended = true;
                    return;
                }
                if (result->GetPayloadSize() != expected.size() ||
                    !std::equal(expected.begin(), expected.end(), result->GetData()))
                    ++differing;
                result->Dispose();
                ++completed;
            }
        });
        // The reader is busy reading when the stop comes.
        while (completed < 3 && !ended)
            std::this_thread::yield();
        device->StopAcquisition();
        reader.join();
        EXPECT_EQ(0, differing.load()) << "a read during the stop gave other bytes than the image had";
        EXPECT_NE(std::string::npos, refusal.find("The image ended with the acquisition")) << refusal;
        image->Dispose();
    }
}

// The ends of an acquisition a caller can bring about: the stop, the device's dispose (which
// closes its stream) and the system's dispose. Each row runs in a child process of this program
// (the hidden ApiNetEnd tests), so that a crash or a hang fails its row only; the child finds its
// row and the bed's camera in its environment.
const char* const kEnders[] = {"stop", "device dispose", "system dispose"};
constexpr const char* kRowVariable = "KELVA_TEST_ENDER";
constexpr const char* kCameraVariable = "KELVA_TEST_CAMERA_MAC";

void RunEnderRows(const char* hiddenTest, const CameraOptions& options)
{
    for (const char* ender : kEnders)
    {
        SCOPED_TRACE(ender);
        TestBed bed;
        const Camera& camera = bed.addCamera(options);
        kelva::child_process::ExpectHiddenTestPasses(std::string("ApiNetEnd.DISABLED_") + hiddenTest,
                                                     {{kRowVariable, ender}, {kCameraVariable, camera.mac}});
    }
}

// In the child: the row's ender and the camera's device information.
struct EnderRow
{
    std::string ender;
    std::string mac;
};

std::optional<EnderRow> ThisRow()
{
    const char* ender = std::getenv(kRowVariable);
    const char* mac = std::getenv(kCameraVariable);
    if (!ender || !mac)
        return std::nullopt;
    return EnderRow{ender, mac};
}

DeviceInfo FindMac(ISystem* system, const std::string& mac)
{
    Camera camera;
    camera.mac = mac;
    return FindCamera(system, camera);
}

// Ends the acquisition of `device` as the row says; the dispose rows leave the pointers null.
void End(const std::string& ender, ISystem*& system, IDevice*& device)
{
    if (ender == "stop")
    {
        device->StopAcquisition();
    }
    else if (ender == "device dispose")
    {
        device->Dispose();
        device = nullptr;
    }
    else
    {
        system->Dispose();
        system = nullptr;
        // What is left of the device goes too; its images stay with the caller.
        device->Dispose();
        device = nullptr;
    }
}

// `use` is refused because the image ended with its acquisition.
void ExpectEnded(const char* what, const std::function<void()>& use)
{
    try
    {
        use();
        ADD_FAILURE() << what << " answered after the end";
    }
    catch (const GENICAM_NAMESPACE::GenericException& e)
    {
        EXPECT_NE(std::string::npos, std::string(e.GetDescription()).find("The image ended with the acquisition"))
            << what << ": " << e.GetDescription();
    }
}

// Waits up to `seconds` for `done`; false when it did not come.
bool WaitFor(const std::function<bool()>& done, int seconds)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

CameraOptions LargeBayer()
{
    CameraOptions options;
    options.simulatorArgs = {"--width", "1024", "--height", "1024", "--pixel-format", "BayerRG8"};
    return options;
}

// Four threads convert one image without pause while the acquisition ends: the end returns
// while they still convert (it waits only for the conversions already running), and every
// conversion begun after it is refused with the ended image's text.
TEST(ApiNet, AnEndReturnsWhileThreadsKeepReadingItsImage)
{
    RunEnderRows("EndWhileReading", LargeBayer());
}

TEST(ApiNetEnd, DISABLED_EndWhileReading)
{
    const std::optional<EnderRow> row = ThisRow();
    if (!row)
        GTEST_SKIP() << "runs as a child of ApiNet.AnEndReturnsWhileThreadsKeepReadingItsImage";
    ISystem* system = CreateSystem();
    IDevice* device = system->CreateDevice(FindMac(system, row->mac));
    ASSERT_NE(nullptr, device);
    device->StartAcquisition(4, 0);
    IImage* image = device->GetNextImage(kImageWaitMs);
    ASSERT_NE(nullptr, image);

    struct Reader
    {
        std::atomic<bool> converted{false};
        std::atomic<bool> refused{false};
        std::string refusal; // written once, before `refused`
        std::thread thread;
    };
    std::atomic<bool> quit{false};
    Reader readers[4];
    for (Reader& reader : readers)
    {
        reader.thread = std::thread([&image, &quit, &reader] {
            while (!quit)
            {
                try
                {
                    image->Convert(PfncFormat::RGB8)->Dispose();
                    reader.converted = true;
                }
                catch (const GENICAM_NAMESPACE::GenericException& e)
                {
                    if (!reader.refused)
                    {
                        reader.refusal = e.GetDescription();
                        reader.refused = true;
                    }
                }
            }
        });
    }
    const bool allConverting = WaitFor(
        [&] { return std::all_of(std::begin(readers), std::end(readers), [](const Reader& r) { return r.converted.load(); }); },
        120);
    EXPECT_TRUE(allConverting) << "the threads never converted";

    std::atomic<bool> endReturned{false};
    std::thread ending([&] {
        End(row->ender, system, device);
        endReturned = true;
    });
    // The watchdog: without it a stop held off by the readers would hang the row.
    const bool returned = WaitFor([&] { return endReturned.load(); }, 120);
    EXPECT_TRUE(returned) << "the end did not return while threads kept converting";
    const bool refusedAll = WaitFor(
        [&] { return std::all_of(std::begin(readers), std::end(readers), [](const Reader& r) { return r.refused.load(); }); },
        120);
    EXPECT_TRUE(refusedAll) << "a thread kept converting the ended image";
    quit = true;
    for (Reader& reader : readers)
        reader.thread.join();
    ending.join();
    for (const Reader& reader : readers)
    {
        if (reader.refused)
        {
            EXPECT_NE(std::string::npos, reader.refusal.find("The image ended with the acquisition")) << reader.refusal;
        }
    }
    ExpectEnded("convert", [&] { image->Convert(PfncFormat::RGB8)->Dispose(); });
    ExpectEnded("clone", [&] { image->Clone()->Dispose(); });
    ExpectEnded("width", [&] { image->GetWidth(); });
    image->Dispose();
    if (device)
        device->Dispose();
    if (system)
        system->Dispose();
}

// An image kept across the end of its acquisition and the start of a later one, over buffers the
// producer may place at the same addresses: every use of it and of its chunk node is refused, and
// its dispose queues nothing into the later acquisition, whose four buffers live images hold.
TEST(ApiNet, AnImageKeptAcrossAnEndNeverReachesALaterAcquisition)
{
    RunEnderRows("KeptAcrossAnEnd", Small());
}

// A camera opened again after a dispose during an acquisition still has its chunk set up (and its
// parameters locked until the next start).
void EnableFrameIdChunk(IDevice* device)
{
    GenApi::INodeMap* map = device->GetNodeMap();
    if (GenApi::CBooleanPtr(map->GetNode("ChunkModeActive"))->GetValue())
        return;
    SetBool(map, "ChunkModeActive", true);
    SetEnum(map, "ChunkSelector", "FrameID");
    SetBool(map, "ChunkEnable", true);
}

TEST(ApiNetEnd, DISABLED_KeptAcrossAnEnd)
{
    const std::optional<EnderRow> row = ThisRow();
    if (!row)
        GTEST_SKIP() << "runs as a child of ApiNet.AnImageKeptAcrossAnEndNeverReachesALaterAcquisition";
    ISystem* system = CreateSystem();
    IDevice* device = system->CreateDevice(FindMac(system, row->mac));
    ASSERT_NE(nullptr, device);
    EnableFrameIdChunk(device);
    device->StartAcquisition(4, 0);
    IImage* old = device->GetNextImage(kImageWaitMs);
    ASSERT_TRUE(old->HasChunkData());
    GenApi::CIntegerPtr oldChunk(old->GetChunkNode("ChunkFrameID"));
    ASSERT_TRUE(oldChunk.IsValid());
    EXPECT_GE(oldChunk->GetValue(), 0);

    End(row->ender, system, device);
    // The chunk node reads the buffer the end took back.
    ExpectEnded("chunk node read after the end", [&] { oldChunk->GetValue(); });
    if (!system)
        system = CreateSystem();
    if (!device)
    {
        device = system->CreateDevice(FindMac(system, row->mac));
        ASSERT_NE(nullptr, device);
        EnableFrameIdChunk(device);
    }
    device->StartAcquisition(4, 0);
    std::vector<IImage*> fresh;
    for (int i = 0; i < 4; ++i)
        fresh.push_back(device->GetNextImage(kImageWaitMs));
    std::vector<std::vector<uint8_t>> freshBytes;
    for (IImage* image : fresh)
        freshBytes.emplace_back(image->GetData(), image->GetData() + image->GetPayloadSize());

    ExpectEnded("frame id", [&] { old->GetFrameID(); });
    ExpectEnded("width", [&] { old->GetWidth(); });
    ExpectEnded("bytes filled", [&] { old->GetBytesFilled(); });
    ExpectEnded("data", [&] { old->GetData(); });
    ExpectEnded("chunk data", [&] { old->HasChunkData(); });
    ExpectEnded("chunk node lookup", [&] { old->GetChunkNode("ChunkFrameID"); });
    ExpectEnded("chunk node read", [&] { oldChunk->GetValue(); });
    ExpectEnded("clone", [&] { old->Clone()->Dispose(); });
    ExpectEnded("convert", [&] { old->Convert(PfncFormat::Mono8)->Dispose(); });
    old->Dispose();

    // Every buffer of the later acquisition is held: nothing may arrive, and no live image's
    // bytes may change under it.
    EXPECT_THROW(device->GetNextImage(1000)->Dispose(), GENICAM_NAMESPACE::TimeoutException);
    for (size_t i = 0; i < fresh.size(); ++i)
    {
        EXPECT_TRUE(std::equal(freshBytes[i].begin(), freshBytes[i].end(), fresh[i]->GetData()))
            << "image " << i << " of the later acquisition changed";
        GenApi::CIntegerPtr chunk(fresh[i]->GetChunkNode("ChunkFrameID"));
        ASSERT_TRUE(chunk.IsValid());
        EXPECT_GE(chunk->GetValue(), 0);
        fresh[i]->Dispose();
    }
    device->StopAcquisition();
    device->Dispose();
    system->Dispose();
}

TEST(ApiNet, ConvertBayerToRgb)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small(1500, {"--pixel-format", "BayerRG8"}));
    SystemHolder system;
    DeviceHolder device(system->CreateDevice(FindCamera(system.system, camera)));
    ASSERT_NE(nullptr, device.device);
    device->StartAcquisition();
    IImage* image = device->GetNextImage(kImageWaitMs);
    EXPECT_EQ(PfncFormat::BayerRG8, image->GetPixelFormat());
    IImage* rgb = image->Convert(PfncFormat::RGB8);
    image->Dispose();
    device->StopAcquisition();
    EXPECT_EQ(PfncFormat::RGB8, rgb->GetPixelFormat());
    EXPECT_EQ(320u * 240u * 3u, rgb->GetPayloadSize());
    rgb->Dispose();
}

class CountingHandler : public DeviceEventHandler
{
public:
    void OnDeviceEvent(uint64_t eventId) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ids.push_back(eventId);
        thread = std::this_thread::get_id();
        changed.notify_all();
    }
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return ids.size() >= count; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint64_t> ids;
    std::thread::id thread;
};

TEST(ApiNet, EventsReachTheHandlerOnTheEventThread)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    SystemHolder system;
    DeviceHolder device(system->CreateDevice(FindCamera(system.system, camera)));
    ASSERT_NE(nullptr, device.device);
    EXPECT_THROW(device->DisableEvents(), std::system_error);

    GenApi::INodeMap* map = device->GetNodeMap();
    CountingHandler handler;
    device->RegisterHandler(&handler);
    device->EnableEvents();
    EXPECT_THROW(device->EnableEvents(), GENICAM_NAMESPACE::AccessException);

    SetEnum(map, "EventSelector", "Test");
    SetEnum(map, "EventNotification", "On");
    GenApi::CCommandPtr generate(map->GetNode("TestEventGenerate"));
    for (int i = 0; i < 3; ++i)
        generate->Execute();
    ASSERT_TRUE(handler.WaitFor(3));
    EXPECT_NE(std::this_thread::get_id(), handler.thread);
    {
        std::lock_guard<std::mutex> lock(handler.mutex);
        for (uint64_t id : handler.ids)
            EXPECT_EQ(0x9003u, id); // the Test event's identifier in the camera's description
    }

    device->DisableEvents();
    device->DeregisterHandler();
    // Enabling again after disabling works.
    device->EnableEvents();
    device->DisableEvents();

    // Disposing with events still enabled ends the thread instead of the process, and the
    // camera is free again at once.
    const DeviceInfo info = device->GetInfo();
    device->EnableEvents();
    device.device->Dispose();
    device.device = nullptr;
    DeviceHolder again(system->CreateDevice(info));
    EXPECT_NE(nullptr, again.device);
}

// On its first event, ends the events of its own device from the event thread: by disabling
// them or by disposing of the device. Records whether that call returned and how.
class SelfEndingHandler : public DeviceEventHandler
{
public:
    enum class Ending
    {
        DisableEvents,
        Dispose
    };
    SelfEndingHandler(IDevice* device_, Ending ending_) : device(device_), ending(ending_) {}
    void OnDeviceEvent(uint64_t) override
    {
        std::string outcome = "returned";
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (++calls > 1)
                return;
        }
        try
        {
            if (ending == Ending::Dispose)
                device->Dispose();
            else
                device->DisableEvents();
        }
        catch (const std::exception& e)
        {
            outcome = std::string("raised: ") + e.what();
        }
        std::lock_guard<std::mutex> lock(mutex);
        result = outcome;
        changed.notify_all();
    }
    std::string WaitForResult()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return !result.empty(); });
        return result;
    }
    IDevice* device;
    const Ending ending;
    std::mutex mutex;
    std::condition_variable changed;
    std::string result;
    int calls = 0;
};

void FireTestEvents(GenApi::INodeMap* map, int count)
{
    SetEnum(map, "EventSelector", "Test");
    SetEnum(map, "EventNotification", "On");
    GenApi::CCommandPtr generate(map->GetNode("TestEventGenerate"));
    for (int i = 0; i < count; ++i)
        generate->Execute();
}

// A handler may end its own device's events: disabling them or disposing of the device from the
// event thread returns normally, and the device (or the camera) is usable again afterwards.
TEST(ApiNet, AHandlerMayDisableEventsOrDisposeItsOwnDevice)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    SystemHolder system;
    const DeviceInfo info = FindCamera(system.system, camera);

    {
        DeviceHolder device(system->CreateDevice(info));
        ASSERT_NE(nullptr, device.device);
        SelfEndingHandler handler(device.device, SelfEndingHandler::Ending::DisableEvents);
        device->RegisterHandler(&handler);
        device->EnableEvents();
        FireTestEvents(device->GetNodeMap(), 1);
        EXPECT_EQ("returned", handler.WaitForResult());
        // Disabled: disabling again is refused as for a device whose events never ran, and
        // enabling again starts a new thread that delivers.
        EXPECT_THROW(device->DisableEvents(), std::system_error);
        CountingHandler counting;
        device->RegisterHandler(&counting);
        device->EnableEvents();
        FireTestEvents(device->GetNodeMap(), 1);
        EXPECT_TRUE(counting.WaitFor(1));
        device->DisableEvents();
        device->DeregisterHandler();
    }

    IDevice* device = system->CreateDevice(info);
    ASSERT_NE(nullptr, device);
    SelfEndingHandler handler(device, SelfEndingHandler::Ending::Dispose);
    device->RegisterHandler(&handler);
    device->EnableEvents();
    FireTestEvents(device->GetNodeMap(), 1);
    EXPECT_EQ("returned", handler.WaitForResult());
    // The camera was given up: it opens again at once.
    DeviceHolder again(system->CreateDevice(info));
    EXPECT_NE(nullptr, again.device);
}

// A node callback that the event's data fires on the event thread, while the adapter still walks
// the node map, disposes of its device: the dispose returns, the device goes once the delivery
// returned (its node map with it), the handler is not called for that event, and the camera
// opens again.
TEST(ApiNet, ANodeCallbackMayDisposeItsDeviceWhileEventDataIsDelivered)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    SystemHolder system;
    const DeviceInfo info = FindCamera(system.system, camera);

    for (const GenApi::ECallbackType type : {GenApi::cbPostInsideLock, GenApi::cbPostOutsideLock})
    {
        SCOPED_TRACE(type == GenApi::cbPostInsideLock ? "inside the lock" : "outside the lock");
        IDevice* device = system->CreateDevice(info);
        ASSERT_NE(nullptr, device);
        struct Outcome
        {
            std::mutex mutex;
            std::condition_variable changed;
            std::string result;
            int calls = 0;
        } outcome;
        // Held by the callback object only: expires when the node map that owns it is freed.
        auto token = std::make_shared<int>(0);
        const std::weak_ptr<int> callbackAlive = token;
        GenApi::Register(
            device->GetNodeMap()->GetNode("EventTestData"),
            [device, &outcome, token](GenApi::INode*) {
                {
                    std::lock_guard<std::mutex> lock(outcome.mutex);
                    if (++outcome.calls > 1)
                        return;
                }
                std::string result = "returned";
                try
                {
                    device->Dispose();
                }
                catch (const std::exception& e)
                {
                    result = std::string("raised: ") + e.what();
                }
                std::lock_guard<std::mutex> lock(outcome.mutex);
                outcome.result = result;
                outcome.changed.notify_all();
            },
            type);
        token.reset();
        CountingHandler counting;
        device->RegisterHandler(&counting);
        device->EnableEvents();
        FireTestEvents(device->GetNodeMap(), 1);
        {
            std::unique_lock<std::mutex> lock(outcome.mutex);
            outcome.changed.wait_for(lock, std::chrono::seconds(60), [&] { return !outcome.result.empty(); });
            EXPECT_EQ("returned", outcome.result);
        }
        // The device and its node map go on the event thread once the delivery returned.
        for (int i = 0; i < 6000 && !callbackAlive.expired(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(callbackAlive.expired()) << "the deferred dispose did not run";
        {
            std::lock_guard<std::mutex> lock(counting.mutex);
            EXPECT_TRUE(counting.ids.empty()) << "the handler was called for an event of a disposed device";
        }
        DeviceHolder again(system->CreateDevice(info));
        EXPECT_NE(nullptr, again.device);
    }
}

// Reads the event's data feature on the event thread, after the adapter has placed the packet.
class EventDataHandler : public DeviceEventHandler
{
public:
    explicit EventDataHandler(GenApi::INodeMap* map_) : map(map_) {}
    void OnDeviceEvent(uint64_t eventId) override
    {
        const char* feature = eventId == 0x9003 ? "EventTestData" : eventId == 0x9002 ? "EventFrameEndFrameID" : nullptr;
        if (!feature)
            return;
        const int64_t value = GenApi::CIntegerPtr(map->GetNode(feature))->GetValue();
        std::lock_guard<std::mutex> lock(mutex);
        values.push_back({eventId, value});
        changed.notify_all();
    }
    // The value of the next event `id` not yet taken.
    bool Next(uint64_t id, int64_t& value)
    {
        std::unique_lock<std::mutex> lock(mutex);
        const bool found = changed.wait_for(lock, std::chrono::seconds(20), [&] {
            while (taken < values.size() && values[taken].first != id)
                ++taken;
            return taken < values.size();
        });
        if (found)
            value = values[taken++].second;
        return found;
    }
    void Skip()
    {
        std::lock_guard<std::mutex> lock(mutex);
        taken = values.size();
    }

private:
    GenApi::INodeMap* map;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<uint64_t, int64_t>> values;
    size_t taken = 0;
};

TEST(ApiNet, EventDataReadsWhatTheCameraSentInBothIdModes)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small(1500, {"--fps", "20"}));
    SystemHolder system;
    DeviceHolder device(system->CreateDevice(FindCamera(system.system, camera)));
    ASSERT_NE(nullptr, device.device);
    GenApi::INodeMap* map = device->GetNodeMap();
    EventDataHandler handler(map);
    device->RegisterHandler(&handler);
    device->EnableEvents();
    for (const char* event : {"Test", "FrameEnd"})
    {
        SetEnum(map, "EventSelector", event);
        SetEnum(map, "EventNotification", "On");
    }
    int64_t counter = 0;
    for (bool extended : {false, true})
    {
        SCOPED_TRACE(extended ? "extended ids" : "16-bit ids");
        GenApi::CBooleanPtr(map->GetNode("GevGVSPExtendedIDMode"))->SetValue(extended);
        GenApi::CCommandPtr(map->GetNode("TestEventGenerate"))->Execute();
        int64_t value = -1;
        ASSERT_TRUE(handler.Next(0x9003, value));
        EXPECT_EQ(value, ++counter);

        handler.Skip();
        device->StartAcquisition();
        IImage* image = device->GetNextImage(kImageWaitMs);
        ASSERT_NE(nullptr, image);
        const uint64_t frame = image->GetFrameID();
        image->Dispose();
        // The first frame of the acquisition ends first.
        ASSERT_TRUE(handler.Next(0x9002, value));
        EXPECT_EQ(uint64_t(value), frame);
        device->StopAcquisition();
    }
    device->DisableEvents();
    device->DeregisterHandler();
}

} // namespace
