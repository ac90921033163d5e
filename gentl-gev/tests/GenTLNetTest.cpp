// The producer file through the GenTL C functions against the camera simulator, each test in a
// throw-away namespace bed: interfaces and discovery, opening, the camera's port, streaming with
// loss and resend, block-ID forms, chunks, events, a lost connection, force-IP and actions.
#include "ProducerTest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace GenTL;
using namespace kelva::testbed;
using namespace kelva_test;

TEST_F(ProducerTest, InterfacesPerAdapterAndDiscovery)
{
    TestBed bed;
    const Camera& first = bed.addCamera();
    const Camera& second = bed.addCamera();

    char name[64] = {0};
    size_t size = sizeof name;
    INFO_DATATYPE type = 0;
    ASSERT_EQ(tl.TLGetInfo(system, 5470, &type, name, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(name, "Kelva GenTL Producer");

    const std::vector<std::string> ids = InterfaceIDs();
    ASSERT_EQ(ids.size(), 2u); // one per veth adapter; loopback is never listed
    for (const std::string& id : ids)
        EXPECT_TRUE(id.find(first.hostInterface) != std::string::npos ||
                    id.find(second.hostInterface) != std::string::npos)
            << id;

    for (const Camera* camera : {&first, &second})
    {
        SCOPED_TRACE(camera->hostInterface);
        void* iface = OpenInterfaceOf(*camera);
        ASSERT_NE(iface, nullptr);
        char tltype[16] = {0};
        size = sizeof tltype;
        ASSERT_EQ(tl.IFGetInfo(iface, INTERFACE_INFO_TLTYPE, &type, tltype, &size), GC_ERR_SUCCESS);
        EXPECT_STREQ(tltype, "GEV");
        uint32_t address = 0;
        size = sizeof address;
        ASSERT_EQ(tl.IFGetInfo(iface, 5480, &type, &address, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(address, camera->hostAddressValue);
        bool8_t dhcp = 0;
        size = sizeof dhcp;
        EXPECT_EQ(tl.IFGetInfo(iface, 5484, &type, &dhcp, &size), GC_ERR_NOT_IMPLEMENTED);

        const std::string device = DeviceIDOn(iface);
        EXPECT_NE(device.find(camera->mac), std::string::npos) << device;
        EXPECT_EQ(DeviceInfoString(iface, device, DEVICE_INFO_VENDOR), "Kelva");
        EXPECT_EQ(DeviceInfoString(iface, device, DEVICE_INFO_MODEL), "CamSim");
        EXPECT_EQ(DeviceInfoString(iface, device, DEVICE_INFO_TLTYPE), "GEV");
        int32_t access = 0;
        size = sizeof access;
        ASSERT_EQ(tl.IFGetDeviceInfo(iface, device.c_str(), DEVICE_INFO_ACCESS_STATUS, &type, &access, &size),
                  GC_ERR_SUCCESS);
        EXPECT_EQ(access, DEVICE_ACCESS_STATUS_READWRITE);
        uint32_t camera_address = 0;
        size = sizeof camera_address;
        ASSERT_EQ(tl.IFGetDeviceInfo(iface, device.c_str(), 5480, &type, &camera_address, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(camera_address, camera->cameraAddressValue);
        uint64_t mac = 0;
        size = sizeof mac;
        ASSERT_EQ(tl.IFGetDeviceInfo(iface, device.c_str(), 5481, &type, &mac, &size), GC_ERR_SUCCESS);
        char mac_text[18];
        snprintf(mac_text, sizeof mac_text, "%02x:%02x:%02x:%02x:%02x:%02x", unsigned(mac >> 40) & 0xFF,
                 unsigned(mac >> 32) & 0xFF, unsigned(mac >> 24) & 0xFF, unsigned(mac >> 16) & 0xFF,
                 unsigned(mac >> 8) & 0xFF, unsigned(mac) & 0xFF);
        EXPECT_EQ(camera->mac, mac_text);
        // Not open: the network configuration cannot be asked.
        bool8_t flag = 0;
        size = sizeof flag;
        EXPECT_EQ(tl.IFGetDeviceInfo(iface, device.c_str(), 5485, &type, &flag, &size), GC_ERR_NOT_INITIALIZED);

        bool8_t changed = 0;
        EXPECT_EQ(tl.IFUpdateDeviceList(iface, &changed, 4294967296ull), GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(tl.LastError(), "Timeout was too big for discovery");
    }
}

TEST_F(ProducerTest, OpenAccessAndTheCamerasPort)
{
    TestBed bed;
    const Camera& camera = bed.addCamera();
    CameraOptions zipped;
    zipped.simulatorArgs = {"--zip-xml"};
    const Camera& zipCamera = bed.addCamera(zipped);

    void* iface = OpenInterfaceOf(camera);
    ASSERT_NE(iface, nullptr);
    void* device = OpenDevice(iface, DEVICE_ACCESS_EXCLUSIVE);
    ASSERT_NE(device, nullptr);

    // A second opener (another instance of the protocol library, as another program would be)
    // is refused by the camera while this one holds it.
    {
        CONNECTION c{};
        c.IP_CANCam = htonl(camera.cameraAddressValue);
        c.AdapterIP = htonl(camera.hostAddressValue);
        c.AdapterMask = htonl(Dotted(camera.subnetMask));
        std::strncpy(c.AdapterName, camera.hostInterface.c_str(), sizeof c.AdapterName - 1);
        const GEV_STATUS status = GEVInit(1, &c, nullptr, 0, GEV_ACCESS_CONTROL);
        EXPECT_NE(status, 0u);
        if (status == 0)
            GEVClose(1);
    }

    INFO_DATATYPE type = 0;
    uint64_t frequency = 0;
    size_t size = sizeof frequency;
    ASSERT_EQ(tl.DevGetInfo(device, DEVICE_INFO_TIMESTAMP_FREQUENCY, &type, &frequency, &size), GC_ERR_SUCCESS);
    EXPECT_GT(frequency, 0u);
    bool8_t static_ip = 0, dhcp = 0;
    size = 1;
    ASSERT_EQ(tl.DevGetInfo(device, 5484, &type, &static_ip, &size), GC_ERR_SUCCESS);
    size = 1;
    ASSERT_EQ(tl.DevGetInfo(device, 5485, &type, &dhcp, &size), GC_ERR_SUCCESS);
    EXPECT_NE(static_ip, dhcp);

    void* port = Port(device);
    uint32_t urls = 0;
    ASSERT_EQ(tl.GCGetNumPortURLs(port, &urls), GC_ERR_SUCCESS);
    ASSERT_EQ(urls, 1u);
    uint64_t address = 0, file_size = 0;
    size = sizeof address;
    ASSERT_EQ(tl.GCGetPortURLInfo(port, 0, URL_INFO_FILE_REGISTER_ADDRESS, &type, &address, &size), GC_ERR_SUCCESS);
    size = sizeof file_size;
    ASSERT_EQ(tl.GCGetPortURLInfo(port, 0, URL_INFO_FILE_SIZE, &type, &file_size, &size), GC_ERR_SUCCESS);
    ASSERT_GT(file_size, 100u);
    std::string xml(file_size, '\0');
    size = file_size;
    ASSERT_EQ(tl.GCReadPort(port, address, xml.data(), &size), GC_ERR_SUCCESS) << tl.LastError();
    EXPECT_EQ(size, file_size);
    EXPECT_NE(xml.find("<RegisterDescription"), std::string::npos);
    EXPECT_NE(xml.find("</RegisterDescription>"), std::string::npos);

    // Registers: big-endian bytes as in the camera.
    EXPECT_EQ(ReadBE(tl, port, reg_width), 640u);
    EXPECT_EQ(WriteBE(tl, port, reg_width, 320), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadBE(tl, port, reg_width), 320u);
    uint8_t written[4] = {0, 0, 1, 0x40};
    size = 4;
    ASSERT_EQ(tl.GCWritePort(port, reg_width, written, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(written[3], 0x40); // the caller's buffer is left as it was
    // Partial words: reads hand out exactly the bytes asked for, writes are refused.
    uint8_t two[3] = {0xEE, 0xEE, 0xEE};
    size = 2;
    ASSERT_EQ(tl.GCReadPort(port, reg_width + 2, two, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(two[0], 0x01);
    EXPECT_EQ(two[1], 0x40);
    EXPECT_EQ(two[2], 0xEE);
    uint8_t odd[8];
    size = 5;
    ASSERT_EQ(tl.GCReadPort(port, reg_width + 1, odd, &size), GC_ERR_SUCCESS);
    const uint8_t expected_odd[5] = {0x00, 0x01, 0x40, 0x00, 0x00}; // Width 320, then Height's first bytes
    EXPECT_EQ(std::memcmp(odd, expected_odd, 5), 0);
    size = 2;
    EXPECT_EQ(tl.GCWritePort(port, reg_width + 2, two, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(ReadBE(tl, port, reg_width), 320u);
    // Out of the 32-bit space: refused before anything is sent.
    size = 4;
    EXPECT_EQ(tl.GCReadPort(port, 0x100000000ull, two, &size), GC_ERR_INVALID_ADDRESS);
    size = 4;
    EXPECT_EQ(tl.GCWritePort(port, 0xFFFFFFFEull, written, &size), GC_ERR_INVALID_ADDRESS);

    EXPECT_EQ(tl.DevClose(device), GC_ERR_SUCCESS);

    // The zipped description through the other camera's first URL.
    void* zip_iface = OpenInterfaceOf(zipCamera);
    void* zip_device = OpenDevice(zip_iface);
    ASSERT_NE(zip_device, nullptr);
    void* zip_port = Port(zip_device);
    char file_name[256] = {0};
    size = sizeof file_name;
    ASSERT_EQ(tl.GCGetPortURLInfo(zip_port, 0, URL_INFO_FILENAME, &type, file_name, &size), GC_ERR_SUCCESS);
    EXPECT_NE(std::string(file_name).find(".zip"), std::string::npos);
    size = sizeof address;
    ASSERT_EQ(tl.GCGetPortURLInfo(zip_port, 0, URL_INFO_FILE_REGISTER_ADDRESS, &type, &address, &size), GC_ERR_SUCCESS);
    uint8_t magic[8] = {0};
    size = 8;
    ASSERT_EQ(tl.GCReadPort(zip_port, address, magic, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::memcmp(magic, "PK\x03\x04", 4), 0);
    EXPECT_EQ(tl.DevClose(zip_device), GC_ERR_SUCCESS);
}

TEST_F(ProducerTest, ACameraWithoutStreamChannelIsRefusedAndGivesItsNumberBack)
{
    TestBed bed;
    CameraOptions no_stream;
    no_stream.simulatorArgs = {"--stream-channels", "0"};
    const Camera& streamless = bed.addCamera(no_stream);
    const Camera& camera = bed.addCamera();
    void* iface = OpenInterfaceOf(streamless);
    ASSERT_NE(iface, nullptr);
    const std::string id = DeviceIDOn(iface);

    {
        StderrCapture log;
        void* device = nullptr;
        EXPECT_EQ(tl.IFOpenDevice(iface, id.c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_NOT_IMPLEMENTED);
        const std::string recorded = tl.LastError();
        const std::string text = log.Text();
        EXPECT_EQ(recorded, "Not supported.");
        if (ProducerLogsErrors())
        {
            EXPECT_NE(text.find("Devices without streaming capabilities are not supported."), std::string::npos)
                << text;
        }
    }
    // The refused open let go of the camera: another controller can take it at once.
    {
        CONNECTION c{};
        c.IP_CANCam = htonl(streamless.cameraAddressValue);
        c.AdapterIP = htonl(streamless.hostAddressValue);
        c.AdapterMask = htonl(Dotted(streamless.subnetMask));
        std::strncpy(c.AdapterName, streamless.hostInterface.c_str(), sizeof c.AdapterName - 1);
        EXPECT_EQ(GEVInit(1, &c, nullptr, 0, GEV_ACCESS_CONTROL), 0u);
        GEVClose(1);
    }
    // Each refusal gives its camera number back: more refusals than the pool of 50 numbers
    // holds, and a camera with a stream still opens.
    for (int i = 0; i < 51; ++i)
    {
        void* device = nullptr;
        ASSERT_EQ(tl.IFOpenDevice(iface, id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &device), GC_ERR_NOT_IMPLEMENTED)
            << "attempt " << i << ": " << tl.LastError();
    }
    void* device = OpenDevice(OpenInterfaceOf(camera));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(ReadBE(tl, Port(device), reg_width), 640u);
    EXPECT_EQ(tl.DevClose(device), GC_ERR_SUCCESS);
}

TEST_F(ProducerTest, StreamsFramesWithPixelsIdsAndTimestamps)
{
    TestBed bed;
    CameraOptions options;
    options.simulatorArgs = {
        "--fps", "25", "--link-speed", "200", "--first-block-id", "65532", "--packet-size-min", "16"};
    const Camera& camera = bed.addCamera(options);
    void* device = OpenDevice(OpenInterfaceOf(camera));
    ASSERT_NE(device, nullptr);
    INFO_DATATYPE type = 0;
    uint64_t frequency = 0;
    size_t size = sizeof frequency;
    ASSERT_EQ(tl.DevGetInfo(device, DEVICE_INFO_TIMESTAMP_FREQUENCY, &type, &frequency, &size), GC_ERR_SUCCESS);

    Stream s = StartStream(device, 8, true, [&](void* stream) { Generously(stream); });
    // Nothing failed so far: the start that succeeded left no error behind either.
    GC_ERROR last = GC_ERR_ERROR;
    char last_text[512] = {0};
    size_t last_size = sizeof last_text;
    ASSERT_EQ(tl.GCGetLastError(&last, last_text, &last_size), GC_ERR_SUCCESS);
    EXPECT_EQ(last, GC_ERR_SUCCESS) << last_text;
    FrameLedger ledger;
    ledger.cameraStartsAt(65532); // 65532..65535, 1..8: the 16-bit ids wrap
    for (int i = 0; i < 12; ++i)
    {
        void* buffer = GrabInto(ledger, s, 640, 480);
        ASSERT_NE(buffer, nullptr) << "frame " << i;
        if (!BufferInfo<bool8_t>(s, buffer, BUFFER_INFO_IS_INCOMPLETE))
        {
            EXPECT_EQ(BufferInfo<size_t>(s, buffer, BUFFER_INFO_WIDTH), 640u);
            EXPECT_EQ(BufferInfo<size_t>(s, buffer, BUFFER_INFO_HEIGHT), 480u);
            EXPECT_EQ(BufferInfo<uint64_t>(s, buffer, BUFFER_INFO_PIXELFORMAT), 0x01080001u);
            EXPECT_EQ(BufferInfo<size_t>(s, buffer, BUFFER_INFO_PAYLOADTYPE), size_t(PAYLOAD_TYPE_IMAGE));
            const uint64_t ticks = BufferInfo<uint64_t>(s, buffer, BUFFER_INFO_TIMESTAMP);
            const uint64_t ns = BufferInfo<uint64_t>(s, buffer, BUFFER_INFO_TIMESTAMP_NS);
            EXPECT_EQ(ns,
                      static_cast<uint64_t>(static_cast<unsigned __int128>(ticks) * 1000000000u / frequency));
            GC_ERROR chunk_result = 0;
            BufferInfo<size_t>(s, buffer, BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE, &chunk_result);
            EXPECT_EQ(chunk_result, GC_ERR_NOT_AVAILABLE);
        }
        ASSERT_EQ(tl.DSQueueBuffer(s.handle, buffer), GC_ERR_SUCCESS);
    }
    ledger.expectWholeUnlessHostFellBehind(Counts(s.handle));
    StopStream(device, s);

    // A packet size no larger than the packet headers carries no data: the start is refused.
    ASSERT_EQ(WriteBE(tl, Port(device), 0x0D04, 36), GC_ERR_SUCCESS);
    char id[256] = {0};
    size = sizeof id;
    ASSERT_EQ(tl.DevGetDataStreamID(device, 0, id, &size), GC_ERR_SUCCESS);
    void* stream = nullptr;
    ASSERT_EQ(tl.DevOpenDataStream(device, id, &stream), GC_ERR_SUCCESS);
    void* buffer = nullptr;
    ASSERT_EQ(tl.DSAllocAndAnnounceBuffer(stream, s.payload, nullptr, &buffer), GC_ERR_SUCCESS);
    ASSERT_EQ(tl.DSQueueBuffer(stream, buffer), GC_ERR_SUCCESS);
    EXPECT_EQ(tl.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_INVALID_VALUE);
    EXPECT_NE(tl.LastError().find("is not larger than the packet headers"), std::string::npos) << tl.LastError();
    EXPECT_EQ(tl.DSClose(stream), GC_ERR_SUCCESS);
    EXPECT_EQ(tl.DevClose(device), GC_ERR_SUCCESS);
}

TEST_F(ProducerTest, ExtendedIdsAndChunkData)
{
    TestBed bed;
    CameraOptions options;
    options.simulatorArgs = {"--fps", "25", "--link-speed", "200", "--first-block-id", "4294967294"};
    const Camera& camera = bed.addCamera(options);
    void* device = OpenDevice(OpenInterfaceOf(camera));
    ASSERT_NE(device, nullptr);
    void* port = Port(device);
    ASSERT_EQ(WriteBE(tl, port, reg_extended_ids, 0x40000000), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteBE(tl, port, reg_chunk_mode, 1), GC_ERR_SUCCESS);
    for (uint32_t selector : {0u, 1u})
    {
        ASSERT_EQ(WriteBE(tl, port, reg_chunk_selector, selector), GC_ERR_SUCCESS);
        ASSERT_EQ(WriteBE(tl, port, reg_chunk_enable + 4 * selector, 1), GC_ERR_SUCCESS);
    }
    Stream s = StartStream(device, 8, true, [&](void* stream) { Generously(stream); });
    FrameLedger ledger(true);
    ledger.cameraStartsAt(4294967294);
    for (int i = 0; i < 5; ++i)
    {
        void* buffer = GrabInto(ledger, s);
        ASSERT_NE(buffer, nullptr);
        if (BufferInfo<bool8_t>(s, buffer, BUFFER_INFO_IS_INCOMPLETE))
        {
            ASSERT_EQ(tl.DSQueueBuffer(s.handle, buffer), GC_ERR_SUCCESS);
            continue;
        }
        const uint64_t id = BufferInfo<uint64_t>(s, buffer, BUFFER_INFO_FRAMEID);
        EXPECT_TRUE(BufferInfo<bool8_t>(s, buffer, BUFFER_INFO_CONTAINS_CHUNKDATA));
        const size_t chunk_bytes = BufferInfo<size_t>(s, buffer, BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE);
        EXPECT_GT(chunk_bytes, 640u * 480u);
        size_t count = 0;
        ASSERT_EQ(tl.DSGetBufferChunkData(s.handle, buffer, nullptr, &count), GC_ERR_SUCCESS) << tl.LastError();
        ASSERT_GE(count, 2u);
        std::vector<S_SINGLE_CHUNK_DATA> chunks(count);
        ASSERT_EQ(tl.DSGetBufferChunkData(s.handle, buffer, chunks.data(), &count), GC_ERR_SUCCESS);
        const uint8_t* base = BufferInfo<uint8_t*>(s, buffer, BUFFER_INFO_BASE);
        bool frame_id_chunk = false;
        std::string seen;
        for (const S_SINGLE_CHUNK_DATA& chunk : chunks)
        {
            seen += " (" + std::to_string(chunk.ChunkID) + "," + std::to_string(chunk.ChunkOffset) + "," +
                    std::to_string(chunk.ChunkLength) + ")";
            EXPECT_LE(chunk.ChunkOffset + chunk.ChunkLength, chunk_bytes);
            if (chunk.ChunkID == 0x1001 && chunk.ChunkLength == 8) // the description names it 1001 (hexadecimal)
            {
                uint64_t value = 0;
                for (int b = 0; b < 8; ++b)
                    value = (value << 8) | base[chunk.ChunkOffset + b];
                EXPECT_EQ(value, id);
                frame_id_chunk = true;
            }
        }
        EXPECT_TRUE(frame_id_chunk) << "id " << id << " chunks" << seen;
        ASSERT_EQ(tl.DSQueueBuffer(s.handle, buffer), GC_ERR_SUCCESS);
    }
    ledger.expectWholeUnlessHostFellBehind(Counts(s.handle));
    EXPECT_GT(ledger.ids().back(), 0xFFFFFFFFull) << "extended ids pass 32 bits";
    StopStream(device, s);
    EXPECT_EQ(tl.DevClose(device), GC_ERR_SUCCESS);
}

TEST_F(ProducerTest, LossWithAndWithoutResend)
{
    TestBed bed;
    CameraOptions options;
    options.simulatorArgs = {"--fps", "20", "--link-speed", "200"};
    const Camera& camera = bed.addCamera(options);
    void* device = OpenDevice(OpenInterfaceOf(camera));
    ASSERT_NE(device, nullptr);
    // After the open: the packet-size search's test packets come from the stream port too.
    bed.dropStreamPackets(camera, 1.0);

    // Resend on (the default): every frame arrives complete.
    Stream s = StartStream(device, 8, true, [&](void* stream) { Generously(stream); });
    FrameLedger ledger;
    for (int i = 0; i < 20; ++i)
    {
        void* buffer = GrabInto(ledger, s, 640, 480);
        ASSERT_NE(buffer, nullptr);
        ASSERT_EQ(tl.DSQueueBuffer(s.handle, buffer), GC_ERR_SUCCESS);
    }
    ledger.expectWholeUnlessHostFellBehind(Counts(s.handle));
    StopStream(device, s);

    // Resend off: damaged frames are delivered as incomplete, filled up to the lost packets.
    bed.dropStreamPackets(camera, 5.0);
    char id[256] = {0};
    size_t size = sizeof id;
    ASSERT_EQ(tl.DevGetDataStreamID(device, 0, id, &size), GC_ERR_SUCCESS);
    void* stream = nullptr;
    ASSERT_EQ(tl.DevOpenDataStream(device, id, &stream), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteLE(tl, stream, ds_packet_resend, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadLE(tl, stream, ds_packet_resend), 0u);
    // A value wider than the register is refused, never cut to its low bits.
    EXPECT_EQ(WriteLE(tl, stream, ds_packet_size_max, 70000), GC_ERR_INVALID_VALUE);
    EXPECT_EQ(ReadLE(tl, stream, ds_packet_size_max), 8240u);
    EXPECT_EQ(WriteLE(tl, stream, ds_resend_count, 300), GC_ERR_INVALID_VALUE);
    ASSERT_EQ(tl.DSClose(stream), GC_ERR_SUCCESS);
    // The switch lives in the library for the open camera: a new stream handle sees it.
    s = StartStream(device);
    const uint32_t packet_size = ReadBE(tl, Port(device), 0x0D04) & 0xFFFF;
    EXPECT_GT(packet_size, 1400u) << "the packet-size search found about the link's MTU";
    EXPECT_LE(packet_size, 1500u);
    const uint32_t packet_payload = packet_size - 36;
    int incomplete = 0;
    for (int i = 0; i < 10; ++i)
    {
        void* buffer = Grab(s);
        ASSERT_NE(buffer, nullptr);
        const size_t filled = BufferInfo<size_t>(s, buffer, BUFFER_INFO_SIZE_FILLED);
        EXPECT_LE(filled, s.payload);
        if (BufferInfo<bool8_t>(s, buffer, BUFFER_INFO_IS_INCOMPLETE))
        {
            ++incomplete;
            EXPECT_LT(filled, s.payload);
            // Without its leader (no time stamp) nothing tells where a block ends whose last
            // packets were lost too: its size is what arrived, and not a whole number of packets.
            if (BufferInfo<uint64_t>(s, buffer, BUFFER_INFO_TIMESTAMP) != 0)
            {
                EXPECT_EQ((s.payload - filled) % packet_payload, 0u) << "filled " << filled;
            }
        }
        ASSERT_EQ(tl.DSQueueBuffer(s.handle, buffer), GC_ERR_SUCCESS);
    }
    EXPECT_GT(incomplete, 0);
    // Not asked for, with resend off (or dropped by a loaded host itself).
    const std::vector<uint64_t> counts = IncompleteCounts(s);
    EXPECT_GE(counts[0] + counts[5] + counts[6], uint64_t(incomplete)) << DescribeIncomplete(counts);
    StopStream(device, s);
    EXPECT_EQ(tl.DevClose(device), GC_ERR_SUCCESS);
}

// Every leader's first transmission is lost. The block counter runs on across starts, so each
// start's first block has a new id: it is still delivered, whole when resend asks for its
// leader, incomplete without resend, in single-frame snapshots as in a continuous stream.
TEST_F(ProducerTest, LostLeaderOfEachStartsFirstBlock)
{
    constexpr uint64_t reg_acquisition_mode = 0x10010;
    TestBed bed;
    CameraOptions options;
    options.simulatorArgs = {"--width", "320", "--height", "240", "--fps", "20", "--link-speed", "200"};
    const Camera& camera = bed.addCamera(options);
    void* device = OpenDevice(OpenInterfaceOf(camera));
    ASSERT_NE(device, nullptr);
    bed.dropFirstLeaders(camera);
    // The frames of the starts with resend, whose ids follow on across the starts, and those
    // without; and what their streams counted.
    FrameLedger repaired, unrepaired;
    ReceiverCounts repaired_counts, unrepaired_counts;
    // `frames` buffers of a start: the camera's next blocks, whole or (without resend) incomplete.
    const auto take = [&](Stream& s, int frames, FrameLedger& ledger, ReceiverCounts& counts)
    {
        for (int i = 0; i < frames; ++i)
        {
            void* buffer = GrabInto(ledger, s, 320, 240);
            ASSERT_NE(buffer, nullptr) << ledger.describe();
            ASSERT_EQ(tl.DSQueueBuffer(s.handle, buffer), GC_ERR_SUCCESS);
        }
        counts += Counts(s.handle);
        StopStream(device, s);
    };

    ASSERT_EQ(WriteBE(tl, Port(device), reg_acquisition_mode, 1), GC_ERR_SUCCESS); // single frame
    for (int i = 0; i < 4; ++i)
    {
        Stream s = StartStream(device, 8, true, [&](void* stream) { Generously(stream); });
        ASSERT_NO_FATAL_FAILURE(take(s, 1, repaired, repaired_counts)) << "snapshot " << i;
    }
    ASSERT_EQ(WriteBE(tl, Port(device), reg_acquisition_mode, 0), GC_ERR_SUCCESS); // continuous
    Stream s = StartStream(device);
    ASSERT_NO_FATAL_FAILURE(take(s, 6, repaired, repaired_counts)) << "continuous";
    repaired.expectWholeUnlessHostFellBehind(repaired_counts);

    // Frames sent after the last grab were discarded at the stop.
    ASSERT_EQ(WriteBE(tl, Port(device), reg_acquisition_mode, 1), GC_ERR_SUCCESS);
    char id[256] = {0};
    size_t size = sizeof id;
    ASSERT_EQ(tl.DevGetDataStreamID(device, 0, id, &size), GC_ERR_SUCCESS);
    void* stream = nullptr;
    ASSERT_EQ(tl.DevOpenDataStream(device, id, &stream), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteLE(tl, stream, ds_packet_resend, 0), GC_ERR_SUCCESS);
    ASSERT_EQ(tl.DSClose(stream), GC_ERR_SUCCESS);
    for (int i = 0; i < 2; ++i)
    {
        Stream s = StartStream(device);
        ASSERT_NO_FATAL_FAILURE(take(s, 1, unrepaired, unrepaired_counts)) << "snapshot without resend " << i;
    }
    EXPECT_EQ(unrepaired.incomplete(), 2u) << "a block came without its leader";
    unrepaired.expectWholeUnlessHostFellBehind(unrepaired_counts, 2);
    EXPECT_EQ(tl.DevClose(device), GC_ERR_SUCCESS);
}

// Loss repair through the producer file: the simulator drops a share of its first
// transmissions (leaders and trailers too) on a paced 1 Gbit/s link at a frame rate the
// receiver keeps up with, and keeps its blocks for resend long enough for a receiver a few
// seconds behind on a loaded host. A camera that answers a few frames late: the blocks wait for
// their answers while later ones arrive, on the copying path as in place, also with only four
// buffers announced. Every frame comes whole and in order, and the camera answered resends;
// where the host fell behind (its own drops, or no free buffer), every frame that did not is
// counted.
TEST_F(ProducerTest, LossRepairMakesEveryFrameWhole)
{
    constexpr uint64_t reg_packets_resent = 0x1007C; // the simulator's count of resent packets
    struct Row
    {
        const char* dropRatio;
        uint32_t width, height;
        int32_t limit; // < 0: the default budget
        int frames;
        const char* fps;
        const char* resendDelayMs;
        size_t buffers;
    };
    const Row rows[] = {
        {"0.01", 640, 480, -1, 100, "25", "0", 16},
        {"0.01", 2048, 2048, 255, 12, "4", "0", 16},
        {"0.05", 640, 480, 255, 100, "25", "0", 16},
        {"0.05", 2048, 2048, 255, 12, "4", "0", 16},
        {"0.01", 640, 480, 255, 30, "25", "60", 16},
        {"0.05", 640, 480, 255, 100, "25", "0", 4},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.dropRatio) + " loss, " + std::to_string(row.width) + "x" +
                     std::to_string(row.height) + ", limit " + std::to_string(row.limit) +
                     ", resends after " + row.resendDelayMs + " ms, " + std::to_string(row.buffers) + " buffers");
        TestBed bed;
        CameraOptions options;
        options.simulatorArgs = {"--width", std::to_string(row.width), "--height", std::to_string(row.height),
                                 "--fps", row.fps, "--link-speed", "1000", "--drop-ratio", row.dropRatio,
                                 "--seed", "9", "--resend-blocks", "32", "--resend-delay", row.resendDelayMs};
        const Camera& camera = bed.addCamera(options);
        void* device = OpenDevice(OpenInterfaceOf(camera));
        ASSERT_NE(device, nullptr);
        // Time for a starved host's late answers; the row's budget (it lives in the library for the
        // open camera, so later streams keep it).
        Stream s = StartStream(device, row.buffers, true,
                               [&](void* stream)
                               {
                                   ASSERT_EQ(WriteLE(tl, stream, ds_packet_timeout, 5000), GC_ERR_SUCCESS);
                                   if (row.limit >= 0)
                                   {
                                       ASSERT_EQ(WriteLE(tl, stream, ds_resend_count, uint32_t(row.limit)),
                                                 GC_ERR_SUCCESS);
                                   }
                               });
        FrameLedger ledger;
        for (int i = 0; i < row.frames; ++i)
        {
            // A block waits for its answers as long as the line's turnaround needs (on a starved
            // host some seconds), and the blocks after it wait behind it.
            void* buffer = GrabInto(ledger, s, row.width, row.height);
            ASSERT_NE(buffer, nullptr) << ledger.describe();
            ASSERT_EQ(tl.DSQueueBuffer(s.handle, buffer), GC_ERR_SUCCESS);
        }
        ledger.expectWholeUnlessHostFellBehind(Counts(s.handle));
        StopStream(device, s);
        EXPECT_GT(ReadBE(tl, Port(device), reg_packets_resent), 0u) << "no resend was asked for and answered";
        EXPECT_EQ(tl.DevClose(device), GC_ERR_SUCCESS);
    }
}

TEST_F(ProducerTest, RemoteDeviceEvents)
{
    TestBed bed;
    const Camera& camera = bed.addCamera();
    void* device = OpenDevice(OpenInterfaceOf(camera));
    ASSERT_NE(device, nullptr);
    void* port = Port(device);
    void* event = nullptr;
    ASSERT_EQ(tl.GCRegisterEvent(device, EVENT_REMOTE_DEVICE, &event), GC_ERR_SUCCESS) << tl.LastError();
    // A second registration is refused and leaves the first one working.
    void* second = nullptr;
    EXPECT_EQ(tl.GCRegisterEvent(device, EVENT_REMOTE_DEVICE, &second), GC_ERR_RESOURCE_IN_USE);

    ASSERT_EQ(WriteBE(tl, port, reg_event_selector, 2), GC_ERR_SUCCESS); // Test
    ASSERT_EQ(WriteBE(tl, port, reg_event_notification + 4 * 2, 1), GC_ERR_SUCCESS);
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_EQ(WriteBE(tl, port, reg_test_event, 1), GC_ERR_SUCCESS);
        uint8_t packet[600] = {0};
        size_t size = sizeof packet;
        ASSERT_EQ(tl.EventGetData(event, packet, &size, 5000), GC_ERR_SUCCESS) << tl.LastError();
        ASSERT_GE(size, 24u);
        EXPECT_LE(size, 548u);
        EXPECT_EQ(packet[0], 0x42);
        EXPECT_EQ(packet[1] & 0x10, 0x00); // the camera's ID form: 16-bit ids by default
        const uint16_t command = uint16_t(packet[2] << 8 | packet[3]);
        EXPECT_TRUE(command == 0x00C0 || command == 0x00C2);
        EXPECT_EQ(size_t(packet[4] << 8 | packet[5]), size - 8);
        uint64_t numid = 0;
        INFO_DATATYPE type = 0;
        size_t numid_size = sizeof numid;
        ASSERT_EQ(tl.EventGetDataInfo(event, packet, size, EVENT_DATA_NUMID, &type, &numid, &numid_size),
                  GC_ERR_SUCCESS);
        EXPECT_EQ(numid, 0x9003u);
    }
    EXPECT_EQ(tl.GCUnregisterEvent(device, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
    EXPECT_EQ(tl.DevClose(device), GC_ERR_SUCCESS);
}

TEST_F(ProducerTest, LostConnectionEndsTheStreamVisibly)
{
    TestBed bed;
    CameraOptions options;
    options.simulatorArgs = {"--fps", "20", "--heartbeat-timeout", "1000"};
    const Camera& camera = bed.addCamera(options);
    void* iface = OpenInterfaceOf(camera);
    void* device = OpenDevice(iface);
    ASSERT_NE(device, nullptr);
    const std::string device_id = DeviceIDOn(iface);
    void* device_error = nullptr;
    ASSERT_EQ(tl.GCRegisterEvent(device, EVENT_ERROR, &device_error), GC_ERR_SUCCESS);
    Stream s = StartStream(device);
    void* error_event = nullptr;
    ASSERT_EQ(tl.GCRegisterEvent(s.handle, EVENT_ERROR, &error_event), GC_ERR_SUCCESS);
    void* buffer = Grab(s);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(tl.DSQueueBuffer(s.handle, buffer), GC_ERR_SUCCESS);

    bed.signalSimulator(camera, SIGSTOP); // the camera falls silent: no heartbeat answers, no stream
    char error[1024] = {0};
    size_t size = sizeof error;
    ASSERT_EQ(tl.EventGetData(error_event, &error, &size, 30000), GC_ERR_SUCCESS) << tl.LastError();
    EXPECT_STREQ(error, "Connection with the device is broken, unable to receive images.");
    // The device says so too, once the heartbeat gives the connection up.
    size = sizeof error;
    ASSERT_EQ(tl.EventGetData(device_error, &error, &size, 60000), GC_ERR_SUCCESS) << tl.LastError();
    EXPECT_NE(std::string(error).find("Connection with the device is broken"), std::string::npos) << error;
    tl.GCUnregisterEvent(device, EVENT_ERROR);
    // The stream shows it stopped.
    bool8_t grabbing = 1;
    INFO_DATATYPE type = 0;
    for (int i = 0; i < 100 && grabbing; ++i)
    {
        size = sizeof grabbing;
        ASSERT_EQ(tl.DSGetInfo(s.handle, STREAM_INFO_IS_GRABBING, &type, &grabbing, &size), GC_ERR_SUCCESS);
        if (grabbing)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(grabbing);
    // Calls to the silent camera fail instead of answering stale values.
    uint8_t word[4] = {0};
    size = sizeof word;
    EXPECT_NE(tl.GCReadPort(Port(device), reg_width, word, &size), GC_ERR_SUCCESS);
    tl.GCUnregisterEvent(s.handle, EVENT_ERROR);
    tl.DSStopAcquisition(s.handle, ACQ_STOP_FLAGS_DEFAULT);
    tl.DSFlushQueue(s.handle, ACQ_QUEUE_ALL_DISCARD);
    EXPECT_EQ(tl.DSClose(s.handle), GC_ERR_SUCCESS);
    // Closed while the connection is lost, the device is marked dead: opening it again looks for
    // it first and, while the camera stays silent, is refused without a connection attempt.
    EXPECT_EQ(tl.DevClose(device), GC_ERR_SUCCESS);
    EXPECT_EQ(tl.IFOpenDevice(iface, device_id.c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(tl.LastError(), "DevOpen: the requested device exists in the list, but is marked as inaccessible");
    bed.signalSimulator(camera, SIGCONT);

    // Found again once it answers, it comes back to life. The camera lets go of the old
    // connection on its own heartbeat time-out: retry the open until then.
    GC_ERROR opened = GC_ERR_ERROR;
    for (int i = 0; i < 40 && opened != GC_ERR_SUCCESS; ++i)
    {
        opened = tl.IFOpenDevice(iface, device_id.c_str(), DEVICE_ACCESS_CONTROL, &device);
        if (opened != GC_ERR_SUCCESS)
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_EQ(opened, GC_ERR_SUCCESS) << tl.LastError();
    EXPECT_EQ(ReadBE(tl, Port(device), reg_width), 640u);
    EXPECT_EQ(tl.DevClose(device), GC_ERR_SUCCESS);
}

TEST_F(ProducerTest, ForceIpAndActionCommandsThroughTheInterface)
{
    TestBed bed;
    const Camera& camera = bed.addCamera();
    void* iface = OpenInterfaceOf(camera);
    ASSERT_NE(iface, nullptr);
    const std::string id = DeviceIDOn(iface);

    EXPECT_EQ(ReadLE(tl, iface, if_adapter_address), camera.hostAddressValue);
    EXPECT_EQ(ReadLE(tl, iface, if_device_address), camera.cameraAddressValue);
    const uint32_t mask = Dotted(camera.subnetMask);
    const uint32_t proposed = ReadLE(tl, iface, if_force_address);
    EXPECT_NE(proposed, camera.hostAddressValue & mask) << "never the network address";
    EXPECT_NE(proposed, (camera.hostAddressValue & mask) | ~mask) << "never the broadcast address";
    EXPECT_NE(proposed, camera.hostAddressValue) << "never the adapter's own address";
    EXPECT_EQ(proposed & mask, camera.hostAddressValue & mask);
    EXPECT_EQ(ReadLE(tl, iface, if_force_mask), mask);

    // Force a spare address: the camera is found there and keeps its identifier.
    const uint32_t spare = Dotted(camera.spareAddress(0));
    ASSERT_EQ(WriteLE(tl, iface, if_force_address, spare), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteLE(tl, iface, if_force_ip, 1), GC_ERR_SUCCESS) << tl.LastError();
    EXPECT_EQ(DeviceIDOn(iface), id);
    uint32_t address = 0;
    size_t size = sizeof address;
    INFO_DATATYPE type = 0;
    ASSERT_EQ(tl.IFGetDeviceInfo(iface, id.c_str(), 5480, &type, &address, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(address, spare);
    EXPECT_EQ(ReadLE(tl, iface, if_device_address), spare);

    // Actions: keys set in the camera, then sent from the interface to the camera's address.
    void* device = OpenDevice(iface);
    ASSERT_NE(device, nullptr);
    void* port = Port(device);
    ASSERT_EQ(WriteBE(tl, port, reg_action_device_key, 0x11223344), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteBE(tl, port, reg_action_group_key, 0x55), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteBE(tl, port, reg_action_group_mask, 0xFF), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteLE(tl, iface, if_action_device_key, 0x11223344), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteLE(tl, iface, if_action_group_key, 0x55), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteLE(tl, iface, if_action_group_mask, 0x01), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteLE(tl, iface, if_action_destination, spare), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteLE(tl, iface, if_action, 1), GC_ERR_SUCCESS) << tl.LastError();
    // A wrong key: no camera acknowledges, the write answers the failure.
    ASSERT_EQ(WriteLE(tl, iface, if_action_device_key, 0x99), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteLE(tl, iface, if_action, 1), GC_ERR_IO);
    EXPECT_EQ(tl.LastError(), "Timeout to get data from the socket port.");
    EXPECT_EQ(tl.DevClose(device), GC_ERR_SUCCESS);

    // A force-IP the camera does not answer fails with the failure's code.
    bed.signalSimulator(camera, SIGSTOP);
    ASSERT_EQ(WriteLE(tl, iface, if_force_address, Dotted(camera.spareAddress(1))), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteLE(tl, iface, if_force_ip, 1), GC_ERR_IO);
    EXPECT_EQ(tl.LastError(), "Timeout to get data from the socket port.");
    bed.signalSimulator(camera, SIGCONT);
}

TEST_F(ProducerTest, ABufferTooSmallStopsTheStreamVisiblyAndLosesNothing)
{
    TestBed bed;
    CameraOptions options;
    options.simulatorArgs = {"--fps", "20"};
    const Camera& camera = bed.addCamera(options);
    void* device = OpenDevice(OpenInterfaceOf(camera));
    ASSERT_NE(device, nullptr);
    char id[256] = {0};
    size_t size = sizeof id;
    ASSERT_EQ(tl.DevGetDataStreamID(device, 0, id, &size), GC_ERR_SUCCESS);
    void* stream = nullptr;
    ASSERT_EQ(tl.DevOpenDataStream(device, id, &stream), GC_ERR_SUCCESS);
    const size_t payload = ReadBE(tl, Port(device), reg_payload);
    std::vector<void*> buffers;
    for (size_t bytes : {payload / 2, payload, payload / 2})
    {
        void* buffer = nullptr;
        ASSERT_EQ(tl.DSAllocAndAnnounceBuffer(stream, bytes, nullptr, &buffer), GC_ERR_SUCCESS);
        ASSERT_EQ(tl.DSQueueBuffer(stream, buffer), GC_ERR_SUCCESS);
        buffers.push_back(buffer);
    }
    void* error_event = nullptr;
    ASSERT_EQ(tl.GCRegisterEvent(stream, EVENT_ERROR, &error_event), GC_ERR_SUCCESS);
    ASSERT_EQ(tl.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteBE(tl, Port(device), reg_acquisition_start, 1), GC_ERR_SUCCESS);

    char error[1024] = {0};
    size = sizeof error;
    ASSERT_EQ(tl.EventGetData(error_event, error, &size, 10000), GC_ERR_SUCCESS) << tl.LastError();
    EXPECT_NE(std::string(error).find("Mismatch between guessed and announced payload size."), std::string::npos)
        << error;
    bool8_t grabbing = 1;
    INFO_DATATYPE type = 0;
    for (int i = 0; i < 100 && grabbing; ++i)
    {
        size = sizeof grabbing;
        ASSERT_EQ(tl.DSGetInfo(stream, STREAM_INFO_IS_GRABBING, &type, &grabbing, &size), GC_ERR_SUCCESS);
        if (grabbing)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(grabbing);
    WriteBE(tl, Port(device), reg_acquisition_stop, 1);
    tl.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT);
    ASSERT_EQ(tl.DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    // Every buffer came back: each one can be revoked.
    for (void* buffer : buffers)
        EXPECT_EQ(tl.DSRevokeBuffer(stream, buffer, nullptr, nullptr), GC_ERR_SUCCESS) << tl.LastError();
    tl.GCUnregisterEvent(stream, EVENT_ERROR);
    EXPECT_EQ(tl.DSClose(stream), GC_ERR_SUCCESS);
    EXPECT_EQ(tl.DevClose(device), GC_ERR_SUCCESS);
}
