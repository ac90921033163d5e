// Node maps: loading (plain, zipped, memory, file), faults, references, subtrees, caching,
// invalidation, polling and callbacks.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace GenApi;
using kelva_test::Description;
using kelva_test::Fixture;
using kelva_test::MemoryPort;

namespace
{

// Two separate branches: Width reads its register at 0x100 through the port Device, and ChunkWidth
// reads its own at 0 through ChunkPort. Device is not declared here and comes from the wrapper
// that Description adds. The subtree, caching, callback and link tests rely on these names and
// addresses.
const char* const kNodes = R"(
<Category Name="Root"><pFeature>Width</pFeature><pFeature>ChunkDataControl</pFeature></Category>
<Integer Name="Width"><pValue>WidthReg</pValue></Integer>
<IntReg Name="WidthReg"><Address>0x100</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  <Endianess>BigEndian</Endianess></IntReg>
<Category Name="ChunkDataControl"><pFeature>ChunkWidth</pFeature></Category>
<Integer Name="ChunkWidth"><pValue>ChunkWidthReg</pValue></Integer>
<IntReg Name="ChunkWidthReg"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>ChunkPort</pPort>
  <Endianess>BigEndian</Endianess></IntReg>
<Port Name="ChunkPort"><ChunkID>1234</ChunkID></Port>)";

// Creates a uniquely named file and returns its path; the caller has to unlink it. The checks are
// EXPECT and not ASSERT because a fatal assertion cannot be used in a function that returns a
// value.
std::string TempFile(const std::string& content)
{
    char path[] = "/tmp/kelva-genicam-test-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    ssize_t written = write(fd, content.data(), content.size());
    EXPECT_EQ(written, static_cast<ssize_t>(content.size()));
    close(fd);
    return path;
}

struct LoadCase
{
    const char* name;
    EContentType_t type;
    bool fromFile;
};

TEST(NodeMapFactory, LoadsPlainAndZippedFromMemoryAndFile)
{
    const std::string xml = Description(kNodes);
    const std::vector<uint8_t> zip = kelva_test::ZipOneFile("camera.xml", xml);
    // Holding the archive in a string keeps its zero bytes and gives both kinds of content one
    // type, so the loop can pick either by reference.
    const std::string zipText(zip.begin(), zip.end());
    const LoadCase cases[] = {{"xml memory", ContentType_Xml, false},
                              {"xml file", ContentType_Xml, true},
                              {"zip memory", ContentType_ZippedXml, false},
                              {"zip file", ContentType_ZippedXml, true}};
    for (const LoadCase& c : cases)
    {
        const std::string& data = c.type == ContentType_Xml ? xml : zipText;
        std::unique_ptr<CNodeMapFactory> factory;
        std::string path;
        if (c.fromFile)
        {
            path = TempFile(data);
            factory.reset(new CNodeMapFactory(c.type, gcstring(path.c_str())));
        }
        else
        {
            factory.reset(new CNodeMapFactory(c.type, data.data(), data.size()));
        }
        // The reference takes over the new map and is given the device name that _GetDeviceName
        // must return below.
        CNodeMapRef map(factory->CreateNodeMap("Cam", false), "Cam");
        // The file goes before the first assertion, so a failing case leaves nothing behind. It
        // also shows that the map no longer needs the file.
        if (!path.empty())
            unlink(path.c_str());
        ASSERT_TRUE(map._IsValid()) << c.name;
        EXPECT_NE(map._GetNode("Width"), nullptr) << c.name;
        EXPECT_EQ(map._GetNode("Nope"), nullptr) << c.name;
        EXPECT_EQ(map._GetDeviceName(), "Cam") << c.name;
        NodeList_t nodes;
        map._GetNodes(nodes);
        EXPECT_EQ(nodes.size(), map._Ptr->GetNumNodes()) << c.name;
        // Seven nodes from kNodes plus the Device port.
        EXPECT_EQ(nodes.size(), 8u) << c.name;
        EXPECT_EQ(nodes[0]->GetName(), "Root") << c.name; // document order
    }
}

