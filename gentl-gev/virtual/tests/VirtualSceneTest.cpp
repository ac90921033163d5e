// The virtual camera's scene, drawing and count parsing, on the classes.
#include "GenTLEvent.h"
#include "VirtualDataStream.h"
#include "VirtualInterface.h"
#include "VirtualScene.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

using namespace GenTLCore::Kelva;

// Runs ParseVirtualCameraCount over accepted, rejected and capped text. Leading digits count and
// the rest is dropped, so "7abc" gives 7, and one leading space or plus sign is accepted. Empty
// text is a silent 0, while text with no usable number gives 0 with a warning.
TEST(VirtualCameraCount, LeadingDigitsHeldToFifty)
{
    struct Case
    {
        const char* text;
        uint32_t count;
        // True when the parser must fill the warning string, which happens for unusable text and
        // for counts cut down to 50, but not for 50 itself. 4294967297 is 2^32 + 1, so a parser
        // that let it wrap in 32 bits would return 1 instead of 50.
        bool warns;
    } cases[] = {
        {"", 0, false},     {"0", 0, false},          {"2", 2, false},
        {"7abc", 7, false}, {" 4", 4, false},         {"+5", 5, false},
        {"50", 50, false},  {"abc", 0, true},         {"-3", 0, true},
        {"51", 50, true},   {"4294967297", 50, true}, {"99999999999999999999999999", 50, true},
    };
    for (const Case& c : cases)
    {
        std::string warning;
        EXPECT_EQ(ParseVirtualCameraCount(c.text, &warning), c.count) << c.text;
        EXPECT_EQ(!warning.empty(), c.warns) << c.text << ": " << warning;
    }
    // A null text counts as zero, and the warning pointer may be left out.
    EXPECT_EQ(ParseVirtualCameraCount(nullptr), 0u);
}

namespace
{

// One checkpoint on the ball's path: the frame number, the position expected in that frame's
// record, and whether that frame carries a colour change.
struct Step
{
    uint64_t frame, x, y;
    bool colourChange;
};

} // namespace

// The ball's path with the initial scene: one pixel per frame, bounces at 321, 360, 681 and 720,
// then the same path again.
TEST(VirtualScene, PathAndBounces)
{
    SharedDeviceInfo scene;
    scene.StartAcquisition();
    // Entries must be in ascending frame order, because the loop below compares only the entry at
    // next and moves on after a match. The ball starts one step before (2, 41), so frame 320 puts
    // y at 360, the lowest position for a 40 pixel ball in 400 lines. Frame 321 then turns it to
    // 359 and flags the colour change, one frame after the edge is reached.
    const Step expected[] = {
        {1, 2, 41, false},      {2, 3, 42, false},      {320, 321, 360, false}, {321, 322, 359, true},
        {322, 323, 358, false}, {359, 360, 321, false}, {360, 359, 320, true},  {680, 39, 0, false},
        {681, 38, 1, true},     {719, 0, 39, false},    {720, 1, 40, true},     {721, 2, 41, false},
        {1041, 322, 359, true}, {1080, 359, 320, true}, {1401, 38, 1, true},    {1440, 1, 40, true},
    };
    size_t next = 0;
    uint64_t changes = 0;
    for (uint64_t frame = 1; frame <= 1440; ++frame)
    {
        AcquiredSceneConfig_ record;
        ASSERT_TRUE(scene.AdvanceFrame(record));
        // 360 is the image size 400 minus the ball size 40, so the ball is wholly inside the image
        // in every frame and not just at the checkpoints.
        EXPECT_LE(record.ball_x, 360u);
        EXPECT_LE(record.ball_y, 360u);
        // Changes are counted over all 1440 frames, so a stray flag between two checkpoints still
        // breaks the total of 8.
        changes += record.colour_change ? 1 : 0;
        if (next < std::size(expected) && expected[next].frame == frame)
        {
            SCOPED_TRACE(frame);
            EXPECT_EQ(record.ball_x, expected[next].x);
            EXPECT_EQ(record.ball_y, expected[next].y);
            EXPECT_EQ(record.colour_change, expected[next].colourChange);
            EXPECT_EQ(record.width, 400u);
            EXPECT_EQ(record.height, 400u);
            EXPECT_EQ(record.ball_size, 40u);
            ++next;
        }
    }
    // Proves that every checkpoint was reached; a skipped or misordered entry would leave next
    // short of the end without failing any comparison inside the loop.
    EXPECT_EQ(next, std::size(expected));
    EXPECT_EQ(changes, 8u); // four bounces per period, nothing else
}

