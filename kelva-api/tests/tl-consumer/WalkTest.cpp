// The module tree over the fake producer: system -> interfaces -> devices -> open -> node maps
// -> stream start -> grab -> stop -> close; children kept by ID; clean-up rules.
#include "ConsumerCoreConfig.h"
#include "TLSystem.h"
#include "TLWrapper.h"

#include "FakeWorld.h"
#include "GenTL.h"
#include "GenTLBranding.h"

#include <GCBase/GCException.h>

#include <gtest/gtest.h>

#include <set>

namespace
{

using namespace Kelva;
using namespace GENICAM_NAMESPACE;

// The branding is reached through the producer's global control, so a change to it acts on the
// fake producer at once and outlasts the test that made it. SetUp puts the type back for that
// reason.
ConsumerTest::ConsumerBranding& Branding()
{
    auto* branding = dynamic_cast<ConsumerTest::ConsumerBranding*>(GenTLCore::GetBrandingControlInst()->Installed());
    EXPECT_NE(nullptr, branding);
    return *branding;
}

std::string ReadString(GenApi::INodeMap* map, const char* name)
{
    GenApi::CStringPtr node(map->GetNode(name));
    return node->GetValue().c_str();
}

// Asks the producer for its count instead of trusting the stream's own state, so a test sees
// whether buffers were really announced and revoked.
size_t Announced(const ITLWrapper& w, const TLDatastream& stream)
{
    return w.ToSizet(stream.GetInfo(GenTL::STREAM_INFO_NUM_ANNOUNCED));
}

// Gives each test a fresh fake world and an open system. Tests change the cameras, the interfaces
// and the branding, all of which live outside the fixture.
class Walk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The world is one shared object, so cameras removed or interfaces added by an earlier
        // test would still be in effect without this.
        FakeTL::FakeWorld::Get().Reset();
        {
            // The inner block releases the mutex before the system is opened, because opening
            // calls into the producer that shares this world.
            std::lock_guard<std::mutex> guard(FakeTL::FakeWorld::Get().mutex);
            // These tests start the stream but never send a start command to the camera, so frames
            // have to come on their own.
            FakeTL::FakeWorld::Get().stream_settings.free_run = true;
        }
        Branding().tl_type = "GEV";
        system.reset(new TLSystem(wrapper));
        system->Open();
    }
    void TearDown() override
    {
        // Some tests close the system themselves; the check keeps it from being closed twice.
        if (system && system->IsOpen())
            system->Close();
    }

    // Returns the interface open and with its device list filled, so callers can take a child at
    // once. It expects the single interface that a reset world has.
    std::shared_ptr<TLInterface> OpenInterface()
    {
        system->UpdateChildren(0);
        EXPECT_EQ(1u, system->GetChildren().size());
        std::shared_ptr<TLInterface> iface = system->GetChildren().at(0);
        iface->Open();
        iface->UpdateChildren(500);
        return iface;
    }

    // Declared before system so that it is destroyed after it: the system calls through this
    // wrapper.
    TLWrapper wrapper;
    std::unique_ptr<TLSystem> system;
};

