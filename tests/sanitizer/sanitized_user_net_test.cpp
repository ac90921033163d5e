// A user's AddressSanitizer program streams frames of every size class over the kit's libraries:
// frames of at least 2 MiB that are no multiple of 2 MiB included (the producer's buffer
// memory is aligned for huge pages).
#include "TestBed.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using namespace kelva::testbed;

struct FrameCase
{
    const char* name;
    const char* width;
    const char* height;
    const char* pixelFormat;
};

const FrameCase kFrames[] = {
    {"Exactly2MiB_Mono8_2048x1024", "2048", "1024", "Mono8"},
    {"Mono8_1920x1200", "1920", "1200", "Mono8"},
    {"Mono16_1920x1080", "1920", "1080", "Mono16"},
};

void PrintTo(const FrameCase& c, std::ostream* out)
{
    *out << c.name;
}

class SanitizedUserProgram : public ::testing::TestWithParam<FrameCase>
{
};

TEST_P(SanitizedUserProgram, StartsAnAcquisitionAndGrabs)
{
    const FrameCase& c = GetParam();
    TestBed bed;
    CameraOptions options;
    options.simulatorArgs = {"--width",        c.width,       "--height",     c.height,
                             "--width-max",    c.width,       "--height-max", c.height,
                             "--pixel-format", c.pixelFormat, "--fps",        "5"};
    const Camera& camera = bed.addCamera(options);
    // The library's objects left at exit are no finding of this test.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions = (asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
    std::string output;
    const int status = TestBed::run(
        {"env", "ASAN_OPTIONS=" + asanOptions, KELVA_ASAN_GRAB_PROGRAM, camera.mac, "3"}, &output);
    ASSERT_EQ(0, status) << output;
    EXPECT_NE(std::string::npos, output.find(std::string("grabbed 3 images of ") + c.width + "x" + c.height))
        << output;
}

INSTANTIATE_TEST_SUITE_P(Frames, SanitizedUserProgram, ::testing::ValuesIn(kFrames),
                         [](const ::testing::TestParamInfo<FrameCase>& info)
                         { return std::string(info.param.name); });

} // namespace
