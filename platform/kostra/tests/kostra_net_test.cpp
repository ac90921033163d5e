// Firmware updates of the camera simulator in a namespace test bed, in the order the update tool
// uses: file, device, factory mode, the camera found again, progress callback, update.
#include "kostra/FirmwareFile.h"
#include "kostra/Kostra.h"

#include "TestBed.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

using namespace kelva::kostra;
using namespace kelva::testbed;

namespace
{

// The tests drive the camera through these addresses directly, so they can check its state
// independently of the library. kCcp is the register where the library's own update writes 2 to
// take control and 0 to release it.
constexpr uint32_t kCcp = 0x0A00, kEnterFactoryMode = 0x10058, kFactoryMode = 0x10074,
                   kDeviceFirmwareVersion = 0x10100;

// Register and memory access for the checks the test makes itself.
class Control
{
public:
    explicit Control(const std::string& camera)
    {
        // Connecting the UDP socket fixes the peer, so the plain send and recv calls below need no
        // address and datagrams from other senders are not delivered.
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(3956);
        ::inet_pton(AF_INET, camera.c_str(), &to.sin_addr);
        ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    ~Control() { ::close(fd_); }
    // Returns the payload behind the 8-byte acknowledge header. Throws when the camera reports an
    // error status or stays silent through five sends.
    std::vector<uint8_t> transact(uint16_t cmd, std::vector<uint8_t> body)
    {
        const uint16_t id = ++id_;
        // Fields are big-endian. Reading one register (command 0x0080, 4-byte body) with id 1
        // gives 42 01 00 80 00 04 00 01.
        std::vector<uint8_t> p = {0x42,
                                  0x01,
                                  uint8_t(cmd >> 8),
                                  uint8_t(cmd),
                                  uint8_t(body.size() >> 8),
                                  uint8_t(body.size()),
                                  uint8_t(id >> 8),
                                  uint8_t(id)};
        p.insert(p.end(), body.begin(), body.end());
        // Each attempt sends the same id, so a late answer to an earlier send still counts. A
        // write whose acknowledge was lost is sent again and may be carried out twice.
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            ::send(fd_, p.data(), p.size(), 0);
            pollfd pf{fd_, POLLIN, 0};
            // Draining until 500 ms pass in silence discards answers to older commands, and each
            // such datagram restarts the wait. A pending socket error also wakes poll; recv then
            // returns -1 and fails the size test.
            while (::poll(&pf, 1, 500) > 0)
            {
                uint8_t buf[1024];
                const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
                if (n >= 8 && ((buf[6] << 8) | buf[7]) == id)
                {
                    // A non-zero status is a definite answer, so it throws at once instead of
                    // using up the remaining attempts.
                    if (buf[0] != 0 || buf[1] != 0)
                        throw std::runtime_error("command refused");
                    return std::vector<uint8_t>(buf + 8, buf + n);
                }
            }
        }
        throw std::runtime_error("no answer");
    }
    uint32_t read(uint32_t address)
    {
        const auto a = transact(0x0080, {uint8_t(address >> 24), uint8_t(address >> 16),
                                         uint8_t(address >> 8), uint8_t(address)});
        // Bytes 12 34 56 78 become 0x12345678. A payload shorter than four bytes reads as 0, just
        // like a register that holds 0.
        return a.size() < 4 ? 0 : (uint32_t(a[0]) << 24) | (a[1] << 16) | (a[2] << 8) | a[3];
    }
    void write(uint32_t address, uint32_t value)
    {
        transact(0x0082,
                 {uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address),
                  uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)});
    }
    std::string firmwareVersion()
    {
        const auto a = transact(
            0x0084, {uint8_t(kDeviceFirmwareVersion >> 24), uint8_t(kDeviceFirmwareVersion >> 16),
                     uint8_t(kDeviceFirmwareVersion >> 8), uint8_t(kDeviceFirmwareVersion), 0, 0, 0, 32});
        // The acknowledge echoes the 4-byte address before the data, hence the offset. The text
        // ends at the first NUL, or after 32 bytes if the field is full.
        return std::string(reinterpret_cast<const char*>(a.data() + 4),
                           strnlen(reinterpret_cast<const char*>(a.data() + 4), 32));
    }

