// Data stream and acquisition engine over the fake transport: announce and queue, the delivery
// thread in every buffer handling mode, flushes, lost-block counting, start/stop rules and
// engine failures.
#include "StreamFixture.h"

#include "ErrorHandling.h"

#include <atomic>
#include <thread>

// Buffers no allocator can give are asked for (AnAllocationFailureWhileAnnouncingSaysSo): under a
// sanitizer its allocator then fails the request, as the system's does, instead of ending the
// program.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
// The sanitizer runtime finds this function by its plain C name, hence the extern "C", and calls
// it while starting up. It should do no more than return a constant, as little else is set up by
// then.
extern "C" const char* __tsan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace FakeTL
{
namespace
{

// --- a full acquisition in each buffer handling mode ------------------------------------------

class ModeWalk : public StreamFixture, public ::testing::WithParamInterface<uint32_t>
{
};

// The parameter is the raw value written to the mode register, so the same walk covers announce,
// queue, start, ten deliveries, stop, flush and revoke in each mode. With four buffers for ten
// frames, it also proves that a buffer can go round more than once.
TEST_P(ModeWalk, DeliversNumberedFramesInOrderAndStopsCleanly)
{
    OpenStream();
    // The mode has to be set before the start, because the register refuses writes while
    // acquisition is running.
    ASSERT_EQ(0, WriteReg(reg_buffer_handling_mode, GetParam()));
    const std::vector<void*> handles = Announce(4);
    QueueAll(handles);
    ASSERT_EQ(0, stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE));
    EXPECT_TRUE(InfoBool(STREAM_INFO_IS_GRABBING));
    EXPECT_EQ(1u, ReadReg(reg_acquisition_active));

    // One frame at a time, so even NewestOnly has nothing older to take back.
    for (uint64_t frame = 1; frame <= 10; ++frame)
    {
        ASSERT_EQ(1u, stream->Produce(1));
        void* delivered = Next();
        ASSERT_NE(nullptr, delivered) << "frame " << frame;
        EXPECT_EQ(frame, FrameOf(delivered));
        EXPECT_TRUE(BufferFlag(delivered, BUFFER_INFO_NEW_DATA));
        EXPECT_FALSE(BufferFlag(delivered, BUFFER_INFO_IS_QUEUED));
        // Requeuing inside the loop keeps the transport supplied; without it the four buffers
        // would be used up after frame 4 and the fifth round would fail.
        ASSERT_EQ(0, stream->QueueBuffer(delivered));
    }
    EXPECT_EQ(10u, InfoU64(STREAM_INFO_NUM_DELIVERED));
    EXPECT_EQ(0u, InfoU64(STREAM_INFO_NUM_UNDERRUN));

    ASSERT_EQ(0, stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT));
    EXPECT_FALSE(InfoBool(STREAM_INFO_IS_GRABBING));
    EXPECT_EQ(0u, ReadReg(reg_acquisition_active));
    EXPECT_FALSE(stream->IsStreaming());
    // Every buffer came back from the transport and waits in the input pool.
    EXPECT_EQ(4u, InfoU64(STREAM_INFO_NUM_QUEUED));

    // A queued buffer can't be revoked (it answers GC_ERR_BUSY), so the input pool is emptied
    // first.
    ASSERT_EQ(0, stream->FlushQueue(ACQ_QUEUE_ALL_DISCARD));
    for (const SharedPointer<GenTLBuffer>& buffer : buffers)
        EXPECT_EQ(0, stream->RevokeBufferBeingClosed(buffer, nullptr, nullptr));
    EXPECT_EQ(0u, InfoU64(STREAM_INFO_NUM_ANNOUNCED));
}

// These are all the values the mode register accepts; 3 is already refused in
// StreamRegistersCheckRangeAndAcquisitionState. A new mode should be added here.
INSTANTIATE_TEST_SUITE_P(EveryMode, ModeWalk, ::testing::Values(0u, 1u, 2u));

TEST_F(StreamFixture, RequestedCountStopsTheTransportByItself)
{
    OpenStream();
    QueueAll(Announce(5));
    ASSERT_EQ(0, stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 3));
    // The return value isn't checked: the stream may stop after the third frame while this call is
    // still producing, so how many of the five get filled isn't fixed.
    stream->Produce(5);
    for (uint64_t frame = 1; frame <= 3; ++frame)
        EXPECT_EQ(frame, FrameOf(Next()));
    // The stop comes from the delivery side and not from this thread, so it has to be waited for.
    ASSERT_TRUE(WaitUntil([&] { return !stream->IsStreaming(); }));
    EXPECT_EQ(nullptr, Next(50));
    EXPECT_FALSE(InfoBool(STREAM_INFO_IS_GRABBING));
    EXPECT_EQ(0, stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT));
    // The explicit stop succeeds although the transport has already been stopped, and it must not
    // stop it a second time: the count stays at 1.
    EXPECT_EQ(1, stream->StopStreamCalls());
}

