// Chunk adapters of every layout on buffers built here (good, truncated, overlong), chunk
// records for the generic adapter, and the public chunk port.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace GenApi;

namespace
{

// Puts chunk data in front of port nodes in three ways: trailer layouts parsed by the adapters,
// explicit records given to the generic adapter, and a CChunkPort bound to one node. The tests
// attach a buffer and read ChunkWidth and ChunkTimestamp, whose registers are big-endian whatever
// the trailer order. Ports are matched by chunk ID, and reading a node without a chunk throws
// AccessException. The last tests cover what happens when a port object is destroyed, or when an
// adapter and a port object serve the same node.
const char* const kChunkNodes = R"(
<Category Name="ChunkDataControl"><pFeature>ChunkWidth</pFeature><pFeature>ChunkTimestamp</pFeature></Category>
<IntReg Name="ChunkWidth"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>ImagePort</pPort>
  <Endianess>BigEndian</Endianess></IntReg>
<IntReg Name="ChunkTimestamp"><Address>0</Address><Length>8</Length><AccessMode>RO</AccessMode><pPort>TimePort</pPort>
  <Endianess>BigEndian</Endianess></IntReg>
<Port Name="ImagePort"><ChunkID>A0001</ChunkID></Port>
<Port Name="TimePort"><ChunkID>00000002</ChunkID></Port>)";

// The map is never connected to a device port; the values come from the attached chunks.
struct ChunkMap
{
    ChunkMap()
    {
        std::string xml = kelva_test::Description(kChunkNodes);
        CNodeMapFactory factory(ContentType_Xml, xml.data(), xml.size());
        map = factory.CreateNodeMap("Device", false);
    }
    int64_t Int(const char* name) { return CIntegerPtr(map._GetNode(name))->GetValue(); }
    CNodeMapRef map;
};

// The length 8 becomes 08 00 00 00 when little is set and 00 00 00 08 otherwise.
void Put32(std::vector<uint8_t>& b, uint32_t v, bool little)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (little ? 8 * i : 24 - 8 * i)));
}

// Image chunk (ID 0xA0001: width, then padding), then the timestamp chunk (ID 2); chunk data
// is big-endian as the registers say, the trailers in the layout's byte order.
std::vector<uint8_t> Buffer(uint32_t width, uint64_t timestamp, bool littleTrailers)
{
    std::vector<uint8_t> b;
    Put32(b, width, false);
    Put32(b, 0xEEEEEEEE, false);
    Put32(b, 0xA0001, littleTrailers);
    Put32(b, 8, littleTrailers);
    Put32(b, static_cast<uint32_t>(timestamp >> 32), false);
    Put32(b, static_cast<uint32_t>(timestamp), false);
    Put32(b, 2, littleTrailers);
    Put32(b, 8, littleTrailers);
    return b;
}

struct LayoutCase
{
    const char* name;
    // Returns a new adapter for each run; the caller takes ownership.
    std::function<CChunkAdapter*()> make;
    bool littleTrailers;
};

// The generic adapter is listed with both trailer orders because it has to recognise either one by
// itself.
const LayoutCase kLayouts[] = {
    {"GEV", [] { return new CChunkAdapterGEV(); }, false},
    {"U3V", [] { return new CChunkAdapterU3V(); }, true},
    {"GenDC", [] { return new CChunkAdapterGenDC(); }, true},
    {"Generic/GEV", [] { return new CChunkAdapterGeneric(); }, false},
    {"Generic/U3V", [] { return new CChunkAdapterGeneric(); }, true},
};

TEST(ChunkAdapters, EveryLayoutBindsGoodBuffersAndRefusesBadOnes)
{
    for (const LayoutCase& layout : kLayouts)
    {
        SCOPED_TRACE(layout.name);
        ChunkMap m;
        std::unique_ptr<CChunkAdapter> adapter(layout.make());
        adapter->AttachNodeMap(m.map._Ptr);

        std::vector<uint8_t> good = Buffer(1280, 0x0000000100000002ll, layout.littleTrailers);
        ASSERT_TRUE(adapter->CheckBufferLayout(good.data(), static_cast<int64_t>(good.size())));
        AttachStatistics_t stats{};
        adapter->AttachBuffer(good.data(), static_cast<int64_t>(good.size()), &stats);
        EXPECT_EQ(stats.NumChunkPorts, 2);
        EXPECT_EQ(stats.NumChunks, 2);
        EXPECT_EQ(stats.NumAttachedChunks, 2);
        EXPECT_EQ(m.Int("ChunkWidth"), 1280);
        EXPECT_EQ(m.Int("ChunkTimestamp"), 0x0000000100000002ll);

        std::vector<uint8_t> truncated(good.begin() + 3, good.end());
        std::vector<uint8_t> overlong = good;
        // Changes the low byte of the last length from 8 to 64, more than the 24 bytes in front of
        // that trailer. The low byte sits 4 from the end in little-endian order and last in
        // big-endian order.
        overlong[overlong.size() - (layout.littleTrailers ? 4 : 1)] = 0x40; // last chunk claims 64 bytes
        for (std::vector<uint8_t>* bad : {&truncated, &overlong})
        {
            EXPECT_FALSE(adapter->CheckBufferLayout(bad->data(), static_cast<int64_t>(bad->size())));
            EXPECT_THROW(adapter->AttachBuffer(bad->data(), static_cast<int64_t>(bad->size())), RuntimeException);
        }
        adapter->DetachBuffer();
        EXPECT_EQ(m.map._GetNode("ChunkWidth")->GetAccessMode(), NA);
    }
}