private:
    int fd_ = -1;
    uint16_t id_ = 0;
};

// Packs six hex octets, first one highest, into the form FWU_SetDevice takes: "02:aa:bb:cc:dd:ee"
// becomes 0x02AABBCCDDEE.
uint64_t macValue(const std::string& text)
{
    unsigned b[6];
    std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    uint64_t v = 0;
    for (unsigned x : b)
        v = (v << 8) | x;
    return v;
}

// Successful library calls do not clear the stored text, so this may return the message of an
// earlier failure. It is meaningful only right after a call that failed.
std::string lastError()
{
    char buffer[1024];
    size_t length = sizeof buffer;
    FWU_GetLastErrorMessage(buffer, &length);
    return buffer;
}

// Both vectors grow together, so the same index in each belongs to one callback.
struct Progress
{
    std::vector<float> percents;
    std::vector<std::string> messages;
};

// Runs on the thread inside FWU_UpdateDevice, so no locking is needed. The message is copied
// because its pointer is good only during the call.
void onProgress(float percent, const char* message, void* context)
{
    auto* p = static_cast<Progress*>(context);
    p->percents.push_back(percent);
    p->messages.push_back(message);
}

// The shift makes neighbouring 512-byte chunks differ. As 512 * 13 is a multiple of 256, bytes 0
// and 512 would otherwise both be 0; with it, byte 512 is 1.
std::vector<uint8_t> image(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 13 + (i >> 9));
    return v;
}

// Each test gets its own bed and camera, but the library's file, device and callback are
// process-wide and outlive a test.
class KostraNet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CameraOptions o;
        o.simulatorArgs = {"--firmware-version", "1.0.0", "--reboot-time", "300"};
        camera_ = &bed_.addCamera(o);
        mac_ = macValue(camera_->mac);
    }
    // What the update tool does between FWU_SetDevice and FWU_UpdateDevice.
    void enterFactoryMode()
    {
        Control c(camera_->cameraAddress);
        c.write(kCcp, 2);
        c.write(kEnterFactoryMode, 1);
        // A failed ASSERT here leaves only this helper; the calling test records the failure and
        // carries on.
        ASSERT_TRUE(waitUntilBack());
    }
    // The 350 ms pause outlasts the 300 given as reboot time in SetUp. Asking sooner could get an
    // answer from a camera that has not gone down yet.
    bool waitUntilBack()
    {
        // The camera is silent for its reboot time, then answers again with the same MAC.
        std::this_thread::sleep_for(std::chrono::milliseconds(350));
        return bed_.cameraAnswers(*camera_, std::chrono::milliseconds(10000));
    }
    uint32_t factoryMode() { return Control(camera_->cameraAddress).read(kFactoryMode); }

    TestBed bed_;
    const Camera* camera_ = nullptr;
    uint64_t mac_ = 0;
};

} // namespace

