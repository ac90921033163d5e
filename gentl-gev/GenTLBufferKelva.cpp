/*
 * Answers buffer information queries from one acquisition record kept beside the image memory.
 * StoreAcquiredDataInfo sets the record, or CopyAuxBufferMetadata takes it from another buffer,
 * and the getters then copy out single fields, so they describe the last record stored. Some
 * answers are constants or fixed errors that do not depend on the record. Chunk parsing uses the
 * record's chunk length and runs under a lock.
 */
#include "GenTLBufferKelva.h"

#include "ErrorHandling.h"

namespace GenTLCore
{
namespace Kelva
{

using namespace GenTL;

uint64_t TicksToNanoseconds(uint64_t ticks, uint64_t frequency)
{
    // Without a known frequency a tick counts as 10 ns, which is a 100 MHz clock; this also avoids
    // dividing by zero.
    if (frequency == 0)
        return ticks * 10u;
    // The product needs 128 bits: in 64 it would overflow beyond about 18.4 billion ticks.
    // Multiplying before dividing keeps the precision, so 125 ticks at 125000000 Hz give exactly
    // 1000 ns.
    const unsigned __int128 ns = static_cast<unsigned __int128>(ticks) * 1000000000u / frequency;
    // Saturates instead of wrapping: 20 billion ticks at 1 Hz would exceed the 64-bit range and
    // give UINT64_MAX.
    return ns > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(ns);
}

GenTLBufferKelva::GenTLBufferKelva(void* base, size_t size, void* userPtr, bool auxiliary,
                                   const SharedPointer<StreamTag>& tag)
    : GenTLBuffer(base, size, userPtr, auxiliary, tag)
{
}

GenTLBufferKelva::~GenTLBufferKelva() = default;

void GenTLBufferKelva::StoreAcquiredDataInfo(const AcquiredDataInfo& info)
{
    // Replaces the whole record, so no value of an earlier frame survives.
    data = info;
}

int32_t GenTLBufferKelva::GetTimestampNs(uint64_t& value) const
{
    // The frequency is stored with the timestamp, so the conversion uses the one recorded for this
    // frame.
    value = TicksToNanoseconds(data.timestamp, data.tick_frequency);
    return GC_ERR_SUCCESS;
}

int32_t GenTLBufferKelva::GetTimestampRaw(uint64_t& value) const
{
    value = data.timestamp;
    return GC_ERR_SUCCESS;
}

int32_t GenTLBufferKelva::GetImgWidth(size_t& value) const
{
    value = data.width;
    return GC_ERR_SUCCESS;
}

int32_t GenTLBufferKelva::GetImgHeight(size_t& value) const
{
    value = data.height;
    return GC_ERR_SUCCESS;
}

int32_t GenTLBufferKelva::GetImgXOffset(size_t& value) const
{
    value = data.x_offset;
    return GC_ERR_SUCCESS;
}

int32_t GenTLBufferKelva::GetImgYOffset(size_t& value) const
{
    value = data.y_offset;
    return GC_ERR_SUCCESS;
}

int32_t GenTLBufferKelva::GetImgXPadding(size_t& value) const
{
    value = data.x_padding;
    return GC_ERR_SUCCESS;
}

int32_t GenTLBufferKelva::GetImgYPadding(size_t& value) const
{
    value = data.y_padding;
    return GC_ERR_SUCCESS;
}

int32_t GenTLBufferKelva::GetImgDeliveredHeight(size_t& value) const
{
    // Comes from the same field as GetImgHeight, so the two answers are always equal.
    value = data.height;
    return GC_ERR_SUCCESS;
}

int32_t GenTLBufferKelva::GetFrameID(uint64_t& value) const
{
    value = data.frame_id;
    return GC_ERR_SUCCESS;
}

int32_t GenTLBufferKelva::GetImagePresent(bool& value) const
{
    value = true;
    return GC_ERR_SUCCESS;
}

int32_t GenTLBufferKelva::GetImageOffset(size_t& value) const
{
    // Image data starts at the buffer's base address.
    value = 0;
    return GC_ERR_SUCCESS;
}

int32_t GenTLBufferKelva::GetPayloadType(PAYLOADTYPE_INFO_IDS& value) const
{
    value = data.payload_type;
    return GC_ERR_SUCCESS;
}

int32_t GenTLBufferKelva::GetPixelFormat(uint64_t& value) const
{
    value = data.pixel_format;
    return GC_ERR_SUCCESS;
}

int32_t GenTLBufferKelva::GetPixelFormatNamespace(PIXELFORMAT_NAMESPACE_IDS& value) const
{
    value = PIXELFORMAT_NAMESPACE_PFNC_32BIT;
    return GC_ERR_SUCCESS;
}

int32_t GenTLBufferKelva::GetChunkPayloadSize(size_t& value) const
{
    // Without chunk data this is an error rather than a size of 0, and value is left unchanged.
    if (!data.chunk_data_present)
        return RecordError(GC_ERR_NOT_AVAILABLE,
                           "GetBufferInfo: chunk payload size available only for chunk-based payload types");
    value = static_cast<size_t>(data.chunk_data_length);
    return GC_ERR_SUCCESS;
}

int32_t GenTLBufferKelva::GetChunkLayoutID(uint64_t&) const
{
    return RecordError(GC_ERR_NOT_AVAILABLE, "GetBufferInfo: chunk layout ID not supported by the device");
}

int32_t GenTLBufferKelva::GetFileName(std::string&) const
{
    return RecordError(GC_ERR_NOT_AVAILABLE, "GetBufferInfo: file payload not supported by this implementation");
}

int32_t GenTLBufferKelva::GetPixelEndianness(PIXELENDIANNESS_IDS& value) const
{
    value = PIXELENDIANNESS_LITTLE;
    return GC_ERR_SUCCESS;
}

int32_t GenTLBufferKelva::GetChunkDataPresent(bool& value) const
{
    value = data.chunk_data_present;
    return GC_ERR_SUCCESS;
}

void GenTLBufferKelva::CopyAuxBufferMetadata(GenTLBuffer* source)
{
    // Copies the record only, not the image bytes. A null source or a buffer of another class
    // leaves this record as it was.
    if (auto* gev = dynamic_cast<GenTLBufferKelva*>(source))
        data = gev->data;
}

int32_t GenTLBufferKelva::ParseChunkData(std::vector<S_SINGLE_CHUNK_DATA>& chunks) const
{
    // A GigE Vision stream carries the GigE Vision chunk layout only: a trailer that does not
    // walk is a layout error, never read again under another byte order.
    SimpleLockGuard guard(chunk_lock);
    // The length is the one GetChunkPayloadSize reports. The lock is held until the walk has
    // returned, so concurrent calls on one buffer run one after another.
    return ParseChunkDataGEV(static_cast<size_t>(data.chunk_data_length), chunks);
}

} // namespace Kelva
} // namespace GenTLCore
