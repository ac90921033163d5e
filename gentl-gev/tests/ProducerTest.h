// The fixture of the producer's network tests: the producer file loaded once, a test bed per test,
// and helpers to open interfaces and devices, read and write ports, start streams and grab.
#pragma once

#include "Cti.h"
#include "FrameLedger.h"
#include "StreamCounts.h"
#include "TestBed.h"
#include "q7m_gev.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace kelva_test
{

using namespace GenTL;
using namespace kelva::testbed;


// Camera registers of the simulator's description.
constexpr uint64_t reg_width = 0x10000;
constexpr uint64_t reg_height = 0x10004;
constexpr uint64_t reg_payload = 0x1000C;
constexpr uint64_t reg_acquisition_start = 0x10014;
constexpr uint64_t reg_acquisition_stop = 0x10018;
constexpr uint64_t reg_chunk_mode = 0x10040;
constexpr uint64_t reg_chunk_selector = 0x10044;
constexpr uint64_t reg_chunk_enable = 0x10048;
constexpr uint64_t reg_event_selector = 0x10050;
constexpr uint64_t reg_test_event = 0x10054;
constexpr uint64_t reg_event_notification = 0x10060;
constexpr uint64_t reg_extended_ids = 0x0960;
constexpr uint64_t reg_action_device_key = 0x090C;
constexpr uint64_t reg_action_group_key = 0x9800;
constexpr uint64_t reg_action_group_mask = 0x9804;
// Data stream custom registers.
constexpr uint64_t ds_packet_resend = 0x50000004;
constexpr uint64_t ds_image_timeout = 0x50000010;
constexpr uint64_t ds_packet_timeout = 0x50000020;
constexpr uint64_t ds_resend_count = 0x50000024;
constexpr uint64_t ds_packet_size_max = 0x50000038;
// Interface custom registers.
constexpr uint64_t if_adapter_address = 0x50000010;
constexpr uint64_t if_device_address = 0x50000018;
constexpr uint64_t if_force_address = 0x5000002C;
constexpr uint64_t if_force_mask = 0x50000030;
constexpr uint64_t if_force_ip = 0x50000038;
constexpr uint64_t if_action = 0x50000040;
constexpr uint64_t if_action_device_key = 0x50000044;
constexpr uint64_t if_action_group_key = 0x50000048;
constexpr uint64_t if_action_group_mask = 0x5000004C;
constexpr uint64_t if_action_destination = 0x5000005C;

inline Cti& Producer()
{
    static Cti cti(KELVA_CTI_PATH);
    return cti;
}

inline uint32_t Dotted(const std::string& text)
{
    in_addr a{};
    inet_pton(AF_INET, text.c_str(), &a);
    return ntohl(a.s_addr);
}

// Mono8 frame of the simulator's pattern: value (x + y + f) mod 256, f from pixel (0, 0).
inline bool PatternOk(const uint8_t* image, uint32_t width, uint32_t height)
{
    const uint32_t f = image[0];
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (image[size_t(y) * width + x] != uint8_t(x + y + f))
                return false;
    return true;
}

class ProducerTest : public ::testing::Test
{
protected:
    Cti& tl = Producer();
    void* system = nullptr;

    void SetUp() override
    {
        ASSERT_EQ(tl.GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(tl.TLOpen(&system), GC_ERR_SUCCESS);
    }
    void TearDown() override { tl.GCCloseLib(); }

    std::vector<std::string> InterfaceIDs()
    {
        bool8_t changed = 0;
        EXPECT_EQ(tl.TLUpdateInterfaceList(system, &changed, 0), GC_ERR_SUCCESS);
        uint32_t count = 0;
        EXPECT_EQ(tl.TLGetNumInterfaces(system, &count), GC_ERR_SUCCESS);
        std::vector<std::string> ids;
        for (uint32_t i = 0; i < count; ++i)
        {
            char id[512] = {0};
            size_t size = sizeof id;
            EXPECT_EQ(tl.TLGetInterfaceID(system, i, id, &size), GC_ERR_SUCCESS);
            ids.push_back(id);
        }
        return ids;
    }

    void* OpenInterfaceOf(const Camera& camera)
    {
        for (const std::string& id : InterfaceIDs())
            if (id.find(camera.hostInterface) != std::string::npos)
            {
                void* iface = nullptr;
                EXPECT_EQ(tl.TLOpenInterface(system, id.c_str(), &iface), GC_ERR_SUCCESS);
                return iface;
            }
        ADD_FAILURE() << "no interface for " << camera.hostInterface;
        return nullptr;
    }

    std::string DeviceIDOn(void* iface)
    {
        bool8_t changed = 0;
        EXPECT_EQ(tl.IFUpdateDeviceList(iface, &changed, 1000), GC_ERR_SUCCESS);
        uint32_t count = 0;
        EXPECT_EQ(tl.IFGetNumDevices(iface, &count), GC_ERR_SUCCESS);
        EXPECT_EQ(count, 1u);
        char id[512] = {0};
        size_t size = sizeof id;
        EXPECT_EQ(tl.IFGetDeviceID(iface, 0, id, &size), GC_ERR_SUCCESS);
        return id;
    }

    void* OpenDevice(void* iface, int32_t access = DEVICE_ACCESS_CONTROL)
    {
        const std::string id = DeviceIDOn(iface);
        void* device = nullptr;
        EXPECT_EQ(tl.IFOpenDevice(iface, id.c_str(), access, &device), GC_ERR_SUCCESS) << tl.LastError();
        return device;
    }

    static uint32_t ReadBE(Cti& tl, void* port, uint64_t address)
    {
        uint8_t bytes[4] = {0};
        size_t size = 4;
        EXPECT_EQ(tl.GCReadPort(port, address, bytes, &size), GC_ERR_SUCCESS) << tl.LastError();
        return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    }
    static GC_ERROR WriteBE(Cti& tl, void* port, uint64_t address, uint32_t value)
    {
        uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
        size_t size = 4;
        return tl.GCWritePort(port, address, bytes, &size);
    }
    // Module ports (interface, stream) are little-endian.
    static uint32_t ReadLE(Cti& tl, void* port, uint64_t address, GC_ERROR* result = nullptr)
    {
        uint32_t value = 0;
        size_t size = 4;
        const GC_ERROR r = tl.GCReadPort(port, address, &value, &size);
        if (result)
            *result = r;
        else
            EXPECT_EQ(r, GC_ERR_SUCCESS) << tl.LastError();
        return value;
    }
    static GC_ERROR WriteLE(Cti& tl, void* port, uint64_t address, uint32_t value)
    {
        size_t size = 4;
        return tl.GCWritePort(port, address, &value, &size);
    }

    void* Port(void* device)
    {
        void* port = nullptr;
        EXPECT_EQ(tl.DevGetPort(device, &port), GC_ERR_SUCCESS);
        return port;
    }

    struct Stream
    {
        void* handle = nullptr;
        void* new_buffer = nullptr;
        size_t payload = 0;
    };

    // Opens the device's stream, sets it up with `configure` (when given), and announces and
    // queues `buffers` buffers of the payload size; not started.
    Stream OpenStream(void* device, size_t buffers, const std::function<void(void*)>& configure = {})
    {
        Stream s;
        char id[256] = {0};
        size_t size = sizeof id;
        EXPECT_EQ(tl.DevGetDataStreamID(device, 0, id, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(tl.DevOpenDataStream(device, id, &s.handle), GC_ERR_SUCCESS) << tl.LastError();
        if (configure)
            configure(s.handle);
        s.payload = ReadBE(tl, Port(device), reg_payload);
        for (size_t i = 0; i < buffers; ++i)
        {
            void* buffer = nullptr;
            EXPECT_EQ(tl.DSAllocAndAnnounceBuffer(s.handle, s.payload, nullptr, &buffer), GC_ERR_SUCCESS);
            EXPECT_EQ(tl.DSQueueBuffer(s.handle, buffer), GC_ERR_SUCCESS);
        }
        EXPECT_EQ(tl.GCRegisterEvent(s.handle, EVENT_NEW_BUFFER, &s.new_buffer), GC_ERR_SUCCESS);
        return s;
    }

    Stream StartStream(void* device, size_t buffers = 8, bool startCamera = true,
                       const std::function<void(void*)>& configure = {})
    {
        Stream s = OpenStream(device, buffers, configure);
        EXPECT_EQ(tl.DSStartAcquisition(s.handle, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS)
            << tl.LastError();
        if (startCamera)
        {
            EXPECT_EQ(WriteBE(tl, Port(device), reg_acquisition_start, 1), GC_ERR_SUCCESS);
        }
        return s;
    }

    void StopStream(void* device, Stream& s)
    {
        WriteBE(tl, Port(device), reg_acquisition_stop, 1);
        EXPECT_EQ(tl.DSStopAcquisition(s.handle, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS) << tl.LastError();
        tl.DSFlushQueue(s.handle, ACQ_QUEUE_ALL_DISCARD);
        EXPECT_EQ(tl.DSClose(s.handle), GC_ERR_SUCCESS);
    }

    std::vector<uint64_t> IncompleteCounts(const Stream& s)
    {
        return kelva_test::IncompleteCounts(tl, s.handle);
    }

    // A stream set up (with OpenStream or StartStream) for a host that may be starved of CPU:
    // room in the resend budget for what it loses itself, and time for blocks and answers that
    // come late. (Both live in the library for the open camera: later streams keep them.)
    void Generously(void* stream)
    {
        ASSERT_EQ(WriteLE(tl, stream, ds_resend_count, 255), GC_ERR_SUCCESS);
        ASSERT_EQ(WriteLE(tl, stream, ds_packet_timeout, 5000), GC_ERR_SUCCESS);
    }

    // What the stream counted of its acquisition so far (StreamCounts.h): read before the stop.
    ReceiverCounts Counts(void* stream) { return StreamCounts(tl, stream); }

    // The next delivered buffer, noted in `ledger`; a whole one must fill the payload with the
    // camera's pattern (of `width` x `height` Mono8, when given). Null when none came.
    void* GrabInto(FrameLedger& ledger, const Stream& s, uint32_t width = 0, uint32_t height = 0)
    {
        void* buffer = Grab(s);
        if (!buffer)
            return nullptr;
        const bool whole = !BufferInfo<bool8_t>(s, buffer, BUFFER_INFO_IS_INCOMPLETE);
        const uint64_t id = BufferInfo<uint64_t>(s, buffer, BUFFER_INFO_FRAMEID);
        ledger.delivered(id, whole);
        if (whole && width)
        {
            EXPECT_EQ(BufferInfo<size_t>(s, buffer, BUFFER_INFO_SIZE_FILLED), s.payload) << "frame " << id;
            EXPECT_TRUE(PatternOk(BufferInfo<uint8_t*>(s, buffer, BUFFER_INFO_BASE), width, height))
                << "frame " << id;
        }
        return buffer;
    }

    // The next delivered buffer, or null. A block late on a starved host is waited for.
    void* Grab(const Stream& s, uint64_t timeoutMs = 20000)
    {
        S_EVENT_NEW_BUFFER data{};
        size_t size = sizeof data;
        const GC_ERROR r = tl.EventGetData(s.new_buffer, &data, &size, timeoutMs);
        EXPECT_EQ(r, GC_ERR_SUCCESS) << tl.LastError();
        return r == GC_ERR_SUCCESS ? data.BufferHandle : nullptr;
    }

    template <typename T> T BufferInfo(const Stream& s, void* buffer, int32_t cmd, GC_ERROR* result = nullptr)
    {
        T value{};
        INFO_DATATYPE type = 0;
        size_t size = sizeof value;
        const GC_ERROR r = tl.DSGetBufferInfo(s.handle, buffer, cmd, &type, &value, &size);
        if (result)
            *result = r;
        else
            EXPECT_EQ(r, GC_ERR_SUCCESS) << "command " << cmd << ": " << tl.LastError();
        return value;
    }

    std::string DeviceInfoString(void* iface, const std::string& id, int32_t cmd)
    {
        char text[256] = {0};
        size_t size = sizeof text;
        INFO_DATATYPE type = 0;
        EXPECT_EQ(tl.IFGetDeviceInfo(iface, id.c_str(), cmd, &type, text, &size), GC_ERR_SUCCESS) << cmd;
        return text;
    }
};

// Collects what is written to standard error (the producer's log) while it lives.
class StderrCapture
{
public:
    StderrCapture()
    {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = dup(STDERR_FILENO);
        if (file_ && saved_ >= 0)
            dup2(fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture()
    {
        Restore();
        if (file_)
            std::fclose(file_);
    }
    // What was written so far, while the capture goes on.
    std::string Peek() const
    {
        std::string text;
        if (!file_)
            return text;
        char chunk[4096];
        off_t at = 0;
        ssize_t n;
        while ((n = pread(fileno(file_), chunk, sizeof chunk, at)) > 0)
        {
            text.append(chunk, static_cast<size_t>(n));
            at += n;
        }
        return text;
    }
    std::string Text()
    {
        Restore();
        std::string text;
        if (!file_)
            return text;
        std::rewind(file_);
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0)
            text.append(chunk, n);
        return text;
    }

private:
    void Restore()
    {
        if (saved_ >= 0)
        {
            std::fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

// The producer logs Error lines when started with this threshold (see the log test in CMakeLists.txt).
inline bool ProducerLogsErrors()
{
    const char* level = std::getenv("KELVA_GENTL_LOG_LEVEL");
    return level && std::strtoull(level, nullptr, 0) >= 2;
}

} // namespace kelva_test
