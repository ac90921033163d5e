// Launches the C node tests (NodeC.c) on a node map loaded from a description of every node kind
// and connected to a port over memory; a fresh node map for each test.
#include "CTests.h"

#include <GenApi/GenApi.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace
{

// Gives the C node tests a GenApi node map with no camera behind it. The description text is
// wrapped into a full document, a factory builds the node map from it, and its port is connected
// to a small block of zeroed memory, so register nodes read and write that memory. Tests hand the
// raw node map pointer to C functions as their handle. The fixture rebuilds memory and node map
// for each test, so values written by one test don't reach the next.
class MemoryPort : public GenApi::CPortImpl
{
public:
    // GenApi combines a register's own access mode with its port's, so anything less than RW here
    // would take write access from every register below.
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t address, int64_t length) override
    {
        // Checked before the copy, so a refused access leaves the caller's buffer untouched; Write
        // keeps the memory unchanged in the same way.
        Check(address, length);
        std::memcpy(buffer, memory.data() + address, static_cast<size_t>(length));
    }
    void Write(const void* buffer, int64_t address, int64_t length) override
    {
        Check(address, length);
        std::memcpy(memory.data() + address, buffer, static_cast<size_t>(length));
    }
    std::vector<uint8_t> memory = std::vector<uint8_t>(0x100, 0);

private:
    void Check(int64_t address, int64_t length) const
    {
        // The end may equal the size: 4 bytes at 0xFC end at 0x100 and pass, 4 bytes at 0xFD
        // throw. The sign tests come first because the cast to size_t would turn a negative sum
        // into a huge one.
        if (address < 0 || length < 0 || static_cast<size_t>(address + length) > memory.size())
            throw OUT_OF_RANGE_EXCEPTION("access outside the test memory");
    }
};

// Registers must stay apart and inside MemoryPort's 0x100 bytes. Gain's address is 0x10 plus 4
// times SelectorValue: Red (0) uses 0x10, Blue (1) uses 0x14, so Gain occupies 0x10 to 0x17,
// before Blob at 0x20. Width goes through big-endian WidthReg: 640 is stored as 00 00 02 80. Nodes
// with a plain Value, such as Mode or Rate, never touch the port. GoReg is NoCache, so reading it
// always reaches the memory.
const char* const kNodes = R"(
<Category Name="Root"><pFeature>Width</pFeature><pFeature>GainSelector</pFeature><pFeature>Gain</pFeature>
  <pFeature>Mode</pFeature><pFeature>Name</pFeature><pFeature>Rate</pFeature><pFeature>Enabled</pFeature>
  <pFeature>Blob</pFeature><pFeature>Go</pFeature><pFeature>Exposure</pFeature></Category>
<Category Name="Empty"><ToolTip>nothing in here</ToolTip></Category>
<Integer Name="Width"><ToolTip>Width of the image</ToolTip><DisplayName>Image Width</DisplayName>
  <Streamable>Yes</Streamable><pValue>WidthReg</pValue><Min>8</Min><Max>4096</Max><Inc>8</Inc><Unit>px</Unit></Integer>
<IntReg Name="WidthReg"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  <Endianess>BigEndian</Endianess></IntReg>
<Enumeration Name="GainSelector"><Streamable>Yes</Streamable><pValue>SelectorValue</pValue><pSelected>Gain</pSelected>
  <EnumEntry Name="Red"><Value>0</Value></EnumEntry>
  <EnumEntry Name="Blue"><Value>1</Value><NumericValue>1.5</NumericValue></EnumEntry></Enumeration>
<Integer Name="SelectorValue"><Value>0</Value></Integer>
<IntReg Name="Gain"><Streamable>Yes</Streamable><Address>0x10</Address><pIndex Offset="4">SelectorValue</pIndex>
  <Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<Enumeration Name="Mode"><Streamable>Yes</Streamable><Value>0</Value>
  <EnumEntry Name="Off"><Value>0</Value></EnumEntry><EnumEntry Name="On"><Value>1</Value></EnumEntry></Enumeration>