TEST_F(KostraNet, GoodFileInstallsTheNewVersion)
{
    // 204803 bytes make 400 full chunks of 512 and a last one of 3 bytes, which the library pads
    // to 4.
    const auto file = buildFirmwareFile("CamSim", "2.1.0", image(200 * 1024 + 3)); // ends inside a word
    ASSERT_EQ(FWU_SetFile(file.data(), file.size()), FWU_OK) << lastError();
    // The file must be set first: FWU_SetDevice compares model and window size only when a file is
    // present.
    ASSERT_EQ(FWU_SetDevice(mac_), FWU_OK) << lastError();
    // Not yet in factory mode: the library refuses and the camera keeps its firmware.
    EXPECT_EQ(FWU_UpdateDevice(), FWU_ERROR_NOT_FACTORY_MODE) << lastError();
    EXPECT_EQ(Control(camera_->cameraAddress).firmwareVersion(), "1.0.0");

    enterFactoryMode();
    EXPECT_EQ(factoryMode(), 1u);
    Progress progress;
    ASSERT_EQ(FWU_RegisterProgressCallback(onProgress, &progress), FWU_OK);
    ASSERT_EQ(FWU_UpdateDevice(), FWU_OK) << lastError();
    // Also guards the size() - 2 index below against wrapping around.
    ASSERT_GE(progress.percents.size(), 4u);
    EXPECT_EQ(progress.percents.front(), 0.0f);
    EXPECT_NE(progress.messages.front().find("2.1.0"), std::string::npos) << progress.messages.front();
    // The progress rises; a 0 in between carries a message (the camera restarting) and moves nothing.
    float last = 0.0f;
    bool restartSaid = false;
    // Skips the opening message and the two closing reports of 100, which are checked separately.
    for (size_t i = 1; i + 2 < progress.percents.size(); ++i)
    {
        // Chunk reports cannot be mistaken for a message: the first is already 94 * 512 / 204803,
        // about 0.23.
        if (progress.percents[i] == 0.0f)
        {
            EXPECT_FALSE(progress.messages[i].empty());
            restartSaid = restartSaid || progress.messages[i].find("restarts") != std::string::npos;
            continue;
        }
        EXPECT_GT(progress.percents[i], last);
        EXPECT_LT(progress.percents[i], 100.0f);
        last = progress.percents[i];
    }
    EXPECT_TRUE(restartSaid);
    EXPECT_EQ(progress.percents[progress.percents.size() - 2], 100.0f);
    EXPECT_EQ(progress.percents.back(), 100.0f);
    EXPECT_NE(progress.messages.back().find("installed"), std::string::npos);

    // The update ends once the camera answers again, in normal mode with the new version, and
    // it keeps that version.
    ASSERT_TRUE(bed_.cameraAnswers(*camera_, std::chrono::milliseconds(10000)));
    EXPECT_EQ(factoryMode(), 0u);
    EXPECT_EQ(Control(camera_->cameraAddress).firmwareVersion(), "2.1.0");
    enterFactoryMode();
    EXPECT_EQ(Control(camera_->cameraAddress).firmwareVersion(), "2.1.0");
    // The library still holds a pointer to the local progress object, which a later update in this
    // process would write to.
    FWU_RegisterProgressCallback(nullptr, nullptr);
}

TEST_F(KostraNet, BadFilesAreRefusedBeforeFactoryMode)
{
    const auto good = buildFirmwareFile("CamSim", "3.0.0", image(4000));
    auto truncated = good;
    truncated.resize(good.size() - 100);
    auto corrupted = good;
    corrupted[80] ^= 0x01; // the digest
    const auto otherModel = buildFirmwareFile("OtherCam", "3.0.0", image(4000));
    struct Case
    {
        const char* what;
        std::vector<uint8_t> file;
        // setDevice is compared only when the file was accepted, so its value does not matter in
        // the first two cases.
        FWU_STATUS setFile, setDevice;
        const char* reason;
    };
    const Case cases[] = {
        {"truncated file", truncated, FWU_ERROR_FILE, FWU_OK, "truncated"},
        {"corrupted digest", corrupted, FWU_ERROR_FILE, FWU_OK, "SHA-256"},
        {"wrong model", otherModel, FWU_OK, FWU_ERROR_WRONG_MODEL, "OtherCam"},
        // The simulator's update window holds 768 KiB.
        {"too big for the update window", buildFirmwareFile("CamSim", "3.0.0", image(800000)), FWU_OK, FWU_ERROR_FILE,
         "update window (786432 bytes)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const FWU_STATUS setFile = FWU_SetFile(c.file.data(), c.file.size());
        EXPECT_EQ(setFile, c.setFile) << lastError();
        if (setFile == FWU_OK)
        {
            EXPECT_EQ(FWU_SetDevice(mac_), c.setDevice);
        }
        EXPECT_NE(lastError().find(c.reason), std::string::npos) << lastError();
        // The tool stops at the first failure, so the camera never left normal operation.
        EXPECT_EQ(factoryMode(), 0u);
        EXPECT_EQ(Control(camera_->cameraAddress).firmwareVersion(), "1.0.0");
    }
    // A camera nobody has answers to no MAC.
    ASSERT_EQ(FWU_SetFile(good.data(), good.size()), FWU_OK);
    // With no file set, FWU_SetDevice would accept this well-formed MAC without searching; the
    // good file set above makes it run the discovery rounds.
    EXPECT_EQ(FWU_SetDevice(0x02AABBCCDDEEull), FWU_ERROR_DEVICE_NOT_FOUND);
}