TEST_F(StreamFixture, NewestOnlyKeepsTheLatestAndGivesTheRestBack)
{
    OpenStream();
    ASSERT_EQ(0, WriteReg(reg_buffer_handling_mode, GenTLDataStream::NewestOnly));
    QueueAll(Announce(4));
    ASSERT_EQ(0, stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE));
    ASSERT_EQ(4u, stream->Produce(4));
    // Each newer frame displaces the one still waiting, and the displaced buffer returns to the
    // transport. After four frames, three buffers are scheduled again and counted as underruns,
    // and frame 4 alone is left to fetch. Waiting for the third return makes sure the delivery
    // thread has handled all four.
    ASSERT_TRUE(WaitUntil([&] { return stream->ScheduledCount() == 3; }));
    EXPECT_EQ(1u, InfoU64(STREAM_INFO_NUM_AWAIT_DELIVERY));
    EXPECT_EQ(3u, InfoU64(STREAM_INFO_NUM_UNDERRUN));
    EXPECT_EQ(4u, FrameOf(Next()));
}

TEST_F(StreamFixture, OverwriteModePutsAuxDataIntoTheOldestWaitingBuffer)
{
    OpenStream();
    ASSERT_EQ(0, WriteReg(reg_buffer_handling_mode, GenTLDataStream::OldestFirstOverwrite));
    ASSERT_EQ(0, WriteReg(reg_aux_buffer_count, 1));
    const std::vector<void*> handles = Announce(2);
    QueueAll(handles);
    ASSERT_EQ(0, stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE));
    // The transport fills the two regular buffers first, then the auxiliary one.
    ASSERT_EQ(3u, stream->Produce(3));
    ASSERT_TRUE(WaitUntil([&] { return stream->GetLostBlockCount() == 1; }));
    EXPECT_EQ(2u, InfoU64(STREAM_INFO_NUM_AWAIT_DELIVERY));
    void* first = Next();
    void* second = Next();
    // Frames 1 and 2 fill handles[0] and handles[1], frame 3 lands in the auxiliary buffer. Its
    // data replaces frame 1 in handles[0], which then moves behind handles[1]. The consumer
    // therefore sees frames 2 and 3 in order, and the one lost block is frame 1.
    EXPECT_EQ(handles[1], first);
    EXPECT_EQ(2u, FrameOf(first));
    EXPECT_EQ(handles[0], second);
    EXPECT_EQ(3u, FrameOf(second));
    // The auxiliary buffer went straight back to the transport.
    EXPECT_EQ(1u, stream->ScheduledCount());
}

// --- lost blocks ------------------------------------------------------------------------------

struct LostCase
{
    // Becomes the suffix of the generated test name, so it may hold only letters, digits and
    // underscores and must be unique.
    const char* name;
    uint32_t aux_buffers;
    uint32_t mode;
};

class LostBlocks : public StreamFixture, public ::testing::WithParamInterface<LostCase>
{
};

// Two ways of losing a frame must give the same numbers. Without auxiliary buffers the transport
// has nothing to fill; with them the data arrives but no consumer buffer can take it. Either way
// five frames started, five are underruns and nothing waits for delivery.
TEST_P(LostBlocks, EveryFrameWithoutAConsumerBufferCountsAsUnderrun)
{
    OpenStream();
    ASSERT_EQ(0, WriteReg(reg_buffer_handling_mode, GetParam().mode));
    ASSERT_EQ(0, WriteReg(reg_aux_buffer_count, GetParam().aux_buffers));
    Announce(2); // announced, never queued
    ASSERT_EQ(0, stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE));
    stream->Produce(5);
    // The statistics are updated by the delivery thread, so this one is polled. The checks after
    // it rely on all five frames having been dealt with.
    ASSERT_TRUE(WaitUntil([&] { return InfoU64(STREAM_INFO_NUM_UNDERRUN) == 5; }));
    EXPECT_EQ(5u, InfoU64(STREAM_INFO_NUM_STARTED));
    EXPECT_EQ(0u, InfoU64(STREAM_INFO_NUM_AWAIT_DELIVERY));
    EXPECT_EQ(nullptr, Next(20));
    // Auxiliary buffers keep circulating: all of them are with the transport again.
    ASSERT_TRUE(WaitUntil([&] { return stream->ScheduledCount() == GetParam().aux_buffers; }));
}

INSTANTIATE_TEST_SUITE_P(Cases, LostBlocks,
                         ::testing::Values(LostCase{"TransportUnderrun", 0, 0}, LostCase{"AuxDropped", 2, 0},
                                           LostCase{"AuxOverwriteEmptyQueue", 1, 1},
                                           LostCase{"AuxNewestOnlyEmptyQueue", 1, 2}),
                         [](const ::testing::TestParamInfo<LostCase>& info) { return info.param.name; });

