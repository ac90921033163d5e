/*
 * Plays a camera that exists only in software: a worker thread takes images from the shared scene,
 * paints each into the oldest scheduled buffer and hands it to the waiting consumer. Buffers move
 * from input_queue, guarded by input_lock, to output_queue, guarded by the condition variable
 * output, which also guards the stop and failed flags. Arming clears both flags and then creates
 * the thread; aborting sets stop, wakes the waiters and joins it. Each buffer carries a record of
 * its last frame, from which the information queries are answered, while the stream's registers
 * read as fixed values from a table.
 */
#include "VirtualDataStream.h"

#include "ErrorHandling.h"
#include "Logger.h"

#include <chrono>

namespace GenTLCore
{
namespace Kelva
{

using namespace GenTL;

// ---- buffer ---------------------------------------------------------------------------------

void GenTLBufferKVC::StoreAcquiredDataInfo(uint64_t frameID, uint64_t timestamp, uint64_t width,
                                           uint64_t height, uint64_t dataSize, bool mono,
                                           bool chunkDataPresent, bool multiPart, bool container, bool alpha)
{
    // AcqThread calls this before it puts the buffer on output_queue, so a consumer never meets a
    // half-written record or one left from the buffer's previous frame.
    record.frame_id = frameID;
    record.timestamp = timestamp;
    record.width = width;
    record.height = height;
    record.data_size = dataSize;
    record.mono = mono;
    record.chunk_data_present = chunkDataPresent;
    record.multi_part = multiPart;
    record.container = container;
    record.alpha = alpha;
}

namespace
{

// Shared refusal of the getters for values that have no single answer for the whole buffer. They
// return before writing to their output. AcqThread stores multi_part as false, so its own frames
// do not take the multi-part branches.
int32_t PerPart(const char* what)
{
    return RecordError(GC_ERR_NO_DATA, std::string("GetBufferInfo: ") + what);
}

} // namespace

int32_t GenTLBufferKVC::GetTimestampNs(uint64_t& value) const
{
    value = record.timestamp;
    return 0;
}

// Gives the same number as GetTimestampNs, because the stored time is already in nanoseconds and
// there is no separate device tick to convert.
int32_t GenTLBufferKVC::GetTimestampRaw(uint64_t& value) const
{
    value = record.timestamp;
    return 0;
}

int32_t GenTLBufferKVC::GetImgWidth(size_t& value) const
{
    if (record.multi_part)
        return PerPart("width should be queried per-part for multi-part payload");
    value = static_cast<size_t>(record.width);
    return 0;
}

int32_t GenTLBufferKVC::GetImgHeight(size_t& value) const
{
    if (record.multi_part)
        return PerPart("height should be queried per-part for multi-part payload");
    value = static_cast<size_t>(record.height);
    return 0;
}

int32_t GenTLBufferKVC::GetImgXOffset(size_t& value) const
{
    if (record.multi_part)
        return PerPart("x-offset should be queried per-part for multi-part payload");
    // The record holds no offsets or paddings; these getters report zero for every frame that is
    // not multi-part.
    value = 0;
    return 0;
}

int32_t GenTLBufferKVC::GetImgYOffset(size_t& value) const
{
    if (record.multi_part)
        return PerPart("y-offset should be queried per-part for multi-part payload");
    value = 0;
    return 0;
}

int32_t GenTLBufferKVC::GetImgXPadding(size_t& value) const
{
    if (record.multi_part)
        return PerPart("x-padding should be queried per-part for multi-part payload");
    value = 0;
    return 0;
}

int32_t GenTLBufferKVC::GetImgYPadding(size_t& value) const
{
    if (record.multi_part)
        return PerPart("y-padding not available for multi-part payload");
    value = 0;
    return 0;
}

int32_t GenTLBufferKVC::GetImgDeliveredHeight(size_t& value) const
{
    if (record.multi_part)
        return PerPart("delivered-height should be queried per-part for multi-part payload");
    // Equal to the nominal height, since AcqThread marks each frame it delivers as complete.
    value = static_cast<size_t>(record.height);
    return 0;
}

int32_t GenTLBufferKVC::GetFrameID(uint64_t& value) const
{
    value = record.frame_id;
    return 0;
}

int32_t GenTLBufferKVC::GetImagePresent(bool& value) const
{
    // Must agree with GetImageOffset, which refuses the same two kinds of payload.
    value = !record.multi_part && !record.container;
    return 0;
}

int32_t GenTLBufferKVC::GetImageOffset(size_t& value) const
{
    if (record.multi_part || record.container)
        return PerPart("image offset query not supported  for multi-part and GenDC payloads");
    value = 0;
    return 0;
}

int32_t GenTLBufferKVC::GetPayloadType(PAYLOADTYPE_INFO_IDS& value) const
{
    value = record.multi_part ? PAYLOAD_TYPE_MULTI_PART : PAYLOAD_TYPE_IMAGE;
    return 0;
}

int32_t GenTLBufferKVC::GetPixelFormat(uint64_t& value) const
{
    if (record.multi_part)
        return PerPart("pixel format should be queried per-part for multi-part payload");
    // Mono is tested first and wins over alpha: a record with both set is reported as Mono8, one
    // with alpha alone as RGBa8.
    value = record.mono ? kPfncMono8 : (record.alpha ? kPfncRGBa8 : kPfncRGB8);
    return 0;
}

int32_t GenTLBufferKVC::GetPixelFormatNamespace(PIXELFORMAT_NAMESPACE_IDS& value) const
{
    if (record.multi_part)
        return PerPart("pixel format namespace should be queried per-part for multi-part payload");
    value = PIXELFORMAT_NAMESPACE_PFNC_32BIT;
    return 0;
}

int32_t GenTLBufferKVC::GetChunkPayloadSize(size_t& value) const
{
    if (record.container)
        return PerPart(
            "chunk payload size query not applicable for GenDC payload, find chunk location based on the "
            "GenDC descriptor info.");
    // The number of bytes FillMainPayload reported for this frame, not the capacity of the buffer.
    value = static_cast<size_t>(record.data_size);
    return 0;
}

int32_t GenTLBufferKVC::GetChunkLayoutID(uint64_t&) const
{
    // The error depends on the payload: a container frame has no data for this query, for other
    // frames the information is not available.
    return RecordError(record.container ? GC_ERR_NO_DATA : GC_ERR_NOT_AVAILABLE,
                       "GetBufferInfo: chunk layout ID not supported by the device");
}

int32_t GenTLBufferKVC::GetFileName(std::string&) const
{
    return RecordError(GC_ERR_NOT_AVAILABLE,
                       "GetBufferInfo: file payload not supported by this implementation");
}

int32_t GenTLBufferKVC::GetPixelEndianness(PIXELENDIANNESS_IDS& value) const
{
    // The formats reported above have 8-bit components, so byte order does not change how the
    // pixels read.
    value = PIXELENDIANNESS_LITTLE;
    return 0;
}

int32_t GenTLBufferKVC::GetChunkDataPresent(bool& value) const
{
    value = record.chunk_data_present;
    return 0;
}

void GenTLBufferKVC::CopyAuxBufferMetadata(GenTLBuffer* auxiliary)
{
    // The cast yields null for a null pointer or another buffer type, and the record then stays as
    // it was.
    if (auto* source = dynamic_cast<GenTLBufferKVC*>(auxiliary))
        record = source->record;
}

int32_t GenTLBufferKVC::ParseChunkData(std::vector<S_SINGLE_CHUNK_DATA>& chunks) const
{
    // The virtual frame is image data only: walking it as chunk trailers would read pixels as
    // chunk headers. Nothing to report.
    chunks.clear();
    return GC_ERR_SUCCESS;
}

// ---- stream ---------------------------------------------------------------------------------

GenTLDataStreamKVC::GenTLDataStreamKVC(const SharedPointer<StreamTagKVC>& tag_,
                                       const SharedPointer<SharedDeviceInfo>& scene_)
    : GenTLDataStream(SharedPointer<StreamTag>(tag_)), tag(tag_), scene(scene_),
      engine(&GenTLDataStreamKVC::AcqThread, this)
{
}

GenTLDataStreamKVC::~GenTLDataStreamKVC()
{
    // A stream dropped without a close must not leave its threads running on a dead object.
    DoStopAcquisition();
    // The join has to end in this body: the thread uses the scene, the queues and the locks, which
    // are destroyed right after it.
    AbortAcquisitionEngine();
}

GenTLBuffer* GenTLDataStreamKVC::CreateBuffer(void* base, size_t size, void* userPtr, bool auxiliary)
{
    // The new buffer belongs to the caller; the stream keeps no pointer to it here.
    return new GenTLBufferKVC(base, size, userPtr, auxiliary, SharedPointer<StreamTag>(tag));
}

// Turns down null and foreign buffer types, whose frame data AcqThread could not record.
bool GenTLDataStreamKVC::PrepareBufferForStreaming(GenTLBuffer* buffer)
{
    return dynamic_cast<GenTLBufferKVC*>(buffer) != nullptr;
}

void GenTLDataStreamKVC::ArmAcquisitionEngine()
{
    // The flags are cleared before the thread exists. With stop left over from an earlier run, the
    // thread would end after its first frame and WaitForBuffer would return 1 at once.
    output.Lock();
    stop = false;
    failed = false;
    output.Signal();
    output.Unlock();
    engine.CreateThread();
}

void GenTLDataStreamKVC::AbortAcquisitionEngine()
{
    output.Lock();
    stop = true;
    // Broadcast, because every waiting consumer has to see the stop.
    output.Broadcast();
    output.Unlock();
    // Joined only after the unlock, since the thread needs this lock to read stop. It looks at the
    // flag between images, so the join can last as long as the scene's current GetNextImage call.
    engine.JoinThread();
}

void GenTLDataStreamKVC::ScheduleBufferForAcquisition(GenTLBuffer* buffer)
{
    // Nothing is signalled: AcqThread does not sleep on this queue but looks into it after each
    // image.
    SimpleLockGuard guard(input_lock);
    input_queue.push_back(buffer);
}

// Returns 0 with a buffer, 1 when stopped and 2 on failure; the buffer is null unless the result
// is 0. Stop is checked on entry and after each wake-up, ahead of frames that are still queued.
int32_t GenTLDataStreamKVC::WaitForBuffer(GenTLBuffer*& buffer)
{
    buffer = nullptr;
    output.Lock();
    if (stop)
    {
        output.Unlock();
        return 1;
    }
    while (output_queue.empty())
    {
        // Tested only while the queue is empty, so frames finished before a failure are still
        // delivered. It also has to come before the wait: a failure signalled earlier would not
        // wake this call again.
        if (failed)
        {
            output.Unlock();
            return 2;
        }
        const int result = output.Wait();
        // An aborted wait counts as a wake-up: the loop checks stop and the queue again. Any other
        // result ends the call as a failure.
        if (result != ConditionVariable::Signalled && result != ConditionVariable::Aborted)
        {
            output.Unlock();
            return 2;
        }
        if (stop)
        {
            output.Unlock();
            return 1;
        }
    }
    GenTLBuffer* oldest = output_queue.front();
    output_queue.pop_front();
    output.Unlock();
    if (!oldest)
        return 2;
    buffer = oldest;
    return 0;
}

// Gathers the unfilled buffers first, then the filled ones, and empties both queues. A buffer that
// AcqThread is painting is in neither: with four scheduled and one in work, only three come back.
// The thread must therefore have been joined for the list to be complete.
void GenTLDataStreamKVC::ReleaseScheduledBuffers(std::vector<GenTLBuffer*>& buffers)
{
    buffers.clear();
    {
        SimpleLockGuard guard(input_lock);
        buffers.insert(buffers.end(), input_queue.begin(), input_queue.end());
        input_queue.clear();
    }
    // Taken after input_lock has been released; the two locks are not nested here, in FailEngine
    // or in AcqThread, so they cannot block each other.
    output.Lock();
    buffers.insert(buffers.end(), output_queue.begin(), output_queue.end());
    output_queue.clear();
    output.Unlock();
}

int32_t GenTLDataStreamKVC::ResetAcquisitionEngine()
{
    engine.ResetThreadConfiguration();
    // The outcome is not looked at: the reset reports success even if the priority could not be
    // raised.
    engine.TryIncreasePriority();
    return 0;
}

bool GenTLDataStreamKVC::SetAcquisitionEngineThreadPriority(int32_t policy, int32_t priority)
{
    return engine.SetPriority(policy, priority);
}

bool GenTLDataStreamKVC::GetAcquisitionEngineThreadPriority(int32_t& policy, int32_t& priority)
{
    int p = 0;
    int q = 0;
    const bool ok = engine.GetPriority(p, q);
    policy = p;
    priority = q;
    return ok;
}

bool GenTLDataStreamKVC::StopRequested()
{
    output.Lock();
    const bool result = stop;
    output.Unlock();
    return result;
}

// Runs on the acquisition thread, which must return right afterwards. The error is logged and its
// event fired before failed is set, so a consumer that gets result 2 for this failure finds it
// already reported.
void GenTLDataStreamKVC::FailEngine(GenTLBuffer* buffer, const std::string& why)
{
    if (buffer)
    {
        SimpleLockGuard guard(input_lock);
        // Goes back to the front, where it came from, so ReleaseScheduledBuffers can return it in
        // its old order.
        input_queue.push_front(buffer);
    }
    if (TLLogEnabled(TLLogError))
        TLLogMessage("Stream", TLLogError) << why;
    FireErrorEvent(why);
    output.Lock();
    failed = true;
    output.Broadcast();
    output.Unlock();
}

void GenTLDataStreamKVC::AcqThread()
{
    // Local to the thread, so numbering starts again at 1 with each arming, whereas colour_index
    // is a member and carries on from the previous run.
    uint64_t frame_counter = 0;
    for (;;)
    {
        AcquiredSceneConfig_ record;
        // No image means either a stop or just nothing to show yet; only the stop ends the thread.
        if (!scene->GetNextImage(record))
        {
            if (StopRequested())
                return;
            continue;
        }
        // Counted before a buffer is looked for, so drops show as gaps: if no buffer is there for
        // the third image, the consumer sees 1, 2, 4.
        ++frame_counter;
        // Steps through seven colours, index 6 being followed by 0, and moves on even if this
        // image is then dropped.
        if (record.colour_change)
            colour_index = static_cast<uint8_t>((colour_index + 1) % 7);

        GenTLBuffer* buffer = nullptr;
        // Tells an empty queue, which only costs a frame, from a null pointer that was queued,
        // which stops the engine.
        bool had_entry = false;
        {
            // Held only to take the entry, so that scheduling does not have to wait while a frame
            // is painted.
            SimpleLockGuard guard(input_lock);
            if (!input_queue.empty())
            {
                buffer = input_queue.front();
                input_queue.pop_front();
                had_entry = true;
            }
        }
        if (!had_entry)
        {
            // No buffer scheduled: the frame is dropped and its number is not reused.
            if (StopRequested())
                return;
            continue;
        }
        if (!buffer)
        {
            FailEngine(nullptr,
                       "Virtual camera: an empty entry was scheduled for acquisition; the acquisition "
                       "engine stopped.");
            return;
        }
        // Has to come before the painting: FillMainPayload gets only the base pointer and not the
        // size of the buffer.
        if (buffer->GetSize() < scene->GetPayloadSize())
        {
            FailEngine(buffer, "Virtual camera: a scheduled buffer of " + std::to_string(buffer->GetSize()) +
                                   " bytes is smaller than the payload size " +
                                   std::to_string(scene->GetPayloadSize()) +
                                   "; the acquisition engine stopped and the buffer was returned.");
            return;
        }
        const uint64_t data_size = FillMainPayload(static_cast<unsigned char*>(buffer->GetBasePtr()), record,
                                                   kVirtualColours[colour_index], frame_counter);
        // Wall-clock time since the epoch, taken after painting; it can jump when the system clock
        // is set.
        const uint64_t now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                       std::chrono::system_clock::now().time_since_epoch())
                                                       .count());
        if (auto* kvc = dynamic_cast<GenTLBufferKVC*>(buffer))
            kvc->StoreAcquiredDataInfo(frame_counter, now, record.width, record.height, data_size,
                                       record.mono, false, false, record.container, record.alpha);
        // Both sizes are what was painted, so a buffer larger than the payload does not report its
        // unused rest as data.
        BufferTransferResults_ results{};
        results.SizeFilled = data_size;
        results.DataSize = data_size;
        results.IsComplete = true;
        results.IsLargerThanBuffer = false;
        buffer->StoreTransferResults(results);

