/*
 * Runs the acquisition of one GEV camera and passes filled buffers to the generic data stream.
 * StartStream chooses between two paths: the library assembles blocks directly in the consumer's
 * buffers, or the engine thread copies each block from the library's pool. Either way the thread
 * takes a block, stores its header facts in the buffer and puts it in output_queue, where
 * WaitForBuffer picks it up. engine_mutex guards the queues, the ring bookkeeping and abort_flag,
 * while counters and not_running are atomic. Custom registers at the end map features to library
 * settings and the stored configuration.
 */
#include "GEVDataStreamKelva.h"

#include "ErrorHandling.h"
#include "InfoCommandHandling.h"
#include "RegisterMaps.h"
#include "grab_func.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace GenTLCore
{
namespace Kelva
{

using namespace GenTL;

// Works out the header bytes per packet from the device's registers. registers_read is set only
// after the last read succeeded, so an early return tells the caller that the sizes mean nothing.
// A version 2 device with the protocol bit clear and the channel bit 0x80 set ends at 36 + 16 = 52
// bytes.
PacketPayload ComputePacketPayload(const RegisterReader& read)
{
    PacketPayload result;
    uint32_t version = 0, capability = 0, packet_size = 0, channel_config = 0;
    if (read(0x0000, version) != 0)
        return result;
    const uint32_t major = version >> 16;
    uint32_t overhead = major < 2 ? 36 : 48;
    if (read(0x092C, capability) != 0)
        return result;
    if (capability & 0x40000002u)
    {
        uint32_t protocol = 0;
        if (read(0x0960, protocol) != 0)
            return result;
        // Below major version 2 the overhead stays at 36 whatever the protocol register holds.
        if (major >= 2)
            overhead = (protocol & 0x40000000u) ? 48 : 36;
    }
    if (read(0x0D04, packet_size) != 0 || read(0x0D24, channel_config) != 0)
        return result;
    if (channel_config & 0x00000080u)
        overhead += 16;
    result.registers_read = true;
    // The size is the low half of the register; the upper bits are masked off.
    result.packet_size = packet_size & 0xFFFFu;
    result.overhead = overhead;
    return result;
}

// Types with the 0x4000 bit map to the same result as those without it. That an image also carries
// chunks is recorded separately in StoreBlock.
PAYLOADTYPE_INFO_IDS ToGenTlPayloadType(unsigned long gevPayloadType)
{
    switch (gevPayloadType)
    {
    case 0x0001:
    case 0x4001:
        return PAYLOAD_TYPE_IMAGE;
    case 0x0004:
        return PAYLOAD_TYPE_CHUNK_DATA;
    case 0x0006:
    case 0x4006:
        return PAYLOAD_TYPE_JPEG;
    case 0x0007:
    case 0x4007:
        return PAYLOAD_TYPE_JPEG2000;
    default:
        return PAYLOAD_TYPE_UNKNOWN;
    }
}

uint64_t BlockBytes(const GEV_IMAGE_HEADER& header, uint64_t buffer_size)
{
    // Take width 5, height 3 and 12 bits per pixel. Without line padding the pixels run on across
    // lines: 180 bits, rounded up to 23 bytes. With padding_x of 1 each line is rounded on its
    // own, 60 bits to 8 bytes plus 1, which makes 27 for three lines. padding_y is added once in
    // both cases.
    uint64_t bytes = 0;
    // Bits 16 to 23 of the pixel format hold the bits per pixel: 0x01080001 gives 8.
    const uint64_t bits = (header.pixel_format >> 16) & 0xFF;
    if ((header.payload_type == 0x4001 || header.payload_type == 0x0004) && header.trailer_value_a)
        bytes = header.trailer_value_a; // the chunk chain covers the whole block
    else if (header.payload_type == 0x0001 && header.width != 0xFFFFFFFFu && bits)
        bytes = header.padding_x == 0
                    ? (uint64_t(header.width) * header.height * bits + 7) / 8 + header.padding_y
                    : ((uint64_t(header.width) * bits + 7) / 8 + header.padding_x) * header.height +
                          header.padding_y;
    // When nothing could be computed, fill_level alone decides. The buffer size caps the result,
    // since a header may claim more than was stored.
    return std::min<uint64_t>(std::max<uint64_t>(bytes, header.fill_level), buffer_size);
}

// The thread object only receives its entry function here; ArmAcquisitionEngine creates the
// thread. Both memory and connection may be empty, and the methods that use them test for that
// first.
GEVDataStreamKelva::GEVDataStreamKelva(const SharedPointer<GEVStreamTagKelva>& tag, unsigned char cameraNumber,
                                       GevDeviceConfig configuration, CONNECTION* connection_,
                                       SharedPointer<IMemory> memory_)
    : GenTLDataStream(SharedPointer<StreamTag>(tag)), camera(cameraNumber), stream_tag(tag), config(configuration),
      connection(connection_), memory(memory_), engine_thread(&GEVDataStreamKelva::AcqThread, this)
{
    for (auto& counter : counters)
        counter.store(0);
}

void GEVDataStreamKelva::ResetCounters()
{
    for (auto& counter : counters)
        counter.store(0);
    lost_earlier.store(0);
    lost_last.store(0);
    image_timeouts.store(0);
}

uint64_t GEVDataStreamKelva::LibraryLostBlocks() const
{
    uint64_t count = 0;
    return GEVGetLostBlocks(camera, &count) == 0 ? count : 0;
}

// The switch to lost_last happens the moment not_running is set. StopStream therefore stores a
// count before it sets the flag, or a reader in between would see the value of an older
// acquisition.
uint64_t GEVDataStreamKelva::LostBlocks() const
{
    return not_running.load() ? lost_last.load() : LibraryLostBlocks();
}

int32_t GEVDataStreamKelva::GetStreamInfoCustom(int32_t cmd, int32_t* type, void* buffer, size_t* size) const
{
    if (cmd == StreamInfoImageTimeouts)
        return ReportUint64Info(type, buffer, size, image_timeouts.load());
    if (cmd == StreamInfoLostBlocks)
        return ReportUint64Info(type, buffer, size, LostBlocks());
    if (cmd == StreamInfoHostDrops)
    {
        // A library that cannot answer is reported as zero drops, not as an error of the query.
        uint64_t drops = 0;
        return ReportUint64Info(type, buffer, size, GEVGetHostDrops(camera, &drops) == 0 ? drops : 0);
    }
    if (cmd >= StreamInfoIncompleteHostDropped && cmd <= StreamInfoIncompleteStopped)
    {
        GEV_INCOMPLETE_BLOCKS counts{};
        GEVGetIncompleteBlocks(camera, &counts);
        // The order must follow the enumerators from StreamInfoIncompleteHostDropped to
        // StreamInfoIncompleteStopped, because the command's distance from the first one is the
        // index. A new reason between them needs its entry at the same place.
        const uint32_t by_reason[] = {counts.host_dropped, counts.budget_spent, counts.pushed_out, counts.unanswered,
                                      counts.timed_out,    counts.not_asked,    counts.stopped};
        return ReportUint64Info(type, buffer, size, by_reason[cmd - StreamInfoIncompleteHostDropped]);
    }
    return GenTLDataStream::GetStreamInfoCustom(cmd, type, buffer, size);
}

GEVDataStreamKelva::~GEVDataStreamKelva()
{
    // Normally stopped by the close before; this keeps the hooks alive for a stop that did not run.
    DoStopAcquisition();
}

// The engine accepts no other buffer type: PrepareBufferForStreaming and SetUpRing both test for
// GenTLBufferKelva.
GenTLBuffer* GEVDataStreamKelva::CreateBuffer(void* base, size_t size, void* userPtr, bool auxiliary)
{
    return new GenTLBufferKelva(base, size, userPtr, auxiliary, SharedPointer<StreamTag>(stream_tag));
}

// Moves the losses of the last acquisition into the running total: 3 earlier and 5 last become 8
// and 0, so the sum in GetCounterValue does not drop at a new start.
int32_t GEVDataStreamKelva::ConfigureStream()
{
    KELVA_GEV_LOG("Stream", TLLogTrace, "ConfigureStream: stream configured.");
    // The counts of the stream (underruns, blocks started) go on from the open; those of one
    // acquisition start again.
    lost_earlier.fetch_add(lost_last.exchange(0));
    image_timeouts.store(0);
    counters[CounterBuffersHeld].store(0);
    // Has to be cleared before the buffers are prepared, as PrepareBufferForStreaming counts them
    // up again and SizeLibraryPool uses the result.
    prepared_buffers = 0;
    return GC_ERR_SUCCESS;
}

bool GEVDataStreamKelva::DeconfigureStream()
{
    KELVA_GEV_LOG("Stream", TLLogTrace, "DeconfigureStream: stream deconfigured.");
    // What was counted stays readable after the stop, until the next start; no grab is in
    // progress any more.
    counters[CounterBuffersHeld].store(0);
    return true;
}

bool GEVDataStreamKelva::PrepareBufferForStreaming(GenTLBuffer* buffer)
{
    if (!dynamic_cast<GenTLBufferKelva*>(buffer))
        return false;
    // The count saturates at 0xFFFF; further buffers are still accepted.
    if (prepared_buffers < 0xFFFF)
        ++prepared_buffers;
    return true;
}

// Without a memory interface the reader answers STATUS_CAMERA_NOT_INIT, so the computation ends at
// its first register.
int64_t GEVDataStreamKelva::PacketPayloadSize()
{
    return ComputePacketPayload([this](uint32_t address, uint32_t& value) -> uint16_t {
               return memory ? static_cast<uint16_t>(memory->Read(address, &value)) : uint16_t(STATUS_CAMERA_NOT_INIT);
           })
        .payload();
}

// Checks come first, then the buffers are arranged with the library, then the acquisition starts.
// The order matters because the ring and the pool size have to be known to the library before
// blocks arrive.
int32_t GEVDataStreamKelva::StartStream()
{
    const PacketPayload packet = ComputePacketPayload([this](uint32_t address, uint32_t& value) -> uint16_t {
        return memory ? static_cast<uint16_t>(memory->Read(address, &value)) : uint16_t(STATUS_CAMERA_NOT_INIT);
    });
    // A packet of 36 bytes with 36 bytes of headers is refused. If the registers could not be read
    // the start goes on, since that alone does not show that the stream cannot work.
    if (packet.registers_read && packet.packet_size <= packet.overhead)
    {
        std::ostringstream text;
        text << "StartStream: the stream channel packet size (" << packet.packet_size
             << " bytes) is not larger than the packet headers (" << packet.overhead
             << " bytes), so no packet can carry image data.";
        KELVA_GEV_LOG("LowLevel", TLLogError, text.str());
        return RecordError(GC_ERR_INVALID_VALUE, text.str());
    }
    packet_payload = packet.payload();

    // The camera's tick frequency turns block timestamps into nanoseconds.
    tick_frequency = 0;
    if (memory)
    {
        uint32_t high = 0, low = 0;
        // Both halves must be read, or the frequency stays 0. A high word of 1 and a low word of 0
        // mean 4294967296 ticks per second.
        if (memory->Read(0x093C, &high) == 0 && memory->Read(0x0940, &low) == 0)
            tick_frequency = (static_cast<uint64_t>(high) << 32) | low;
    }

    block_size = GuessPayloadSize();
    // The library takes the size as 32 bits. Without this check a block of 0x100000001 bytes would
    // be announced to it as 1 byte.
    if (block_size > 0xFFFFFFFFull)
        return RecordError(GC_ERR_INVALID_VALUE, "StartStream: the announced buffers are larger than 4 GiB.");
    in_place = SetUpRing();
    if (!in_place && !config.filter_driver)
        SizeLibraryPool();
    const GEV_STATUS status =
        GEVAcquisitionStartEx(camera, 0, static_cast<uint32_t>(block_size), 0, 0, 0);
    if (status != 0)
    {
        // After a failed start the library must not keep pointers to buffers that the consumer may
        // now revoke.
        ReleaseRing();
        KELVA_GEV_LOG("LowLevel", TLLogError, "Failed to start acquisition on  device.");
        return GevErrorHelper::Report(static_cast<uint16_t>(status));
    }
    // Cleared only once the library runs, because the engine loops end as soon as they see the
    // flag set.
    not_running.store(false);
    KELVA_GEV_LOG("Stream", TLLogTrace, "StartStream: GEV acquisition started.");
    return GC_ERR_SUCCESS;
}

bool GEVDataStreamKelva::StopStream()
{
    KELVA_GEV_LOG("Stream", TLLogTrace, "StopStream: stopping GEV acquisition..");
    // Readable while the library stops; its final count (the blocks the stop left undelivered
    // too) once it has stopped.
    lost_last.store(LibraryLostBlocks());
    // Set before the library's stop wakes the grab in progress, so that grab (and any after it)
    // ends the engine instead of counting a time-out: the stop never waits out the image time-out.
    not_running.store(true);
    const GEV_STATUS status = GEVAcquisitionStop(camera);
    // Read again even when the stop failed, so the stored count is the newest the library gives.
    lost_last.store(LibraryLostBlocks());
    if (status != 0)
    {
        KELVA_GEV_LOG("LowLevel", TLLogError, "Failed to stop acquisition on device.");
        return false;
    }
    KELVA_GEV_LOG("Stream", TLLogTrace, "StopStream: GEV acquisition stopped.");
    return true;
}

// Tries to hand all announced buffers to the library for assembly in place. False is not an error
// and records none: it sends the stream down the copying path.
bool GEVDataStreamKelva::SetUpRing()
{
    ReleaseRing();
    const char* copy = getenv("KELVA_GENTL_STREAM_COPY");
    // Unset, empty or beginning with '0' leaves the ring allowed; a value such as "1" forces
    // copying.
    if ((copy && *copy && *copy != '0') || config.filter_driver || block_size == 0)
        return false;
    // Auxiliary buffers (the overwrite mode's spare) are not in the ring: they need the copying path.
    uint32_t auxiliary = 0;
    if (GenTLDataStream::DoReadRegister(4012, auxiliary) != GC_ERR_SUCCESS || auxiliary != 0)
        return false;
    // Walked by the announced count: an index past the end would record an error for a start
    // that succeeds.
    uint32_t count = 0;
    if (GenTLDataStream::DoReadRegister(4002, count) != GC_ERR_SUCCESS)
        return false;
    std::vector<GenTLBuffer*> buffers;
    for (uint32_t i = 0; i < count; ++i)
    {
        void* handle = nullptr;
        if (GetBufferID(i, &handle) != GC_ERR_SUCCESS)
            return false;
        // One buffer that is too small or of another type rules out the ring for the whole stream,
        // as does a buffer at position 0xFFFE or beyond. Ring indices thus stay clear of 0xFFFF,
        // which AcqThreadInPlace uses for no index.
        GenTLBuffer* buffer = GetAnnouncedBuffer(handle);
        // Every block is assembled in whichever buffer is free next: all must hold a whole block.
        if (!dynamic_cast<GenTLBufferKelva*>(buffer) || buffer->GetSize() < block_size || i >= 0xFFFE)
            return false;
        buffers.push_back(buffer);
    }
    if (buffers.empty())
        return false;
    // The checks are finished before the first buffer is registered, so a refusal up to here
    // leaves nothing to undo in the library.
    std::lock_guard<std::mutex> guard(engine_mutex);
    for (GenTLBuffer* buffer : buffers)
    {
        if (GEVSetRingBuffer(camera, 0, static_cast<uint8_t*>(buffer->GetBasePtr())) != 0)
        {
            // Earlier buffers of this loop are already registered; all are released together so
            // that no partial ring remains.
            GEVReleaseRingBuffer(camera);
            ring.clear();
            ring_index.clear();
            return false;
        }
        // Taken before the push, so the first buffer gets index 0 and ring[index] leads back to
        // it.
        ring_index[buffer] = static_cast<uint16_t>(ring.size());
        ring.push_back(buffer);
    }
    return true;
}

void GEVDataStreamKelva::SizeLibraryPool()
{
    // Blocks wait in the library's own records while their resends come. In place the consumer's
    // buffers are the records; here they are the library's memory besides them: as many blocks
    // may wait as the consumer announced buffers, besides the records in assembly and on their
    // way to the consumer, up to what loss repair can use and a bound on the memory.
    constexpr uint64_t kPoolMemory = uint64_t(1) << 30;
    const uint64_t wanted = uint64_t(prepared_buffers) + grab_record::kRecordsBesideHeld;
    // With blocks of 256 MiB the 1 GiB bound allows 4. A block size of 0 would divide by zero, so
    // the bound then drops out.
    const uint64_t by_memory = block_size ? kPoolMemory / block_size : wanted;
    // The memory bound never pushes the count below the prepared buffers: with 10 prepared and
    // room for 4, the larger value 10 is compared with wanted. The clamp then has the last word
    // and keeps at least one record more than those besides the held ones, and no more than
    // kRecordsForRepair.
    const uint16_t records = static_cast<uint16_t>(std::clamp<uint64_t>(
        std::min(wanted, std::max<uint64_t>(by_memory, prepared_buffers)), grab_record::kRecordsBesideHeld + 1u,
        grab_record::kRecordsForRepair));
    // A refused size is only a warning, because the stream can run with the pool it has.
    if (GEVSetBufferCount(camera, records) != 0)
        KELVA_GEV_LOG("Stream", TLLogWarning, "StartStream: the library's pool keeps its earlier size.");
}

void GEVDataStreamKelva::ReleaseRing()
{
    // Takes engine_mutex itself, so a caller that already holds it would deadlock.
    std::lock_guard<std::mutex> guard(engine_mutex);
    // Never leave the library pointing at buffers that may be revoked next: a reception still
    // running (a stop that failed) is ended first.
    if (!ring.empty() && GEVReleaseRingBuffer(camera) == STATUS_BUSY)
    {
        // Stopping ends the reception that made the first release answer STATUS_BUSY, which is why
        // the release is tried a second time.
        GEVAcquisitionStop(camera);
        GEVReleaseRingBuffer(camera);
    }
    ring.clear();
    ring_index.clear();
    with_library.clear();
}

// --- engine hooks -----------------------------------------------------------------------------

int32_t GEVDataStreamKelva::ResetAcquisitionEngine()
{
    // Opened: the stream's counts start from nothing.
    ResetCounters();
    engine_thread.ResetThreadConfiguration();
    // The open succeeds whatever priority the thread gets.
    engine_thread.TryIncreasePriority();
    return GC_ERR_SUCCESS;
}

// Prepares the shared state for a new run. Filled buffers of an earlier run stay in the queue for
// the consumer; only the null entries, which stand for failures, are erased.
void GEVDataStreamKelva::ArmAcquisitionEngine()
{
    KELVA_GEV_LOG("Stream", TLLogTrace, "ArmAcquisitionEngine: arming acquisition engine..");
    {
        std::lock_guard<std::mutex> guard(engine_mutex);
        abort_flag = false;
        // A failure report of an earlier run is no news for this one.
        for (auto it = output_queue.begin(); it != output_queue.end();)
            it = *it ? it + 1 : output_queue.erase(it);
    }
    KELVA_GEV_LOG("Stream", TLLogTrace, "ArmAcquisitionEngine: acquisition engine armed.");
    // The thread comes last: started before abort_flag is cleared, it could see the old abort and
    // end at once.
    engine_thread.CreateThread();
}

void GEVDataStreamKelva::AbortAcquisitionEngine()
{
    KELVA_GEV_LOG("Stream", TLLogTrace, "AbortAcquisitionEngine: aborting acquisition engine..");
    {
        std::lock_guard<std::mutex> guard(engine_mutex);
        // Set under the mutex so that a waiting thread cannot test the flag, miss the notification
        // and then sleep on.
        abort_flag = true;
        engine_changed.notify_all();
    }
    KELVA_GEV_LOG("Stream", TLLogTrace, "AbortAcquisitionEngine: Acquisition engine aborted.");
    // The lock is released before the join, because the engine needs the same mutex to see the
    // flag and finish.
    engine_thread.JoinThread();
}

// Gives a buffer to whoever fills it next: the library when it is part of the ring, otherwise
// input_pool, where the copying engine looks for work. A buffer the library refuses to queue also
// lands in the pool.
void GEVDataStreamKelva::ScheduleBufferForAcquisition(GenTLBuffer* buffer)
{
    KELVA_GEV_LOG("Stream", TLLogTrace, "ScheduleBufferForAcquisition: scheduling buffer for acquisition..");
    {
        std::lock_guard<std::mutex> guard(engine_mutex);
        auto entry = in_place ? ring_index.find(buffer) : ring_index.end();
        // Queueing and the entry in with_library happen under one lock. The library may fill the
        // buffer at once, and AcqThreadInPlace would not recognise it if it could look before the
        // entry was made.
        if (entry != ring_index.end() && GEVQueueRingBuffer(camera, entry->second) == 0)
            with_library.insert(buffer);
        else
            // Copying path, or a buffer the ring does not know (an auxiliary one): it waits here.
            input_pool.push_back(buffer);
        engine_changed.notify_all();
    }
    KELVA_GEV_LOG("Stream", TLLogTrace, "ScheduleBufferForAcquisition: buffer scheduled.");
}

// Blocks until there is something to report and returns 0 with a buffer, 1 after an abort or 2
// when the engine failed. In the last two cases buffer is null. The queue is looked at before the
// abort flag, so finished blocks come first.
int32_t GEVDataStreamKelva::WaitForBuffer(GenTLBuffer*& buffer)
{
    buffer = nullptr;
    std::unique_lock<std::mutex> guard(engine_mutex);
    for (;;)
    {
        // Blocks stored before an abort are still handed on: a block counted as delivered is one
        // the consumer can take. A failure report after the abort is no news.
        while (!output_queue.empty())
        {
            GenTLBuffer* taken = output_queue.front();
            // A failure is taken out like a buffer, so one report wakes one call.
            output_queue.pop_front();
            if (!taken && abort_flag)
                continue;
            guard.unlock();
            KELVA_GEV_LOG("Stream", TLLogTrace, "WaitForBuffer: buffer popped from output queue.");
            if (!taken)
                return 2;
            buffer = taken;
            return 0;
        }
        if (abort_flag)
            return 1;
        engine_changed.wait(guard);
    }
}

// Collects the consumer's buffers from the three places where they can wait: the input pool, the
// library and the output queue. It relies on the engine having ended, since a buffer in the
// thread's hands is in none of them.
void GEVDataStreamKelva::ReleaseScheduledBuffers(std::vector<GenTLBuffer*>& buffers)
{
    KELVA_GEV_LOG("Stream", TLLogTrace, "ReleaseScheduledBuffers: releasing scheduled buffers..");
    buffers.clear();
    {
        std::lock_guard<std::mutex> guard(engine_mutex);
        for (GenTLBuffer* buffer : input_pool)
            buffers.push_back(buffer);
        input_pool.clear();
        // Buffers the library still held, in announcement order.
        for (GenTLBuffer* buffer : ring)
            if (with_library.count(buffer))
                buffers.push_back(buffer);
        // Cleared with the lists so that a later stop cannot hand the same buffers back twice.
        with_library.clear();
        for (GenTLBuffer* buffer : output_queue)
            if (buffer)
                buffers.push_back(buffer);
        output_queue.clear();
    }
    // The engine is joined and the reception stopped: the library lets go of the buffers.
    ReleaseRing();
    KELVA_GEV_LOG("Stream", TLLogTrace, "ReleaseScheduledBuffers: scheduled buffers released.");
}

uint64_t GEVDataStreamKelva::GetCounterValue(StreamCounter counter) const
{
    KELVA_GEV_LOG("Stream", TLLogTrace, "GetCounterValue: stats requested.");
    // Counters outside 0 to 2 read as 0, which also keeps the index inside the array.
    if (counter < 0 || counter > 2)
        return 0;
    // Underruns join three sources: failed grabs, losses of earlier acquisitions and losses of the
    // current or last one. With 2, 8 and 1 the answer is 11.
    if (counter == CounterUnderruns)
        return counters[counter].load() + lost_earlier.load() + LostBlocks();
    return counters[counter].load();
}

bool GEVDataStreamKelva::SetAcquisitionEngineThreadPriority(int32_t policy, int32_t priority)
{
    return engine_thread.SetPriority(policy, priority);
}

bool GEVDataStreamKelva::GetAcquisitionEngineThreadPriority(int32_t& policy, int32_t& priority)
{
    // The thread object works with int, so local variables stand between it and the int32_t
    // references.
    int p = 0, q = 0;
    const bool result = engine_thread.GetPriority(p, q);
    policy = p;
    priority = q;
    return result;
}

// Reports that the engine is about to end; the callers return right after it. The null entry in
// output_queue makes WaitForBuffer return 2. Since it locks engine_mutex, it must be called
// without that lock.
void GEVDataStreamKelva::FailEngine(GenTLBuffer* held, const std::string& reason)
{
    KELVA_GEV_LOG("Stream", TLLogError, reason);
    FireErrorEvent(reason);
    std::lock_guard<std::mutex> guard(engine_mutex);
    // Goes to the front because it was taken from there, which keeps the order of the consumer's
    // buffers.
    if (held)
        input_pool.push_front(held);
    output_queue.push_back(nullptr);
    engine_changed.notify_all();
}

// Translates the library's header into the facts a consumer can query. It must run before the
// buffer enters output_queue: from then on another thread may read the results, and the engine no
// longer owns the buffer.
void GEVDataStreamKelva::StoreBlock(GenTLBufferKelva* buffer, const GEV_IMAGE_HEADER& header, bool complete)
{
    BufferTransferResults_ results;
    results.DataSize = buffer->GetSize();
    // The camera's block, not the buffer: a buffer may be larger than the block.
    const uint64_t block_bytes = BlockBytes(header, buffer->GetSize());
    // A block of unknown size counts as filling the whole buffer.
    results.SizeFilled = block_bytes ? block_bytes : buffer->GetSize();
    results.IsComplete = complete;
    results.IsLargerThanBuffer = false;
    // Blocks that are thrown away never come here, so this counts the delivered ones, complete or
    // not.
    counters[CounterFramesStarted].fetch_add(1);

    // With 3 packets missing and a payload of 1464 bytes, 4392 bytes are taken off, so 10000
    // become 5608. A negative count takes off nothing. When the payload is unknown the size stays
    // as computed and the log says so.
    const int32_t missing = static_cast<int32_t>(header.missing_packets);
    if (packet_payload == 0)
        KELVA_GEV_LOG("LowLevel", TLLogError,
                      "Failed to calculate packet payload size, filled bytes count shouldn't be considered reliable.");
    else if (missing != 0)
    {
        const uint64_t lost = static_cast<uint64_t>(packet_payload) * static_cast<uint64_t>(missing > 0 ? missing : 0);
        if (lost != 0)
        {
            KELVA_GEV_LOG("LowLevel", TLLogWarning, lost << " bytes in " << missing << " packets were lost.");
            // Never below zero: the filled size stays within the buffer.
            results.SizeFilled = lost >= results.SizeFilled ? 0 : results.SizeFilled - lost;
        }
    }

    AcquiredDataInfo info;
    info.frame_id = header.block_id;
    info.timestamp = header.timestamp;
    info.pixel_format = header.pixel_format;
    info.height = header.height;
    info.width = header.width;
    info.x_offset = header.offset_x;
    info.y_offset = header.offset_y;
    info.x_padding = header.padding_x;
    info.y_padding = header.padding_y;
    info.payload_type = ToGenTlPayloadType(header.payload_type);
    info.chunk_data_present = header.payload_type == 0x4001 || header.payload_type == 0x0004;
    if (info.chunk_data_present)
        KELVA_GEV_LOG("Stream", TLLogDebug, "Chunk payload detected.");
    // trailer_value_a is passed on as a chunk length for the two chunk types only; for other
    // payloads the length is 0.
    info.chunk_data_length = info.chunk_data_present ? header.trailer_value_a : 0;
    info.chunk_layout_id = header.trailer_value_b;
    info.multi_part = false;
    info.tick_frequency = tick_frequency;
    buffer->StoreAcquiredDataInfo(info);
    buffer->StoreTransferResults(results);
}

// CounterBuffersHeld goes up once before each grab, so each way out of a grab has to lower it
// exactly once, here or through one of the functions below.
void GEVDataStreamKelva::ReleaseHeld()
{
    counters[CounterBuffersHeld].fetch_sub(1);
}

// A grab that ended in an error counts as an underrun. Time-outs are counted apart in
// CountTimeout, because no block was lost in them.
void GEVDataStreamKelva::CountFailedGrab()
{
    ReleaseHeld();
    counters[CounterUnderruns].fetch_add(1);
}

void GEVDataStreamKelva::CountTimeout()
{
    ReleaseHeld();
    image_timeouts.fetch_add(1);
}

bool GEVDataStreamKelva::Stopped(uint16_t status)
{
    // A grab that the stop woke (or that began after it) found no block: no time-out to count,
    // and no failure either when the stop had already released the library's records.
    if ((status != STATUS_TIMEOUT && status != STATUS_HEARTBEAT_READ_ERROR &&
         status != STATUS_STREAM_BUFFERS_MISSING) ||
        !not_running.load())
        return false;
    // The count taken before the grab is given back here, so the caller just leaves its loop. A
    // finished or damaged block never gets this far and is still handled normally after a stop.
    ReleaseHeld();
    KELVA_GEV_LOG("Stream", TLLogTrace, "AcqThread: GEV stream stopped.");
    return true;
}

bool GEVDataStreamKelva::ConnectionBroken(uint16_t status)
{
    // Only a connection the heartbeat gave up ends the stream: a camera silent for a moment
    // (lost, still being retried) may answer again, and its stream then goes on.
    uint8_t connection_status = 0, setup = 0;
    // If even the status query fails, the grab's own result decides: a heartbeat error counts as
    // broken, while a plain time-out lets the stream go on.
    const GEV_STATUS asked = GEVGetConnectionStatus(camera, &connection_status, &setup);
    return (asked == 0 && connection_status == GEV_CONNECTION_FAILED) ||
           (asked != 0 && status == STATUS_HEARTBEAT_READ_ERROR);
}

// Ends the engine for a status that is neither a block nor a time-out. The buffer may be null on
// the in-place path, where not every failure names one.
void GEVDataStreamKelva::FailGrab(GenTLBuffer* held, uint16_t status)
{
    CountFailedGrab();
    const std::string reason = status == STATUS_DIFFERENT_IMAGE_HEADER ? "Corrupted image header received from device."
                                                                       : GevErrorHelper::GevErrorMessage(status);
    KELVA_GEV_LOG("LowLevel", TLLogError, reason);
    FailEngine(held, reason);
}

// Engine loop for the ring: the library names the finished buffer by index, and the loop only
// labels it and passes it on. Unlike the copying loop it holds no buffer between two grabs, so it
// can return anywhere without putting one back.
void GEVDataStreamKelva::AcqThreadInPlace()
{
    GEV_IMAGE_HEADER header{};
    for (;;)
    {
        if (not_running.load())
        {
            KELVA_GEV_LOG("Stream", TLLogTrace, "AcqThread: GEV stream is not running.");
            return;
        }
        counters[CounterBuffersHeld].fetch_add(1);
        // No ring reaches this index, so a call that sets none cannot be mistaken for a buffer.
        uint16_t index = 0xFFFF;
        // The block is already in the consumer's buffer: the library assembled it there.
        const uint16_t status = static_cast<uint16_t>(GEVGetImageRingBuffer(camera, &header, &index));
        if (Stopped(status))
            return;

        GenTLBuffer* held = nullptr;
        // For other results the index is not looked at and held stays null.
        if (status == 0 || status == STATUS_GRAB_ERROR || status == STATUS_DIFFERENT_IMAGE_HEADER)
        {
            std::lock_guard<std::mutex> guard(engine_mutex);
            // The erase succeeds only for a buffer that is really with the library. This guards
            // against delivering a buffer twice or one the consumer has back already.
            if (index < ring.size() && with_library.erase(ring[index]))
                held = ring[index];
        }
        bool complete = true;
        if ((status == 0 || status == STATUS_GRAB_ERROR) && !held)
        {
            // A record the stream never handed over: nothing of the consumer's to deliver.
            CountFailedGrab();
            continue;
        }
        if (status == STATUS_GRAB_ERROR)
        {
            KELVA_GEV_LOG("LowLevel", TLLogError, "Corrupted image buffer received from device.");
            if (!config.deliver_incomplete_images)
            {
                CountFailedGrab();
                // Hands the damaged block's buffer straight back to the library, or the ring would
                // shrink with each bad block. The lock of the lookup has ended by now, which this
                // call needs.
                ScheduleBufferForAcquisition(held);
                continue;
            }
            complete = false;
        }
        else if (status == STATUS_TIMEOUT || status == STATUS_HEARTBEAT_READ_ERROR)
        {
            KELVA_GEV_LOG("LowLevel", TLLogError, "Timeout received from device.");
            CountTimeout();
            if (ConnectionBroken(status))
            {
                // No buffer is passed, since after a time-out they are all still with the library
                // and ReleaseScheduledBuffers collects them there.
                FailEngine(nullptr, "Connection with the device is broken, unable to receive images.");
                return;
            }
            std::lock_guard<std::mutex> guard(engine_mutex);
            if (abort_flag)
                return;
            continue;
        }
        else if (status != 0)
        {
            FailGrab(held, status);
            return;
        }

        // held cannot be null here, as a block without a known buffer was skipped above. The
        // static_cast is enough because SetUpRing let only this type into the ring.
        StoreBlock(static_cast<GenTLBufferKelva*>(held), header, complete);
        counters[CounterBuffersHeld].fetch_sub(1);
        std::lock_guard<std::mutex> guard(engine_mutex);
        output_queue.push_back(held);
        engine_changed.notify_all();
        // Looked at after the push, so a block finished during an abort still reaches the queue.
        if (abort_flag)
            return;
    }
}

// Entry point of the engine thread. The copying loop keeps one buffer in held until it has been
// filled, so after a time-out or a discarded block the next grab uses the same one. Leaving by
// break puts that buffer back, whereas the direct returns have already passed it on.
void GEVDataStreamKelva::AcqThread()
{
    // StartStream sets this before blocks flow, and the choice then holds for the whole run.
    if (in_place)
    {
        AcqThreadInPlace();
        return;
    }
    GenTLBuffer* held = nullptr;
    GEV_IMAGE_HEADER header{};
    for (;;)
    {
        if (!held)
        {
            // Waits for a queued buffer; never spins, and an abort ends the wait at once.
            std::unique_lock<std::mutex> guard(engine_mutex);
            if (input_pool.empty() && !abort_flag)
                KELVA_GEV_LOG("Stream", TLLogTrace, "AcqThread: Input pool empty.");
            engine_changed.wait(guard, [&] { return abort_flag || !input_pool.empty(); });
            if (abort_flag)
                break;
            held = input_pool.front();
            input_pool.pop_front();
        }
        // The library copies a whole block to the base pointer, so the size is checked before the
        // grab and not after it.
        auto* buffer = dynamic_cast<GenTLBufferKelva*>(held);
        if (!buffer || buffer->GetSize() < block_size)
        {
            std::ostringstream text;
            text << "Mismatch between guessed and announced payload size. A buffer of "
                 << (held ? held->GetSize() : 0) << " bytes cannot hold the stream's blocks of " << block_size
                 << " bytes; the acquisition is stopped.";
            FailEngine(held, text.str());
            return;
        }

        if (not_running.load())
        {
            KELVA_GEV_LOG("Stream", TLLogTrace, "AcqThread: GEV stream is not running.");
            break;
        }
        counters[CounterBuffersHeld].fetch_add(1);
        // The block goes straight into the consumer's buffer: one copy out of the library's pool.
        const uint16_t status = static_cast<uint16_t>(GEVGetImageBuffer(camera, &header, buffer->GetBasePtr()));
        if (Stopped(status))
            break;

        bool complete = true;
        if (status == STATUS_GRAB_ERROR)
        {
            KELVA_GEV_LOG("LowLevel", TLLogError, "Corrupted image buffer received from device.");
            if (!config.deliver_incomplete_images)
            {
                // Not delivered: the same buffer waits for the next block.
                CountFailedGrab();
                continue;
            }
            complete = false;
        }
        else if (status == STATUS_TIMEOUT || status == STATUS_HEARTBEAT_READ_ERROR)
        {
            // No block in time, or none because the connection is down: the connection decides.
            KELVA_GEV_LOG("LowLevel", TLLogError, "Timeout received from device.");
            CountTimeout();
            if (ConnectionBroken(status))
            {
                FailEngine(held, "Connection with the device is broken, unable to receive images.");
                return;
            }
            std::lock_guard<std::mutex> guard(engine_mutex);
            if (abort_flag)
                break;
            continue;
        }
        else if (status != 0)
        {
            FailGrab(held, status);
            return;
        }

        KELVA_GEV_LOG("Stream", TLLogTrace, "AcqThread: GEV grab OK, checking input pool..");
        StoreBlock(buffer, header, complete);
        counters[CounterBuffersHeld].fetch_sub(1);
        KELVA_GEV_LOG("Stream", TLLogTrace, "AcqThread: pushing to output queue..");
        {
            std::lock_guard<std::mutex> guard(engine_mutex);
            output_queue.push_back(held);
            // Cleared before the abort check: the buffer now belongs to the queue and must not be
            // returned to the pool as well.
            held = nullptr;
            engine_changed.notify_all();
            if (abort_flag)
                return;
        }
        KELVA_GEV_LOG("Stream", TLLogTrace, "AcqThread: buffer pushed to output queue.");
    }
    // A buffer taken but not filled goes back where it came from.
    if (held)
    {
        std::lock_guard<std::mutex> guard(engine_mutex);
        input_pool.push_front(held);
    }
}

// --- custom registers -------------------------------------------------------------------------

void GEVDataStreamKelva::AddCustomRegisters()
{
    // Built once and shared by all streams. Identifiers from 10000 on reach the custom hooks
    // below. Addresses do not follow the identifiers, and 0x5000000C, 0x50000018 and 0x5000001C
    // have no register.
    static const std::vector<RegisterInfo_> rows = {
        {14001, UINT32, 0x50000004, 4, RW}, {14002, UINT32, 0x50000008, 4, RW}, {14003, UINT32, 0x50000010, 4, RW},
        {14004, UINT32, 0x50000014, 4, WO}, {14005, UINT32, 0x50000034, 4, RW}, {14006, UINT32, 0x50000038, 4, RW},
        {14007, UINT32, 0x5000003C, 4, RW}, {14008, UINT32, 0x50000020, 4, RW}, {14009, UINT32, 0x50000024, 4, RW},
        {14010, UINT32, 0x50000028, 4, RW}, {14011, UINT32, 0x5000002C, 4, RW}, {14012, UINT32, 0x50000030, 4, RW},
        {14013, UINT32, 0x50000000, 4, RO},
    };
    AddRegisterSet(rows);
}

namespace
{

// Logs which operation failed and lets Report turn the library's status into the returned code, so
// callers can return it directly.
int32_t LibraryFailure(GEV_STATUS status, const char* line)
{
    KELVA_GEV_LOG("LowLevel", TLLogError, line);
    return GevErrorHelper::Report(static_cast<uint16_t>(status));
}

int32_t RefuseWidth(uint32_t value, unsigned bits, const char* feature)
{
    std::ostringstream text;
    text << feature << ": the value " << value << " does not fit the register's " << bits << " bits.";
    return RecordError(GC_ERR_INVALID_VALUE, text.str());
}

} // namespace

// The library takes the channel parameters as one structure. Reading it first keeps the fields
// that change does not touch, and if that read fails nothing is written.
int32_t GEVDataStreamKelva::ChangeChannelParameter(const std::function<void(GEV_CHANNEL_PARAM&)>& change,
                                                   const char* failure)
{
    GEV_CHANNEL_PARAM param{};
    GEV_STATUS status = GEVGetChannelParameter(camera, &param);
    if (status == 0)
    {
        change(param);
        status = GEVSetChannelParameter(camera, param);
    }
    return status == 0 ? GC_ERR_SUCCESS : LibraryFailure(status, failure);
}

// Settings the library owns are asked from it at each read, so a change made elsewhere shows; the
// others come from config or the connection. After a failure value is left as it was.
int32_t GEVDataStreamKelva::DoReadCustomRegister(uint32_t id, uint32_t& value)
{
    GEV_CHANNEL_PARAM param{};
    switch (id)
    {
    case 14001:
    {
        uint8_t on = 0;
        const GEV_STATUS status = GEVGetPacketResend(camera, &on);
        if (status != 0)
            return LibraryFailure(status, "Failed to read packet resend status.");
        value = on ? 1 : 0;
        return GC_ERR_SUCCESS;
    }
    case 14002:
        value = config.filter_driver ? 1 : 0;
        return GC_ERR_SUCCESS;
    case 14003:
    {
        const GEV_STATUS status = GEVGetChannelParameter(camera, &param);
        if (status != 0)
            return LibraryFailure(status, "Failed to read image timeout of GEV stream channel.");
        value = param.image_wait_ms;
        return GC_ERR_SUCCESS;
    }
    case 14005:
        value = config.packet_size_minimum;
        return GC_ERR_SUCCESS;
    case 14006:
        value = config.packet_size_maximum;
        return GC_ERR_SUCCESS;
    case 14007:
        value = config.packet_size_increment;
        return GC_ERR_SUCCESS;
    case 14008:
    {
        const GEV_STATUS status = GEVGetChannelParameter(camera, &param);
        if (status != 0)
            return LibraryFailure(status, "Failed to read packet timeout of GEV stream channel.");
        value = param.receive_timeout_ms;
        return GC_ERR_SUCCESS;
    }
    case 14009:
    {
        const GEV_STATUS status = GEVGetChannelParameter(camera, &param);
        if (status != 0)
            return LibraryFailure(status, "Failed to read packet resend count of GEV stream channel.");
        value = param.resend_limit;
        return GC_ERR_SUCCESS;
    }
    case 14010:
    {
        uint8_t count = 0;
        const GEV_STATUS status = GEVGetPacketsOutOfOrder(camera, &count);
        if (status != 0)
            return LibraryFailure(status, "Failed to get out of order packets number for packet resend.");
        // Reading refreshes the stored flag too, which only tells whether the count is nonzero,
        // while the register returns the count itself.
        config.out_of_order_packets = count != 0;
        value = count;
        return GC_ERR_SUCCESS;
    }
    case 14011:
        value = config.multicast_address;
        return GC_ERR_SUCCESS;
    case 14012:
        // Reads as 0 as long as there is no connection.
        value = connection ? connection->PortData : 0;
        return GC_ERR_SUCCESS;
    case 14013:
        value = 0;
        return GC_ERR_SUCCESS;
    default:
        return RecordError(GC_ERR_ERROR, "Internal error: cannot identify the local device uint32 register to be read");
    }
}

// Values wider than the library's field are refused before anything is changed, since a cast would
// quietly store a different number.
int32_t GEVDataStreamKelva::DoWriteCustomRegister(uint32_t id, uint32_t value)
{
    switch (id)
    {
    case 14001:
    {
        config.packet_resend = value != 0;
        const GEV_STATUS status = GEVSetPacketResend(camera, value ? 1 : 0);
        if (status != 0)
            return LibraryFailure(status, value ? "Failed to enable packet resend." : "Failed to disable packet resend.");
        return GC_ERR_SUCCESS;
    }
    case 14002:
    {
        // The flag follows the library's success, so a failed switch leaves the old state on
        // record. SetUpRing reads it at the next start, where an active filter driver rules out
        // the ring.
        if (value)
        {
            const GEV_STATUS status = GEVInitFilterDriver(camera);
            if (status != 0)
                return LibraryFailure(status, "Failed to initialize filter driver.");
            config.filter_driver = true;
        }
        else
        {
            const GEV_STATUS status = GEVCloseFilterDriver(camera);
            if (status != 0)
                return LibraryFailure(status, "Failed to close filter driver.");
            config.filter_driver = false;
        }
        return GC_ERR_SUCCESS;
    }
    case 14003:
        return ChangeChannelParameter([value](GEV_CHANNEL_PARAM& p) { p.image_wait_ms = value; },
                                      "Failed to write image timeout of GEV stream channel.");
    case 14004:
    {
        // Any value written starts the search. Its limits and step are those of registers 14005 to
        // 14007, so they have to be written first.
        uint16_t found = 0;
        const GEV_STATUS status = GEVTestFindMaxPacketSize(camera, &found, static_cast<uint16_t>(config.packet_size_minimum),
                                                           static_cast<uint16_t>(config.packet_size_maximum),
                                                           static_cast<uint16_t>(config.packet_size_increment));
        if (status != 0)
            return LibraryFailure(status, "Failed to negotiate packet size.");
        return GC_ERR_SUCCESS;
    }
    case 14005:
    case 14006:
    case 14007:
    {
        // The search takes 16-bit sizes: a larger value is refused, never cut to its low bits.
        if (value > 0xFFFF)
            return RefuseWidth(value, 16,
                               id == 14005 ? "qvPacketSizeMinimun" : id == 14006 ? "qvPacketSizeMaximum" : "qvPacketSizeIncrement");
        (id == 14005 ? config.packet_size_minimum : id == 14006 ? config.packet_size_maximum : config.packet_size_increment) =
            value;
        return GC_ERR_SUCCESS;
    }
    case 14008:
        return ChangeChannelParameter([value](GEV_CHANNEL_PARAM& p) { p.receive_timeout_ms = value; },
                                      "Failed to write timeout of GEV stream channel.");
    case 14009:
        // The limit is 255: a value of 256 would become 0 in eight bits.
        if (value > 0xFF)
            return RefuseWidth(value, 8, "qvMaxPacketResendCount");
        return ChangeChannelParameter([value](GEV_CHANNEL_PARAM& p) { p.resend_limit = value; },
                                      "Failed to write packet resend count of GEV stream channel.");
    case 14010:
    {
        if (value > 0xFF)
            return RefuseWidth(value, 8, "qvOutOfOrderPackets");
        const GEV_STATUS status = GEVSetPacketsOutOfOrder(camera, static_cast<uint8_t>(value));
        if (status != 0)
            return LibraryFailure(status, "Failed to set out of order packets number for packet resend.");
        config.out_of_order_packets = value != 0;
        return GC_ERR_SUCCESS;
    }
    case 14011:
        config.multicast_address = value;
        return GC_ERR_SUCCESS;
    case 14012:
        // A port has 16 bits, so 65536 is refused rather than stored as 0.
        if (value > 0xFFFF)
            return RefuseWidth(value, 16, "qvStreamChannelHostPort");
        if (connection)
            connection->PortData = static_cast<uint16_t>(value);
        return GC_ERR_SUCCESS;
    default:
        return RecordError(GC_ERR_ERROR,
                           "Internal error: cannot identify the local device uint32 register to be written");
    }
}

} // namespace Kelva
} // namespace GenTLCore