// --- flushes ----------------------------------------------------------------------------------

TEST_F(StreamFixture, FlushInputToOutputDeliversQueuedBuffersWithoutNewData)
{
    OpenStream();
    const std::vector<void*> handles = Announce(3);
    QueueAll(handles);
    // No acquisition runs here: a flush alone can hand buffers to the consumer. They must come out
    // in the order they were queued and with the new-data flag clear, so that a consumer can tell
    // them from real frames.
    ASSERT_EQ(0, stream->FlushQueue(ACQ_QUEUE_INPUT_TO_OUTPUT));
    EXPECT_EQ(3u, InfoU64(STREAM_INFO_NUM_AWAIT_DELIVERY));
    EXPECT_EQ(0u, InfoU64(STREAM_INFO_NUM_QUEUED));
    for (void* expected : handles)
    {
        void* delivered = Next();
        EXPECT_EQ(expected, delivered);
        EXPECT_FALSE(BufferFlag(delivered, BUFFER_INFO_NEW_DATA));
    }
}

TEST_F(StreamFixture, FlushOutputDiscardUnqueuesWaitingBuffers)
{
    OpenStream();
    const std::vector<void*> handles = Announce(2);
    QueueAll(handles);
    // The discard only concerns the output side, so the buffers are first moved there without
    // needing a transport to fill them.
    ASSERT_EQ(0, stream->FlushQueue(ACQ_QUEUE_INPUT_TO_OUTPUT));
    ASSERT_EQ(0, stream->FlushQueue(ACQ_QUEUE_OUTPUT_DISCARD));
    EXPECT_EQ(0u, InfoU64(STREAM_INFO_NUM_AWAIT_DELIVERY));
    for (void* handle : handles)
        EXPECT_FALSE(BufferFlag(handle, BUFFER_INFO_IS_QUEUED));
    // Unqueued again, so they can be revoked.
    for (const SharedPointer<GenTLBuffer>& buffer : buffers)
        EXPECT_EQ(0, stream->RevokeBufferBeingClosed(buffer, nullptr, nullptr));
}

TEST_F(StreamFixture, FlushAllToInputStopsAndRequeuesEverything)
{
    OpenStream();
    const std::vector<void*> handles = Announce(3);
    QueueAll(handles);
    ASSERT_EQ(0, stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE));
    stream->Produce(1);
    ASSERT_NE(nullptr, Next()); // the consumer holds one buffer
    // The buffers are in different places at this point: one with the consumer, the others with
    // the transport. The flush ends the acquisition itself and gathers all three, including the
    // one the consumer never gave back.
    ASSERT_EQ(0, stream->FlushQueue(ACQ_QUEUE_ALL_TO_INPUT));
    EXPECT_FALSE(stream->IsAcquisitionStarted());
    EXPECT_FALSE(stream->IsStreaming());
    EXPECT_EQ(3u, InfoU64(STREAM_INFO_NUM_QUEUED));
}

TEST_F(StreamFixture, FlushUnqueuedToInputOnAGrabbingStreamGoesStraightToTheTransport)
{
    OpenStream();
    const std::vector<void*> handles = Announce(3);
    ASSERT_EQ(0, stream->QueueBuffer(handles[0]));
    ASSERT_EQ(0, stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE));
    ASSERT_EQ(1u, stream->ScheduledCount());
    ASSERT_EQ(0, stream->FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT));
    // One buffer was scheduled by the start and the two that were only announced join it, with no
    // stay in the input pool. The queued count is 3 as well because it includes buffers the
    // transport holds.
    EXPECT_EQ(3u, stream->ScheduledCount());
    EXPECT_EQ(3u, InfoU64(STREAM_INFO_NUM_QUEUED));
}

TEST_F(StreamFixture, FlushAllDiscardStopsAndLeavesNothingQueued)
{
    OpenStream();
    QueueAll(Announce(3));
    ASSERT_EQ(0, stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE));
    stream->Produce(2);
    // Waiting for both deliveries fixes the starting point: two buffers in the output queue and
    // one with the transport, so the discard has to clear both places.
    ASSERT_TRUE(WaitUntil([&] { return InfoU64(STREAM_INFO_NUM_AWAIT_DELIVERY) == 2; }));
    ASSERT_EQ(0, stream->FlushQueue(ACQ_QUEUE_ALL_DISCARD));
    EXPECT_FALSE(stream->IsAcquisitionStarted());
    EXPECT_EQ(0u, InfoU64(STREAM_INFO_NUM_QUEUED));
    EXPECT_EQ(0u, InfoU64(STREAM_INFO_NUM_AWAIT_DELIVERY));
    for (const SharedPointer<GenTLBuffer>& buffer : buffers)
        EXPECT_FALSE(buffer->IsQueued());
}