TEST_F(Walk, SystemToFramesAndBack)
{
    EXPECT_EQ("SYSTEM", system->GetID());
    // The text is read through the node map, so it shows that the module's description was loaded
    // and its port connected. The same check is repeated for the interface, the device and the
    // stream.
    EXPECT_EQ("<RegisterDescription", ReadString(system->GetNodeMap(), "XmlHead"));

    system->UpdateChildren(0);
    ASSERT_EQ(1u, system->GetChildren().size());
    std::shared_ptr<TLInterface> iface = system->GetChildren()[0];
    EXPECT_EQ("FK_ITF_fk0", iface->GetID());
    // Kept from the closed interface, for which the system has to answer, and compared once the
    // interface is open and can answer for itself.
    const std::string closedName = iface->GetDisplayName();
    EXPECT_EQ("GEV", iface->GetTlType());
    iface->Open();
    EXPECT_EQ(closedName, iface->GetDisplayName());
    EXPECT_EQ("<RegisterDescription", ReadString(iface->GetNodeMap(), "XmlHead"));

    iface->UpdateChildren(500);
    ASSERT_EQ(2u, iface->GetChildren().size());
    std::shared_ptr<TLDevice> device = iface->GetChildByID("FK_DEV_00:00:5e:00:53:01");
    ASSERT_TRUE(device);
    // The device is still closed, so its details come from the interface. After Open the serial
    // number is checked again and has to be the same by either way.
    EXPECT_EQ("FakeVendor", device->GetVendor());
    EXPECT_EQ("FakeCam", device->GetModel());
    EXPECT_EQ("SN01", device->GetSerialNumber());
    EXPECT_EQ(iface->GetDeviceSerialNumber(device->GetID()), device->GetSerialNumber());
    EXPECT_EQ(GenTL::DEVICE_ACCESS_STATUS_READWRITE, device->GetAccessStatus());

    device->Open();
    EXPECT_TRUE(device->IsOpen());
    EXPECT_EQ("SN01", device->GetSerialNumber());
    // One tick per nanosecond.
    EXPECT_EQ(1000000000ull, device->GetTimestampFrequency());
    EXPECT_EQ("<RegisterDescription", ReadString(device->GetNodeMap(), "XmlHead"));
    // The fake camera's description has no port to connect to.
    try
    {
        device->GetRemoteDeviceNodeMap();
        ADD_FAILURE();
    }
    catch (const RuntimeException& e)
    {
        EXPECT_STREQ("Can't connect to device port", e.GetDescription());
    }

    device->UpdateChildren(0);
    ASSERT_EQ(1u, device->GetChildren().size());
    std::shared_ptr<TLDatastream> stream = device->GetChildren()[0];
    stream->Open();
    EXPECT_EQ("<RegisterDescription", ReadString(stream->GetNodeMap(), "XmlHead"));

    // Sixty-four bytes of payload in each of four buffers; the sizes and the announced count below
    // follow from these arguments.
    stream->Start(64, 4, 0);
    EXPECT_EQ(4u, Announced(wrapper, *stream));
    EXPECT_TRUE(stream->IsGrabbing());
    uint64_t last = 0;
    // Twelve grabs from four buffers work only if requeued buffers are filled again; without
    // Requeue the stream would run dry after the fourth.
    for (int i = 0; i < 12; ++i)
    {
        std::unique_ptr<TLBuffer> buffer = stream->Grab(-1);
        const uint64_t frame = buffer->GetInfoFrameID();
        EXPECT_GT(frame, last);
        last = frame;
        EXPECT_EQ(64u, buffer->GetInfoSize());
        EXPECT_EQ(64u, buffer->GetInfoSizeFilled());
        EXPECT_EQ(8u, buffer->GetInfoWidth());
        // Two names exist for each of these flags, and both must give the same answer for the same
        // buffer.
        EXPECT_EQ(buffer->GetInfoIsIncomplete(), buffer->isBufferDataIsIncomplete());
        EXPECT_EQ(buffer->HasChunkData(), buffer->isBufferInfContainsChunkData());
        EXPECT_NE(nullptr, buffer->GetInfoBase());
        buffer->Requeue();
    }
    stream->Stop();
    EXPECT_EQ(0u, Announced(wrapper, *stream));
    EXPECT_FALSE(stream->IsGrabbing());
    // No acquisition after Stop: a grab is refused.
    EXPECT_THROW(stream->Grab(0), InvalidArgumentException);

    // Modules are closed from the innermost outwards, the reverse of the order in which they were
    // opened.
    stream->Close();
    device->Close();
    EXPECT_FALSE(device->IsOpen());
    EXPECT_EQ("SN01", device->GetSerialNumber()); // the interface answers again
    iface->Close();
    system->Close();
    EXPECT_FALSE(system->IsOpen());
}

