// The consumer layer over the GigE Vision producer and the camera simulator in throw-away
// namespaces: the walk from the system to streamed frames with their chunk lists, the network
// getters open and closed, a zipped camera description, and remote-device events.
#include "TLSystem.h"
#include "TLWrapper.h"
#include "TestBed.h"

#include "GenTL.h"

#include <GCBase/GCException.h>

#include <gtest/gtest.h>

namespace
{

using namespace Kelva;
using namespace kelva::testbed;

// The host interface name may sit anywhere in the ID. Without a match the result is null, so
// callers assert the pointer before they use it.
std::shared_ptr<TLInterface> InterfaceOf(TLSystem& system, const Camera& camera)
{
    system.UpdateChildren(0);
    for (const std::shared_ptr<TLInterface>& iface : system.GetChildren())
        if (iface->GetID().find(camera.hostInterface) != std::string::npos)
            return iface;
    return nullptr;
}

// Discovery may answer late on a busy host: ask again a few times.
std::shared_ptr<TLDevice> DeviceOf(TLInterface& iface, const Camera& camera)
{
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        // Each attempt refreshes the list before searching it, and the first match ends the loop,
        // so only an absent camera uses up all ten.
        iface.UpdateChildren(1000);
        for (const std::shared_ptr<TLDevice>& device : iface.GetChildren())
            if (device->GetID().find(camera.mac) != std::string::npos)
                return device;
    }
    return nullptr;
}

// GenApi's smart pointer throws when it is used empty, so a missing node, or one that is no
// integer, ends the test with an exception instead of a crash.
int64_t Int(GenApi::INodeMap* map, const char* name)
{
    return GenApi::CIntegerPtr(map->GetNode(name))->GetValue();
}