TEST_F(StreamFixture, UnknownFlushOperationIsRefused)
{
    OpenStream();
    // The operation is a signed number, so values beyond both ends of the known range are tried.
    EXPECT_EQ(GC_ERR_NOT_IMPLEMENTED, stream->FlushQueue(5));
    EXPECT_EQ(GC_ERR_NOT_IMPLEMENTED, stream->FlushQueue(-1));
}

// --- start and stop rules -------------------------------------------------------------------

TEST_F(StreamFixture, StartAndStopArgumentRules)
{
    OpenStream();
    // This must come before the announcement below: the refusal is about a stream with no
    // announced buffers at all.
    EXPECT_EQ(GC_ERR_INVALID_BUFFER, stream->StartAcquisition(0, GENTL_INFINITE));
    QueueAll(Announce(2));
    EXPECT_EQ(GC_ERR_NOT_IMPLEMENTED, stream->StartAcquisition(1, GENTL_INFINITE));
    EXPECT_EQ(GC_ERR_INVALID_PARAMETER, stream->StartAcquisition(0, 0));
    EXPECT_FALSE(stream->IsAcquisitionStarted());
    // None of the refused starts may leave the stream half started, so a stop still finds nothing
    // to stop.
    EXPECT_EQ(GC_ERR_RESOURCE_IN_USE, stream->StopAcquisition(0));

    ASSERT_EQ(0, stream->StartAcquisition(0, GENTL_INFINITE));
    EXPECT_EQ(GC_ERR_RESOURCE_IN_USE, stream->StartAcquisition(0, GENTL_INFINITE));
    // An unknown stop flag still stops.
    EXPECT_EQ(GC_ERR_NOT_IMPLEMENTED, stream->StopAcquisition(2));
    EXPECT_FALSE(stream->IsAcquisitionStarted());
    EXPECT_FALSE(stream->IsStreaming());
    EXPECT_EQ(GC_ERR_RESOURCE_IN_USE, stream->StopAcquisition(0));
    // The setting is looked up at each stop, so changing it on an open stream turns the refusal
    // just seen into a success.
    branding->tolerate_double_stop = true;
    EXPECT_EQ(0, stream->StopAcquisition(0));
}

TEST_F(StreamFixture, StartChecksTheKnownPayloadSize)
{
    FakeStreamSettings settings;
    settings.knows_payload = true;
    OpenStream(settings);
    // The limits are tried around this one 64-byte buffer. A known payload of 0 is an error in
    // itself, 100 doesn't fit and exactly 64 does. The buffer is never queued, which shows that an
    // announced one is enough to start.
    Announce(1, 64);
    stream->settings.payload_size = 0;
    EXPECT_EQ(GC_ERR_ERROR, stream->StartAcquisition(0, GENTL_INFINITE));
    stream->settings.payload_size = 100;
    EXPECT_EQ(GC_ERR_BUFFER_TOO_SMALL, stream->StartAcquisition(0, GENTL_INFINITE));
    stream->settings.payload_size = 64;
    ASSERT_EQ(0, stream->StartAcquisition(0, GENTL_INFINITE));
    // Announcing during acquisition is checked against the payload too.
    SharedPointer<GenTLBuffer> small;
    EXPECT_EQ(GC_ERR_BUFFER_TOO_SMALL, stream->AllocAndAnnounceBufferToOpen(32, nullptr, small));
    branding->allow_announce_during_acq = false;
    // The size now fits, so the refusal can only come from the setting and not from the payload
    // check.
    EXPECT_EQ(GC_ERR_BUSY, stream->AllocAndAnnounceBufferToOpen(64, nullptr, small));
}

// A buffer the producer cannot allocate is refused with its own text, not with whatever an
// earlier call left in the thread's error record; nothing is announced.
TEST_F(StreamFixture, AnAllocationFailureWhileAnnouncingSaysSo)
{
    OpenStream();
    // The sizes sit near the top of the range, where any rounding or extra room added to the
    // request could wrap. Adding 4096 to SIZE_MAX - 4000, for instance, gives 95, a request that
    // would succeed with far too little memory.
    for (size_t size : {SIZE_MAX, SIZE_MAX / 2, SIZE_MAX - 4000})
    {
        SCOPED_TRACE(size);
        SetTLErrorInfo(GC_ERR_INVALID_HANDLE, "an earlier, unrelated failure");
        SharedPointer<GenTLBuffer> buffer;
        EXPECT_EQ(GC_ERR_OUT_OF_MEMORY, stream->AllocAndAnnounceBufferToOpen(size, nullptr, buffer));
        ErrorInfo info;
        GetTLErrorInfo(info);
        EXPECT_EQ(GC_ERR_OUT_OF_MEMORY, info.error_code);
        EXPECT_EQ("AnnounceBuffer: not enough memory for a buffer of " + std::to_string(size) + " bytes",
                  info.error_text);
        EXPECT_FALSE(buffer);
    }
    // Starts at 1 so that a query which writes nothing can't pass for the expected 0.
    size_t announced = 1;
    int32_t type = 0;
    size_t size = sizeof announced;
    ASSERT_EQ(0, stream->GetStreamInfo(STREAM_INFO_NUM_ANNOUNCED, &type, &announced, &size));
    EXPECT_EQ(0u, announced);
}

