// The simulator driven through our GenApi layer: its XML loaded into a node map over a GVCP port,
// and its events read back through the GigE Vision event adapter.
#include "GvcpPort.h"

#include "TestBed.h"

#include <GenApi/EventAdapter.h>
#include <gtest/gtest.h>

using namespace GenApi;
using namespace kelva::camsim;
using namespace kelva::camsim::testing;
using namespace kelva::testbed;

namespace
{

// Construction downloads the XML, builds the node map from it, connects the port and attaches the
// event adapter, in that order. Feature access then goes through the port to the client, while
// events arrive on a socket of their own. Members are destroyed in reverse order, so the adapter
// and the map go before the port and client they use.
struct SimulatorNodeMap
{
    explicit SimulatorNodeMap(const kelva::testbed::Camera& camera)
        : cam(camera), client(camera.cameraAddress), port(client), messages(camera.hostAddress)
    {
        const std::string xml = downloadXml(client);
        CNodeMapFactory factory(ContentType_Xml, xml.data(), xml.size());
        map = factory.CreateNodeMap();
        // Feature access needs a connected port, so a failure here ends the construction.
        if (!map._Connect(&port, "Device"))
            throw std::runtime_error("cannot connect the port");
        adapter.AttachNodeMap(map._Ptr);
    }
    CIntegerPtr integer(const char* name) { return CIntegerPtr(map._GetNode(name)); }
    CEnumerationPtr enumeration(const char* name) { return CEnumerationPtr(map._GetNode(name)); }
    CCommandPtr command(const char* name) { return CCommandPtr(map._GetNode(name)); }

    // Waits for the event `eventId`, acknowledges it and hands it to the event adapter; returns
    // the request as received.
    std::vector<uint8_t> deliverEvent(uint16_t eventId)
    {
        // The 3 s apply to each wait: a datagram of another event starts them anew.
        while (auto d = messages.receive(3000))
        {
            // 24 bytes are the 8-byte GVCP header and the smaller, 16-byte event header; the event
            // id is at offset 10. Other events are passed over without an acknowledgement.
            if (d->size() < 24 || getU16(&(*d)[10]) != eventId)
                continue;
            std::vector<uint8_t> ack(8, 0);
            // The acknowledgement's command is the request's plus one, and it repeats the request
            // id so that the camera can match the two.
            putU16(&ack[2], uint16_t(getU16(&(*d)[2]) + 1));
            putU16(&ack[6], getU16(&(*d)[6]));
            messages.sendTo(ack, cam.cameraAddress, 20203);
            adapter.DeliverMessage(d->data(), uint32_t(d->size()));
            return *d;
        }
        ADD_FAILURE() << "no event " << eventId;
        return {};
    }

    // Only referred to: the test bed that owns the camera must outlive this object.
    const kelva::testbed::Camera& cam;
    GvcpClient client;
    GvcpPort port;
    UdpSocket messages;
    CNodeMapRef map;
    CEventAdapterGEV adapter;
};

} // namespace

TEST(CamsimGenApi, EventDataReadsBackThroughTheEventAdapter)
{
    TestBed bed;
    const kelva::testbed::Camera& cam = bed.addCamera();
    SimulatorNodeMap s(cam);
    // The node map writes through this same client, so taking the privilege here covers every
    // feature write below.
    ASSERT_EQ(s.client.write(reg::Ccp, reg::CcpControl), gvcp::Success);
    s.integer("GevMCDA")->SetValue(cam.hostAddressValue);
    s.integer("GevMCTT")->SetValue(200);
    // Events have to go to the socket that deliverEvent reads and answers from.
    s.integer("GevMCPHostPort")->SetValue(s.messages.port());
    s.integer("Width")->SetValue(64);
    s.integer("Height")->SetValue(8);
    s.enumeration("AcquisitionMode")->FromString("SingleFrame");
    for (const char* event : {"Test", "FrameEnd"})
    {
        s.enumeration("EventSelector")->FromString(event);
        s.enumeration("EventNotification")->FromString("On");
    }

    // Runs on across both passes: the event carries 1 in the first and 2 in the second.
    int64_t testCounter = 0;
    for (bool extended : {false, true})
    {
        SCOPED_TRACE(extended ? "extended ids" : "16-bit ids");
        CBooleanPtr(s.map._GetNode("GevGVSPExtendedIDMode"))->SetValue(extended);
        const size_t item = 8;                    // the item starts after the GVCP header
        const size_t header = extended ? 24 : 16; // the event item's own header

        s.command("TestEventGenerate")->Execute();
        const auto test = s.deliverEvent(reg::EventIdTest);
        // 8 + 16 + 4 = 28 bytes with 16-bit ids, 8 + 24 + 4 = 36 with extended ones.
        ASSERT_EQ(test.size(), item + header + 4);
        EXPECT_EQ(s.integer("EventTestData")->GetValue(), ++testCounter);

        s.command("AcquisitionStart")->Execute();
        const auto end = s.deliverEvent(reg::EventIdFrameEnd);
        ASSERT_EQ(end.size(), item + header + 8);
        // The block id is 64 bits at offset 16 with extended ids, or 16 bits at offset 14 without.
        const uint64_t blockId = extended ? getU64(&end[item + 8]) : getU16(&end[item + 6]);
        // Without this, a block id and a feature that both read 0 would pass the comparison below.
        EXPECT_NE(blockId, 0u);
        EXPECT_EQ(uint64_t(s.integer("EventFrameEndFrameID")->GetValue()), blockId);
        // Ends the acquisition before the next pass changes the id mode.
        s.command("AcquisitionStop")->Execute();
    }
}