// The one-call buffer values the images read every frame agree with the general query and
// conversion, and refuse what the conversion refuses.
TEST_F(Walk, BufferValuesInOneCallMatchTheGeneralQuery)
{
    std::shared_ptr<TLInterface> iface = OpenInterface();
    std::shared_ptr<TLDevice> device = iface->GetChildren().at(0);
    device->Open();
    device->UpdateChildren(0);
    std::shared_ptr<TLDatastream> stream = device->GetChildren().at(0);
    stream->Open();
    stream->Start(64, 2, 0);
    std::unique_ptr<TLBuffer> buffer = stream->Grab(-1);
    // Both ways ask about the same grabbed buffer, which is not requeued until the end, so its
    // values cannot change between the two calls.
    auto general = [&](int32_t command) { return buffer->GetInfo(command); };
    EXPECT_EQ(wrapper.ToRawPtr(general(GenTL::BUFFER_INFO_BASE)), buffer->GetInfoBase());
    EXPECT_EQ(wrapper.ToUint64(general(GenTL::BUFFER_INFO_FRAMEID)), buffer->GetInfoFrameID());
    EXPECT_EQ(wrapper.ToUint64(general(GenTL::BUFFER_INFO_TIMESTAMP)), buffer->GetInfoTimestamp());
    EXPECT_EQ(wrapper.ToSizet(general(GenTL::BUFFER_INFO_SIZE_FILLED)), buffer->GetInfoSizeFilled());
    EXPECT_EQ(wrapper.ToSizet(general(GenTL::BUFFER_INFO_IMAGEOFFSET)), buffer->GetInfoImageOffSet());
    EXPECT_EQ(wrapper.ToUint64(general(GenTL::BUFFER_INFO_PIXELFORMAT)), buffer->GetInfoPixelFormat());
    EXPECT_EQ(wrapper.ToBool(general(GenTL::BUFFER_INFO_IS_INCOMPLETE)), buffer->GetInfoIsIncomplete());
    EXPECT_EQ(wrapper.ToBool(general(GenTL::BUFFER_INFO_CONTAINS_CHUNKDATA)), buffer->HasChunkData());
    EXPECT_EQ(wrapper.ToString(general(GenTL::BUFFER_INFO_TLTYPE)), buffer->GetInfoTLType());

    // Holds what is asked of the producer, the type the caller claims to expect, and how many
    // bytes it wants. A mismatch in either type or width must be refused.
    struct Refused
    {
        int32_t command;
        int32_t type;
        size_t size;
    } const refused[] = {
        {GenTL::BUFFER_INFO_FRAMEID, GenTL::INFO_DATATYPE_SIZET, 8},     // another type
        {GenTL::BUFFER_INFO_IS_INCOMPLETE, GenTL::INFO_DATATYPE_UINT64, 8},
        {GenTL::BUFFER_INFO_IS_INCOMPLETE, GenTL::INFO_DATATYPE_BOOL8, 4}, // answer shorter than asked
    };
    for (const Refused& r : refused)
    {
        // Eight bytes cover the largest size in the table, so the output is big enough even for a
        // request that goes through.
        uint8_t out[8] = {0};
        try
        {
            wrapper.DSGetBufferInfoValue(stream->GetHandle(), buffer->GetHandle(), r.command, r.type, "x", out,
                                         r.size);
            ADD_FAILURE() << "command " << r.command << " as type " << r.type;
        }
        catch (const LogicalErrorException& e)
        {
            EXPECT_STREQ("Bad info data type conversion.", e.GetDescription());
        }
    }
    // A wider answer than asked gives its first bytes, as the conversions do.
    uint32_t low = 0;
    // The frame ID has 8 bytes and only 4 are asked for. On a little-endian host those are the low
    // half, which is what the cast in the next check keeps.
    wrapper.DSGetBufferInfoValue(stream->GetHandle(), buffer->GetHandle(), GenTL::BUFFER_INFO_FRAMEID,
                                 GenTL::INFO_DATATYPE_UINT64, "Uint64", &low, sizeof low);
    EXPECT_EQ(static_cast<uint32_t>(buffer->GetInfoFrameID()), low);
    buffer->Requeue();
    stream->Stop();
    device->Close();
}

TEST_F(Walk, StartRules)
{
    std::shared_ptr<TLInterface> iface = OpenInterface();
    std::shared_ptr<TLDevice> device = iface->GetChildren().at(0);
    device->Open();
    device->UpdateChildren(0);
    std::shared_ptr<TLDatastream> stream = device->GetChildren().at(0);
    stream->Open();
    try
    {
        // A payload of 0 leaves nothing to size the buffers by. The refusal has to come before any
        // is announced, hence the count of 0 afterwards.
        stream->Start(0, 4, 0);
        ADD_FAILURE();
    }
    catch (const RuntimeException& e)
    {
        EXPECT_STREQ("Can't determine payload size for acquisition", e.GetDescription());
    }
    EXPECT_EQ(0u, Announced(wrapper, *stream));

    stream->Start(64, 0, 0); // the producer's minimum
    EXPECT_EQ(1u, Announced(wrapper, *stream));
    // The temporary buffer object lives until the end of the statement, so it can be grabbed and
    // handed back in one go.
    stream->Grab(-1)->Requeue();
    // A second start while running is refused before it reaches the producer: nothing is
    // announced into the running acquisition, which goes on delivering and stops cleanly.
    try
    {
        stream->Start(64, 2, 0);
        ADD_FAILURE();
    }
    catch (const AccessException& e)
    {
        EXPECT_STREQ("Acquisition already started; stop it before starting again.", e.GetDescription());
    }
    EXPECT_TRUE(stream->IsAcquiring());
    EXPECT_EQ(1u, Announced(wrapper, *stream));
    // With a single buffer this grab succeeds only if that buffer was requeued and the refused
    // start left it alone.
    stream->Grab(-1)->Requeue();
    EXPECT_NO_THROW(stream->Stop());
    EXPECT_EQ(0u, Announced(wrapper, *stream));
    // Without a running acquisition a grab says so rather than naming a handle.
    try
    {
        stream->Grab(0);
        ADD_FAILURE();
    }
    catch (const InvalidArgumentException& e)
    {
        EXPECT_STREQ("acquisition not started", e.GetDescription());
    }
    device->Close();
}

