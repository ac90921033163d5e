// The simulator against an independent GigE Vision host (Debian's aravis-tools, run as a peer).
#include "TestBed.h"

#include <gtest/gtest.h>

#include <regex>

using namespace kelva::testbed;

namespace
{
CameraOptions withArgs(std::vector<std::string> args, int mtu = 1500)
{
    CameraOptions o;
    o.mtu = mtu;
    o.simulatorArgs = std::move(args);
    return o;
}

long statistic(const std::string& output, const std::string& name)
{
    std::smatch m;
    if (!std::regex_search(output, m, std::regex(name + R"(\s*=\s*(\d+))")))
        return -1;
    return std::stol(m[1]);
}

std::string run(const std::vector<std::string>& argv)
{
    std::string out;
    const int rc = TestBed::run(argv, &out);
    EXPECT_EQ(rc, 0) << out;
    return out;
}
} // namespace

TEST(CamsimInterop, ToolDiscoversControlsAndDownloadsXml)
{
    std::string expectedXml;
    ASSERT_EQ(TestBed::run({defaultCamsimPath(), "--print-xml"}, &expectedXml), 0);
    for (bool zipped : {false, true})
    {
        SCOPED_TRACE(zipped ? "zipped XML" : "plain XML");
        TestBed bed;
        const Camera& cam = bed.addCamera(withArgs(zipped ? std::vector<std::string>{"--zip-xml"}
                                                          : std::vector<std::string>{}));
        EXPECT_NE(run({"arv-tool-0.8"}).find("Kelva-CamSim-"), std::string::npos);
        EXPECT_NE(run({"arv-tool-0.8"}).find("(" + cam.cameraAddress + ")"), std::string::npos);
        run({"arv-tool-0.8", "-a", cam.cameraAddress, "control", "Width=320"});
        EXPECT_NE(run({"arv-tool-0.8", "-a", cam.cameraAddress, "control", "Width"}).find("Width = 320"),
                  std::string::npos);
        std::string xml = run({"arv-tool-0.8", "-a", cam.cameraAddress, "genicam"});
        // The tool prints the document followed by one line break of its own.
        ASSERT_FALSE(xml.empty());
        ASSERT_EQ(xml.back(), '\n');
        xml.pop_back();
        EXPECT_EQ(xml, expectedXml);
    }
}

// The peer's receiver runs on whatever the machine has to spare: a busy machine makes it miss
// frames however well the camera behaves. The simulator is paced to a gigabit wire, and the
// tests assert what the peer's statistics prove about the camera (frames arrive whole, sizes
// match, resend requests are answered), not that the peer kept up. Packets a busy peer misses
// are asked for again, but their resends may come after it gave up on the frame, or after the
// camera dropped the block (a "packet unavailable" answer the peer counts as an error packet):
// only the test with lost packets checks that resends arrive.
TEST(CamsimInterop, CameraTestReceivesFramesAtBothMtus)
{
    for (int mtu : {1500, 9000})
    {
        SCOPED_TRACE("MTU " + std::to_string(mtu));
        TestBed bed;
        bed.addCamera(withArgs({"--width", "1024", "--height", "768", "--fps", "30", "--link-speed", "1000"}, mtu));
        const std::string out = run({"arv-camera-test-0.8", "--duration=2", "-i", std::to_string(mtu)});
        EXPECT_GT(statistic(out, "n_completed_buffers"), 0) << out;
        EXPECT_EQ(statistic(out, "n_size_mismatch_errors"), 0) << out;
        EXPECT_GT(statistic(out, "n_transferred_bytes"), 0) << out;
    }
}

TEST(CamsimInterop, ResendRepairsOnePercentLoss)
{
    TestBed bed;
    const Camera& cam =
        bed.addCamera(withArgs({"--width", "640", "--height", "480", "--fps", "30", "--link-speed", "1000"}));
    bed.dropStreamPackets(cam, 1.0);
    const std::string out = run({"arv-camera-test-0.8", "--duration=3"});
    EXPECT_GT(statistic(out, "n_completed_buffers"), 0) << out;
    EXPECT_EQ(statistic(out, "n_size_mismatch_errors"), 0) << out;
    // 1 % of some 20 000 packets are lost: the peer asks for them and the camera sends them.
    EXPECT_GT(statistic(out, "n_resend_requests"), 0) << out;
    EXPECT_GT(statistic(out, "n_resent_packets"), 0) << out;
}
