/*
 * Exercises the transport-independent buffer logic through a fake buffer: info queries, the
 * hand-over between acquisition engine and consumer, chunk trailers, auxiliary copies and
 * resizing, and finally the memory class for producer-owned buffers. Typically a test wraps a
 * vector, brings the buffer into a state with Deliver() or the status setters, and compares the
 * raw bytes from Query() with those built by Image() or Bool(). Refusals are checked by code and
 * by error text, and the text is read right after the failing call because a later error would
 * replace it.
 */
#include "FakeBuffer.h"
#include "ModuleTestSupport.h"

#include "BufferMemory.h"
#include "GenTL.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

using namespace GenTLCore;
using ModuleTest::FakeBuffer;
using ModuleTest::LastErrorText;

namespace
{

// Shared by the data-related commands. BUFFER_INFO_NEW_DATA has its own wording, checked in the
// queued-buffer test.
const std::string no_data =
    "GetBufferInfo: attempt to query data-related info about a buffer which contains no "
    "data or is currently owned by the acquisition engine";

// The bytes stay empty when the call fails. A test that compares them with a non-empty value
// therefore also notices a failed query.
struct Answer
{
    int32_t code = 0;
    int32_t type = 0;
    std::vector<uint8_t> bytes;
};

// Offers 64 bytes of room, and the size the call hands back decides how many of them are kept, so
// a value of the wrong width fails the comparison.
Answer Query(const GenTLBuffer& buffer, int32_t cmd)
{
    Answer answer;
    uint8_t out[64] = {};
    size_t size = sizeof out;
    answer.code = buffer.GetBufferInfo(cmd, &answer.type, out, &size);
    if (answer.code == 0)
        answer.bytes.assign(out, out + size);
    return answer;
}

// Copies the value in the host's own byte order, the way the query writes it, so the comparisons
// do not depend on endianness. T has to be a type that may be copied with memcpy.
template <typename T> std::vector<uint8_t> Image(T value)
{
    std::vector<uint8_t> out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

std::vector<uint8_t> Bool(bool value)
{
    return {static_cast<uint8_t>(value ? 1 : 0)};
}

// Puts a buffer into the consumer's hands with a finished transfer.
void Deliver(GenTLBuffer& buffer, const BufferTransferResults_& results)
{
    // The order matters: queuing clears earlier data and results, so storing has to come after it.
    // Leaving the queue keeps the results and opens them to queries.
    buffer.SetQueuedStatus(true);
    buffer.StoreTransferResults(results);
    buffer.SetQueuedStatus(false);
}

} // namespace

// A buffer that has received nothing still knows its address, size, user pointer, status flags and
// transport type. Questions about a frame are refused instead of being answered with zeros.
TEST(BufferTest, FreshBufferAnswersOnlyItsOwnState)
{
    ModuleTest::InstallTestBranding();
    std::vector<uint8_t> memory(256);
    int user = 0;
    FakeBuffer buffer(memory.data(), memory.size(), &user);

    EXPECT_EQ(Image(static_cast<void*>(memory.data())), Query(buffer, BUFFER_INFO_BASE).bytes);
    EXPECT_EQ(Image(size_t{256}), Query(buffer, BUFFER_INFO_SIZE).bytes);
    EXPECT_EQ(Image(static_cast<void*>(&user)), Query(buffer, BUFFER_INFO_USER_PTR).bytes);
    EXPECT_EQ(Bool(false), Query(buffer, BUFFER_INFO_IS_QUEUED).bytes);
    EXPECT_EQ(Bool(false), Query(buffer, BUFFER_INFO_IS_ACQUIRING).bytes);
    // Asking for new data is allowed here and answers false; it is refused only while the buffer
    // is queued.
    EXPECT_EQ(Bool(false), Query(buffer, BUFFER_INFO_NEW_DATA).bytes);
    const Answer tlType = Query(buffer, BUFFER_INFO_TLTYPE);
    EXPECT_EQ(INFO_DATATYPE_STRING, tlType.type);
    // String answers include the terminating zero, so "GEV" takes 4 bytes.
    EXPECT_EQ((std::vector<uint8_t>{'G', 'E', 'V', 0}), tlType.bytes);

    for (int32_t cmd : {BUFFER_INFO_FRAMEID, BUFFER_INFO_TIMESTAMP, BUFFER_INFO_IS_INCOMPLETE,
                        BUFFER_INFO_SIZE_FILLED, BUFFER_INFO_DATA_SIZE, BUFFER_INFO_CONTAINS_CHUNKDATA})
    {
        SCOPED_TRACE(cmd);
        EXPECT_EQ(-1014, Query(buffer, cmd).code);
        EXPECT_EQ(no_data, LastErrorText());
    }
}

// Follows one buffer through the cycle: results stored while it is queued stay hidden, become
// readable once it leaves the queue, and are gone after it is queued again.
TEST(BufferTest, QueuedBufferBelongsToTheAcquisitionEngine)
{
    std::vector<uint8_t> memory(64);
    FakeBuffer buffer(memory.data(), memory.size());
    buffer.SetQueuedStatus(true);
    buffer.StoreTransferResults({64, 64, true, false}); // filled, still in the output queue
    // Refused although data has already arrived, since the consumer does not own the buffer yet.
    EXPECT_EQ(-1014, Query(buffer, BUFFER_INFO_NEW_DATA).code);
    EXPECT_EQ("GetBufferInfo: attempt to query new data status for buffer which is currently owned by the "
              "acquisition engine",
              LastErrorText());
    EXPECT_EQ(-1014, Query(buffer, BUFFER_INFO_WIDTH).code);
    EXPECT_EQ(Bool(true), Query(buffer, BUFFER_INFO_IS_QUEUED).bytes);
    EXPECT_FALSE(buffer.ContainsQueryableData());

    buffer.SetQueuedStatus(false);
    EXPECT_TRUE(buffer.ContainsQueryableData());
    EXPECT_EQ(Bool(true), Query(buffer, BUFFER_INFO_NEW_DATA).bytes);

    // Queuing again clears data and results.
    buffer.SetScheduledStatus(true);
    buffer.SetQueuedStatus(true);
    EXPECT_FALSE(buffer.HasNewData());
    EXPECT_EQ(0u, buffer.GetRealDataLength());
    // The scheduled status was set just before queuing, and the buffer still does not report
    // itself as acquiring.
    EXPECT_EQ(Bool(false), Query(buffer, BUFFER_INFO_IS_ACQUIRING).bytes);
}

TEST(BufferTest, QueryableBufferAnswersEveryCommand)
{
    std::vector<uint8_t> memory(1024);
    FakeBuffer buffer(memory.data(), memory.size());
    buffer.chunk_length = 24;
    // The fields are bytes filled, data size, complete, and larger than buffer. 1000 and 900
    // differ on purpose: swapping the two would show in SIZE_FILLED and DATA_SIZE.
    Deliver(buffer, {1000, 900, true, false});
    struct Case
    {
        int32_t cmd;
        int32_t type;
        std::vector<uint8_t> bytes;
    };
    // Each row gives a command, the data type it must report and the exact bytes. The type is part
    // of the check because enum-like values come back in different widths: payload type as size_t,
    // pixel format namespace as uint64, endianness as int32. Neighbouring values are distinct,
    // such as height 480 and delivered height 470, so a mixed-up getter is noticed.
    const Case cases[] = {
        {BUFFER_INFO_TIMESTAMP, INFO_DATATYPE_UINT64, Image(uint64_t{1})},
        {BUFFER_INFO_NEW_DATA, INFO_DATATYPE_BOOL8, Bool(true)},
        {BUFFER_INFO_IS_INCOMPLETE, INFO_DATATYPE_BOOL8, Bool(false)},
        {BUFFER_INFO_SIZE_FILLED, INFO_DATATYPE_SIZET, Image(size_t{1000})},
        {BUFFER_INFO_WIDTH, INFO_DATATYPE_SIZET, Image(size_t{640})},
        {BUFFER_INFO_HEIGHT, INFO_DATATYPE_SIZET, Image(size_t{480})},
        {BUFFER_INFO_XOFFSET, INFO_DATATYPE_SIZET, Image(size_t{2})},
        {BUFFER_INFO_YOFFSET, INFO_DATATYPE_SIZET, Image(size_t{3})},
        {BUFFER_INFO_XPADDING, INFO_DATATYPE_SIZET, Image(size_t{4})},
        {BUFFER_INFO_YPADDING, INFO_DATATYPE_SIZET, Image(size_t{5})},
        {BUFFER_INFO_FRAMEID, INFO_DATATYPE_UINT64, Image(uint64_t{42})},
        {BUFFER_INFO_IMAGEPRESENT, INFO_DATATYPE_BOOL8, Bool(true)},
        {BUFFER_INFO_IMAGEOFFSET, INFO_DATATYPE_SIZET, Image(size_t{0})},
        {BUFFER_INFO_PAYLOADTYPE, INFO_DATATYPE_SIZET, Image(size_t{1})},
        {BUFFER_INFO_PIXELFORMAT, INFO_DATATYPE_UINT64, Image(uint64_t{0x01080001})},
        {BUFFER_INFO_PIXELFORMAT_NAMESPACE, INFO_DATATYPE_UINT64, Image(uint64_t{2})},
        {BUFFER_INFO_DELIVERED_IMAGEHEIGHT, INFO_DATATYPE_SIZET, Image(size_t{470})},
        {BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE, INFO_DATATYPE_SIZET, Image(size_t{24})},
        {BUFFER_INFO_CHUNKLAYOUTID, INFO_DATATYPE_UINT64, Image(uint64_t{7})},
        {BUFFER_INFO_FILENAME, INFO_DATATYPE_STRING, {0}},
        {BUFFER_INFO_PIXEL_ENDIANNESS, INFO_DATATYPE_INT32, Image(int32_t{1})},
        {BUFFER_INFO_DATA_SIZE, INFO_DATATYPE_SIZET, Image(size_t{900})},
        {BUFFER_INFO_TIMESTAMP_NS, INFO_DATATYPE_UINT64, Image(uint64_t{1000})},
        {BUFFER_INFO_DATA_LARGER_THAN_BUFFER, INFO_DATATYPE_BOOL8, Bool(false)},
        {BUFFER_INFO_CONTAINS_CHUNKDATA, INFO_DATATYPE_BOOL8, Bool(true)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.cmd);
        const Answer answer = Query(buffer, c.cmd);
        // A failed query ends the whole test here, because the type and bytes would mean nothing;
        // the trace names the command.
        ASSERT_EQ(0, answer.code);
        EXPECT_EQ(c.type, answer.type);
        EXPECT_EQ(c.bytes, answer.bytes);
    }

    // The buffer holds data at this point, so the refusal is about the command itself and not
    // about missing data.
    for (int32_t cmd : {31, 1000, -1})
    {
        SCOPED_TRACE(cmd);
        EXPECT_EQ(-1003, Query(buffer, cmd).code);
        EXPECT_EQ("GetBufferInfo: unknown buffer info command requested", LastErrorText());
    }

    // A failure in a transport getter must reach the caller with its own code and text, not
    // replaced by a general GetBufferInfo message.
    buffer.frame_id_fails = true;
    EXPECT_EQ(-1010, Query(buffer, BUFFER_INFO_FRAMEID).code);
    EXPECT_EQ("frame id unavailable", LastErrorText());

    // A size query answers the size without writing.
    int32_t type = 0;
    // Starts at 0 to show that the required size comes from the call and not from the value passed
    // in.
    size_t size = 0;
    EXPECT_EQ(0, buffer.GetBufferInfo(BUFFER_INFO_WIDTH, &type, nullptr, &size));
    EXPECT_EQ(sizeof(size_t), size);
}

TEST(BufferTest, IncompleteTransferIsReported)
{
    std::vector<uint8_t> memory(16);
    FakeBuffer buffer(memory.data(), memory.size());
    // Both answers follow the stored flags, not a comparison of sizes: complete = false turns into
    // incomplete = true, and the overflow flag is passed on as it is.
    Deliver(buffer, {8, 16, false, true});
    EXPECT_EQ(Bool(true), Query(buffer, BUFFER_INFO_IS_INCOMPLETE).bytes);
    EXPECT_EQ(Bool(true), Query(buffer, BUFFER_INFO_DATA_LARGER_THAN_BUFFER).bytes);
}

TEST(BufferTest, IdentityAndOwnMemory)
{
    ModuleTest::InstallTestBranding();
    SharedPointer<StreamTag> tag(new ModuleTest::FakeStreamTag);
    // The counter is global and other tests advance it too, so the expected numbers are relative
    // to its present value.
    const uint64_t before = buf_inst_counter.load();
    FakeBuffer first(nullptr, 32, nullptr, false, tag);
    FakeBuffer second(nullptr, 32, nullptr, false, tag);
    // Without a stream tag a buffer takes no number and has an empty simple ID, which is why the
    // counter below rises by 2 and not by 3.
    FakeBuffer untagged(nullptr, 32);
    EXPECT_EQ(before + 2, buf_inst_counter.load());
    EXPECT_EQ("TL_STMGEV_STMID_00:11:22:33:44:55_BUF" + std::to_string(before + 1), first.GetSimpleID());
    EXPECT_EQ("TL_STMGEV_STMID_00:11:22:33:44:55_BUF" + std::to_string(before + 2), second.GetSimpleID());
    EXPECT_EQ("", untagged.GetSimpleID());

    char hex[32];
    // The ID is the base address in lowercase hex without a prefix. The cast makes the argument
    // match %llx whatever the width of uintptr_t.
    std::snprintf(hex, sizeof hex, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(first.GetBasePtr())));
    EXPECT_EQ(hex, first.GetID());

