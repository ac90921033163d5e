// The producer file against another implementation's fake GigE Vision camera (a black-box peer in
// a test-bed namespace): discovery, opening, the camera's description, and streaming frames.
#include "Cti.h"
#include "FrameLedger.h"
#include "StreamCounts.h"
#include "TestBed.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <string>
#include <vector>

using namespace GenTL;
using namespace kelva::testbed;
using kelva_test::Cti;

namespace
{

// Ties the fake camera's process to a scope: construction starts it, destruction ends it and waits
// until it is gone.
class Peer
{
public:
    explicit Peer(const Camera& cam)
    {
        pid_ = ::fork();
        if (pid_ == 0)
        {
            // A successful execlp never returns, so the next statement is reached only when ip
            // could not be started. The null pointer ends the argument list and needs the cast
            // because the function is variadic.
            execlp("ip", "ip", "netns", "exec", cam.nameSpace.c_str(), "arv-fake-gv-camera-0.8", "-i",
                   cam.cameraInterface.c_str(), static_cast<char*>(nullptr));
            // _exit skips the exit handlers and stdio buffers the child inherited from the test
            // process; exit would run and flush them a second time.
            _exit(127);
        }
    }
    ~Peer()
    {
        // After a failed fork pid_ is -1, and kill(-1) would signal every process the test may
        // signal. The waitpid reaps the child so that no zombie stays behind.
        if (pid_ > 0)
        {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

// Strips only the end, so padding and final line breaks do not count in a comparison: "a\n\0\0"
// becomes "a", and a string of nothing else becomes empty.
std::string Trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\0' || s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

// The address behind a feature of a description: follows pValue links to the register node.
uint64_t RegisterAddress(const std::string& xml, std::string name)
{
    // Each pass looks at one node, so a feature whose pValue names a register node takes two. The
    // limit of four ends the search when links form a circle; 0 means that no address was found.
    for (int depth = 0; depth < 4; ++depth)
    {
        // The back reference makes the closing tag match the opening one, and the lazy body stops
        // at the first such tag. Name has to be the first attribute for a node to be found.
        const std::regex node("<([A-Za-z]+) Name=\"" + name + "\"[^>]*>([\\s\\S]*?)</\\1>");
        std::smatch match;
        if (!std::regex_search(xml, match, node))
            return 0;
        // The matches in field point into the searched string, so the body is copied into a
        // variable that outlives them.
        const std::string body = match[2];
        std::smatch field;
        // Base 0 lets stoull take the base from the prefix: "0x100" gives 256 and "100" gives 100.
        if (std::regex_search(body, field, std::regex("<Address>\\s*(0x[0-9A-Fa-f]+|[0-9]+)\\s*</Address>")))
            return std::stoull(field[1], nullptr, 0);
        if (!std::regex_search(body, field, std::regex("<pValue>\\s*([A-Za-z0-9_]+)\\s*</pValue>")))
            return 0;
        name = field[1];
    }
    return 0;
}

// Puts the value together with the most significant byte first, whatever the host's byte order: 00
// 00 02 80 gives 640. A failed read is recorded but does not stop the test.
uint32_t ReadBE(Cti& tl, void* port, uint64_t address)
{
    uint8_t b[4] = {0};
    size_t size = 4;
    EXPECT_EQ(tl.GCReadPort(port, address, b, &size), GC_ERR_SUCCESS) << tl.LastError();
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// Leaves the result to the caller: the start command below insists on success, the stop command
// does not.
GC_ERROR WriteBE(Cti& tl, void* port, uint64_t address, uint32_t value)
{
    uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    size_t size = 4;
    return tl.GCWritePort(port, address, b, &size);
}

} // namespace

TEST(Interop, DiscoverOpenDescribeAndStream)
{
    if (TestBed::run({"sh", "-c", "command -v arv-fake-gv-camera-0.8 && command -v arv-tool-0.8"}) != 0)
        GTEST_SKIP() << "aravis-tools not installed";
    TestBed bed;
    CameraOptions options;
    // The peer takes the simulator's place at the camera's end of the link, so the bed must not
    // start its own.
    options.startSimulator = false;
    const Camera& cam = bed.addCamera(options);
    // With "replace" the command also succeeds when the address is already there; "brd +" derives
    // the broadcast address by setting all host bits.
    bed.runInCamera(cam, {"ip", "addr", "replace", cam.cameraAddress + "/" + std::to_string(cam.prefixLength), "brd",
                          "+", "dev", cam.cameraInterface});
    // Declared after the bed and so destroyed before it: the camera process ends while its
    // namespace still exists.
    Peer peer(cam);
    // The constructor returns right after the fork, so the test waits here, up to five seconds,
    // for the address to answer.
    ASSERT_TRUE(TestBed::addressAnswers(cam.cameraAddress, std::chrono::milliseconds(5000)));

    Cti tl(KELVA_CTI_PATH);
    ASSERT_EQ(tl.GCInitLib(), GC_ERR_SUCCESS);
    void* system = nullptr;
    ASSERT_EQ(tl.TLOpen(&system), GC_ERR_SUCCESS);
    bool8_t changed = 0;
    ASSERT_EQ(tl.TLUpdateInterfaceList(system, &changed, 0), GC_ERR_SUCCESS);
    uint32_t count = 0;
    ASSERT_EQ(tl.TLGetNumInterfaces(system, &count), GC_ERR_SUCCESS);
    void* iface = nullptr;
    for (uint32_t i = 0; i < count && !iface; ++i)
    {
        char id[512] = {0};
        size_t size = sizeof id;
        ASSERT_EQ(tl.TLGetInterfaceID(system, i, id, &size), GC_ERR_SUCCESS);
        // The interface ID is only expected to contain the adapter's name, hence the substring
        // search; the loop ends once one is open.
        if (std::string(id).find(cam.hostInterface) != std::string::npos)
        {
            ASSERT_EQ(tl.TLOpenInterface(system, id, &iface), GC_ERR_SUCCESS);
        }
    }
    ASSERT_NE(iface, nullptr);
    ASSERT_EQ(tl.IFUpdateDeviceList(iface, &changed, 1000), GC_ERR_SUCCESS);
    ASSERT_EQ(tl.IFGetNumDevices(iface, &count), GC_ERR_SUCCESS);
    ASSERT_EQ(count, 1u);
    char device_id[512] = {0};
    size_t size = sizeof device_id;
    ASSERT_EQ(tl.IFGetDeviceID(iface, 0, device_id, &size), GC_ERR_SUCCESS);
    uint32_t address = 0;
    INFO_DATATYPE type = 0;
    size = sizeof address;
    ASSERT_EQ(tl.IFGetDeviceInfo(iface, device_id, 5480, &type, &address, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(address, cam.cameraAddressValue);

    void* device = nullptr;
    ASSERT_EQ(tl.IFOpenDevice(iface, device_id, DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS) << tl.LastError();
    void* port = nullptr;
    ASSERT_EQ(tl.DevGetPort(device, &port), GC_ERR_SUCCESS);
    uint64_t xml_address = 0, xml_size = 0;
    size = sizeof xml_address;
    ASSERT_EQ(tl.GCGetPortURLInfo(port, 0, URL_INFO_FILE_REGISTER_ADDRESS, &type, &xml_address, &size),
              GC_ERR_SUCCESS);
    size = sizeof xml_size;
    ASSERT_EQ(tl.GCGetPortURLInfo(port, 0, URL_INFO_FILE_SIZE, &type, &xml_size, &size), GC_ERR_SUCCESS);
    // The description is fetched in one read, so the string gets its full reported size
    // beforehand.
    std::string xml(xml_size, '\0');
    size = xml_size;
    ASSERT_EQ(tl.GCReadPort(port, xml_address, xml.data(), &size), GC_ERR_SUCCESS) << tl.LastError();
    std::string downloaded;
    ASSERT_EQ(TestBed::run({"arv-tool-0.8", "-a", cam.cameraAddress, "genicam"}, &downloaded), 0);
    // The same description fetched by two independent programs has to agree, apart from what
    // trails it.
    EXPECT_EQ(Trimmed(xml), Trimmed(downloaded));

    // The peer computes its payload size from these (a formula node).
    const uint64_t width_register = RegisterAddress(xml, "Width");
    const uint64_t height_register = RegisterAddress(xml, "Height");
    const uint64_t format_register = RegisterAddress(xml, "PixelFormat");
    const uint64_t start_register = RegisterAddress(xml, "AcquisitionStart");
    // RegisterAddress reports a missing node as 0, which must not go on to be read or written as
    // an address.
    ASSERT_NE(width_register, 0u);
    ASSERT_NE(height_register, 0u);
    ASSERT_NE(format_register, 0u);
    ASSERT_NE(start_register, 0u);
    // Bits 16 to 23 of a PFNC pixel format hold the bits per pixel. Mono8 is 0x01080001, so 640 x
    // 480 gives 640 * 480 * 8 / 8 = 307200 bytes. Dividing last keeps formats such as 12 bits per
    // pixel exact.
    const size_t payload = size_t(ReadBE(tl, port, width_register)) * ReadBE(tl, port, height_register) *
                           ((ReadBE(tl, port, format_register) >> 16) & 0xFF) / 8;
    ASSERT_GT(payload, 0u);

    char stream_id[256] = {0};
    size = sizeof stream_id;
    ASSERT_EQ(tl.DevGetDataStreamID(device, 0, stream_id, &size), GC_ERR_SUCCESS);
    void* stream = nullptr;
    ASSERT_EQ(tl.DevOpenDataStream(device, stream_id, &stream), GC_ERR_SUCCESS);
    for (int i = 0; i < 6; ++i)
    {
        void* buffer = nullptr;
        ASSERT_EQ(tl.DSAllocAndAnnounceBuffer(stream, payload, nullptr, &buffer), GC_ERR_SUCCESS);
        ASSERT_EQ(tl.DSQueueBuffer(stream, buffer), GC_ERR_SUCCESS);
    }
    void* new_buffer = nullptr;
    // Registered before the start, so that the first frame already finds its event.
    ASSERT_EQ(tl.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &new_buffer), GC_ERR_SUCCESS);
    ASSERT_EQ(tl.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS)
        << tl.LastError();
    // The camera is started last, when the host has its buffers queued and is receiving.
    ASSERT_EQ(WriteBE(tl, port, start_register, 1), GC_ERR_SUCCESS);
    // Whole frames from the peer, or (where this host fell behind) counted ones.
    kelva::testbed::FrameLedger ledger;
    // Ten frames from six buffers: the loop can only finish because each buffer is queued again.
    for (int i = 0; i < 10; ++i)
    {
        S_EVENT_NEW_BUFFER data{};
        size = sizeof data;
        ASSERT_EQ(tl.EventGetData(new_buffer, &data, &size, 20000), GC_ERR_SUCCESS) << "frame " << i;
        bool8_t incomplete = 1;
        size = sizeof incomplete;
        ASSERT_EQ(tl.DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE, &type, &incomplete, &size),
                  GC_ERR_SUCCESS);
        uint64_t frame = 0;
        size = sizeof frame;
        ASSERT_EQ(tl.DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_FRAMEID, &type, &frame, &size),
                  GC_ERR_SUCCESS);
        ledger.delivered(frame, !incomplete);
        size_t width = 0;
        size = sizeof width;
        ASSERT_EQ(tl.DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_WIDTH, &type, &width, &size),
                  GC_ERR_SUCCESS);
        EXPECT_GT(width, 0u);
        // Queued only after the last query, since the stream may fill the buffer anew from here
        // on.
        ASSERT_EQ(tl.DSQueueBuffer(stream, data.BufferHandle), GC_ERR_SUCCESS);
    }
    ledger.expectWholeUnlessHostFellBehind(kelva_test::StreamCounts(tl, stream));
    WriteBE(tl, port, start_register, 0); // the peer's stop command value
    EXPECT_EQ(tl.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    // Takes the buffers out of the stream's queues after the stop and before the close.
    tl.DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD);
    EXPECT_EQ(tl.DSClose(stream), GC_ERR_SUCCESS);
    EXPECT_EQ(tl.DevClose(device), GC_ERR_SUCCESS);
    EXPECT_EQ(tl.GCCloseLib(), GC_ERR_SUCCESS);
}