TEST(ConsumerNet, WalkToFramesWithChunksAndBack)
{
    TestBed bed;
    CameraOptions options;
    options.simulatorArgs = {"--width", "160", "--height", "120", "--zip-xml"};
    const Camera& camera = bed.addCamera(options);

    // The system works through this wrapper, so the wrapper is declared first and destroyed last.
    TLWrapper wrapper;
    TLSystem system(wrapper);
    system.Open();
    std::shared_ptr<TLInterface> iface = InterfaceOf(system, camera);
    ASSERT_TRUE(iface);
    auto* gevItf = dynamic_cast<TLInterfaceGEV*>(iface.get());
    ASSERT_NE(nullptr, gevItf);
    EXPECT_EQ(camera.hostAddressValue, gevItf->GetIpAddress()); // closed: answered through the system
    iface->Open();
    EXPECT_EQ(camera.hostAddressValue, gevItf->GetIpAddress());

    std::shared_ptr<TLDevice> device = DeviceOf(*iface, camera);
    ASSERT_TRUE(device);
    auto* gev = dynamic_cast<TLDeviceGEV*>(device.get());
    ASSERT_NE(nullptr, gev);
    EXPECT_EQ(camera.cameraAddressValue, gev->GetIpAddress());
    EXPECT_EQ(camera.cameraAddressValue, gevItf->GetDeviceIpAddress(device->GetID()));
    EXPECT_EQ("GEV", device->GetTlType());
    // Before opening, the network configuration flags cannot be read.
    EXPECT_THROW(gev->GetConfigDhcp(), GENICAM_NAMESPACE::GenericException);

    device->Open();
    EXPECT_NO_THROW(gev->GetConfigDhcp());
    EXPECT_GT(device->GetTimestampFrequency(), 0u);
    GenApi::INodeMap* camMap = device->GetRemoteDeviceNodeMap(); // the camera serves it zipped
    EXPECT_EQ(160, Int(camMap, "Width"));
    // Chunks are switched on before PayloadSize is read further down, since they add to the
    // payload and the buffers are sized from that value.
    GenApi::CBooleanPtr(camMap->GetNode("ChunkModeActive"))->SetValue(true);
    for (const char* chunk : {"Timestamp", "FrameID"})
    {
        // ChunkEnable applies to the chunk that ChunkSelector currently names, so the selector has
        // to be set first in each pass.
        GenApi::CEnumerationPtr(camMap->GetNode("ChunkSelector"))->FromString(chunk);
        GenApi::CBooleanPtr(camMap->GetNode("ChunkEnable"))->SetValue(true);
    }

    device->UpdateChildren(0);
    ASSERT_EQ(1u, device->GetChildren().size());
    std::shared_ptr<TLDatastream> stream = device->GetChildren()[0];
    stream->Open();
    const int64_t payload = Int(camMap, "PayloadSize");
    // The lock goes on after PayloadSize was read and comes off after AcquisitionStop, so features
    // that shape the payload stay fixed while buffers of that size are in use.
    GenApi::CIntegerPtr(camMap->GetNode("TLParamsLocked"))->SetValue(1);
    // The host side starts before the camera does, so buffers are already waiting when the first
    // frame arrives.
    stream->Start(static_cast<unsigned long>(payload), 8, 0);
    GenApi::CCommandPtr(camMap->GetNode("AcquisitionStart"))->Execute();
    uint64_t last = 0;
    for (int i = 0; i < 6; ++i)
    {
        std::unique_ptr<TLBuffer> buffer = stream->Grab(20000);
        // With last starting at 0, the first ID must be at least 1. Later IDs may skip numbers
        // after a lost frame but may not repeat or go back.
        EXPECT_GT(buffer->GetInfoFrameID(), last);
        last = buffer->GetInfoFrameID();
        EXPECT_EQ(static_cast<size_t>(payload), buffer->GetInfoSize());
        EXPECT_TRUE(buffer->HasChunkData());
        const std::vector<SINGLE_CHUNK_DATA> chunks = wrapper.DSGetBufferChunkData(stream->GetHandle(), buffer->GetHandle());
        EXPECT_EQ(3u, chunks.size()); // image, timestamp, frame ID
        // The chunk list is read before this call, because a requeued buffer belongs to the
        // producer again and may be refilled.
        buffer->Requeue();
    }
    GenApi::CCommandPtr(camMap->GetNode("AcquisitionStop"))->Execute();
    GenApi::CIntegerPtr(camMap->GetNode("TLParamsLocked"))->SetValue(0);
    stream->Stop();
    // Stop has to revoke the buffers as well as end the acquisition, which shows as an announced
    // count of 0.
    EXPECT_EQ(0u, wrapper.ToSizet(stream->GetInfo(GenTL::STREAM_INFO_NUM_ANNOUNCED)));
    stream->Close();
    device->Close();
    iface->Close();
    system.Close();
}

TEST(ConsumerNet, RemoteDeviceEvents)
{
    TestBed bed;
    const Camera& camera = bed.addCamera();
    TLWrapper wrapper;
    TLSystem system(wrapper);
    system.Open();
    std::shared_ptr<TLInterface> iface = InterfaceOf(system, camera);
    ASSERT_TRUE(iface);
    iface->Open();
    std::shared_ptr<TLDevice> device = DeviceOf(*iface, camera);
    ASSERT_TRUE(device);
    device->Open();
    GenApi::INodeMap* camMap = device->GetRemoteDeviceNodeMap();
    // The host registers for events before the camera is told to send any, so the test event
    // cannot come too early to be received.
    device->EnableRemoteDeviceEvent();
    EXPECT_EQ(548u, device->GetEventSize());
    GenApi::CEnumerationPtr(camMap->GetNode("EventSelector"))->FromString("Test");
    GenApi::CEnumerationPtr(camMap->GetNode("EventNotification"))->FromString("On");
    GenApi::CCommandPtr(camMap->GetNode("TestEventGenerate"))->Execute();
    std::vector<uint8_t> data;
    unsigned long id = 0;
    bool received = false;
    // The tolerant wait returns false on a timeout instead of throwing, which lets the loop try up
    // to 30 times and leave as soon as an event is there.
    for (int slice = 0; slice < 30 && !received; ++slice)
        received = device->TolerantWaitForRemoteDeviceEvent(1000, data, id);
    ASSERT_TRUE(received);
    EXPECT_EQ(548u, data.size());
    EXPECT_EQ(0x9003ul, id);
    device->DisableRemoteDeviceEvent();
    device->Close();
    system.Close();
}

} // namespace