    EXPECT_TRUE(first.HasOwnAllocatedMemory());
    const auto* bytes = static_cast<const uint8_t*>(first.GetBasePtr());
    // Passing null as the base makes the buffer allocate its own memory, which must start out
    // zeroed.
    EXPECT_EQ(std::vector<uint8_t>(32, 0), std::vector<uint8_t>(bytes, bytes + 32));
    std::vector<uint8_t> memory(8);
    EXPECT_FALSE(FakeBuffer(memory.data(), memory.size()).HasOwnAllocatedMemory());
}

// A buffer is a module without port functions, so port reads and URL queries are refused. It does
// offer an error event, and no other kind is accepted in its place.
TEST(BufferTest, BufferHasNoPortButAnErrorEvent)
{
    std::vector<uint8_t> memory(8);
    FakeBuffer buffer(memory.data(), memory.size());
    uint8_t data[4];
    uint64_t size = 4;
    EXPECT_EQ(-1003, buffer.ReadPort(0, data, &size));
    EXPECT_EQ("Port functionality not implemented for this module.", LastErrorText());
    uint32_t count = 0;
    EXPECT_EQ(-1003, buffer.GetNumPortURLs(&count));
    SharedPointer<GenTLEvent> event;
    EXPECT_EQ(0, buffer.GetEventToRegister(EVENT_ERROR, event));
    EXPECT_EQ(-1003, buffer.GetEventToRegister(EVENT_MODULE, event));

    // An auxiliary buffer is refused even the error event that a regular one provides.
    FakeBuffer auxiliary(nullptr, 8, nullptr, true);
    EXPECT_EQ(-1003, auxiliary.GetEventToRegister(EVENT_ERROR, event));
}

