// What real camera descriptions need: empty registers, archive clutter, named inline
// formulas, missing ports, converter slopes and linearity, error nodes, visibility of odd
// values, formulas that do not parse, a name line before the declaration, and the rules of
// node map references.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace GenApi;
using kelva_test::Description;
using kelva_test::Fixture;

namespace
{

// Returns a std::string so that the tests can search the text with find and compare against npos.
std::string What(const GENICAM_NAMESPACE::GenericException& e)
{
    return e.GetDescription();
}

TEST(RealFiles, RegisterOfLengthZeroReadsAsEmpty)
{
    // With a length of zero there is nothing to transfer, so every call below must finish without
    // using the port. The read and write counters at the end check that.
    Fixture f(R"(
<Register Name="Empty"><Address>0x10</Address><Length>0</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></Register>
<StringReg Name="NoText"><Address>0x20</Address><Length>0</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>)");
    CRegisterPtr reg(f.Node("Empty"));
    EXPECT_EQ(reg->GetLength(), 0);
    // A null buffer is accepted here because the length passed with it is 0.
    EXPECT_NO_THROW(reg->Get(nullptr, 0));
    // The hex prefix stays even when there are no bytes to print.
    EXPECT_EQ(std::string(reg->ToString().c_str()), "0x");
    EXPECT_NO_THROW(reg->Set(nullptr, 0));
    CStringPtr text(f.Node("NoText"));
    EXPECT_EQ(std::string(text->GetValue().c_str()), "");
    EXPECT_NO_THROW(text->SetValue(""));
    // One character is already longer than the register. It is refused before the port is touched,
    // since the write count below is still 0.
    EXPECT_THROW(text->SetValue("x"), OutOfRangeException);
    EXPECT_EQ(f.port->reads, 0);
    EXPECT_EQ(f.port->writes, 0);
}

TEST(RealFiles, ZippedDescriptionSkipsArchiveClutter)
{
    const std::string xml = Description(R"(<Integer Name="Answer"><Value>42</Value></Integer>)");
    // In each archive the clutter comes before the description, so taking the first entry would
    // fail. The last row also rules out choosing by extension alone: the clutter ends in .XML,
    // while the real description is called camera.bin.
    const std::vector<std::vector<std::pair<std::string, std::string>>> archives = {
        {{"__MACOSX/._camera.xml", "\x00\x05\x16\x07 not xml"}, {"camera.xml", xml}},
        {{"._camera.xml", "resource fork"}, {"camera.xml", xml}},
        {{"docs/", ""}, {"sub/._camera.xml", "fork"}, {"sub/camera.xml", xml}},
        {{"__MACOSX/sub/._camera.XML", "fork"}, {"camera.bin", xml}},
    };
    for (const auto& files : archives)
    {
        std::vector<uint8_t> zip = kelva_test::ZipFiles(files);
        CNodeMapFactory factory(ContentType_ZippedXml, zip.data(), zip.size());
        CNodeMapRef map(factory.CreateNodeMap());
        CIntegerPtr answer(map._GetNode("Answer"));
        EXPECT_EQ(answer->GetValue(), 42) << files.front().first;
    }
}

TEST(RealFiles, NamedInlineAddressFormulaKeepsItsName)
{
    // Both registers compute their address from Base with an inline formula. The named one must
    // also become a node of its own, reachable as RegAddress, while the unnamed one in Other only
    // has to work.
    Fixture f(R"(
<Integer Name="Base"><Value>0x100</Value></Integer>
<IntReg Name="Reg">
  <IntSwissKnife Name="RegAddress"><pVariable Name="B">Base</pVariable><Formula>B + 4</Formula></IntSwissKnife>
  <Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess>
</IntReg>
<IntReg Name="Other">
  <IntSwissKnife><pVariable Name="B">Base</pVariable><Formula>B + 8</Formula></IntSwissKnife>
  <Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess>
</IntReg>)");
    CIntegerPtr address(f.Node("RegAddress"));
    EXPECT_EQ(address->GetValue(), 0x104);
    // B is 0x100, so Reg reads at 0x104 and Other at 0x108. The different values show if the two
    // formulas were mixed up.
    f.port->SetBE32(0x104, 7);
    f.port->SetBE32(0x108, 9);
    EXPECT_EQ(CIntegerPtr(f.Node("Reg"))->GetValue(), 7);
    EXPECT_EQ(CIntegerPtr(f.Node("Other"))->GetValue(), 9);
}

TEST(RealFiles, RegisterWithoutPortFailsTheLoadNamingIt)
{
    // Each row leaves pPort out of a register called Lost. In the StructReg row the name belongs
    // to the entry, because the structure itself has none. In the last row another node refers to
    // Lost, and the message must still name the register.
    const char* const registers[] = {
        R"(<IntReg Name="Lost"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode></IntReg>)",
        R"(<MaskedIntReg Name="Lost"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><Bit>3</Bit></MaskedIntReg>)",
        R"(<FloatReg Name="Lost"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode></FloatReg>)",
        R"(<StringReg Name="Lost"><Address>0</Address><Length>8</Length><AccessMode>RW</AccessMode></StringReg>)",
        R"(<Register Name="Lost"><Address>0</Address><Length>8</Length><AccessMode>RW</AccessMode></Register>)",
        R"(<StructReg Comment="s"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>
             <StructEntry Name="Lost"><Bit>1</Bit></StructEntry></StructReg>)",
        R"(<Integer Name="User"><pValue>Lost</pValue></Integer>
           <IntReg Name="Lost"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode></IntReg>)",
    };
    for (const char* nodes : registers)
    {
        std::string xml = Description(nodes);
        // The factory is built outside the try block, so the error is expected from CreateNodeMap.
        // An exception from this line would fail the test.
        CNodeMapFactory factory(ContentType_Xml, xml.data(), xml.size());
        try
        {
            CNodeMapRef map(factory.CreateNodeMap());
            ADD_FAILURE() << "loaded: " << nodes;
        }
        catch (const GENICAM_NAMESPACE::GenericException& e)
        {
            // The quotes are part of the search, so the message has to give the node name in
            // single quotes, along with the missing element.
            EXPECT_NE(What(e).find("'Lost'"), std::string::npos) << What(e);
            EXPECT_NE(What(e).find("pPort"), std::string::npos) << What(e);
        }
    }
}

