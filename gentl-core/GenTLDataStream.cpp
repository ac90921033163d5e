/*
 * Implements the transport-independent half of a data stream: the list of announced buffers, the
 * pools they wait in, the flush operations, and the stream's information and registers. The
 * announced list owns the consumer-visible buffers, while the pools and the engine work with raw
 * pointers to them. A queued buffer goes straight to the acquisition engine while the stream is
 * grabbing and otherwise waits in input_pool until ScheduleAllBuffersForAcquisition hands it over.
 * The stream lock guards the lists and is taken before a buffer's own lock. DoClose stops
 * acquisition and empties the pools before it lets go of the announced buffers.
 */
#include "GenTLDataStream.h"

#include "ErrorHandling.h"
#include "GenTLBranding.h"
#include "GenTLRegMapPort.h"
#include "InfoCommandHandling.h"
#include "Logger.h"
#include "MiscUtils.h"

#include <algorithm>
#include <new>
#include <ostream>

using namespace GenTL;

namespace GenTLCore
{

namespace
{

const char* const not_announced_text = "QueueBuffer: the required buffer was not announced in the data stream.";

void StreamLog(uint64_t level, const std::string& text)
{
    // The level is tested only here, after the caller has built the text; Announce tests it first
    // and so builds its longer line only when it is wanted.
    if (TLLogEnabled(level))
        TLLogMessage("Stream", level) << text << std::endl;
}

void* HandleOf(GenTLBuffer* buffer)
{
    // Goes through GenTLHandle before becoming void*, because a base class may sit at another
    // address than the whole object. FindAnnounced compares against pointers made in this same
    // way.
    return static_cast<GenTLHandle*>(buffer);
}

} // namespace

GenTLDataStream::GenTLDataStream(const SharedPointer<StreamTag>& tag_)
    : tag(tag_), delivery_thread(&GenTLDataStream::AcquisitionThread, this)
{
    if (tag)
        id = BuildStreamID(tag->GetDeviceUniqueString(), tag->GetUniqueString());
    else
    {
        if (TLLogEnabled(TLLogInfo))
            TLLogMessage("Assert", TLLogInfo) << "Data stream not fully constructed due to an internal error."
                                              << std::endl;
        // Without a tag there is no ID, so the object is left constructed but marked dead instead
        // of throwing.
        MarkDead();
    }
}

GenTLDataStream::~GenTLDataStream()
{
    // Last resort only: the transport's hooks are gone by now (see the header).
    StopAtExit(false);
    // The thread runs a method of this object, so it has to end before the members are destroyed.
    delivery_thread.JoinThread();
}

std::string GenTLDataStream::GetID() const
{
    return id;
}

std::string GenTLDataStream::GetDisplayName() const
{
    return tag ? tag->GetInfoString() : std::string();
}

void GenTLDataStream::BuildRegisterMap()
{
    // Each row gives register id, type, address, length in bytes and access. The ids are what the
    // DoReadRegister and DoWriteRegister overloads switch on, so a new row needs a matching case
    // there, in the overload for its type. Four-byte registers follow each other in steps of 4,
    // for example 4002 at 0x10000000 and 4003 at 0x10000004.
    AddRegisterSet({
        {4001, STRING, 0x00000000, 128, RO},
        {4002, UINT32, 0x10000000, 4, RO},
        {4003, UINT32, 0x10000004, 4, RO},
        {4004, UINT32, 0x10000008, 4, RW},
        {4005, UINT32, 0x1000000C, 4, RO},
        {4006, UINT32, 0x10000010, 4, RO},
        {4007, UINT32, 0x10000014, 4, RO},
        {4008, UINT32, 0x20000000, 4, RO},
        {4009, INT32, 0x20000004, 4, RW},
        {4010, INT32, 0x20000008, 4, RW},
        {4011, UINT32, 0x2000000C, 4, WO},
        {4012, UINT32, 0x20000010, 4, RW},
    });
    // The base id 4013 is also passed to WriteCommonModuleRegister in DoWriteRegister; the two
    // must change together.
    AddRegisterSet(CommonModuleRows(4013));
    // The register is as long as the XML text itself, which DoReadRegister returns for id 4018.
    AddStringRegister(xml_port_address, GetBranding().XMLFileDataStream().size(), RO, 4018);
    ExtendRegMap();
    FinalizeRegMap();
}

void GenTLDataStream::DoPostConstruct()
{
    BuildRegisterMap();
    GenTLBranding& branding = GetBranding();
    ConfigurePort({BuildModuleURLInfo(branding.XMLNameDataStream(), branding.XMLFileDataStream(),
                                      branding.XMLSha1DataStream())});
    // Until this runs new_buffer_event is null, which is why GetStreamInfo and
    // DiscardAllQueuedBuffers test it.
    new_buffer_event = MakeSharedPointer<GenTLNewBufferEvent>();
    new_buffer_event->PostConstruct();
    AddSupportedEvent(SharedPointer<GenTLEvent>(new_buffer_event));
    AddSharedEvents(true, false, 0);
    FinalizeEventSrc();
}

int32_t GenTLDataStream::DoOpen()
{
    HandleLockGuard guard(*this);
    // Counters and flags start afresh with each opening, so nothing from an earlier session shows
    // in the statistics.
    lost_blocks = 0;
    delivered = 0;
    count_to_acquire = 0;
    grabbing = false;
    acquisition_started = false;
    register_streaming_active = false;
    const int32_t status = ResetAcquisitionEngine();
    // On failure the delivery thread's configuration and the auxiliary buffer count are left as
    // they were.
    if (status != GC_ERR_SUCCESS)
        return status;
    delivery_thread.ResetThreadConfiguration();
    delivery_thread.TryIncreasePriority();
    // A count written to register 4012 therefore lasts only until the next opening.
    aux_buffer_count = GetBranding().DefaultNumAuxBuffers();
    return GC_ERR_SUCCESS;
}

int32_t GenTLDataStream::DoClose()
{
    HandleLockGuard guard(*this);
    // Either flag alone is enough: the engine may still be active when acquisition no longer
    // counts as started, and it must stop before its buffers are taken away.
    if (acquisition_started || engine_active)
        DoStopAcquisition();
    DiscardAllQueuedBuffers();
    ConfigureAuxBuffers(0, 0);
    CleanupAcquisitionEngine();
    // Comes after the pools and the engine are cleared, since those hold raw pointers that this
    // release may leave dangling.
    announced.clear();
    buffer_handling_mode = OldestFirst;
    configured_policy = not_configured;
    configured_priority = not_configured;
    policy_pending = false;
    priority_pending = false;
    // Closing lifts the mark set by DoMarkDead, so a reopened stream accepts buffers again.
    non_functional = false;
    return GC_ERR_SUCCESS;
}

void GenTLDataStream::DoMarkDead()
{
    // From here until DoClose, QueueBuffer and the flush of unqueued buffers to the input answer
    // GC_ERR_ACCESS_DENIED; the information queries keep working.
    non_functional = true;
}

int32_t GenTLDataStream::GetStreamInfoCustom(int32_t, int32_t*, void*, size_t*) const
{
    // Reached from GetStreamInfo for commands from 1000 up; this default knows none of them.
    return RecordError(GC_ERR_NOT_IMPLEMENTED, "GetStreamInfo: unknown stream info command requested");
}

bool GenTLDataStream::SetAcquisitionEngineThreadPriority(int32_t, int32_t)
{
    return false;
}

bool GenTLDataStream::GetAcquisitionEngineThreadPriority(int32_t&, int32_t&)
{
    // Returns false with both output arguments untouched, so a caller must not read them in that
    // case.
    return false;
}

GenTLBuffer* GenTLDataStream::CreateRegularBuffer(void* base, size_t size, void* userPtr)
{
    return CreateBuffer(base, size, userPtr, false);
}

GenTLBuffer* GenTLDataStream::CreateAuxBuffer(size_t size)
{
    // An auxiliary buffer has no consumer memory and no user pointer; only its size is given.
    return CreateBuffer(nullptr, size, nullptr, true);
}

// --- announce, revoke, lookups -------------------------------------------------------------

bool GenTLDataStream::TestBufferOverlap(const uint8_t* base, size_t size) const
{
    // Compares the new range with each consumer-supplied one. With an announced buffer at 0x1000
    // of size 0x100, a new base of 0x10FF is at distance 0xFF and overlaps, while 0x1100 is at
    // distance 0x100 and merely adjoins it.
    for (const SharedPointer<GenTLBuffer>& buffer : announced)
    {
        // Memory the producer allocated itself cannot coincide with memory the consumer holds, so
        // it needs no comparison.
        if (buffer->HasOwnAllocatedMemory())
            continue;
        const uint8_t* b = static_cast<const uint8_t*>(buffer->GetBasePtr());
        const size_t s = buffer->GetSize();
        if (base == b)
            return true;
        // Distances instead of end pointers: no pointer arithmetic past the ranges.
        if (base > b && static_cast<size_t>(base - b) < s)
            return true;
        if (base < b && static_cast<size_t>(b - base) < size)
            return true;
    }
    return false;
}

int32_t GenTLDataStream::Announce(void* base, size_t size, void* userPtr, bool consumerMemory,
                                  SharedPointer<GenTLBuffer>& out)
{
    HandleLockGuard guard(*this);
    // Only the consumer path needs a pointer; AllocAndAnnounceBufferToOpen passes null on purpose.
    // The checks up to the allocation change nothing, so a refusal leaves the stream as it was.
    if (consumerMemory && base == nullptr)
        return RecordError(GC_ERR_INVALID_PARAMETER, "AnnounceBuffer: invalid buffer pointer");
    if (size == 0)
        return RecordError(GC_ERR_BUFFER_TOO_SMALL, "AnnounceBuffer: announcing zero-sized buffer");
    if (consumerMemory && TestBufferOverlap(static_cast<const uint8_t*>(base), size))
        return RecordError(GC_ERR_RESOURCE_IN_USE,
                           "AnnounceBuffer: attempt to announce duplicate or overlapping buffer");
    if (acquisition_started)
    {
        if (!GetBranding().AllowAnnounceDuringAcq())
            return RecordError(GC_ERR_BUSY, "AnnounceBuffer: announcing buffers during acquisition not supported");
        // A buffer announced while streaming may be filled at once, so it must hold a whole
        // payload. Before acquisition the size is not compared here, and a transport that does not
        // know its payload size skips the test.
        if (KnowsPayloadSize() && size < PayloadSize())
            return RecordError(GC_ERR_BUFFER_TOO_SMALL,
                               "AnnounceBuffer: the buffer announced while actively streaming is smaller than required");
    }
    SharedPointer<GenTLBuffer> buffer;
    const auto noMemory = [size]
    {
        return RecordError(GC_ERR_OUT_OF_MEMORY, "AnnounceBuffer: not enough memory for a buffer of " +
                                                     std::to_string(size) + " bytes");
    };
    try
    {
        GenTLBuffer* raw = CreateRegularBuffer(base, size, userPtr);
        // Creation can fail by returning null or by throwing std::bad_alloc; both end in the same
        // error.
        if (raw == nullptr)
            return noMemory();
        buffer = SharedPointer<GenTLBuffer>(raw);
        buffer->PostConstruct();
    }
    catch (const std::bad_alloc&)
    {
        return noMemory();
    }
    // A buffer that joins a running acquisition is prepared here, before it enters the announced
    // list, so one that fails is never visible to lookups and goes away with the local pointer.
    if (acquisition_started)
    {
        HandleLockGuard bufferGuard(*buffer);
        if (!PrepareBufferForStreaming(buffer.Get()))
            return RecordError(GC_ERR_OUT_OF_MEMORY, "AnnounceBuffer: failed to prepare the buffer for streaming");
    }
    // From now on the handle is known to FindAnnounced. The buffer is announced but not yet
    // queued.
    announced.push_back(buffer);
    if (TLLogEnabled(TLLogInfo))
        TLLogMessage("Stream", TLLogInfo) << "Announcing buffer"
                                          << (consumerMemory ? " (consumer allocated)" : " (producer allocated)")
                                          << ", size " << size << " bytes"
                                          << ", user ptr " << userPtr << ", log-id " << buffer->GetSimpleID()
                                          << std::endl;
    out = buffer;
    return GC_ERR_SUCCESS;
}

int32_t GenTLDataStream::AnnounceBufferToOpen(void* base, size_t size, void* userPtr,
                                              SharedPointer<GenTLBuffer>& buffer)
{
    return Announce(base, size, userPtr, true, buffer);
}

int32_t GenTLDataStream::AllocAndAnnounceBufferToOpen(size_t size, void* userPtr, SharedPointer<GenTLBuffer>& buffer)
{
    return Announce(nullptr, size, userPtr, false, buffer);
}

void GenTLDataStream::OnBufferAnnounceFailure(const SharedPointer<GenTLBuffer>& buffer)
{
    HandleLockGuard guard(*this);
    // Takes back an announcement. A queued buffer is left in the list, because a pool or the
    // engine may hold a raw pointer to it.
    if (!buffer || buffer->IsQueued())
        return;
    announced.erase(std::remove_if(announced.begin(), announced.end(),
                                   [&](const SharedPointer<GenTLBuffer>& b) { return b.Get() == buffer.Get(); }),
                    announced.end());
}

int32_t GenTLDataStream::RevokeBufferBeingClosed(const SharedPointer<GenTLBuffer>& buffer, void** base,
                                                 void** userPtr)
{
    HandleLockGuard guard(*this);
    if (acquisition_started && !GetBranding().AllowAnnounceDuringAcq())
        return RecordError(GC_ERR_BUSY, "RevokeBuffer: revoking buffers during acquisition not supported");
    // A null pointer matches nothing and ends as an invalid handle.
    auto found = std::find_if(announced.begin(), announced.end(),
                              [&](const SharedPointer<GenTLBuffer>& b) { return buffer && b.Get() == buffer.Get(); });
    if (found == announced.end())
        return RecordError(GC_ERR_INVALID_HANDLE, "RevokeBuffer: no such buffer object exists within  this stream.");
    // Queued buffers are referred to by raw pointer from the pools or the engine, so they cannot
    // be released; the consumer has to flush or receive them first.
    if (buffer->IsQueued())
        return RecordError(GC_ERR_BUSY, "RevokeBuffer: attempt to revoke a queued buffer.");
    StreamLog(TLLogInfo, "Revoking buffer " + buffer->GetSimpleID());
    // The caller's shared pointer keeps the object alive for the reads that follow.
    announced.erase(found);
    // Null tells the consumer that the memory was the producer's and is not theirs to free.
    if (base)
        *base = buffer->HasOwnAllocatedMemory() ? nullptr : buffer->GetBasePtr();
    if (userPtr)
        *userPtr = buffer->GetUserPtr();
    return GC_ERR_SUCCESS;
}

GenTLBuffer* GenTLDataStream::FindAnnounced(void* hBuffer) const
{
    if (hBuffer == nullptr)
        return nullptr;
    // The handle is only compared, never dereferenced, so an unknown value yields null. The caller
    // must hold the stream lock.
    for (const SharedPointer<GenTLBuffer>& buffer : announced)
        if (HandleOf(buffer.Get()) == hBuffer)
            return buffer.Get();
    return nullptr;
}

GenTLBuffer* GenTLDataStream::GetAnnouncedBuffer(void* hBuffer) const
{
    HandleLockGuard guard(*this);
    // The lock ends with the return, so the pointer can be relied on only while the buffer stays
    // announced.
    return FindAnnounced(hBuffer);
}

size_t GenTLDataStream::GuessPayloadSize() const
{
    HandleLockGuard guard(*this);
    // Takes the largest announced size: buffers of 4096 and 8192 bytes give 8192, and no buffers
    // at all give 0.
    size_t largest = 0;
    for (const SharedPointer<GenTLBuffer>& buffer : announced)
        largest = std::max(largest, buffer->GetSize());
    return largest;
}

int32_t GenTLDataStream::GetBufferID(uint32_t index, void** hBuffer) const
{
    HandleLockGuard guard(*this);
    // The index is a position in the announced list, not a lasting number: after the first of
    // three buffers is revoked, the one at index 1 answers to index 0.
    if (index >= announced.size())
        return RecordError(GC_ERR_INVALID_INDEX, "GetBufferID: invalid buffer index, exceeding number of buffers");
    if (hBuffer == nullptr)
        return RecordError(GC_ERR_INVALID_PARAMETER, "GetBufferID: invalid buffer handle pointer.");
    *hBuffer = HandleOf(announced[index].Get());
    return GC_ERR_SUCCESS;
}

int32_t GenTLDataStream::GetBufferInfo(void* hBuffer, int32_t cmd, int32_t* type, void* buffer, size_t* size) const
{
    // Held through the whole query, so the buffer cannot be revoked between the lookup and the
    // reading of its data. The chunk and part queries below do the same.
    HandleLockGuard guard(*this);
    GenTLBuffer* target = FindAnnounced(hBuffer);
    if (!target)
        return RecordError(GC_ERR_INVALID_HANDLE, not_announced_text);
    return target->GetBufferInfo(cmd, type, buffer, size);
}

int32_t GenTLDataStream::GetBufferChunkData(void* hBuffer, S_SINGLE_CHUNK_DATA* chunks, size_t* count) const
{
    HandleLockGuard guard(*this);
    GenTLBuffer* target = FindAnnounced(hBuffer);
    if (!target)
        return RecordError(GC_ERR_INVALID_HANDLE, not_announced_text);
    return target->GetBufferChunkData(chunks, count);
}

int32_t GenTLDataStream::GetNumBufferParts(void* hBuffer, uint32_t* count) const
{
    HandleLockGuard guard(*this);
    GenTLBuffer* target = FindAnnounced(hBuffer);
    if (!target)
        return RecordError(GC_ERR_INVALID_HANDLE, not_announced_text);
    return target->GetNumBufferParts(count);
}

int32_t GenTLDataStream::GetBufferPartInfo(void* hBuffer, uint32_t part, int32_t cmd, int32_t* type, void* buffer,
                                           size_t* size) const
{
    HandleLockGuard guard(*this);
    GenTLBuffer* target = FindAnnounced(hBuffer);
    if (!target)
        return RecordError(GC_ERR_INVALID_HANDLE, not_announced_text);
    return target->GetBufferPartInfo(part, cmd, type, buffer, size);
}

// --- queueing and pools (stream lock held) --------------------------------------------------

void GenTLDataStream::QueueBufferHelper(GenTLBuffer* buffer)
{
    // QueueBuffer and QueueAllUnqueuedBuffers already hold this lock when they call, so the buffer
    // lock has to be recursive.
    HandleLockGuard bufferGuard(*buffer);
    // Set on both paths, since IsQueued is what prevents a second queueing and a revocation,
    // wherever the buffer waits.
    buffer->SetQueuedStatus(true);
    if (grabbing)
    {
        // Marked before the hand-over, so the engine never receives a buffer that does not yet
        // count as scheduled.
        buffer->SetScheduledStatus(true);
        ScheduleBufferForAcquisition(buffer);
    }
    else
    {
        input_pool.push_back(buffer);
    }
}

int32_t GenTLDataStream::QueueBuffer(void* hBuffer)
{
    HandleLockGuard guard(*this);
    if (non_functional)
        return RecordError(GC_ERR_ACCESS_DENIED,
                           "QueueBuffer: the stream is marked as non-functional, check and reopen the device.");
    GenTLBuffer* buffer = FindAnnounced(hBuffer);
    if (!buffer)
        return RecordError(GC_ERR_INVALID_HANDLE, not_announced_text);
    HandleLockGuard bufferGuard(*buffer);
    // Tested under the buffer lock that also covers the queueing; a buffer entered twice would
    // stand in a pool or the engine twice.
    if (buffer->IsQueued())
        return RecordError(GC_ERR_RESOURCE_IN_USE, "QueueBuffer: the buffer is already queued");
    QueueBufferHelper(buffer);
    return GC_ERR_SUCCESS;
}

void GenTLDataStream::ReturnBufToInputPool(GenTLBuffer* buffer)
{
    // Auxiliary buffers are kept apart so that they stay out of the queued count and are never
    // flushed to the consumer. The queued and scheduled flags are left as they are.
    if (buffer->IsAuxiliary())
        aux_pool.push_back(buffer);
    else
        input_pool.push_back(buffer);
}

void GenTLDataStream::QueueAllUnqueuedBuffers()
{
    for (const SharedPointer<GenTLBuffer>& buffer : announced)
    {
        HandleLockGuard bufferGuard(*buffer);
        // Buffers already in the cycle are passed over, which keeps each one from being entered
        // twice.
        if (!buffer->IsQueued())
            QueueBufferHelper(buffer.Get());
    }
}

void GenTLDataStream::ScheduleAllBuffersForAcquisition()
{
    // Without grabbing the buffers stay in their pools for a later call.
    if (!grabbing)
        return;
    // Regular buffers go to the engine before the auxiliary ones. Their queued flag is already
    // set, so only the scheduled flag changes here, and each pool is emptied only after its loop
    // has finished.
    for (GenTLBuffer* buffer : input_pool)
    {
        HandleLockGuard bufferGuard(*buffer);
        buffer->SetScheduledStatus(true);
        ScheduleBufferForAcquisition(buffer);
    }
    input_pool.clear();
    for (GenTLBuffer* buffer : aux_pool)
    {
        HandleLockGuard bufferGuard(*buffer);
        buffer->SetScheduledStatus(true);
        ScheduleBufferForAcquisition(buffer);
    }
    aux_pool.clear();
}

void GenTLDataStream::DiscardAllQueuedBuffers()
{
    if (new_buffer_event)
        new_buffer_event->Flush();
    // Reaches only the buffers in input_pool, not those the engine holds; that is why DoClose and
    // ACQ_QUEUE_ALL_DISCARD stop acquisition first. The buffers remain announced and can be queued
    // again.
    for (GenTLBuffer* buffer : input_pool)
    {
        HandleLockGuard bufferGuard(*buffer);
        buffer->ClearTransferResults();
        buffer->SetQueuedStatus(false);
    }
    input_pool.clear();
}

int32_t GenTLDataStream::FlushQueue(int32_t operation)
{
    HandleLockGuard guard(*this);
    switch (operation)
    {
    case ACQ_QUEUE_INPUT_TO_OUTPUT:
        for (GenTLBuffer* buffer : input_pool)
        {
            // Old results are cleared so that the consumer receives the buffer without data from
            // an earlier transfer. The queued flag stays set, because the buffer is still in the
            // cycle until it is taken from the output queue.
            buffer->ClearTransferResults();
            new_buffer_event->AddNewBufferEvent(static_cast<void*>(buffer), buffer->GetUserPtr());
        }
        input_pool.clear();
        return GC_ERR_SUCCESS;
    case ACQ_QUEUE_OUTPUT_DISCARD:
        new_buffer_event->Flush();
        return GC_ERR_SUCCESS;
    case ACQ_QUEUE_ALL_TO_INPUT:
        // Acquisition is stopped and pending deliveries are dropped before the announced buffers
        // are gone through; those whose queued flag is still set by then are passed over.
        if (acquisition_started || engine_active)
            DoStopAcquisition();
        new_buffer_event->Flush();
        QueueAllUnqueuedBuffers();
        return GC_ERR_SUCCESS;
    case ACQ_QUEUE_UNQUEUED_TO_INPUT:
        if (non_functional)
            return RecordError(GC_ERR_ACCESS_DENIED, "FlushQueue (unqueued to input): the stream is marked as "
                                                     "non-functional, check and reopen the device.");
        // While grabbing, this already passes each buffer to the engine; the next call adds what
        // was still waiting in the pools, and does nothing when the stream is not grabbing.
        QueueAllUnqueuedBuffers();
        ScheduleAllBuffersForAcquisition();
        return GC_ERR_SUCCESS;
    case ACQ_QUEUE_ALL_DISCARD:
        if (acquisition_started || engine_active)
            DoStopAcquisition();
        DiscardAllQueuedBuffers();
        return GC_ERR_SUCCESS;
    default:
        return RecordError(GC_ERR_NOT_IMPLEMENTED, "FlushQueue: unknown queue flush operation requested");
    }
}

// --- information -----------------------------------------------------------------------------

int32_t GenTLDataStream::GetStreamInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size) const
{
    HandleLockGuard guard(*this);
    switch (cmd)
    {
    case STREAM_INFO_ID:
        return ReportStringInfo(type, buffer, size, GetID());
    case STREAM_INFO_NUM_DELIVERED:
        return ReportUint64Info(type, buffer, size, new_buffer_event ? new_buffer_event->GetNumDelivered() : 0);
    case STREAM_INFO_NUM_UNDERRUN:
        // Sums blocks this class counts as lost and underruns the engine counts.
        return ReportUint64Info(type, buffer, size, lost_blocks + GetCounterValue(CounterUnderruns));
    case STREAM_INFO_NUM_ANNOUNCED:
        return ReportSizetInfo(type, buffer, size, announced.size());
    case STREAM_INFO_NUM_QUEUED:
        // Queued buffers are either waiting in the pool or held by the engine, so both are added:
        // 3 waiting and 5 held give 8.
        return ReportSizetInfo(type, buffer, size,
                               input_pool.size() + static_cast<size_t>(GetCounterValue(CounterBuffersHeld)));
    case STREAM_INFO_NUM_AWAIT_DELIVERY:
        return ReportSizetInfo(type, buffer, size, new_buffer_event ? new_buffer_event->GetQueueSize() : 0);
    case STREAM_INFO_NUM_STARTED:
        return ReportUint64Info(type, buffer, size, GetCounterValue(CounterFramesStarted));
    case STREAM_INFO_PAYLOAD_SIZE:
        // A size is given only where the producer changes the payload; otherwise the consumer is
        // sent to the remote device's own value.
        if (!ModifiesPayload())
            return RecordError(GC_ERR_NOT_AVAILABLE,
                               "GetStreamInfo: the payload size of this data stream is not modified by the producer, "
                               "PayloadSize of the remote device should be used.");
        return ReportSizetInfo(type, buffer, size, PayloadSize());
    case STREAM_INFO_IS_GRABBING:
        return ReportBool8Info(type, buffer, size, grabbing);
    case STREAM_INFO_DEFINES_PAYLOADSIZE:
        return ReportBool8Info(type, buffer, size, ModifiesPayload());
    case STREAM_INFO_TLTYPE:
        return ReportStringInfo(type, buffer, size, GetBranding().TLTypeName());
    case STREAM_INFO_NUM_CHUNKS_MAX:
        return RecordError(GC_ERR_NOT_AVAILABLE, "GetStreamInfo: the max number of chunks is unknown, the chunk "
                                                 "layout is device specific.");
    case STREAM_INFO_BUF_ANNOUNCE_MIN:
    case STREAM_INFO_BUF_ALIGNMENT:
        // One buffer is enough to start, and an alignment of 1 accepts any address.
        return ReportSizetInfo(type, buffer, size, 1);
    default:
        // Numbers from 1000 up are left to GetStreamInfoCustom; unknown ones below that are
        // refused here.
        if (cmd >= 1000)
            return GetStreamInfoCustom(cmd, type, buffer, size);
        return RecordError(GC_ERR_NOT_IMPLEMENTED, "GetStreamInfo: unknown stream info command requested");
    }
}