namespace
{

// Appends one chunk: data bytes, then the trailer {id, length}.
void AppendChunk(std::vector<uint8_t>& out, uint32_t id, const std::vector<uint8_t>& data, bool bigEndian,
                 uint32_t claimedLength)
{
    out.insert(out.end(), data.begin(), data.end());
    // The claimed length is written as given, even where it disagrees with the data, so that
    // broken trailers can be built. The shifts run 24, 16, 8, 0 for big-endian and the reverse for
    // little-endian: id 0x11223344 becomes 11 22 33 44 or 44 33 22 11.
    for (uint32_t word : {id, claimedLength})
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(word >> (bigEndian ? 24 - 8 * i : 8 * i)));
}

// The parse length is separate from the trailer bytes, so a row can make the parser start in the
// middle of the data. The expected list matters for failing rows too, since entries found before
// the error remain in it.
struct ChunkCase
{
    const char* name;
    std::vector<uint8_t> trailer;
    size_t length; // the parse length
    int32_t gevCode;
    std::vector<GenTL::S_SINGLE_CHUNK_DATA> gevChunks; // what the list holds afterwards
};

// Each tuple holds the id, the number of data bytes and the length claimed in the trailer. The
// 0xAB filling makes data that was misread as a trailer easy to recognize.
std::vector<uint8_t> Chunks(std::initializer_list<std::tuple<uint32_t, size_t, uint32_t>> chunks,
                            bool bigEndian = true)
{
    std::vector<uint8_t> out;
    for (const auto& c : chunks)
        AppendChunk(out, std::get<0>(c), std::vector<uint8_t>(std::get<1>(c), 0xAB), bigEndian,
                    std::get<2>(c));
    return out;
}

