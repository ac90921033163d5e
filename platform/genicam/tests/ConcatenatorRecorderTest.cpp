// Write concatenators (order, types, first failure) and port recording and replay.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace GenApi;
using kelva_test::Fixture;
using kelva_test::MemoryPort;

namespace
{

// Sends feature writes through a node map onto a memory port, either collected in a concatenator
// and run as a batch, or recorded at the port and replayed. The batch tests check the resulting
// registers, the error texts and that the map's lock is free during callbacks. The recorder tests
// capture raw address and data pairs from one map, then play them onto a second map, a bare port
// or the same port. Width depends on WidthMax, which lets the tests show that the order of writes
// matters.
const char* const kFeatures = R"(
<Integer Name="Width"><pValue>WidthReg</pValue><Min>8</Min><pMax>WidthMax</pMax><Inc>8</Inc></Integer>
<IntReg Name="WidthReg"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<Integer Name="WidthMax"><pValue>WidthMaxReg</pValue></Integer>
<IntReg Name="WidthMaxReg"><Address>0x14</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<Float Name="Gain"><pValue>GainReg</pValue><Min>0</Min><Max>24</Max></Float>
<FloatReg Name="GainReg"><Address>0x20</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></FloatReg>
<Boolean Name="Reverse"><pValue>ReverseReg</pValue></Boolean>
<IntReg Name="ReverseReg"><Address>0x30</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<Enumeration Name="Mode"><EnumEntry Name="Off"><Value>0</Value></EnumEntry><EnumEntry Name="On"><Value>3</Value></EnumEntry>
  <pValue>ModeReg</pValue></Enumeration>
<IntReg Name="ModeReg"><Address>0x34</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<StringReg Name="Label"><Address>0x40</Address><Length>16</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>)";

struct Concatenated : ::testing::Test
{
    // Starts WidthMax at 64, so Width accepts multiples of 8 from 8 to 64 until a test raises the
    // limit.
    Concatenated() : f(kFeatures) { f.port->SetBE32(0x14, 64); }
    // Ignores the node cache, so the result is what the device memory holds.
    int64_t Int(const char* name) { return CIntegerPtr(f.Node(name))->GetValue(false, true); }
    Fixture f;
};

TEST_F(Concatenated, WritesEveryValueTypeInOrder)
{
    CNodeWriteConcatenatorRef batch(f.ref._NewNodeWriteConcatenator());
    // WidthMax first: Width 1024 is valid only after it.
    batch._Add("WidthMax", int64_t(2048));
    batch._Add("Width", int64_t(1024));
    batch._Add("Gain", 6.5);
    batch._Add("Reverse", true);
    batch._Add("Mode", gcstring("On"));
    batch._Add("Label", gcstring("cam-7"));
    // Entries are kept one by one rather than merged by name, so both Width writes are carried
    // out.
    batch._Ptr->Add("Width", int64_t(512)); // the later write wins
    gcstring_vector errors;
    EXPECT_TRUE(f.ref._ConcatenatedWrite(batch._Ptr, true, &errors));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(Int("WidthMax"), 2048);
    EXPECT_EQ(Int("Width"), 512);
    EXPECT_DOUBLE_EQ(CFloatPtr(f.Node("Gain"))->GetValue(), 6.5);
    EXPECT_TRUE(CBooleanPtr(f.Node("Reverse"))->GetValue());
    // The entry "On" carries the value 3, and that number is what reaches the register.
    EXPECT_EQ(f.port->BE32(0x34), 3u);
    EXPECT_EQ(std::string(CStringPtr(f.Node("Label"))->GetValue().c_str()), "cam-7");
}