// pValue holds 0..10; the converter shows (TO - 5)^2, which is not monotonic.
const char* const kVaryingConverter = R"(
<Integer Name="Raw"><Value>0</Value><Min>0</Min><Max>10</Max></Integer>
<IntConverter Name="Square"><pValue>Raw</pValue><FormulaTo>5 + SQRT(FROM)</FormulaTo>
  <FormulaFrom>(TO - 5) * (TO - 5)</FormulaFrom><Slope>%s</Slope></IntConverter>)";

TEST(RealFiles, ConverterWithVaryingSlopeTakesNoLimitFromTheEndpoints)
{
    char nodes[512];
    // Fills the %s of the template with the slope. snprintf never writes past the size it is
    // given, terminator included.
    std::snprintf(nodes, sizeof nodes, kVaryingConverter, "Varying");
    Fixture f(nodes);
    CIntegerPtr square(f.Node("Square"));
    // Raw is 0, and (0 - 5)^2 is 25. Raw's other end, 10, gives 25 as well, so limits taken from
    // the endpoints would be 25..25 and would refuse the 4 written next.
    EXPECT_EQ(square->GetValue(), 25);
    square->SetValue(4);
    // Writing goes through FormulaTo: 5 + SQRT(4) is 7. Reading back through FormulaFrom gives (7
    // - 5)^2, which is 4 again.
    EXPECT_EQ(CIntegerPtr(f.Node("Raw"))->GetValue(), 7);
    EXPECT_EQ(square->GetValue(), 4);
    // With no limits of its own, the converter checks what pValue can take.
    EXPECT_THROW(square->SetValue(100), OutOfRangeException);
    // 100 would convert to 5 + 10 = 15, above Raw's Max of 10. The refused write must leave Raw as
    // it was.
    EXPECT_EQ(CIntegerPtr(f.Node("Raw"))->GetValue(), 7);
}