// Order counts as well, because the last-first order of the parser is part of what the tests
// check.
bool SameChunks(const std::vector<GenTL::S_SINGLE_CHUNK_DATA>& a,
                const std::vector<GenTL::S_SINGLE_CHUNK_DATA>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].ChunkID != b[i].ChunkID || a[i].ChunkOffset != b[i].ChunkOffset ||
            a[i].ChunkLength != b[i].ChunkLength)
            return false;
    return true;
}

} // namespace

// The parser walks backwards, since a chunk's 8-byte trailer follows its data. With two 4-byte
// chunks in 24 bytes, the trailer at 16 to 23 gives id 2 and length 4, so its data starts at 12.
// The 12 bytes left end in the trailer at 4 to 11, which puts chunk 1 at offset 0. The walk
// succeeds when it arrives exactly at 0.
TEST(BufferTest, GigEVisionChunkTrailers)
{
    // In the truncated row, length 20 makes bytes 12 to 19 the trailer: id 0xABABABAB, and the
    // real id 2 read as the length, so the data starts at 10. The next trailer, at 2 to 9, claims
    // 65536 bytes where 2 remain, and the walk fails. The row near 4 GiB guards the length check
    // against wrapping: 0xFFFFFFFF plus the 8 trailer bytes is 7 in 32 bits and would seem to fit.
    const std::vector<ChunkCase> cases = {
        {"one chunk of 4 bytes", Chunks({{1, 4, 4}}), 12, 0, {{1, 0, 4}}},
        {"two chunks come out last first", Chunks({{1, 4, 4}, {2, 4, 4}}), 24, 0, {{2, 12, 4}, {1, 0, 4}}},
        {"empty chunk", Chunks({{9, 0, 0}}), 8, 0, {{9, 0, 0}}},
        {"length 0 is an empty list", Chunks({{1, 4, 4}}), 0, 0, {}},
        {"length 7 is shorter than a trailer", Chunks({{1, 4, 4}}), 7, -1018, {}},
        {"truncated: the cut trailer is misread, then the walk fails",
         Chunks({{1, 4, 4}, {2, 4, 4}}),
         20,
         -1018,
         {{0xABABABAB, 10, 2}}},
        {"length word claims more than precedes it", Chunks({{1, 4, 5}}), 12, -1018, {}},
        {"length word near 4 GiB", Chunks({{1, 4, 0xFFFFFFFF}}), 12, -1018, {}},
        {"entries before a bad chunk stay", Chunks({{1, 2, 9}, {2, 4, 4}}), 22, -1018, {{2, 10, 4}}},
        {"leading bytes without a trailer",
         []
         {
             std::vector<uint8_t> v(3, 0);
             auto c = Chunks({{1, 4, 4}});
             v.insert(v.end(), c.begin(), c.end());
             return v;
         }(),
         15,
         -1018,
         {{1, 3, 4}}},
    };
    for (const ChunkCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The buffer holds exactly the trailer bytes, so a read outside would leave the memory.
        std::vector<uint8_t> memory(c.trailer);
        FakeBuffer buffer(memory.empty() ? nullptr : memory.data(), memory.size());
        Deliver(buffer, {memory.size(), memory.size(), true, false});
        std::vector<GenTL::S_SINGLE_CHUNK_DATA> chunks;
        EXPECT_EQ(c.gevCode, buffer.ParseChunkDataGEV(c.length, chunks));
        EXPECT_TRUE(SameChunks(c.gevChunks, chunks)) << chunks.size() << " entries";
        if (c.gevCode != 0)
        {
            EXPECT_EQ("GetBufferChunkData: invalid GEV chunk data layout discovered", LastErrorText());
        }
    }
}