// Commands given between two AdvanceFrame calls show up in the next record. The test follows one
// ball from (2, 41), so each expected position depends on the steps before it.
TEST(VirtualScene, CommandsAndStoppedBall)
{
    SharedDeviceInfo scene;
    AcquiredSceneConfig_ record;
    EXPECT_FALSE(scene.AdvanceFrame(record)) << "no frame before acquisition starts";
    scene.StartAcquisition();
    ASSERT_TRUE(scene.AdvanceFrame(record));
    // A stopped ball still yields frames: the position stays at (2, 41) while the requested colour
    // change is delivered in the next record and then cleared.
    scene.StopBall();
    scene.ChangeColor();
    ASSERT_TRUE(scene.AdvanceFrame(record));
    EXPECT_EQ(record.ball_x, 2u);
    EXPECT_EQ(record.ball_y, 41u);
    EXPECT_TRUE(record.colour_change);
    ASSERT_TRUE(scene.AdvanceFrame(record));
    EXPECT_EQ(record.ball_x, 2u);
    EXPECT_FALSE(record.colour_change) << "a colour change is used once";
    scene.PlayBall();
    // Direction is set per axis, so both commands are needed to send the ball back along its
    // diagonal from (2, 41) to (1, 40).
    scene.GoLeft();
    scene.GoUp();
    ASSERT_TRUE(scene.AdvanceFrame(record));
    EXPECT_EQ(record.ball_x, 1u);
    EXPECT_EQ(record.ball_y, 40u);
    // The first of these two frames takes x from 1 to 0. The second turns the ball at the border
    // and steps it back to 1, so x reads the same as before but the colour change is set.
    ASSERT_TRUE(scene.AdvanceFrame(record));
    ASSERT_TRUE(scene.AdvanceFrame(record));
    EXPECT_EQ(record.ball_x, 1u) << "the left border turns the ball right before the step at x 0";
    EXPECT_TRUE(record.colour_change);
    scene.StopAcquisition();
    EXPECT_FALSE(scene.AdvanceFrame(record));
}

// After 200 frames x is 201. At width 100 the largest x is 100 - 40 = 60, so the next frame brings
// the ball back to that edge, turns it and steps to 59, which also counts as a bounce with a
// colour change.
TEST(VirtualScene, ShrinkingTheImageClampsTheBall)
{
    SharedDeviceInfo scene;
    scene.StartAcquisition();
    AcquiredSceneConfig_ record;
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(scene.AdvanceFrame(record));
    EXPECT_EQ(record.ball_x, 201u);
    ASSERT_TRUE(scene.SetWidth(100));
    ASSERT_TRUE(scene.AdvanceFrame(record));
    EXPECT_EQ(record.width, 100u);
    EXPECT_EQ(record.ball_x, 59u);
    EXPECT_TRUE(record.colour_change);
}

