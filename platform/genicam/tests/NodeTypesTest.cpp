// One small description per node type, against a memory port.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace GenApi;
using kelva_test::Fixture;

namespace
{

// Each test builds its own Fixture from an XML description, fetches typed pointers by node name,
// then compares what the nodes report with the bytes in the fixture's port memory. Writing through
// f.port changes memory without telling the node map, while writing through a node goes the whole
// way down to the port. The two sides therefore check each other. The IntReg registers below serve
// the first two tests and lie at separate addresses so that their bytes do not overlap.
const char* const kIntReg = R"(
<IntReg Name="BigU32"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
<IntReg Name="LittleS16"><Address>0x20</Address><Length>2</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  <Sign>Signed</Sign><Endianess>LittleEndian</Endianess></IntReg>
<IntReg Name="Wide"><Address>0x30</Address><Length>8</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
<IntReg Name="Summed"><Address>0x40</Address><pAddress>Base</pAddress><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<Integer Name="Base"><Value>0x100</Value></Integer>
)";

TEST(IntRegNode, DecodesSignLengthAndEndianess)
{
    Fixture f(kIntReg);
    CIntegerPtr big(f.Node("BigU32")), little(f.Node("LittleS16")), wide(f.Node("Wide"));
    // The top bit is set but the register is unsigned, so the value must stay 4294967294; sign
    // extension would give -2.
    f.port->SetBE32(0x10, 0xFFFFFFFE);
    // Little endian puts the low byte at the lower address, so FE FF reads as 0xFFFE, which is -2
    // in signed 16 bits.
    f.port->memory[0x20] = 0xFE;
    f.port->memory[0x21] = 0xFF;
    // Eight different bytes make a wrong byte order or a dropped byte show up in the 64-bit
    // result.
    for (int i = 0; i < 8; ++i)
        f.port->memory[0x30 + i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(big->GetValue(), 0xFFFFFFFEll);
    EXPECT_EQ(little->GetValue(), -2);
    EXPECT_EQ(wide->GetValue(), 0x0102030405060708ll);
    EXPECT_EQ(big->GetMin(), 0);
    EXPECT_EQ(big->GetMax(), 0xFFFFFFFFll);
    EXPECT_EQ(little->GetMin(), -32768);
    EXPECT_EQ(little->GetMax(), 32767);
    // -300 is 0xFED4 in 16-bit two's complement, so D4 lands at 0x20 and FE at 0x21.
    little->SetValue(-300);
    EXPECT_EQ(f.port->memory[0x20], 0xD4);
    EXPECT_EQ(f.port->memory[0x21], 0xFE);
    // 40000 would fit 16 unsigned bits, but the signed range ends at 32767.
    EXPECT_THROW(little->SetValue(40000), OutOfRangeException);
    EXPECT_EQ(wide->GetAccessMode(), RO);
    // The value 1 is within range, so the read-only access mode alone causes this exception.
    EXPECT_THROW(wide->SetValue(1), AccessException);
}

TEST(IntRegNode, AddressAddsPAddressAndIsARegister)
{
    Fixture f(kIntReg);
    CIntegerPtr summed(f.Node("Summed"));
    // The address is the sum of both parts: 0x40 from Address plus 0x100 from the Base node gives
    // 0x140.
    summed->SetValue(77);
    EXPECT_EQ(f.port->BE32(0x140), 77u);
    // The same node answers both as an integer and as a register; the register view exposes the
    // computed address and the raw bytes.
    CRegisterPtr reg(f.Node("Summed"));
    ASSERT_TRUE(reg.IsValid());
    EXPECT_EQ(reg->GetAddress(), 0x140);
    EXPECT_EQ(reg->GetLength(), 4);
    EXPECT_EQ(reg->GetAddress(false), 0x140); // the flag form callers use
    EXPECT_EQ(reg->GetLength(false), 4);
    uint8_t raw[4];
    reg->Get(raw, 4);
    // In big-endian order the low byte comes last, so 77 sits at index 3.
    EXPECT_EQ(raw[3], 77);
    // A buffer shorter than the register is refused rather than filled with the first three bytes.
    EXPECT_THROW(reg->Get(raw, 3), OutOfRangeException);
    EXPECT_EQ(f.Node("Summed")->GetPrincipalInterfaceType(), intfIInteger);
}

TEST(IntRegNode, LengthFromANodeIsCheckedAtEveryAccess)
{
    Fixture f(R"(
<Integer Name="Len"><Value>2</Value></Integer>
<IntReg Name="Sized"><Address>0</Address><pLength>Len</pLength><AccessMode>RW</AccessMode><pPort>Device</pPort>
  <Endianess>BigEndian</Endianess></IntReg>
<IntReg Name="Far"><Address>0x7fffffffffffffff</Address><pAddress>Len</pAddress><Length>4</Length>
  <AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>)");
    CIntegerPtr sized(f.Node("Sized"));
    f.port->memory[0] = 0x12;
    f.port->memory[1] = 0x34;
    EXPECT_EQ(sized->GetValue(), 0x1234);
    // The node loaded with a length of 2 and has already been read once, so the check has to run
    // again at access time. Nine bytes do not fit a 64-bit integer, and both reading and writing
    // must refuse.
    CIntegerPtr(f.Node("Len"))->SetValue(9);
    EXPECT_THROW(sized->GetValue(), OutOfRangeException);
    EXPECT_THROW(sized->SetValue(1), OutOfRangeException);
    // An address that overflows reaches the port as a plain (refused) address.
    EXPECT_THROW(CIntegerPtr(f.Node("Far"))->GetValue(), OutOfRangeException);
}

TEST(IntRegNode, InlineFormulaAddress)
{
    Fixture f(R"(
<Integer Name="Bank"><Value>2</Value></Integer>
<IntReg Name="Banked"><IntSwissKnife><pVariable Name="B">Bank</pVariable><Formula>0x100 + B * 0x10</Formula>
  </IntSwissKnife><Address>4</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  <Endianess>BigEndian</Endianess></IntReg>)");
    // The formula result is added to the plain Address: 0x100 + 2 * 0x10 + 4 = 0x124.
    CIntegerPtr(f.Node("Banked"))->SetValue(9);
    EXPECT_EQ(f.port->BE32(0x124), 9u);
    // Changing a formula variable must move the register; with Bank at 3 the sum is 0x100 + 0x30 +
    // 4 = 0x134.
    CIntegerPtr(f.Node("Bank"))->SetValue(3);
    EXPECT_EQ(CRegisterPtr(f.Node("Banked"))->GetAddress(), 0x134);
}

TEST(MaskedIntRegNode, BitsCountFromTheLowEndOfLittleEndianRegisters)
{
    // Field and Flag are views of the same four bytes at address 0. Flag names Field as its
    // invalidator, because a write to one changes the register that the other reads.
    Fixture f(R"(
<MaskedIntReg Name="Field"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  <LSB>4</LSB><MSB>7</MSB><Endianess>LittleEndian</Endianess></MaskedIntReg>
<MaskedIntReg Name="Flag"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  <Bit>31</Bit><Endianess>LittleEndian</Endianess><pInvalidator>Field</pInvalidator></MaskedIntReg>)");
    CIntegerPtr field(f.Node("Field")), flag(f.Node("Flag"));
    // Bits 7 to 4 of 0x800000A5 hold 0xA, and bit 31 is set, so Field reads 10 and Flag reads 1.
    f.port->SetLE32(0, 0x800000A5);
    EXPECT_EQ(field->GetValue(), 0xA);
    EXPECT_EQ(flag->GetValue(), 1);
    EXPECT_EQ(field->GetMax(), 15);
    // A masked write has to keep the neighbouring bits: 0xA5 becomes 0x35, with the low nibble 5
    // and bit 31 unchanged.
    field->SetValue(3);
    EXPECT_EQ(f.port->LE32(0), 0x80000035u);
    // Four bits hold 0 to 15, so 16 would spill into bit 8.
    EXPECT_THROW(field->SetValue(16), OutOfRangeException);
}

TEST(IntegerNode, HeldValueRangeAndIncrement)
{
    Fixture f(R"(
<Integer Name="Held"><Value>10</Value><Min>0</Min><Max>100</Max><Inc>5</Inc><Unit>ms</Unit>
  <Representation>HexNumber</Representation></Integer>
<Integer Name="Limit"><Value>50</Value></Integer>
<Integer Name="Bounded"><Value>20</Value><Min>10</Min><pMax>Limit</pMax></Integer>)");
    CIntegerPtr held(f.Node("Held")), bounded(f.Node("Bounded"));
    EXPECT_EQ(held->GetValue(), 10);
    held->SetValue(15);
    EXPECT_EQ(held->GetValue(), 15);
    // 17 lies inside 0 to 100 but is not a multiple of 5 counted from Min; 105 on the next line is
    // a multiple but exceeds Max.
    EXPECT_THROW(held->SetValue(17), OutOfRangeException);
    EXPECT_THROW(held->SetValue(105), OutOfRangeException);
    held->SetValue(17, false); // without verification the range is not checked
    EXPECT_EQ(held->GetValue(), 17);
    EXPECT_EQ(held->GetUnit(), "ms");
    EXPECT_EQ(held->GetRepresentation(), HexNumber);
    EXPECT_EQ(held->GetAccessMode(), RW);
    EXPECT_EQ(bounded->GetMax(), 50);
    // Max comes from another node, so it has to follow that node's current value instead of the
    // one seen at load.
    CIntegerPtr(f.Node("Limit"))->SetValue(70);
    EXPECT_EQ(bounded->GetMax(), 70);
    // The imposed limit narrows the described one: 30 is below the 70 from Limit, so 30 is the
    // effective maximum.
    bounded->ImposeMax(30);
    EXPECT_EQ(bounded->GetMax(), 30);
    // Input may be hexadecimal, while ToString gives decimal here even though the representation
    // is HexNumber: 0x14 comes back as "20". The value also passes verification, being a multiple
    // of 5.
    held->FromString("0x14");
    EXPECT_EQ(held->ToString(), "20");
    EXPECT_THROW(held->FromString("twenty"), InvalidArgumentException);
}

TEST(IntegerNode, IndexedValuesFollowTheSelector)
{
    // Gain takes its value from one of three places depending on Sel: a constant held in the node
    // for index 0, the GainB register for index 1, and the default for an index with no entry,
    // such as 2.
    Fixture f(R"(
<Integer Name="Sel"><Value>0</Value><Min>0</Min><Max>3</Max><pSelected>Gain</pSelected></Integer>
<IntReg Name="GainB"><Address>0x8</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  <Endianess>BigEndian</Endianess></IntReg>
<Integer Name="Gain"><pIndex>Sel</pIndex><ValueIndexed Index="0">11</ValueIndexed>
  <pValueIndexed Index="1">GainB</pValueIndexed><ValueDefault>99</ValueDefault></Integer>)");
    CIntegerPtr sel(f.Node("Sel")), gain(f.Node("Gain"));
    EXPECT_EQ(gain->GetValue(), 11);
    sel->SetValue(1);
    // The port is changed behind the node map's back, so the read below passes true as its second
    // argument to bypass the cache.
    f.port->SetBE32(0x8, 42);
    EXPECT_EQ(gain->GetValue(true, true), 42);
    // Writes follow the selector too: with Sel at 1 the value goes to GainB's register and not
    // into the node.
    gain->SetValue(43);
    EXPECT_EQ(f.port->BE32(0x8), 43u);
    sel->SetValue(2);
    EXPECT_EQ(gain->GetValue(), 99);
    sel->SetValue(0);
    // Index 0 has no node behind it, so the write replaces the constant 11 inside Gain itself.
    gain->SetValue(12);
    EXPECT_EQ(gain->GetValue(), 12);
    ISelector* selector = dynamic_cast<ISelector*>(f.Node("Sel"));
    ASSERT_NE(selector, nullptr);
    EXPECT_TRUE(selector->IsSelector());
    FeatureList_t selected, selecting;
    selector->GetSelectedFeatures(selected);
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0]->GetNode()->GetName(), "Gain");
    // Only Sel declares the relation, through pSelected; Gain must still report it from the other
    // side.
    dynamic_cast<ISelector*>(f.Node("Gain"))->GetSelectingFeatures(selecting);
    ASSERT_EQ(selecting.size(), 1u);
}

