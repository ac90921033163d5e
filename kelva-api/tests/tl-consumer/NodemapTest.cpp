// Module node maps over a scripted port: which URL is used, plain and zipped files (also with
// the extension in capitals), the size bound, the refused connection, sub-node-maps.
#include "TLNodemap.h"
#include "TLWrapper.h"

#include "GenTL.h"
#include "TestSupport.h"

#include <GCBase/GCException.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace
{

using namespace Kelva;

struct Url
{
    // The tests use 0 for a file that is read through the port; entries with 1 or 2 must be passed
    // over.
    int32_t scheme;
    std::string fileName;
    uint64_t address;
    uint64_t size;
};

// The GenTL port side of a node map, scripted: URLs, memory, port name; counts reads.
class ScriptedWrapper : public TLWrapper
{
public:
    // This override and the ones below ignore the port handle, so the tests can pass a made-up
    // one.
    uint32_t GCGetNumPortURLs(void*) const override { return static_cast<uint32_t>(urls.size()); }
    InfoResult GCGetPortURLInfo(void*, uint32_t index, int32_t command) const override
    {
        // An index past the list throws from at(), so a node map that asks beyond the reported
        // count fails the test.
        const Url& url = urls.at(index);
        InfoResult r;
        // Every answer carries its matching GenTL type and full width, because the wrapper's
        // conversions refuse a wrong type or a short answer.
        switch (command)
        {
        case GenTL::URL_INFO_SCHEME:
            r.type = GenTL::INFO_DATATYPE_INT32;
            r.data.resize(4);
            std::memcpy(r.data.data(), &url.scheme, 4);
            break;
        case GenTL::URL_INFO_FILE_SIZE:
            r.type = GenTL::INFO_DATATYPE_UINT64;
            r.data.resize(8);
            std::memcpy(r.data.data(), &url.size, 8);
            break;
        case GenTL::URL_INFO_FILE_REGISTER_ADDRESS:
            r.type = GenTL::INFO_DATATYPE_UINT64;
            r.data.resize(8);
            std::memcpy(r.data.data(), &url.address, 8);
            break;
        case GenTL::URL_INFO_FILENAME:
            r.type = GenTL::INFO_DATATYPE_STRING;
            r.data.assign(url.fileName.begin(), url.fileName.end());
            r.data.push_back(0);
            break;
        default:
            throw std::logic_error("unexpected URL query");
        }
        return r;
    }
    InfoResult GCGetPortInfo(void*, int32_t command) const override
    {
        EXPECT_EQ(GenTL::PORT_INFO_PORTNAME, command);
        InfoResult r;
        r.type = GenTL::INFO_DATATYPE_STRING;
        r.data.assign(portName.begin(), portName.end());
        r.data.push_back(0);
        return r;
    }
    std::vector<uint8_t> GCReadPort(void*, uint64_t address, size_t size) const override
    {
        // The count lets a test prove that a refusal came before any read, or that a second
        // request read nothing more.
        ++reads;
        // Bytes that were never placed read as 0, so a read at a wrong address does not fail here
        // but yields zeros instead of a description.
        std::vector<uint8_t> out(size, 0);
        for (size_t i = 0; i < size; ++i)
        {
            auto it = memory.find(address + i);
            if (it != memory.end())
                out[i] = it->second;
        }
        return out;
    }
    size_t GCWritePort(void*, uint64_t address, const void* data, size_t size) const override
    {
        // Writes land in the same map that GCReadPort uses, so a written register reads back. The
        // map is mutable because the overridden method is const.
        for (size_t i = 0; i < size; ++i)
            memory[address + i] = static_cast<const uint8_t*>(data)[i];
        return size;
    }

    void Place(uint64_t address, const std::vector<uint8_t>& bytes)
    {
        for (size_t i = 0; i < bytes.size(); ++i)
            memory[address + i] = bytes[i];
    }

    std::vector<Url> urls;
    // This matches the port that the Gain register in kXml refers to. Any test that changes it
    // makes the connection fail although the description still loads.
    std::string portName = "Device";
    mutable std::map<uint64_t, uint8_t> memory;
    mutable int reads = 0;
};

// Gain is a big-endian register of 4 bytes at 0x100 on the port Device. ChunkWidth sits on
// ChunkPort instead and is reached through the ChunkDataControl category, so a test can ask for
// the chunk part without Gain.
const std::string kXml = kelva_test::Description(
    "<Category Name=\"Root\"><pFeature>Gain</pFeature><pFeature>ChunkDataControl</pFeature></Category>"
    "<IntReg Name=\"Gain\"><Address>0x100</Address><Length>4</Length><AccessMode>RW</AccessMode>"
    "<pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>"
    "<Category Name=\"ChunkDataControl\"><pFeature>ChunkWidth</pFeature></Category>"
    "<IntReg Name=\"ChunkWidth\"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode>"
    "<pPort>ChunkPort</pPort><Endianess>BigEndian</Endianess></IntReg>"
    "<Port Name=\"ChunkPort\"><ChunkID>1234</ChunkID></Port>");

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

int64_t ReadGain(GenApi::INodeMap* map)
{
    GenApi::CIntegerPtr gain(map->GetNode("Gain"));
    return gain->GetValue();
}

TEST(Nodemap, UsesTheFirstLocalUrlWhateverComesBefore)
{
    ScriptedWrapper w;
    w.Place(0x10000, Bytes(kXml));
    w.Place(0x100, {0, 0, 0, 9});
    // The first two entries point to 0x90000, where nothing was placed, so following either would
    // yield only zeros. The last has scheme 0 and must be picked despite its position.
    w.urls = {{1, "Camera.xml", 0x90000, 12}, {2, "http.xml", 0x90000, 12}, {0, "Camera.xml", 0x10000, kXml.size()}};
    // The handle is never dereferenced by the script, but it must not be null: GenApiPort reports
    // a null handle as not available.
    TLNodemap nodemap(w, reinterpret_cast<void*>(1));
    GenApi::INodeMap* map = nodemap.GetNodeMap();
    ASSERT_NE(nullptr, map);
    EXPECT_EQ(9, ReadGain(map));
    EXPECT_EQ(kXml.size(), nodemap.GetData().size());
}

TEST(Nodemap, PlainAndZippedFilesByTheirExtensionInAnyCase)
{
    // What decides is a name ending in .zip, in any case. The name "zip" has no dot and
    // "Camera.zip.xml" ends in .xml, so both must be taken as plain text.
    struct Case
    {
        const char* name;
        bool zipped;
    } cases[] = {{"Camera.xml", false}, {"Camera.zip", true}, {"CAMERA.ZIP", true}, {"c.Zip", true},
                 {"zip", false},        {"Camera.zip.xml", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptedWrapper w;
        const std::vector<uint8_t> file = c.zipped ? kelva_test::ZipOneFile("Camera.xml", kXml) : Bytes(kXml);
        w.Place(0x20000, file);
        // Big-endian 0x00000100 is 256, so the value also shows that the bytes are not taken in
        // reverse.
        w.Place(0x100, {0, 0, 1, 0});
        w.urls = {{0, c.name, 0x20000, file.size()}};
        TLNodemap nodemap(w, reinterpret_cast<void*>(1));
        EXPECT_EQ(256, ReadGain(nodemap.GetNodeMap()));
    }
}

TEST(Nodemap, NoLocalUrlOrNoUrlAtAllIsRefused)
{
    // A count of 0 leaves the URL list empty, and 2 fills it with entries that are not local. Both
    // must end in the same message.
    for (size_t count : {0, 2})
    {
        ScriptedWrapper w;
        if (count)
            w.urls = {{1, "Camera.xml", 0, 10}, {2, "x.xml", 0, 10}};
        TLNodemap nodemap(w, reinterpret_cast<void*>(1));
        try
        {
            nodemap.GetNodeMap();
            FAIL();
        }
        catch (const GENICAM_NAMESPACE::LogicalErrorException& e)
        {
            EXPECT_STREQ("Nodemap creation failed. Invalid PortURLs.", e.GetDescription());
        }
        EXPECT_EQ(0, w.reads);
    }
}

TEST(Nodemap, AHugeFileSizeIsRefusedBeforeAnythingIsRead)
{
    ScriptedWrapper w;
    // This announces 4294967295 bytes. The announced size alone has to cause the refusal, which
    // the read count of 0 confirms.
    w.urls = {{0, "Camera.xml", 0, 0xFFFFFFFFull}};
    TLNodemap nodemap(w, reinterpret_cast<void*>(1));
    EXPECT_THROW(nodemap.GetNodeMap(), GENICAM_NAMESPACE::RuntimeException);
    EXPECT_EQ(0, w.reads);
}

TEST(Nodemap, BuiltOnceAndConnectionRefusalKeepsTheUnconnectedMap)
{
    ScriptedWrapper w;
    w.Place(0x10000, Bytes(kXml));
    w.urls = {{0, "Camera.xml", 0x10000, kXml.size()}};
    {
        TLNodemap nodemap(w, reinterpret_cast<void*>(1));
        GenApi::INodeMap* first = nodemap.GetNodeMap();
        // Taken after the first request has loaded the file, so an unchanged count proves that the
        // second request reused the finished map.
        const int reads = w.reads;
        EXPECT_EQ(first, nodemap.GetNodeMap());
        EXPECT_EQ(reads, w.reads);
    }
    // The description has no port of this name, so loading succeeds and only the connection is
    // refused.
    w.portName = "NoSuchPort";
    TLNodemap refused(w, reinterpret_cast<void*>(1));
    try
    {
        refused.GetNodeMap();
        FAIL();
    }
    catch (const GENICAM_NAMESPACE::RuntimeException& e)
    {
        EXPECT_STREQ("Can't connect to device port", e.GetDescription());
    }
    // The map was stored before the connection failed, so a second request returns it,
    // unconnected, and does not throw again.
    EXPECT_NE(nullptr, refused.GetNodeMap());
}

TEST(Nodemap, ChunkSubNodemapsAreIndependentAndUnconnected)
{
    ScriptedWrapper w;
    w.Place(0x10000, Bytes(kXml));
    w.urls = {{0, "Camera.xml", 0x10000, kXml.size()}};
    TLNodemap nodemap(w, reinterpret_cast<void*>(1));
    // The sub-node-map is cut from the loaded description, so asking for one before GetNodeMap has
    // run must throw.
    EXPECT_THROW(nodemap.CreateSubNodemap("ChunkDataControl"), GENICAM_NAMESPACE::GenericException);
    nodemap.GetNodeMap();
    GenApi::CNodeMapRef a = nodemap.CreateSubNodemap("ChunkDataControl");
    GenApi::CNodeMapRef b = nodemap.CreateSubNodemap("ChunkDataControl");
    ASSERT_TRUE(a._IsValid());
    ASSERT_TRUE(b._IsValid());
    // Each call builds a map of its own, so callers can attach different chunk data to each.
    EXPECT_NE(a._Ptr, b._Ptr);
    EXPECT_NE(nullptr, a._GetNode("ChunkWidth"));
    // Gain hangs under Root and not under ChunkDataControl, so it is left out of the sub-node-map.
    EXPECT_EQ(nullptr, a._GetNode("Gain"));
}

TEST(Nodemap, PortAccessModeAndLowerCaseHelper)
{
    TLWrapper w;
    EXPECT_EQ(GenApi::NA, GenApiPort(w, nullptr).GetAccessMode());
    EXPECT_EQ(GenApi::RW, GenApiPort(w, reinterpret_cast<void*>(8)).GetAccessMode());
    // The two numbers are a start and a length, as with substr. From 1, four characters of A.ZIP
    // give ".ZIP" in lower case; a start of 5 is the end and gives nothing, and a length of 100 is
    // cut to what is left.
    EXPECT_EQ(".zip", lowerCaseConverter2("A.ZIP", 1, 4));
    EXPECT_EQ("zi", lowerCaseConverter2("A.ZIP", 2, 2));
    EXPECT_EQ("", lowerCaseConverter2("A.ZIP", 5, 4));
    EXPECT_EQ("p", lowerCaseConverter2("A.ZIP", 4, 100));
}

} // namespace
