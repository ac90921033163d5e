// Chunk and event adapters on crafted buffers and packets: good, truncated, overlong.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace GenApi;

namespace
{

// Builds chunk buffers and event packets byte by byte, hands them to the GEV adapters and reads
// the results back through nodes of a small in-memory node map. The chunk tests attach a map and a
// buffer, then read features whose ports name a chunk ID as hex text, so "A0001" matches the
// trailer value 0xA0001. The event tests deliver packets to an EventMap, whose callback counter
// shows whether a packet reached its nodes. Register addresses are offsets inside the chunk or
// event item, not inside the whole buffer.
const char* const kChunkNodes = R"(
<Category Name="ChunkDataControl"><pFeature>ChunkWidth</pFeature><pFeature>ChunkTimestamp</pFeature></Category>
<IntReg Name="ChunkWidth"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>ImagePort</pPort>
  <Endianess>BigEndian</Endianess></IntReg>
<IntReg Name="ChunkTimestamp"><Address>0</Address><Length>8</Length><AccessMode>RO</AccessMode><pPort>TimePort</pPort>
  <Endianess>BigEndian</Endianess></IntReg>
<Port Name="ImagePort"><ChunkID>A0001</ChunkID></Port>
<Port Name="TimePort"><ChunkID>00000002</ChunkID></Port>)";

// Appends the most significant byte first, so 1280 (0x500) becomes 00 00 05 00. The index must be
// signed, because the loop ends when it reaches -1.
void PutBE32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Image data chunk (id 0xA0001) then a timestamp chunk (id 2), each with its trailer.
std::vector<uint8_t> ChunkBuffer(uint32_t width, uint64_t timestamp)
{
    std::vector<uint8_t> b;
    PutBE32(b, width);
    // Filler that makes the chunk 8 bytes long, as its trailer says, while the width register
    // reads only the first 4.
    PutBE32(b, 0xEEEEEEEE);
    // The ID and length follow the data they describe, so a reader has to start at the end of the
    // buffer and step backwards. With two chunks of 8 data bytes and 8 trailer bytes, the buffer
    // is 32 bytes long.
    PutBE32(b, 0xA0001);
    PutBE32(b, 8);
    PutBE32(b, static_cast<uint32_t>(timestamp >> 32));
    PutBE32(b, static_cast<uint32_t>(timestamp));
    PutBE32(b, 2);
    PutBE32(b, 8);
    return b;
}

// Node map made from the ChunkDataControl subtree alone. The XML text and the factory are local to
// the constructor, so the map is used after both are gone.
struct ChunkMap
{
    ChunkMap()
    {
        std::string xml = kelva_test::Description(kChunkNodes);
        CNodeMapFactory factory(ContentType_Xml, xml.data(), xml.size());
        map = factory.ExtractSubtree("ChunkDataControl", false).CreateNodeMap("Device", false);
    }
    CNodeMapRef map;
};