        output.Lock();
        // Last step for the buffer: once it is queued a consumer may take it, so the thread does
        // not touch it again.
        output_queue.push_back(buffer);
        output.Signal();
        // Read under the same lock as the push. A frame finished during a stop is thus still
        // queued, and ReleaseScheduledBuffers can find its buffer.
        const bool end = stop;
        output.Unlock();
        if (end)
            return;
    }
}

// ---- registers ------------------------------------------------------------------------------

namespace
{

struct StreamRow
{
    uint32_t id;
    uint64_t address;
    RegAccess access;
    uint32_t value;
};

// The last column is what a read returns: id 14009, at 0x50000024, reads as 5.
const StreamRow kStreamRows[] = {
    {14001, 0x50000004, RW, 0},  {14002, 0x50000008, RW, 0},  {14003, 0x50000010, RW, 10},
    {14004, 0x50000014, WO, 0},  {14005, 0x50000034, RW, 0},  {14006, 0x50000038, RW, 2056},
    {14007, 0x5000003C, RW, 1},  {14008, 0x50000020, RW, 10}, {14009, 0x50000024, RW, 5},
    {14010, 0x50000028, RW, 10}, {14011, 0x5000002C, RW, 0},  {14012, 0x50000030, RW, 0},
    {14013, 0x50000000, RO, 10},
};

} // namespace

void GenTLDataStreamKVC::AddCustomRegisters()
{
    std::vector<RegisterInfo_> rows;
    // All rows are declared as 32-bit unsigned registers four bytes long; the value column stays
    // here and is looked up by id on a read.
    for (const StreamRow& row : kStreamRows)
        rows.push_back({row.id, UINT32, row.address, 4, row.access});
    AddRegisterSet(rows);
}

int32_t GenTLDataStreamKVC::DoReadCustomRegister(uint32_t id, uint32_t& value)
{
    // A write-only row is passed over, so reading 14004 ends in the same error as an unknown id.
    for (const StreamRow& row : kStreamRows)
        if (row.id == id && row.access != WO)
        {
            value = row.value;
            return 0;
        }
    return RecordError(GC_ERR_ERROR,
                       "Internal error: cannot identify the local device uint32 register to be read");
}

int32_t GenTLDataStreamKVC::DoWriteCustomRegister(uint32_t, uint32_t)
{
    return RecordError(GC_ERR_ERROR, "Internal error, can't define the register to write in.");
}

} // namespace Kelva
} // namespace GenTLCore
