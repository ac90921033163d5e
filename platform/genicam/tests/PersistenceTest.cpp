// Feature persistence: collecting, the text format, and writing back.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace GenApi;

namespace
{

// Root lists the features in the order StoresStreamableReadWriteFeaturesWithSelectorsFirst expects
// them in the bag. Gain sits at 0x10 + 4 * SelectorValue, so Red is stored at 0x10 and Blue at
// 0x14. Two features must stay out of the bag: Volatile is not Streamable, and SensorWidth is
// Streamable but forced to RO. The two register-streaming commands write 1 and 2 to StreamingReg
// at 0x40, which lets a test see which of them ran last.
const char* const kNodes = R"(
<Category Name="Root"><pFeature>Width</pFeature><pFeature>GainSelector</pFeature><pFeature>Gain</pFeature>
  <pFeature>Mode</pFeature><pFeature>Name</pFeature><pFeature>Rate</pFeature><pFeature>Enabled</pFeature>
  <pFeature>SensorWidth</pFeature><pFeature>Volatile</pFeature></Category>
<Integer Name="Width"><Streamable>Yes</Streamable><pValue>WidthReg</pValue><Min>8</Min><Max>4096</Max></Integer>
<IntReg Name="WidthReg"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  <Endianess>BigEndian</Endianess></IntReg>
<Enumeration Name="GainSelector"><Streamable>Yes</Streamable><pValue>SelectorValue</pValue><pSelected>Gain</pSelected>
  <EnumEntry Name="Red"><Value>0</Value></EnumEntry><EnumEntry Name="Blue"><Value>1</Value></EnumEntry></Enumeration>
<Integer Name="SelectorValue"><Value>0</Value></Integer>
<IntReg Name="Gain"><Streamable>Yes</Streamable><Address>0x10</Address><pIndex Offset="4">SelectorValue</pIndex>
  <Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<Enumeration Name="Mode"><Streamable>Yes</Streamable><Value>0</Value>
  <EnumEntry Name="Off"><Value>0</Value></EnumEntry><EnumEntry Name="On"><Value>1</Value></EnumEntry></Enumeration>
<String Name="Name"><Streamable>Yes</Streamable><Value>cam</Value></String>
<Float Name="Rate"><Streamable>Yes</Streamable><Value>30</Value></Float>
<Boolean Name="Enabled"><Streamable>Yes</Streamable><Value>0</Value></Boolean>
<Integer Name="SensorWidth"><Streamable>Yes</Streamable><Value>4096</Value><ImposedAccessMode>RO</ImposedAccessMode></Integer>
<Integer Name="Volatile"><Value>1</Value></Integer>
<Command Name="DeviceRegistersStreamingStart"><pValue>StreamingReg</pValue><CommandValue>1</CommandValue></Command>
<Command Name="DeviceRegistersStreamingEnd"><pValue>StreamingReg</pValue><CommandValue>2</CommandValue></Command>
<IntReg Name="StreamingReg"><Address>0x40</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort>
  <Endianess>BigEndian</Endianess></IntReg>)";

// Gives every stored feature a value that differs from its default in kNodes, so a value found
// later in another fixture can only have come through the bag.
void SetUpValues(kelva_test::Fixture& f)
{
    CIntegerPtr(f.Node("Width"))->SetValue(640);
    CEnumerationPtr selector(f.Node("GainSelector"));
    // The selector has to be set before each Gain write, because it picks the register. Without
    // the switch to Blue, 22 would overwrite 11 at 0x10.
    selector->FromString("Red");
    CIntegerPtr(f.Node("Gain"))->SetValue(11);
    selector->FromString("Blue");
    CIntegerPtr(f.Node("Gain"))->SetValue(22);
    // Ends on Red, the selector value the bag must record last and a load must leave behind.
    selector->FromString("Red");
    CEnumerationPtr(f.Node("Mode"))->FromString("On");
    // TAB also separates name and value in the text format, so this value checks that only the
    // first TAB of a line splits it.
    CStringPtr(f.Node("Name"))->SetValue("left\tcam");
    CFloatPtr(f.Node("Rate"))->SetValue(12.5);
    CBooleanPtr(f.Node("Enabled"))->SetValue(true);
}

