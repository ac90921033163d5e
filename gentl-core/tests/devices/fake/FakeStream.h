// In-memory camera stream: buffers handed to it wait in a queue; Produce() turns the oldest
// one into a numbered frame (the frame number in the first 8 bytes, little-endian), or counts
// an underrun when none waits. Free-run mode produces frames on its own thread.
#pragma once

#include "GenTLDataStream.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace FakeTL
{

// Identity of one fake stream. The info text is built from the stream's own string alone, so "S0"
// on two cameras reads the same there and only the device string tells the two apart.
class FakeStreamTag : public GenTLCore::StreamTag
{
public:
    FakeStreamTag(std::string device_, std::string unique_) : device(std::move(device_)), unique(std::move(unique_)) {}
    std::string GetDeviceUniqueString() const override { return device; }
    std::string GetUniqueString() const override { return unique; }
    std::string GetInfoString() const override { return "Fake stream " + unique; }

private:
    std::string device;
    std::string unique;
};

// Describes its memory as an image 8 bytes wide whose height follows from the buffer size. The
// frame number is the one piece of state it adds to the base class; both timestamps and the frame
// ID are derived from it.
class FakeBuffer : public GenTLCore::GenTLBuffer
{
public:
    using GenTLBuffer::GenTLBuffer;

    // Scaled from the frame number, so a test can predict it: frame 3 answers 3000 here and 3 as
    // the raw timestamp.
    int32_t GetTimestampNs(uint64_t& value) const override { value = frame * 1000; return 0; }
    int32_t GetTimestampRaw(uint64_t& value) const override { value = frame; return 0; }
    int32_t GetImgWidth(size_t& value) const override { value = 8; return 0; }
    // Integer division drops a partial last row: 64 bytes give 8 rows, and so do 70. The size is
    // that of the buffer, not of the data received.
    int32_t GetImgHeight(size_t& value) const override { value = GetSize() / 8; return 0; }
    int32_t GetImgXOffset(size_t& value) const override { value = 0; return 0; }
    int32_t GetImgYOffset(size_t& value) const override { value = 0; return 0; }
    int32_t GetImgXPadding(size_t& value) const override { value = 0; return 0; }
    int32_t GetImgYPadding(size_t& value) const override { value = 0; return 0; }
    // Same value as the full height, so a short transfer does not show up here.
    int32_t GetImgDeliveredHeight(size_t& value) const override { value = GetSize() / 8; return 0; }
    int32_t GetFrameID(uint64_t& value) const override { value = frame; return 0; }
    int32_t GetImagePresent(bool& value) const override { value = true; return 0; }
    int32_t GetImageOffset(size_t& value) const override { value = 0; return 0; }
    int32_t GetPayloadType(GenTL::PAYLOADTYPE_INFO_IDS& value) const override
    {
        value = GenTL::PAYLOAD_TYPE_IMAGE;
        return 0;
    }
    int32_t GetPixelFormat(uint64_t& value) const override { value = 0x01080001; return 0; }
    int32_t GetPixelFormatNamespace(GenTL::PIXELFORMAT_NAMESPACE_IDS& value) const override
    {
        value = GenTL::PIXELFORMAT_NAMESPACE_PFNC_32BIT;
        return 0;
    }
    int32_t GetChunkPayloadSize(size_t& value) const override { value = 0; return 0; }
    int32_t GetChunkLayoutID(uint64_t& value) const override { value = 0; return 0; }
    int32_t GetFileName(std::string& value) const override { value.clear(); return 0; }
    int32_t GetPixelEndianness(GenTL::PIXELENDIANNESS_IDS& value) const override
    {
        value = GenTL::PIXELENDIANNESS_LITTLE;
        return 0;
    }
    int32_t GetChunkDataPresent(bool& value) const override { value = false; return 0; }
    void CopyAuxBufferMetadata(GenTLBuffer* aux) override
    {
        // The cast yields null for a null or foreign buffer, and the frame number then stays as it
        // was. The explicit load() is needed because one atomic cannot be assigned from another.
        // The remaining metadata needs no copy, being constant or taken from this buffer's own
        // size.
        if (auto* source = dynamic_cast<FakeBuffer*>(aux))
            frame = source->frame.load();
    }
    void AdjustResizedAuxBuffer() override {}
    int32_t ParseChunkData(std::vector<GenTL::S_SINGLE_CHUNK_DATA>& chunks) const override
    {
        // Takes the trailers in the little-endian USB3 Vision form and passes the whole received
        // length as the parse length.
        return ParseChunkDataU3V(static_cast<size_t>(GetRealDataLength()), chunks);
    }

    // Stays 0 until a number is stored or copied in. Atomic so that a getter can read it on one
    // thread while another thread writes it.
    std::atomic<uint64_t> frame{0};
};

// Knobs a test sets before it drives the stream.
struct FakeStreamSettings
{
    bool modifies_payload = false;
    bool knows_payload = false;
    size_t payload_size = 0;
    size_t frame_size = 64;
    // ConfigureStream returns this unchanged, so a test picks the exact error code; 0 means
    // success.
    int32_t configure_result = 0;
    int32_t start_result = 0;
    int32_t reset_result = 0;
    bool refuse_aux_prepare = false;
    bool refuse_thread_start = false;
    bool free_run = false;
};

// The hooks answered inline read nothing but settings, which has no lock of its own. Change it
// before other threads drive the stream.
class FakeDataStream : public GenTLCore::GenTLDataStream
{
public:
    // The settings are copied. Later edits to the caller's struct do not reach this stream; a test
    // that wants to change an existing stream goes through its public settings member.
    FakeDataStream(const GenTLCore::SharedPointer<GenTLCore::StreamTag>& tag, const FakeStreamSettings& settings_)
        : GenTLDataStream(tag), settings(settings_)
    {
    }
    ~FakeDataStream() override;

    bool ModifiesPayload() const override { return settings.modifies_payload; }
    bool KnowsPayloadSize() const override { return settings.knows_payload; }
    // Answers payload_size whatever knows_payload says, so a test that simulates a known payload
    // has to set both.
    size_t PayloadSize() const override { return settings.payload_size; }
    GenTLCore::GenTLBuffer* CreateBuffer(void* base, size_t size, void* userPtr, bool auxiliary) override;
    int32_t ConfigureStream() override { return settings.configure_result; }
    bool PrepareBufferForStreaming(GenTLCore::GenTLBuffer* buffer) override
    {
        // Refuses only when the buffer is auxiliary and the switch is on; regular buffers pass
        // with either setting.
        return !(buffer->IsAuxiliary() && settings.refuse_aux_prepare);
    }
    bool DeconfigureStream() override { return true; }
    int32_t StartStream() override;
    bool StopStream() override;
    void AbortAcquisitionEngine() override;
    void ArmAcquisitionEngine() override;
    void ScheduleBufferForAcquisition(GenTLCore::GenTLBuffer* buffer) override;
    int32_t WaitForBuffer(GenTLCore::GenTLBuffer*& buffer) override;
    void ReleaseScheduledBuffers(std::vector<GenTLCore::GenTLBuffer*>& buffers) override;
    uint64_t GetCounterValue(StreamCounter counter) const override;
    int32_t ResetAcquisitionEngine() override;
    void CleanupAcquisitionEngine() override;

    // Camera side, callable from any thread. Returns the number of frames that found a buffer.
    size_t Produce(size_t frames);
    // The next WaitForBuffer answers this status once (2 failure, 7 unknown).
    void InjectWaitStatus(int32_t status);
    size_t ScheduledCount() const;
    bool IsStreaming() const;
    int StopStreamCalls() const { return stop_calls.load(); }

    FakeStreamSettings settings;

protected:
    bool StartDeliveryThread() override
    {
        // The switch is tested first, so a refused start does not reach the base class and no
        // thread is created there.
        return !settings.refuse_thread_start && GenTLDataStream::StartDeliveryThread();
    }

private:
    void StopFreeRun();

    // Mutable so that const members can lock it.
    mutable std::mutex mutex;
    std::condition_variable changed;
    // Plain pointers: removing an entry from either queue, or destroying the queue, does not free
    // the buffer.
    std::deque<GenTLCore::GenTLBuffer*> scheduled;
    std::deque<GenTLCore::GenTLBuffer*> filled;
    bool aborted = false;
    bool streaming = false;
    int32_t injected_status = 0;
    uint64_t next_frame = 1;
    std::atomic<uint64_t> frames_started{0};
    std::atomic<uint64_t> underruns{0};
    std::atomic<int> stop_calls{0};
    std::atomic<bool> free_running{false};
    // Has to be joined before the stream is destroyed, because destroying a std::thread that is
    // still joinable ends the program.
    std::thread free_runner;
};

} // namespace FakeTL
