// The remote device port forms: a virtual port served by the producer's register map and a
// genuine port whose device advertises no description file.
#include "FakeBranding.h"
#include "GenTLRemoteDevice.h"

#include <gtest/gtest.h>

#include <string>

namespace FakeTL
{
namespace
{

using namespace GenTLCore;
using namespace GenTL;

// Answers with fixed values, of which the unique string matters most: the tests expect "cam9" at
// the end of both "FK_RMT_cam9" and "FK_DEV_cam9".
class Tag : public DeviceTag
{
public:
    std::string GetUniqueString() const override { return "cam9"; }
    // Identity goes by address, so two separate Tag objects count as different devices even though
    // both report "cam9".
    bool IsSameDevice(const DeviceTag* other) const override { return other == this; }
    std::string GetVendor() const override { return "V"; }
    std::string GetModel() const override { return "M"; }
    std::string GetVersion() const override { return "2.0"; }
    std::string GetSerialNumber() const override { return "S"; }
    bool SupportsUserID() const override { return false; }
    std::string GetUserID() const override { return {}; }
    std::string GetManufacturerInfo() const override { return {}; }
    uint32_t GetTLSpecVersionMajor() const override { return 1; }
    uint32_t GetTLSpecVersionMinor() const override { return 5; }
    bool IsMisconfigured() const override { return false; }
    bool IsControlReady() const override { return true; }
    bool IsMonitorReady() const override { return true; }
    void UpdateTag(const DeviceTag*) override {}
};

// Backs its one custom register with a plain field, so a test can compare what goes through the
// port with what the device holds.
class VirtualCamera : public GenTLVirtualRemoteDevice
{
public:
    using GenTLVirtualRemoteDevice::GenTLVirtualRemoteDevice;
    // The entry covers four bytes at 0x50000000, the address the test reads and writes. The two
    // callbacks below ignore the register number, so a second entry would share the same value
    // unless they learn to tell them apart.
    void AddCustomRegisters() override { AddRegisterSet({{15001, UINT32, 0x50000000, 4, RW}}); }
    int32_t DoReadCustomRegister(uint32_t, uint32_t& value) override
    {
        value = gain;
        return 0;
    }
    int32_t DoWriteCustomRegister(uint32_t, uint32_t value) override
    {
        gain = value;
        return 0;
    }
    // Starts at a value other than zero, so the first read can be told from a local variable that
    // was never filled.
    uint32_t gain = 3;
};

// A device whose memory accesses all fail with GC_ERR_IO and whose manifest is empty. It also
// reports big-endian and read-only, the opposite of what the virtual camera's test expects.
class SilentCamera : public GenTLGenuineRemoteDevice
{
public:
    using GenTLGenuineRemoteDevice::GenTLGenuineRemoteDevice;
    bool IsLittleEndianPort() const override { return false; }
    bool IsWritablePort() const override { return false; }
    std::vector<URLInfo_> GetManifestTable() override { return {}; }
    int32_t ReadMemory(uint64_t, void*, uint64_t&) override { return GC_ERR_IO; }
    int32_t WriteMemory(uint64_t, const void*, uint64_t&) override { return GC_ERR_IO; }
};

bool Bool8(GenTLPort& port, int32_t cmd)
{
    // Starts as 0xFF, which counts as true, so a query that reports success without writing an
    // answer fails the EXPECT_FALSE checks.
    uint8_t value = 0xFF;
    int32_t type = 0;
    uint64_t size = 1;
    EXPECT_EQ(0, port.GetPortInfo(cmd, &type, &value, &size));
    return value != 0;
}

TEST(RemoteDevice, VirtualPortServesTheXmlAndCustomRegisters)
{
    InstallFakeBranding();
    auto port = MakeSharedPointer<VirtualCamera>(SharedPointer<DeviceTag>(new Tag()));
    port->PostConstruct();
    uint32_t urls = 0;
    ASSERT_EQ(0, port->GetNumPortURLs(&urls));
    EXPECT_EQ(1u, urls);
    const std::string xml = GetBranding().XMLFileRemoteDevice();
    std::string read(xml.size(), '\0');
    uint64_t size = read.size();
    ASSERT_EQ(0, port->ReadPort(xml_port_address, &read[0], &size));
    EXPECT_EQ(xml, read);
    uint32_t gain = 0;
    // The size is passed by pointer and was last used for the XML length, so it is set again
    // before each transfer of four bytes.
    size = sizeof gain;
    ASSERT_EQ(0, port->ReadPort(0x50000000, &gain, &size));
    EXPECT_EQ(3u, gain);
    const uint32_t newGain = 9;
    size = sizeof newGain;
    ASSERT_EQ(0, port->WritePort(0x50000000, &newGain, &size));
    // Looks at the field itself, which proves the write went through DoWriteCustomRegister and was
    // not just held by the port.
    EXPECT_EQ(9u, port->gain);
    EXPECT_TRUE(Bool8(*port, PORT_INFO_LITTLE_ENDIAN));
    EXPECT_TRUE(Bool8(*port, PORT_INFO_ACCESS_WRITE));
    EXPECT_EQ("FK_RMT_cam9", port->GetSimpleID());
    EXPECT_EQ("FK_DEV_cam9", port->GetID());
    std::string other;
    EXPECT_EQ(GC_ERR_ERROR, port->DoReadRegister(5002, other));
}

TEST(RemoteDevice, GenuinePortWithoutManifestOffersNoUrlAndPassesFailuresOn)
{
    InstallFakeBranding();
    auto port = MakeSharedPointer<SilentCamera>(SharedPointer<DeviceTag>(new Tag()));
    port->PostConstruct();
    // Starts at 7, so the zero checked below must have been written by the port.
    uint32_t urls = 7;
    ASSERT_EQ(0, port->GetNumPortURLs(&urls));
    EXPECT_EQ(0u, urls);
    uint32_t value = 0;
    uint64_t size = sizeof value;
    // The status of ReadMemory has to reach the caller unchanged.
    EXPECT_EQ(GC_ERR_IO, port->ReadPort(0, &value, &size));
    EXPECT_TRUE(Bool8(*port, PORT_INFO_BIG_ENDIAN));
    EXPECT_FALSE(Bool8(*port, PORT_INFO_ACCESS_WRITE));
    // A dead port still answers information queries, since Bool8 expects a zero status, but read
    // access turns false and "not available" turns true.
    port->MarkDead();
    EXPECT_FALSE(Bool8(*port, PORT_INFO_ACCESS_READ));
    EXPECT_TRUE(Bool8(*port, PORT_INFO_ACCESS_NA));
    int32_t type = 0;
    char text[16];
    size = sizeof text;
    EXPECT_EQ(GC_ERR_NOT_IMPLEMENTED, port->GetPortInfo(-1, &type, text, &size));
}

TEST(RemoteDevice, PortWithoutTagIsDeadFromTheStart)
{
    InstallFakeBranding();
    // PostConstruct is left out on purpose of the check: with a null tag the port is already dead
    // after construction, and its ID is empty.
    auto port = MakeSharedPointer<SilentCamera>(SharedPointer<DeviceTag>());
    EXPECT_TRUE(port->IsDead());
    EXPECT_EQ("", port->GetID());
}

} // namespace
} // namespace FakeTL