TEST(FeatureBag, StoresStreamableReadWriteFeaturesWithSelectorsFirst)
{
    kelva_test::Fixture f(kNodes);
    SetUpValues(f);
    CFeatureBag bag;
    // The count is of entries, not features: GainSelector gives three and Gain two, so seven
    // features make ten entries.
    int64_t count = bag.StoreToBag(f.ref._Ptr);
    std::vector<std::string> lines;
    for (size_t i = 0; i < bag.Names().size(); ++i)
        lines.push_back(bag.Names()[i].str() + "=" + bag.Values()[i].str());
    // The order is what makes a replay work: each Gain follows the selector value it belongs to,
    // and the closing GainSelector=Red puts the selector back where it was before storing.
    const std::vector<std::string> expected = {
        "Width=640",        "GainSelector=Red", "Gain=11",        "GainSelector=Blue", "Gain=22",
        "GainSelector=Red", "Mode=On",          "Name=left\tcam", "Rate=12.5",         "Enabled=1"};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(count, static_cast<int64_t>(expected.size()));
    EXPECT_EQ(bag.GetInfo(), "TestVendor TestModel");
    CFeatureBag limited;
    // The second argument caps how much is stored, so the call returns 2 instead of the 10 above.
    EXPECT_EQ(limited.StoreToBag(f.ref._Ptr, 2), 2);
    gcstring_vector filter;
    filter.push_back("Rate");
    CFeatureBag filtered;
    // The filter is a list of feature names to keep. Rate alone passes, although the other
    // features are just as streamable.
    filtered.StoreToBag(f.ref._Ptr, -1, &filter);
    ASSERT_EQ(filtered.Names().size(), 1u);
    EXPECT_EQ(filtered.Names()[0], "Rate");
}

TEST(FeatureBag, RoundTripThroughTheTextFormat)
{
    kelva_test::Fixture source(kNodes);
    SetUpValues(source);
    CFeatureBag bag;
    bag.StoreToBag(source.ref._Ptr);
    std::ostringstream out;
    out << bag;
    const std::string text = out.str();
    // rfind with start position 0 can only match at the very beginning, so this is a starts-with
    // test. It fixes the three header lines and the first entry, and leaves the rest to the reload
    // below.
    EXPECT_EQ(
        text.rfind("# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n# GenApi persistence file (version 3.3.0)\n"
                   "# TestVendor TestModel\nWidth\t640\n",
                   0),
        0u);

    // A second fixture still holds the defaults (Mode Off, Rate 30), so the checks below fail
    // unless the load really writes.
    kelva_test::Fixture target(kNodes);
    std::istringstream in(text);
    CFeatureBag loaded;
    in >> loaded;
    // Names repeat in the bag (GainSelector three times, Gain twice). Equal sizes show that the
    // reader keeps repeats instead of merging them.
    EXPECT_EQ(loaded.Names().size(), bag.Names().size());
    EXPECT_TRUE(loaded.LoadFromBag(target.ref._Ptr));
    EXPECT_EQ(target.port->BE32(0), 640u);
    EXPECT_EQ(target.port->BE32(0x10), 11u);
    // Both gains are right only if the selector entries were replayed between the Gain entries.
    // Otherwise both values would go to one register.
    EXPECT_EQ(target.port->BE32(0x14), 22u);
    EXPECT_EQ(CEnumerationPtr(target.Node("Mode"))->ToString(), "On");
    EXPECT_EQ(CStringPtr(target.Node("Name"))->GetValue(), "left\tcam");
    EXPECT_DOUBLE_EQ(CFloatPtr(target.Node("Rate"))->GetValue(), 12.5);
    EXPECT_TRUE(CBooleanPtr(target.Node("Enabled"))->GetValue());
    EXPECT_EQ(CEnumerationPtr(target.Node("GainSelector"))->ToString(), "Red");
    EXPECT_EQ(target.port->BE32(0x40), 2u); // the register-streaming end command ran last
}

