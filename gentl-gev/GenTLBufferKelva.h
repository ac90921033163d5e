// A buffer of a GigE Vision data stream: the description of the image block the engine stored in
// it, and its chunks (GigE Vision layout only).
#pragma once

#include "GenTLBuffer.h"
#include "SyncObjects.h"

#include <cstdint>

namespace GenTLCore
{
namespace Kelva
{

struct AcquiredDataInfo
{
    uint64_t frame_id = 0;
    uint64_t timestamp = 0;
    uint64_t pixel_format = 0;
    uint32_t height = 0;
    uint32_t width = 0;
    uint32_t x_offset = 0;
    uint32_t y_offset = 0;
    uint16_t x_padding = 0;
    uint16_t y_padding = 0;
    GenTL::PAYLOADTYPE_INFO_IDS payload_type = GenTL::PAYLOAD_TYPE_UNKNOWN;
    bool chunk_data_present = false;
    uint64_t chunk_data_length = 0;
    uint32_t chunk_layout_id = 0;
    bool multi_part = false;
    // Camera ticks per second; 0 when the camera reports none (a tick is then taken as 10 ns).
    uint64_t tick_frequency = 0;
};

// Nanoseconds of a camera timestamp at the given tick frequency, without overflow.
uint64_t TicksToNanoseconds(uint64_t ticks, uint64_t frequency);

class GenTLBufferKelva : public GenTLBuffer
{
public:
    GenTLBufferKelva(void* base, size_t size, void* userPtr, bool auxiliary, const SharedPointer<StreamTag>& tag);
    ~GenTLBufferKelva() override;

    // Called by the engine while the buffer is scheduled, before the transfer results.
    void StoreAcquiredDataInfo(const AcquiredDataInfo& info);
    const AcquiredDataInfo& GetAcquiredDataInfo() const { return data; }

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
    void CopyAuxBufferMetadata(GenTLBuffer* source) override;
    void AdjustResizedAuxBuffer() override {}
    int32_t ParseChunkData(std::vector<GenTL::S_SINGLE_CHUNK_DATA>& chunks) const override;

private:
    AcquiredDataInfo data;
    mutable SimpleLock chunk_lock;
};

} // namespace Kelva
} // namespace GenTLCore