TEST(IntegerNode, ValueCopiesReceiveWrites)
{
    Fixture f(R"(
<Integer Name="Main"><Value>1</Value><pValueCopy>Copy</pValueCopy></Integer>
<Integer Name="Copy"><Value>0</Value></Integer>)");
    // One write has to reach both nodes; Copy starts at 0, so reading 8 from it shows that the
    // value was passed on.
    CIntegerPtr(f.Node("Main"))->SetValue(8);
    EXPECT_EQ(CIntegerPtr(f.Node("Copy"))->GetValue(), 8);
}

// Valid-value lists: GetListOfValidValues is empty (the range and increment rule) unless the
// description lists the values; a listed set switches the node to list increments and is what
// a verified write is checked against.
const char* const kValidValues = R"(
<Integer Name="Plain"><Value>4</Value><Min>0</Min><Max>100</Max><Inc>4</Inc></Integer>
<Integer Name="Binning"><Value>2</Value><Min>1</Min><Max>4</Max><ValidValueSet>4;1;2;8</ValidValueSet></Integer>
<IntReg Name="ModeReg"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  <Endianess>BigEndian</Endianess><ValidValueSet>10 20</ValidValueSet><ValidValueSet>30,40</ValidValueSet></IntReg>
<Integer Name="Mode"><pValue>ModeReg</pValue><Max>30</Max></Integer>
<Float Name="Rate"><Value>1</Value><Min>0</Min><Max>2</Max><ValidValueSet>1.5; 0.5; 1; 2.5</ValidValueSet></Float>
<Float Name="Stepped"><Value>1</Value><Inc>0.25</Inc></Float>
<Float Name="Free"><Value>1</Value></Float>)";

