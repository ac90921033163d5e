// Selector sets: every combination of a feature's two selectors, in counter order, with the
// entries of the faster selector depending on the slower one; restore afterwards.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace GenApi;
using kelva_test::Fixture;

namespace
{

// Gain lives at 0x100 + 4 * GainSelector + 16 * TapSelector. "Blue" exists on tap 1 only.
const char* const kNodes = R"(
<Integer Name="TapSelector"><Value>1</Value><Min>0</Min><Max>1</Max><pSelected>Gain</pSelected></Integer>
<Enumeration Name="GainSelector"><pSelected>Gain</pSelected>
  <EnumEntry Name="All"><Value>0</Value></EnumEntry>
  <EnumEntry Name="Red"><Value>1</Value></EnumEntry>
  <EnumEntry Name="Blue"><pIsAvailable>OnTapOne</pIsAvailable><Value>2</Value></EnumEntry>
  <Value>1</Value></Enumeration>
<IntSwissKnife Name="OnTapOne"><pVariable Name="T">TapSelector</pVariable><Formula>T = 1</Formula></IntSwissKnife>
<IntReg Name="Gain"><Address>0x100</Address><pIndex Offset="4">GainSelector</pIndex><pIndex Offset="16">TapSelector</pIndex>
  <Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<Integer Name="Width"><Value>8</Value></Integer>)";

std::vector<std::string> Names(const FeatureList_t& list)
{
    std::vector<std::string> names;
    for (IValue* v : list)
        names.push_back(v->GetNode()->GetName().c_str());
    return names;
}

TEST(SelectorSet, VisitsEveryCombinationAndRestores)
{
    Fixture f(kNodes);
    CSelectorSet set(f.Node("Gain"));
    // The walk is driven through the interface, so the test checks the calls as a user of
    // ISelectorDigit sees them.
    ISelectorDigit& digit = set;
    EXPECT_FALSE(set.IsEmpty());
    FeatureList_t list;
    digit.GetSelectorList(list);
    // The slower selector comes first, and the last one in the list changes fastest.
    EXPECT_EQ(Names(list), (std::vector<std::string>{"TapSelector", "GainSelector"}));

    // Tap 0 offers All and Red, and tap 1 adds Blue, so there are 2 + 3 = 5 combinations and not
    // 6. The entries available have to be worked out again after each change of tap.
    const std::vector<std::string> expected = {
        "TapSelector=0, GainSelector=All", "TapSelector=0, GainSelector=Red", "TapSelector=1, GainSelector=All",
        "TapSelector=1, GainSelector=Red", "TapSelector=1, GainSelector=Blue"};
    // How many selectors each step changes. The first sets both, All to Red changes one, and
    // moving to tap 1 also sends GainSelector back to All, which makes two again.
    const std::vector<size_t> changed = {2, 1, 2, 1, 1};
    std::vector<std::string> seen;
    CIntegerPtr gain(f.Node("Gain"));
    int64_t value = 10;
    size_t step = 0;
    for (bool more = digit.SetFirst(); more; more = digit.SetNext())
    {
        seen.push_back(digit.ToString().c_str());
        digit.GetSelectorList(list, true);
        // Keeps a walk that runs too long from indexing past the end of changed. The comparison
        // after the loop then reports the extra steps.
        if (step < changed.size())
        {
            EXPECT_EQ(list.size(), changed[step]) << seen.back();
        }
        ++step;
        // Goes to the register the selectors point at now. The fifth step, tap 1 with Blue, writes
        // 14 to 0x100 + 4 * 2 + 16 * 1 = 0x118.
        gain->SetValue(value++);
    }
    EXPECT_EQ(seen, expected);
    // Each combination wrote its own register.
    EXPECT_EQ(f.port->BE32(0x100), 10u);
    EXPECT_EQ(f.port->BE32(0x104), 11u);
    EXPECT_EQ(f.port->BE32(0x110), 12u);
    EXPECT_EQ(f.port->BE32(0x114), 13u);
    EXPECT_EQ(f.port->BE32(0x118), 14u);

    digit.Restore();
    EXPECT_EQ(CIntegerPtr(f.Node("TapSelector"))->GetValue(), 1);
    EXPECT_EQ(std::string(CEnumerationPtr(f.Node("GainSelector"))->ToString().c_str()), "Red");
    // Tap 1 with Red is the state the description starts with. Its register is 0x114, which the
    // fourth step filled with 13.
    EXPECT_EQ(gain->GetValue(), 13);

    // Without Tick the current combination is written again.
    digit.SetFirst();
    // Moves the selector behind the set's back. SetNext(false) must then put back 0, the tap of
    // the first combination, instead of going on to the next one.
    CIntegerPtr(f.Node("TapSelector"))->SetValue(1);
    EXPECT_TRUE(digit.SetNext(false));
    EXPECT_EQ(CIntegerPtr(f.Node("TapSelector"))->GetValue(), 0);
    digit.Restore();
}

TEST(SelectorSet, FeatureWithoutSelectorsAndOtherFaces)
{
    Fixture f(kNodes);
    CSelectorSet none(f.Node("Width"));
    EXPECT_TRUE(none.IsEmpty());
    FeatureList_t list;
    none.GetSelectorList(list);
    EXPECT_TRUE(list.empty());
    // Without selectors there is still one combination, the empty one. SetFirst returns true and
    // SetNext false, so the usual loop runs its body exactly once and needs no special case.
    EXPECT_TRUE(none.SetFirst());
    EXPECT_FALSE(none.SetNext());
    EXPECT_EQ(std::string(none.ToString().c_str()), "");

    // Made from the integer face of the same feature: the same selectors.
    IInteger* gain = dynamic_cast<IInteger*>(f.Node("Gain"));
    CSelectorSet fromValue(gain);
    fromValue.GetSelectorList(list);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"TapSelector", "GainSelector"}));
    // A null feature is refused in the constructor, so no set exists without a feature behind it.
    EXPECT_THROW(CSelectorSet(nullptr), InvalidArgumentException);
}

} // namespace
