// The running half of the data stream: start and stop, auxiliary buffers, the delivery thread
// that moves filled buffers from the transport into the output queue by the buffer handling
// mode, and the delivery thread's scheduling.
#include "GenTLDataStream.h"

#include "ErrorHandling.h"
#include "GenTLBranding.h"
#include "Logger.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <ostream>
#include <vector>

#include <unistd.h>

using namespace GenTL;

namespace GenTLCore
{

namespace
{

// Tests the level before building the message, so a disabled level costs one check. It takes fixed
// text only; messages with numbers in them, as in AcquisitionThread, use TLLogMessage directly.
void StreamLog(uint64_t level, const char* text)
{
    if (TLLogEnabled(level))
        TLLogMessage("Stream", level) << text << std::endl;
}

// Started streams, each with the process that started it (a forked child that exits leaves its
// parent's streams alone). Never destroyed: the exit hook may run after static destructors.
std::mutex& RunningStreamsMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

// Access it only with RunningStreamsMutex held, as StopAtExit and the exit hook do. The keys are
// plain pointers, so a stream has to be taken out before it is destroyed.
std::map<GenTLDataStream*, pid_t>& RunningStreams()
{
    static auto* streams = new std::map<GenTLDataStream*, pid_t>;
    return *streams;
}

// Registered at the first start, so it runs before the exit hooks and static destructors
// registered earlier: the transport (its cameras still open) and the log settings are there
// while the engine and delivery threads are stopped and joined.
void StopRunningStreamsAtExit()
{
    // If process 100 starts a stream and forks process 101, the child's copy of the map still says
    // 100, so the child skips that stream.
    const pid_t self = getpid();
    std::vector<GenTLDataStream*> running;
    {
        // The streams are copied out under the lock and stopped after it is released.
        // DoStopAcquisition calls StopAtExit(false), which takes this same non-recursive mutex and
        // erases from the map, so stopping inside the loop would deadlock.
        std::lock_guard<std::mutex> lock(RunningStreamsMutex());
        for (const auto& entry : RunningStreams())
            if (entry.second == self)
                running.push_back(entry.first);
    }
    for (GenTLDataStream* stream : running)
        stream->DoStopAcquisition();
}

} // namespace

// Adds the stream to the exit hook's list or takes it off. The mutex also guards the one-time
// registration of the hook when two streams start at once.
void GenTLDataStream::StopAtExit(bool running)
{
    std::lock_guard<std::mutex> lock(RunningStreamsMutex());
    if (!running)
    {
        // Erasing an absent entry does nothing, so DoStopAcquisition may call this for a stream
        // that is already off the list.
        RunningStreams().erase(this);
        return;
    }
    static bool hooked = false;
    // The flag becomes true only when atexit reports success, so a failed registration is tried
    // again at the next start.
    if (!hooked)
        hooked = std::atexit(&StopRunningStreamsAtExit) == 0;
    // Overwrites an older entry, so a stream restarted in a forked child then belongs to the
    // child.
    RunningStreams()[this] = getpid();
}

// Works in stages under the stream's handle lock: reject bad calls, configure the transport,
// prepare announced and auxiliary buffers, start the transport, then start the delivery thread.
// What has to be undone on failure depends on the stage: nothing before ConfigureStream,
// DeconfigureStream up to StartStream, and the full DoStopAcquisition after that.
int32_t GenTLDataStream::StartAcquisition(int32_t flags, uint64_t count)
{
    HandleLockGuard guard(*this);
    StreamLog(TLLogInfo, "Acquisition start requested");
    if (register_streaming_active)
        return RecordError(GC_ERR_BUSY, "StartAcquisition: not allowed during active persistence operation");
    // A stream that ended by reaching its count still has this flag set and needs a stop first.
    // After a transport failure the flag is already false, so a restart gets past this check.
    if (acquisition_started)
        return RecordError(GC_ERR_RESOURCE_IN_USE, "StartAcquisition: acquisition already started");
    if (flags != ACQ_START_FLAGS_DEFAULT)
        return RecordError(GC_ERR_NOT_IMPLEMENTED,
                           "StartAcquisition: the requested acquisition start flag(s) not implemented");
    if (count == 0)
        return RecordError(GC_ERR_INVALID_PARAMETER,
                           "StartAcquisition: the consumer requested to acquire zero buffers");
    // The delivery thread ended on its own (transport failure): clean up before starting again.
    if (engine_active)
        DoStopAcquisition();

    // No delivery thread runs at this point, since an old one has been joined by
    // DoStopAcquisition, so both counters can be set without racing it.
    count_to_acquire = count;
    delivered = 0;
    if (announced.empty())
        return RecordError(GC_ERR_INVALID_BUFFER, "StartAcquisition: no buffers announced, nothing to be acquired");

    // Zero stands for an unknown payload size until the largest announced buffer replaces it
    // further down.
    size_t payload = 0;
    if (KnowsPayloadSize())
    {
        payload = PayloadSize();
        if (payload == 0)
            return RecordError(GC_ERR_ERROR,
                               "StartAcquisition: the reported stream payload size is zero, nothing to be acquired");
        for (const SharedPointer<GenTLBuffer>& buffer : announced)
            if (buffer->GetSize() < payload)
                return RecordError(GC_ERR_BUFFER_TOO_SMALL,
                                   "StartAcquisition: one or more of the announced buffers are smaller than required");
    }

    // The code from ConfigureStream is passed on as it is, with no RecordError here.
    const int32_t configured = ConfigureStream();
    if (configured != GC_ERR_SUCCESS)
        return configured;

    for (const SharedPointer<GenTLBuffer>& buffer : announced)
    {
        HandleLockGuard bufferGuard(*buffer);
        if (!PrepareBufferForStreaming(buffer.Get()))
        {
            // The transport is configured but not yet started, so there is no StopStream to call.
            DeconfigureStream();
            return RecordError(GC_ERR_OUT_OF_MEMORY, "StartAcquisition: failed to prepare the buffers for streaming");
        }
    }

    // Auxiliary buffers must hold whatever fits an announced one: with announced buffers of 1000
    // and 4000 bytes they get 4000.
    if (payload == 0)
        for (const SharedPointer<GenTLBuffer>& buffer : announced)
            payload = std::max(payload, buffer->GetSize());

    // Auxiliary buffers only keep frames flowing while the consumer holds the announced ones, so
    // failing to get them is a warning and not an error.
    if (!ConfigureAuxBuffers(aux_buffer_count, payload))
    {
        StreamLog(TLLogWarning,
                  "StartAcquisition: failed to create required auxiliary buffers, continuing without aux buffers");
        // A count of zero empties the list and returns true, so the result needs no check. The
        // preparation loop below then has nothing to do.
        ConfigureAuxBuffers(0, 0);
    }
    bool auxPrepared = true;
    for (const SharedPointer<GenTLBuffer>& aux : aux_buffers)
    {
        HandleLockGuard bufferGuard(*aux);
        auxPrepared = PrepareBufferForStreaming(aux.Get());
        if (!auxPrepared)
            break;
    }
    if (!auxPrepared)
    {
        // Released only after the loop: the buffers must outlive their lock guards.
        StreamLog(TLLogWarning,
                  "StartAcquisition: failed to prepare aux buffersfor streaming, continuing without aux buffers");
        ConfigureAuxBuffers(0, 0);
    }

    const int32_t started = StartStream();
    if (started != GC_ERR_SUCCESS)
    {
        // The grabbing flag is not set yet, so deconfiguring is enough and StopStream is not
        // called.
        DeconfigureStream();
        return started;
    }

    // From here on, whoever swaps this flag back to false has to call StopStream.
    grabbing = true;
    ArmAcquisitionEngine();
    ScheduleAllBuffersForAcquisition();
    new_buffer_event->OnAcquisitionStart();
    // Both flags are set before the thread runs, so a thread that ends at once leaves them right.
    engine_active = true;
    acquisition_started = true;
    // Listed before the thread exists, so the DoStopAcquisition call in the failure branch below
    // also takes the stream off the list.
    StopAtExit(true);
    if (!StartDeliveryThread())
    {
        DoStopAcquisition();
        return RecordError(GC_ERR_ERROR, "StartAcquisition: failed to start the acquisition thread");
    }
    StreamLog(TLLogInfo, "Acquisition started");
    return GC_ERR_SUCCESS;
}

bool GenTLDataStream::StartDeliveryThread()
{
    return delivery_thread.CreateThread();
}

// Accepts the call if either flag is set: after a transport failure acquisition_started is already
// false, but engine_active still shows that a thread and buffers wait to be cleaned up.
int32_t GenTLDataStream::StopAcquisition(int32_t flags)
{
    HandleLockGuard guard(*this);
    StreamLog(TLLogInfo, "Acquisition stop requested");
    if (!acquisition_started && !engine_active)
    {
        if (GetBranding().TolerateDoubleStopAcq())
            return GC_ERR_SUCCESS;
        return RecordError(GC_ERR_RESOURCE_IN_USE,
                           "StopAcquisition: attempt to stop acquisition when it is not started");
    }
    if (!DoStopAcquisition())
        return RecordError(GC_ERR_IO, "StopAcquisition: failed to stop the streaming");
    // Tested after the stop, so a call with an unknown flag still stops the stream. The unsigned
    // comparison also catches negative flags: -1 becomes 4294967295.
    if (static_cast<uint32_t>(flags) > static_cast<uint32_t>(ACQ_STOP_FLAGS_KILL))
        return RecordError(GC_ERR_NOT_IMPLEMENTED,
                           "StopAcquisition: the requested acquisition stop flag(s) not implemented");
    StreamLog(TLLogInfo, "Acquisition stopped");
    return GC_ERR_SUCCESS;
}

// Shared by the consumer's stop, a restart after failure, a failed start and the exit hook.
// StartAcquisition and StopAcquisition call it with the handle lock held, so that lock must allow
// re-entry by the same thread. A failing step makes the result false, but the remaining cleanup
// still runs.
bool GenTLDataStream::DoStopAcquisition()
{
    HandleLockGuard guard(*this);
    bool result = true;
    acquisition_started = false;
    // Whoever clears the flag stops the transport, so the delivery thread and a consumer never
    // both do it.
    if (grabbing.exchange(false) && !StopStream())
    {
        StreamLog(TLLogError, "Failed to stop streaming on the device");
        result = false;
    }
    // The delivery thread may be waiting in WaitForBuffer, so the engine is aborted before the
    // join. The join happens under the handle lock, so AcquisitionThread must never take that
    // lock.
    AbortAcquisitionEngine();
    delivery_thread.JoinThread();

    std::vector<GenTLBuffer*> released;
    // Done after the join, when the delivery thread can no longer schedule buffers.
    ReleaseScheduledBuffers(released);
    for (GenTLBuffer* buffer : released)
    {
        buffer->SetScheduledStatus(false);
        // Announced buffers return to the input pool, ready for the next start. Auxiliary ones are
        // left out, since aux_buffers keeps them and ConfigureAuxBuffers fills aux_pool anew.
        if (!buffer->IsAuxiliary())
            input_pool.push_back(buffer);
    }
    aux_pool.clear();

    if (!DeconfigureStream())
    {
        StreamLog(TLLogError, "Failed while deconfiguring the stream");
        result = false;
    }
    engine_active = false;
    StopAtExit(false);
    return result;
}

// On success aux_buffers holds exactly the requested count, each fitted to the size, and aux_pool
// lists them all. With 2 held and 4 wanted, 2 are resized and 2 created. On failure aux_pool stays
// empty but aux_buffers may be partly filled, so the caller clears it with a count of zero.
bool GenTLDataStream::ConfigureAuxBuffers(size_t count, size_t size)
{
    aux_pool.clear();
    if (aux_buffers.size() > count)
        aux_buffers.resize(count);
    if (aux_buffers.empty() && count == 0)
        return true;
    for (const SharedPointer<GenTLBuffer>& aux : aux_buffers)
        if (!aux->ResizeAuxBuffer(size))
            return false;
    try
    {
        while (aux_buffers.size() < count)
        {
            GenTLBuffer* raw = CreateAuxBuffer(size);
            if (raw == nullptr)
                return false;
            // Wrapped before PostConstruct and push_back, so that an exception from either leaves
            // the buffer with an owner.
            SharedPointer<GenTLBuffer> aux(raw);
            aux->PostConstruct();
            aux_buffers.push_back(aux);
        }
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    // The pool gets plain pointers, and only once all buffers exist; ownership stays with
    // aux_buffers.
    for (const SharedPointer<GenTLBuffer>& aux : aux_buffers)
        aux_pool.push_back(aux.Get());
    return true;
}

// The old results are cleared and the mark is set before scheduling, because the transport may
// start filling the buffer as soon as it has it.
void GenTLDataStream::HandBackToTransport(GenTLBuffer* buffer)
{
    buffer->ClearTransferResults();
    buffer->SetScheduledStatus(true);
    ScheduleBufferForAcquisition(buffer);
}

// Runs on the delivery thread, which cannot join itself. It therefore leaves engine_active set,
// which tells a later StartAcquisition or StopAcquisition to do the full cleanup.
void GenTLDataStream::EndDeliveryOnFailure(bool markNonFunctional)
{
    if (grabbing.exchange(false))
        StopStream();
    if (markNonFunctional)
        non_functional = true;
    // Visible to the consumer at once; the next stop, start, flush or close cleans up.
    acquisition_started = false;
}

// Takes one result from WaitForBuffer per round: status 0 may carry a buffer, 1 ends the thread
// quietly, 2 and 3 are transport failures, and other values are unknown. An announced buffer goes
// to the consumer's queue; an auxiliary one always goes back to the transport, its frame either
// replacing a queued one or being dropped.
void GenTLDataStream::AcquisitionThread()
{
    for (;;)
    {
        GenTLBuffer* buffer = nullptr;
        const int32_t status = WaitForBuffer(buffer);
        if (status == 1)
            return;
        if (status == 2 || status == 3)
        {
            EndDeliveryOnFailure(true);
            StreamLog(TLLogError, "Failure in the acquisition engine, stopping the acquisition thread. The stream (and "
                                  "possibly also the device) is unuseable.");
            return;
        }
        // The cast turns a negative status into a large number, so -1 ends up here too.
        if (static_cast<uint32_t>(status) > 3)
        {
            EndDeliveryOnFailure(false);
            StreamLog(TLLogError,
                      "Acquisition engine reports unknown status. Undefined behaviour, stopping the acquisition thread.");
            return;
        }
        if (buffer == nullptr)
            continue;

        buffer->SetScheduledStatus(false);
        const bool auxiliary = buffer->IsAuxiliary();
        std::vector<void*> takenBack;
        bool overwrite = false;
        bool drop = false;
        // Read once, so that one buffer is handled by one mode even if the setting changes
        // meanwhile.
        const uint32_t mode = buffer_handling_mode;
        // The queue stores untyped pointers. They must be made from a GenTLBuffer pointer, because
        // the loop over takenBack casts them back to that type.
        void* const record = static_cast<void*>(buffer);
        if (!auxiliary)
        {
            new_buffer_event->AddNewBufferEvent(record, buffer->GetUserPtr(),
                                                mode == NewestOnly ? EvtQReturnAllAppend : EvtQAppend, takenBack);
            ++delivered;
        }
        else if (mode == OldestFirstOverwrite || mode == NewestOnly)
        {
            const EvtQModification change =
                mode == NewestOnly ? EvtQOverwriteOldestReturnOthers : EvtQOverwriteOldest;
            // A zero result means no queued entry could be overwritten, so the new frame is the
            // one lost.
            if (new_buffer_event->AddNewBufferEvent(record, buffer->GetUserPtr(), change, takenBack) != 0)
            {
                overwrite = true;
                ++delivered;
            }
            else
            {
                drop = true;
            }
        }
        else
        {
            drop = true;
        }
        if (drop)
        {
            ++lost_blocks;
            StreamLog(TLLogDebug, "Dropping a new block, no buffers available");
        }

        // In NewestOnly mode with three entries waiting, a new announced buffer takes delivered
        // from 5 to 6, then the three returned ones bring it to 3 and add 3 to lost_blocks. An
        // overwrite adds one and takes one off, leaving delivered unchanged.
        const uint64_t lostOld = takenBack.size() + (overwrite ? 1 : 0);
        if (lostOld > 0)
        {
            if (TLLogEnabled(TLLogDebug))
                TLLogMessage("Stream", TLLogDebug)
                    << "Dropping " << lostOld << " old blocks depending on the buffer handling mode" << std::endl;
            lost_blocks += lostOld;
            // Entries a flush put in the output queue were never counted; never go below zero.
            const uint64_t before = delivered;
            delivered = before > lostOld ? before - lostOld : 0;
        }
        // Left until the queue is done with the buffer, since the transport may write into it
        // again at once.
        if (auxiliary)
            HandBackToTransport(buffer);
        for (void* old : takenBack)
            HandBackToTransport(static_cast<GenTLBuffer*>(old));

        // Compared after the losses are taken off, so frames discarded from the queue do not
        // count: with 10 wanted, 10 queued and 2 of them lost, the thread goes on from 8.
        const uint64_t wanted = count_to_acquire;
        if (wanted != GENTL_INFINITE && delivered >= wanted)
        {
            // Only the transport is stopped. acquisition_started stays true, so the consumer still
            // has to call StopAcquisition.
            if (grabbing.exchange(false))
                StopStream();
            StreamLog(TLLogInfo, "Implicit stop of the acquisition thread (required number of buffers reached).");
            return;
        }
    }
}

// --- delivery thread scheduling --------------------------------------------------------------

void GenTLDataStream::ApplyConfiguredThreadPriority()
{
    int policy = configured_policy;
    int priority = configured_priority;
    // Cleared before the attempt, so a setting that fails to apply no longer counts as pending.
    policy_pending = false;
    priority_pending = false;
    const bool policies = delivery_thread.SupportsSchedulingPolicy();
    // The current values are queried only if something is missing: the priority, or the policy
    // where the thread supports policies. With both configured the query is skipped.
    if (!(priority != not_configured && (policy != not_configured || !policies)))
    {
        int currentPolicy = 0;
        int currentPriority = 0;
        if (delivery_thread.GetPriority(currentPolicy, currentPriority))
        {
            // The value read is also stored as the configured one, so later calls use it again.
            if (priority == not_configured)
                configured_priority = priority = currentPriority;
            if (policy == not_configured && policies)
                configured_policy = policy = currentPolicy;
        }
    }
    if (!delivery_thread.SetPriority(policy, priority))
    {
        StreamLog(TLLogError, "Failed to configure thread priority parameters");
        return;
    }
    if (GetBranding().AcquisitionEngineControlFeatures() && !SetAcquisitionEngineThreadPriority(policy, priority))
        StreamLog(TLLogError, "Failed to configure thread priority parameters in TL-specific code");
}

// Register 4009 selects the policy and any other id the priority. A failed query falls back to the
// configured value and still returns success.
int32_t GenTLDataStream::ReadThreadSetting(uint32_t regId, int32_t& value)
{
    const bool isPolicy = regId == 4009;
    int32_t& configured = isPolicy ? configured_policy : configured_priority;
    int policy = 0;
    int priority = 0;
    if (!delivery_thread.GetPriority(policy, priority))
    {
        StreamLog(TLLogError, "Failed to query thread priority parameters");
        value = configured;
        return GC_ERR_SUCCESS;
    }
    value = isPolicy ? policy : priority;
    // A value written but not yet applied stays; overwriting it would lose the consumer's write.
    if (!(isPolicy ? policy_pending : priority_pending))
        configured = value;
    if (GetBranding().AcquisitionEngineControlFeatures())
    {
        int32_t enginePolicy = 0;
        int32_t enginePriority = 0;
        // A mismatch with the transport's own thread is only logged; the value returned is the
        // delivery thread's.
        const bool synced = GetAcquisitionEngineThreadPriority(enginePolicy, enginePriority) &&
                            (isPolicy ? enginePolicy : enginePriority) == value;
        if (!synced)
            StreamLog(TLLogWarning, isPolicy ? "Stream engine scheduling policy not synced with TL-specific code"
                                             : "Stream engine thread priority not synced with TL-specific code");
    }
    return GC_ERR_SUCCESS;
}

} // namespace GenTLCore