TEST(ValidValues, IntegerListsAreSortedBoundedAndVerified)
{
    Fixture f(kValidValues);
    CIntegerPtr plain(f.Node("Plain")), binning(f.Node("Binning")), mode(f.Node("Mode"));
    EXPECT_TRUE(plain->GetListOfValidValues().empty());
    EXPECT_EQ(plain->GetIncMode(), fixedIncrement);

    EXPECT_EQ(binning->GetIncMode(), listIncrement);
    // The list is written as 4;1;2;8 and comes back sorted. Passing false returns every listed
    // value, while true drops those outside the current range, here 8 because Max is 4.
    EXPECT_EQ(binning->GetListOfValidValues(false), (int64_autovector_t{1, 2, 4, 8}));
    EXPECT_EQ(binning->GetListOfValidValues(true), (int64_autovector_t{1, 2, 4}));
    // Imposed limits cut the bounded list as well, so 1 disappears.
    binning->ImposeMin(2);
    EXPECT_EQ(binning->GetListOfValidValues(), (int64_autovector_t{2, 4}));
    binning->SetValue(4);
    EXPECT_THROW(binning->SetValue(3), OutOfRangeException); // inside the range, not listed
    EXPECT_THROW(binning->SetValue(8), OutOfRangeException); // listed, above Max
    EXPECT_EQ(binning->GetValue(), 4);
    // An unverified write skips the list and stores 3; the plain read returns it, but the verified
    // read below rejects it.
    binning->SetValue(3, false);
    EXPECT_EQ(binning->GetValue(), 3);
    EXPECT_THROW(binning->GetValue(true), OutOfRangeException);

    // A register's list serves the Integer over it, cut to the Integer's own range.
    EXPECT_EQ(CIntegerPtr(f.Node("ModeReg"))->GetListOfValidValues(), (int64_autovector_t{10, 20, 30, 40}));
    // Mode has no list of its own and takes ModeReg's, which is merged from two ValidValueSet
    // elements using different separators. Its own Max of 30 removes 40.
    EXPECT_EQ(mode->GetIncMode(), listIncrement);
    EXPECT_EQ(mode->GetListOfValidValues(), (int64_autovector_t{10, 20, 30}));
    mode->SetValue(20);
    EXPECT_EQ(f.port->BE32(0), 20u);
    // 25 is inside Mode's range but not listed. The check must come before the write, so the
    // register still holds 20 afterwards.
    EXPECT_THROW(mode->SetValue(25), OutOfRangeException);
    EXPECT_EQ(f.port->BE32(0), 20u);
}