// Width and height accept 100 to 800 and refuse other values with false, keeping the old size. The
// frame rate is instead clamped to 1 to 200, and an unsupported pixel format is ignored without a
// return value to check.
TEST(VirtualScene, SizesRateAndFormatLimits)
{
    SharedDeviceInfo scene;
    EXPECT_EQ(scene.GetWidth(), 400u);
    EXPECT_EQ(scene.GetHeight(), 400u);
    EXPECT_EQ(scene.GetFrameRate(), 20.0);
    EXPECT_EQ(scene.GetIntensityPixelFormat(), kPfncRGB8);
    EXPECT_EQ(scene.GetPayloadSize(), 10240008u);
    for (uint64_t bad : {0ull, 39ull, 99ull, 801ull, 1600ull, 0xFFFFFFFFull})
    {
        EXPECT_FALSE(scene.SetWidth(bad)) << bad;
        EXPECT_FALSE(scene.SetHeight(bad)) << bad;
    }
    EXPECT_EQ(scene.GetWidth(), 400u);
    EXPECT_EQ(scene.GetHeight(), 400u);
    EXPECT_TRUE(scene.SetWidth(100));
    EXPECT_TRUE(scene.SetHeight(800));
    EXPECT_EQ(scene.GetWidth(), 100u);
    EXPECT_EQ(scene.GetHeight(), 800u);

    struct Rate
    {
        double in, out;
    } rates[] = {{0.0, 1.0},     {-5.0, 1.0},     {0.5, 1.0},  {3.0, 3.0},
                 {200.0, 200.0}, {1000.0, 200.0}, {1e9, 200.0}};
    for (const Rate& r : rates)
    {
        scene.SetFrameRate(r.in);
        EXPECT_EQ(scene.GetFrameRate(), r.out) << r.in;
    }
    // NaN compares false with every number, so it can slip through a plain range check. The loop
    // left the rate at 200, so reading 1.0 here shows that NaN was mapped to the lower limit and
    // not merely ignored.
    scene.SetFrameRate(std::nan(""));
    EXPECT_EQ(scene.GetFrameRate(), 1.0);

    scene.SetIntensityPixelFormat(kPfncMono8);
    EXPECT_EQ(scene.GetIntensityPixelFormat(), kPfncMono8);
    // Mono8 was selected first because it differs from the initial RGB8; reading it back shows
    // that an unknown format keeps the current choice and does not fall back to the default.
    scene.SetIntensityPixelFormat(0x12345678);
    EXPECT_EQ(scene.GetIntensityPixelFormat(), kPfncMono8);
    scene.SetIntensityPixelFormat(kPfncRGBa8);
    EXPECT_EQ(scene.GetIntensityPixelFormat(), kPfncRGBa8);
    scene.SetIntensityPixelFormat(kPfncRGB8);
    EXPECT_EQ(scene.GetIntensityPixelFormat(), kPfncRGB8);
}

// Checks every cell of the 40 by 40 pattern. Two groups of rows hold three coloured stripes, the
// rows between them hold letters in the colour passed in, and all other cells return 1, which the
// drawing code leaves as a zero pixel.
TEST(VirtualScene, LogoLookup)
{
    const uint32_t colour = 0xABCDEF;
    for (int row = 0; row < 40; ++row)
        for (int column = 0; column < 40; ++column)
        {
            const uint32_t v = GetColorOnIndex(row, column, colour);
            const bool stripe = (row >= 8 && row <= 13) || (row >= 28 && row <= 33);
            const bool band = row >= 15 && row <= 26 && column >= 1 && column <= 38;
            if (stripe)
                EXPECT_EQ(v, column <= 12 ? 0x33CC33u : (column <= 25 ? 0xFFFFFFu : 0x0024D2u))
                    << row << "," << column;
            else if (band)
                EXPECT_TRUE(v == colour || v == 1u) << row << "," << column;
            else
                EXPECT_EQ(v, 1u) << row << "," << column;
        }
    // The exact letter shapes are not pinned down. Of the 12 * 38 = 456 cells in the band, more
    // than 50 but not all must carry the colour, which rules out both an empty band and a solid
    // one.
    int strokes = 0;
    for (int row = 15; row <= 26; ++row)
        for (int column = 1; column <= 38; ++column)
            strokes += GetColorOnIndex(row, column, colour) == colour ? 1 : 0;
    EXPECT_GT(strokes, 50) << "the text band shows letters";
    EXPECT_LT(strokes, 12 * 38);
}

namespace
{

struct Frame
{
    // Filled with 0xAB so that untouched bytes differ from cleared ones, which are 0. The vector
    // is built with parentheses because braces would make a list of two elements instead of a size
    // and a fill value.
    std::vector<unsigned char> bytes = std::vector<unsigned char>(kVirtualPayloadSize, 0xAB);
};

// Builds a record by hand so that drawing can be tested without a running scene. With mono and
// alpha both false the image has three bytes per pixel. The fancy_ball flag is left alone, so a
// test that needs it sets it afterwards.
AcquiredSceneConfig_ Record(uint64_t width, uint64_t height, uint64_t x, uint64_t y, bool mono, bool alpha)
{
    AcquiredSceneConfig_ r;
    r.width = width;
    r.height = height;
    r.ball_size = 40;
    r.ball_x = x;
    r.ball_y = y;
    r.mono = mono;
    r.alpha = alpha;
    return r;
}

} // namespace

