// Data stream module: the buffers a consumer announces, the pools the acquisition engine draws
// from, the output queue (the new-buffer event), the stream's registers, and the acquisition
// engine with its delivery thread. A transport derives from it and fills the hooks.
#pragma once

#include "GenTL.h"
#include "GenTLBuffer.h"
#include "GenTLEvent.h"
#include "GenTLModule.h"
#include "GenTLServiceSeams.h"
#include "ThreadInterface.h"
#include "TransportTags.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace GenTLCore
{

// What a stream announces ahead of the first GenDC container; all zero for a stream without GenDC.
struct GenDCPrefetchDescriptor_
{
    const void* data = nullptr;
    uint64_t size = 0;
    uint64_t flags = 0;
};

class GenTLDataStream : public GenTLModule, public DataStreamOps
{
public:
    enum StreamCounter : int32_t
    {
        CounterFramesStarted = 0,
        CounterBuffersHeld = 1,
        CounterUnderruns = 2
    };

    enum BufferHandlingMode : uint32_t
    {
        OldestFirst = 0,
        OldestFirstOverwrite = 1,
        NewestOnly = 2
    };

    static constexpr int32_t not_configured = 0x7FFFFFFF;
    static constexpr uint32_t max_aux_buffers = 20;

    explicit GenTLDataStream(const SharedPointer<StreamTag>& tag);
    // Streams are closed (acquisition stopped) before they are released. A transport whose
    // stream can be dropped without a close calls DoStopAcquisition in its own destructor,
    // while its hooks still exist.
    ~GenTLDataStream() override;

    std::string GetID() const override;
    std::string GetModuleName() const override { return "TLDataStream"; }
    std::string GetPortName() const override { return "StreamPort"; }
    bool OnCoreFeaturesPersistStart() override;
    bool OnCoreFeaturesPersistEnd() override;
    bool OnCoreRegistersStreamStart() override;
    bool OnCoreRegistersStreamEnd() override;

    using GenTLRegisterMap::DoReadRegister;
    using GenTLRegisterMap::DoWriteRegister;
    int32_t DoReadRegister(uint32_t id, std::string& value) override;
    int32_t DoReadRegister(uint32_t id, uint32_t& value) override;
    int32_t DoReadRegister(uint32_t id, int32_t& value) override;
    int32_t DoWriteRegister(uint32_t id, uint32_t value) override;
    int32_t DoWriteRegister(uint32_t id, int32_t value) override;

    // Transport hooks.
    virtual bool ModifiesPayload() const = 0;
    virtual bool KnowsPayloadSize() const = 0;
    virtual size_t PayloadSize() const { return 0; }
    virtual int32_t GetStreamInfoCustom(int32_t cmd, int32_t* type, void* buffer, size_t* size) const;
    virtual GenTLBuffer* CreateBuffer(void* base, size_t size, void* userPtr, bool auxiliary) = 0;
    virtual int32_t ConfigureStream() = 0;
    virtual bool PrepareBufferForStreaming(GenTLBuffer* buffer) = 0;
    virtual bool DeconfigureStream() = 0;
    virtual int32_t StartStream() = 0;
    virtual bool StopStream() = 0;
    // Must make a pending and every later WaitForBuffer answer 1 until the next arm.
    virtual void AbortAcquisitionEngine() = 0;
    virtual void ArmAcquisitionEngine() = 0;
    // Called from consumer threads and from the delivery thread: must be safe against itself.
    virtual void ScheduleBufferForAcquisition(GenTLBuffer* buffer) = 0;
    // 0 a filled buffer, 1 aborted, 2 or 3 engine failure.
    virtual int32_t WaitForBuffer(GenTLBuffer*& buffer) = 0;
    virtual void ReleaseScheduledBuffers(std::vector<GenTLBuffer*>& buffers) = 0;
    virtual uint64_t GetCounterValue(StreamCounter counter) const = 0;
    virtual int32_t ResetAcquisitionEngine() = 0;
    virtual void CleanupAcquisitionEngine() = 0;
    virtual bool SetAcquisitionEngineThreadPriority(int32_t policy, int32_t priority);
    virtual bool GetAcquisitionEngineThreadPriority(int32_t& policy, int32_t& priority);
    virtual bool ImplementsGenDC() const { return false; }
    virtual GenDCPrefetchDescriptor_ GetPrefetchDescriptor() const { return GenDCPrefetchDescriptor_(); }

    // Consumer operations (DataStreamOps), each under the stream lock.
    int32_t AnnounceBufferToOpen(void* base, size_t size, void* userPtr, SharedPointer<GenTLBuffer>& buffer) override;
    int32_t AllocAndAnnounceBufferToOpen(size_t size, void* userPtr, SharedPointer<GenTLBuffer>& buffer) override;
    void OnBufferAnnounceFailure(const SharedPointer<GenTLBuffer>& buffer) override;
    int32_t RevokeBufferBeingClosed(const SharedPointer<GenTLBuffer>& buffer, void** base, void** userPtr) override;
    int32_t QueueBuffer(void* hBuffer) override;
    int32_t FlushQueue(int32_t operation) override;
    int32_t StartAcquisition(int32_t flags, uint64_t count) override;
    int32_t StopAcquisition(int32_t flags) override;
    int32_t GetStreamInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size) const override;
    int32_t GetBufferID(uint32_t index, void** hBuffer) const override;
    int32_t GetBufferInfo(void* hBuffer, int32_t cmd, int32_t* type, void* buffer, size_t* size) const override;
    int32_t GetBufferChunkData(void* hBuffer, S_SINGLE_CHUNK_DATA* chunks, size_t* count) const override;
    int32_t GetNumBufferParts(void* hBuffer, uint32_t* count) const override;
    int32_t GetBufferPartInfo(void* hBuffer, uint32_t part, int32_t cmd, int32_t* type, void* buffer,
                              size_t* size) const override;

    // For the transport and the engine.
    size_t GuessPayloadSize() const;
    GenTLBuffer* GetAnnouncedBuffer(void* hBuffer) const;
    std::string GetDisplayName() const;
    SharedPointer<GenTLNewBufferEvent> GetNewBufferEvent() const { return new_buffer_event; }
    bool IsAcquisitionStarted() const { return acquisition_started.load(); }
    bool IsGrabbing() const { return grabbing.load(); }
    bool IsNonFunctional() const { return non_functional.load(); }
    uint64_t GetLostBlockCount() const { return lost_blocks.load(); }

    bool DoStopAcquisition();
    bool ConfigureAuxBuffers(size_t count, size_t size);
    void ApplyConfiguredThreadPriority();

protected:
    int32_t DoOpen() override;
    int32_t DoClose() override;
    void DoMarkDead() override;
    void DoPostConstruct() override;

    // Starts the delivery thread; a seam so a failing thread start can be exercised.
    virtual bool StartDeliveryThread();

    GenTLBuffer* CreateRegularBuffer(void* base, size_t size, void* userPtr);
    GenTLBuffer* CreateAuxBuffer(size_t size);
    void QueueBufferHelper(GenTLBuffer* buffer);
    void ReturnBufToInputPool(GenTLBuffer* buffer);
    void QueueAllUnqueuedBuffers();
    void ScheduleAllBuffersForAcquisition();
    void DiscardAllQueuedBuffers();

private:
    void BuildRegisterMap();
    int32_t Announce(void* base, size_t size, void* userPtr, bool consumerMemory, SharedPointer<GenTLBuffer>& out);
    bool TestBufferOverlap(const uint8_t* base, size_t size) const;
    GenTLBuffer* FindAnnounced(void* hBuffer) const;
    void HandBackToTransport(GenTLBuffer* buffer);
    void AcquisitionThread();
    void EndDeliveryOnFailure(bool markNonFunctional);
    int32_t ReadThreadSetting(uint32_t id, int32_t& value);
    // A program may end with the stream started (exit() with no stop or close): while `running`,
    // an exit hook stops it and joins its threads before the producer's static objects go.
    void StopAtExit(bool running);

    SharedPointer<StreamTag> tag;
    std::string id;
    SharedPointer<GenTLNewBufferEvent> new_buffer_event;
    std::vector<SharedPointer<GenTLBuffer>> announced;

    // Shared with the delivery thread, which never takes the stream lock.
    std::atomic<uint64_t> lost_blocks{0};
    std::atomic<uint64_t> delivered{0};
    std::atomic<uint64_t> count_to_acquire{0};
    std::atomic<bool> grabbing{false};
    std::atomic<bool> acquisition_started{false};
    std::atomic<bool> non_functional{false};
    std::atomic<uint32_t> buffer_handling_mode{OldestFirst};

    // Stream lock only.
    bool register_streaming_active = false;
    // The delivery thread and the transport stream have been started and not yet cleaned up;
    // stays set when the thread ended on its own, so the next stop, start or close cleans up.
    bool engine_active = false;
    std::deque<GenTLBuffer*> input_pool;
    std::vector<SharedPointer<GenTLBuffer>> aux_buffers;
    std::deque<GenTLBuffer*> aux_pool;
    int32_t configured_policy = not_configured;
    int32_t configured_priority = not_configured;
    // Written through the registers and not yet applied: a read must not replace them.
    bool policy_pending = false;
    bool priority_pending = false;
    uint32_t aux_buffer_count = 0;

    MemFunThread delivery_thread;
};

} // namespace GenTLCore