TEST(ValidValues, FloatListsReplaceTheIncrement)
{
    Fixture f(kValidValues);
    CFloatPtr rate(f.Node("Rate")), stepped(f.Node("Stepped")), free(f.Node("Free"));
    EXPECT_EQ(rate->GetIncMode(), listIncrement);
    // A listed set takes the place of a fixed step, so callers must look at the list and not ask
    // for an increment.
    EXPECT_FALSE(rate->HasInc());
    EXPECT_EQ(rate->GetListOfValidValues(false), (double_autovector_t{0.5, 1, 1.5, 2.5}));
    // 2.5 is listed but lies above Max, so only the bounded form leaves it out.
    EXPECT_EQ(rate->GetListOfValidValues(), (double_autovector_t{0.5, 1, 1.5}));
    rate->FromString("1.5");
    EXPECT_DOUBLE_EQ(rate->GetValue(), 1.5);
    // 1.25 is between Min and Max, so the list alone refuses it.
    EXPECT_THROW(rate->SetValue(1.25), OutOfRangeException);

    EXPECT_EQ(stepped->GetIncMode(), fixedIncrement);
    EXPECT_TRUE(stepped->GetListOfValidValues().empty());
    // Unlike an integer without a list, a float with neither a list nor an Inc has no increment at
    // all.
    EXPECT_EQ(free->GetIncMode(), noIncrement);
    EXPECT_TRUE(free->GetListOfValidValues(false).empty());
}

TEST(ValidValues, AnUnreadableListFailsTheLoadNamingTheNode)
{
    std::string xml = kelva_test::Description(
        R"(<Integer Name="Bad"><Value>1</Value><ValidValueSet>1;two;3</ValidValueSet></Integer>)");
    // The factory is constructed outside the try block, so the error is expected from
    // CreateNodeMap and not from here.
    CNodeMapFactory factory(ContentType_Xml, xml.data(), xml.size());
    try
    {
        factory.CreateNodeMap();
        FAIL() << "the load succeeded";
    }
    catch (const RuntimeException& e)
    {
        // The message must carry both the node name and the element name, so that someone with a
        // large description can find the bad entry.
        EXPECT_NE(std::string(e.GetDescription()).find("'Bad'"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.GetDescription()).find("ValidValueSet"), std::string::npos) << e.what();
    }
}

TEST(FloatNodes, FloatRegisterAndHeldFloat)
{
    Fixture f(R"(
<FloatReg Name="F32"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  <Endianess>BigEndian</Endianess></FloatReg>
<FloatReg Name="F64"><Address>8</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  <Endianess>LittleEndian</Endianess></FloatReg>
<Float Name="Gain"><Value>1.5</Value><Min>0.5</Min><Max>8</Max><Unit>dB</Unit>
  <DisplayNotation>Fixed</DisplayNotation><DisplayPrecision>2</DisplayPrecision></Float>
<Float Name="Stepped"><Value>1</Value><Inc>0.25</Inc></Float>)");
    CFloatPtr f32(f.Node("F32")), f64(f.Node("F64")), gain(f.Node("Gain"));
    f32->SetValue(2.5);
    // 2.5 is 1.25 * 2, which in single precision is sign 0, exponent 128 and fraction 0.25, or
    // 0x40200000.
    EXPECT_EQ(f.port->BE32(0), 0x40200000u);
    EXPECT_DOUBLE_EQ(f32->GetValue(), 2.5);
    f64->SetValue(-0.1);
    // The second argument bypasses the cache, so the value is decoded from the port's bytes and
    // not taken from what SetValue left behind.
    EXPECT_DOUBLE_EQ(f64->GetValue(false, true), -0.1);
    // The register covers addresses 8 to 15 in little-endian order, so the last byte holds the
    // sign and the upper exponent bits. For -0.1 that byte is 0xBF.
    EXPECT_EQ(f.port->memory[15], 0xBF);
    EXPECT_DOUBLE_EQ(gain->GetValue(), 1.5);
    EXPECT_THROW(gain->SetValue(9.0), OutOfRangeException);
    EXPECT_EQ(gain->GetUnit(), "dB");
    EXPECT_EQ(gain->GetDisplayNotation(), fnFixed);
    EXPECT_EQ(gain->GetDisplayPrecision(), 2);
    EXPECT_FALSE(gain->HasInc());
    EXPECT_TRUE(CFloatPtr(f.Node("Stepped"))->HasInc());
    EXPECT_DOUBLE_EQ(CFloatPtr(f.Node("Stepped"))->GetInc(), 0.25);
    gain->FromString("3.25");
    EXPECT_EQ(gain->ToString(), "3.25");
    // This sum has no short decimal form, so rounding the text to the DisplayPrecision of 2 would
    // lose digits. The comparison below is deliberately exact and not EXPECT_DOUBLE_EQ.
    gain->SetValue(0.1 + 0.2 + 1, false);
    CFloatPtr reread(f.Node("Gain"));
    reread->FromString(gain->ToString(), false);
    EXPECT_EQ(reread->GetValue(), 0.1 + 0.2 + 1); // the text form reads back exactly
}