TEST(RealFiles, ConverterSlopeKeepsLimitsInOrder)
{
    Fixture f(R"(
<Integer Name="Raw"><Value>2</Value><Min>0</Min><Max>10</Max></Integer>
<IntConverter Name="Down"><pValue>Raw</pValue><FormulaTo>100 - FROM</FormulaTo>
  <FormulaFrom>100 - TO</FormulaFrom><Slope>Decreasing</Slope></IntConverter>)");
    CIntegerPtr down(f.Node("Down"));
    // A decreasing slope swaps the ends: Raw's Max of 10 gives the minimum 100 - 10 = 90, and
    // Raw's Min of 0 gives the maximum 100. Without the swap, Min would be greater than Max.
    EXPECT_EQ(down->GetMin(), 90);
    EXPECT_EQ(down->GetMax(), 100);
}

TEST(RealFiles, LinearConverterConvertsTheIncrement)
{
    Fixture f(R"(
<Integer Name="Raw"><Value>1</Value><Min>0</Min><Max>100</Max><Inc>1</Inc></Integer>
<IntConverter Name="Quad"><pValue>Raw</pValue><FormulaTo>FROM / 4</FormulaTo>
  <FormulaFrom>TO * 4</FormulaFrom><IsLinear>Yes</IsLinear></IntConverter>
<IntConverter Name="Plain"><pValue>Raw</pValue><FormulaTo>FROM / 4</FormulaTo>
  <FormulaFrom>TO * 4</FormulaFrom></IntConverter>
<Float Name="RawF"><Value>0</Value><Min>0</Min><Max>10</Max><Inc>0.5</Inc></Float>
<Converter Name="Scaled"><pValue>RawF</pValue><FormulaTo>FROM / 3</FormulaTo>
  <FormulaFrom>TO * 3</FormulaFrom><IsLinear>Yes</IsLinear></Converter>)");
    CIntegerPtr quad(f.Node("Quad"));
    // IsLinear lets the increment pass through FormulaFrom: Raw's step of 1 becomes 1 * 4. So 6 is
    // refused for lying between steps, and 8 is accepted and stored as 8 / 4 = 2.
    EXPECT_EQ(quad->GetInc(), 4);
    EXPECT_THROW(quad->SetValue(6), OutOfRangeException);
    quad->SetValue(8);
    EXPECT_EQ(CIntegerPtr(f.Node("Raw"))->GetValue(), 2);
    // Plain has the same formulas but no IsLinear, so its increment is not converted to 4.
    EXPECT_EQ(CIntegerPtr(f.Node("Plain"))->GetInc(), 1);
    CFloatPtr scaled(f.Node("Scaled"));
    EXPECT_TRUE(scaled->HasInc());
    // The float converter follows the same rule: 0.5 * 3 is 1.5.
    EXPECT_DOUBLE_EQ(scaled->GetInc(), 1.5);
}

// Gain names DeviceError through pError, so the state of that enumeration decides whether an
// access to Gain succeeds. ErrorReg is NoCache because the test changes it directly through the
// port, and a cached value would hide the change.
const char* const kErrorNodes = R"(
<Integer Name="Gain"><pValue>GainReg</pValue><pError>DeviceError</pError></Integer>
<IntReg Name="GainReg"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  <Endianess>BigEndian</Endianess></IntReg>
<Enumeration Name="DeviceError"><EnumEntry Name="NoError"><Value>0</Value></EnumEntry>
  <EnumEntry Name="Busy"><Description>Sensor busy</Description><Value>2</Value></EnumEntry>
  <pValue>ErrorReg</pValue></Enumeration>
<IntReg Name="ErrorReg"><Address>0x20</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  <Endianess>BigEndian</Endianess><Cachable>NoCache</Cachable></IntReg>)";

