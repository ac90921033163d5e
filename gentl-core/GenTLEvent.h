// GenTL event objects: a FIFO of typed records per event with blocking retrieval, time-out,
// abort and flush, plus the concrete classes of every GenTL event type.
#pragma once

#include "GenTL.h"
#include "GenTLHandle.h"
#include "SyncObjects.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace GenTLCore
{

// How AddEventData changes the queue (the acquisition engine picks one per buffer handling mode).
enum EvtQModification : int32_t
{
    // With A, B and C queued, this mode leaves A, B, C and the new record, and nothing goes back
    // to the caller.
    EvtQAppend = 0,                      // append at the back
    EvtQOverwriteOldest = 1,             // overwrite the oldest record and move it to the back
    EvtQOverwriteOldestReturnOthers = 2, // overwrite the oldest record, hand every other one back
    EvtQReturnAllAppend = 3              // hand every record back, then append
};

class GenTLEvent : public GenTLHandle
{
public:
    // Pure virtual keeps the class abstract, but derived destructors still call this one, so it
    // needs a definition in one source file.
    ~GenTLEvent() override = 0;

    // A null buffer discards the next record instead of copying it, and size is then not looked
    // at. The timeout is in milliseconds.
    virtual int32_t GetData(void* buffer, size_t* size, uint64_t timeout) = 0;
    virtual int32_t GetDataInfo(const void* buffer, size_t size, int32_t info, int32_t* type, void* out,
                                size_t* outSize) const = 0;
    virtual int32_t GetEventInfo(int32_t info, int32_t* type, void* buffer, size_t* size) const = 0;
    virtual int32_t Flush() = 0;
    virtual int32_t Kill() = 0;
    virtual int32_t GetEventType() const = 0;
};

namespace EventDetail
{
std::string BuildID(int32_t eventType);
bool DebugLogEnabled();
void LogDebug(const char* what, size_t count);
void LogError(const char* text);
int32_t ReportQueueInfo(int32_t info, int32_t eventType, size_t queued, uint64_t fired, size_t maxEvent,
                        size_t maxValue, int32_t* type, void* buffer, size_t* size);
int32_t Fail(int32_t code, const char* text);
} // namespace EventDetail

// Holds the record queue and the one mutex, inside condition, that guards queue, open, fired and
// delivered. Producers enter through AddEventData and consumers through GetData; derived classes
// supply the record type, the way a record is copied out and the size limits. The hooks that
// receive a record run with the mutex held, so an override that calls back into a locking method
// here would take the mutex a second time.
template <typename T> class GenTLEventImpl : public GenTLEvent
{
public:
    explicit GenTLEventImpl(bool alwaysQueued) : always_queued(alwaysQueued) {}
    ~GenTLEventImpl() override = default;

    std::string GetID() const override { return EventDetail::BuildID(GetEventType()); }

    // Begins a registration: fired counts from zero again and Restore pairs with the AbortAll in
    // DoClose. The queue is kept, so records that an always_queued event collected before this
    // call can still be read.
    int32_t DoOpen() override
    {
        LockGuard guard(condition);
        open = true;
        fired = 0;
        condition.Restore();
        return 0;
    }

    // Stops new records, aborts the waiting GetData calls and discards what is queued. All of it
    // happens under one lock, so no producer can add a record between the steps. An always_queued
    // event goes on accepting records afterwards.
    int32_t DoClose() override
    {
        LockGuard guard(condition);
        open = false;
        condition.AbortAll();
        DoFlush();
        return 0;
    }

    // Takes the oldest record, waiting if there is none. The checks run in a fixed order: pending
    // abort, then the arguments, then the queue. On each failure path the front record stays where
    // it is.
    int32_t GetData(void* buffer, size_t* size, uint64_t timeout) override
    {
        LockGuard guard(condition);
        // A pending abort wins over queued records: the call fails with -1012 even when data is
        // ready, and the records remain for a later call.
        if (condition.TryConsumeAbort())
            return EventDetail::Fail(-1012, "GetEventData: event was in aborted state");
        if (buffer != nullptr && size == nullptr)
            return EventDetail::Fail(-1009, "GetEventData: invalid buffer size pointer.");
        if (queue.empty())
        {
            int result;
            if (timeout != infinite_timeout)
            {
                // The wait takes seconds, so a timeout of 2500 becomes 2.5.
                result = condition.TimedWait(static_cast<double>(timeout) / 1000.0);
            }
            else
            {
                // A wake-up does not prove that a record is there, because another consumer may
                // have taken it or a flush removed it. The loop therefore waits again while the
                // queue is empty, but leaves at once on any non-zero result.
                do
                    result = condition.Wait();
                while (result == 0 && queue.empty());
            }
            switch (result)
            {
            case 0:
                // Only the timed wait can get here with an empty queue, since the unlimited one
                // loops until a record exists or the wait fails.
                if (queue.empty())
                    return EventDetail::Fail(-1008, "GetEventData: there are no data in the queue");
                break;
            case 1:
                return EventDetail::Fail(-1011, "GetEventData: wait operation timed out");
            case 2:
                return EventDetail::Fail(-1012, "GetEventData: wait operation aborted");
            default:
                return EventDetail::Fail(-1001, "GetEventData: internal failure during wait operation");
            }
        }
        if (buffer != nullptr)
        {
            // The record is popped only after a successful copy. If DoGetData reports an error,
            // the caller gets that code and can repeat the call without losing the record.
            const int32_t status = DoGetData(queue.front(), buffer, size);
            if (status != 0)
                return status;
            ++delivered;
        }
        else
        {
            // The hook still sees a record that is discarded unread; delivered does not change.
            DoFlushQueueEntry(queue.front());
        }
        queue.pop_front();
        return 0;
    }

    int32_t GetEventInfo(int32_t info, int32_t* type, void* buffer, size_t* size) const override
    {
        // Both numbers are copied under one lock, so they describe the same moment. The report is
        // built after the mutex is released, which keeps producers from waiting for it.
        size_t queued;
        uint64_t firedCount;
        {
            LockGuard guard(condition);
            queued = queue.size();
            firedCount = fired;
        }
        return EventDetail::ReportQueueInfo(info, GetEventType(), queued, firedCount, GetMaxEventSize(),
                                            GetMaxValueSize(), type, buffer, size);
    }

    int32_t Flush() override
    {
        LockGuard guard(condition);
        // Logged before DoFlush, because the queue size is zero afterwards.
        if (!queue.empty() && EventDetail::DebugLogEnabled())
            EventDetail::LogDebug("Flushing ", queue.size());
        DoFlush();
        return 0;
    }

    // Aborts a single wait, where DoClose aborts them all. Queued records and the open state are
    // left alone, so reading can go on after the -1012.
    int32_t Kill() override
    {
        LockGuard guard(condition);
        condition.AbortOne();
        return 0;
    }

    // Upper bounds for a whole record and for its value part, as passed on by GetEventInfo. That
    // call happens without the mutex, so an override must not rely on it being held.
    virtual size_t GetMaxEventSize() const = 0;
    virtual size_t GetMaxValueSize() const = 0;
    // Must return 0 only when the record was copied, since GetData then removes it. GetData has
    // already ensured that neither buffer nor size is null.
    virtual int32_t DoGetData(const T& entry, void* buffer, size_t* size) = 0;
    // Called for records removed by Flush, by DoClose or by GetData with a null buffer, but not
    // for those delivered or handed back through AddEventData's returned list.
    virtual void DoFlushQueueEntry(const T&) {}
    // Replaces the content of a record that stays queued. Override it when plain assignment is not
    // enough to carry the new data over.
    virtual void DeepOverwriteQueueEntry(T& entry, const T& data) { entry = data; }

    size_t GetQueueSize() const
    {
        LockGuard guard(condition);
        return queue.size();
    }
    uint64_t GetNumFired() const
    {
        LockGuard guard(condition);
        return fired;
    }
    uint64_t GetNumDelivered() const
    {
        LockGuard guard(condition);
        return delivered;
    }

    // 1 when the record was accepted, 0 otherwise.
    int32_t AddEventData(const T& data, EvtQModification mode, std::vector<T>& returned)
    {
        // Running out of memory counts as a refused record. The guard lives inside the try block,
        // so the mutex is already released when the handler returns 0.
        try
        {
            LockGuard guard(condition);
            // While closed, only an always_queued event takes records; fired does not count the
            // refused ones.
            if (!open && !always_queued)
                return 0;
            // With nothing queued there is no record to overwrite. The data is refused rather than
            // appended, and the 0 tells the caller that it was not taken over.
            if ((mode == EvtQOverwriteOldest || mode == EvtQOverwriteOldestReturnOthers) && queue.empty())
                return 0;
            // The caller may pass a list that already has entries. New ones go at its end, and
            // this count shows whether any were added.
            const size_t returnedBefore = returned.size();
            switch (mode)
            {
            case EvtQAppend:
                queue.push_back(data);
                break;
            case EvtQOverwriteOldest:
            {
                // With A, B and C queued and D arriving, A takes the content of D and moves behind
                // C, giving B, C, D. The move keeps the queue ordered from oldest to newest data.
                DeepOverwriteQueueEntry(queue.front(), data);
                T oldest = std::move(queue.front());
                queue.pop_front();
                queue.push_back(std::move(oldest));
                break;
            }
            case EvtQOverwriteOldestReturnOthers:
                // With A, B and C queued and D arriving, A takes the content of D and remains as
                // the only entry, while B and C go to returned in queue order.
                DeepOverwriteQueueEntry(queue.front(), data);
                returned.insert(returned.end(), std::next(queue.begin()), queue.end());
                queue.erase(std::next(queue.begin()), queue.end());
                break;
            case EvtQReturnAllAppend:
                // With A, B and C queued and D arriving, all three go to returned and D is the
                // only entry. Unlike the overwrite modes, this one also works on an empty queue.
                returned.insert(returned.end(), queue.begin(), queue.end());
                queue.clear();
                queue.push_back(data);
                break;
            default:
                return 0;
            }
            if (returned.size() != returnedBefore && EventDetail::DebugLogEnabled())
                EventDetail::LogDebug("Returning ", returned.size());
            // Reached only for accepted records, so fired and the signals stay in step. Signalling
            // under the mutex means a woken GetData sees the queue with this change complete.
            ++fired;
            condition.Signal();
            return 1;
        }
        catch (const std::bad_alloc&)
        {
            return 0;
        }
    }

    int32_t AddEventData(const T& data)
    {
        // EvtQAppend does not write to returned, so no record is lost when this list goes out of
        // scope.
        std::vector<T> unused;
        return AddEventData(data, EvtQAppend, unused);
    }

protected:
    // Scoped hold of the condition's mutex.
    class LockGuard
    {
    public:
        // Tying the unlock to the destructor covers the many early returns above as well as
        // exceptions from the containers.
        explicit LockGuard(ConditionVariable& cv_) : cv(cv_) { cv.Lock(); }
        ~LockGuard() { cv.Unlock(); }
        // A copy would unlock the same mutex a second time.
        LockGuard(const LockGuard&) = delete;
        LockGuard& operator=(const LockGuard&) = delete;

    private:
        ConditionVariable& cv;
    };

    // Caller holds the mutex.
    void DoFlush()
    {
        // The hook runs for the entries from oldest to newest before any of them is destroyed.
        for (const T& entry : queue)
            DoFlushQueueEntry(entry);
        queue.clear();
    }

    // The GenTL value for an unlimited wait; GetData compares against it before converting to
    // seconds.
    static constexpr uint64_t infinite_timeout = 0xFFFFFFFFFFFFFFFFULL;

    std::deque<T> queue;
    // Fixed at construction. When true, AddEventData ignores open.
    const bool always_queued;
    bool open = false;
    uint64_t fired = 0;
    // Raised by GetData after a successful copy, so discarded records are not included.
    uint64_t delivered = 0;
    // Mutable so that the const queries can lock it.
    mutable ConditionVariable condition;
};

struct ErrorEventData_
{
    std::string text;
};

struct FeatureInvalidateEventData_
{
    std::string name;
};

struct FeatureChangeEventData_
{
    std::string name;
    std::string value;
};

class GenTLErrorEvent : public GenTLEventImpl<ErrorEventData_>
{
public:
    GenTLErrorEvent() : GenTLEventImpl(false) {}
    // The GetEventType numbers are the GenTL EVENT_TYPE values. GenTLEventSrc also uses them as
    // lookup keys, so two events with the same number cannot both be offered by one module.
    int32_t GetEventType() const override { return 0; }
    int32_t GetDataInfo(const void* buffer, size_t size, int32_t info, int32_t* type, void* out,
                        size_t* outSize) const override;
    size_t GetMaxEventSize() const override { return 1024; }
    size_t GetMaxValueSize() const override { return 1024; }
    int32_t DoGetData(const ErrorEventData_& entry, void* buffer, size_t* size) override;

    // Returns 0 without storing the text while the event is not open.
    int32_t AddErrorEvent(const std::string& text) { return AddEventData(ErrorEventData_{text}); }
};

class GenTLFeatureInvalidateEvent : public GenTLEventImpl<FeatureInvalidateEventData_>
{
public:
    GenTLFeatureInvalidateEvent() : GenTLEventImpl(false) {}
    int32_t GetEventType() const override { return 2; }
    int32_t GetDataInfo(const void* buffer, size_t size, int32_t info, int32_t* type, void* out,
                        size_t* outSize) const override;
    size_t GetMaxEventSize() const override { return 64; }
    // The record carries only a feature name, so there is no value part to size.
    size_t GetMaxValueSize() const override { return 0; }
    int32_t DoGetData(const FeatureInvalidateEventData_& entry, void* buffer, size_t* size) override;

    int32_t AddFeatureInvalidateEvent(const std::string& name)
    {
        return AddEventData(FeatureInvalidateEventData_{name});
    }
};

// Name and value are stored together when the change is reported, so a consumer reads the value as
// it was then, even if the feature has changed again since.
class GenTLFeatureChangeEvent : public GenTLEventImpl<FeatureChangeEventData_>
{
public:
    GenTLFeatureChangeEvent() : GenTLEventImpl(false) {}
    int32_t GetEventType() const override { return 3; }
    int32_t GetDataInfo(const void* buffer, size_t size, int32_t info, int32_t* type, void* out,
                        size_t* outSize) const override;
    size_t GetMaxEventSize() const override { return 128; }
    size_t GetMaxValueSize() const override { return 64; }
    int32_t DoGetData(const FeatureChangeEventData_& entry, void* buffer, size_t* size) override;

    int32_t AddFeatureChangeEvent(const std::string& name, const std::string& value)
    {
        return AddEventData(FeatureChangeEventData_{name, value});
    }
};

// Byte-vector events: one device event packet, or one module event record, per entry.
class GenTLRemoteDeviceEvent : public GenTLEventImpl<std::vector<uint8_t>>
{
public:
    GenTLRemoteDeviceEvent() : GenTLEventImpl(false) {}
    int32_t GetEventType() const override { return 4; }
    int32_t GetDataInfo(const void* buffer, size_t size, int32_t info, int32_t* type, void* out,
                        size_t* outSize) const override;
    int32_t DoGetData(const std::vector<uint8_t>& entry, void* buffer, size_t* size) override;

    // These hooks hold the transport's packet layout. The queue, its limits and the drop counter
    // stay in this class, so a further transport has to supply only the hooks and the two maximum
    // sizes.
    virtual bool VerifyEventPacket(const void* packet, size_t size, bool single) const = 0;
    virtual bool SplitMultiEventPacket(const void* packet, size_t size,
                                       std::vector<std::vector<uint8_t>>& out) const = 0;
    virtual unsigned ParseEventID(const void* packet, size_t size) const = 0;
    virtual std::pair<size_t, size_t> ParseEventValue(const void* packet, size_t size) const = 0;

    // Verifies the packet, splits a multi-event packet and queues each single event.
    int32_t AddRemoteDeviceEvents(const void* packet, size_t size);
    int32_t AddSingleRemoteDeviceEvent(const void* packet, size_t size);

    // A consumer that stops reading must not let a chatty camera grow the queue without end:
    // past either bound new events are dropped (not fired) and counted.
    static constexpr size_t max_queued_events = 1024;
    // This is 4194304 bytes. Spread over 1024 events it allows 4096 bytes each, so with larger
    // packets on average this bound is reached before the event count.
    static constexpr size_t max_queued_bytes = 4u << 20;
    // Custom EVENT_INFO command: the events dropped since the event was registered (UINT64).
    static constexpr int32_t EVENT_INFO_NUM_DROPPED = GenTL::EVENT_INFO_CUSTOM_ID + 1;

    int32_t DoOpen() override;
    // Overridden because the shared report function has no parameter for a drop count.
    int32_t GetEventInfo(int32_t info, int32_t* type, void* buffer, size_t* size) const override;
    uint64_t GetNumDropped() const;

private:
    uint64_t dropped = 0;  // guarded by the queue's mutex
    bool dropping = false; // inside a run of drops; logged once per run
};

// GigE Vision EVENT / EVENTDATA command packets as received on the message channel.
class GenTLRemoteDeviceEventGEV : public GenTLRemoteDeviceEvent
{
public:
    size_t GetMaxEventSize() const override;
    size_t GetMaxValueSize() const override;
    bool VerifyEventPacket(const void* packet, size_t size, bool single) const override;
    bool SplitMultiEventPacket(const void* packet, size_t size,
                               std::vector<std::vector<uint8_t>>& out) const override;
    unsigned ParseEventID(const void* packet, size_t size) const override;
    std::pair<size_t, size_t> ParseEventValue(const void* packet, size_t size) const override;

    void SetMaxEventPacket(size_t size);

private:
    // Set by the transport's event engine while the message thread may be verifying packets.
    std::atomic<uint64_t> max_packet_size{0};
};

// USB3 Vision event transfers.
class GenTLRemoteDeviceEventU3V : public GenTLRemoteDeviceEvent
{
public:
    size_t GetMaxEventSize() const override;
    size_t GetMaxValueSize() const override;
    bool VerifyEventPacket(const void* packet, size_t size, bool single) const override;
    bool SplitMultiEventPacket(const void* packet, size_t size,
                               std::vector<std::vector<uint8_t>>& out) const override;
    unsigned ParseEventID(const void* packet, size_t size) const override;
    std::pair<size_t, size_t> ParseEventValue(const void* packet, size_t size) const override;

    void SetMaxEventTransfer(size_t size);

private:
    // Atomic, so SetMaxEventTransfer can store a new size without the queue's mutex while another
    // thread reads it. It is zero until first set.
    std::atomic<uint64_t> max_transfer_size{0};
};

class GenTLModuleEvent : public GenTLEventImpl<std::vector<uint8_t>>
{
public:
    static constexpr uint32_t record_tag = 0x76696B79;

    explicit GenTLModuleEvent(size_t maxDataSize) : GenTLEventImpl(false), max_data_size(maxDataSize) {}
    int32_t GetEventType() const override { return 5; }
    int32_t GetDataInfo(const void* buffer, size_t size, int32_t info, int32_t* type, void* out,
                        size_t* outSize) const override;
    // The record is 8 bytes larger than the largest data block, and the value part leaves out 4 of
    // them. A maxDataSize of 64 gives 72 bytes for the event and 68 for the value.
    size_t GetMaxEventSize() const override { return static_cast<size_t>(max_data_size) + 8; }
    size_t GetMaxValueSize() const override { return GetMaxEventSize() - 4; }
    int32_t DoGetData(const std::vector<uint8_t>& entry, void* buffer, size_t* size) override;

    int32_t AddModuleEvent(uint32_t id, const void* data, size_t size);

private:
    uint64_t max_data_size;
};

// Output queue of a data stream: one record per filled buffer; accepts records even while
// no consumer has registered it. BufferHandle must be a GenTLBuffer* passed as void*.
class GenTLNewBufferEvent : public GenTLEventImpl<GenTL::S_EVENT_NEW_BUFFER>
{
public:
    GenTLNewBufferEvent() : GenTLEventImpl(true) {}
    int32_t GetEventType() const override { return 1; }
    int32_t GetDataInfo(const void* buffer, size_t size, int32_t info, int32_t* type, void* out,
                        size_t* outSize) const override;
    // A record is two 8-byte pointers, the buffer handle and the user pointer, hence 16 bytes; the
    // value limit covers one of them.
    size_t GetMaxEventSize() const override { return 16; }
    size_t GetMaxValueSize() const override { return 8; }
    int32_t DoGetData(const GenTL::S_EVENT_NEW_BUFFER& entry, void* buffer, size_t* size) override;
    void DoFlushQueueEntry(const GenTL::S_EVENT_NEW_BUFFER& entry) override;
    // Used by both overwrite modes on the front record, with the queue's mutex held.
    void DeepOverwriteQueueEntry(GenTL::S_EVENT_NEW_BUFFER& entry,
                                 const GenTL::S_EVENT_NEW_BUFFER& data) override;

    int32_t AddNewBufferEvent(void* buffer, void* userPointer, EvtQModification mode,
                              std::vector<void*>& returned);
    int32_t AddNewBufferEvent(void* buffer, void* userPointer);
    void OnAcquisitionStart();
};

} // namespace GenTLCore