// Draws the same 40 pixel ball at x 10, y 20 in each format and probes pixels on and just outside
// its edges. The returned size is width * height * bytes per pixel, for example 400 * 400 * 3 =
// 480000.
TEST(VirtualScene, DrawsEachFormat)
{
    struct Case
    {
        bool mono, alpha;
        uint64_t bpp, size;
    } cases[] = {{false, false, 3, 480000}, {true, false, 1, 160000}, {false, true, 4, 640000}};
    const uint32_t colour = kVirtualColours[4]; // R byte 0
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bpp);
        Frame frame;
        const AcquiredSceneConfig_ r = Record(400, 400, 10, 20, c.mono, c.alpha);
        EXPECT_EQ(FillMainPayload(frame.bytes.data(), r, colour, 1), c.size);
        auto at = [&](uint64_t row, uint64_t column)
        { return frame.bytes.data() + (row * 400 + column) * c.bpp; };
        // Outside the ball: cleared.
        EXPECT_EQ(at(0, 0)[0], 0);
        EXPECT_EQ(at(20 + 40, 10)[0], 0);
        EXPECT_EQ(at(20, 9)[0], 0);
        // Past the cleared area: untouched.
        EXPECT_EQ(frame.bytes[kVirtualClearSize], 0xAB);
        // The four-byte format paints the whole ball in one colour and does not use the logo
        // pattern, so the first, a middle and the last rows and columns must all match. The fourth
        // byte stays 0.
        if (c.alpha)
        {
            for (uint64_t row : {20u, 35u, 59u})
                for (uint64_t column : {10u, 30u, 49u})
                {
                    const unsigned char* p = at(row, column);
                    EXPECT_EQ(p[0], 0x00);
                    EXPECT_EQ(p[1], 0x33);
                    EXPECT_EQ(p[2], 0xFF);
                    EXPECT_EQ(p[3], 0x00);
                }
            continue;
        }
        const uint32_t stripes[3] = {0x33CC33, 0xFFFFFF, 0x0024D2};
        // First column of each stripe, offset by the ball's x of 10. The rows below are likewise
        // the first and last of both stripe groups, offset by the ball's y of 20.
        const uint64_t columns[3] = {10 + 0, 10 + 13, 10 + 26};
        for (uint64_t row : {20u + 8, 20u + 13, 20u + 28, 20u + 33})
            for (int s = 0; s < 3; ++s)
            {
                const unsigned char* p = at(row, columns[s]);
                // The lowest byte of the colour value is stored first: 0x0024D2 becomes D2, 24,
                // 00. The one-byte format keeps just that lowest byte.
                EXPECT_EQ(p[0], stripes[s] & 0xFF);
                if (!c.mono)
                {
                    EXPECT_EQ(p[1], (stripes[s] >> 8) & 0xFF);
                    EXPECT_EQ(p[2], (stripes[s] >> 16) & 0xFF);
                }
            }
        EXPECT_EQ(at(20 + 7, 10)[0], 0);
        EXPECT_EQ(at(20 + 14, 10)[0], 0);
    }
}

// A ball past the image's right or bottom edge (possible only for a stopped ball when the image
// shrinks) is cut at the edge: nothing wraps into the next line or lands outside the image.
TEST(VirtualScene, DrawingStaysInsideTheImage)
{
    Frame frame;
    // The ball would cover columns 90 to 129 and rows 95 to 134 of a 100 by 100 image. Its first
    // striped row, 8, falls on image row 103, so an uncut write would land past the 30000 image
    // bytes, where the next loop expects zeros.
    const AcquiredSceneConfig_ r = Record(100, 100, 90, 95, false, false);
    const uint64_t size = FillMainPayload(frame.bytes.data(), r, kVirtualColours[0], 1);
    EXPECT_EQ(size, 30000u);
    for (uint64_t i = size; i < kVirtualClearSize; ++i)
        ASSERT_EQ(frame.bytes[i], 0) << i;
    for (uint64_t row = 0; row < 100; ++row)
        for (uint64_t column = 0; column < 90; ++column)
            ASSERT_EQ(frame.bytes[(row * 100 + column) * 3], 0) << row << "," << column;

    // A size the drawing code cannot accept is reported as 0 bytes, and the memory from
    // kVirtualClearSize on must stay untouched in that case too.
    const AcquiredSceneConfig_ tooLarge = Record(1600, 1600, 0, 0, false, true);
    Frame other;
    EXPECT_EQ(FillMainPayload(other.bytes.data(), tooLarge, kVirtualColours[0], 1), 0u);
    EXPECT_EQ(other.bytes[kVirtualClearSize], 0xAB);
}