TEST(RealFiles, ErrorNodeRaisesOnReadAndWriteWithItsText)
{
    Fixture f(kErrorNodes);
    CIntegerPtr gain(f.Node("Gain"));
    gain->SetValue(5);
    EXPECT_EQ(gain->GetValue(), 5);
    f.port->SetBE32(0x20, 2);
    // The first pass reads and the second writes. The read passes true for IgnoreCache, so it goes
    // to the device and is not answered from the value read earlier.
    for (int write = 0; write < 2; ++write)
    {
        try
        {
            if (write)
                gain->SetValue(6);
            else
                gain->GetValue(false, true);
            ADD_FAILURE() << "no error raised";
        }
        catch (const RuntimeException& e)
        {
            // The message must carry the feature, the name of the error entry and its Description.
            EXPECT_NE(What(e).find("Gain"), std::string::npos) << What(e);
            EXPECT_NE(What(e).find("Busy"), std::string::npos) << What(e);
            EXPECT_NE(What(e).find("Sensor busy"), std::string::npos) << What(e);
        }
    }
    // The write itself reached the device; only its outcome is an error.
    EXPECT_EQ(f.port->BE32(0x10), 6u);
    // 7 matches no EnumEntry. An unknown error code still has to raise, even though there is no
    // entry text to show.
    f.port->SetBE32(0x20, 7);
    EXPECT_THROW(gain->GetValue(false, true), RuntimeException);
    f.port->SetBE32(0x20, 0);
    // Once the error register is back at 0 the same read succeeds, and it returns the 6 whose
    // write was reported as failed.
    EXPECT_EQ(gain->GetValue(false, true), 6);
}

TEST(RealFiles, CombineVisibilityOfOddValuesIsBeginner)
{
    // 7 and -3 are no named visibility. Such a value, like _UndefinedVisibility, has no say: the
    // other argument wins if it is a real level, and Beginner is the result when neither is.
    const EVisibility odd = static_cast<EVisibility>(7);
    EXPECT_EQ(CombineVisibility(odd, _UndefinedVisibility), Beginner);
    EXPECT_EQ(CombineVisibility(_UndefinedVisibility, _UndefinedVisibility), Beginner);
    EXPECT_EQ(CombineVisibility(static_cast<EVisibility>(-3), odd), Beginner);
    EXPECT_EQ(CombineVisibility(odd, Expert), Expert);
    EXPECT_EQ(CombineVisibility(Guru, _UndefinedVisibility), Guru);
}

TEST(RealFiles, FormulasThatDoNotParseAreReportedNotFatal)
{
    // The map must load although two of its formulas are malformed, and the good one must still
    // work: 2 * 3 is 6.
    Fixture f(R"(
<Integer Name="A"><Value>2</Value></Integer>
<IntSwissKnife Name="Good"><pVariable Name="A">A</pVariable><Formula>A * 3</Formula></IntSwissKnife>
<IntSwissKnife Name="Broken"><pVariable Name="A">A</pVariable><Formula>A + * 3</Formula></IntSwissKnife>
<IntConverter Name="BadConverter"><pValue>A</pValue><FormulaTo>FROM</FormulaTo><FormulaFrom>(TO</FormulaFrom></IntConverter>)");
    EXPECT_EQ(CIntegerPtr(f.Node("Good"))->GetValue(), 6);
    gcstring_vector errors;
    // Returns false if any formula is malformed and adds one message per faulty node. Converters
    // count as well as swiss knifes, and the messages are expected in the order of declaration.
    EXPECT_FALSE(f.ref._ParseSwissKnifes(&errors));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("Broken"), gcstring::npos);
    EXPECT_NE(errors[1].find("BadConverter"), gcstring::npos);
    try
    {
        // Loading passed over the bad formula, so it shows up as an exception when the node is
        // evaluated, with the node's name in the text.
        CIntegerPtr(f.Node("Broken"))->GetValue();
        ADD_FAILURE();
    }
    catch (const GENICAM_NAMESPACE::GenericException& e)
    {
        EXPECT_NE(What(e).find("Broken"), std::string::npos);
        EXPECT_NE(What(e).find("does not parse"), std::string::npos);
    }
    // Only FormulaFrom is malformed here. Writing goes through FormulaTo, yet it must fail too, so
    // one bad direction makes the converter unusable in both.
    EXPECT_THROW(CIntegerPtr(f.Node("BadConverter"))->SetValue(1), GENICAM_NAMESPACE::GenericException);

    Fixture clean(R"(<Integer Name="A"><Value>2</Value></Integer>)");
    // The list is emptied by the call even when nothing is wrong, so callers can reuse it.
    errors.push_back("stale");
    EXPECT_TRUE(clean.ref._ParseSwissKnifes(&errors));
    EXPECT_TRUE(errors.empty());
}