TEST_F(StreamFixture, TransportHookFailuresEndTheStartUnchanged)
{
    OpenStream();
    QueueAll(Announce(2));
    stream->settings.configure_result = GC_ERR_IO;
    EXPECT_EQ(GC_ERR_IO, stream->StartAcquisition(0, GENTL_INFINITE));
    // The first hook has to succeed again before the start hook can be reached. Each code must
    // come back unchanged, and the queued buffers must still be there for a later try.
    stream->settings.configure_result = 0;
    stream->settings.start_result = GC_ERR_ACCESS_DENIED;
    EXPECT_EQ(GC_ERR_ACCESS_DENIED, stream->StartAcquisition(0, GENTL_INFINITE));
    EXPECT_FALSE(stream->IsAcquisitionStarted());
    EXPECT_EQ(2u, InfoU64(STREAM_INFO_NUM_QUEUED));
}

// By the time the thread is refused, the start may have handed buffers to the transport, so it has
// to undo that: nothing scheduled, all three back in the input pool and the grabbing state off.
// The second start proves that nothing is left over, with frame numbers beginning at 1.
TEST_F(StreamFixture, ADeliveryThreadThatCannotStartFailsTheStart)
{
    OpenStream();
    QueueAll(Announce(3));
    stream->settings.refuse_thread_start = true;
    EXPECT_EQ(GC_ERR_ERROR, stream->StartAcquisition(0, GENTL_INFINITE));
    EXPECT_FALSE(stream->IsAcquisitionStarted());
    EXPECT_FALSE(InfoBool(STREAM_INFO_IS_GRABBING));
    EXPECT_FALSE(stream->IsStreaming());
    EXPECT_EQ(0u, stream->ScheduledCount());
    EXPECT_EQ(3u, InfoU64(STREAM_INFO_NUM_QUEUED));
    stream->settings.refuse_thread_start = false;
    ASSERT_EQ(0, stream->StartAcquisition(0, GENTL_INFINITE));
    stream->Produce(1);
    EXPECT_EQ(1u, FrameOf(Next()));
}

TEST_F(StreamFixture, RefusedAuxBuffersStillStart)
{
    FakeStreamSettings settings;
    settings.refuse_aux_prepare = true;
    OpenStream(settings);
    ASSERT_EQ(0, WriteReg(reg_aux_buffer_count, 3));
    Announce(1);
    ASSERT_EQ(0, stream->StartAcquisition(0, GENTL_INFINITE));
    // The one consumer buffer was announced but not queued, so zero scheduled buffers means that
    // no auxiliary one got through either. Their refusal must not make the start fail.
    EXPECT_EQ(0u, stream->ScheduledCount());
}

TEST_F(StreamFixture, EngineFailureStopsTheStreamVisiblyAndMarksItNonFunctional)
{
    OpenStream();
    const std::vector<void*> handles = Announce(2);
    ASSERT_EQ(0, stream->QueueBuffer(handles[0]));
    ASSERT_EQ(0, stream->StartAcquisition(0, GENTL_INFINITE));
    // Status 2 makes the delivery thread fail and end the acquisition on its own. Unlike the
    // unknown status in the next test, it also leaves the stream refusing queue and flush calls
    // until it is reopened.
    stream->InjectWaitStatus(2);
    ASSERT_TRUE(WaitUntil([&] { return !stream->IsAcquisitionStarted(); }));
    EXPECT_FALSE(InfoBool(STREAM_INFO_IS_GRABBING));
    EXPECT_EQ(0u, ReadReg(reg_acquisition_active));
    EXPECT_FALSE(stream->IsStreaming());
    EXPECT_EQ(GC_ERR_ACCESS_DENIED, stream->QueueBuffer(handles[1]));
    EXPECT_EQ(GC_ERR_ACCESS_DENIED, stream->FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT));
    // The consumer's stop cleans up and succeeds; a second one finds nothing to stop.
    EXPECT_EQ(0, stream->StopAcquisition(0));
    EXPECT_EQ(GC_ERR_RESOURCE_IN_USE, stream->StopAcquisition(0));
    // Only handles[0] was ever accepted, as the later queue call was refused, and it must have
    // come back from the transport.
    EXPECT_EQ(1u, InfoU64(STREAM_INFO_NUM_QUEUED));

    // Reopening makes it usable again.
    event->Close();
    // The event is closed before the stream and opened after it, so it is never open on a closed
    // stream.
    ASSERT_EQ(0, stream->Close());
    ASSERT_EQ(0, stream->Open());
    ASSERT_EQ(0, event->Open());
    // The fixture's list still holds the buffers announced before the reopening. It is emptied so
    // that it matches what is announced from here on.
    buffers.clear();
    QueueAll(Announce(1));
    ASSERT_EQ(0, stream->StartAcquisition(0, GENTL_INFINITE));
    stream->Produce(1);
    EXPECT_EQ(1u, FrameOf(Next()));
}