TEST(NodeMapFactory, DeviceInfoComesFromTheRootElement)
{
    Fixture f(kNodes);
    // The map also implements IDeviceInfo, which is reached by a cast across its interfaces and
    // not through the node map interface.
    IDeviceInfo* info = dynamic_cast<IDeviceInfo*>(f.ref._Ptr);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetModelName(), "TestModel");
    EXPECT_EQ(info->GetVendorName(), "TestVendor");
    GenICam::Version_t v;
    info->GetDeviceVersion(v);
    EXPECT_EQ(v.Major, 2);
    EXPECT_EQ(v.SubMinor, 4);
    // The same variable is filled again, so the checks above it must come before this call.
    info->GetSchemaVersion(v);
    EXPECT_EQ(v.Minor, 1);
}

// The data is a std::string so that its length travels with it, and expected is only a part of the
// message.
struct FaultCase
{
    const char* name;
    std::string data;
    EContentType_t type;
    const char* expected;
};

// Each row breaks one thing, from the container down to single references. The message has to name
// the fault, and for references and numbers also the node and element concerned.
TEST(NodeMapFactory, FaultsGiveClearExceptions)
{
    const FaultCase cases[] = {
        {"not xml", "this is not xml", ContentType_Xml, "does not parse"},
        {"truncated", Description(kNodes).substr(0, 200), ContentType_Xml, "does not parse"},
        {"wrong root", "<Other/>", ContentType_Xml, "RegisterDescription"},
        {"empty", "", ContentType_Xml, "no XML data"},
        {"missing reference", Description("<Integer Name=\"X\"><pValue>Ghost</pValue></Integer>"),
         ContentType_Xml, "Node 'X': <pValue> refers to node 'Ghost'"},
        {"duplicate", Description("<Integer Name=\"X\"/><Integer Name=\"X\"/>"), ContentType_Xml,
         "defined twice"},
        {"no name", Description("<Integer><Value>1</Value></Integer>"), ContentType_Xml, "has no Name"},
        {"bad number", Description("<Integer Name=\"X\"><Value>12abc</Value></Integer>"), ContentType_Xml,
         "Node 'X': <Value> '12abc' is not an integer"},
        {"register without port", Description("<IntReg Name=\"R\"><Address>0</Address></IntReg>"),
         ContentType_Xml, "without <pPort>"},
        {"port of wrong kind",
         Description("<IntReg Name=\"R\"><Address>0</Address><pPort>R</pPort></IntReg>"), ContentType_Xml,
         "is not a Port"},
        {"bad zip", "PK\x03\x04 definitely not a zip", ContentType_ZippedXml, "does not open"},
        {"xml as zip", Description(kNodes), ContentType_ZippedXml, "does not open"},
    };
    for (const FaultCase& c : cases)
    {
        try
        {
            // Some faults may show while the data is loaded and others while nodes are built. Both
            // calls sit inside the try, so a row need not say which step refuses it.
            CNodeMapFactory factory(c.type, c.data.data(), c.data.size());
            CNodeMapRef map(factory.CreateNodeMap());
            ADD_FAILURE() << c.name << " was accepted";
        }
        catch (const GenericException& e)
        {
            EXPECT_NE(std::string(e.GetDescription()).find(c.expected), std::string::npos)
                << c.name << ": " << e.GetDescription();
        }
    }
    // For a missing file the constructor itself raises, before a map is asked for.
    EXPECT_THROW(CNodeMapFactory(ContentType_Xml, gcstring("/nonexistent/file.xml")), RuntimeException);
}

