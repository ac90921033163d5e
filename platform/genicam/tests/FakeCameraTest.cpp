// Loads the description of the interoperability peer's fake camera, extracted at test time
// from the peer's installed library, and works its features through a port backed by a
// register array.
#include "TestSupport.h"

#include <ChildProcess.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

using namespace GenApi;
using kelva_test::MemoryPort;

namespace
{

// Tries the library paths in order and returns the first description that can be extracted. The
// result is empty when the tool or both libraries are missing or unreadable, or when extraction
// fails; SetUp turns that into a skipped test.
std::string ExtractFakeCameraXml()
{
    const char* candidates[] = {"/usr/lib/x86_64-linux-gnu/libaravis-0.8.so.0",
                                "/usr/lib/libaravis-0.8.so.0"};
    const char* gresource = "/usr/bin/gresource";
    if (access(gresource, X_OK) != 0)
        return std::string();
    for (const char* lib : candidates)
    {
        if (access(lib, R_OK) != 0)
            continue;
        const kelva::child_process::ProgramRun run =
            kelva::child_process::RunProgram({gresource, "extract", lib, "/org/aravis/arv-fake-camera.xml"});
        // A zero exit status with no output does not count as success; the next library is tried
        // instead.
        if (run.status == 0 && !run.out.empty())
            return run.out;
    }
    return std::string();
}

class FakeCamera : public ::testing::Test
{
protected:
    // The extraction starts a child process, so it runs once for the suite and the tests share the
    // text. The node map and port are built anew for each test, so register changes do not leak
    // from one to the next.
    static void SetUpTestSuite() { s_xml = new std::string(ExtractFakeCameraXml()); }
    static void TearDownTestSuite() { delete s_xml; }

    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so the bodies can
        // rely on a connected map.
        if (s_xml->empty())
            GTEST_SKIP() << "the fake camera description (peer library or gresource) is not available";
        CNodeMapFactory factory(ContentType_Xml, s_xml->data(), s_xml->size());
        map = factory.CreateNodeMap("Device");
        ASSERT_TRUE(map._Connect(&port, "Device"));
        port.SetBE32(0x118, 1024);  // SensorHeight
        port.SetBE32(0x11c, 2048);  // SensorWidth
        port.SetBE32(0x100, 640);   // Width
        port.SetBE32(0x104, 480);   // Height
        // A period of 40000 us is 1000000 / 40000 = 25 frames per second, the rate the converter
        // test starts from.
        port.SetBE32(0x138, 40000); // AcquisitionFramePeriod (us)
    }

    static std::string* s_xml;
    MemoryPort port;
    CNodeMapRef map;
};

std::string* FakeCamera::s_xml = nullptr;

TEST_F(FakeCamera, ReadsAndWritesPlainRegisters)
{
    CIntegerPtr width(map._GetNode("Width"));
    EXPECT_EQ(width->GetValue(), 640);
    width->SetValue(320);
    EXPECT_EQ(port.BE32(0x100), 320u);
    CIntegerPtr offsetX(map._GetNode("OffsetX"));
    // The limit equals the SensorWidth set in SetUp, which is why 4096 is out of range.
    EXPECT_EQ(offsetX->GetMax(), 2048);
    EXPECT_THROW(offsetX->SetValue(4096), OutOfRangeException);
    CIntegerPtr sensorHeight(map._GetNode("SensorHeight"));
    EXPECT_FALSE(IsWritable(sensorHeight.get()));
    EXPECT_THROW(sensorHeight->SetValue(1), AccessException);
}

TEST_F(FakeCamera, StringRegistersCutAtTheirLength)
{
    CStringPtr vendor(map._GetNode("DeviceVendorName"));
    // Written straight into the port's memory, past the node map. It comes before the first read
    // of this node, so there is no cached value to invalidate.
    std::memcpy(port.memory.data() + 0x48, "Kelva", 5);
    EXPECT_EQ(vendor->GetValue(), "Kelva");
    CStringPtr test(map._GetNode("TestStringReg"));
    test->SetValue("hello");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(port.memory.data() + 0x200)), "hello");
    // A string of 33 characters is too long for the register and is refused with an exception, not
    // silently shortened.
    EXPECT_THROW(test->SetValue(gcstring(std::string(33, 'x'))), OutOfRangeException);
}