TEST(VirtualScene, FancyBallIsACheckerboardThatAlternates)
{
    Frame even;
    Frame odd;
    // The four-byte format is used because its ball is solid, so any gap comes from the
    // checkerboard and not from the logo. At position (0, 0) image and ball coordinates are the
    // same.
    AcquiredSceneConfig_ r = Record(400, 400, 0, 0, false, true);
    r.fancy_ball = true;
    FillMainPayload(even.bytes.data(), r, kVirtualColours[0], 2);
    FillMainPayload(odd.bytes.data(), r, kVirtualColours[0], 3);
    for (uint64_t row = 0; row < 40; ++row)
        for (uint64_t column = 0; column < 40; ++column)
        {
            const bool drawnEven = even.bytes[(row * 400 + column) * 4 + 2] != 0;
            const bool drawnOdd = odd.bytes[(row * 400 + column) * 4 + 2] != 0;
            EXPECT_NE(drawnEven, drawnOdd);
            // Squares are 4 by 4 pixels, and the parity of the last argument picks which half is
            // drawn. Row 5, column 9 gives 1 + 2 = 3, so that pixel is drawn for 3 and left blank
            // for 2.
            EXPECT_EQ(drawnEven, ((row / 4 + column / 4) % 2) == 0);
        }
}

// The engine never drops a buffer it cannot use: a scheduled buffer smaller than a frame goes
// back to the framework and the delivery side learns that the engine failed.
TEST(VirtualEngine, TooSmallBufferIsReturnedAndTheFailureReported)
{
    GenTLCore::SharedPointer<SharedDeviceInfo> scene(new SharedDeviceInfo());
    scene->SetFrameRate(200);
    GenTLCore::SharedPointer<StreamTagKVC> tag(new StreamTagKVC("KVC Kelva Virtual - 1"));
    GenTLDataStreamKVC stream(tag, scene);
    stream.PostConstruct();
    GenTLCore::SharedPointer<GenTLCore::GenTLEvent> errorEvent;
    ASSERT_EQ(stream.GetEventToRegister(GenTL::EVENT_ERROR, errorEvent), 0);
    ASSERT_EQ(errorEvent->Open(), 0); // as the consumer's registration does
    std::vector<unsigned char> smallMemory(1000);
    // The unique_ptr keeps ownership; the stream works with the raw pointer until it hands it
    // back. The memory is declared first so that it outlives the buffer using it.
    std::unique_ptr<GenTLCore::GenTLBuffer> small(
        stream.CreateBuffer(smallMemory.data(), smallMemory.size(), nullptr, false));
    std::vector<unsigned char> goodMemory(kVirtualPayloadSize);
    std::unique_ptr<GenTLCore::GenTLBuffer> good(
        stream.CreateBuffer(goodMemory.data(), goodMemory.size(), nullptr, false));

    stream.ArmAcquisitionEngine();
    // The small buffer is queued first so that the engine meets it before the usable one. Frames
    // begin only with StartAcquisition, after both are in the queue.
    stream.ScheduleBufferForAcquisition(small.get());
    stream.ScheduleBufferForAcquisition(good.get());
    scene->StartAcquisition();
    GenTLCore::GenTLBuffer* delivered = nullptr;
    // WaitForBuffer returns 0 with a buffer, 1 after an abort and 2 when the engine has failed; in
    // the last case the buffer pointer stays null.
    EXPECT_EQ(stream.WaitForBuffer(delivered), 2) << "the delivery side is told the engine failed";
    EXPECT_EQ(delivered, nullptr);
    std::vector<char> text(1024, '\0');
    // Passed in as the capacity of text and read afterwards as the length of the message.
    size_t size = text.size();
    ASSERT_EQ(errorEvent->GetData(text.data(), &size, 0), 0) << "the failure is reported on the error event";
    EXPECT_NE(std::string(text.data(), size).find("smaller than the payload size"), std::string::npos);
    stream.AbortAcquisitionEngine();
    std::vector<GenTLCore::GenTLBuffer*> released;
    stream.ReleaseScheduledBuffers(released);
    ASSERT_EQ(released.size(), 2u) << "no buffer is lost";
    EXPECT_EQ(released[0], small.get());
    EXPECT_EQ(released[1], good.get());

    // Armed again with a usable buffer, the engine delivers frames.
    scene->StopAcquisition();
    stream.ArmAcquisitionEngine();
    stream.ScheduleBufferForAcquisition(good.get());
    scene->StartAcquisition();
    EXPECT_EQ(stream.WaitForBuffer(delivered), 0);
    EXPECT_EQ(delivered, good.get());
    uint64_t frame = 0;
    EXPECT_EQ(delivered->GetFrameID(frame), 0);
    EXPECT_EQ(frame, 1u);
    stream.AbortAcquisitionEngine();
    stream.ReleaseScheduledBuffers(released);
    // The good buffer was already delivered, so nothing is left to return. The vector still held
    // the two pointers from the first release, so this also shows that the call replaces its
    // contents.
    EXPECT_TRUE(released.empty());
}