TEST(NodeMapFactory, UnknownNodeTypesAreSkippedUnlessReferenced)
{
    // ConfRom is a node type the loader does not know. The node is dropped, and the category
    // silently loses its entry for it, so of Rom and X only X remains.
    Fixture f(R"(<ConfRom Name="Rom"><Unit>0</Unit></ConfRom>
<Category Name="Root"><pFeature>Rom</pFeature><pFeature>X</pFeature></Category>
<Integer Name="X"><Value>1</Value></Integer>)");
    EXPECT_EQ(f.Node("Rom"), nullptr);
    FeatureList_t features;
    CCategoryPtr(f.Node("Root"))->GetFeatures(features);
    EXPECT_EQ(features.size(), 1u);
    // A pValue cannot be left out in the same way: Y would have no value, so building the map
    // raises.
    std::string xml = Description(R"(<ConfRom Name="Rom"/><Integer Name="Y"><pValue>Rom</pValue></Integer>)");
    CNodeMapFactory factory(ContentType_Xml, xml.data(), xml.size());
    EXPECT_THROW(factory.CreateNodeMap(), RuntimeException);
}

TEST(NodeMapFactory, ReferenceCyclesRaiseInsteadOfOverflowing)
{
    // A takes its value from B and B from A. The map still loads, because a cycle shows only when
    // a query follows the references.
    Fixture f(
        R"(<Integer Name="A"><pValue>B</pValue></Integer><Integer Name="B"><pValue>A</pValue></Integer>)");
    EXPECT_THROW(CIntegerPtr(f.Node("A"))->GetValue(), GenericException);
    // Access mode, valid values and increment mode follow the pValue chain on their own paths, so
    // each of them needs its own guard against the cycle.
    EXPECT_THROW(f.Node("A")->GetAccessMode(), GenericException);
    EXPECT_THROW(CIntegerPtr(f.Node("A"))->GetListOfValidValues(false), GenericException);
    EXPECT_THROW(CIntegerPtr(f.Node("A"))->GetIncMode(), GenericException);
}

TEST(NodeMapRef, EmptyReferenceAndSharedOwnership)
{
    // A reference without a map must raise on use instead of dereferencing a null pointer.
    CNodeMapRef empty;
    try
    {
        empty._GetNode("X");
        FAIL();
    }
    catch (const AccessException& e)
    {
        EXPECT_STREQ(e.GetDescription(), "Feature not present (reference not valid)");
    }
    MemoryPort port;
    EXPECT_THROW(empty._Connect(&port, "Device"), AccessException);

    std::string xml = Description(kNodes);
    CNodeMapRef first;
    first._LoadXMLFromString(xml.c_str());
    try
    {
        // Loading into a reference that already holds a map is refused, so nodes already handed
        // out are not replaced unnoticed.
        first._LoadXMLFromString(xml.c_str());
        FAIL();
    }
    catch (const RuntimeException& e)
    {
        EXPECT_STREQ(e.GetDescription(), "Node map already created");
    }
    {
        // Both references share one map. Releasing the first drops only its own share, and the map
        // goes when second leaves this block.
        CNodeMapRef second = first;
        first._Release();
        EXPECT_NE(second._GetNode("Width"), nullptr); // still alive through the second reference
    }
    EXPECT_FALSE(first._IsValid());
}

// A failed connection is reported by the return value and not by an exception, both for an unknown
// name and for a node that is not a port.
TEST(NodeMapRef, ConnectAnswersFalseForAMissingPort)
{
    Fixture f(kNodes);
    MemoryPort port;
    EXPECT_FALSE(f.ref._Connect(&port, "NoSuchPort"));
    EXPECT_FALSE(f.ref._Connect(&port, "Width")); // not a port node
    EXPECT_TRUE(f.ref._Connect(&port, "Device"));
}