// --- registers (port lock = stream lock held) -----------------------------------------------

int32_t GenTLDataStream::DoReadRegister(uint32_t regId, std::string& value)
{
    // The three read overloads divide the ids by the type given in BuildRegisterMap, so an id in
    // the wrong overload ends in the internal error.
    switch (regId)
    {
    case 4001:
        value = GetID();
        return GC_ERR_SUCCESS;
    case 4018:
        value = GetBranding().XMLFileDataStream();
        return GC_ERR_SUCCESS;
    default:
        return RecordError(GC_ERR_ERROR, "Internal error: cannot identify the data stream string register to be read");
    }
}

int32_t GenTLDataStream::DoReadRegister(uint32_t regId, uint32_t& value)
{
    switch (regId)
    {
    case 4002:
        value = static_cast<uint32_t>(announced.size());
        return GC_ERR_SUCCESS;
    case 4003:
        // The same minimum of one buffer that STREAM_INFO_BUF_ANNOUNCE_MIN reports.
        value = 1;
        return GC_ERR_SUCCESS;
    case 4004:
        value = buffer_handling_mode;
        return GC_ERR_SUCCESS;
    case 4005:
        value = acquisition_started ? 1 : 0;
        return GC_ERR_SUCCESS;
    case 4006:
        value = ModifiesPayload() ? 1 : 0;
        return GC_ERR_SUCCESS;
    case 4007:
        value = static_cast<uint32_t>(PayloadSize());
        return GC_ERR_SUCCESS;
    case 4008:
        value = delivery_thread.SupportsSchedulingPolicy() ? 1 : 0;
        return GC_ERR_SUCCESS;
    case 4012:
        value = aux_buffer_count;
        return GC_ERR_SUCCESS;
    case 4013:
        value = 0;
        return GC_ERR_SUCCESS;
    default:
        return RecordError(GC_ERR_ERROR, "Internal error: cannot identify the data stream uint32 register to be read");
    }
}