TEST(FeatureBag, ReaderFollowsTheFormatRules)
{
    const std::string magic = "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n";
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<std::string> entries;
    };
    // A name runs up to the first TAB and its value up to the LF. In "A\tx\ty\r\n" that gives A
    // and "x\ty\r", with the CR kept. A blank line is not skipped: its LF becomes the start of the
    // next name, "\nB".
    const Case cases[] = {
        {"comments between entries", magic + "# info\nA\t1\n# note\nB\t2\n", {"A=1", "B=2"}},
        {"value with tabs and CR", magic + "A\tx\ty\r\n", {"A=x\ty\r"}},
        {"last line without LF", magic + "A\t1\nB\t2", {"A=1", "B=2"}},
        {"entry without TAB ends reading", magic + "A\t1\nbroken line\n", {"A=1"}},
        {"blank line runs into the next name", magic + "A\t1\n\nB\t2\n", {"A=1", "\nB=2"}},
        {"magic inside a longer first line", "xx " + magic + "A\t1\n", {"A=1"}},
    };
    for (const Case& c : cases)
    {
        std::istringstream in(c.text);
        CFeatureBag bag;
        // An entry left from before must be gone after the read, or it would show up in got.
        bag.Add("stale", "entry");
        in >> bag;
        std::vector<std::string> got;
        for (size_t i = 0; i < bag.Names().size(); ++i)
            got.push_back(bag.Names()[i].str() + "=" + bag.Values()[i].str());
        EXPECT_EQ(got, c.entries) << c.name;
    }
}

TEST(FeatureBag, WrongMagicIsRefusedWithItsMessage)
{
    struct Case
    {
        std::string text;
        const char* message;
    };
    // Three first lines are refused: the identifier of the other format, which has its own
    // message, an ordinary entry, and no line at all. The last two share one message.
    const Case cases[] = {
        {"# {4709CB3C-7322-4460-84C3-DA11DDA09939}\nA\t1\n",
         "The stream has been created using the CFeatureBagger class thus must be restored using the "
         "CFeatureBagger "
         "class as well"},
        {"A\t1\n",
         "The stream is not a GenApi feature stream since it is missing the magic GUID in the first line"},
        {"",
         "The stream is not a GenApi feature stream since it is missing the magic GUID in the first line"},
    };
    for (const Case& c : cases)
    {
        std::istringstream in(c.text);
        CFeatureBag bag;
        try
        {
            in >> bag;
            // Reached only when the read did not throw. ADD_FAILURE records the failure without
            // leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << c.text;
        }
        catch (const RuntimeException& e)
        {
            EXPECT_STREQ(e.GetDescription(), c.message);
        }
    }
}

TEST(FeatureBag, LoadReportsFaultsAndKeepsGoing)
{
    kelva_test::Fixture f(kNodes);
    CFeatureBag bag;
    // Three of the four entries must fail: Ghost names no node, Width gets 5 with a Min of 8, and
    // SensorWidth is read-only. Rate comes last, so it changes only if the load goes on after the
    // failures.
    bag.Add("Ghost", "1");
    bag.Add("Width", "5"); // below Min: verification refuses it
    bag.Add("SensorWidth", "1");
    bag.Add("Rate", "7.5");
    gcstring_vector errors;
    EXPECT_FALSE(bag.LoadFromBag(f.ref._Ptr, true, &errors));
    EXPECT_EQ(errors.size(), 3u);
    EXPECT_DOUBLE_EQ(CFloatPtr(f.Node("Rate"))->GetValue(), 7.5);
    // Without an error list the first exception is raised after every entry was tried.
    CFloatPtr(f.Node("Rate"))->SetValue(1);
    // The expected type fits Width, whose 5 is out of range, even though Ghost stands before it in
    // the bag.
    EXPECT_THROW(bag.LoadFromBag(f.ref._Ptr, true), OutOfRangeException);
    EXPECT_DOUBLE_EQ(CFloatPtr(f.Node("Rate"))->GetValue(), 7.5);
    // Without verification the range is not checked.
    CFeatureBag unchecked;
    unchecked.Add("Width", "5");
    EXPECT_TRUE(unchecked.LoadFromBag(f.ref._Ptr, false));
    // With false as second argument the 5 reaches the register at address 0 despite the Min of 8.
    EXPECT_EQ(f.port->BE32(0), 5u);
}

} // namespace
