// TLDatastream: one data stream of an open camera. Runs one acquisition at a time: announces
// and queues producer-allocated buffers, grabs them through the new-buffer event, stops and
// takes every buffer back.
#pragma once

#include "TLBuffer.h"
#include "TLModule.h"

#include <atomic>
#include <memory>

namespace Kelva
{

class TLDatastream : public TLModule
{
public:
    static const char* const kAlreadyStarted;

    TLDatastream(ITLWrapper& wrapper, void* deviceHandle, std::string id);
    ~TLDatastream() override;

    // Refused while an acquisition runs (it stays as it is): AccessException, nothing touched.
    void Start(unsigned long payloadSize, unsigned long bufferCount, unsigned long frameCount);
    // Before a start (or after a stop): InvalidArgumentException "acquisition not started".
    std::unique_ptr<TLBuffer> Grab(long timeoutMs);
    // Stops the engine and takes every buffer back; carries on after a failed step and raises
    // the first error at the end.
    void Stop();
    // Wakes one grab waiting for a buffer, or makes the next one return at once (the producer's
    // abort failure); nothing without a running acquisition.
    void AbortGrab();
    // Discards the queue and revokes the announced buffers; never raises.
    void FlushAcquisitionEngine();

    // True from a successful Start to the next Stop or close.
    bool IsAcquiring() const { return m_acquiring; }
    size_t GetBufAnnounceMin() const;
    bool IsGrabbing() const;
    bool DefinesPayloadSize() const;
    size_t GetPayloadSize() const;
    InfoResult GetInfo(int command) const;
    InfoResult GetBufferInfo(int command, void* buffer) const;
    void EnableNewBufferEvent();
    void DisableNewBufferEvent();
    size_t GetBufferCount() const { return m_bufferCount; }

protected:
    void DoOpen() override;
    void DoClose() override;

private:
    // Refuses new reads of the delivered buffers and waits for the running ones, before they are
    // taken back.
    void EndMemory();

    // The running (or last) acquisition's; each start begins a new one.
    std::shared_ptr<AcquisitionMemory> m_memory;
    // Read by grabs and by their wake-up on other threads while a start or stop writes them.
    std::atomic<void*> m_newBufferEvent{nullptr};
    size_t m_bufferCount = 0;
    std::atomic<bool> m_acquiring{false};
};

} // namespace Kelva