// Stopping the camera (not the stream) keeps the delivery side waiting; aborting ends the wait.
TEST(VirtualEngine, AbortEndsAWaitingDelivery)
{
    GenTLCore::SharedPointer<SharedDeviceInfo> scene(new SharedDeviceInfo());
    scene->SetFrameRate(200);
    GenTLCore::SharedPointer<StreamTagKVC> tag(new StreamTagKVC("KVC Kelva Virtual - 1"));
    GenTLDataStreamKVC stream(tag, scene);
    // Acquisition is never started and no buffer is queued, so only the abort can end the wait.
    stream.ArmAcquisitionEngine();
    int32_t status = -1;
    std::thread waiter(
        [&]
        {
            GenTLCore::GenTLBuffer* delivered = nullptr;
            status = stream.WaitForBuffer(delivered);
        });
    // The abort may run before or after the waiter has entered WaitForBuffer, and the result must
    // be 1 either way, so an early abort has to be remembered. Joining before the read makes the
    // status visible to this thread.
    stream.AbortAcquisitionEngine();
    waiter.join();
    EXPECT_EQ(status, 1);
}

// Buffers handed back after a stop: unfilled ones first, then filled but undelivered ones.
TEST(VirtualEngine, ReleaseReturnsUnfilledBeforeFilled)
{
    GenTLCore::SharedPointer<SharedDeviceInfo> scene(new SharedDeviceInfo());
    scene->SetFrameRate(200);
    GenTLCore::SharedPointer<StreamTagKVC> tag(new StreamTagKVC("KVC Kelva Virtual - 1"));
    GenTLDataStreamKVC stream(tag, scene);
    std::vector<unsigned char> memoryA(kVirtualPayloadSize), memoryB(kVirtualPayloadSize);
    std::unique_ptr<GenTLCore::GenTLBuffer> a(
        stream.CreateBuffer(memoryA.data(), memoryA.size(), nullptr, false));
    std::unique_ptr<GenTLCore::GenTLBuffer> b(
        stream.CreateBuffer(memoryB.data(), memoryB.size(), nullptr, false));
    stream.ArmAcquisitionEngine();
    stream.ScheduleBufferForAcquisition(a.get());
    scene->StartAcquisition();
    // Bounded wait for the engine to fill A; nothing is timed.
    for (int i = 0; i < 5000 && !a->HasNewData(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(a->HasNewData());
    scene->StopAcquisition();
    // B is queued after the camera has stopped, so it stays unfilled, while A is full but was
    // never fetched with WaitForBuffer. B must therefore come back first although A was scheduled
    // earlier.
    stream.ScheduleBufferForAcquisition(b.get());
    stream.AbortAcquisitionEngine();
    std::vector<GenTLCore::GenTLBuffer*> released;
    stream.ReleaseScheduledBuffers(released);
    ASSERT_EQ(released.size(), 2u);
    EXPECT_EQ(released[0], b.get());
    EXPECT_EQ(released[1], a.get());
}