TEST_F(Concatenated, ValuesOfAnotherTypeTakeTheNodesOwnForm)
{
    CNodeWriteConcatenatorRef batch(f.ref._NewNodeWriteConcatenator());
    batch._Add("Width", gcstring("24"));  // text into an integer
    batch._Add("Gain", int64_t(3));       // integer into a float
    batch._Add("Mode", int64_t(0));       // integer into an enumeration
    batch._Add("Reverse", int64_t(1));    // integer into a boolean
    EXPECT_TRUE(f.ref._ConcatenatedWrite(batch._Ptr));
    EXPECT_EQ(Int("Width"), 24);
    EXPECT_DOUBLE_EQ(CFloatPtr(f.Node("Gain"))->GetValue(), 3.0);
    EXPECT_EQ(f.port->BE32(0x34), 0u);
    EXPECT_EQ(f.port->BE32(0x30), 1u);
}

struct FailureCase
{
    bool streaming;
    int64_t lastWidth;  // what Width holds afterwards
    size_t errorCount;
};

TEST_F(Concatenated, FirstFailureIsReportedAndStreamingStopsThere)
{
    // When streaming, the batch stops at 17: Width stays 16 and there is one error. Otherwise it
    // goes on past 17 and the unknown feature, collecting two errors, and 40 is still written.
    const FailureCase cases[] = {{true, 16, 1}, {false, 40, 2}};
    for (const FailureCase& c : cases)
    {
        // Both cases share one fixture, so the width left by the previous case is cleared first.
        f.port->SetBE32(0x10, 0);
        CNodeWriteConcatenatorRef batch(f.ref._NewNodeWriteConcatenator());
        batch._Add("Width", int64_t(16));
        batch._Add("Width", int64_t(17));  // not a multiple of 8
        batch._Add("Nope", int64_t(1));    // no such feature
        batch._Add("Width", int64_t(40));
        gcstring_vector errors;
        EXPECT_FALSE(f.ref._ConcatenatedWrite(batch._Ptr, c.streaming, &errors));
        EXPECT_EQ(Int("Width"), c.lastWidth) << c.streaming;
        // Must be fatal, because the next lines index into the list.
        ASSERT_EQ(errors.size(), c.errorCount);
        EXPECT_EQ(errors[0].find("Width: "), 0u) << errors[0].c_str();
        if (c.errorCount > 1)
        {
            EXPECT_EQ(std::string(errors[1].c_str()), "Nope: Node not existing");
        }
    }
}

TEST_F(Concatenated, EmptyReferencesAndNullTextsAreRefused)
{
    CNodeWriteConcatenatorRef empty;
    // Caught by hand because the message text is checked as well as the type.
    try
    {
        empty._Add("Width", int64_t(8));
        FAIL();
    }
    catch (const AccessException& e)
    {
        EXPECT_NE(std::string(e.what()).find("Concatenator not present (reference not valid)"), std::string::npos);
    }
    EXPECT_THROW(empty._Clear(), AccessException);
    CNodeWriteConcatenatorRef batch(f.ref._NewNodeWriteConcatenator());
    // The cast selects the C string overload.
    EXPECT_THROW(batch._Ptr->Add("Label", static_cast<const char*>(nullptr)), InvalidArgumentException);
    batch._Add("Width", int64_t(8));
    batch._Clear();
    EXPECT_TRUE(batch._Ptr->Entries().empty());
    CNodeMapRef none;
    EXPECT_THROW(none._NewNodeWriteConcatenator(), AccessException);
    EXPECT_THROW(none._ConcatenatedWrite(batch._Ptr), AccessException);
}

TEST_F(Concatenated, CallbacksOutsideTheLockRunWithoutIt)
{
    // Another thread can take the node map's lock while an outside-lock callback of a batch
    // write runs: the batch does not hold the lock across its writes.
    int free = 0, calls = 0;
    Register(
        f.Node("Width"),
        [&](INode*)
        {
            ++calls;
            // The attempt has to come from another thread, since a thread that already holds a
            // lock may be able to take it again. TryLock keeps a held lock from causing a deadlock
            // with the join below; it just leaves the count unchanged.
            std::thread other(
                [&]
                {
                    if (f.ref._Ptr->GetLock().TryLock())
                    {
                        ++free;
                        f.ref._Ptr->GetLock().Unlock();
                    }
                });
            // Joining before the callback returns makes it valid to use plain ints for the
            // counters.
            other.join();
        },
        cbPostOutsideLock);
    CNodeWriteConcatenatorRef batch(f.ref._NewNodeWriteConcatenator());
    batch._Add("Width", int64_t(16));
    batch._Add("Width", int64_t(24));
    EXPECT_TRUE(f.ref._ConcatenatedWrite(batch._Ptr));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(free, 2);
}

