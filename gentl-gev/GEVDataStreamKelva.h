// The data stream of a GigE Vision camera: configuration, start and stop of the reception in the
// protocol library, the payload bytes per packet, the custom registers 14001..14013 and the
// acquisition engine that stores each block into the next queued buffer.
#pragma once

#include "GEVMemory.h"
#include "GEVTags.h"
#include "GenTLBufferKelva.h"
#include "GenTLDataStream.h"
#include "GevErrorHelper.h"
#include "ThreadInterface.h"
#include "q7m_gev.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace GenTLCore
{
namespace Kelva
{

// The payload bytes of one stream packet as the camera's registers describe it.
struct PacketPayload
{
    bool registers_read = false; // false: some register could not be read
    uint32_t packet_size = 0;    // stream channel packet size (low 16 bits of 0x0D04)
    uint32_t overhead = 0;       // IP, UDP and stream headers (+16 with the extra field of 0x0D24)
    // packet_size - overhead; 0 when not read or when the packet is no larger than its headers.
    int64_t payload() const
    {
        return registers_read && packet_size > overhead ? static_cast<int64_t>(packet_size - overhead) : 0;
    }
};

// Reads one 32-bit register (host order); a non-zero status is a failed read.
using RegisterReader = std::function<uint16_t(uint32_t address, uint32_t& value)>;
PacketPayload ComputePacketPayload(const RegisterReader& read);

GenTL::PAYLOADTYPE_INFO_IDS ToGenTlPayloadType(unsigned long gevPayloadType);

// Bytes of the block a header describes, within a buffer of `buffer_size` bytes: buffers may
// be larger than what the camera sends. What the block's description gives (the image of its
// geometry, the chunk data length), at least what was written, at most the buffer.
uint64_t BlockBytes(const GEV_IMAGE_HEADER& header, uint64_t buffer_size);

class GEVDataStreamKelva : public GenTLDataStream
{
public:
    GEVDataStreamKelva(const SharedPointer<GEVStreamTagKelva>& tag, unsigned char cameraNumber,
                       GevDeviceConfig configuration, CONNECTION* connection, SharedPointer<IMemory> memory);
    ~GEVDataStreamKelva() override;

    // Custom stream information (unsigned 64 bit), counted from the start and readable after the
    // stop until the next start: grabs that waited out the image time-out.
    static constexpr int32_t StreamInfoImageTimeouts = 5490;
    // Datagrams the host dropped before the reception read them, counted from the start: on the
    // packet ring those that found it full; on the UDP socket all the kernel dropped there, a full
    // queue and also a failed UDP checksum (it counts both alike).
    static constexpr int32_t StreamInfoHostDrops = 5491;
    // Blocks delivered incomplete, counted from the start, each under one reason (readable after
    // the stop until the next start): the host dropped datagrams of the stream while the block
    // was in flight; packets were lost beyond what the block's resend budget may ask for; it was
    // pushed out while its answers were awaited, because no free record was left for new blocks;
    // its requests went unanswered (or the camera had the packets no more); its packet time-out
    // ran out before the answers came (they came later: a slow or starved host); lost packets
    // were not asked for (resend off, or packets out of order); the stop cut it short.
    static constexpr int32_t StreamInfoIncompleteHostDropped = 5492;
    static constexpr int32_t StreamInfoIncompleteBudgetSpent = 5493;
    static constexpr int32_t StreamInfoIncompletePushedOut = 5494;
    static constexpr int32_t StreamInfoIncompleteUnanswered = 5495;
    static constexpr int32_t StreamInfoIncompleteTimedOut = 5496;
    static constexpr int32_t StreamInfoIncompleteNotAsked = 5497;
    static constexpr int32_t StreamInfoIncompleteStopped = 5498;
    // Blocks the camera sent that the consumer never got, counted from the start: lost whole (an
    // id gap after the first block, or no free buffer), seen but unfinished when the acquisition
    // ended, or not yet handed out when it stopped (the block a stop cuts short among them). Part
    // of STREAM_INFO_NUM_UNDERRUN.
    static constexpr int32_t StreamInfoLostBlocks = 5499;

    bool ModifiesPayload() const override { return false; }
    int32_t GetStreamInfoCustom(int32_t cmd, int32_t* type, void* buffer, size_t* size) const override;
    bool KnowsPayloadSize() const override { return false; }
    GenTLBuffer* CreateBuffer(void* base, size_t size, void* userPtr, bool auxiliary) override;
    int32_t ConfigureStream() override;
    bool PrepareBufferForStreaming(GenTLBuffer* buffer) override;
    bool DeconfigureStream() override;
    int32_t StartStream() override;
    bool StopStream() override;
    void AbortAcquisitionEngine() override;
    void ArmAcquisitionEngine() override;
    void ScheduleBufferForAcquisition(GenTLBuffer* buffer) override;
    int32_t WaitForBuffer(GenTLBuffer*& buffer) override;
    void ReleaseScheduledBuffers(std::vector<GenTLBuffer*>& buffers) override;
    uint64_t GetCounterValue(StreamCounter counter) const override;
    int32_t ResetAcquisitionEngine() override;
    void CleanupAcquisitionEngine() override {}
    bool SetAcquisitionEngineThreadPriority(int32_t policy, int32_t priority) override;
    bool GetAcquisitionEngineThreadPriority(int32_t& policy, int32_t& priority) override;
    bool GetCustomErrorEventConfig() override { return true; }
    bool ImplementsGenDC() const override { return false; }
    GenDCPrefetchDescriptor_ GetPrefetchDescriptor() const override { return GenDCPrefetchDescriptor_(); }

    void AddCustomRegisters() override;
    int32_t DoReadCustomRegister(uint32_t id, uint32_t& value) override;
    int32_t DoWriteCustomRegister(uint32_t id, uint32_t value) override;

    int64_t PacketPayloadSize();

private:
    void AcqThread();
    void AcqThreadInPlace();
    // Hands the announced buffers to the library as its ring; false leaves the copying path.
    bool SetUpRing();
    void ReleaseRing();
    // Copying path: the library's own pool, sized for loss repair.
    void SizeLibraryPool();
    // Ends the engine visibly: the buffer goes back to the input pool, the error event carries
    // the reason, and the delivery thread is told that the engine failed.
    void FailEngine(GenTLBuffer* held, const std::string& reason);
    void StoreBlock(GenTLBufferKelva* buffer, const GEV_IMAGE_HEADER& header, bool complete);
    // A grab that handed no block to the consumer.
    void ReleaseHeld();
    // The same, and the block it had is lost to the consumer (STREAM_INFO_NUM_UNDERRUN).
    void CountFailedGrab();
    // The same after the image time-out ran out.
    void CountTimeout();
    void ResetCounters();
    // Blocks the library lost in this (or the last) acquisition: STREAM_INFO_NUM_UNDERRUN, 5499.
    uint64_t LibraryLostBlocks() const;
    // Those of the running acquisition as they stand, or of the last one as its stop left them.
    uint64_t LostBlocks() const;
    // Whether a grab ended empty because the stream was stopped (then nothing is counted).
    bool Stopped(uint16_t status);
    // After a time-out: whether the connection is down (asked of the library; a heartbeat failure
    // counts when it cannot answer).
    bool ConnectionBroken(uint16_t status);
    // A grab that ends the engine: counted, logged, and the buffer goes back.
    void FailGrab(GenTLBuffer* held, uint16_t status);
    int32_t ChangeChannelParameter(const std::function<void(GEV_CHANNEL_PARAM&)>& change, const char* failure);

    uint8_t camera;
    SharedPointer<GEVStreamTagKelva> stream_tag;
    GevDeviceConfig config;
    CONNECTION* connection;
    SharedPointer<IMemory> memory;

    int64_t packet_payload = 0;
    uint64_t tick_frequency = 0;
    size_t block_size = 0;
    uint16_t prepared_buffers = 0;

    // In place: the library assembles blocks straight into the announced buffers (its ring).
    bool in_place = false;
    std::vector<GenTLBuffer*> ring;                       // ring index -> buffer
    std::unordered_map<GenTLBuffer*, uint16_t> ring_index; // buffer -> ring index
    std::unordered_set<GenTLBuffer*> with_library;         // scheduled and handed to the library

    std::mutex engine_mutex;
    std::condition_variable engine_changed;
    std::deque<GenTLBuffer*> input_pool;
    std::deque<GenTLBuffer*> output_queue; // a null entry reports an engine failure
    bool abort_flag = false;
    MemFunThread engine_thread;

    // From the stream's open: blocks stored, grabs in progress, grabs that lost their block.
    std::atomic<uint64_t> counters[3];
    // Blocks the library lost in the earlier acquisitions since the open, and in the last one.
    std::atomic<uint64_t> lost_earlier{0};
    std::atomic<uint64_t> lost_last{0};
    std::atomic<uint64_t> image_timeouts{0};
    std::atomic<bool> not_running{true}; // until the stream starts
};

} // namespace Kelva
} // namespace GenTLCore