TEST(FloatNodes, FloatOverIntegerRoundsToNearest)
{
    Fixture f(R"(
<IntReg Name="Raw"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  <Endianess>BigEndian</Endianess></IntReg>
<Float Name="Value"><pValue>Raw</pValue></Float>)");
    CFloatPtr value(f.Node("Value"));
    // Truncation would store 41; rounding to the nearest integer stores 42.
    value->SetValue(41.6);
    EXPECT_EQ(f.port->BE32(0), 42u);
    // The range is taken from the integer underneath, an unsigned 32-bit register whose maximum is
    // 2^32 - 1.
    EXPECT_DOUBLE_EQ(value->GetMax(), 4294967295.0);
}

TEST(BooleanNode, HeldAndRegisterBacked)
{
    Fixture f(R"(
<Boolean Name="Held"><Value>1</Value></Boolean>
<IntReg Name="R"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  <Endianess>BigEndian</Endianess></IntReg>
<Boolean Name="Reg"><pValue>R</pValue><OnValue>5</OnValue><OffValue>2</OffValue></Boolean>)");
    CBooleanPtr held(f.Node("Held")), reg(f.Node("Reg"));
    EXPECT_TRUE(held->GetValue());
    held->SetValue(false);
    EXPECT_FALSE(held->GetValue());
    EXPECT_EQ(held->ToString(), "0");
    // The text form is translated to OnValue, so the register receives 5 and not 1; writing false
    // stores OffValue 2 in the same way.
    reg->FromString("true");
    EXPECT_EQ(f.port->BE32(0), 5u);
    reg->SetValue(false);
    EXPECT_EQ(f.port->BE32(0), 2u);
    EXPECT_THROW(reg->FromString("maybe"), InvalidArgumentException);
}

TEST(CommandNode, ExecuteWritesTheCommandValueAndIsDoneReadsBack)
{
    // The register is marked NoCache so that IsDone reads the port again; a cached 7 would hide
    // the device's change and the command would appear to run forever.
    Fixture f(R"(
<IntReg Name="R"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  <Endianess>BigEndian</Endianess><Cachable>NoCache</Cachable></IntReg>
<Command Name="Go"><pValue>R</pValue><CommandValue>7</CommandValue></Command>)");
    CCommandPtr go(f.Node("Go"));
    go->Execute();
    EXPECT_EQ(f.port->BE32(0), 7u);
    // The register still holds the command value 7, which means the command is pending.
    EXPECT_FALSE(go->IsDone());
    f.port->SetBE32(0, 0); // the device clears it when done
    EXPECT_TRUE(go->IsDone());
    EXPECT_EQ(f.Node("Go")->GetPrincipalInterfaceType(), intfICommand);
}

TEST(StringNodes, HeldStringAndStringRegister)
{
    Fixture f(R"(
<String Name="Held"><Value>abc</Value></String>
<StringReg Name="Reg"><Address>0x10</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>
<String Name="Alias"><pValue>Reg</pValue></String>)");
    CStringPtr held(f.Node("Held")), reg(f.Node("Reg")), alias(f.Node("Alias"));
    EXPECT_EQ(held->GetValue(), "abc");
    held->SetValue("xyz");
    EXPECT_EQ(held->GetValue(), "xyz");
    alias->SetValue("12345678"); // exactly the length: no terminator needed
    EXPECT_EQ(reg->GetValue(), "12345678");
    EXPECT_EQ(reg->GetMaxLength(), 8);
    // The alias reports the length of the register it points to.
    EXPECT_EQ(alias->GetMaxLength(false), 8);
    EXPECT_THROW(reg->SetValue("123456789"), OutOfRangeException);
    // The register still holds "12345678", so writing two characters must also overwrite the
    // leftover "345678".
    reg->SetValue("ab");
    EXPECT_EQ(f.port->memory[0x12], 0); // the rest of the register is cleared
    EXPECT_NE(dynamic_cast<IRegister*>(f.Node("Reg")), nullptr);
}