TEST(ChunkAdapterGEV, BindsChunksToTheirPorts)
{
    ChunkMap m;
    std::vector<uint8_t> buffer = ChunkBuffer(1280, 0x0000000100000002ull);
    CChunkAdapterGEV adapter;
    // The layout check runs before a node map is attached, so it has to work from the bytes alone.
    ASSERT_TRUE(adapter.CheckBufferLayout(buffer.data(), static_cast<int64_t>(buffer.size())));
    adapter.AttachNodeMap(m.map._Ptr);
    AttachStatistics_t stats{};
    adapter.AttachBuffer(buffer.data(), static_cast<int64_t>(buffer.size()), &stats);
    EXPECT_EQ(stats.NumChunks, 2);
    EXPECT_EQ(stats.NumChunkPorts, 2);
    EXPECT_EQ(stats.NumAttachedChunks, 2);
    EXPECT_EQ(CIntegerPtr(m.map._GetNode("ChunkWidth"))->GetValue(), 1280);
    EXPECT_EQ(CIntegerPtr(m.map._GetNode("ChunkTimestamp"))->GetValue(), 0x0000000100000002ll);
    EXPECT_FALSE(IsWritable(m.map._GetNode("ChunkWidth")));

    // A new buffer replaces the old values, callbacks and caches included.
    int fired = 0;
    // Registered after the first attach, so the counter sees only what the second buffer causes.
    Register(m.map._GetNode("ChunkWidth"), [&](INode*) { ++fired; });
    std::vector<uint8_t> next = ChunkBuffer(640, 7);
    adapter.AttachBuffer(next.data(), static_cast<int64_t>(next.size()));
    EXPECT_EQ(CIntegerPtr(m.map._GetNode("ChunkWidth"))->GetValue(), 640);
    EXPECT_GE(fired, 1);

    // The same layout copied elsewhere: the ports follow the copy.
    std::vector<uint8_t> copy = next;
    // Bytes 2 and 3 are the low half of the big-endian width: 640 is 00 00 02 80, and 00 00 00 63
    // is 99.
    copy[2] = 0;
    copy[3] = 99;
    // UpdateBuffer takes no size. It relies on the layout found by the last AttachBuffer, so the
    // new memory must hold the same chunks at the same offsets.
    adapter.UpdateBuffer(copy.data());
    EXPECT_EQ(CIntegerPtr(m.map._GetNode("ChunkWidth"))->GetValue(), 99);

    adapter.DetachBuffer();
    EXPECT_EQ(m.map._GetNode("ChunkWidth")->GetAccessMode(), NA);
    // Detaching also drops the remembered layout, so there is nothing left to apply to a new base
    // pointer.
    EXPECT_THROW(adapter.UpdateBuffer(copy.data()), LogicalErrorException);
    EXPECT_THROW(CIntegerPtr(m.map._GetNode("ChunkWidth"))->GetValue(), AccessException);
}

TEST(ChunkAdapterGEV, BadLayoutsAreRefused)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> buffer;
    };
    std::vector<uint8_t> good = ChunkBuffer(1, 2);
    // Leaves 29 bytes. The last chunk still parses and takes 16, but the first then has 5 data
    // bytes in front of its trailer where it claims 8, so the error shows only on the second step
    // back.
    std::vector<uint8_t> truncated(good.begin() + 3, good.end());
    std::vector<uint8_t> overlong = good;
    // The length becomes 255, while only 24 bytes lie in front of the last trailer.
    overlong.at(overlong.size() - 1) = 0xFF; // last chunk claims more bytes than the buffer holds
    std::vector<uint8_t> huge = good;
    // Changes the top byte of the last length, giving 0xFF000008. A bounds check done in 32-bit
    // arithmetic could wrap on such a value.
    huge.at(huge.size() - 4) = 0xFF; // length near 4 GiB
    // Shorter than a single 8-byte trailer.
    std::vector<uint8_t> tiny(5, 0);
    const Case cases[] = {{"truncated", truncated},
                          {"overlong", overlong},
                          {"huge length", huge},
                          {"tiny", tiny},
                          {"empty", {}}};
    ChunkMap m;
    CChunkAdapterGEV adapter(m.map._Ptr);
    for (const Case& c : cases)
    {
        // The adapter takes a non-const pointer, hence the cast. The empty case passes null
        // explicitly, since data() of an empty vector need not be null.
        uint8_t* data = c.buffer.empty() ? nullptr : const_cast<uint8_t*>(c.buffer.data());
        EXPECT_FALSE(adapter.CheckBufferLayout(data, static_cast<int64_t>(c.buffer.size()))) << c.name;
        EXPECT_THROW(adapter.AttachBuffer(data, static_cast<int64_t>(c.buffer.size())), RuntimeException)
            << c.name;
    }
    // The size is signed, so a negative one must be refused before it is used as an offset or
    // turned into an unsigned count.
    EXPECT_FALSE(adapter.CheckBufferLayout(good.data(), -8));
}