// The USB3 Vision walk is the same as for GigE Vision, apart from the byte order of the trailer
// words. Here 28 bytes give chunk 7 at offset 12 and the first chunk at 0.
TEST(BufferTest, UsbVisionChunkTrailersAreLittleEndian)
{
    std::vector<uint8_t> memory = Chunks({{0x11223344, 4, 4}, {7, 8, 8}}, false);
    FakeBuffer buffer(memory.data(), memory.size());
    Deliver(buffer, {memory.size(), memory.size(), true, false});
    std::vector<GenTL::S_SINGLE_CHUNK_DATA> chunks;
    ASSERT_EQ(0, buffer.ParseChunkDataU3V(memory.size(), chunks));
    EXPECT_TRUE(SameChunks({{7, 12, 8}, {0x11223344, 0, 4}}, chunks));

    // The same bytes read big-endian claim huge lengths.
    chunks.clear();
    // The last length word, 08 00 00 00, reads as 0x08000000 in big-endian order, far more than
    // the 20 bytes before the trailer.
    EXPECT_EQ(-1018, buffer.ParseChunkDataGEV(memory.size(), chunks));
    chunks.clear();
    // The opposite mix-up: the big-endian length 4 becomes 0x04000000 when read as little-endian.
    std::vector<uint8_t> gev = Chunks({{1, 4, 4}});
    FakeBuffer gevBuffer(gev.data(), gev.size());
    Deliver(gevBuffer, {gev.size(), gev.size(), true, false});
    EXPECT_EQ(-1018, gevBuffer.ParseChunkDataU3V(gev.size(), chunks));
    EXPECT_EQ("GetBufferChunkData: invalid U3V chunk data layout discovered", LastErrorText());
}