TEST_F(StreamFixture, UnknownEngineStatusStopsTheStreamButKeepsItUsable)
{
    OpenStream();
    const std::vector<void*> handles = Announce(2);
    ASSERT_EQ(0, stream->QueueBuffer(handles[0]));
    ASSERT_EQ(0, stream->StartAcquisition(0, GENTL_INFINITE));
    stream->InjectWaitStatus(7);
    ASSERT_TRUE(WaitUntil([&] { return !stream->IsAcquisitionStarted(); }));
    EXPECT_FALSE(stream->IsStreaming());
    // Success here is the difference from the failure above: the stream has stopped but takes
    // buffers, and the next start needs no stop call in between. With both buffers queued, two
    // frames can follow, again numbered from 1.
    EXPECT_EQ(0, stream->QueueBuffer(handles[1]));
    // A new start cleans up the ended thread first.
    ASSERT_EQ(0, stream->StartAcquisition(0, GENTL_INFINITE));
    stream->Produce(2);
    EXPECT_EQ(1u, FrameOf(Next()));
    EXPECT_EQ(2u, FrameOf(Next()));
}

// --- announce, queue, revoke -------------------------------------------------------------------

TEST_F(StreamFixture, OverlappingConsumerMemoryIsRefused)
{
    OpenStream();
    std::vector<uint8_t> memory(1000);
    SharedPointer<GenTLBuffer> buffer;
    // This buffer covers offsets 100 to 199, and the cases are measured against it. Size 51 from
    // offset 50 reaches offset 100 and collides, while size 50 ends at 99 and is accepted. The
    // accepted neighbours don't overlap the other cases, so the order of the table doesn't matter.
    ASSERT_EQ(0, stream->AnnounceBufferToOpen(memory.data() + 100, 100, nullptr, buffer));
    struct Case
    {
        size_t offset;
        size_t size;
        int32_t expected;
    };
    const Case cases[] = {
        {100, 100, GC_ERR_RESOURCE_IN_USE}, // same memory
        {150, 10, GC_ERR_RESOURCE_IN_USE},  // starts inside
        {50, 51, GC_ERR_RESOURCE_IN_USE},   // ends inside
        {50, 50, 0},                        // ends right before
        {200, 10, 0},                       // starts right after
    };
    for (const Case& c : cases)
    {
        SharedPointer<GenTLBuffer> other;
        EXPECT_EQ(c.expected, stream->AnnounceBufferToOpen(memory.data() + c.offset, c.size, nullptr, other))
            << c.offset << "+" << c.size;
    }
    SharedPointer<GenTLBuffer> other;
    // The null pointer is reported before the zero size; with a valid pointer the same size gives
    // the other error.
    EXPECT_EQ(GC_ERR_INVALID_PARAMETER, stream->AnnounceBufferToOpen(nullptr, 0, nullptr, other));
    EXPECT_EQ(GC_ERR_BUFFER_TOO_SMALL, stream->AnnounceBufferToOpen(memory.data(), 0, nullptr, other));
    // Producer memory never collides.
    EXPECT_EQ(0, stream->AllocAndAnnounceBufferToOpen(64, nullptr, other));
    EXPECT_EQ(0, stream->AllocAndAnnounceBufferToOpen(64, nullptr, other));
}

TEST_F(StreamFixture, QueueRevokeAndBufferIdRules)
{
    OpenStream();
    const std::vector<void*> handles = Announce(3);
    ASSERT_EQ(0, stream->QueueBuffer(handles[1]));
    EXPECT_EQ(GC_ERR_RESOURCE_IN_USE, stream->QueueBuffer(handles[1]));
    // An address that was never handed out. The handle has to be looked up among the announced
    // buffers before it is used, as following this pointer would crash.
    EXPECT_EQ(GC_ERR_INVALID_HANDLE, stream->QueueBuffer(reinterpret_cast<void*>(0x1234)));
    EXPECT_EQ(GC_ERR_BUSY, stream->RevokeBufferBeingClosed(buffers[1], nullptr, nullptr));
    // Both arguments are bad here, and the index error must win. With a valid index the null
    // output is reported.
    EXPECT_EQ(GC_ERR_INVALID_INDEX, stream->GetBufferID(3, nullptr));
    EXPECT_EQ(GC_ERR_INVALID_PARAMETER, stream->GetBufferID(0, nullptr));

    // Begins as a non-null value so that the null expected below proves it was written.
    void* base = reinterpret_cast<void*>(1);
    void* user = nullptr;
    ASSERT_EQ(0, stream->RevokeBufferBeingClosed(buffers[0], &base, &user));
    EXPECT_EQ(nullptr, base); // producer memory
    EXPECT_EQ(reinterpret_cast<void*>(0x1000), user);
    // The fixture still keeps the buffer object alive, yet the stream must no longer know it.
    EXPECT_EQ(GC_ERR_INVALID_HANDLE, stream->RevokeBufferBeingClosed(buffers[0], nullptr, nullptr));
    void* id = nullptr;
    ASSERT_EQ(0, stream->GetBufferID(0, &id));
    // Indexes close up after a revoke: handles[1] moves from index 1 to 0 and handles[2] from 2 to
    // 1, so an index is no lasting name for a buffer.
    EXPECT_EQ(handles[1], id);
    ASSERT_EQ(0, stream->GetBufferID(1, &id));
    EXPECT_EQ(handles[2], id);
}

