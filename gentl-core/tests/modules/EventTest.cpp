/*
 * Checks the event objects from both ends: how records enter and leave their queues, and how a
 * delivered record is decoded. The queue tests use an event over plain integers to cover order,
 * waiting, kill, close, flush and the overwrite modes without a record format. The data tests fire
 * real records, fetch them with GetData and pass the same bytes to GetDataInfo, which works on the
 * block alone. Device packets are also fed in malformed, and must be refused both on entry and on
 * decoding. The last tests follow the queued flag of buffers as new-buffer records are delivered,
 * overwritten or flushed.
 */
#include "FakeBuffer.h"
#include "ModuleTestSupport.h"

#include "GenTL.h"
#include "GenTLEvent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace GenTLCore;
using ModuleTest::LastErrorText;

namespace
{

// An event over plain integers, to watch the queue policy without a payload format.
class IntEvent : public GenTLEventImpl<int>
{
public:
    IntEvent() : GenTLEventImpl(false) {}
    int32_t GetEventType() const override { return EVENT_ERROR; }
    int32_t GetDataInfo(const void*, size_t, int32_t, int32_t*, void*, size_t*) const override { return 0; }
    size_t GetMaxEventSize() const override { return sizeof(int); }
    size_t GetMaxValueSize() const override { return sizeof(int); }
    // Checks the size before writing, so a buffer that is too small leaves both the buffer and the
    // size untouched. On success the size becomes the number of bytes used.
    int32_t DoGetData(const int& entry, void* buffer, size_t* size) override
    {
        if (*size < sizeof entry)
            return -1016;
        std::memcpy(buffer, &entry, sizeof entry);
        *size = sizeof entry;
        return 0;
    }
    // The result shows both inputs and their roles: new data 4 written over a queued 1 gives 4 *
    // 100 + 1 = 401.
    void DeepOverwriteQueueEntry(int& entry, const int& data) override { entry = data * 100 + entry; }

    // Empties the queue from the oldest record on. The queue size is tested first, so an empty
    // queue ends the loop without a time-out error, and a failing GetData ends it too.
    std::vector<int> Drain()
    {
        std::vector<int> out;
        int value = 0;
        size_t size = sizeof value;
        while (GetQueueSize() > 0 && GetData(&value, &size, 0) == 0)
            out.push_back(value);
        return out;
    }
};

// Lets a test write expected bytes as plain integers; values above 255 would lose their upper bits
// in the cast.
std::vector<uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Reads a 4-byte or an 8-byte number through one 8-byte variable. The variable starts at zero and
// the returned size selects the width, so callers can compare both kinds as uint64_t.
template <typename Event> uint64_t InfoNumber(const Event& event, int32_t info)
{
    int32_t type = 0;
    uint64_t value = 0;
    size_t size = sizeof value;
    EXPECT_EQ(0, event.GetEventInfo(info, &type, &value, &size));
    return size == 4 ? static_cast<uint32_t>(value) : value;
}

// Returns the decoded string, or an empty one on failure. Callers that expect a failure look at
// the code, since an empty string alone does not prove one.
std::string DataInfoString(const GenTLEvent& event, const void* block, size_t size, int32_t info,
                           int32_t* code)
{
    int32_t type = 0;
    char out[2048] = {};
    size_t outSize = sizeof out;
    *code = event.GetDataInfo(block, size, info, &type, out, &outSize);
    return *code == 0 ? std::string(out) : std::string();
}

} // namespace

TEST(EventQueueTest, RecordsFlowInOrderWhileOpen)
{
    GenTLErrorEvent event;
    // Without Open the record is neither queued nor counted, and the 0 returned is the number of
    // records accepted, not an error code.
    EXPECT_EQ(0, event.AddErrorEvent("ignored while not registered"));
    EXPECT_EQ(0u, event.GetQueueSize());
    ASSERT_EQ(0, event.Open());
    EXPECT_EQ(1, event.AddErrorEvent("first"));
    EXPECT_EQ(1, event.AddErrorEvent("second"));
    EXPECT_EQ(2u, InfoNumber(event, EVENT_NUM_IN_QUEUE));
    EXPECT_EQ(2u, InfoNumber(event, EVENT_NUM_FIRED));

    // One byte short: "first" needs 5 characters and its NUL, 6 in all. The failed call must leave
    // the record queued and the delivered count at 0, so that the caller can retry with a larger
    // buffer.
    char small[5];
    size_t size = sizeof small;
    EXPECT_EQ(-1016, event.GetData(small, &size, 0));
    EXPECT_EQ("EventGetData: the buffer is too small to hold the data.", LastErrorText());
    EXPECT_EQ(2u, event.GetQueueSize());
    EXPECT_EQ(0u, event.GetNumDelivered());

    char text[16];
    // The size is both input and output, so it is set to the capacity again before the retry.
    size = sizeof text;
    ASSERT_EQ(0, event.GetData(text, &size, 0));
    EXPECT_EQ(6u, size);
    EXPECT_EQ(std::string("first"), text);
    EXPECT_EQ(1u, event.GetNumDelivered());

    // A null buffer discards the oldest record without touching the size.
    EXPECT_EQ(0, event.GetData(nullptr, nullptr, 0));
    EXPECT_EQ(0u, event.GetQueueSize());
    // A discarded record leaves the queue but does not count as delivered, so the count stays at
    // 1.
    EXPECT_EQ(1u, event.GetNumDelivered());

    EXPECT_EQ(1, event.AddErrorEvent("third"));
    // A buffer without a size pointer is refused before anything is dequeued; only when both are
    // null is the record discarded.
    EXPECT_EQ(-1009, event.GetData(text, nullptr, 0));
    EXPECT_EQ("GetEventData: invalid buffer size pointer.", LastErrorText());
    EXPECT_EQ(1u, event.GetQueueSize());
}

