// The binding's pure parts: status translation, payload per packet, chunk walks, the number pool,
// manifest URLs, gateways, force-IP defaults, event packets and timestamps.
#include "AdapterInfo.h"
#include "ErrorHandling.h"
#include "GEVDataStreamKelva.h"
#include "GEVInterfaceKelva.h"
#include "GEVLocalDeviceKelva.h"
#include "GEVRemoteDeviceKelva.h"
#include "GEVTags.h"
#include "GenTLBufferKelva.h"
#include "GevErrorHelper.h"
#include "IndexProvider.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <map>

using namespace GenTLCore;
using namespace GenTLCore::Kelva;
using namespace GenTL;

namespace
{

// Reads back the error text stored by the producer's last failing call. The tests use it directly
// after the call they check, before another failure can replace the text.
std::string LastErrorText()
{
    ErrorInfo info;
    GetTLErrorInfo(info);
    return info.error_text;
}

} // namespace

TEST(StatusTranslation, CodesNamesAndMessages)
{
    struct Case
    {
        unsigned short status;
        int code;
        const char* name;
        const char* message;
    };
    // Name and message are looked up independently, so a status may have one without the other:
    // 0xC016 has a name but the generic message, 0x8013 a message but no name. Status 0 is not
    // treated as success here. It comes out as GC_ERR_IO like an unknown value, so a caller has to
    // test for success before translating.
    const Case cases[] = {
        {0xC001, GC_ERR_NOT_INITIALIZED, "STATUS_CAMERA_NOT_INIT", "Device was not opened."},
        {0xC002, GC_ERR_RESOURCE_IN_USE, "STATUS_CAMERA_ALWAYS_INIT", "Device was not closed."},
        {0xC016, GC_ERR_NOT_IMPLEMENTED, "STATUS_GAIN_NOT_SUPPORTED", "Unknown or unspecified GEV error."},
        {0xC017, GC_ERR_NOT_IMPLEMENTED, "STATUS_EXPOSURE_NOT_SUPPORTED", "Unknown or unspecified GEV error."},
        {0xC020, GC_ERR_NOT_IMPLEMENTED, "STATUS_NOT_SUPPORTED", "Not supported."},
        {0x8006, GC_ERR_IO, "STATUS_ACCESS_DENIED", "Insufficient privileges to access the resource."},
        {0x8008, GC_ERR_IO, "STATUS_LOCAL_PROBLEM", "Unknown or unspecified GEV error."},
        {0x8013, GC_ERR_IO, "UNKNOWN ERROR",
         "The device is not synchronized to a master clock to be used as time reference."},
        {0x8016, GC_ERR_IO, "UNKNOWN ERROR", "The action command was requested at a time that is already past."},
        {0xC008, GC_ERR_IO, "STATUS_TIMEOUT", "Timeout to get data from the socket port."},
        {0xC01F, GC_ERR_IO, "STATUS_FEATURE_ITEM_NOT_AVAILABLE", "Math parser error."},
        {0xC029, GC_ERR_IO, "STATUS_XML_STYLESHEET_ERROR", " Error while parsing the XML with the stylesheet file."},
        {0xC02E, GC_ERR_IO, "UNKNOWN ERROR", "The feature is not a integer feature."},
        {0xC031, GC_ERR_IO, "UNKNOWN ERROR", "device is not in the same subnet as network card."},
        {0xC006, GC_ERR_IO, "UNKNOWN ERROR", "Unknown or unspecified GEV error."},
        {0xC011, GC_ERR_IO, "UNKNOWN ERROR", "Unknown or unspecified GEV error."},
        {0xC032, GC_ERR_IO, "UNKNOWN ERROR", "Unknown or unspecified GEV error."},
        {0x0000, GC_ERR_IO, "UNKNOWN ERROR", "Unknown or unspecified GEV error."},
    };
    for (const Case& c : cases)
    {
        // The trace prints the status in decimal, so a failure for 0xC001 shows as 49153.
        SCOPED_TRACE(c.status);
        EXPECT_EQ(GevErrorHelper::GevToGenTlError(c.status), c.code);
        EXPECT_EQ(GevErrorHelper::GevErrorToString(c.status), c.name);
        EXPECT_EQ(GevErrorHelper::GevErrorMessage(c.status), c.message);
    }
    // Every 16-bit value translates to one of the four codes.
    for (unsigned s = 0; s <= 0xFFFF; ++s)
    {
        // The counter is wider than the status and is narrowed for the call; a 16-bit counter
        // would wrap from 0xFFFF to 0 and the loop would not end.
        const int code = GevErrorHelper::GevToGenTlError(static_cast<unsigned short>(s));
        ASSERT_TRUE(code == GC_ERR_IO || code == GC_ERR_NOT_IMPLEMENTED || code == GC_ERR_RESOURCE_IN_USE ||
                    code == GC_ERR_NOT_INITIALIZED);
    }
    // Report does two jobs: it returns the translated code and also stores the message as the last
    // error, which the next line reads back.
    EXPECT_EQ(GevErrorHelper::Report(0x8006), GC_ERR_IO);
    EXPECT_EQ(LastErrorText(), "Insufficient privileges to access the resource.");
}