TEST_F(FakeCamera, FloatThroughConverterToInteger)
{
    CFloatPtr rate(map._GetNode("AcquisitionFrameRate"));
    EXPECT_DOUBLE_EQ(rate->GetValue(), 25.0);
    rate->SetValue(50.0);
    // 1000000 / 50 = 20000: setting the rate writes the period to the integer register, and
    // reading it back runs the conversion the other way.
    EXPECT_EQ(port.BE32(0x138), 20000u);
    EXPECT_DOUBLE_EQ(rate->GetValue(), 50.0);
    // The converted range comes from the period's range, turned round by the division.
    EXPECT_DOUBLE_EQ(rate->GetMin(), 0.1);
    // The shortest period gives the highest rate: 1000 us is 1000 frames per second, and 0.1
    // corresponds to 10000000 us.
    EXPECT_DOUBLE_EQ(rate->GetMax(), 1000.0);
    CFloatPtr exposure(map._GetNode("ExposureTimeAbs"));
    exposure->SetValue(1234.0);
    EXPECT_EQ(port.BE32(0x120), 1234u);
}

TEST_F(FakeCamera, IndexedRegistersFollowTheirSelector)
{
    CEnumerationPtr selector(map._GetNode("TriggerSelector"));
    CEnumerationPtr mode(map._GetNode("TriggerMode"));
    ASSERT_TRUE(selector.IsValid());
    ASSERT_TRUE(mode.IsValid());
    StringList_t selectors;
    selector->GetSymbolics(selectors);
    ASSERT_GE(selectors.size(), 2u);
    selector->FromString(selectors[0]);
    mode->FromString("On");
    selector->FromString(selectors[1]);
    mode->FromString("Off");
    // Going back to the first selector is the real check. If both selections shared one register
    // or one cached value, the "Off" written last would be read here.
    selector->FromString(selectors[0]);
    EXPECT_EQ(mode->ToString(), "On");
    selector->FromString(selectors[1]);
    EXPECT_EQ(mode->ToString(), "Off");
}

TEST_F(FakeCamera, SwissKnifeComputesPayloadSize)
{
    CEnumerationPtr pixelFormat(map._GetNode("PixelFormat"));
    pixelFormat->FromString("Mono8");
    CIntegerPtr payload(map._GetNode("PayloadSize"));
    EXPECT_EQ(payload->GetValue(), 640 * 480);
    // Width feeds the formula, so writing it must also drop the cached payload size: 640 * 480 =
    // 307200 becomes 100 * 480 = 48000.
    CIntegerPtr(map._GetNode("Width"))->SetValue(100);
    EXPECT_EQ(payload->GetValue(), 100 * 480);
    EXPECT_FALSE(IsWritable(payload.get()));
}

TEST_F(FakeCamera, BooleanUsesOnAndOffValues)
{
    CBooleanPtr flag(map._GetNode("TestBoolean"));
    flag->SetValue(true);
    EXPECT_EQ(port.BE32(0x1f0), 321u);
    flag->SetValue(false);
    EXPECT_EQ(port.BE32(0x1f0), 123u);
    port.SetBE32(0x1f0, 7);
    // The register was changed behind the node map, which could otherwise answer from its cache.
    // The value 7 is neither the on value 321 nor the off value 123, so the read has to throw and
    // not pick one.
    map._InvalidateNodes();
    EXPECT_THROW(flag->GetValue(), PropertyException);
}

TEST_F(FakeCamera, StructEntriesShareOneRegister)
{
    // Big-endian registers number their bits from the most significant one.
    CIntegerPtr top(map._GetNode("StructEntry_0_15"));
    CIntegerPtr bottom(map._GetNode("StructEntry_16_31"));
    ASSERT_TRUE(top.IsValid());
    ASSERT_TRUE(bottom.IsValid());
    port.SetBE32(0x1f0, 0x1234ABCD);
    map._InvalidateNodes();
    EXPECT_EQ(top->GetValue(), 0x1234);
    // The field is 16 bits wide and signed: 0xABCD is 43981, and 43981 - 65536 = -21555, which is
    // -0x5433.
    EXPECT_EQ(bottom->GetValue(), -0x5433); // signed field 0xABCD
    top->SetValue(0x0042);
    // Writing one entry must keep the other half of the register, so 0x1234ABCD becomes 0x0042ABCD
    // and not 0x00420000.
    EXPECT_EQ(port.BE32(0x1f0), 0x0042ABCDu);
    // The sibling entry sees the write without a port read of its own stale copy.
    EXPECT_EQ(bottom->GetValue(), -0x5433);
    bottom->SetValue(5);
    EXPECT_EQ(top->GetValue(), 0x0042);
    EXPECT_EQ(port.BE32(0x1f0), 0x00420005u);
}

TEST_F(FakeCamera, CommandWritesItsValue)
{
    CCommandPtr start(map._GetNode("AcquisitionStart"));
    CCommandPtr stop(map._GetNode("AcquisitionStop"));
    start->Execute();
    // Both commands write to the same register, start a 1 and stop a 0, so the stored value shows
    // which one ran last.
    EXPECT_EQ(port.BE32(0x124), 1u);
    stop->Execute();
    EXPECT_EQ(port.BE32(0x124), 0u);
    EXPECT_TRUE(start->IsDone());
}

} // namespace