// In the wrong order the length 8 reads as 0x08000000, far more than the 32-byte buffer, so the
// bounds check refuses it.
TEST(ChunkAdapters, TrailersInTheOtherByteOrderAreRefused)
{
    std::vector<uint8_t> little = Buffer(1, 2, true);
    std::vector<uint8_t> big = Buffer(1, 2, false);
    CChunkAdapterGEV gev;
    CChunkAdapterU3V u3v;
    EXPECT_FALSE(gev.CheckBufferLayout(little.data(), static_cast<int64_t>(little.size())));
    EXPECT_FALSE(u3v.CheckBufferLayout(big.data(), static_cast<int64_t>(big.size())));
    // A GenDC adapter is a U3V adapter.
    CChunkAdapterGenDC gendc;
    CChunkAdapterU3V* asU3V = &gendc;
    EXPECT_TRUE(asU3V->CheckBufferLayout(little.data(), static_cast<int64_t>(little.size())));
}

TEST(ChunkAdapterGeneric, RecordsWithNumericAndTextIds)
{
    ChunkMap m;
    CChunkAdapterGeneric adapter(m.map._Ptr);
    // Payload without trailers: width at 16, timestamp at 0.
    std::vector<uint8_t> payload(24, 0);
    // Low byte of the big-endian width at offsets 16 to 19; the next line sets the low byte of the
    // timestamp at 0 to 7.
    payload[19] = 200;
    payload[7] = 9;
    // Each record is an ID, an offset and a length. No port has ID 0x77, so that record counts as
    // a chunk but not as an attached one.
    SingleChunkData_t records[] = {{0xA0001, 16, 4}, {2, 0, 8}, {0x77, 8, 4}};
    AttachStatistics_t stats{};
    adapter.AttachBuffer(payload.data(), records, 3, &stats);
    EXPECT_EQ(stats.NumChunkPorts, 2);
    EXPECT_EQ(stats.NumChunks, 3);
    EXPECT_EQ(stats.NumAttachedChunks, 2);
    EXPECT_EQ(m.Int("ChunkWidth"), 200);
    EXPECT_EQ(m.Int("ChunkTimestamp"), 9);
    records[0].ChunkOffset = 0; // the records were copied
    EXPECT_EQ(m.Int("ChunkWidth"), 200);

    // Text IDs are compared as hex numbers: letter case, a 0x prefix and leading zeros make no
    // difference, so "0x2" finds the port with "00000002".
    SingleChunkDataStr_t text[] = {{"a0001", 16, 4}, {"0x2", 0, 8}};
    adapter.AttachBuffer(payload.data(), text, 2, &stats);
    EXPECT_EQ(stats.NumAttachedChunks, 2);
    EXPECT_EQ(m.Int("ChunkWidth"), 200);

    // A record whose register reads past the chunk fails that read only.
    SingleChunkData_t shortTime[] = {{2, 0, 4}};
    adapter.AttachBuffer(payload.data(), shortTime, 1);
    EXPECT_THROW(m.Int("ChunkTimestamp"), OutOfRangeException);

    SingleChunkData_t negative[] = {{2, -8, 8}};
    EXPECT_THROW(adapter.AttachBuffer(payload.data(), negative, 1), InvalidArgumentException);
    // With 64-bit sizes, 8 + (SIZE_MAX - 4) wraps round to 3, which would pass a check that simply
    // adds offset and length.
    SingleChunkData_t overflowing[] = {{2, 8, SIZE_MAX - 4}};
    EXPECT_THROW(adapter.AttachBuffer(payload.data(), overflowing, 1), InvalidArgumentException);
    // The cast selects the numeric record overload, as a bare nullptr would fit the text one too.
    EXPECT_THROW(adapter.AttachBuffer(payload.data(), static_cast<SingleChunkData_t*>(nullptr), 2),
                 InvalidArgumentException);
    EXPECT_THROW(adapter.AttachBuffer(nullptr, records, 1), InvalidArgumentException);
}