TEST(BufferTest, ChunkLengthBeyondTheDataIsRefused)
{
    std::vector<uint8_t> memory = Chunks({{1, 4, 4}});
    // Enlarges the memory beyond the 12 bytes of data, so that a parse length of 13 can be refused
    // only because of the data size.
    memory.resize(64, 0);
    FakeBuffer buffer(memory.data(), memory.size());
    Deliver(buffer, {12, 12, true, false});
    std::vector<GenTL::S_SINGLE_CHUNK_DATA> chunks;
    EXPECT_EQ(-1001, buffer.ParseChunkDataGEV(13, chunks));
    EXPECT_EQ("GetBufferChunkData: reported chunk data size overflows the buffer", LastErrorText());
    // A transport reporting more data than the memory holds is bounded by the memory.
    Deliver(buffer, {200, 200, true, false});
    EXPECT_EQ(-1001, buffer.ParseChunkDataU3V(65, chunks));
    // Both requests are turned down before the walk begins, so no entry has been added.
    EXPECT_TRUE(chunks.empty());
}

// Covers the caller's side of a chunk query: the checks on state and pointers, the count-only
// call, an array that is too small, and the transport's own refusals.
TEST(BufferTest, ChunkDataQuery)
{
    std::vector<uint8_t> memory = Chunks({{1, 4, 4}, {2, 4, 4}});
    FakeBuffer buffer(memory.data(), memory.size());
    buffer.chunk_length = memory.size();
    size_t count = 5;
    // No data has been delivered yet, so even asking for the count is refused.
    EXPECT_EQ(-1014, buffer.GetBufferChunkData(nullptr, &count));
    EXPECT_EQ(
        "GetBufferChunkData: attempt to query data-related info about a buffer which contains no data or "
        "is currently owned by the acquisition engine",
        LastErrorText());
    Deliver(buffer, {memory.size(), memory.size(), true, false});

    // The count pointer is required, while a null array is a valid way to ask for the count alone.
    EXPECT_EQ(-1009, buffer.GetBufferChunkData(nullptr, nullptr));
    EXPECT_EQ("GetBufferChunkData: invalid number-of_chunks pointer", LastErrorText());
    ASSERT_EQ(0, buffer.GetBufferChunkData(nullptr, &count));
    EXPECT_EQ(2u, count);
    GenTL::S_SINGLE_CHUNK_DATA out[2] = {};
    count = 1;
    EXPECT_EQ(-1016, buffer.GetBufferChunkData(out, &count));
    // A short array does not raise the count to the 2 entries needed; the caller learns that
    // number from the count-only call.
    EXPECT_EQ(1u, count);
    EXPECT_EQ("GetBufferChunkData: the buffer is not sufficient for the complete chunk data.",
              LastErrorText());
    count = 2;
    ASSERT_EQ(0, buffer.GetBufferChunkData(out, &count));
    EXPECT_TRUE(SameChunks({{2, 12, 4}, {1, 0, 4}}, {out[0], out[1]}));

    buffer.chunks_present = false;
    EXPECT_EQ(-1008, buffer.GetBufferChunkData(out, &count));
    EXPECT_EQ("GetBufferChunkData: no valid chunk data in the buffer", LastErrorText());

    // The transport's fallback to the USB3 Vision form, then both failing.
    buffer.chunks_present = true;
    // Seven bytes cannot hold an 8-byte trailer in either byte order, so the second form cannot
    // succeed where the first has failed.
    buffer.chunk_length = 7;
    EXPECT_EQ(-1018, buffer.GetBufferChunkData(out, &count));
}