<String Name="Name"><Streamable>Yes</Streamable><Value>cam</Value></String>
<Float Name="Rate"><Streamable>Yes</Streamable><Value>30</Value><Min>1</Min><Max>120</Max><Unit>Hz</Unit></Float>
<Float Name="Exposure"><Value>10</Value></Float>
<Boolean Name="Enabled"><Streamable>Yes</Streamable><Value>0</Value></Boolean>
<Register Name="Blob"><Address>0x20</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></Register>
<IntReg Name="GoReg"><Address>0x30</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  <Endianess>BigEndian</Endianess><Cachable>NoCache</Cachable></IntReg>
<Command Name="Go"><pValue>GoReg</pValue><CommandValue>7</CommandValue></Command>
)";

std::string Description()
{
    // The Port node's name must match both the pPort entries in kNodes and the name SetUp
    // connects.
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<RegisterDescription ModelName=\"CApiModel\" VendorName=\"Kelva\" ToolTip=\"t\" "
                       "StandardNameSpace=\"None\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" "
                       "SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\" "
                       "ProductGuid=\"P\" VersionGuid=\"V\" xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n") +
           kNodes + "\n<Port Name=\"Device\"/>\n</RegisterDescription>\n";
}

class CNodes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string xml = Description();
        GenApi::CNodeMapFactory factory(GenApi::ContentType_Xml, xml.data(), xml.size());
        ref = factory.CreateNodeMap("Device");
        // Without a connected port the register nodes could not be accessed. A failed assertion
        // here makes gtest skip the test body, so no test runs with a null map.
        ASSERT_TRUE(ref._Connect(&port, "Device"));
        map = ref._Ptr;
        ASSERT_NE(nullptr, map);
    }

    // Declared before ref, so it is destroyed after the node map that points to it.
    MemoryPort port;
    GenApi::CNodeMapRef ref{"Device"};
    // Borrowed from ref, which keeps the node map alive; never freed here.
    NodeMapHandle map = nullptr;
};

TEST_F(CNodes, EveryNodeKindReadAndWritten) { KC_RUN(kc_nodes_every_kind(map, why, n)); }

TEST_F(CNodes, EnumerationsSelectorsAndCategories) { KC_RUN(kc_nodes_enumerations_and_selectors(map, why, n)); }

TEST_F(CNodes, WrongKindsAndNullHandlesFailWithoutWriting) { KC_RUN(kc_nodes_wrong_kind_and_null(map, why, n)); }

TEST_F(CNodes, NamesGraphPropertiesAndAccess) { KC_RUN(kc_nodes_navigation(map, why, n)); }

TEST_F(CNodes, CallbacksFireUntilDeregistered) { KC_RUN(kc_nodes_callbacks(map, why, n)); }

TEST_F(CNodes, PersistenceFiles)
{
    // A writable array, because mkdtemp replaces the X's in place; afterwards pattern holds the
    // directory's real path.
    char pattern[] = "/tmp/kelva-capi-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    KC_RUN(kc_persistence(map, pattern, why, n));
    std::filesystem::remove_all(pattern);
}

// A FIFO nobody writes to would block the open (and a read) for ever: it is refused at once, as
// every file that is not a regular one, and nothing is written to the node map.
TEST_F(CNodes, ASettingsFileMustBeARegularFile)
{
    char pattern[] = "/tmp/kelva-capi-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string fifo = std::string(pattern) + "/settings.fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // The second path is the temporary directory itself, another kind of file that is not regular.
    for (const std::string& path : {fifo, std::string(pattern)})
    {
        SCOPED_TRACE(path);
        EXPECT_EQ(KELVAC_STATUS_RUNTIME, NODEMAP_LoadFromFile(map, path.c_str()));
        char message[1024];
        // Holds the capacity going in, and is set afresh for each path because the call takes it
        // by pointer.
        size_t size = sizeof message;
        ERR_GetLastErrorMessage(message, &size);
        EXPECT_NE(nullptr, std::strstr(message, (path + "' is not a regular file").c_str())) << message;
    }
    std::filesystem::remove_all(pattern);
}

} // namespace