TEST(DeviceConfig, Defaults)
{
    GevDeviceConfig config;
    EXPECT_TRUE(config.packet_resend);
    EXPECT_FALSE(config.filter_driver);
    // Both limits lie on the grid given by the increment: 560 + 960 * 8 = 8240. A change to one of
    // the three values should keep that true, or the maximum can no longer be reached in whole
    // steps.
    EXPECT_EQ(config.packet_size_minimum, 560u);
    EXPECT_EQ(config.packet_size_maximum, 8240u);
    EXPECT_EQ(config.packet_size_increment, 8u);
    EXPECT_EQ(config.pending_timeout_ms, 1000u);
    EXPECT_EQ(config.log_callback, &CameraLogToProducer);
    EXPECT_TRUE(config.deliver_incomplete_images);
    EXPECT_TRUE(config.automatic_ports);
}

TEST(CameraLog, TheProducerThresholdChoosesWhatTheLibraryFormatsAndAtWhichLevel)
{
    struct Case
    {
        uint64_t threshold;
        uint8_t mask;
    };
    // The three detailed kinds are switched on together, and only the trace threshold enables
    // them.
    const uint8_t trace = GEV_LOG_REGISTER_DUMP | GEV_LOG_THREAD_TRACE | GEV_LOG_PROTOCOL_TRACE;
    // Masks grow with the threshold. Values 0 and 1 let nothing through, and Debug gives the same
    // mask as Info because no library message kind maps to the debug level.
    const Case cases[] = {
        {0, 0},
        {1, 0},
        {TLLogError, GEV_LOG_ERROR},
        {TLLogWarning, GEV_LOG_ERROR | GEV_LOG_WARNING},
        {TLLogInfo, GEV_LOG_ERROR | GEV_LOG_WARNING | GEV_LOG_INFO},
        {TLLogDebug, GEV_LOG_ERROR | GEV_LOG_WARNING | GEV_LOG_INFO},
        {TLLogTrace, uint8_t(GEV_LOG_ERROR | GEV_LOG_WARNING | GEV_LOG_INFO | trace)},
    };
    // The threshold is a global shared by the whole process, so it is put back after the loop. The
    // checks in between are EXPECT rather than ASSERT, so a mismatch does not leave the test
    // before the restore.
    const uint64_t saved = tllog_severity_level;
    for (const Case& c : cases)
    {
        tllog_severity_level = c.threshold;
        EXPECT_EQ(CameraLogMask(), c.mask) << c.threshold;
    }
    tllog_severity_level = saved;

    // The opposite direction: one message kind to one producer level. These pairs have to agree
    // with the masks above, or a message would be formatted and then dropped by the threshold.
    EXPECT_EQ(ProducerLogLevel(GEV_LOG_ERROR), uint64_t(TLLogError));
    EXPECT_EQ(ProducerLogLevel(GEV_LOG_WARNING), uint64_t(TLLogWarning));
    EXPECT_EQ(ProducerLogLevel(GEV_LOG_INFO), uint64_t(TLLogInfo));
    EXPECT_EQ(ProducerLogLevel(GEV_LOG_THREAD_TRACE), uint64_t(TLLogTrace));
    EXPECT_EQ(ProducerLogLevel(GEV_LOG_PROTOCOL_TRACE), uint64_t(TLLogTrace));
}