TEST(ChunkAdapterGEV, ARegisterBeyondItsChunkFailsCleanly)
{
    ChunkMap m;
    // The timestamp chunk holds only 4 bytes; its 8-byte register must not read past it.
    std::vector<uint8_t> b;
    PutBE32(b, 99);
    PutBE32(b, 2);
    PutBE32(b, 4);
    CChunkAdapterGEV adapter(m.map._Ptr);
    // Attaching succeeds because the 12-byte layout is well formed. The mismatch between chunk and
    // register length comes out only when the node is read.
    adapter.AttachBuffer(b.data(), static_cast<int64_t>(b.size()));
    EXPECT_THROW(CIntegerPtr(m.map._GetNode("ChunkTimestamp"))->GetValue(), OutOfRangeException);
    EXPECT_THROW(CIntegerPtr(m.map._GetNode("ChunkWidth"))->GetValue(), AccessException); // no chunk for it
}

// Address 0 is the start of the event item, 8 bytes into the packet. The legacy block ID at packet
// offset 14 is therefore address 6, the timestamp address 8 and the data address 16. In the
// extended form the timestamp moves to 16 and the data to 24.
const char* const kEventNodes = R"(
<IntReg Name="EventExposureEndFrameID"><Address>6</Address><Length>2</Length><AccessMode>RO</AccessMode>
  <pPort>ExposureEndPort</pPort><Endianess>BigEndian</Endianess><Cachable>NoCache</Cachable></IntReg>
<IntReg Name="EventExposureEndTimestamp"><Address>8</Address><Length>8</Length><AccessMode>RO</AccessMode>
  <pPort>ExposureEndPort</pPort><Endianess>BigEndian</Endianess></IntReg>
<IntReg Name="EventExposureEndValue"><Address>16</Address><Length>4</Length><AccessMode>RO</AccessMode>
  <pPort>ExposureEndPort</pPort><Endianess>BigEndian</Endianess></IntReg>
<IntReg Name="ExtTimestamp"><Address>16</Address><Length>8</Length><AccessMode>RO</AccessMode>
  <pPort>ExtPort</pPort><Endianess>BigEndian</Endianess></IntReg>
<IntReg Name="ExtData"><Address>24</Address><Length>4</Length><AccessMode>RO</AccessMode>
  <pPort>ExtPort</pPort><Endianess>BigEndian</Endianess></IntReg>
<Port Name="ExposureEndPort"><EventID>9001</EventID></Port>
<Port Name="ExtPort"><EventID>9002</EventID></Port>)";

