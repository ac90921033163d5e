// Value classes, texts, the info bridge and the service registry of the camera API.
#include "DeviceInfo.h"
#include "FImage.h"
#include "Image.h"
#include "InfoBridge.h"
#include "InterfaceInfo.h"
#include "ServiceLocator.h"
#include "ToString.h"
#include "AddressFormat.h"
#include "ConversionFactory.h"

#include <GCBase/GCException.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{

using namespace Kelva;

TEST(Texts, Addresses)
{
    const struct
    {
        uint32_t value;
        const char* text;
    } ips[] = {{0xC0A8012A, "192.168.1.42"}, {0, "0.0.0.0"}, {0xFFFFFFFF, "255.255.255.255"}, {0x0A000001, "10.0.0.1"}};
    for (const auto& c : ips)
        EXPECT_STREQ(c.text, AddressToString(c.value).c_str());
    // Only the low 48 bits of the 64-bit value count. The third row differs from the first just in
    // its top 16 bits, 0xFFFF against 0x0000, and must give the same text. Zero bytes keep both
    // digits.
    const struct
    {
        uint64_t value;
        const char* text;
    } macs[] = {{0x00000A1B2C3D4E5Full, "0a:1b:2c:3d:4e:5f"},
                {0, "00:00:00:00:00:00"},
                {0xFFFF0A1B2C3D4E5Full, "0a:1b:2c:3d:4e:5f"},
                {0x0000FFFFFFFFFFFFull, "ff:ff:ff:ff:ff:ff"}};
    for (const auto& c : macs)
        EXPECT_STREQ(c.text, MacAddressToString(c.value).c_str());
    // An empty list gives an empty string with no stray separator. With two elements the separator
    // stands between them and at neither end.
    EXPECT_EQ("", FormatAddress({}, true, ':'));
    EXPECT_EQ("1-2", FormatAddress({1, 2}, false, '-'));
}

TEST(Texts, AccessStatus)
{
    // The position of a text is the numeric value of its status, because the loop casts the index
    // to the enum; Busy, for example, is 4. Inserting or reordering enum values means changing
    // this list too.
    const char* texts[] = {"Unknown", "Read/Write", "ReadOnly", "Unreachable", "Busy",
                           "Already open in read/write mode", "Already open in read only mode"};
    for (int i = 0; i < 7; ++i)
        EXPECT_STREQ(texts[i], AccessStatusToString(static_cast<DeviceAccessStatus>(i)).c_str());
    // 7 is the first value past the known ones and -1 lies below them. ADD_FAILURE records the
    // miss without leaving the loop, so the remaining values are still tried.
    for (int bad : {7, -1, 100})
    {
        try
        {
            AccessStatusToString(static_cast<DeviceAccessStatus>(bad));
            ADD_FAILURE() << bad;
        }
        catch (const GENICAM_NAMESPACE::InvalidArgumentException& e)
        {
            EXPECT_STREQ("Invalid DeviceAccessStatus value.", e.GetDescription());
        }
    }
}

// Only ID and serial number vary, so a test can make two devices that differ in exactly one of
// them. The record comes from new and is not deleted here; its release is left to the DeviceInfo
// that receives the pointer.
DeviceInfo Device(const char* id, const char* serial)
{
    auto* data = new DeviceInfoData();
    data->ID = id;
    data->SerialNumber = serial;
    data->MacAddress = 0x0A1B2C3D4E5Full;
    data->AccessStatus = DeviceAccessStatus::Busy;
    data->ParentInterface.ID = "eth7";
    data->ParentInterface.DisplayName = "Adapter 7";
    data->ParentInterface.IpAddress = 0xC0000201;
    data->ParentInterface.ConfigDhcp = true;
    return DeviceInfo(data);
}

TEST(Values, DefaultsAndEqualityById)
{
    DeviceInfo empty;
    EXPECT_STREQ("", empty.ID().c_str());
    EXPECT_EQ(DeviceAccessStatus::Unknown, empty.AccessStatus());
    EXPECT_EQ(0u, empty.IpAddress());
    EXPECT_EQ(0u, empty.MacAddress());
    EXPECT_TRUE(empty == DeviceInfo());
    EXPECT_TRUE(InterfaceInfo() == InterfaceInfo());

    // The first pair shares the ID but not the serial number, the second pair the reverse. Only
    // both results together show that the ID decides equality.
    EXPECT_TRUE(Device("a", "1") == Device("a", "2"));
    EXPECT_FALSE(Device("a", "1") == Device("b", "1"));
}

TEST(Values, CopiesAreDeepAndParentIsACopy)
{
    DeviceInfo source = Device("cam", "S1");
    DeviceInfo copy(source);
    // GetOp gives access to the record itself, so a write through the copy would appear in the
    // source if the two shared one.
    copy.GetOp()->SerialNumber = "changed";
    EXPECT_STREQ("S1", source.SerialNumber().c_str());
    EXPECT_NE(source.GetOp(), copy.GetOp());

    InterfaceInfo parent = source.ParentInterfaceInfo();
    EXPECT_STREQ("eth7", parent.ID().c_str());
    EXPECT_STREQ("Adapter 7", parent.DisplayName().c_str());
    EXPECT_EQ(0xC0000201u, parent.IpAddress());
    EXPECT_TRUE(parent.GetOp()->ConfigDhcp);
    // The parent is requested again after this change. The second answer still reads eth7, so the
    // first was detached from the device's record.
    parent.GetOp()->ID = "other";
    EXPECT_STREQ("eth7", source.ParentInterfaceInfo().ID().c_str());
}

