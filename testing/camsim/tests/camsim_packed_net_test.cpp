// Packed pixel formats of odd widths end to end: the simulator's frames through our GigE Vision
// receiver (gev) and unpacked by our pixel library equal the test pattern in every line. Packed
// images are one continuous bit stream, so a line that ends inside a pair or a byte must not
// shift the lines after it.
#include "PixelFormats.h"
#include "TestBed.h"
#include "q7m_gev.h"

#include <arpa/inet.h>
#include <pelvor/Pelvor.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kelva::camsim;
using namespace kelva::testbed;

namespace
{

constexpr uint8_t kCam = 1;
// Camera registers that the test writes directly through GEVWriteRegister; the receiver's own
// start and stop calls are made separately.
constexpr uint32_t kAcquisitionStart = 0x10014, kAcquisitionStop = 0x10018;

// The result stays in network byte order, just as inet_pton stores it, and goes into CONNECTION
// without any swap.
uint32_t address(const std::string& dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted.c_str(), &a);
    return a.s_addr;
}

// Handed to GEVInit as its callback; it ignores everything, because the test judges only return
// codes and image data.
void quiet(uint8_t, const char*, uint8_t) {}

using Unpack = int (*)(const uint8_t*, size_t, size_t, int, uint8_t*);

// The unpacker is paired with the format by hand, so a new row must name the one that fits its bit
// layout.
struct Case
{
    const char* format;
    uint32_t width, height;
    Unpack unpack;
};

} // namespace

TEST(CamsimPacked, OddWidthsArriveAsOneContinuousBitStream)
{
    // At 17 pixels of Mono12Packed a line takes 25.5 bytes, so the second line begins in the
    // middle of a byte, and all 153 pixels need 229.5 bytes, rounded up to 230. The 20-pixel row
    // is the counterpart: its lines fill exactly 30 bytes.
    const Case cases[] = {
        {"Mono12Packed", 17, 9, UnpackMono12Packed},
        {"Mono12Packed", 19, 6, UnpackMono12Packed},
        {"Polarized00Mono10Packed", 21, 7, UnpackMono10Packed},
        {"Mono10p", 17, 9, UnpackMono10P},
        {"Mono12p", 19, 5, UnpackMono12P},
        {"Mono12Packed", 20, 4, UnpackMono12Packed},
    };
    // One bed for all cases: a busy machine builds network namespaces slowly.
    TestBed bed;
    CameraOptions options;
    options.simulatorArgs = {"--width-increment", "1", "--fps", "20", "--link-speed", "1000"};
    const kelva::testbed::Camera& cam = bed.addCamera(options);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        const PixelFormatInfo format = *pixelFormatByName(c.format);
        // Serves twice: as the size announced to the receiver and as the fill level that each
        // frame must reach.
        const uint32_t payload = uint32_t(imageBytes(format, c.width, c.height));
        bed.restartSimulator(cam, {"--width", std::to_string(c.width), "--height", std::to_string(c.height),
                                   "--pixel-format", c.format});
        CONNECTION conn{};
        conn.IP_CANCam = address(cam.cameraAddress);
        conn.AdapterIP = address(cam.hostAddress);
        conn.AdapterMask = address(cam.subnetMask);
        snprintf(conn.AdapterName, sizeof conn.AdapterName, "%s", cam.hostInterface.c_str());
        ASSERT_EQ(GEVInit(kCam, &conn, quiet, 0, GEV_ACCESS_CONTROL), STATUS_SUCCESS);
        // A frame a busy machine delivers late is still waited for.
        GEV_CHANNEL_PARAM channel{};
        // Read first and then written back, so that only the image wait changes and the other
        // channel parameters keep their values.
        ASSERT_EQ(GEVGetChannelParameter(kCam, &channel), STATUS_SUCCESS);
        channel.image_wait_ms = 20000;
        ASSERT_EQ(GEVSetChannelParameter(kCam, channel), STATUS_SUCCESS);
        ASSERT_EQ(GEVSetPacketResend(kCam, 1), STATUS_SUCCESS);
        ASSERT_EQ(GEVOpenStreamChannel(kCam, 0, 0, 0), STATUS_SUCCESS);
        // The receiver is made ready before the camera is told to start, so the first block's
        // packets already find an open stream channel.
        ASSERT_EQ(GEVAcquisitionStartEx(kCam, 0, payload, 0, 0, 0), STATUS_SUCCESS);
        uint32_t one = 1;
        ASSERT_EQ(GEVWriteRegister(kCam, kAcquisitionStart, 1, &one), STATUS_SUCCESS);
        for (int frame = 0; frame < 3; ++frame)
        {
            std::vector<uint8_t> packed(payload + 64, 0);
            GEV_IMAGE_HEADER header{};
            ASSERT_EQ(GEVGetImageBuffer(kCam, &header, packed.data()), STATUS_SUCCESS) << "frame " << frame;
            EXPECT_EQ(header.pixel_format, format.code);
            EXPECT_EQ(header.width, c.width);
            EXPECT_EQ(header.padding_x, 0) << "the leader announces no line padding";
            EXPECT_EQ(header.missing_packets, 0u);
            EXPECT_EQ(header.fill_level, payload);
            // One 16-bit element per pixel; the cast below is needed only because the unpackers
            // take a byte pointer.
            std::vector<uint16_t> pixels(size_t(c.width) * c.height);
            ASSERT_EQ(
                c.unpack(packed.data(), c.width, c.height, 0, reinterpret_cast<uint8_t*>(pixels.data())),
                PELVOR_OK);
            // Only the first mismatch is printed in full, since one shifted line would otherwise
            // flood the log. The expected value uses the block id from the header, so the check
            // holds whichever block the receiver delivers.
            size_t wrong = 0;
            for (uint32_t y = 0; y < c.height; ++y)
                for (uint32_t x = 0; x < c.width; ++x)
                    if (pixels[size_t(y) * c.width + x] !=
                        patternValue(x, y, header.block_id, 0, format.valueBits))
                    {
                        if (wrong++ == 0)
                            ADD_FAILURE()
                                << "block " << header.block_id << ": first wrong pixel (" << x << "," << y
                                << ") = " << pixels[size_t(y) * c.width + x] << ", expected "
                                << patternValue(x, y, header.block_id, 0, format.valueBits);
                    }
            EXPECT_EQ(wrong, 0u);
        }
        // Stops in the reverse order of the start, camera before receiver; closing then frees kCam
        // for the next case's GEVInit.
        ASSERT_EQ(GEVWriteRegister(kCam, kAcquisitionStop, 1, &one), STATUS_SUCCESS);
        EXPECT_EQ(GEVAcquisitionStopEx(kCam, 0), STATUS_SUCCESS);
        EXPECT_EQ(GEVClose(kCam), STATUS_SUCCESS);
    }
}
