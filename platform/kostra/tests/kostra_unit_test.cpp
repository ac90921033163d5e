// The firmware library without a camera: SHA-256, the firmware file format and the calls that
// refuse bad input before any camera is touched.
#include "kostra/FirmwareFile.h"
#include "kostra/Kostra.h"
#include "kostra/Sha256.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

using namespace kelva::kostra;

namespace
{

std::string hex(const Sha256::Digest& d)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d)
    {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::string lastError()
{
    char buffer[1024];
    size_t length = sizeof buffer;
    EXPECT_EQ(FWU_GetLastErrorMessage(buffer, &length), FWU_OK);
    return buffer;
}

std::vector<uint8_t> image(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 31 + (i >> 7));
    return v;
}

} // namespace

TEST(Sha256, KnownVectors)
{
    struct Case
    {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hex(Sha256::of(c.input.data(), c.input.size())), c.digest) << c.input.size() << " bytes";
    // Fed in uneven pieces across block boundaries, the digest is the same.
    const std::string text(1000, 'x');
    Sha256 s;
    for (size_t at = 0, step = 1; at < text.size(); at += step, step = step * 3 % 97 + 1)
        s.update(text.data() + at, std::min(step, text.size() - at));
    EXPECT_EQ(s.finish(), Sha256::of(text.data(), text.size()));
}

TEST(FirmwareFile, RoundTripAndEveryRefusal)
{
    const auto img = image(1000);
    const auto file = buildFirmwareFile("CamSim", "2.0.0", img);
    ASSERT_EQ(file.size(), firmwareHeaderSize + img.size());
    FirmwareFile f;
    ASSERT_EQ(parseFirmwareFile(file.data(), file.size(), f), "");
    EXPECT_EQ(f.model, "CamSim");
    EXPECT_EQ(f.version, "2.0.0");
    EXPECT_EQ(f.image, img);

    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason; // a part of the refusal
    };
    auto changed = [&](size_t at, uint8_t value)
    {
        auto b = file;
        b[at] = value;
        return b;
    };
    auto filled = [&](size_t at, char c)
    {
        auto b = file;
        std::fill_n(b.begin() + long(at), firmwareTextSize, uint8_t(c));
        return b;
    };
    auto truncated = file;
    truncated.resize(file.size() - 1);
    auto padded = file;
    padded.push_back(0);
    const Case cases[] = {
        {"truncated", truncated, "truncated"},
        {"padded", padded, "truncated or padded"},
        {"header only", {file.begin(), file.begin() + long(firmwareHeaderSize)}, "truncated"},
        {"shorter than a header", {file.begin(), file.begin() + 50}, "too short"},
        {"bad magic", changed(0, 'X'), "not a firmware file"},
        {"unknown format", changed(5, 2), "unknown firmware file format 2"},
        {"wrong header size", changed(7, 96),
         "the firmware file's header size field says 96 bytes, format 1 has 112"},
        {"corrupted digest", changed(80, uint8_t(file[80] ^ 1)), "SHA-256"},
        {"corrupted image", changed(firmwareHeaderSize + 500, uint8_t(file[firmwareHeaderSize + 500] ^ 0x40)),
         "SHA-256"},
        {"no model", changed(8, 0), "no model"},
        // The builder and the camera allow 1 to 31 characters: a full field has no terminator.
        {"model without a terminator", filled(8, 'M'), "model fills its 32 bytes"},
        {"version without a terminator", filled(40, '9'), "version fills its 32 bytes"},
        {"empty image", buildFirmwareFile("CamSim", "2.0.0", {}), "no image"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FirmwareFile out;
        const std::string reason = parseFirmwareFile(c.bytes.data(), c.bytes.size(), out);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        // The C call refuses it the same way.
        EXPECT_EQ(FWU_SetFile(c.bytes.data(), c.bytes.size()), FWU_ERROR_FILE);
        EXPECT_NE(lastError().find(c.reason), std::string::npos);
    }
    EXPECT_THROW(buildFirmwareFile(std::string(32, 'M'), "1", img), std::invalid_argument);
    EXPECT_EQ(FWU_SetFile(nullptr, 10), FWU_ERROR_FILE);
}