TEST_F(Walk, StopCarriesOnAfterAFailedStepAndStillRevokes)
{
    std::shared_ptr<TLInterface> iface = OpenInterface();
    std::shared_ptr<TLDevice> device = iface->GetChildren().at(0);
    device->Open();
    device->UpdateChildren(0);
    std::shared_ptr<TLDatastream> stream = device->GetChildren().at(0);
    stream->Open();
    stream->Start(64, 5, 0);
    // Ends the acquisition directly through the wrapper, so the stream does not know of it and its
    // own stop step will fail.
    wrapper.DSStopAcquisition(stream->GetHandle(), GenTL::ACQ_STOP_FLAGS_DEFAULT);
    EXPECT_THROW(stream->Stop(), GenericException); // the engine was stopped already
    // The failure is raised only after the remaining steps were carried out, so the buffers are
    // revoked although Stop throws. Leaving at the first error would keep five announced.
    EXPECT_EQ(0u, Announced(wrapper, *stream));
    // The event is gone too: a fresh start registers it again.
    stream->Start(64, 2, 0);
    // A delivered frame shows that the new start registered its event and queued its two buffers
    // properly.
    stream->Grab(-1)->Requeue();
    stream->Stop();
    device->Close();
}

TEST_F(Walk, ChildrenAreKeptByIdAndDroppedOnesAreClosed)
{
    std::shared_ptr<TLInterface> iface = OpenInterface();
    std::shared_ptr<TLDevice> first = iface->GetChildByID("FK_DEV_00:00:5e:00:53:01");
    std::shared_ptr<TLDevice> second = iface->GetChildByID("FK_DEV_00:00:5e:00:53:02");
    ASSERT_TRUE(first && second);
    // IDs are compared exactly, so the same address written with a capital E finds nothing and
    // gives a null pointer.
    EXPECT_FALSE(iface->GetChildByID("FK_DEV_00:00:5E:00:53:01"));
    second->Open();
    // With the cameras unchanged, a refresh must keep the same objects. New ones would leave
    // callers holding devices that are no longer in the list, and the opened one would lose its
    // state.
    iface->UpdateChildren(500);
    EXPECT_EQ(first, iface->GetChildByID("FK_DEV_00:00:5e:00:53:01"));
    EXPECT_EQ(second, iface->GetChildByID("FK_DEV_00:00:5e:00:53:02"));
    EXPECT_TRUE(second->IsOpen());

    {
        // The lock ends with this block, before the refresh goes back into the producer and its
        // world.
        std::lock_guard<std::mutex> guard(FakeTL::FakeWorld::Get().mutex);
        auto& cameras = FakeTL::FakeWorld::Get().interfaces[0].cameras;
        // One camera goes and another comes, so the list has two entries before and after. A
        // refresh that looked only at the count would miss the change.
        cameras.erase(cameras.begin() + 1);
        FakeTL::FakeCamera third;
        third.mac = "00:00:5e:00:53:03";
        cameras.push_back(third);
    }
    iface->UpdateChildren(500);
    ASSERT_EQ(2u, iface->GetChildren().size());
    // The surviving camera keeps its object and its place, and the new one follows it.
    EXPECT_EQ(first, iface->GetChildren()[0]);
    EXPECT_EQ("FK_DEV_00:00:5e:00:53:03", iface->GetChildren()[1]->GetID());
    EXPECT_FALSE(second->IsOpen()); // its handle was closed when it was dropped

    {
        std::lock_guard<std::mutex> guard(FakeTL::FakeWorld::Get().mutex);
        FakeTL::FakeWorld::Get().interfaces[0].cameras.clear();
    }
    iface->UpdateChildren(500);
    // Finding no cameras is a valid result and not an error: the old children are dropped and the
    // list is left empty.
    EXPECT_TRUE(iface->GetChildren().empty());
}

