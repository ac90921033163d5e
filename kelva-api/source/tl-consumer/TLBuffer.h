// TLBuffer: one delivered acquisition buffer (stream and buffer handles) with a getter per
// GenTL buffer information command. It owns neither the buffer nor its memory.
#pragma once

#include "AcquisitionMemory.h"
#include "ITLWrapper.h"

#include <memory>
#include <string>

namespace Kelva
{

class TLBuffer
{
public:
    // `memory`: the acquisition that delivered the buffer; once it ended, every query is refused
    // and the requeue does nothing, whatever the producer now holds at the handle.
    TLBuffer(ITLWrapper& wrapper, void* bufferHandle, void* streamHandle,
             std::shared_ptr<AcquisitionMemory> memory = nullptr);

    void* GetHandle() const { return m_buffer; }
    void* GetStreamHandle() const { return m_stream; }
    // Gives the buffer back to its acquisition; nothing once that ended.
    void Requeue();
    // Null for a buffer of no acquisition.
    AcquisitionMemory* Memory() const { return m_memory.get(); }
    InfoResult GetInfo(int32_t command) const;

    void* GetInfoBase() const;
    size_t GetInfoSize() const;
    void* GetInfoUserPtr() const;
    uint64_t GetInfoTimestamp() const;
    bool isBufferDataNew() const;
    bool isBufferDataIsQueued() const;
    bool isBufferDataIsAcquiring() const;
    bool isBufferDataIsIncomplete() const;
    std::string GetInfoTLType() const;
    bool GetInfoIsIncomplete() const;
    size_t GetInfoSizeFilled() const;
    size_t GetInfoWidth() const;
    size_t GetInfoHeight() const;
    size_t GetInfoXOffSet() const;
    size_t GetInfoYOffSet() const;
    size_t GetInfoXPadding() const;
    size_t GetInfoYPadding() const;
    uint64_t GetInfoFrameID() const;
    bool isBufferInfoImagePresent() const;
    size_t GetInfoImageOffSet() const;
    size_t GetInfoPayloadType() const;
    uint64_t GetInfoPixelFormat() const;
    uint64_t GetInfoPixelFormatNamespace() const;
    size_t GetInfoDeliveredImageHeight() const;
    size_t GetInfoDeliveredChunkPayloadSize() const;
    uint64_t GetInfoChunkLayoutID() const;
    std::string GetInfoFilename() const;
    int32_t GetInfoEndianness() const;
    size_t GetInfoDataSize() const;
    uint64_t GetInfoTimestampNS() const;
    bool isBufferInfoDataLargerThanBuffer() const;
    bool isBufferInfContainsChunkData() const;
    bool HasChunkData() const;

private:
    template <typename T> T Value(int32_t command, int32_t type, const char* target) const;

    ITLWrapper& m_wrapper;
    void* m_buffer;
    void* m_stream;
    std::shared_ptr<AcquisitionMemory> m_memory;
};

} // namespace Kelva