int32_t GenTLDataStream::DoReadRegister(uint32_t regId, int32_t& value)
{
    if (regId == 4009 || regId == 4010)
        return ReadThreadSetting(regId, value);
    return RecordError(GC_ERR_ERROR, "Internal error: cannot identify the data stream int32 register to be read");
}

int32_t GenTLDataStream::DoWriteRegister(uint32_t regId, uint32_t value)
{
    int32_t common = GC_ERR_SUCCESS;
    // True means the id belonged to the common rows and was dealt with; the outcome is then in
    // common, which may be an error.
    if (WriteCommonModuleRegister(regId, 4013, common))
        return common;
    switch (regId)
    {
    case 4004:
        // The range is tested before the acquisition state, so a bad value is reported as invalid
        // even while streaming. The value is unsigned, so this one bound is enough.
        if (value > NewestOnly)
            return RecordError(GC_ERR_INVALID_VALUE, "Trying to set an unknown buffer handling mode value");
        if (acquisition_started)
            return RecordError(GC_ERR_ACCESS_DENIED, "Cannot change the buffer handling mode during active acquisition");
        buffer_handling_mode = value;
        return GC_ERR_SUCCESS;
    case 4011:
        // The written value is ignored; the write itself is the command that applies what
        // registers 4009 and 4010 have stored.
        ApplyConfiguredThreadPriority();
        return GC_ERR_SUCCESS;
    case 4012:
        // The limit itself is allowed, and so is 0, which asks for no auxiliary buffers.
        if (value > max_aux_buffers)
            return RecordError(GC_ERR_INVALID_VALUE, "The requested number of auxiliary buffers is out of valid range");
        if (acquisition_started)
            return RecordError(GC_ERR_ACCESS_DENIED,
                               "Cannot change the number of auxiliary buffers during active acquisition");
        aux_buffer_count = value;
        return GC_ERR_SUCCESS;
    default:
        return RecordError(GC_ERR_ERROR,
                           "Internal error: cannot identify the data stream uint32 register to be written");
    }
}