TEST_F(Walk, OnlyGevInterfacesAndTheListSurvivesARefusal)
{
    system->UpdateChildren(0);
    std::shared_ptr<TLInterface> before = system->GetChildren().at(0);
    {
        std::lock_guard<std::mutex> guard(FakeTL::FakeWorld::Get().mutex);
        // The extra interface gives the refresh a new child to build while the unsupported type is
        // in force.
        FakeTL::FakeWorld::Get().interfaces.push_back(FakeTL::FakeInterface{"fk1", "Fake adapter 1", {}});
    }
    // The type is compared with its case, so "gev" does not pass for "GEV".
    Branding().tl_type = "gev";
    try
    {
        system->UpdateChildren(0);
        ADD_FAILURE();
    }
    catch (const RuntimeException& e)
    {
        EXPECT_STREQ("Unsupported TL type interface in TL consumer.", e.GetDescription());
    }
    // A refresh that fails changes nothing: the list still has its one entry, and it is the same
    // object as before.
    ASSERT_EQ(1u, system->GetChildren().size());
    EXPECT_EQ(before, system->GetChildren()[0]);
    Branding().tl_type = "GEV";
}

TEST_F(Walk, RemoteDeviceEventWaits)
{
    std::shared_ptr<TLInterface> iface = OpenInterface();
    std::shared_ptr<TLDevice> device = iface->GetChildren().at(0);
    device->Open();
    device->EnableRemoteDeviceEvent();
    EXPECT_EQ(548u, device->GetEventSize());
    // The three bytes and the 77 are markers. A wait that times out must leave both outputs as
    // they were, which the size and the ID show afterwards.
    std::vector<uint8_t> data{1, 2, 3};
    unsigned long id = 77;
    EXPECT_FALSE(device->TolerantWaitForRemoteDeviceEvent(0, data, id));
    EXPECT_EQ(3u, data.size());
    EXPECT_EQ(77ul, id);
    // The strict wait reports the same timeout as an exception, where the tolerant one returned
    // false.
    EXPECT_THROW(device->WaitForRemoteDeviceEvent(0, data, id), TimeoutException);
    try
    {
        // Registering an event that is already registered is refused. The first registration stays
        // in place, so the single disable below still works.
        device->EnableRemoteDeviceEvent();
        ADD_FAILURE();
    }
    catch (const AccessException&)
    {
    }
    device->DisableRemoteDeviceEvent();
    // Without a registered event the size reads 0 and not the last known value.
    EXPECT_EQ(0u, device->GetEventSize());
    device->Close();
}

TEST_F(Walk, ASecondSystemIsRefusedAndTheFirstGoesOn)
{
    TLSystem second(wrapper);
    // The object can be created freely; it is opening it while another system is open that is
    // refused.
    EXPECT_THROW(second.Open(), AccessException);
    // The refused Open must not close the library on its way out, since the first system still
    // needs it.
    system->UpdateChildren(0);
    EXPECT_EQ(1u, system->GetChildren().size());
}

// A wrapper whose TLClose fails: closing the system must still close the library.
class FailingClose : public TLWrapper
{
public:
    // Throws without passing the call on, so the producer's own TLClose never runs and only the
    // closing of the library can clean up.
    void TLClose(void*) const override { throw RUNTIME_EXCEPTION("close refused"); }
};

TEST_F(Walk, CloseEndsWithTheLibraryClosedEvenWhenTLCloseFails)
{
    // The fixture's system has to be closed first, because a second one cannot be opened beside
    // it.
    system->Close();
    FailingClose failing;
    TLSystem broken(failing);
    broken.Open();
    // The exception still reaches the caller; the clean-up must not swallow it.
    EXPECT_THROW(broken.Close(), RuntimeException);
    // The library was closed all the same: a new system initialises it again.
    system.reset(new TLSystem(wrapper));
    EXPECT_NO_THROW(system->Open());
}

} // namespace
