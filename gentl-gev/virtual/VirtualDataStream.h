// The virtual camera's data stream: an engine thread asks the scene for frames, draws each into
// the oldest scheduled buffer and hands it to the framework's delivery thread.
#pragma once

#include "GenTLBuffer.h"
#include "GenTLDataStream.h"
#include "SyncObjects.h"
#include "ThreadInterface.h"
#include "TransportTags.h"
#include "VirtualScene.h"

#include <deque>
#include <string>

namespace GenTLCore
{
namespace Kelva
{

// The stream id is the fixed "0", so it tells streams apart only together with the device string
// held here. That is enough because a local device creates a single stream.
class StreamTagKVC : public StreamTag
{
public:
    explicit StreamTagKVC(std::string deviceUnique) : device_unique(std::move(deviceUnique)) {}
    std::string GetDeviceUniqueString() const override { return device_unique; }
    std::string GetUniqueString() const override { return "0"; }
    std::string GetInfoString() const override { return "Primary data stream of the device"; }

private:
    std::string device_unique;
};

class GenTLBufferKVC : public GenTLBuffer
{
public:
    GenTLBufferKVC(void* base, size_t size, void* userPtr, bool auxiliary,
                   const SharedPointer<StreamTag>& tag)
        : GenTLBuffer(base, size, userPtr, auxiliary, tag)
    {
    }

    // Takes one value for each field of Record. The flags come in another order here (mono, chunk
    // data, multi-part, container, alpha) than in Record, and they are all bool, so a swapped pair
    // of arguments compiles without complaint.
    void StoreAcquiredDataInfo(uint64_t frameID, uint64_t timestamp, uint64_t width, uint64_t height,
                               uint64_t dataSize, bool mono, bool chunkDataPresent, bool multiPart,
                               bool container, bool alpha);

    int32_t GetTimestampNs(uint64_t& value) const override;
    int32_t GetTimestampRaw(uint64_t& value) const override;
    int32_t GetImgWidth(size_t& value) const override;
    int32_t GetImgHeight(size_t& value) const override;
    int32_t GetImgXOffset(size_t& value) const override;
    int32_t GetImgYOffset(size_t& value) const override;
    int32_t GetImgXPadding(size_t& value) const override;
    int32_t GetImgYPadding(size_t& value) const override;
    int32_t GetImgDeliveredHeight(size_t& value) const override;
    int32_t GetFrameID(uint64_t& value) const override;
    int32_t GetImagePresent(bool& value) const override;
    int32_t GetImageOffset(size_t& value) const override;
    int32_t GetPayloadType(GenTL::PAYLOADTYPE_INFO_IDS& value) const override;
    int32_t GetPixelFormat(uint64_t& value) const override;
    int32_t GetPixelFormatNamespace(GenTL::PIXELFORMAT_NAMESPACE_IDS& value) const override;
    int32_t GetChunkPayloadSize(size_t& value) const override;
    int32_t GetChunkLayoutID(uint64_t& value) const override;
    int32_t GetFileName(std::string& value) const override;
    int32_t GetPixelEndianness(GenTL::PIXELENDIANNESS_IDS& value) const override;
    int32_t GetChunkDataPresent(bool& value) const override;
    void CopyAuxBufferMetadata(GenTLBuffer* auxiliary) override;
    // Record holds plain values and no pointer into the buffer memory, so a resize leaves nothing
    // in it to correct.
    void AdjustResizedAuxBuffer() override {}
    int32_t ParseChunkData(std::vector<GenTL::S_SINGLE_CHUNK_DATA>& chunks) const override;

private:
    // Every field has a default, so the record of a buffer that has not yet received a frame reads
    // as zeros and false, not as leftover memory.
    struct Record
    {
        uint64_t frame_id = 0;
        uint64_t timestamp = 0;
        uint64_t width = 0;
        uint64_t height = 0;
        uint64_t data_size = 0;
        bool mono = false;
        bool alpha = false;
        bool chunk_data_present = false;
        bool multi_part = false;
        bool container = false;
    };
    Record record;
};

class GenTLDataStreamKVC : public GenTLDataStream
{
public:
    // The scene must be a real object by the time PayloadSize, GetFlowSizes or GetFlowTable runs,
    // since they dereference it unchecked. The local device makes it in Connect, so a stream
    // belongs after a successful Connect.
    GenTLDataStreamKVC(const SharedPointer<StreamTagKVC>& tag, const SharedPointer<SharedDeviceInfo>& scene);
    ~GenTLDataStreamKVC() override;