TEST(EventQueueTest, WaitTimesOutOrReceives)
{
    IntEvent event;
    ASSERT_EQ(0, event.Open());
    int value = 0;
    size_t size = sizeof value;
    // A time-out of 0 does not wait: an empty queue answers -1011 at once.
    EXPECT_EQ(-1011, event.GetData(&value, &size, 0));
    EXPECT_EQ("GetEventData: wait operation timed out", LastErrorText());

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-1011, event.GetData(&value, &size, 30));
    // Only a lower bound is checked, with 5 ms of slack under the 30 ms time-out, so a slow
    // machine cannot fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));

    // Covers a finite and an endless wait. The producer adds its record after about 20 ms, far
    // inside the 5000 ms, so both must return 0 with the value.
    for (uint64_t timeout : {uint64_t{5000}, uint64_t{GENTL_INFINITE}})
    {
        SCOPED_TRACE(timeout);
        std::thread producer(
            [&]
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                event.AddEventData(7);
            });
        value = 0;
        size = sizeof value;
        EXPECT_EQ(0, event.GetData(&value, &size, timeout));
        EXPECT_EQ(7, value);
        // The thread must be joined before the loop body ends: destroying a joinable std::thread
        // terminates the program, and the producer refers to the event.
        producer.join();
    }
}

TEST(EventQueueTest, KillAbortsOneRetrieval)
{
    IntEvent event;
    ASSERT_EQ(0, event.Open());
    int value = 0;
    size_t size = sizeof value;

    // A pending kill wins over queued data and is consumed once.
    event.AddEventData(1);
    // Kill does not remove the queued 1. The next retrieval takes the abort and the one after it
    // delivers the record.
    EXPECT_EQ(0, event.Kill());
    EXPECT_EQ(-1012, event.GetData(&value, &size, 0));
    EXPECT_EQ("GetEventData: event was in aborted state", LastErrorText());
    EXPECT_EQ(1u, event.GetQueueSize());
    EXPECT_EQ(0, event.GetData(&value, &size, 0));
    EXPECT_EQ(1, value);

    // Kill on an empty queue beats the time-out.
    event.Kill();
    EXPECT_EQ(-1012, event.GetData(&value, &size, 0));
    // The second call times out in the normal way, which shows that the kill was used up by the
    // first.
    EXPECT_EQ(-1011, event.GetData(&value, &size, 0));

    // A waiting retrieval is released.
    int32_t waiterCode = 0;
    std::thread waiter(
        [&]
        {
            int v;
            size_t s = sizeof v;
            waiterCode = event.GetData(&v, &s, GENTL_INFINITE);
        });
    // Gives the waiter time to block. If it starts late the result is the same, because a pending
    // kill aborts the next retrieval.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    event.Kill();
    // The join also makes it safe to read waiterCode, which the other thread writes without a
    // lock.
    waiter.join();
    EXPECT_EQ(-1012, waiterCode);
}