TEST(BufferTest, AuxiliaryCopyTruncatesToTheTarget)
{
    std::vector<uint8_t> source(100);
    // Each byte holds its own index, so a shifted or shortened copy is visible in the values.
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i);
    FakeBuffer aux(nullptr, 100, nullptr, true);
    std::memcpy(aux.GetBasePtr(), source.data(), source.size());
    aux.frame_id = 77;
    aux.StoreTransferResults({100, 100, true, false});

    // The target is told about 60 bytes only. The 4 bytes behind them are guards that reveal a
    // copy running past the end.
    std::vector<uint8_t> memory(60 + 4, 0xEE);
    FakeBuffer target(memory.data(), 60);
    // The copy is made while the target is queued, since queuing it afterwards would clear the
    // copied results.
    target.SetQueuedStatus(true);
    target.CopyFromAuxBuffer(&aux);
    target.SetQueuedStatus(false);
    // SetQueuedStatus(false) keeps the copied results.
    EXPECT_EQ(std::vector<uint8_t>(source.begin(), source.begin() + 60),
              std::vector<uint8_t>(memory.begin(), memory.begin() + 60));
    EXPECT_EQ(0xEE, memory[60]);
    EXPECT_EQ(1, target.metadata_copies);
    EXPECT_EQ(77u, target.frame_id);
    // Cutting 100 bytes to 60 lowers both sizes to what was really copied and marks the target as
    // incomplete and too small, although the auxiliary buffer itself was complete.
    EXPECT_EQ(Image(size_t{60}), Query(target, BUFFER_INFO_SIZE_FILLED).bytes);
    EXPECT_EQ(Image(size_t{60}), Query(target, BUFFER_INFO_DATA_SIZE).bytes);
    EXPECT_EQ(Bool(true), Query(target, BUFFER_INFO_IS_INCOMPLETE).bytes);
    EXPECT_EQ(Bool(true), Query(target, BUFFER_INFO_DATA_LARGER_THAN_BUFFER).bytes);

    // A copy that fits keeps the auxiliary results as they were.
    FakeBuffer large(nullptr, 200);
    large.CopyFromAuxBuffer(&aux);
    EXPECT_EQ(Image(size_t{100}), Query(large, BUFFER_INFO_DATA_SIZE).bytes);
    EXPECT_EQ(Bool(false), Query(large, BUFFER_INFO_IS_INCOMPLETE).bytes);

    // An auxiliary buffer reporting more data than it holds is copied only as far as its memory.
    aux.StoreTransferResults({150, 150, true, false});
    std::vector<uint8_t> wide(200, 0xEE);
    FakeBuffer wideTarget(wide.data(), wide.size());
    wideTarget.CopyFromAuxBuffer(&aux);
    // Byte 99 is the last one the auxiliary memory holds, and the target's byte 100 keeps its
    // filler although 150 bytes were reported.
    EXPECT_EQ(0xEE, wide[100]);
    EXPECT_EQ(99, wide[99]);
}

TEST(BufferTest, AuxiliaryResize)
{
    std::vector<uint8_t> memory(16);
    FakeBuffer regular(memory.data(), memory.size());
    // Only auxiliary buffers can be resized; a regular one refuses and keeps its size.
    EXPECT_FALSE(regular.ResizeAuxBuffer(32));
    EXPECT_EQ(16u, regular.GetSize());

    FakeBuffer aux(nullptr, 16, nullptr, true);
    // Marks the last byte of the old memory, the first to be lost if growing copied too little.
    static_cast<uint8_t*>(aux.GetBasePtr())[15] = 0x5A;
    // Asking for less succeeds without doing anything: the size stays 16 and the transport's
    // adjustment hook is not called.
    EXPECT_TRUE(aux.ResizeAuxBuffer(8));
    EXPECT_EQ(16u, aux.GetSize());
    EXPECT_EQ(0, aux.resize_adjustments);
    EXPECT_TRUE(aux.ResizeAuxBuffer(64));
    EXPECT_EQ(64u, aux.GetSize());
    EXPECT_EQ(1, aux.resize_adjustments);
    // Fetched after the growth, because the memory may have moved.
    const auto* bytes = static_cast<const uint8_t*>(aux.GetBasePtr());
    EXPECT_EQ(0x5A, bytes[15]);
    EXPECT_EQ(std::vector<uint8_t>(48, 0), std::vector<uint8_t>(bytes + 16, bytes + 64));
}