TEST(RegisterNode, RawBytesAndHexText)
{
    Fixture f(R"(
<Register Name="Blob"><Address>0x20</Address><Length>3</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></Register>)");
    CRegisterPtr blob(f.Node("Blob"));
    const uint8_t data[3] = {1, 0xAB, 3};
    blob->Set(data, 3);
    EXPECT_EQ(f.port->memory[0x21], 0xAB);
    // The text form is lowercase hexadecimal with two digits per byte, in address order, including
    // the leading zero of 01.
    EXPECT_EQ(CValuePtr(f.Node("Blob"))->ToString(), "0x01ab03");
    CValuePtr(f.Node("Blob"))->FromString("0x0a0b0c");
    EXPECT_EQ(f.port->memory[0x22], 0x0C);
    // The text has to cover the whole register: one byte for a three-byte register is refused.
    EXPECT_THROW(CValuePtr(f.Node("Blob"))->FromString("0x0a"), InvalidArgumentException);
    EXPECT_EQ(f.Node("Blob")->GetPrincipalInterfaceType(), intfIRegister);
}

TEST(EnumerationNode, EntriesSymbolicsAndAvailability)
{
    Fixture f(R"(
<Integer Name="Allow"><Value>1</Value></Integer>
<IntReg Name="R"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  <Endianess>BigEndian</Endianess></IntReg>
<Enumeration Name="Mode"><pValue>R</pValue>
  <EnumEntry Name="Off"><Value>0</Value></EnumEntry>
  <EnumEntry Name="On"><Value>0x10</Value><NumericValue>1.5</NumericValue><pIsAvailable>Allow</pIsAvailable></EnumEntry>
</Enumeration>)");
    CEnumerationPtr mode(f.Node("Mode"));
    StringList_t symbolics;
    mode->GetSymbolics(symbolics);
    ASSERT_EQ(symbolics.size(), 2u);
    mode->FromString("On");
    EXPECT_EQ(f.port->BE32(0), 0x10u);
    EXPECT_EQ(mode->ToString(), "On");
    EXPECT_EQ(mode->GetCurrentEntry()->GetSymbolic(), "On");
    // NumericValue is separate from the integer value: On writes 0x10 to the register but reports
    // 1.5 here.
    EXPECT_DOUBLE_EQ(mode->GetEntryByName("On")->GetNumericValue(), 1.5);
    // GetEntry looks up by integer value, not by position: 0 finds Off, and 5 matches no entry and
    // gives null.
    EXPECT_EQ(mode->GetEntry(0)->GetSymbolic(), "Off");
    EXPECT_EQ(mode->GetEntry(5), nullptr);
    EXPECT_EQ(mode->GetEntryByName("Nope"), nullptr);
    // Entries are nodes in the map as well, named from the enumeration and the entry.
    EXPECT_NE(f.Node("EnumEntry_Mode_On"), nullptr);
    EXPECT_THROW(mode->FromString("Nope"), InvalidArgumentException);
    EXPECT_THROW(mode->SetIntValue(3), OutOfRangeException);
    // Clearing Allow makes On unavailable. The reused list shrinks from two names to one, so
    // GetSymbolics replaces its contents instead of appending.
    CIntegerPtr(f.Node("Allow"))->SetValue(0);
    mode->GetSymbolics(symbolics);
    EXPECT_EQ(symbolics.size(), 1u);
    // A known but unavailable entry is an access error, while the unknown name above is an invalid
    // argument.
    EXPECT_THROW(mode->FromString("On"), AccessException);
    f.port->SetBE32(0, 3);
    // The port was written directly, so cached values must be dropped before the enumeration can
    // see the 3. No entry has that value, which leaves no current entry and no text.
    f.ref._InvalidateNodes();
    EXPECT_EQ(mode->GetCurrentEntry(), nullptr);
    EXPECT_THROW(mode->ToString(), PropertyException);
    NodeList_t entries;
    mode->GetEntries(entries);
    // GetEntries still returns both entries, including the unavailable one that GetSymbolics
    // leaves out.
    EXPECT_EQ(entries.size(), 2u);
}

TEST(CategoryNode, ListsFeaturesAndMarksThem)
{
    Fixture f(R"(
<Category Name="Root"><pFeature>Sub</pFeature><pFeature>A</pFeature></Category>
<Category Name="Sub"><ImposedAccessMode>RO</ImposedAccessMode><pFeature>B</pFeature></Category>
<Integer Name="A"><Value>1</Value></Integer>
<Integer Name="B"><Value>2</Value></Integer>
<Integer Name="Hidden"><Value>3</Value></Integer>)");
    CCategoryPtr root(f.Node("Root"));
    FeatureList_t features;
    root->GetFeatures(features);
    // Only direct members are listed, in the order of the description; B belongs to Sub and does
    // not appear here.
    ASSERT_EQ(features.size(), 2u);
    EXPECT_EQ(features[0]->GetNode()->GetName(), "Sub");
    EXPECT_TRUE(f.Node("A")->IsFeature());
    // Hidden exists in the map, but no category refers to it, so it is not a feature.
    EXPECT_FALSE(f.Node("Hidden")->IsFeature());
    // A category's imposed access mode does not restrict its members.
    EXPECT_TRUE(IsWritable(f.Node("B")));
    EXPECT_EQ(f.Node("Root")->GetPrincipalInterfaceType(), intfICategory);
}