TEST(ChunkPort, ServesOneChunkToItsPortNode)
{
    ChunkMap m;
    INode* imagePort = m.map._GetNode("ImagePort");
    CChunkPort port(dynamic_cast<IPort*>(imagePort));
    // Five hex digits fill three bytes: 0A 00 01.
    EXPECT_EQ(port.GetChunkIDLength(), 3);
    EXPECT_EQ(std::string(port.GetChunkID().c_str()), "A0001");
    EXPECT_TRUE(port.CheckChunkID(uint64_t(0xA0001)));
    // One byte longer than the port's ID, yet it matches because the extra leading byte is zero.
    uint8_t id[] = {0x00, 0x0A, 0x00, 0x01};
    EXPECT_TRUE(port.CheckChunkID(id, 4));
    id[3] = 2;
    EXPECT_FALSE(port.CheckChunkID(id, 4));
    EXPECT_FALSE(port.CheckChunkID(nullptr, 4));
    EXPECT_EQ(port.GetAccessMode(), NA);

    std::vector<uint8_t> buffer = {9, 9, 0, 0, 2, 0};
    // The chunk starts at offset 2, so the register sees 00 00 02 00, which is 512.
    port.AttachChunk(buffer.data(), 2, 4, false);
    EXPECT_EQ(port.GetAccessMode(), RO);
    EXPECT_EQ(m.Int("ChunkWidth"), 512);
    buffer[4] = 3;
    // Ignores the node's own cache, which may still hold 512. The port was attached uncached, so
    // the changed buffer is read: 0x300 is 768.
    EXPECT_EQ(CIntegerPtr(m.map._GetNode("ChunkWidth"))->GetValue(false, true), 768);
    uint8_t out[4];
    // Offset 2 plus 4 bytes passes the end of the 4-byte chunk.
    EXPECT_THROW(port.Read(out, 2, 4), OutOfRangeException);
    EXPECT_THROW(port.Write(out, 0, 4), AccessException);

    // Cached: the copy is read until the cache is cleared.
    port.AttachChunk(buffer.data(), 2, 4, true);
    buffer[4] = 4;
    // Even with the node cache ignored the old value returns, because the port reads its own copy.
    EXPECT_EQ(CIntegerPtr(m.map._GetNode("ChunkWidth"))->GetValue(false, true), 768);
    port.ClearCache();
    // This read may use the node cache, so ClearCache must have dropped the node's value as well
    // as the port's copy.
    EXPECT_EQ(m.Int("ChunkWidth"), 1024);

    std::vector<uint8_t> copy = {0, 0, 0, 0, 0, 7};
    // Offset 2 and length 4 stay in force, so the new buffer needs at least 6 bytes and the value
    // comes from its last four.
    port.UpdateBuffer(copy.data());
    EXPECT_EQ(m.Int("ChunkWidth"), 7);
    port.DetachChunk();
    EXPECT_THROW(m.Int("ChunkWidth"), AccessException);

    // Only chunk port nodes are accepted.
    CChunkPort other;
    EXPECT_FALSE(other.AttachPort(nullptr));
    EXPECT_FALSE(other.AttachPort(dynamic_cast<IPort*>(m.map._GetNode("Device"))));
    port.DetachPort();
    EXPECT_EQ(imagePort->GetAccessMode(), NA);
}

TEST(ChunkPort, DestroyedPortLeavesTheNodeWithoutImplementation)
{
    ChunkMap m;
    std::vector<uint8_t> buffer = {0, 0, 0, 5};
    {
        CChunkPort port(dynamic_cast<IPort*>(m.map._GetNode("ImagePort")));
        port.AttachChunk(buffer.data(), 0, 4, false);
        EXPECT_EQ(m.Int("ChunkWidth"), 5);
    }
    // The port's destructor has to release the node; otherwise the node would still point at the
    // destroyed object.
    EXPECT_THROW(m.Int("ChunkWidth"), AccessException);
}

// An adapter's chunk and a chunk port's own chunk on one port node: whichever was attached last
// is read, in both orders.
TEST(ChunkPort, LatestAttachedChunkIsRead)
{
    ChunkMap m;
    CChunkAdapterGEV adapter(m.map._Ptr);
    std::vector<uint8_t> payload = Buffer(640, 1, false);
    std::vector<uint8_t> own = {0, 0, 0, 7};

    // The adapter first, then the port attached with its own chunk.
    adapter.AttachBuffer(payload.data(), static_cast<int64_t>(payload.size()));
    EXPECT_EQ(m.Int("ChunkWidth"), 640);
    // Binding a port object takes the node over at once, even before it has a chunk.
    CChunkPort port(dynamic_cast<IPort*>(m.map._GetNode("ImagePort")));
    EXPECT_THROW(m.Int("ChunkWidth"), AccessException); // the port holds no chunk yet
    port.AttachChunk(own.data(), 0, 4, false);
    EXPECT_EQ(m.Int("ChunkWidth"), 7);
    EXPECT_EQ(m.Int("ChunkTimestamp"), 1); // the other port node keeps the adapter's chunk

    // The port first, then the adapter: the adapter's chunk is read.
    payload = Buffer(320, 2, false);
    adapter.AttachBuffer(payload.data(), static_cast<int64_t>(payload.size()));
    EXPECT_EQ(m.Int("ChunkWidth"), 320);

    // The port's next chunk is again the latest.
    own[3] = 8;
    port.AttachChunk(own.data(), 0, 4, false);
    EXPECT_EQ(m.Int("ChunkWidth"), 8);
    adapter.DetachBuffer();
    // The adapter's detach must leave a chunk alone that was attached to the node after its own.
    EXPECT_EQ(m.Int("ChunkWidth"), 8);
}

} // namespace