TEST(RealFiles, NameLineBeforeTheDeclarationStillLoads)
{
    const std::string xml = Description(R"(<Integer Name="Answer"><Value>42</Value></Integer>)");
    // XML allows nothing before its declaration, so the loader has to drop the extra line itself.
    // The prefixes cover a plain name, a bare & with CR LF, which would not be valid XML text, and
    // an empty line.
    for (const std::string& prefix : {std::string("CameraModel_v1\n"), std::string("A & B\r\n"), std::string("\n")})
    {
        std::string text = prefix + xml;
        CNodeMapFactory factory(ContentType_Xml, text.data(), text.size());
        CNodeMapRef map(factory.CreateNodeMap());
        EXPECT_EQ(CIntegerPtr(map._GetNode("Answer"))->GetValue(), 42) << prefix;
    }
}

// Shows whether a node map was destroyed: the map destroys the callbacks registered on its nodes,
// and Destroy counts that. Create it with new, because Destroy deletes the object.
struct DestroyCounter : CNodeCallback
{
    DestroyCounter(INode* node, int& count) : CNodeCallback(node, cbPostInsideLock), destroyed(count) {}
    void operator()(ECallbackType) const override {}
    void Destroy() override
    {
        ++destroyed;
        delete this;
    }
    // A reference to the test's own variable, so the count can still be read after the callback
    // has deleted itself. The variable must outlive the node map.
    int& destroyed;
};

TEST(RealFiles, NodeMapReferenceNamesAndOwnership)
{
    const std::string xml = Description(R"(<Integer Name="Answer"><Value>42</Value></Integer>)");
    const std::vector<uint8_t> zip = kelva_test::ZipOneFile("camera.xml", xml);

    CNodeMapRef ref("Cam");
    ref._LoadXMLFromString(xml);
    EXPECT_EQ(std::string(ref._GetDeviceName().c_str()), "Cam");
    // A reference that already holds a map refuses a second load. It has to be released or
    // destroyed first, as the next line does.
    EXPECT_THROW(ref._LoadXMLFromString(xml), RuntimeException);
    ref._Destroy();
    EXPECT_FALSE(ref._IsValid());
    // After a release the name is "Device" again.
    ref._LoadXMLFromString(xml);
    EXPECT_EQ(std::string(ref._GetDeviceName().c_str()), "Device");

    CNodeMapRef zipped("Cam");
    zipped._LoadXMLFromZIPData(zip.data(), zip.size());
    // Loading from ZIP data does not use the name given to the constructor, whereas the string
    // load above keeps "Cam".
    EXPECT_EQ(std::string(zipped._GetDeviceName().c_str()), "Device");

    // A node map written into the reference from outside is not destroyed by a release.
    CNodeMapFactory factory(ContentType_Xml, xml.data(), xml.size());
    // CreateNodeMap hands over a raw pointer that no reference owns, so the test has to destroy
    // this map itself at the end.
    INodeMap* foreign = factory.CreateNodeMap("Foreign");
    int destroyed = 0;
    foreign->GetNode("Answer")->RegisterCallback(new DestroyCounter(foreign->GetNode("Answer"), destroyed));
    CNodeMapRef holder;
    holder._Ptr = foreign;
    holder._Release();
    EXPECT_EQ(destroyed, 0);
    // Unlike holder, ref has loaded a map of its own before. Even so, its release must not destroy
    // a map that was put into _Ptr by assignment.
    ref._Ptr = foreign;
    ref._Release();
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(CIntegerPtr(foreign->GetNode("Answer"))->GetValue(), 42);
    // The owner's explicit Destroy is what ends the map, and the count goes from 0 to 1. foreign
    // must not be used after this line.
    CastToIDestroy(foreign)->Destroy();
    EXPECT_EQ(destroyed, 1);
}

} // namespace