TEST(PacketPayload, RegisterCases)
{
    struct Case
    {
        const char* what;
        std::map<uint32_t, uint32_t> registers; // missing address: read fails
        bool read;
        int64_t payload;
        // Whether 0x0960 must have been asked for. In these cases that happens just where 0x092C
        // has bit 0x40000000 set.
        bool read_0960;
    };
    // Payload is the packet size less the headers: 36 bytes normally, 48 with the longer header,
    // and 16 more when 0x0D24 has bit 0x80. So 0x1F40 = 8000 gives 8000 - 36 = 7964, and 9000 with
    // both additions gives 9000 - 64 = 8936. Only the low 16 bits of 0x0D04 count: 0xC0000240 is
    // read as 0x240 = 576, leaving 540. A 50-byte packet with 64 bytes of headers yields 0 instead
    // of -14.
    const Case cases[] = {
        {"v1, 8000, no extra field", {{0x0000, 0x00010002}, {0x092C, 0}, {0x0D04, 0x00001F40}, {0x0D24, 0}}, true, 7964,
         false},
        {"v2 extended header, 9000, extra field",
         {{0x0000, 0x00020001}, {0x092C, 0x40000000}, {0x0960, 0x40000000}, {0x0D04, 9000}, {0x0D24, 0x80}}, true,
         8936, true},
        {"v2 capability without extended ids in use",
         {{0x0000, 0x00020000}, {0x092C, 0x40000000}, {0x0960, 0}, {0x0D04, 1500}, {0x0D24, 0}}, true, 1464, true},
        {"v2 without the capability: 48 bytes without reading 0x0960",
         {{0x0000, 0x00020000}, {0x092C, 0}, {0x0D04, 1500}, {0x0D24, 0}}, true, 1452, false},
        {"flags above the 16-bit size ignored", {{0x0000, 0x00010000}, {0x092C, 0}, {0x0D04, 0xC0000240}, {0x0D24, 0}},
         true, 540, false},
        {"size equal to the headers: no payload, never wrapped",
         {{0x0000, 0x00010000}, {0x092C, 0}, {0x0D04, 36}, {0x0D24, 0}}, true, 0, false},
        {"size below the headers with the extra field",
         {{0x0000, 0x00020000}, {0x092C, 0}, {0x0D04, 50}, {0x0D24, 0x80}}, true, 0, false},
        {"unreadable packet size", {{0x0000, 0x00010000}, {0x092C, 0}, {0x0D24, 0}}, false, 0, false},
        {"unreadable version", {}, false, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        bool asked_0960 = false;
        const PacketPayload result = ComputePacketPayload([&](uint32_t address, uint32_t& value) -> uint16_t {
            // Accumulated with |= because the callback runs once per register; a plain assignment
            // would remember just the last address.
            asked_0960 |= address == 0x0960;
            auto it = c.registers.find(address);
            // A non-zero status marks the read as failed and leaves value untouched, as a device
            // that does not answer would.
            if (it == c.registers.end())
                return 0xC008;
            value = it->second;
            return 0;
        });
        EXPECT_EQ(result.registers_read, c.read);
        EXPECT_EQ(result.payload(), c.payload);
        EXPECT_GE(result.payload(), 0);
        // After a failed read it is not fixed how far the computation got, so the question about
        // 0x0960 is checked for complete reads alone.
        if (c.read)
        {
            EXPECT_EQ(asked_0960, c.read_0960);
        }
    }
}

TEST(PayloadType, Mapping)
{
    // Bit 0x4000 is not simply masked off. 0x4001, 0x4006 and 0x4007 map like their plain forms,
    // but 0x4004 is unknown although 0x0004 is chunk data.
    const std::pair<unsigned long, PAYLOADTYPE_INFO_IDS> cases[] = {
        {0x0001, PAYLOAD_TYPE_IMAGE},   {0x4001, PAYLOAD_TYPE_IMAGE},    {0x0004, PAYLOAD_TYPE_CHUNK_DATA},
        {0x0006, PAYLOAD_TYPE_JPEG},    {0x4006, PAYLOAD_TYPE_JPEG},     {0x0007, PAYLOAD_TYPE_JPEG2000},
        {0x4007, PAYLOAD_TYPE_JPEG2000}, {0x0002, PAYLOAD_TYPE_UNKNOWN}, {0x4004, PAYLOAD_TYPE_UNKNOWN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToGenTlPayloadType(c.first), c.second) << c.first;
}

// The bytes of a block within a buffer that may be larger: its description's size, at least
// what was written, never more than the buffer.
TEST(BlockBytes, FromTheBlocksDescription)
{
    struct Case
    {
        const char* name;
        uint32_t payload_type, pixel_format, width, height;
        uint16_t padding_x, padding_y;
        uint32_t chunk_length, fill_level;
        uint64_t buffer, bytes;
    };
    // The third byte from the right in the pixel format is the bits per pixel, 0x08 or 0x0C.
    // Packed lines are not rounded one by one: 321 * 3 * 12 = 11556 bits round up to 1445 bytes,
    // while rounding per line would give 3 * 482 = 1446. Padding counts per line and once at the
    // end: (10 + 2) * 4 + 6 = 54. The chunk chain takes its size from the chunk length, since 64 *
    // 16 alone would be 1024. The last row has an absurd width to show that dimensions are ignored
    // for a non-image.
    const Case cases[] = {
        {"mono8 image in a larger buffer", 0x0001, 0x01080001, 640, 480, 0, 0, 0, 307200, 311296, 307200},
        {"image whose tail was lost", 0x0001, 0x01080001, 640, 480, 0, 0, 0, 300000, 311296, 307200},
        {"packed 12-bit lines as one bit stream", 0x0001, 0x010C0047, 321, 3, 0, 0, 0, 1445, 4096, 1445},
        {"lines with padding", 0x0001, 0x01080001, 10, 4, 2, 6, 0, 54, 4096, 54},
        {"image larger than the buffer", 0x0001, 0x01080001, 640, 480, 0, 0, 0, 4096, 4096, 4096},
        {"chunk chain", 0x4001, 0x01080001, 64, 16, 0, 0, 1048, 1048, 8192, 1048},
        {"no leader: what was written", 0x0001, 0, 0, 0, 0, 0, 0, 5000, 8192, 5000},
        {"not an image: what was written", 0x0006, 0, 0xFFFFFFFF, 5000, 0, 0, 0, 5000, 8192, 5000},
    };
    for (const Case& c : cases)
    {
        GEV_IMAGE_HEADER h{};
        h.payload_type = c.payload_type;
        h.pixel_format = c.pixel_format;
        h.width = c.width;
        h.height = c.height;
        h.padding_x = c.padding_x;
        h.padding_y = c.padding_y;
        // For payload type 0x4001 this field carries the chunk length; the image rows leave it 0.
        h.trailer_value_a = c.chunk_length;
        h.fill_level = c.fill_level;
        EXPECT_EQ(BlockBytes(h, c.buffer), c.bytes) << c.name;
    }
}

namespace
{

// Couples a producer buffer with the memory it points into, so that chunk layouts can be parsed
// without a stream or a device.
struct ChunkBuffer
{
    // Taken by value, so the caller's layout stays intact and can be used for several buffers.
    explicit ChunkBuffer(std::vector<uint8_t> bytes_)
        : bytes(std::move(bytes_)),
          buffer(bytes.data(), bytes.size(), nullptr, false,
                 SharedPointer<StreamTag>(new GEVStreamTagKelva("02:00:00:00:00:01")))
    {
    }
    // Plays the part of the acquisition: both records are stored before ParseChunkData is called.
    // The announced chunk length and the delivered size are separate arguments so that a test can
    // make them contradict each other.
    void Store(uint64_t chunkLength, size_t dataSize)
    {
        AcquiredDataInfo info;
        info.chunk_data_present = true;
        info.chunk_data_length = chunkLength;
        info.payload_type = PAYLOAD_TYPE_CHUNK_DATA;
        buffer.StoreAcquiredDataInfo(info);
        BufferTransferResults_ results;
        results.DataSize = dataSize;
        results.SizeFilled = dataSize;
        results.IsComplete = true;
        buffer.StoreTransferResults(results);
    }
    // Must stay declared before buffer. Members are initialised in declaration order, and buffer
    // takes its pointer and size from this vector. Resizing it later, or copying the struct, would
    // leave buffer pointing at other memory.
    std::vector<uint8_t> bytes;
    GenTLBufferKelva buffer;
};

// Writes the highest byte first, so 8 becomes 00 00 00 08. The vector must already hold at + 4
// bytes; nothing is checked or grown here.
void PutBE(std::vector<uint8_t>& v, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        v[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// The lowest byte goes first, so 8 becomes 08 00 00 00. The same precondition on the size applies.
void PutLE(std::vector<uint8_t>& v, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        v[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

TEST(ChunkWalk, GigEVisionLayoutOnly)
{
    // 8 data bytes, (ID 1, length 8), 4 data bytes, (ID 2, length 4): 28 bytes.
    std::vector<uint8_t> good(28, 0xAA);
    // The ID and length follow their data, so the walk starts at the end. Bytes 20 to 27 give ID 2
    // and length 4, hence data at 16. The next trailer then ends at 16 and gives ID 1 and length
    // 8, hence data at 0, where the walk stops exactly.
    PutBE(good, 8, 1);
    PutBE(good, 12, 8);
    PutBE(good, 20, 2);
    PutBE(good, 24, 4);
    {
        ChunkBuffer b(good);
        b.Store(28, 28);
        std::vector<S_SINGLE_CHUNK_DATA> chunks;
        ASSERT_EQ(b.buffer.ParseChunkData(chunks), GC_ERR_SUCCESS);
        ASSERT_EQ(chunks.size(), 2u);
        // The chunks come out in walking order, last in the buffer first.
        EXPECT_EQ(chunks[0].ChunkID, 2u);
        EXPECT_EQ(chunks[0].ChunkOffset, 16);
        EXPECT_EQ(chunks[0].ChunkLength, 4u);
        EXPECT_EQ(chunks[1].ChunkID, 1u);
        EXPECT_EQ(chunks[1].ChunkOffset, 0);
        EXPECT_EQ(chunks[1].ChunkLength, 8u);
    }
    // The same trailer little-endian: a GigE Vision stream never reads it under another order.
    std::vector<uint8_t> little(28, 0xAA);
    // Read as big-endian, the final length 4 becomes 0x04000000, far more than the 28 bytes
    // present, so the walk fails at its first step.
    PutLE(little, 8, 1);
    PutLE(little, 12, 8);
    PutLE(little, 20, 2);
    PutLE(little, 24, 4);
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        uint64_t length;
        size_t data_size;
        int32_t result;
    };
    // A length that exceeds the buffer or the delivered data is refused with GC_ERR_ERROR; a chain
    // that does not fit together is a parsing error. Length 7 cannot hold one 8-byte trailer. With
    // length 24 the walk starts off the true boundary: it reads length 2 from bytes 20 to 23, then
    // 65536 from bytes 10 to 13 with just 6 bytes left before that trailer.
    const Case bad[] = {
        {"little-endian trailer", little, 28, 28, GC_ERR_PARSING_CHUNK_DATA},
        {"length 7", good, 7, 28, GC_ERR_PARSING_CHUNK_DATA},
        {"chunk length past the buffer", good, 24, 28, GC_ERR_PARSING_CHUNK_DATA},
        {"length beyond the buffer", good, 64, 28, GC_ERR_ERROR},
        {"length beyond the data delivered", good, 28, 20, GC_ERR_ERROR},
    };
    for (const Case& c : bad)
    {
        SCOPED_TRACE(c.what);
        ChunkBuffer b(c.bytes);
        b.Store(c.length, c.data_size);
        std::vector<S_SINGLE_CHUNK_DATA> chunks;
        EXPECT_EQ(b.buffer.ParseChunkData(chunks), c.result);
        if (c.result == GC_ERR_PARSING_CHUNK_DATA)
        {
            EXPECT_EQ(LastErrorText(), "GetBufferChunkData: invalid GEV chunk data layout discovered");
        }
    }
    // A chunk length of 0 is an empty list, not an error, even though the record says chunk data
    // is present.
    ChunkBuffer none(good);
    none.Store(0, 28);
    std::vector<S_SINGLE_CHUNK_DATA> chunks;
    EXPECT_EQ(none.buffer.ParseChunkData(chunks), GC_ERR_SUCCESS);
    EXPECT_TRUE(chunks.empty());
}

TEST(BufferInfo, GettersAndTimestamp)
{
    std::vector<uint8_t> memory(64);
    GenTLBufferKelva buffer(memory.data(), memory.size(), nullptr, false,
                            SharedPointer<StreamTag>(new GEVStreamTagKelva("x")));
    AcquiredDataInfo info;
    info.timestamp = 125000000ull * 3; // three seconds at 125 MHz
    info.tick_frequency = 125000000ull;
    info.payload_type = PAYLOAD_TYPE_IMAGE;
    buffer.StoreAcquiredDataInfo(info);
    // 375000000 ticks of 8 ns each make 3000000000 ns.
    uint64_t ns = 0;
    ASSERT_EQ(buffer.GetTimestampNs(ns), GC_ERR_SUCCESS);
    EXPECT_EQ(ns, 3000000000ull);
    // Without a known frequency a tick counts as 10 ns, so 123 ticks become 1230 ns and no
    // division by zero occurs.
    info.tick_frequency = 0;
    info.timestamp = 123;
    buffer.StoreAcquiredDataInfo(info);
    ASSERT_EQ(buffer.GetTimestampNs(ns), GC_ERR_SUCCESS);
    EXPECT_EQ(ns, 1230u);
    // At 1 Hz the result would be a billion times too large for 64 bits, so it stops at the
    // maximum instead of wrapping.
    EXPECT_EQ(TicksToNanoseconds(UINT64_MAX, 1), UINT64_MAX);
    // At 1 GHz ticks equal nanoseconds. Multiplying by a billion first would overflow 64 bits, so
    // this fails if the conversion does that without a wider intermediate.
    EXPECT_EQ(TicksToNanoseconds(UINT64_MAX / 2, 1000000000ull), UINT64_MAX / 2);
    uint64_t layout = 0;
    // The stored record describes a plain image without chunks, so chunk and file queries report
    // that the value is not available instead of returning 0 or an empty name.
    EXPECT_EQ(buffer.GetChunkLayoutID(layout), GC_ERR_NOT_AVAILABLE);
    size_t chunk_size = 0;
    EXPECT_EQ(buffer.GetChunkPayloadSize(chunk_size), GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(LastErrorText(), "GetBufferInfo: chunk payload size available only for chunk-based payload types");
    std::string name;
    EXPECT_EQ(buffer.GetFileName(name), GC_ERR_NOT_AVAILABLE);
}

TEST(IndexPool, OrderExhaustionAndGiveBack)
{
    // Numbers run from 1 to 50 and are handed out in ascending order. 0 is kept free to mean that
    // no number is held.
    IndexProvider pool(50);
    std::vector<uint8_t> held;
    for (int i = 1; i <= 50; ++i)
    {
        uint8_t index = 0;
        ASSERT_EQ(pool.PickIndex(index), GC_ERR_SUCCESS);
        EXPECT_EQ(index, i);
        held.push_back(index);
    }
    uint8_t none = 0;
    EXPECT_EQ(pool.PickIndex(none), GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(LastErrorText(), "Maximum number of simultaneously open devices has been reached.");
    // A successful return also zeroes the caller's variable, so giving back the same variable
    // again is harmless.
    uint8_t seven = 7;
    ASSERT_EQ(pool.GiveBackIndex(seven), GC_ERR_SUCCESS);
    EXPECT_EQ(seven, 0);
    // A second copy of the number is needed to provoke a double release, since the first variable
    // is now 0. The refused call leaves the copy unchanged.
    uint8_t again = 7;
    EXPECT_EQ(pool.GiveBackIndex(again), GC_ERR_ERROR);
    EXPECT_EQ(LastErrorText(), "A logical error occurred. A device is releasing its index more than once.");
    EXPECT_EQ(again, 7);
    // Giving back 0 succeeds and adds nothing to the pool.
    uint8_t zero = 0;
    EXPECT_EQ(pool.GiveBackIndex(zero), GC_ERR_SUCCESS);
    uint8_t next = 0;
    ASSERT_EQ(pool.PickIndex(next), GC_ERR_SUCCESS);
    EXPECT_EQ(next, 7);
    // Had the double release or the 0 been put into the pool, a number would still be free after 7
    // was taken again.
    EXPECT_EQ(pool.FreeCount(), 0u);
}

TEST(ManifestUrl, ParsedDefensively)
{
    struct Case
    {
        std::string text;
        bool ok;
        std::string file;
        uint64_t address;
        uint64_t size;
    };
    // Address and size are hexadecimal with or without 0x, the scheme ignores case, and the part
    // after the question mark is dropped. The size limit is inclusive: 0x4000000 passes. Address
    // and size are also checked together: 0xFFFFFFFF + 0x10 ends beyond 4 GiB. Twenty F digits do
    // not fit 64 bits and must be rejected, not cut down to a plausible value.
    const Case cases[] = {
        {"local:x.xml;8000;400", true, "x.xml", 0x8000, 0x400},
        {"Local:camera.zip;10000000;1A2B3", true, "camera.zip", 0x10000000, 0x1A2B3},
        {"local:a.xml;0x8000; 0x10?SchemaVersion=1.0.0", true, "a.xml", 0x8000, 0x10},
        {"local:a.xml;8000", false, "", 0, 0},
        {"local:a.xml;zz;400", false, "", 0, 0},
        {"no colon;8000;400", false, "", 0, 0},
        {"local:a.xml;8000;4000001", false, "", 0, 0},      // 64 MiB + 1
        {"local:a.xml;8000;4000000", true, "a.xml", 0x8000, 0x4000000},
        {"local:a.xml;FFFFFFFF;10", false, "", 0, 0},       // past 4 GiB
        {"local:a.xml;8000;0", false, "", 0, 0},
        {"local:a.xml;8000;FFFFFFFFFFFFFFFFFFFF", false, "", 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        URLInfo_ info;
        // The length includes the terminating zero, as in a register block that holds a short
        // string.
        EXPECT_EQ(ParseManifestURL(reinterpret_cast<const uint8_t*>(c.text.c_str()), c.text.size() + 1, info), c.ok);
        if (c.ok)
        {
            EXPECT_EQ(info.file_name, c.file);
            EXPECT_EQ(info.register_address, c.address);
            EXPECT_EQ(info.file_size, c.size);
            EXPECT_EQ(info.url, c.text);
            EXPECT_FALSE(info.has_sha1);
        }
    }
    // 512 bytes without a terminating zero are read up to their end, never past.
    std::vector<uint8_t> full(512, 'a');
    const std::string head = "local:f.xml;100;"; // then 496 hexadecimal digits
    // No terminating zero is copied. The fill character is itself a hexadecimal digit, so the size
    // field runs to the last byte and a parser looking for its end would read on. The number is
    // also too large, which makes the result false.
    std::memcpy(full.data(), head.data(), head.size());
    URLInfo_ info;
    EXPECT_FALSE(ParseManifestURL(full.data(), full.size(), info));
}

TEST(Gateways, FromTheRouteTable)
{
    // The table prints addresses with their bytes reversed: 0102000A stands for 0x0A000201. The
    // second row has gateway 0 and no gateway flag, so it yields nothing. The network route in the
    // fifth row counts as well as the default route. The cut-off last row is skipped without
    // losing the earlier results.
    const std::string table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t0102000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
        "eth0\t0002000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
        "eth1\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
        "eth0\t00100AC0\t0202000A\t0003\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
        "eth0\tgarbage\n";
    const std::vector<unsigned int> eth0 = ParseRouteTableGateways(table, "eth0");
    // An ASSERT, because the next lines index the vector.
    ASSERT_EQ(eth0.size(), 2u);
    EXPECT_EQ(eth0[0], 0x0A000201u);
    EXPECT_EQ(eth0[1], 0x0A000202u);
    // Interface names must match whole; a prefix of eth0 and eth1 finds nothing.
    EXPECT_TRUE(ParseRouteTableGateways(table, "eth").empty());
    EXPECT_EQ(ParseRouteTableGateways(table, "eth1"), std::vector<unsigned int>{0xC0000201u});
}

TEST(ForceIp, DefaultAddressIsAUsableHost)
{
    struct Case
    {
        // Values are in host byte order, highest address byte first.
        uint32_t address, mask, expected;
    };
    // The first host after the network address is chosen, or the next one if the adapter holds it.
    // For 0xC0000211 with a 16-address mask the network is 0xC0000210, its first host is the
    // adapter itself, and the result is 0xC0000212. A result of 0 means there is no address to
    // offer.
    const Case cases[] = {
        {0xC0A8010A, 0xFFFFFF00, 0xC0A80101}, // 192.168.1.10/24 -> .1
        {0xC0A80101, 0xFFFFFF00, 0xC0A80102}, // the adapter is .1 -> .2
        {0xC0000211, 0xFFFFFFF0, 0xC0000212}, // 192.0.2.17/28 -> .18
        {0x0A000001, 0xFFFFFFFC, 0x0A000002}, // /30
        {0x0A000002, 0xFFFFFFFC, 0x0A000001},
        {0x0A000001, 0xFFFFFFFE, 0x0A000000}, // /31: the other end
        {0x0A000001, 0xFFFFFFFF, 0},          // /32: none
    };
    for (const Case& c : cases)
    {
        const uint32_t got = DefaultForceIpAddress(c.address, c.mask);
        EXPECT_EQ(got, c.expected) << std::hex << c.address;
        // The two narrowest masks are left out: a /31 has no separate network or broadcast
        // address, so its answer 0x0A000000 equals address & mask, and a /32 has no second host.
        if (c.mask < 0xFFFFFFFE)
        {
            EXPECT_NE(got, c.address & c.mask);
            EXPECT_NE(got, (c.address & c.mask) | ~c.mask);
            EXPECT_NE(got, c.address);
        }
    }
}

// The packet keeps the camera's ID form, so the camera's description finds the event data where
// it put it: after a 16-byte event header, or a 24-byte one with extended ids.
TEST(EventPacket, RebuiltInTheCamerasIdForm)
{
    struct Case
    {
        bool extended;
        std::vector<uint8_t> head;   // bytes 0..13
        size_t data_offset;          // packet offset of the event data
        std::vector<uint8_t> block;  // the block id field
        size_t block_offset;
    };
    // Bytes 4 and 5 hold the length after the 8-byte command header: 24 - 8 = 16, or 32 - 8 = 24
    // with extended ids. Bit 0x10 in byte 1 marks the extended form. The block id moves from
    // offset 14 with 2 bytes to offset 16 with 8 bytes, so bytes 14 and 15 of the long form belong
    // to neither comparison.
    const Case cases[] = {
        {false, {0x42, 0x00, 0x00, 0xC0, 0x00, 16, 0x00, 0x01, 0x00, 0x00, 0x90, 0x01, 0x00, 0x01}, 24, {0x00, 0x02}, 14},
        {true, {0x42, 0x10, 0x00, 0xC0, 0x00, 24, 0x00, 0x01, 0x00, 0x00, 0x90, 0x01, 0x00, 0x01}, 32,
         {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02}, 16},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.extended ? "extended ids" : "16-bit ids");
        GEV_EVENT plain{};
        plain.event_id = 0x9001;
        plain.stream_channel = 0x0100; // as received: bytes 00 01
        plain.block_id = c.extended ? 0x0000000100000002ull : 0x0002;
        plain.timestamp = 0x1122334455667788ull;
        plain.extended_ids = c.extended ? 1 : 0;
        const std::vector<uint8_t> p = BuildEventPacket(plain);
        ASSERT_EQ(p.size(), c.data_offset);
        EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), p.begin()));
        EXPECT_TRUE(std::equal(c.block.begin(), c.block.end(), p.begin() + long(c.block_offset)));
        const std::vector<uint8_t> stamp = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
        // The timestamp is the last field before the data in both forms, at offset 16 or 24. Its
        // eight bytes all differ, so a wrong byte order shows.
        EXPECT_TRUE(std::equal(stamp.begin(), stamp.end(), p.begin() + long(c.data_offset) - 8));

        const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        GEV_EVENT with_data = plain;
        with_data.data = data;
        with_data.data_length = 8;
        const std::vector<uint8_t> q = BuildEventPacket(with_data);
        ASSERT_EQ(q.size(), c.data_offset + 8);
        // Data changes the command's low byte from 0xC0 to 0xC2.
        EXPECT_EQ(q[3], 0xC2);
        // The length field grows with the data: 32 - 8 = 24 in the short form, 40 - 8 = 32 in the
        // long one.
        EXPECT_EQ(size_t(q[4] << 8 | q[5]), q.size() - 8);
        EXPECT_EQ(std::memcmp(&q[c.data_offset], data, 8), 0);

        // The remote-device event takes both forms whole (it checks length, size and command).
        GenTLRemoteDeviceEventGEV event;
        // Set before the packets are verified; the longest one here has 40 bytes, well within it.
        event.SetMaxEventPacket(548);
        EXPECT_TRUE(event.VerifyEventPacket(p.data(), p.size(), true));
        EXPECT_TRUE(event.VerifyEventPacket(q.data(), q.size(), true));
        EXPECT_EQ(event.ParseEventID(q.data(), q.size()), 0x9001u);
    }
}

TEST(DeviceTag, IdentityFromTheDiscoveryRecord)
{
    DEVICE_PARAM record{};
    const uint8_t mac[6] = {0x00, 0x0c, 0x29, 0x1a, 0x2b, 0x3c};
    // The address is copied as raw bytes, two and then four, so the record holds it in network
    // order whatever the host's own order is.
    std::memcpy(&record.mac_high, mac, 2);
    std::memcpy(&record.mac_low, mac + 2, 4);
    std::memcpy(record.manufacturer, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 32); // full field, no zero
    // The record keeps the IP address in network order, while GetIPAddress returns it in host
    // order.
    record.ip = htonl(0xC0000212);
    // With 3 the device can be monitored but not controlled; the value 0 used further down makes
    // control possible.
    record.availability = 3;
    GEVDeviceTagKelva tag(record);
    EXPECT_EQ(tag.GetUniqueString(), "00:0c:29:1a:2b:3c");
    EXPECT_EQ(tag.GetMacAddress(), 0x000C291A2B3Cull);
    // Exactly 32 characters: reading the name must stop at the end of the field even though no
    // zero ends it.
    EXPECT_EQ(tag.GetVendor().size(), 32u);
    EXPECT_EQ(tag.GetIPAddress(), 0xC0000212u);
    EXPECT_FALSE(tag.IsControlReady());
    EXPECT_TRUE(tag.IsMonitorReady());
    EXPECT_FALSE(tag.IsMisconfigured());

    // The same hardware address with another IP address and availability. It still counts as the
    // same device, and UpdateTag takes over both changed values.
    DEVICE_PARAM moved = record;
    moved.ip = htonl(0xC0000213);
    moved.availability = 0;
    GEVDeviceTagKelva newer(moved);
    EXPECT_TRUE(tag.IsSameDevice(&newer));
    tag.UpdateTag(&newer);
    EXPECT_EQ(tag.GetIPAddress(), 0xC0000213u);
    EXPECT_TRUE(tag.IsControlReady());
    DEVICE_PARAM other = record;
    // Flips a single bit of the hardware address, which is enough to make it a different device.
    other.mac_low ^= 0x01000000;
    GEVDeviceTagKelva stranger(other);
    EXPECT_FALSE(tag.IsSameDevice(&stranger));
    // An update from another device is ignored. The stranger carries the original 0xC0000212, so a
    // wrongly accepted update would show in the next line.
    tag.UpdateTag(&stranger);
    EXPECT_EQ(tag.GetIPAddress(), 0xC0000213u);
}