TEST(EventQueueTest, CloseAbortsUntilReopened)
{
    IntEvent event;
    ASSERT_EQ(0, event.Open());
    event.AddEventData(1);
    event.AddEventData(2);
    int32_t waiterCode = 0;
    // A second, empty event is needed here, since a retrieval on the first would return its queued
    // 1 instead of blocking.
    IntEvent idle;
    ASSERT_EQ(0, idle.Open());
    std::thread waiter(
        [&]
        {
            int v;
            size_t s = sizeof v;
            waiterCode = idle.GetData(&v, &s, GENTL_INFINITE);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Close releases a retrieval that is already waiting, with the same code that Kill gives.
    idle.Close();
    waiter.join();
    EXPECT_EQ(-1012, waiterCode);

    event.Close();
    // The two records queued before Close are dropped with it.
    EXPECT_EQ(0u, event.GetQueueSize());
    EXPECT_EQ(0, event.AddEventData(3)) << "a closed event refuses records";
    int value;
    size_t size = sizeof value;
    // Unlike a kill, the closed state is not used up by one retrieval: each call fails with -1012
    // until the event is opened again.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(-1012, event.GetData(&value, &size, 0));
        EXPECT_EQ("GetEventData: event was in aborted state", LastErrorText());
    }
    ASSERT_EQ(0, event.Open());
    // Open starts the fired count afresh, so the two records from before no longer count, and an
    // empty queue times out again instead of aborting.
    EXPECT_EQ(0u, event.GetNumFired());
    EXPECT_EQ(-1011, event.GetData(&value, &size, 0));
}

TEST(EventQueueTest, FlushEmptiesTheQueue)
{
    IntEvent event;
    ASSERT_EQ(0, event.Open());
    for (int i = 0; i < 3; ++i)
        event.AddEventData(i);
    EXPECT_EQ(0, event.Flush());
    EXPECT_EQ(0u, event.GetQueueSize());
    // Flush removes the records but not the history: three were fired and the count stays 3.
    EXPECT_EQ(3u, event.GetNumFired());
}

TEST(EventQueueTest, QueueModifications)
{
    struct Case
    {
        const char* name;
        std::vector<int> queued;
        // Each case adds the value 4 in this mode to a queue that already holds the values in
        // queued.
        EvtQModification mode;
        int32_t accepted;
        std::vector<int> queueAfter;
        std::vector<int> returned;
        // One for each value queued beforehand, plus one if the new value was accepted; values
        // that were returned or overwritten still count.
        uint64_t firedAfter;
    };
    // Both overwrite modes need an entry to write into, so on an empty queue they accept nothing.
    // With 1 and 2 queued, the oldest becomes 401 and moves behind 2. The return-others mode keeps
    // only the rewritten entry and gives back 2 and 3. Return-all gives back the whole queue first
    // and then appends, so it also works on an empty queue.
    const Case cases[] = {
        {"append", {1, 2}, EvtQAppend, 1, {1, 2, 4}, {}, 3},
        {"overwrite oldest on an empty queue", {}, EvtQOverwriteOldest, 0, {}, {}, 0},
        {"overwrite oldest and move it back", {1, 2}, EvtQOverwriteOldest, 1, {2, 401}, {}, 3},
        {"overwrite oldest, return the others",
         {1, 2, 3},
         EvtQOverwriteOldestReturnOthers,
         1,
         {401},
         {2, 3},
         4},
        {"overwrite oldest, return others, empty", {}, EvtQOverwriteOldestReturnOthers, 0, {}, {}, 0},
        {"return all, then append", {1, 2}, EvtQReturnAllAppend, 1, {4}, {1, 2}, 3},
        {"return all on an empty queue", {}, EvtQReturnAllAppend, 1, {4}, {}, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        IntEvent event;
        ASSERT_EQ(0, event.Open());
        for (int v : c.queued)
            event.AddEventData(v);
        std::vector<int> returned = {-1}; // appended to, never cleared
        EXPECT_EQ(c.accepted, event.AddEventData(4, c.mode, returned));
        std::vector<int> expectedReturned = {-1};
        expectedReturned.insert(expectedReturned.end(), c.returned.begin(), c.returned.end());
        EXPECT_EQ(expectedReturned, returned);
        EXPECT_EQ(c.firedAfter, event.GetNumFired());
        // Draining comes last because it empties the queue; it checks the content and the order
        // together.
        EXPECT_EQ(c.queueAfter, event.Drain());
    }
}

TEST(EventQueueTest, EventInformation)
{
    ModuleTest::InstallTestBranding(); // the IDs carry its prefix, whatever ran before
    struct Case
    {
        const char* name;
        GenTLEvent* event;
        int32_t type;
        uint64_t sizeMax;
        uint64_t dataSizeMax;
    };
    GenTLErrorEvent error;
    GenTLNewBufferEvent newBuffer;
    GenTLFeatureInvalidateEvent invalidate;
    GenTLFeatureChangeEvent change;
    GenTLRemoteDeviceEventGEV gev;
    // The packet size is set from outside. The unset event below must report 0 for both sizes,
    // without the header subtraction wrapping below zero.
    gev.SetMaxEventPacket(548);
    GenTLRemoteDeviceEventGEV gevUnset;
    GenTLRemoteDeviceEventU3V u3v;
    u3v.SetMaxEventTransfer(1024);
    GenTLModuleEvent module(4);
    // The data size is the part that EVENT_DATA_VALUE can return. GigE Vision takes off its 8-byte
    // header, 548 - 8 = 540, and USB3 Vision 12 bytes, 1024 - 12 = 1012. The module event drops
    // its 4-byte prefix, 12 - 4 = 8. A new-buffer record is two 8-byte pointers, one of them the
    // value. An invalidate event has no value, hence 0.
    const Case cases[] = {
        {"error", &error, EVENT_ERROR, 1024, 1024},
        {"new buffer", &newBuffer, EVENT_NEW_BUFFER, 16, 8},
        {"feature invalidate", &invalidate, EVENT_FEATURE_INVALIDATE, 64, 0},
        {"feature change", &change, EVENT_FEATURE_CHANGE, 128, 64},
        {"GigE Vision device", &gev, EVENT_REMOTE_DEVICE, 548, 540},
        {"GigE Vision device before the engine starts", &gevUnset, EVENT_REMOTE_DEVICE, 0, 0},
        {"USB3 Vision device", &u3v, EVENT_REMOTE_DEVICE, 1024, 1012},
        {"module with 4 data bytes", &module, EVENT_MODULE, 12, 8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<uint64_t>(c.type), InfoNumber(*c.event, EVENT_EVENT_TYPE));
        EXPECT_EQ(c.sizeMax, InfoNumber(*c.event, EVENT_SIZE_MAX));
        EXPECT_EQ(c.dataSizeMax, InfoNumber(*c.event, EVENT_INFO_DATA_SIZE_MAX));
        int32_t type = 0;
        uint64_t value = 0;
        size_t size = sizeof value;
        // Command 5 is one that none of these events knows, so it must fail and not return a
        // number.
        EXPECT_EQ(-1003, c.event->GetEventInfo(5, &type, &value, &size));
        EXPECT_EQ("GetEventInfo: unknown event info command requested", LastErrorText());
    }
    EXPECT_EQ("TL_EVTerr", error.GetID());
    EXPECT_EQ("TL_EVTmod", module.GetID());
}

TEST(EventDataTest, ErrorEventBlocks)
{
    GenTLErrorEvent event;
    int32_t code = 0;
    // The longest valid block: 1023 characters and the NUL fill the maximum of 1024 bytes exactly.
    std::vector<char> block(1024, 'e');
    block[1023] = '\0';
    EXPECT_EQ(std::string(1023, 'e'),
              DataInfoString(event, block.data(), block.size(), EVENT_DATA_VALUE, &code));
    EXPECT_EQ(0, code);
    // Now 1025 bytes. A NUL still stands at index 1023, so it is the block size that makes the
    // call fail.
    block.push_back('\0');
    DataInfoString(event, block.data(), block.size(), EVENT_DATA_VALUE, &code);
    EXPECT_EQ(-1009, code);
    EXPECT_EQ("GetEventDataInfo: corrupted event buffer passed", LastErrorText());

    const char text[] = "boom";
    int32_t type = 0;
    int32_t id = 0;
    size_t size = sizeof id;
    ASSERT_EQ(0, event.GetDataInfo(text, sizeof text, EVENT_DATA_ID, &type, &id, &size));
    // An error event's ID is the fixed code -1001, whatever its text says.
    EXPECT_EQ(-1001, id);
    EXPECT_EQ(INFO_DATATYPE_INT32, type);
    uint64_t numeric = 0;
    // The call before set the size to 4 for the int32_t, so it has to be raised again for the
    // 8-byte number.
    size = sizeof numeric;
    ASSERT_EQ(0, event.GetDataInfo(text, sizeof text, EVENT_DATA_NUMID, &type, &numeric, &size));
    // The negative ID is sign-extended to 64 bits: -1001 is 0xFFFFFFFFFFFFFC17.
    EXPECT_EQ(0xFFFFFFFFFFFFFC17u, numeric);

    // The three refusals differ: a null block is -1006, a block of length zero is -1009, and an
    // unknown command on a good block is -1003.
    EXPECT_EQ(-1006, event.GetDataInfo(nullptr, 4, EVENT_DATA_ID, &type, &id, &size));
    EXPECT_EQ("GetEventDataInfo: null event buffer passed", LastErrorText());
    EXPECT_EQ(-1009, event.GetDataInfo(text, 0, EVENT_DATA_ID, &type, &id, &size));
    EXPECT_EQ("GetEventDataInfo: invalid event buffer passed", LastErrorText());
    EXPECT_EQ(-1003, event.GetDataInfo(text, sizeof text, 3, &type, &id, &size));
    EXPECT_EQ("GetEventDataInfo: unknown event data info command requested", LastErrorText());
    // No NUL inside the block: corrupted, never a read past it.
    DataInfoString(event, text, 4, EVENT_DATA_VALUE, &code);
    EXPECT_EQ(-1009, code);
}

TEST(EventDataTest, FeatureEvents)
{
    GenTLFeatureInvalidateEvent invalidate;
    ASSERT_EQ(0, invalidate.Open());
    EXPECT_EQ(1, invalidate.AddFeatureInvalidateEvent("Gain"));
    char block[128] = {};
    size_t size = sizeof block;
    ASSERT_EQ(0, invalidate.GetData(block, &size, 0));
    // The record is the name with its NUL, 4 + 1 bytes, and nothing else.
    EXPECT_EQ(5u, size);
    int32_t code = 0;
    EXPECT_EQ("Gain", DataInfoString(invalidate, block, size, EVENT_DATA_ID, &code));
    DataInfoString(invalidate, block, size, EVENT_DATA_VALUE, &code);
    // The commands are known but this event type has no such data, so the code is -1014 and not
    // the -1003 of an unknown command.
    EXPECT_EQ(-1014, code);
    EXPECT_EQ("GetEventDataInfo: feature invalidate event carries no value, just the ID", LastErrorText());
    DataInfoString(invalidate, block, size, EVENT_DATA_NUMID, &code);
    EXPECT_EQ(-1014, code);
    EXPECT_EQ("GetEventDataInfo: feature invalidate event ID has no numeric representation", LastErrorText());
    // The size of 4 leaves out the literal's NUL, so the name is not terminated inside the block
    // and the block is refused.
    DataInfoString(invalidate, "Gain", 4, EVENT_DATA_ID, &code);
    EXPECT_EQ(-1009, code);

    GenTLFeatureChangeEvent change;
    ASSERT_EQ(0, change.Open());
    EXPECT_EQ(1, change.AddFeatureChangeEvent("ExposureTime", "1000"));
    // GetData lowered the size to 5 for the previous record, so the full capacity is set again.
    size = sizeof block;
    ASSERT_EQ(0, change.GetData(block, &size, 0));
    // Name and value are stored one after the other, each with its NUL: 13 + 5 = 18 bytes. The
    // length is given because the string would otherwise end at the first NUL. The literal is
    // split because "\01000" in one piece would be read as the octal escape \010 followed by "00".
    EXPECT_EQ(std::string("ExposureTime\0"
                          "1000\0",
                          18),
              std::string(block, size));
    EXPECT_EQ("ExposureTime", DataInfoString(change, block, size, EVENT_DATA_ID, &code));
    EXPECT_EQ("1000", DataInfoString(change, block, size, EVENT_DATA_VALUE, &code));
    DataInfoString(change, block, size, EVENT_DATA_NUMID, &code);
    EXPECT_EQ(-1014, code);
    EXPECT_EQ("GetEventDataInfo: feature change event ID has no numeric representation", LastErrorText());
    // The value's NUL must lie inside the block.
    DataInfoString(change, block, size - 1, EVENT_DATA_ID, &code);
    // Asking for the ID alone still fails, because the whole block is checked before any part of
    // it is returned.
    EXPECT_EQ(-1009, code);
    EXPECT_EQ("GetEventDataInfo: corrupted event buffer passed", LastErrorText());
}

// Follows a module record from firing to decoding. Refused records must leave the queue unchanged,
// and a block whose prefix has been altered must not be decoded.
TEST(EventDataTest, ModuleEventRecords)
{
    GenTLModuleEvent event(4);
    ASSERT_EQ(0, event.Open());
    // Five bytes, so that the same array serves as a full record with length 4 and as one that is
    // too long with length 5.
    const uint8_t data[5] = {5, 0, 0, 0, 9};
    EXPECT_EQ(1, event.AddModuleEvent(0x10, data, 4));
    EXPECT_EQ(0, event.AddModuleEvent(0x11, data, 5)) << "one byte over the maximum";
    // A null pointer with a non-zero length is refused instead of being read.
    EXPECT_EQ(0, event.AddModuleEvent(0x12, nullptr, 1));
    EXPECT_EQ(1u, event.GetQueueSize());

    uint8_t block[32] = {};
    size_t size = sizeof block;
    ASSERT_EQ(0, event.GetData(block, &size, 0));
    // The layout is a fixed 4-byte prefix, the ID in little-endian order, then the data: 12 bytes
    // here.
    EXPECT_EQ(Bytes({0x79, 0x6B, 0x69, 0x76, 0x10, 0, 0, 0, 5, 0, 0, 0}),
              std::vector<uint8_t>(block, block + size));
    int32_t code = 0;
    // The text form is eight hex digits with the highest first, the reverse of the stored byte
    // order.
    EXPECT_EQ("00000010", DataInfoString(event, block, size, EVENT_DATA_ID, &code));
    int32_t type = 0;
    uint8_t value[16] = {};
    size_t valueSize = sizeof value;
    ASSERT_EQ(0, event.GetDataInfo(block, size, EVENT_DATA_VALUE, &type, value, &valueSize));
    EXPECT_EQ(INFO_DATATYPE_BUFFER, type);
    // The value starts at the ID and not at the data, so it is the record without its prefix: 12 -
    // 4 = 8 bytes.
    EXPECT_EQ(Bytes({0x10, 0, 0, 0, 5, 0, 0, 0}), std::vector<uint8_t>(value, value + valueSize));
    uint64_t numeric = 0;
    valueSize = sizeof numeric;
    ASSERT_EQ(0, event.GetDataInfo(block, size, EVENT_DATA_NUMID, &type, &numeric, &valueSize));
    EXPECT_EQ(0x10u, numeric);

    // Changing one prefix byte is enough for the decoder to reject the block.
    block[0] = 0;
    DataInfoString(event, block, size, EVENT_DATA_ID, &code);
    EXPECT_EQ(-1009, code);
    EXPECT_EQ("GetEventDataInfo: invalid event buffer passed", LastErrorText());
    DataInfoString(event, block, 7, EVENT_DATA_ID, &code);
    EXPECT_EQ(-1009, code);
}

namespace
{

// GVCP event command: header, then `events` records of `eventSize` bytes (or raw data).
std::vector<uint8_t> GevPacket(uint16_t command, uint8_t flags, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> out(8 + body.size());
    // Command and length are big-endian, and the length covers the body without these 8 bytes: a
    // body of 48 bytes is written as 00 30. The last two bytes are fixed test values.
    const uint8_t header[8] = {0x42,
                               flags,
                               static_cast<uint8_t>(command >> 8),
                               static_cast<uint8_t>(command),
                               static_cast<uint8_t>(body.size() >> 8),
                               static_cast<uint8_t>(body.size()),
                               0x12,
                               0x34};
    std::copy(header, header + 8, out.begin());
    std::copy(body.begin(), body.end(), out.begin() + 8);
    return out;
}

// Builds events with a big-endian size field and ID. The size field is separate from the real
// size, so that tests can make the two disagree or leave the field at 0. The event size must be at
// least 4, since bytes 0 to 3 are written.
std::vector<uint8_t> GevEvents(std::initializer_list<uint16_t> ids, size_t eventSize, uint16_t sizeField)
{
    std::vector<uint8_t> body;
    for (uint16_t id : ids)
    {
        std::vector<uint8_t> event(eventSize, 0);
        event[0] = static_cast<uint8_t>(sizeField >> 8);
        event[1] = static_cast<uint8_t>(sizeField);
        event[2] = static_cast<uint8_t>(id >> 8);
        event[3] = static_cast<uint8_t>(id);
        // The ID is repeated in the last byte, so that a split at the wrong offset shows up at the
        // end of an event too.
        event[eventSize - 1] = static_cast<uint8_t>(id);
        body.insert(body.end(), event.begin(), event.end());
    }
    return body;
}

// Takes all queued packets, each cut to its real length. The 1024-byte block is larger than the
// 548-byte maximum used by the callers, and a failed read ends the loop instead of repeating for
// ever.
std::vector<std::vector<uint8_t>> DrainPackets(GenTLRemoteDeviceEvent& event)
{
    std::vector<std::vector<uint8_t>> out;
    while (event.GetQueueSize() > 0)
    {
        std::vector<uint8_t> block(1024);
        size_t size = block.size();
        if (event.GetData(block.data(), &size, 0) != 0)
            break;
        block.resize(size);
        out.push_back(block);
    }
    return out;
}

} // namespace

TEST(EventDataTest, GigEVisionPacketsAreVerifiedThenSplit)
{
    GenTLRemoteDeviceEventGEV event;
    ASSERT_EQ(0, event.Open());
    const std::vector<uint8_t> three = GevPacket(0x00C0, 0, GevEvents({1, 2, 3}, 16, 16));
    // 8 header bytes and three events of 16 bytes.
    ASSERT_EQ(56u, three.size());
    EXPECT_EQ(0, event.AddRemoteDeviceEvents(three.data(), three.size())) << "no maximum size yet";

    event.SetMaxEventPacket(548);
    // The result 1 says that the packet was accepted; it is not the number of events, since three
    // records are queued.
    EXPECT_EQ(1, event.AddRemoteDeviceEvents(three.data(), three.size()));
    const auto packets = DrainPackets(event);
    ASSERT_EQ(3u, packets.size());
    for (size_t i = 0; i < packets.size(); ++i)
    {
        SCOPED_TRACE(i);
        // Each event becomes a packet of its own, with 8 bytes of header and 16 of event.
        ASSERT_EQ(24u, packets[i].size());
        EXPECT_EQ(std::vector<uint8_t>(three.begin(), three.begin() + 4),
                  std::vector<uint8_t>(packets[i].begin(), packets[i].begin() + 4));
        // The length field must be rewritten from 48 to 16 for each part, otherwise the part would
        // fail the same length check when it is decoded.
        EXPECT_EQ(0, packets[i][4]);
        EXPECT_EQ(16, packets[i][5]);
        // Event i lies at 8 + 16 * i in the original, so the last one covers bytes 40 to 55.
        EXPECT_EQ(std::vector<uint8_t>(three.begin() + 8 + 16 * i, three.begin() + 24 + 16 * i),
                  std::vector<uint8_t>(packets[i].begin() + 8, packets[i].end()));
    }

    // Extended identifiers make each event 24 bytes.
    const std::vector<uint8_t> extended = GevPacket(0x00C0, 0x10, GevEvents({0xA1, 0xA2}, 24, 0));
    EXPECT_EQ(1, event.AddRemoteDeviceEvents(extended.data(), extended.size()));
    const auto extendedPackets = DrainPackets(event);
    ASSERT_EQ(2u, extendedPackets.size());
    EXPECT_EQ(32u, extendedPackets[1].size());
    int32_t code = 0;
    // Device event IDs are shown as four lower-case hex digits, while module events use eight.
    EXPECT_EQ("00a2", DataInfoString(event, extendedPackets[1].data(), extendedPackets[1].size(),
                                     EVENT_DATA_ID, &code));

    // EVENTDATA is queued whole.
    std::vector<uint8_t> body = GevEvents({7}, 16, 0);
    // Six data bytes after the event give a body of 22, which is not a multiple of 16; for this
    // command that is allowed.
    body.insert(body.end(), {1, 2, 3, 4, 5, 6});
    const std::vector<uint8_t> withData = GevPacket(0x00C2, 0, body);
    EXPECT_EQ(1, event.AddRemoteDeviceEvents(withData.data(), withData.size()));
    const auto whole = DrainPackets(event);
    ASSERT_EQ(1u, whole.size());
    EXPECT_EQ(withData, whole[0]);
    EXPECT_EQ("0007", DataInfoString(event, whole[0].data(), whole[0].size(), EVENT_DATA_ID, &code));
    int32_t type = 0;
    std::vector<uint8_t> value(64);
    size_t valueSize = value.size();
    ASSERT_EQ(0, event.GetDataInfo(whole[0].data(), whole[0].size(), EVENT_DATA_VALUE, &type, value.data(),
                                   &valueSize));
    // The value is everything behind the 8-byte header, so it contains the event's own size and ID
    // fields as well as the data.
    EXPECT_EQ(std::vector<uint8_t>(withData.begin() + 8, withData.end()),
              std::vector<uint8_t>(value.begin(), value.begin() + valueSize));
    uint64_t numeric = 0;
    valueSize = sizeof numeric;
    ASSERT_EQ(0, event.GetDataInfo(whole[0].data(), whole[0].size(), EVENT_DATA_NUMID, &type, &numeric,
                                   &valueSize));
    EXPECT_EQ(7u, numeric);
}

// Each packet breaks one rule and must be refused in all three places that check it: queueing,
// splitting and decoding. The maximum size is set and the event is open, so neither of these can
// be the reason for a refusal.
TEST(EventDataTest, MalformedGigEVisionPacketsAreRefused)
{
    GenTLRemoteDeviceEventGEV event;
    event.SetMaxEventPacket(548);
    ASSERT_EQ(0, event.Open());
    const std::vector<uint8_t> good = GevPacket(0x00C0, 0, GevEvents({1, 2}, 16, 16));
    struct Case
    {
        const char* name;
        std::vector<uint8_t> packet;
    };
    // The valid base packet has 40 bytes, 8 + 2 * 16, with a length field of 32. The packet of 34
    // events has 8 + 34 * 16 = 552 bytes, just over the maximum of 548; 33 events would still fit
    // with 536.
    std::vector<Case> cases = {
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 8)},
        {"shorter than one event", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
        {"length field beyond the packet",
         [&]
         {
             auto p = good;
             // Claims 48 body bytes where 32 follow; trusting the field would mean reading past
             // the end.
             p[5] = 48;
             return p;
         }()},
        {"length field short of the packet",
         [&]
         {
             auto p = good;
             // The other direction: 33 body bytes follow while the field still says 32.
             p.push_back(0);
             return p;
         }()},
        {"wrong key",
         [&]
         {
             auto p = good;
             p[0] = 0x43;
             return p;
         }()},
        {"wrong command",
         [&]
         {
             auto p = good;
             p[3] = 0x80;
             return p;
         }()},
        {"event size field disagrees", GevPacket(0x00C0, 0, GevEvents({1, 2}, 16, 20))},
        {"length not a multiple of the event size", GevPacket(0x00C0, 0,
                                                              []
                                                              {
                                                                  auto b = GevEvents({1, 2}, 16, 0);
                                                                  // A body of 40 bytes is two and a half events. The
                                                                  // size fields are 0, so they cannot be what makes
                                                                  // the check fail.
                                                                  b.resize(40, 0);
                                                                  return b;
                                                              }())},
        {"EVENTDATA size field disagrees", GevPacket(0x00C2, 0, GevEvents({1}, 16, 15))},
        {"larger than the maximum packet",
         GevPacket(0x00C0, 0,
                   GevEvents({1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                              18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34},
                             16, 16))},
        {"null packet", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(0,
                  event.AddRemoteDeviceEvents(c.packet.empty() ? nullptr : c.packet.data(), c.packet.size()));
        EXPECT_EQ(0u, event.GetQueueSize());
        std::vector<std::vector<uint8_t>> parts;
        // Calls the splitter directly, since a packet refused earlier would not show what it does.
        // It must not leave events from the valid front of a bad packet in parts.
        EXPECT_FALSE(event.SplitMultiEventPacket(c.packet.empty() ? nullptr : c.packet.data(),
                                                 c.packet.size(), parts));
        EXPECT_TRUE(parts.empty());
        int32_t code = 0;
        if (!c.packet.empty())
        {
            DataInfoString(event, c.packet.data(), c.packet.size(), EVENT_DATA_ID, &code);
            EXPECT_EQ(-1009, code);
        }
    }
    // A multi-event packet is not a valid single event block.
    int32_t code = 0;
    // This packet is well formed and could be queued, but the decoder handles one event per block
    // and has no way to say which of the two is meant.
    DataInfoString(event, good.data(), good.size(), EVENT_DATA_ID, &code);
    EXPECT_EQ(-1009, code);
    // Not one refused packet was counted as fired.
    EXPECT_EQ(0u, event.GetNumFired());
}

TEST(EventDataTest, UsbVisionEventTransfers)
{
    GenTLRemoteDeviceEventU3V event;
    event.SetMaxEventTransfer(64);
    ASSERT_EQ(0, event.Open());
    // The shortest transfer used here: 24 bytes with a fixed 4-byte prefix. Bytes left at zero are
    // part of the input.
    std::vector<uint8_t> transfer(24, 0);
    const uint8_t prefix[4] = {0x55, 0x33, 0x56, 0x45};
    std::memcpy(transfer.data(), prefix, 4);
    // The command at bytes 6 and 7 is little-endian, so 00 0C means 0x0C00. The GigE Vision
    // packets above are big-endian.
    transfer[6] = 0x00;
    transfer[7] = 0x0C;
    transfer[14] = 0x01;
    transfer[15] = 0x90;
    EXPECT_EQ(1, event.AddRemoteDeviceEvents(transfer.data(), transfer.size()));
    int32_t code = 0;
    // The ID comes from bytes 14 and 15, again little-endian: 01 90 becomes 9001.
    EXPECT_EQ("9001", DataInfoString(event, transfer.data(), transfer.size(), EVENT_DATA_ID, &code));
    // Changes the command to 0x0D00, which is not an event command, so the transfer is refused.
    transfer[7] = 0x0D;
    EXPECT_EQ(0, event.AddRemoteDeviceEvents(transfer.data(), transfer.size()));
    EXPECT_EQ(0, event.AddRemoteDeviceEvents(transfer.data(), 23));
    EXPECT_EQ(1u, event.GetQueueSize());
}

// A consumer that never reads cannot make the device event queue grow without end: past 1024
// events or 4 MiB new events are dropped, not fired, and counted in a custom info command.
TEST(EventDataTest, DeviceEventQueueIsBoundedAndCountsWhatItDrops)
{
    const int32_t dropped = GenTLRemoteDeviceEvent::EVENT_INFO_NUM_DROPPED;
    GenTLRemoteDeviceEventGEV gev;
    gev.SetMaxEventPacket(548);
    ASSERT_EQ(0, gev.Open());
    const std::vector<uint8_t> one = GevPacket(0x00C0, 0, GevEvents({1}, 16, 16));
    // Fills the queue to the event limit. Each record has 24 bytes, so 1024 of them take 24,576
    // bytes and the byte limit plays no part.
    for (size_t i = 0; i < GenTLRemoteDeviceEvent::max_queued_events; ++i)
        ASSERT_EQ(1, gev.AddRemoteDeviceEvents(one.data(), one.size())) << i;
    const std::vector<uint8_t> three = GevPacket(0x00C0, 0, GevEvents({4, 5, 6}, 16, 16));
    // Dropped events are counted one by one and not per packet: these three and the single one
    // after them give the 4 expected below.
    EXPECT_EQ(0, gev.AddRemoteDeviceEvents(three.data(), three.size()));
    EXPECT_EQ(0, gev.AddRemoteDeviceEvents(one.data(), one.size()));
    EXPECT_EQ(1024u, InfoNumber(gev, EVENT_NUM_IN_QUEUE));
    // Fired equals queued, so the dropped events are not in the fired count.
    EXPECT_EQ(1024u, InfoNumber(gev, EVENT_NUM_FIRED));
    int32_t type = 0;
    uint64_t count = 0;
    size_t size = sizeof count;
    ASSERT_EQ(0, gev.GetEventInfo(dropped, &type, &count, &size));
    EXPECT_EQ(INFO_DATATYPE_UINT64, type);
    EXPECT_EQ(4u, count);
    // Reading makes room again; the count stays until the event is registered anew.
    std::vector<uint8_t> block(64);
    size = block.size();
    ASSERT_EQ(0, gev.GetData(block.data(), &size, 0));
    EXPECT_EQ(1, gev.AddRemoteDeviceEvents(one.data(), one.size()));
    // The one free place was taken by the call before, so this event is dropped and raises the
    // count from 4 to 5.
    EXPECT_EQ(0, gev.AddRemoteDeviceEvents(one.data(), one.size()));
    EXPECT_EQ(5u, InfoNumber(gev, dropped));
    // Closing and opening again clears both the drop count and the queue.
    ASSERT_EQ(0, gev.Close());
    ASSERT_EQ(0, gev.Open());
    EXPECT_EQ(0u, InfoNumber(gev, dropped));
    EXPECT_EQ(0u, InfoNumber(gev, EVENT_NUM_IN_QUEUE));

    // Large transfers meet the byte bound long before the event bound.
    GenTLRemoteDeviceEventU3V u3v;
    // 4 MiB / 64 KiB = 64, so the byte limit is reached after 64 transfers, far below 1024 events.
    const size_t big = 64 * 1024;
    u3v.SetMaxEventTransfer(big);
    ASSERT_EQ(0, u3v.Open());
    std::vector<uint8_t> transfer(big, 0);
    const uint8_t prefix[4] = {0x55, 0x33, 0x56, 0x45};
    std::memcpy(transfer.data(), prefix, 4);
    transfer[6] = 0x00;
    transfer[7] = 0x0C;
    size_t accepted = 0;
    // Each call returns 1 or 0, so the sum is the number accepted: 64 of 100, which leaves 36 to
    // be counted as dropped.
    for (int i = 0; i < 100; ++i)
        accepted += u3v.AddRemoteDeviceEvents(transfer.data(), transfer.size());
    EXPECT_EQ(GenTLRemoteDeviceEvent::max_queued_bytes / big, accepted);
    EXPECT_EQ(100u - accepted, InfoNumber(u3v, dropped));
    EXPECT_EQ(accepted, InfoNumber(u3v, EVENT_NUM_FIRED));
}

TEST(NewBufferEventTest, RecordsHandOverTheirBuffers)
{
    std::vector<uint8_t> memoryA(16, 0xAA), memoryB(16, 0xBB);
    int userA = 0, userB = 0;
    ModuleTest::FakeBuffer a(memoryA.data(), memoryA.size(), &userA);
    ModuleTest::FakeBuffer b(memoryB.data(), memoryB.size(), &userB);
    // Set by hand, because the checks below depend on the flag being true before a record is
    // delivered.
    a.SetQueuedStatus(true);
    b.SetQueuedStatus(true);

    GenTLNewBufferEvent event;
    // Collected before any registration.
    EXPECT_EQ(1, event.AddNewBufferEvent(static_cast<void*>(&a), &userA));
    EXPECT_EQ(1, event.AddNewBufferEvent(static_cast<void*>(&b), &userB));
    EXPECT_EQ(2u, InfoNumber(event, EVENT_NUM_IN_QUEUE));
    ASSERT_EQ(0, event.Open());
    // Open keeps the records collected earlier, since dropping them would lose track of filled
    // buffers. They are not counted as fired, as that count starts at 0 on Open.
    EXPECT_EQ(2u, InfoNumber(event, EVENT_NUM_IN_QUEUE));
    EXPECT_EQ(0u, event.GetNumFired());

    uint8_t record[16];
    // One byte less than the two 8-byte pointers of a record. The failed call must change nothing:
    // the buffer still counts as queued and its record stays available.
    size_t size = 15;
    EXPECT_EQ(-1016, event.GetData(record, &size, 0));
    EXPECT_EQ(2u, event.GetQueueSize());
    EXPECT_TRUE(a.IsQueued());
    EXPECT_EQ(0u, event.GetNumDelivered());

    size = sizeof record;
    ASSERT_EQ(0, event.GetData(record, &size, 0));
    EXPECT_EQ(16u, size);
    GenTL::S_EVENT_NEW_BUFFER delivered;
    // Copied instead of cast, because a byte array need not have the alignment that the struct's
    // pointers require.
    std::memcpy(&delivered, record, sizeof delivered);
    EXPECT_EQ(static_cast<void*>(&a), delivered.BufferHandle);
    EXPECT_EQ(static_cast<void*>(&userA), delivered.pUserPointer);
    EXPECT_FALSE(a.IsQueued()) << "the consumer owns the buffer now";
    // Only the buffer of the delivered record changes its state; the one still waiting stays
    // queued.
    EXPECT_TRUE(b.IsQueued());
    EXPECT_EQ(1u, event.GetNumDelivered());

    int32_t type = 0;
    void* pointer = nullptr;
    size_t pointerSize = sizeof pointer;
    // The ID is the buffer handle and the value is the user pointer; the numeric ID further down
    // is the same handle as an integer.
    ASSERT_EQ(0, event.GetDataInfo(record, 16, EVENT_DATA_ID, &type, &pointer, &pointerSize));
    EXPECT_EQ(INFO_DATATYPE_PTR, type);
    EXPECT_EQ(static_cast<void*>(&a), pointer);
    ASSERT_EQ(0, event.GetDataInfo(record, 16, EVENT_DATA_VALUE, &type, &pointer, &pointerSize));
    EXPECT_EQ(static_cast<void*>(&userA), pointer);
    uint64_t numeric = 0;
    pointerSize = sizeof numeric;
    ASSERT_EQ(0, event.GetDataInfo(record, 16, EVENT_DATA_NUMID, &type, &numeric, &pointerSize));
    EXPECT_EQ(reinterpret_cast<uint64_t>(&a), numeric);
    // A block that is one byte short does not hold both pointers and is refused, even though the
    // ID asked for would fit.
    EXPECT_EQ(-1009, event.GetDataInfo(record, 15, EVENT_DATA_ID, &type, &pointer, &pointerSize));

    // A null buffer discards the record and still hands the buffer over.
    EXPECT_EQ(0, event.GetData(nullptr, nullptr, 0));
    EXPECT_FALSE(b.IsQueued());
    EXPECT_EQ(0u, event.GetQueueSize());

    // The start of an acquisition resets the delivered count, which was 1 after the first record.
    event.OnAcquisitionStart();
    EXPECT_EQ(0u, event.GetNumDelivered());
}

// The overwrite mode copies the content of the new buffer into the one already queued, so the
// record keeps its buffer handle. The event is not opened, as new-buffer records are collected
// without registration.
TEST(NewBufferEventTest, OverwriteCopiesTheNewBlockIntoTheQueuedBuffer)
{
    std::vector<uint8_t> memoryA(16, 0xAA);
    ModuleTest::FakeBuffer a(memoryA.data(), memoryA.size());
    a.SetQueuedStatus(true);
    ModuleTest::FakeBuffer aux(nullptr, 16, nullptr, true);
    // A different pattern from the 0xAA in the queued buffer, so the copy can be seen in memoryA.
    std::memset(aux.GetBasePtr(), 0xCD, 16);
    aux.frame_id = 9;
    aux.StoreTransferResults({16, 16, true, false});

    GenTLNewBufferEvent event;
    EXPECT_EQ(1, event.AddNewBufferEvent(static_cast<void*>(&a), nullptr));
    std::vector<void*> returned;
    EXPECT_EQ(1, event.AddNewBufferEvent(static_cast<void*>(&aux), nullptr, EvtQOverwriteOldest, returned));
    // The new buffer is neither queued nor returned: only its content was used, so the caller can
    // go on using it.
    EXPECT_TRUE(returned.empty());
    EXPECT_EQ(1u, event.GetQueueSize());
    // Buffer a wraps memoryA, so the copied block must appear in the test's own vector. The frame
    // number is carried over with it.
    EXPECT_EQ(std::vector<uint8_t>(16, 0xCD), memoryA);
    EXPECT_EQ(9u, a.frame_id);

    // Return-all hands the queued buffer back and queues the new one.
    ModuleTest::FakeBuffer b(nullptr, 16);
    b.SetQueuedStatus(true);
    EXPECT_EQ(1, event.AddNewBufferEvent(static_cast<void*>(&b), nullptr, EvtQReturnAllAppend, returned));
    // The handle returned is a and not aux, which confirms that the overwrite kept the original
    // buffer in the queue.
    EXPECT_EQ(std::vector<void*>{static_cast<void*>(&a)}, returned);

    // Flushing hands the remaining buffer over as not queued.
    EXPECT_EQ(0, event.Flush());
    // After Flush no record is left to deliver b, so its queued flag has to be cleared at this
    // point.
    EXPECT_FALSE(b.IsQueued());
}
