// Loads the camera simulator's description, plain and zipped, and works its features.
#include "DeviceXml.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace GenApi;
using kelva_test::MemoryPort;

namespace
{

// Runs the same checks on the simulator's description given as plain XML and as a zip, chosen by
// the bool parameter. SetUp builds the description, makes the factory and node map and connects
// the map to a zeroed memory port, so features read 0 until a test writes them. SetRegister plays
// the device's part by changing that memory directly, while the tests act as the client through
// the features.
class CamSimXml : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        xml = kelva::camsim::buildDeviceXml(kelva::camsim::XmlIdentity());
        if (GetParam())
        {
            // This buffer is destroyed at the end of the block, before CreateNodeMap runs on the
            // factory.
            std::vector<uint8_t> zip = kelva::camsim::makeZip("camsim.xml", xml);
            factory = CNodeMapFactory(ContentType_ZippedXml, zip.data(), zip.size());
        }
        else
        {
            factory = CNodeMapFactory(ContentType_Xml, xml.data(), xml.size());
        }
        map = factory.CreateNodeMap("Device", false);
        port.memory.assign(0x200000, 0);
        // A fatal failure in SetUp keeps the test body from running on an unconnected map.
        ASSERT_TRUE(map._Connect(&port, "Device"));
    }
    void SetRegister(const char* registerNode, uint32_t value)
    {
        CRegisterPtr reg(map._GetNode(registerNode));
        port.SetBE32(static_cast<size_t>(reg->GetAddress()), value);
        // The write went past the node map, so cached values that depend on this register have to
        // be dropped by hand.
        map._GetNode(registerNode)->InvalidateNode();
    }

    std::string xml;
    CNodeMapFactory factory;
    CNodeMapRef map;
    MemoryPort port;
};

TEST_P(CamSimXml, EveryValueNodeAnswersOrRefusesCleanly)
{
    NodeList_t nodes;
    map._GetNodes(nodes);
    ASSERT_GT(nodes.size(), 100u);
    int read = 0;
    for (INode* node : nodes)
    {
        IValue* value = dynamic_cast<IValue*>(node);
        // Nodes without a value interface, unreadable ones and categories are passed over.
        if (!value || !IsReadable(node) || node->GetPrincipalInterfaceType() == intfICategory)
            continue;
        try
        {
            value->ToString();
            ++read;
        }
        catch (const PropertyException&)
        {
            // An enumeration whose register holds no entry's value yet.
        }
    }
    // Guards against an empty success in which nearly all nodes were skipped or refused.
    EXPECT_GT(read, 50);
}

TEST_P(CamSimXml, ImageFormatFeaturesFollowTheirLimitsAndLock)
{
    SetRegister("WidthMaxReg", 1024);
    CIntegerPtr width(map._GetNode("Width"));
    EXPECT_EQ(width->GetMax(), 1024);
    EXPECT_EQ(width->GetInc(), 4);
    width->SetValue(640);
    EXPECT_EQ(width->GetValue(), 640);
    // 642 is under the maximum of 1024 but only 2 above the valid 640, so the increment of 4 rules
    // it out.
    EXPECT_THROW(width->SetValue(642), OutOfRangeException);
    CIntegerPtr locked(map._GetNode("TLParamsLocked"));
    locked->SetValue(1);
    EXPECT_FALSE(IsWritable(width.get()));
    locked->SetValue(0);
    EXPECT_TRUE(IsWritable(width.get()));
    CCommandPtr start(map._GetNode("AcquisitionStart"));
    EXPECT_TRUE(IsWritable(start.get()));
    // Passes if it does not throw.
    start->Execute();
}

TEST_P(CamSimXml, ChunkSubtreeHoldsTheChunkFeaturesWithoutThePort)
{
    // The factory has already made the full map in SetUp and is used again here.
    CNodeMapFactory chunks = factory.ExtractSubtree("ChunkDataControl", false);
    CNodeMapRef chunkMap(chunks.CreateNodeMap("Device", false));
    EXPECT_NE(chunkMap._GetNode("ChunkTimestamp"), nullptr);
    EXPECT_NE(chunkMap._GetNode("ChunkFrameID"), nullptr);
    // Width is not reached from the chunk category, so extraction leaves it out.
    EXPECT_EQ(chunkMap._GetNode("Width"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(PlainAndZipped, CamSimXml, ::testing::Values(false, true));

} // namespace