void PutBE16(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// Builds an 8-byte packet header, a 16-byte item header and then the data. The command word
// depends on whether there is data.
std::vector<uint8_t> LegacyEvent(uint16_t id, uint16_t block, uint64_t timestamp,
                                 const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> p{0x42, 0x00};
    PutBE16(p, data.empty() ? 0x00C0 : 0x00C2);
    // The length field leaves out the 8-byte packet header: 4 data bytes give 20 in a packet of 28
    // bytes.
    PutBE16(p, static_cast<uint16_t>(16 + data.size()));
    PutBE16(p, 1);
    PutBE16(p, 0);
    PutBE16(p, id);
    PutBE16(p, 0);
    PutBE16(p, block);
    PutBE32(p, static_cast<uint32_t>(timestamp >> 32));
    PutBE32(p, static_cast<uint32_t>(timestamp));
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

// The extended-identifier form that the producer rebuilds: 32-byte header, 64-bit block ID.
std::vector<uint8_t> ExtendedEvent(uint16_t id, uint64_t timestamp, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> p{0x42, 0x10};
    PutBE16(p, data.empty() ? 0x00C0 : 0x00C2);
    PutBE16(p, static_cast<uint16_t>(24 + data.size()));
    PutBE16(p, 1);
    // The item size field of the extended form. It stays 0 here, and such a packet is expected to
    // be delivered; the malformed cases write their bad sizes into these two bytes.
    PutBE16(p, 0);
    PutBE16(p, id);
    PutBE16(p, 0);
    PutBE16(p, 0);
    // High and low halves of the 64-bit block ID. The 16-bit field that carries the block in the
    // legacy form is left 0 just above.
    PutBE32(p, 0);
    PutBE32(p, 77);
    PutBE32(p, static_cast<uint32_t>(timestamp >> 32));
    PutBE32(p, static_cast<uint32_t>(timestamp));
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

// A node map with an adapter attached and a callback counting on the exposure-end timestamp. The
// callback captures this, so an object must stay where it was constructed.
struct EventMap
{
    EventMap()
    {
        std::string xml = kelva_test::Description(kEventNodes);
        CNodeMapFactory factory(ContentType_Xml, xml.data(), xml.size());
        map = factory.CreateNodeMap();
        adapter.AttachNodeMap(map._Ptr);
        Register(map._GetNode("EventExposureEndTimestamp"), [this](INode*) { ++fired; });
    }
    int64_t Value(const char* name) { return CIntegerPtr(map._GetNode(name))->GetValue(); }
    CNodeMapRef map;
    // Declared after the map so that it is destroyed first, while the nodes it is attached to
    // still exist.
    CEventAdapterGEV adapter;
    int fired = 0;
};

TEST(EventAdapterGEV, DeliversEventDataAndFiresCallbacks)
{
    EventMap e;
    std::vector<uint8_t> packet = LegacyEvent(0x9001, 17, 0x1122334455667788ull, {0, 0, 0x01, 0x02});
    e.adapter.DeliverMessage(packet.data(), static_cast<uint32_t>(packet.size()));
    EXPECT_EQ(e.fired, 1);
    EXPECT_EQ(e.Value("EventExposureEndFrameID"), 17);
    EXPECT_EQ(e.Value("EventExposureEndTimestamp"), 0x1122334455667788ll);
    EXPECT_EQ(e.Value("EventExposureEndValue"), 0x0102);
    // The event's features keep their values after the message buffer is gone.
    packet.assign(packet.size(), 0);
    // The frame ID node is marked NoCache, so this value cannot come from a node cache; the
    // adapter must hold the event data itself.
    EXPECT_EQ(e.Value("EventExposureEndFrameID"), 17);
    // A later event replaces them.
    std::vector<uint8_t> next = LegacyEvent(0x9001, 18, 5, {0, 0, 0, 9});
    e.adapter.DeliverMessage(next.data(), static_cast<uint32_t>(next.size()));
    EXPECT_EQ(e.Value("EventExposureEndTimestamp"), 5);
    EXPECT_EQ(e.fired, 2);
}

TEST(EventAdapterGEV, ExtendedIdentifiersAndZeroPadding)
{
    EventMap e;
    std::vector<uint8_t> packet = ExtendedEvent(0x9002, 0xABCDEF, {0xDE, 0xAD, 0xBE, 0xEF});
    // The real packet is 36 bytes, and its length field of 28 still marks the end of the items.
    // The zeros after it must not be taken for further events.
    packet.resize(548, 0); // the event thread hands over the whole padded buffer
    e.adapter.DeliverMessage(packet.data(), static_cast<uint32_t>(packet.size()));
    EXPECT_EQ(e.Value("ExtTimestamp"), 0xABCDEF);
    // The register is read as unsigned, so the set top bit must not turn the result negative.
    EXPECT_EQ(e.Value("ExtData"), static_cast<int64_t>(0xDEADBEEF));
    EXPECT_EQ(e.fired, 0); // another event's feature
}

TEST(EventAdapterGEV, EventWithoutDataCarriesSeveralItems)
{
    EventMap e;
    std::vector<uint8_t> packet = LegacyEvent(0x9003, 1, 1, {});
    std::vector<uint8_t> second = LegacyEvent(0x9001, 2, 99, {});
    // Skips the second packet's 8-byte header, so that its bare item follows the first one. No
    // port has ID 9003, so the adapter must step over that item to reach the second.
    packet.insert(packet.end(), second.begin() + 8, second.end());
    // Two items of 16 bytes. The high byte of the length is already 0.
    packet[5] = 32; // length covers both items
    e.adapter.DeliverMessage(packet.data(), static_cast<uint32_t>(packet.size()));
    EXPECT_EQ(e.Value("EventExposureEndTimestamp"), 99);
    EXPECT_THROW(e.Value("EventExposureEndValue"), OutOfRangeException); // no data beyond the item header
}

// Each timestamp sent leaves 7 when divided by 1000. A read that mixed bytes of two events would
// most likely break that pattern and set the flag.
TEST(EventAdapterGEV, DeliveryOnOneThreadWhileAnotherReads)
{
    EventMap e;
    std::atomic<bool> done{false};
    std::atomic<bool> bad{false};
    std::thread reader(
        [&]
        {
            while (!done)
            {
                try
                {
                    int64_t v = e.Value("EventExposureEndTimestamp");
                    if (v % 1000 != 7)
                        bad = true;
                }
                catch (const AccessException&)
                {
                    // before the first event
                }
            }
        });
    for (uint64_t i = 0; i < 2000; ++i)
    {
        std::vector<uint8_t> packet =
            LegacyEvent(0x9001, static_cast<uint16_t>(i), i * 1000 + 7, {0, 0, 0, 1});
        e.adapter.DeliverMessage(packet.data(), static_cast<uint32_t>(packet.size()));
    }
    // Must come before the join, since the reader loops until it sees this flag.
    done = true;
    reader.join();
    EXPECT_FALSE(bad);
    // One callback for each delivery. The counter is a plain int, read here once the reader thread
    // has ended.
    EXPECT_EQ(e.fired, 2000);
}

TEST(EventAdapterGEV, MalformedPacketsChangeNothing)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> packet;
    };
    std::vector<uint8_t> good = LegacyEvent(0x9001, 1, 42, {0, 0, 0, 1});
    // Leaves 22 bytes while the length field still asks for 8 + 20.
    std::vector<uint8_t> truncated(good.begin(), good.end() - 6);
    std::vector<uint8_t> overlong = good;
    // Sets the high byte of the length, turning 20 into 0x1014, or 4116.
    overlong[4] = 0x10; // length field far beyond the packet
    std::vector<uint8_t> wrongKey = good;
    wrongKey[0] = 0x43;
    std::vector<uint8_t> wrongCommand = good;
    wrongCommand[3] = 0x80;
    std::vector<uint8_t> shortHeader = good;
    shortHeader[5] = 4; // EVENTDATA too short for its item header
    std::vector<uint8_t> extendedBadSize = ExtendedEvent(0x9001, 42, {1, 2, 3, 4});
    // An extended item header takes 24 bytes, so a size of 8 cannot even hold the header.
    extendedBadSize[9] = 8; // item size below the header size
    std::vector<uint8_t> extendedOversize = ExtendedEvent(0x9001, 42, {1, 2, 3, 4});
    // Makes the item size 256, where only 28 bytes follow the packet header.
    extendedOversize[8] = 0x01; // item size beyond the packet
    const Case cases[] = {{"truncated", truncated},
                          {"overlong", overlong},
                          {"wrong key", wrongKey},
                          {"wrong command", wrongCommand},
                          {"short header", shortHeader},
                          {"bad item size", extendedBadSize},
                          {"item beyond packet", extendedOversize},
                          {"too short", {0x42, 0, 0}}};
    for (const Case& c : cases)
    {
        // A fresh map for each case, so that NA proves this packet delivered nothing. The adapter
        // is also expected to drop bad packets without throwing.
        EventMap e;
        e.adapter.DeliverMessage(c.packet.data(), static_cast<uint32_t>(c.packet.size()));
        EXPECT_EQ(e.fired, 0) << c.name;
        EXPECT_EQ(e.map._GetNode("EventExposureEndTimestamp")->GetAccessMode(), NA) << c.name;
    }
    EventMap e;
    e.adapter.DeliverMessage(nullptr, 100);
    e.adapter.DetachNodeMap();
    // A well-formed packet after the map is detached is ignored as well.
    e.adapter.DeliverMessage(good.data(), static_cast<uint32_t>(good.size()));
    EXPECT_EQ(e.fired, 0);
}

} // namespace