TEST(NodeMapFactory, ExtractSubtreeKeepsWhatTheRootReaches)
{
    std::string xml = Description(kNodes);
    CNodeMapFactory factory(ContentType_Xml, xml.data(), xml.size());
    // Extraction follows references from ChunkDataControl: ChunkWidth, then ChunkWidthReg, then
    // ChunkPort. Neither Width nor Device lies on that path, so both are absent from the new map.
    CNodeMapFactory chunks = factory.ExtractSubtree("ChunkDataControl", false);
    // Created after the extraction to show that the factory still holds the full description.
    CNodeMapRef whole(factory.CreateNodeMap("Device", false));
    CNodeMapRef sub(chunks.CreateNodeMap("Device", false), "Device");
    EXPECT_NE(sub._GetNode("ChunkWidth"), nullptr);
    EXPECT_NE(sub._GetNode("ChunkWidthReg"), nullptr);
    EXPECT_NE(sub._GetNode("ChunkPort"), nullptr);
    EXPECT_EQ(sub._GetNode("Width"), nullptr);
    EXPECT_EQ(sub._GetNode("Device"), nullptr);
    EXPECT_NE(whole._GetNode("Width"), nullptr);
    EXPECT_THROW(factory.ExtractSubtree("Ghost", false), RuntimeException);
    // Passing true gives up the loaded description once the map is built. The copy is then
    // unloaded and its next CreateNodeMap returns null, while the factory it was copied from keeps
    // its data.
    CNodeMapFactory released = factory;
    CNodeMapRef last(released.CreateNodeMap("Device", true));
    EXPECT_TRUE(last._IsValid());
    EXPECT_FALSE(released.IsLoaded());
    EXPECT_EQ(released.CreateNodeMap(), nullptr);
    EXPECT_TRUE(factory.IsLoaded());
}

TEST(Caching, CachedReadsTouchThePortOnceUntilInvalidated)
{
    Fixture f(kNodes);
    CIntegerPtr width(f.Node("Width"));
    f.port->SetBE32(0x100, 640);
    EXPECT_EQ(width->GetValue(), 640);
    // Counted after the first read has filled the cache, so the hundred reads that follow must not
    // raise it.
    int reads = f.port->reads;
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(width->GetValue(), 640);
    EXPECT_EQ(f.port->reads, reads);
    EXPECT_TRUE(width->IsValueCacheValid());
    // This changes the device memory without telling the node map, so the old 640 is still the
    // right answer for a cached read.
    f.port->SetBE32(0x100, 800);
    EXPECT_EQ(width->GetValue(), 640);
    EXPECT_EQ(width->GetValue(false, true), 800); // ignoring the cache reads the port
    f.port->SetBE32(0x100, 1024);
    // Invalidating the register must also drop the cached value of Width, which is built on it.
    f.Node("WidthReg")->InvalidateNode();
    EXPECT_FALSE(width->IsValueCacheValid());
    EXPECT_EQ(width->GetValue(), 1024);
    width->SetValue(320); // write-through: no read needed afterwards
    reads = f.port->reads;
    EXPECT_EQ(width->GetValue(), 320);
    EXPECT_EQ(f.port->reads, reads);
}

// Three registers with different cache rules: Live keeps nothing, Around drops its value when
// written, and Dependent keeps its value until Around is written.
TEST(Caching, NoCacheAndWriteAroundAndInvalidators)
{
    Fixture f(R"(
<IntReg Name="Live"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  <Cachable>NoCache</Cachable><Endianess>BigEndian</Endianess></IntReg>
<IntReg Name="Around"><Address>4</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  <Cachable>WriteAround</Cachable><Endianess>BigEndian</Endianess></IntReg>
<IntReg Name="Dependent"><Address>8</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  <pInvalidator>Around</pInvalidator><Endianess>BigEndian</Endianess></IntReg>)");
    CIntegerPtr live(f.Node("Live")), around(f.Node("Around")), dependent(f.Node("Dependent"));
    f.port->SetBE32(0, 1);
    EXPECT_EQ(live->GetValue(), 1);
    f.port->SetBE32(0, 2);
    EXPECT_EQ(live->GetValue(), 2);
    EXPECT_FALSE(f.Node("Live")->IsCachable());
    f.port->SetBE32(8, 10);
    EXPECT_EQ(dependent->GetValue(), 10);
    // Dependent was read just before, so it would go on answering 10. The write to Around on the
    // next line is what makes it read 11.
    f.port->SetBE32(8, 11);
    around->SetValue(5); // write-around: the next read goes to the port
    // Taken after the write, so the difference counts only the read that follows: exactly one.
    int reads = f.port->reads;
    EXPECT_EQ(around->GetValue(), 5);
    EXPECT_EQ(f.port->reads, reads + 1);
    EXPECT_EQ(dependent->GetValue(), 11); // invalidated by the write of its invalidator
}