TEST(AccessPredicates, ImplementedAvailableLockedAndImposed)
{
    Fixture f(R"(
<Integer Name="Impl"><Value>1</Value></Integer>
<Integer Name="Avail"><Value>1</Value></Integer>
<Integer Name="Lock"><Value>0</Value></Integer>
<Integer Name="X"><Value>5</Value><pIsImplemented>Impl</pIsImplemented><pIsAvailable>Avail</pIsAvailable>
  <pIsLocked>Lock</pIsLocked></Integer>
<Integer Name="ReadOnly"><Value>5</Value><ImposedAccessMode>RO</ImposedAccessMode></Integer>)");
    INode* x = f.Node("X");
    CIntegerPtr impl(f.Node("Impl")), avail(f.Node("Avail")), lock(f.Node("Lock"));
    EXPECT_EQ(x->GetAccessMode(), RW);
    // The predicates are switched one at a time without undoing the earlier ones, so each step
    // also shows which rule wins: locking reduces RW to RO, unavailability overrides the lock, and
    // not implemented overrides both.
    lock->SetValue(1);
    EXPECT_EQ(x->GetAccessMode(), RO);
    EXPECT_THROW(CIntegerPtr(x)->SetValue(1), AccessException);
    avail->SetValue(0);
    EXPECT_EQ(x->GetAccessMode(), NA);
    EXPECT_FALSE(IsAvailable(x));
    EXPECT_TRUE(IsImplemented(x));
    impl->SetValue(0);
    EXPECT_EQ(x->GetAccessMode(), NI);
    EXPECT_EQ(f.Node("ReadOnly")->GetAccessMode(), RO);
    // A mode imposed at run time tightens the one imposed by the description, from RO to NA.
    f.Node("ReadOnly")->ImposeAccessMode(NA);
    EXPECT_EQ(f.Node("ReadOnly")->GetAccessMode(), NA);
    // A null pointer counts as not readable; the cast selects the IBase overload.
    EXPECT_FALSE(IsReadable(static_cast<IBase*>(nullptr)));
}

TEST(AccessPredicates, ModesHangingOnUncachedRegistersAreNotKept)
{
    Fixture f(R"(
<IntReg Name="Ready"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  <Cachable>NoCache</Cachable><Endianess>BigEndian</Endianess></IntReg>
<Integer Name="Cached"><Value>1</Value></Integer>
<Integer Name="X"><Value>5</Value><pIsAvailable>Ready</pIsAvailable></Integer>
<Integer Name="Y"><Value>5</Value><pIsAvailable>Cached</pIsAvailable></Integer>)");
    // Ready reads 0 at first. This first query matters: if its result were kept, the next one
    // would still say NA after the register changed.
    EXPECT_EQ(f.Node("X")->GetAccessMode(), NA);
    f.port->SetBE32(0, 1); // the device changes the register; nothing tells the node map
    EXPECT_EQ(f.Node("X")->GetAccessMode(), RW);
    EXPECT_EQ(f.Node("X")->IsAccessModeCacheable(), No);
    EXPECT_EQ(f.Node("Y")->IsAccessModeCacheable(), Yes);
    // This read lets the map keep Y's mode, so the write below has something to drop.
    EXPECT_EQ(f.Node("Y")->GetAccessMode(), RW);
    CIntegerPtr(f.Node("Cached"))->SetValue(0); // a write through the map drops the kept mode
    EXPECT_EQ(f.Node("Y")->GetAccessMode(), NA);
}

TEST(AccessPredicates, CombineRulesInOrder)
{
    struct Case
    {
        EAccessMode a, b, expected;
    };
    // NI wins over everything, including NA, and NA wins over the readable and writable modes. RO
    // with WO leaves no permitted access and gives NA; otherwise the more restrictive mode
    // remains.
    const Case cases[] = {{NI, RW, NI}, {RW, NA, NA}, {NA, NI, NI}, {RO, WO, NA}, {WO, RW, WO},
                          {RW, RO, RO}, {RW, RW, RW}, {RO, RO, RO}, {WO, WO, WO}};
    for (const Case& c : cases)
        EXPECT_EQ(Combine(c.a, c.b), c.expected) << c.a << "," << c.b;
    EXPECT_TRUE(IsVisible(Beginner, Expert));
    EXPECT_FALSE(IsVisible(Guru, Expert));
    // Visibility combines to the more restricted level, and caching to the more cautious mode:
    // WriteAround over WriteThrough, and NoCache over WriteAround.
    EXPECT_EQ(CombineVisibility(Beginner, Guru), Guru);
    EXPECT_EQ(CombineCachingMode(WriteThrough, WriteAround), WriteAround);
    EXPECT_EQ(CombineCachingMode(NoCache, WriteAround), NoCache);
    EXPECT_FALSE(IsCacheable(NoCache));
}

TEST(NodeTexts, NamesTextsAndProperties)
{
    // Extension content and unknown elements must not make the load fail. The trailing space in
    // DisplayName is kept on purpose and checked below.
    Fixture f(R"(
<Integer Name="T" NameSpace="Standard"><ToolTip>tip</ToolTip><Description>long text</Description>
  <DisplayName>Nice Name </DisplayName><Visibility>Guru</Visibility><Streamable>Yes</Streamable>
  <Value>1</Value><Extension><Anything/></Extension><UnknownElement>ignored</UnknownElement></Integer>)");
    INode* t = f.Node("T");
    EXPECT_EQ(t->GetName(), "T");
    EXPECT_EQ(t->GetNameSpace(), Standard);
    EXPECT_EQ(t->GetToolTip(), "tip");
    EXPECT_EQ(t->GetDescription(), "long text");
    EXPECT_EQ(t->GetDisplayName(), "Nice Name ");
    EXPECT_EQ(t->GetVisibility(), Guru);
    EXPECT_TRUE(t->IsStreamable());
    EXPECT_EQ(t->GetDeviceName(), "Device");
    gcstring value, attribute;
    EXPECT_TRUE(t->GetProperty("ToolTip", value, attribute));
    EXPECT_EQ(value, "tip");
    EXPECT_FALSE(t->GetProperty("Nothing", value, attribute));
    gcstring_vector names;
    t->GetPropertyNames(names);
    EXPECT_NE(std::find(names.begin(), names.end(), gcstring("Visibility")), names.end());
    t->ImposeVisibility(Invisible);
    EXPECT_EQ(t->GetVisibility(), Invisible);
}

