// kelva-firmware run as a program: the files it makes are what the firmware library reads, it
// shows what a file holds and says why a file is refused, and bad requests write nothing.
#include "RunProgram.h"

#include <kostra/FirmwareFile.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace
{

using namespace kelva::tools::test;

ProgramRun Maker(std::vector<std::string> args)
{
    args.insert(args.begin(), FIRMWARE_MAKER_PATH);
    return RunProgram(args);
}

std::vector<uint8_t> Bytes(const std::string& path)
{
    const std::string text = Slurp(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

void Write(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class FirmwareMaker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/kelva-maker-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        dir_ = dir;
    }
    void TearDown() override
    {
        for (const char* name : {"image.bin", "camera.kvfw", "camera.kvfw.part", "other.kvfw", "bad.kvfw"})
            unlink((dir_ + "/" + name).c_str());
        rmdir(dir_.c_str());
    }
    std::string at(const char* name) const { return dir_ + "/" + name; }
    std::string dir_;
};

} // namespace

TEST_F(FirmwareMaker, FileFromAnImageIsWhatTheLibraryReads)
{
    std::vector<uint8_t> image(3001);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 11 + 5);
    Write(at("image.bin"), image);
    const ProgramRun run =
        Maker({"make", "--model", "CamSim", "--version", "2.0.0", "--image", at("image.bin"), "-o", at("camera.kvfw")});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ("Wrote " + at("camera.kvfw") + ": CamSim firmware 2.0.0, 3001 image bytes.\n", run.out);
    EXPECT_EQ(kelva::kostra::buildFirmwareFile("CamSim", "2.0.0", image), Bytes(at("camera.kvfw")));

    const ProgramRun shown = Maker({"show", at("camera.kvfw")});
    EXPECT_EQ(0, shown.status) << shown.err;
    EXPECT_TRUE(Contains(shown.out, "model:   CamSim\nversion: 2.0.0\nimage:   3001 bytes\nsha256:  ")) << shown.out;
}

TEST_F(FirmwareMaker, TestPatternImageIsSoundAndRepeatable)
{
    ASSERT_EQ(0, Maker({"make", "-m", "CamSim", "-v", "3.1", "-s", "65536", "-o", at("camera.kvfw")}).status);
    ASSERT_EQ(0, Maker({"make", "-m", "CamSim", "-v", "3.1", "-s", "65536", "-o", at("other.kvfw")}).status);
    const auto bytes = Bytes(at("camera.kvfw"));
    EXPECT_EQ(bytes, Bytes(at("other.kvfw")));
    kelva::kostra::FirmwareFile file;
    ASSERT_EQ("", kelva::kostra::parseFirmwareFile(bytes.data(), bytes.size(), file));
    EXPECT_EQ("CamSim", file.model);
    EXPECT_EQ("3.1", file.version);
    EXPECT_EQ(65536u, file.image.size());
    EXPECT_NE(std::vector<uint8_t>(65536, file.image[0]), file.image); // not a constant fill
}

TEST_F(FirmwareMaker, RefusalsWriteNothingAndSayWhy)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        const char* error;
    };
    const std::string out = at("camera.kvfw");
    const Case cases[] = {
        {"no image", {"make", "-m", "CamSim", "-v", "1", "-o", out}, "--image or a test pattern size"},
        {"directory as image", {"make", "-m", "CamSim", "-v", "1", "-i", dir_, "-o", out}, "is not a readable file"},
        {"missing image", {"make", "-m", "CamSim", "-v", "1", "-i", at("image.bin"), "-o", out}, "is not a readable file"},
        {"model of 32 characters", {"make", "-m", std::string(32, 'M'), "-v", "1", "-s", "10", "-o", out}, "1 to 31"},
        {"empty version", {"make", "-m", "CamSim", "-v", "", "-s", "10", "-o", out}, "1 to 31"},
        {"output in a missing folder", {"make", "-m", "CamSim", "-v", "1", "-s", "10", "-o", at("no/such.kvfw")},
         "Can't write"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const ProgramRun run = Maker(c.args);
        EXPECT_EQ(1, run.status);
        EXPECT_TRUE(Contains(run.err, c.error)) << run.err;
        EXPECT_NE(0, access(out.c_str(), F_OK));
        EXPECT_NE(0, access((out + ".part").c_str(), F_OK));
    }
    // A damaged file is shown as refused, with the library's reason.
    auto bytes = kelva::kostra::buildFirmwareFile("CamSim", "1", std::vector<uint8_t>(100, 7));
    bytes.back() ^= 1;
    Write(at("bad.kvfw"), bytes);
    const ProgramRun shown = Maker({"show", at("bad.kvfw")});
    EXPECT_EQ(1, shown.status);
    EXPECT_TRUE(Contains(shown.err, "SHA-256")) << shown.err;
}