// The argument to _Poll is elapsed time, and it adds up over calls: 500 is short of the polling
// time of 1000, 500 + 600 = 1100 is past it. Only then is the value dropped and the callback
// fired.
TEST(Polling, PollInvalidatesNodesWhoseTimeHasCome)
{
    Fixture f(R"(
<IntReg Name="Temp"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  <PollingTime>1000</PollingTime><Endianess>BigEndian</Endianess></IntReg>)");
    CIntegerPtr temp(f.Node("Temp"));
    int fired = 0;
    Register(f.Node("Temp"), [&](INode*) { ++fired; });
    f.port->SetBE32(0, 30);
    EXPECT_EQ(temp->GetValue(), 30);
    // The new value must stay unseen until the poll, even though the register has already changed.
    f.port->SetBE32(0, 31);
    f.ref._Poll(500);
    EXPECT_EQ(temp->GetValue(), 30);
    EXPECT_EQ(fired, 0);
    f.ref._Poll(600);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(temp->GetValue(), 31);
    EXPECT_EQ(f.Node("Temp")->GetPollingTime(), 1000);
}

TEST(Callbacks, FireForTheChangedNodeAndItsDependents)
{
    // Double is computed from Width, so a write to Width changes both nodes and must fire the
    // callbacks of both.
    Fixture f(kNodes + std::string(R"(
<IntSwissKnife Name="Double"><pVariable Name="W">Width</pVariable><Formula>W * 2</Formula></IntSwissKnife>)"));
    std::vector<std::string> inside, outside;
    INode* width = f.Node("Width");
    CallbackHandleType h1 =
        Register(f.Node("Double"), [&](INode* n) { inside.push_back(n->GetName().c_str()); });
    Register(width, [&](INode* n) { inside.push_back(n->GetName().c_str()); });
    Register(
        width, [&](INode* n) { outside.push_back(n->GetName().c_str()); }, cbPostOutsideLock);
    CIntegerPtr(width)->SetValue(10);
    // One call for Double and one for Width; their order is left open.
    EXPECT_EQ(inside.size(), 2u);
    EXPECT_EQ(outside, std::vector<std::string>{"Width"});
    // A handle is valid only on the node it was registered with. Asking another node returns false
    // and leaves the callback in place, and so does nothing to the call below.
    EXPECT_TRUE(width->DeregisterCallback(h1) == false); // registered on another node
    EXPECT_TRUE(f.Node("Double")->DeregisterCallback(h1));
    EXPECT_FALSE(f.Node("Double")->DeregisterCallback(h1));
    // Double has no callback any more, so the next write must record Width alone.
    inside.clear();
    CIntegerPtr(width)->SetValue(11);
    EXPECT_EQ(inside, std::vector<std::string>{"Width"});
}

TEST(Callbacks, ACallbackMayCallBackIntoTheMapAndOnlyItsTypeFires)
{
    Fixture f(kNodes + std::string(R"(<Integer Name="Mirror"><Value>0</Value></Integer>)"));
    CIntegerPtr width(f.Node("Width")), mirror(f.Node("Mirror"));
    int outsideCalls = 0;
    // Runs inside the lock and reads and writes the same map again, so the lock must let its own
    // thread back in. Writing 41 to Width sets Mirror to 42.
    Register(f.Node("Width"), [&](INode*) { mirror->SetValue(width->GetValue() + 1); });
    Register(
        f.Node("Mirror"), [&](INode*) { ++outsideCalls; }, cbPostOutsideLock);
    // Mirror is written from within the write to Width. Its outside-lock callback must still fire,
    // and only once.
    width->SetValue(41);
    EXPECT_EQ(mirror->GetValue(), 42);
    EXPECT_EQ(outsideCalls, 1);
}

TEST(Callbacks, AnExceptionFromACallbackReachesTheWriter)
{
    Fixture f(kNodes);
    // The exception passes out through SetValue, but the callback runs after the register write,
    // so the device already holds 3.
    Register(f.Node("Width"), [](INode*) { throw std::runtime_error("callback failed"); });
    EXPECT_THROW(CIntegerPtr(f.Node("Width"))->SetValue(3), std::runtime_error);
    EXPECT_EQ(f.port->BE32(0x100), 3u);
    // The map is still usable: the lock was released on the way out.
    std::thread other([&] { EXPECT_EQ(CIntegerPtr(f.Node("Width"))->GetValue(), 3); });
    // Would wait forever if the write had left the lock held. The read is done on another thread
    // because the writing thread might be let in again.
    other.join();
}

TEST(Callbacks, DeregisterDestroysAndNodeMapDestructionDestroysTheRest)
{
    // Counts calls to Destroy, the point at which the node map gives up a callback.
    struct Counting : CNodeCallback
    {
        Counting(INode* n, int& d) : CNodeCallback(n, cbPostInsideLock), destroyed(d) {}
        void operator()(ECallbackType) const override {}
        void Destroy() override
        {
            // Counts before deleting, as the member may not be touched once the object is gone.
            // The reference points to a counter outside the fixture's block, so it outlives the
            // map.
            ++destroyed;
            delete this;
        }
        int& destroyed;
    };
    int destroyed = 0;
    {
        Fixture f(kNodes);
        // The callback is handed over as a raw pointer. From here the map owns it, and Deregister
        // or the map's own destruction ends it through Destroy.
        CallbackHandleType h = f.Node("Width")->RegisterCallback(new Counting(f.Node("Width"), destroyed));
        f.Node("Width")->RegisterCallback(new Counting(f.Node("Width"), destroyed));
        Deregister(h);
        EXPECT_EQ(destroyed, 1);
    }
    EXPECT_EQ(destroyed, 2);
}

TEST(Ports, PortImplementationsLearnTheirNodeAndCanInvalidateIt)
{
    // A port backed by a byte array, where the address is used directly as an index; addresses
    // plus length must stay within 0x200. The using declaration keeps the base class's stacked
    // Write visible, which the three-argument override would otherwise hide.
    struct StackedPort : CPortStackedImpl
    {
        using CPortStackedImpl::Write;
        EAccessMode GetAccessMode() const override { return RW; }
        void Read(void* buffer, int64_t address, int64_t length) override
        {
            std::memcpy(buffer, memory + address, static_cast<size_t>(length));
        }
        void Write(const void* buffer, int64_t address, int64_t length) override
        {
            std::memcpy(memory + address, buffer, static_cast<size_t>(length));
        }
        // Exposes the node the port was connected to, as the base class records it.
        IPort* Node() const { return m_pPort; }
        uint8_t memory[0x200] = {};
    };
    std::string xml = Description(kNodes);
    CNodeMapFactory factory(ContentType_Xml, xml.data(), xml.size());
    CNodeMapRef map(factory.CreateNodeMap());
    StackedPort port;
    // The cast selects the overload for stacked ports, and no name is given, so the connection
    // goes to the node Device.
    ASSERT_TRUE(map._Connect(static_cast<IPortStacked*>(&port)));
    EXPECT_EQ(dynamic_cast<INode*>(port.Node()), map._GetNode("Device"));
    CIntegerPtr width(map._GetNode("Width"));
    width->SetValue(5);
    // The register is big-endian and four bytes long, so the lowest byte of the value sits at
    // 0x100 + 3.
    EXPECT_EQ(port.memory[0x103], 5);
    port.memory[0x103] = 6;
    // The array was changed directly, so the cached 5 is still returned until the port invalidates
    // its node.
    EXPECT_EQ(width->GetValue(), 5);
    port.InvalidateNode(); // the device changed behind the node map's back
    EXPECT_EQ(width->GetValue(), 6);
    // On a little-endian host 0x01000000 lies in memory as 00 00 00 01, so the raw copy puts the 1
    // at 0x103 and the 2 at 0x107.
    uint32_t a = 0x01000000, b = 0x02000000;
    S_PORT_REGISTER_STACK_ENTRY entries[2] = {{0x100, &a, 4}, {0x104, &b, 4}};
    port.Write(entries, 2);
    EXPECT_EQ(port.memory[0x103], 1);
    EXPECT_EQ(port.memory[0x107], 2);
}

TEST(Links, ChildrenAndParents)
{
    Fixture f(kNodes);
    NodeList_t children, parents;
    f.Node("Width")->GetChildren(children);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0]->GetName(), "WidthReg");
    f.Node("WidthReg")->GetParents(parents);
    ASSERT_EQ(parents.size(), 1u);
    EXPECT_EQ(parents[0]->GetName(), "Width");
    // The same list is passed again and must still have one entry, so GetChildren replaces its
    // contents and does not append.
    f.Node("Width")->GetChildren(children, ctTerminalNodes);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0]->GetName(), "WidthReg");
}