int32_t GenTLDataStream::DoWriteRegister(uint32_t regId, int32_t value)
{
    switch (regId)
    {
    case 4009:
        // Only stored and marked as pending; the thread is unchanged until register 4011 is
        // written or a register stream ends. This lets policy and priority be set in either order
        // and applied together.
        configured_policy = value;
        policy_pending = true;
        return GC_ERR_SUCCESS;
    case 4010:
        configured_priority = value;
        priority_pending = true;
        return GC_ERR_SUCCESS;
    default:
        return RecordError(GC_ERR_ERROR, "Internal error: cannot identify the data stream int32 register to be written");
    }
}

bool GenTLDataStream::OnCoreFeaturesPersistStart()
{
    // Registers 4004 and 4012 refuse writes during acquisition, so stored features could not be
    // restored in full.
    if (acquisition_started)
    {
        StreamLog(TLLogError, "Refusing feature persistence start during active acquisition");
        return false;
    }
    return true;
}

bool GenTLDataStream::OnCoreFeaturesPersistEnd()
{
    return true;
}

bool GenTLDataStream::OnCoreRegistersStreamStart()
{
    if (acquisition_started)
    {
        StreamLog(TLLogError, "Refusing feature persistence start during active acquisition");
        return false;
    }
    register_streaming_active = true;
    return true;
}

bool GenTLDataStream::OnCoreRegistersStreamEnd()
{
    // Writes made during the stream may have left a policy or priority pending; they are applied
    // here without a write to register 4011, while the streaming flag is still set.
    ApplyConfiguredThreadPriority();
    register_streaming_active = false;
    return true;
}

} // namespace GenTLCore
