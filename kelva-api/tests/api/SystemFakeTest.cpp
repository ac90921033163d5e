// The system object over the fake producer: one system per process, enumeration with partial
// records, device lookup by ID, and the roll-back of a failed device opening.
#include "ConsumerCoreConfig.h"
#include "ISystem.h"
#include "System.h"

#include "FakeWorld.h"
#include "GenTLBranding.h"

#include <GCBase/GCException.h>

#include <gtest/gtest.h>

namespace
{

using namespace Kelva;

class SystemFake : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FakeTL::FakeWorld::Get().Reset();
        system = CreateSystem();
    }
    void TearDown() override
    {
        if (system)
            system->Dispose();
    }
    ISystem* system = nullptr;
};

TEST_F(SystemFake, OneSystemPerProcessAndAnotherAfterDispose)
{
    EXPECT_THROW(CreateSystem(), GENICAM_NAMESPACE::AccessException);
    EXPECT_EQ(1u, system->EnumerateInterfaces().size()); // the first one still works
    system->Dispose();
    system = CreateSystem();
    EXPECT_EQ(1u, system->EnumerateInterfaces().size());
}

TEST_F(SystemFake, EnumerationKeepsWhatCouldBeRead)
{
    std::vector<InterfaceInfo> interfaces = system->EnumerateInterfaces();
    ASSERT_EQ(1u, interfaces.size());
    EXPECT_STREQ("FK_ITF_fk0", interfaces[0].ID().c_str());
    EXPECT_STREQ("Fake adapter 0", interfaces[0].DisplayName().c_str());
    EXPECT_EQ(0u, interfaces[0].IpAddress()); // the fake has no network information

    std::vector<DeviceInfo> devices = system->EnumerateDevices(0);
    ASSERT_EQ(2u, devices.size());
    EXPECT_STREQ("FK_DEV_00:00:5e:00:53:01", devices[0].ID().c_str());
    EXPECT_STREQ("FakeVendor", devices[0].Vendor().c_str());
    EXPECT_STREQ("SN02", devices[1].SerialNumber().c_str());
    EXPECT_EQ(DeviceAccessStatus::AvailableReadWrite, devices[0].AccessStatus());
    EXPECT_STREQ("FK_ITF_fk0", devices[0].ParentInterfaceInfo().ID().c_str());
    EXPECT_FALSE(devices[0].GetOp()->ConfigDhcp);

    EXPECT_EQ(2u, system->EnumerateDevices(interfaces[0], 100).size());
    EXPECT_EQ(4u, system->EnumerateDevices(std::vector<InterfaceInfo>{interfaces[0], interfaces[0]}, 100).size());
}

TEST_F(SystemFake, UnknownInterfaceIsRefusedBeforeAnyDiscovery)
{
    InterfaceInfo unknown;
    unknown.GetOp()->ID = "nope";
    try
    {
        system->EnumerateDevices(unknown, 100);
        FAIL();
    }
    catch (const GENICAM_NAMESPACE::InvalidArgumentException& e)
    {
        EXPECT_STREQ("Unable to find interface with specified ID.", e.GetDescription());
    }
    system->EnumerateInterfaces();
    EXPECT_THROW(system->GetInterfaceNodeMap(unknown), GENICAM_NAMESPACE::InvalidArgumentException);
}

TEST_F(SystemFake, UnknownDeviceGivesNullAndLeavesInterfacesAsTheyWere)
{
    system->EnumerateInterfaces(); // lists the interface, opens nothing
    DeviceInfo unknown;
    unknown.GetOp()->ID = "FK_DEV_00:00:5e:00:53:99";
    EXPECT_EQ(nullptr, system->CreateDevice(unknown));
    auto& tl = static_cast<System*>(system)->GetTransportSystem();
    ASSERT_EQ(1u, tl.GetChildren().size());
    EXPECT_FALSE(tl.GetChildren()[0]->IsOpen());
}

ConsumerTest::ConsumerBranding& Branding()
{
    return *dynamic_cast<ConsumerTest::ConsumerBranding*>(GenTLCore::GetBrandingControlInst()->Installed());
}

// Both kinds of failure close stream and camera: an explicit feature check (no packet resend on
// the stream) and an error of the layers below (the fake camera's description has no port to
// connect, found after packet resend was switched on).
TEST_F(SystemFake, AFailedOpeningRollsBackAndTheCameraOpensAgainAtOnce)
{
    std::vector<DeviceInfo> devices = system->EnumerateDevices(100);
    ASSERT_FALSE(devices.empty());
    const struct
    {
        bool resend;
        const char* text;
    } cases[] = {{false, "Packet resend functionality not found in the TL implementation."},
                 {true, "Can't connect to device port"},
                 {true, "Can't connect to device port"}};
    size_t attempt = 0;
    for (const auto& c : cases)
    {
        Branding().stream_has_resend = c.resend;
        try
        {
            system->CreateDevice(devices[0]);
            ADD_FAILURE();
        }
        catch (const GENICAM_NAMESPACE::RuntimeException& e)
        {
            EXPECT_STREQ(c.text, e.GetDescription());
        }
        std::lock_guard<std::mutex> guard(FakeTL::FakeWorld::Get().mutex);
        EXPECT_EQ(++attempt, FakeTL::FakeWorld::Get().disconnects.size());
    }
    Branding().stream_has_resend = false;
    auto& tl = static_cast<System*>(system)->GetTransportSystem();
    std::shared_ptr<TLDevice> device = tl.GetChildren().at(0)->GetChildByID(devices[0].ID().c_str());
    ASSERT_TRUE(device);
    EXPECT_FALSE(device->IsOpen());
}

} // namespace