TEST_F(StreamFixture, StreamRegistersCheckRangeAndAcquisitionState)
{
    OpenStream();
    EXPECT_EQ(GC_ERR_INVALID_VALUE, WriteReg(reg_buffer_handling_mode, 3));
    EXPECT_EQ(GC_ERR_INVALID_VALUE, WriteReg(reg_aux_buffer_count, 21));
    EXPECT_EQ(0, WriteReg(reg_aux_buffer_count, 20));
    EXPECT_EQ(20u, ReadReg(reg_aux_buffer_count));
    EXPECT_EQ(0u, ReadReg(0x0F000000));
    Announce(1);
    ASSERT_EQ(0, stream->StartAcquisition(0, GENTL_INFINITE));
    // The values written here are within range, so it is the running acquisition that refuses
    // them. The last check shows that a refused write changes nothing.
    EXPECT_EQ(GC_ERR_ACCESS_DENIED, WriteReg(reg_buffer_handling_mode, 1));
    EXPECT_EQ(GC_ERR_ACCESS_DENIED, WriteReg(reg_aux_buffer_count, 2));
    EXPECT_EQ(0u, ReadReg(reg_buffer_handling_mode));
}

TEST_F(StreamFixture, StartIsRefusedDuringRegisterStreaming)
{
    OpenStream();
    Announce(1);
    // From this write until the one to 0x0E00000C a start answers busy. The refusal must be
    // temporary: the same start then succeeds without reopening the stream.
    ASSERT_EQ(0, WriteReg(0x0E000008, 1));
    EXPECT_EQ(GC_ERR_BUSY, stream->StartAcquisition(0, GENTL_INFINITE));
    ASSERT_EQ(0, WriteReg(0x0E00000C, 1));
    EXPECT_EQ(0, stream->StartAcquisition(0, GENTL_INFINITE));
}

TEST_F(StreamFixture, StreamInformationAnswers)
{
    OpenStream();
    int32_t type = 0;
    size_t size = 8;
    uint64_t value = 0;
    // Two kinds of refusal are kept apart: a known question without an answer on this stream is
    // not available, a number the stream doesn't know is not implemented.
    EXPECT_EQ(GC_ERR_NOT_AVAILABLE, stream->GetStreamInfo(STREAM_INFO_PAYLOAD_SIZE, &type, &value, &size));
    EXPECT_EQ(GC_ERR_NOT_AVAILABLE, stream->GetStreamInfo(STREAM_INFO_NUM_CHUNKS_MAX, &type, &value, &size));
    EXPECT_EQ(GC_ERR_NOT_IMPLEMENTED, stream->GetStreamInfo(14, &type, &value, &size));
    EXPECT_EQ(GC_ERR_NOT_IMPLEMENTED, stream->GetStreamInfo(1000, &type, &value, &size));
    EXPECT_EQ(1u, InfoU64(STREAM_INFO_BUF_ALIGNMENT));
    EXPECT_FALSE(InfoBool(STREAM_INFO_DEFINES_PAYLOADSIZE));
    EXPECT_EQ(0u, stream->GuessPayloadSize());
    Announce(1, 300);
    Announce(1, 200);
    // The guess is the largest announced size and not the latest one: 300 stays although 200 was
    // announced after it.
    EXPECT_EQ(300u, stream->GuessPayloadSize());
}

TEST_F(StreamFixture, BufferAnnouncedDuringAcquisitionGoesStraightToTheTransportWhenQueued)
{
    OpenStream();
    QueueAll(Announce(1));
    ASSERT_EQ(0, stream->StartAcquisition(0, GENTL_INFINITE));
    ASSERT_EQ(1u, stream->ScheduledCount());
    const std::vector<void*> late = Announce(1);
    // Announcing alone gives the transport nothing; the count rises to 2 only once the buffer is
    // queued.
    EXPECT_EQ(1u, stream->ScheduledCount());
    ASSERT_EQ(0, stream->QueueBuffer(late[0]));
    EXPECT_EQ(2u, stream->ScheduledCount());
    stream->Produce(2);
    EXPECT_EQ(1u, FrameOf(Next()));
    void* second = Next();
    EXPECT_EQ(late[0], second);
    EXPECT_EQ(2u, FrameOf(second));
}