TEST(PortNode, UnconnectedPortMakesRegistersUnavailable)
{
    std::string xml = kelva_test::Description(R"(
<IntReg Name="R"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>)");
    CNodeMapFactory factory(ContentType_Xml, xml.data(), xml.size());
    // The map is used before any port is connected; the register itself is described as RW, so the
    // NA below comes from the missing connection.
    CNodeMapRef map(factory.CreateNodeMap());
    EXPECT_EQ(map._GetNode("R")->GetAccessMode(), NA);
    EXPECT_THROW(CIntegerPtr(map._GetNode("R"))->GetValue(), AccessException);
    EXPECT_EQ(map._GetNode("Device")->GetPrincipalInterfaceType(), intfIPort);
    kelva_test::MemoryPort port;
    // The register's RW is combined with the port's RO, so after connecting the node is read-only.
    port.mode = RO;
    EXPECT_TRUE(map._Connect(&port));
    EXPECT_EQ(map._GetNode("R")->GetAccessMode(), RO);
}

TEST(PortNode, SwapEndianessOfThePortImplementation)
{
    struct SwappingPort : kelva_test::MemoryPort
    {
        EYesNo GetSwapEndianess() override { return Yes; }
    };
    std::string xml = kelva_test::Description(R"(
<IntReg Name="R"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  <Endianess>BigEndian</Endianess></IntReg>)");
    CNodeMapFactory factory(ContentType_Xml, xml.data(), xml.size());
    CNodeMapRef map(factory.CreateNodeMap());
    SwappingPort port;
    map._Connect(&port);
    // A big-endian register would store 01 02 03 04; the port's swap reverses it to 04 03 02 01,
    // which reads back as the same number in little-endian order.
    CIntegerPtr(map._GetNode("R"))->SetValue(0x01020304);
    EXPECT_EQ(port.LE32(0), 0x01020304u);
}

} // namespace

namespace
{

TEST(EnumClasses, TextsBothWaysAndUndefinedValues)
{
    EXPECT_EQ(EAccessModeClass::ToString(RW), "RW");
    // Values without a name, above or below the valid ones, must give a fixed text and not index
    // outside a table.
    EXPECT_EQ(EAccessModeClass::ToString(static_cast<EAccessMode>(5)), "_UndefinedAccessMode");
    EXPECT_EQ(EAccessModeClass::ToString(static_cast<EAccessMode>(-1)), "_UndefinedAccessMode");
    EXPECT_EQ(EYesNoClass::ToString(Yes), "Yes");
    EXPECT_EQ(ESlopeClass::ToString(static_cast<ESlope>(9)), "_UndefinedESlope");
    EAccessMode mode = NI;
    EXPECT_TRUE(EAccessModeClass::FromString("RO", &mode));
    EXPECT_EQ(mode, RO);
    // Matching is exact: a different case or a trailing space is refused, and so is the text that
    // ToString gives for undefined values. A failed parse leaves the output alone, so mode is
    // still RO afterwards.
    EXPECT_FALSE(EAccessModeClass::FromString("ro", &mode));
    EXPECT_FALSE(EAccessModeClass::FromString("RO ", &mode));
    EXPECT_FALSE(EAccessModeClass::FromString("_UndefinedAccessMode", &mode));
    EXPECT_EQ(mode, RO);
    // The text is valid, so the null output pointer is what makes this return false; ToString with
    // a null value pointer throws instead, as tested below.
    EXPECT_FALSE(ESignClass::FromString("Signed", nullptr));
    // Each variable starts with a different value than expected, so the comparison proves that
    // FromString wrote it. The text "None" occurs in both enumerations and must map to None in one
    // and idNone in the other.
    EStandardNameSpace ns = GEV;
    EXPECT_TRUE(EStandardNameSpaceClass::FromString("None", &ns));
    EXPECT_EQ(ns, None);
    EInputDirection direction = idFrom;
    EXPECT_TRUE(EInputDirectionClass::FromString("None", &direction));
    EXPECT_EQ(direction, idNone);
    EDisplayNotation notation = fnFixed;
    EXPECT_TRUE(EDisplayNotationClass::FromString("Automatic", &notation));
    EXPECT_EQ(notation, fnAutomatic);
    gcstring text;
    try
    {
        ESignClass::ToString(text, nullptr);
        FAIL();
    }
    catch (const InvalidArgumentException& e)
    {
        EXPECT_STREQ(e.GetDescription(), "NULL argument pValue");
    }
}

} // namespace