TEST(BufferTest, MultiPartQueriesWithoutMultiPartSupport)
{
    std::vector<uint8_t> memory(16);
    FakeBuffer buffer(memory.data(), memory.size());
    // Data is delivered first, so the refusals below come from the lack of multi-part support and
    // not from an empty buffer.
    Deliver(buffer, {16, 16, true, false});
    uint32_t parts = 0;
    EXPECT_EQ(-1003, buffer.GetNumBufferParts(&parts));
    EXPECT_EQ("GetNumBufferParts: this transport layer implementation does not support multi-part payloads.",
              LastErrorText());
    int32_t type = 0;
    uint8_t out[8];
    size_t size = sizeof out;
    EXPECT_EQ(-1003, buffer.GetBufferPartInfo(0, BUFFER_PART_INFO_BASE, &type, out, &size));
    EXPECT_EQ("GetBufferPartInfo: this transport layer implementation does not support multi-part payloads.",
              LastErrorText());
    // This helper reports an internal error, -1001, in contrast to the "not implemented" code
    // -1003 of the public queries above.
    EXPECT_EQ(-1001, HandleUnexpectedMultiPartQuery());
    EXPECT_EQ("Internal error during multi-part info querying", LastErrorText());
}

// The producer's own buffer memory: zero-filled at every size, frame-sized memory aligned for
// huge pages, growth keeping what was written. Frame sizes that are no multiple of 2 MiB are
// the common case (a sanitizer refuses an aligned block of such a size).
TEST(BufferMemory, IsZeroedAlignedAndKeepsItsBytesWhenGrown)
{
    // A false huge_aligned only means that the alignment is not checked; such a block may still
    // happen to be aligned.
    struct Case
    {
        size_t size;
        bool huge_aligned;
    };
    // The sizes lie on both sides of the 2 MiB and 4 MiB marks, followed by typical frame sizes. 2
    // MiB - 1 is the largest size here without an alignment demand, and growing it by 4096 bytes
    // crosses the 2 MiB limit.
    for (const Case c : {Case{2, false}, Case{4096, false}, Case{(2u << 20) - 1, false}, Case{2u << 20, true},
                         Case{(2u << 20) + 1, true}, Case{(4u << 20) - 1, true}, Case{(4u << 20) + 17, true},
                         Case{1920 * 1200, true}, Case{1920 * 1080 * 2, true}, Case{1920 * 1080 * 3, true},
                         Case{2448 * 2048, true}, Case{2592 * 1944, true}, Case{4096 * 3000, true}})
    {
        GenTLCore::BufferMemory memory;
        memory.Allocate(c.size);
        ASSERT_FALSE(memory.Empty());
        const uint8_t* data = memory.Data();
        EXPECT_TRUE(std::all_of(data, data + c.size, [](uint8_t b) { return b == 0; })) << c.size;
        if (c.huge_aligned)
        {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % (2u << 20), 0u) << c.size;
        }
        // The first and last byte are marked because a copy that starts late or stops early would
        // lose one of them.
        memory.Data()[0] = 0x5A;
        memory.Data()[c.size - 1] = 0xA5;
        // The block being replaced is itself the source of the bytes to keep, so Grow() has to
        // copy them before it releases the old memory. Data() is read again afterwards, since the
        // address may change.
        memory.Grow(c.size + 4096, memory.Data(), c.size);
        EXPECT_EQ(memory.Data()[0], 0x5A);
        EXPECT_EQ(memory.Data()[c.size - 1], 0xA5);
        // Growth must zero the 4096 added bytes as well, just as a first allocation does.
        EXPECT_TRUE(std::all_of(memory.Data() + c.size, memory.Data() + c.size + 4096, [](uint8_t b) { return b == 0; }));
    }
}