// One query: the links of the given type, starting from the named node.
struct LinkCase
{
    const char* node;
    ELinkType type;
    std::vector<std::string> expected; // sorted names
};

TEST(Links, EachLinkTypeFollowsItsOwnReferences)
{
    // Gain depends on four nodes in different roles: Avail decides availability, Sel picks the
    // index, and RegA and RegB hold the value. Reading needs all four, writing touches only the
    // registers. Twice is computed, so it has no writing children, and its terminal nodes are
    // found by going through Gain.
    Fixture f(R"(
<Integer Name="Sel"><Value>0</Value><Min>0</Min><Max>1</Max></Integer>
<Integer Name="Avail"><Value>1</Value></Integer>
<IntReg Name="RegA"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
<IntReg Name="RegB"><Address>4</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
<Integer Name="Gain"><pIsAvailable>Avail</pIsAvailable><pIndex>Sel</pIndex>
  <pValueIndexed Index="0">RegA</pValueIndexed><pValueDefault>RegB</pValueDefault></Integer>
<IntSwissKnife Name="Twice"><pVariable Name="G">Gain</pVariable><Formula>G * 2</Formula></IntSwissKnife>)");
    const LinkCase cases[] = {
        {"Gain", ctReadingChildren, {"Avail", "RegA", "RegB", "Sel"}},
        {"Gain", ctWritingChildren, {"RegA", "RegB"}},
        {"Gain", ctValueChildren, {"RegA", "RegB"}},
        {"Twice", ctWritingChildren, {}},
        {"Twice", ctReadingChildren, {"Gain"}},
        {"Sel", ctParentNodes, {"Gain"}},
        {"Sel", ctDependingNodes, {"Gain", "Twice"}},
        {"RegA", ctDependingNodes, {"Gain", "Twice"}},
        {"Twice", ctTerminalNodes, {"Avail", "RegA", "RegB", "Sel"}},
    };
    for (const LinkCase& c : cases)
    {
        NodeList_t links;
        f.Node(c.node)->GetChildren(links, c.type);
        std::vector<std::string> names;
        for (INode* n : links)
            names.push_back(n->GetName().c_str());
        // The expected names are sorted, so the order in which the map reports links is not
        // tested.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.expected) << c.node << " link type " << c.type;
    }
}

TEST(Locking, ConcurrentReadersAndWritersStayConsistent)
{
    Fixture f(kNodes);
    CIntegerPtr width(f.Node("Width"));
    // The threads only set this flag and the check is made once after they end, so a fault is not
    // reported thousands of times.
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        // The thread number is captured by value because the loop variable changes while earlier
        // threads run. The rest is captured by reference, so all threads must be joined before
        // these locals go away.
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 2000; ++i)
                {
                    // Odd threads write and even threads read, two of each.
                    if (t % 2)
                        width->SetValue(i % 2 ? 1000 : 2000);
                    else
                    {
                        int64_t v = width->GetValue();
                        // The register starts at 0 and the writers store only 1000 or 2000.
                        // Another value would mean a read saw half of a write.
                        if (v != 0 && v != 1000 && v != 2000)
                            bad = true;
                    }
                }
            });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(bad);
}

} // namespace