TEST_F(StreamFixture, FailingEngineResetRefusesTheOpen)
{
    FakeStreamSettings settings;
    settings.reset_result = GC_ERR_IO;
    // Built by hand because here the open is meant to fail. PostConstruct has to run before the
    // first Open.
    auto failing = MakeSharedPointer<FakeDataStream>(SharedPointer<StreamTag>(new FakeStreamTag("cam1", "S0")), settings);
    failing->PostConstruct();
    EXPECT_EQ(GC_ERR_IO, failing->Open());
    EXPECT_FALSE(failing->IsOpen());
    // A failed open must leave the stream fully closed, so that the same object opens normally
    // once the reset succeeds.
    failing->settings.reset_result = 0;
    EXPECT_EQ(0, failing->Open());
    EXPECT_EQ(0, failing->Close());
}

TEST_F(StreamFixture, ThreadSchedulingRegistersTakeEffectWhenApplied)
{
    OpenStream();
    // These registers hold signed 32-bit values, so they are read and written through the port
    // calls directly. The size goes in as the room available and must match the value's four
    // bytes.
    auto readInt = [&](uint64_t address) {
        int32_t value = 0;
        uint64_t size = sizeof value;
        EXPECT_EQ(0, stream->ReadPort(address, &value, &size));
        return value;
    };
    auto writeInt = [&](uint64_t address, int32_t value) {
        uint64_t size = sizeof value;
        return stream->WritePort(address, &value, &size);
    };
    // Opening raised the delivery thread one step above the opening thread.
    const int32_t openedPriority = readInt(0x20000008);
    EXPECT_GE(openedPriority, 1);
    // Written values wait for the apply register.
    ASSERT_EQ(0, writeInt(0x20000004, 0));
    ASSERT_EQ(0, writeInt(0x20000008, 0));
    // The priority after opening is at least 1, so the 0 written above differs from it and this
    // check really tells a pending value from an applied one.
    EXPECT_EQ(openedPriority, readInt(0x20000008));
    ASSERT_EQ(0, WriteReg(0x2000000C, 1));
    EXPECT_EQ(0, readInt(0x20000004));
    EXPECT_EQ(0, readInt(0x20000008));
}

// --- many start/stop cycles while a consumer waits ------------------------------------------

TEST_F(StreamFixture, StartStopCyclesWhileAConsumerWaits)
{
    FakeStreamSettings settings;
    settings.free_run = true;
    OpenStream(settings);
    QueueAll(Announce(4));
    // The two variables are shared between this thread and the consumer without a lock, so they
    // have to be atomic.
    std::atomic<bool> done{false};
    std::atomic<uint64_t> received{0};
    std::thread consumer([&] {
        while (!done)
        {
            // The short wait lets the consumer notice the end flag soon, even when no frame
            // arrives.
            void* delivered = Next(5);
            if (delivered == nullptr)
                continue;
            ++received;
            // The stream may be mid-stop; a refused queue is fine, the buffer is then requeued by the flush.
            stream->QueueBuffer(delivered);
        }
    });
    // A hundred cycles, and more while no frame has reached the consumer yet: on a busy machine
    // the delivery thread may get no turn within a cycle's few hundred microseconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int cycle = 0; cycle < 100 || (received == 0 && std::chrono::steady_clock::now() < deadline);
         ++cycle)
    {
        // Every third cycle asks for 5 frames, so the stream may already have stopped by itself
        // when the stop call comes. The others run until they are stopped. Both must give 0.
        ASSERT_EQ(0, stream->StartAcquisition(0, cycle % 3 == 0 ? 5 : GENTL_INFINITE)) << cycle;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        ASSERT_EQ(0, stream->StopAcquisition(0)) << cycle;
        // Collects the buffers the stop left waiting or with the consumer; without it they would
        // gradually be missing from later cycles.
        ASSERT_EQ(0, stream->FlushQueue(ACQ_QUEUE_ALL_TO_INPUT)) << cycle;
    }
    done = true;
    // The consumer must be finished before the final counts are read. If it still held a buffer
    // when the last flush requeued it, its own queue call is refused as a duplicate, so the count
    // stays at 4.
    consumer.join();
    EXPECT_GT(received.load(), 0u);
    EXPECT_FALSE(stream->IsStreaming());
    EXPECT_EQ(4u, InfoU64(STREAM_INFO_NUM_QUEUED));
}

} // namespace
} // namespace FakeTL