    bool ModifiesPayload() const override { return false; }
    bool KnowsPayloadSize() const override { return true; }
    // Asks the scene on each call and keeps no copy, so the answer follows the scene's current
    // state; a caller that sizes buffers from it must ask again after the scene changes.
    size_t PayloadSize() const override { return static_cast<size_t>(scene->GetPayloadSize()); }
    GenTLBuffer* CreateBuffer(void* base, size_t size, void* userPtr, bool auxiliary) override;
    // Configuring, starting and stopping report success without touching the engine or the queues,
    // so a call to StopStream alone does not end the engine thread.
    int32_t ConfigureStream() override { return 0; }
    bool PrepareBufferForStreaming(GenTLBuffer* buffer) override;
    bool DeconfigureStream() override { return true; }
    int32_t StartStream() override { return 0; }
    bool StopStream() override { return true; }
    void AbortAcquisitionEngine() override;
    void ArmAcquisitionEngine() override;
    void ScheduleBufferForAcquisition(GenTLBuffer* buffer) override;
    int32_t WaitForBuffer(GenTLBuffer*& buffer) override;
    void ReleaseScheduledBuffers(std::vector<GenTLBuffer*>& buffers) override;
    // The requested counter is ignored and the answer is 0 for all of them, so a zero here says
    // nothing about lost or delivered frames.
    uint64_t GetCounterValue(StreamCounter) const override { return 0; }
    int32_t ResetAcquisitionEngine() override;
    void CleanupAcquisitionEngine() override {}
    bool SetAcquisitionEngineThreadPriority(int32_t policy, int32_t priority) override;
    bool GetAcquisitionEngineThreadPriority(int32_t& policy, int32_t& priority) override;

    std::vector<uint64_t> GetFlowSizes() const { return scene->GetFlowSizes(); }
    std::vector<uint64_t> GetFlowTable() const { return scene->GetFlowTable(); }

    void AddCustomRegisters() override;
    using GenTLDataStream::DoReadCustomRegister;
    using GenTLDataStream::DoWriteCustomRegister;
    // The using lines above keep the base class overloads visible; without them, declaring these
    // two would hide every base function of the same name.
    int32_t DoReadCustomRegister(uint32_t id, uint32_t& value) override;
    int32_t DoWriteCustomRegister(uint32_t id, uint32_t value) override;

private:
    void AcqThread();
    // Ends the engine after a buffer it cannot use: the buffer goes back to the input queue, the
    // consumer learns why through the error event and WaitForBuffer reports the failure.
    void FailEngine(GenTLBuffer* buffer, const std::string& why);
    bool StopRequested();

    SharedPointer<StreamTagKVC> tag;
    // The same object the local device gives to its remote device, so both sides work on one
    // state. Holding a reference here keeps it alive after Disconnect has dropped the device's
    // own.
    SharedPointer<SharedDeviceInfo> scene;
    SimpleLock input_lock;
    ConditionVariable output;
    bool stop = false;
    bool failed = false;
    uint8_t colour_index = 0;
    // Both queues hold plain pointers, so removing an entry or destroying a queue frees no buffer.
    std::deque<GenTLBuffer*> input_queue;
    std::deque<GenTLBuffer*> output_queue;
    // Members are destroyed in reverse order, so the engine goes before the lock, flags and queues
    // declared above it. Placed earlier, it would outlast the state its thread works on.
    MemFunThread engine;
};

} // namespace Kelva
} // namespace GenTLCore