TEST(PortRecorder, RecordsWritesAndReplaysThemOntoAnotherDevice)
{
    Fixture first(kFeatures);
    first.port->SetBE32(0x14, 4096);
    IPortRecorder* recorder = dynamic_cast<IPortRecorder*>(first.Node("Device"));
    ASSERT_NE(recorder, nullptr);
    CPortWriteList list;
    recorder->StartRecording(&list);
    CIntegerPtr(first.Node("Width"))->SetValue(640);
    CStringPtr(first.Node("Label"))->SetValue("rec");
    recorder->StopRecording();
    CIntegerPtr(first.Node("Width"))->SetValue(320); // not recorded
    ASSERT_EQ(list.GetNumEntries(), 2u);
    int64_t address = 0;
    std::vector<uint8_t> data;
    list.GetEntry(0, address, data);
    EXPECT_EQ(address, 0x10);
    // 640 is 0x0280, stored big-endian as 0, 0, 2, 128.
    EXPECT_EQ(data, (std::vector<uint8_t>{0, 0, 2, 128}));
    list.GetEntry(1, address, data);
    EXPECT_EQ(address, 0x40);
    // The text has three characters, but the write covers the whole 16-byte register.
    EXPECT_EQ(data.size(), 16u);

    // Replayed through the second map's port node: the device gets the bytes and the
    // cached values are dropped.
    Fixture second(kFeatures);
    CIntegerPtr width(second.Node("Width"));
    second.port->SetBE32(0x14, 4096);
    // Puts 0 into the node's cache, so that reading 640 after the replay proves the cache was
    // dropped.
    EXPECT_EQ(width->GetValue(), 0);
    IPortReplay* replay = dynamic_cast<IPortReplay*>(second.Node("Device"));
    ASSERT_NE(replay, nullptr);
    replay->Replay(&list, true);
    EXPECT_EQ(second.port->BE32(0x10), 640u);
    EXPECT_EQ(width->GetValue(), 640);
    EXPECT_EQ(std::string(CStringPtr(second.Node("Label"))->GetValue().c_str()), "rec");

    // Straight onto a port implementation.
    MemoryPort bare;
    list.Replay(&bare);
    EXPECT_EQ(bare.BE32(0x10), 640u);
    // One port write for each recorded entry.
    EXPECT_EQ(bare.writes, 2);
}

TEST(PortRecorder, ReplayingTheListBeingRecordedDoesNotGrowIt)
{
    Fixture f(kFeatures);
    f.port->SetBE32(0x14, 4096);
    IPortRecorder* recorder = dynamic_cast<IPortRecorder*>(f.Node("Device"));
    CPortWriteList list;
    list.SetCookie(77);
    recorder->StartRecording(&list);
    CIntegerPtr(f.Node("Width"))->SetValue(8);
    // The port is still recording into the list it replays. If these writes were recorded too, the
    // list would grow while being walked.
    recorder->Replay(&list, false);
    EXPECT_EQ(list.GetNumEntries(), 1u);
    CIntegerPtr(f.Node("Width"))->SetValue(16);
    EXPECT_EQ(list.GetNumEntries(), 2u); // recording goes on after the replay
    recorder->StopRecording();
    // Recording and replaying leave the cookie as it was set.
    EXPECT_EQ(list.GetCookie(), 77);
    EXPECT_THROW(list.Replay(nullptr), InvalidArgumentException);
    EXPECT_THROW(list.Write(nullptr, 0, 4), InvalidArgumentException);
}

} // namespace
