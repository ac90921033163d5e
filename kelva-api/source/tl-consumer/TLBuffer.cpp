#include "TLBuffer.h"

#include "GenTL.h"

namespace Kelva
{

using namespace GenTL;

TLBuffer::TLBuffer(ITLWrapper& wrapper, void* bufferHandle, void* streamHandle)
    : m_wrapper(wrapper), m_buffer(bufferHandle), m_stream(streamHandle)
{
}

void TLBuffer::Requeue()
{
    m_wrapper.DSQueueBuffer(m_stream, m_buffer);
}

InfoResult TLBuffer::GetInfo(int32_t command) const
{
    return m_wrapper.DSGetBufferInfo(m_stream, m_buffer, command);
}

#define KELVA_BUFFER_GETTER(type, name, command, conversion)                                                 \
    type TLBuffer::name() const { return m_wrapper.conversion(GetInfo(command)); }

KELVA_BUFFER_GETTER(void*, GetInfoBase, BUFFER_INFO_BASE, ToRawPtr)
KELVA_BUFFER_GETTER(size_t, GetInfoSize, BUFFER_INFO_SIZE, ToSizet)
KELVA_BUFFER_GETTER(void*, GetInfoUserPtr, BUFFER_INFO_USER_PTR, ToRawPtr)
KELVA_BUFFER_GETTER(uint64_t, GetInfoTimestamp, BUFFER_INFO_TIMESTAMP, ToUint64)
KELVA_BUFFER_GETTER(bool, isBufferDataNew, BUFFER_INFO_NEW_DATA, ToBool)
KELVA_BUFFER_GETTER(bool, isBufferDataIsQueued, BUFFER_INFO_IS_QUEUED, ToBool)
KELVA_BUFFER_GETTER(bool, isBufferDataIsAcquiring, BUFFER_INFO_IS_ACQUIRING, ToBool)
KELVA_BUFFER_GETTER(bool, isBufferDataIsIncomplete, BUFFER_INFO_IS_INCOMPLETE, ToBool)
KELVA_BUFFER_GETTER(std::string, GetInfoTLType, BUFFER_INFO_TLTYPE, ToString)
KELVA_BUFFER_GETTER(bool, GetInfoIsIncomplete, BUFFER_INFO_IS_INCOMPLETE, ToBool)
KELVA_BUFFER_GETTER(size_t, GetInfoSizeFilled, BUFFER_INFO_SIZE_FILLED, ToSizet)
KELVA_BUFFER_GETTER(size_t, GetInfoWidth, BUFFER_INFO_WIDTH, ToSizet)
KELVA_BUFFER_GETTER(size_t, GetInfoHeight, BUFFER_INFO_HEIGHT, ToSizet)
KELVA_BUFFER_GETTER(size_t, GetInfoXOffSet, BUFFER_INFO_XOFFSET, ToSizet)
KELVA_BUFFER_GETTER(size_t, GetInfoYOffSet, BUFFER_INFO_YOFFSET, ToSizet)
KELVA_BUFFER_GETTER(size_t, GetInfoXPadding, BUFFER_INFO_XPADDING, ToSizet)
KELVA_BUFFER_GETTER(size_t, GetInfoYPadding, BUFFER_INFO_YPADDING, ToSizet)
KELVA_BUFFER_GETTER(uint64_t, GetInfoFrameID, BUFFER_INFO_FRAMEID, ToUint64)
KELVA_BUFFER_GETTER(bool, isBufferInfoImagePresent, BUFFER_INFO_IMAGEPRESENT, ToBool)
KELVA_BUFFER_GETTER(size_t, GetInfoImageOffSet, BUFFER_INFO_IMAGEOFFSET, ToSizet)
KELVA_BUFFER_GETTER(size_t, GetInfoPayloadType, BUFFER_INFO_PAYLOADTYPE, ToSizet)
KELVA_BUFFER_GETTER(uint64_t, GetInfoPixelFormat, BUFFER_INFO_PIXELFORMAT, ToUint64)
KELVA_BUFFER_GETTER(uint64_t, GetInfoPixelFormatNamespace, BUFFER_INFO_PIXELFORMAT_NAMESPACE, ToUint64)
KELVA_BUFFER_GETTER(size_t, GetInfoDeliveredImageHeight, BUFFER_INFO_DELIVERED_IMAGEHEIGHT, ToSizet)
KELVA_BUFFER_GETTER(size_t, GetInfoDeliveredChunkPayloadSize, BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE, ToSizet)
KELVA_BUFFER_GETTER(uint64_t, GetInfoChunkLayoutID, BUFFER_INFO_CHUNKLAYOUTID, ToUint64)
KELVA_BUFFER_GETTER(std::string, GetInfoFilename, BUFFER_INFO_FILENAME, ToString)
KELVA_BUFFER_GETTER(int32_t, GetInfoEndianness, BUFFER_INFO_PIXEL_ENDIANNESS, ToInt32)
KELVA_BUFFER_GETTER(size_t, GetInfoDataSize, BUFFER_INFO_DATA_SIZE, ToSizet)
KELVA_BUFFER_GETTER(uint64_t, GetInfoTimestampNS, BUFFER_INFO_TIMESTAMP_NS, ToUint64)
KELVA_BUFFER_GETTER(bool, isBufferInfoDataLargerThanBuffer, BUFFER_INFO_DATA_LARGER_THAN_BUFFER, ToBool)
KELVA_BUFFER_GETTER(bool, isBufferInfContainsChunkData, BUFFER_INFO_CONTAINS_CHUNKDATA, ToBool)
KELVA_BUFFER_GETTER(bool, HasChunkData, BUFFER_INFO_CONTAINS_CHUNKDATA, ToBool)

#undef KELVA_BUFFER_GETTER

} // namespace Kelva