TEST(Values, MovesAssignmentsAndMovedFromObjects)
{
    DeviceInfo a = Device("a", "1");
    DeviceInfo moved(std::move(a));
    // Moving takes the record away and leaves a null pointer behind. Until it is assigned to
    // again, this object serves below only as the source of a copy and of an assignment.
    EXPECT_EQ(nullptr, a.GetOp());
    EXPECT_STREQ("a", moved.ID().c_str());
    // Copying from a moved-from value gives an empty description, not a crash.
    DeviceInfo fromEmpty(a);
    EXPECT_STREQ("", fromEmpty.ID().c_str());
    // The target starts with an ID of its own, so the empty ID afterwards shows that the old
    // content was replaced and not merely left alone.
    DeviceInfo target = Device("t", "2");
    target = a;
    EXPECT_STREQ("", target.ID().c_str());
    // A moved-from value takes an assigned copy.
    a = moved;
    EXPECT_STREQ("a", a.ID().c_str());
    EXPECT_NE(a.GetOp(), moved.GetOp());
    // Self-assignment keeps the value.
    DeviceInfo& same = a;
    a = same;
    EXPECT_STREQ("a", a.ID().c_str());
    // Move assignment swaps.
    DeviceInfo b = Device("b", "3");
    // The pointer is saved before the move, as b need not hold it afterwards. Finding the same
    // address in a proves that the record changed hands instead of being cloned.
    DeviceInfoData* bRecord = b.GetOp();
    a = std::move(b);
    EXPECT_EQ(bRecord, a.GetOp());

    InterfaceInfo i1;
    i1.GetOp()->ID = "x";
    InterfaceInfo i2(std::move(i1));
    InterfaceInfo i3;
    i3 = i1;
    EXPECT_STREQ("", i3.ID().c_str());
    EXPECT_STREQ("x", i2.ID().c_str());
}

TEST(Values, BridgeKeepsOrderAndCopies)
{
    std::vector<DeviceInfoData> records(3);
    records[0].ID = "one";
    records[1].ID = "two";
    records[2].ID = "three";
    records[2].ParentInterface.ID = "itf";
    std::vector<DeviceInfo> values = InfoBridge::ToApiData(records);
    ASSERT_EQ(3u, values.size());
    EXPECT_STREQ("two", values[1].ID().c_str());
    EXPECT_STREQ("itf", values[2].ParentInterfaceInfo().ID().c_str());
    records[0].ID = "changed";
    EXPECT_STREQ("one", values[0].ID().c_str());
    std::vector<DeviceInfoData> back = InfoBridge::FromApiData(values);
    EXPECT_STREQ("three", back[2].ID.c_str());

    // One pixel sets only X and the other only Y, so swapped coordinates or swapped elements would
    // both show after the round trip.
    std::vector<DefectivePixelData> pixels(2);
    pixels[0].X = 3;
    pixels[1].Y = 9;
    std::vector<DefectivePixel> pixelValues = InfoBridge::ToApiData(pixels);
    ASSERT_EQ(2u, pixelValues.size());
    std::vector<DefectivePixelData> pixelBack = InfoBridge::FromApiData(pixelValues);
    EXPECT_EQ(3u, pixelBack[0].X);
    EXPECT_EQ(9u, pixelBack[1].Y);
}

TEST(Registry, TheLoadTimeServicesAreRegisteredOnce)
{
    FreeServiceLocator& registry = FreeServiceLocator::Get();
    IImageFactory& factory = registry.Resolve<IImageFactory>();
    EXPECT_EQ(&factory, &FreeServiceLocator::Get().Resolve<IImageFactory>());
    EXPECT_NO_THROW(registry.Resolve<FormatConversionLookup>());
    // This is a second, distinct factory object, yet it is refused: the type is what may be
    // registered once, not the instance. The last check confirms that the failed call left the
    // first entry in place.
    ImageFactory another(registry.Resolve<FormatConversionLookup>());
    try
    {
        registry.Register<IImageFactory>(another);
        FAIL();
    }
    catch (const GENICAM_NAMESPACE::RuntimeException& e)
    {
        EXPECT_STREQ("Internal type error. Type already registered.", e.GetDescription());
        EXPECT_EQ(0u, e.GetSourceLine());
    }
    EXPECT_EQ(&factory, &registry.Resolve<IImageFactory>());
}

TEST(FreeImages, PackedSizes)
{
    // The Y padding is the number of unused bits at the end: three 10-bit pixels take 30 bits,
    // stored in 4 bytes or 32 bits, leaving 2. Five 12-bit pixels take 60 of 64 bits, leaving 4.
    const struct
    {
        PfncFormat format;
        size_t width, height, bytes, paddingY;
    } cases[] = {{PfncFormat::Mono10p, 3, 1, 4, 2}, {PfncFormat::Mono12p, 5, 1, 8, 4}, {PfncFormat::Mono8, 640, 480, 307200, 0}};
    for (const auto& c : cases)
    {
        std::vector<uint8_t> data(c.bytes, 0x5A);
        IImage* image = CreateImage(data.data(), c.width, c.height, c.format);
        EXPECT_EQ(c.bytes, image->GetPayloadSize());
        EXPECT_EQ(c.paddingY, image->GetPaddingY());
        EXPECT_EQ(0x5A, image->GetData()[c.bytes - 1]);
        image->Dispose();
    }
}

} // namespace