TEST(KostraCalls, ArgumentsAndErrorText)
{
    // A refused file leaves no file behind: the update has nothing to load.
    const auto bad = buildFirmwareFile("CamSim", "2.0.0", {}),
               good = buildFirmwareFile("CamSim", "2.0.0", image(8));
    EXPECT_EQ(FWU_SetFile(bad.data(), bad.size()), FWU_ERROR_FILE);
    EXPECT_EQ(FWU_UpdateDevice(), FWU_ERROR_ARGUMENT);
    EXPECT_EQ(lastError(), "No firmware file set.");
    EXPECT_EQ(FWU_SetDevice(0), FWU_ERROR_ARGUMENT);
    EXPECT_EQ(FWU_SetDevice(uint64_t(1) << 48), FWU_ERROR_ARGUMENT);
    EXPECT_EQ(FWU_RegisterProgressCallback(nullptr, nullptr), FWU_OK);

    // The error text is cut to the buffer and always ends in a zero byte; the length says how
    // long the whole text is.
    EXPECT_EQ(FWU_UpdateDevice(), FWU_ERROR_ARGUMENT);
    char small[8];
    size_t length = sizeof small;
    EXPECT_EQ(FWU_GetLastErrorMessage(small, &length), FWU_OK);
    EXPECT_STREQ(small, "No firm");
    EXPECT_EQ(length, std::string("No firmware file set.").size());
    EXPECT_EQ(FWU_GetLastErrorMessage(nullptr, &length), FWU_ERROR_ARGUMENT);
    EXPECT_EQ(FWU_GetLastErrorMessage(small, nullptr), FWU_ERROR_ARGUMENT);
    EXPECT_EQ(FWU_SetFile(good.data(), good.size()), FWU_OK);

    for (uint32_t seconds : {0u, 3601u})
        EXPECT_EQ(FWU_SetRestartTimeout(seconds), FWU_ERROR_ARGUMENT) << seconds;
    for (uint32_t seconds : {1u, 3600u, 60u})
        EXPECT_EQ(FWU_SetRestartTimeout(seconds), FWU_OK) << seconds;
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Hands the file to the library with room for everything but a second copy of the image; exits
// 0 when the call answered "out of memory" as an error code.
[[noreturn]] static void setFileWithoutRoomForACopy(const std::vector<uint8_t>& file, size_t imageSize)
{
    std::ifstream status("/proc/self/status");
    size_t usedKb = 0;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0)
            usedKb = std::stoul(line.substr(7));
    const rlim_t limit = rlim_t(usedKb) * 1024 + imageSize / 2;
    const rlimit r{limit, limit};
    if (usedKb == 0 || setrlimit(RLIMIT_AS, &r) != 0)
        _exit(3);
    const FWU_STATUS result = FWU_SetFile(file.data(), file.size());
    char text[1024];
    size_t length = sizeof text;
    FWU_GetLastErrorMessage(text, &length);
    _exit(result == FWU_ERROR_INTERNAL && std::string(text) == "Out of memory." ? 0 : 1);
}

// The library keeps its own copy of the image. When memory runs out while copying it, the call
// answers an error code: no C++ exception may leave through the C interface (the caller may be
// C, where it would end the process).
TEST(KostraCalls, OutOfMemoryIsAnErrorCode)
{
    const size_t imageSize = size_t(64) << 20;
    const auto file = buildFirmwareFile("CamSim", "2.0.0", std::vector<uint8_t>(imageSize, 0x5A));
    EXPECT_EXIT(setFileWithoutRoomForACopy(file, imageSize), ::testing::ExitedWithCode(0), "");
}
#endif
