#include "TLBuffer.h"

#include "GenTL.h"

#include <GCBase/GCException.h>

namespace Kelva
{

using namespace GenTL;

TLBuffer::TLBuffer(ITLWrapper& wrapper, void* bufferHandle, void* streamHandle,
                   std::shared_ptr<AcquisitionMemory> memory)
    : m_wrapper(wrapper), m_buffer(bufferHandle), m_stream(streamHandle), m_memory(std::move(memory))
{
}

// After the end the producer may have given the handle to a later acquisition's buffer, which
// a live image of that acquisition holds: it is not queued.
void TLBuffer::Requeue()
{
    if (m_memory && !m_memory->TryEnter())
        return;
    struct Leave
    {
        AcquisitionMemory* memory;
        ~Leave()
        {
            if (memory)
                memory->Leave();
        }
    } leave{m_memory.get()};
    m_wrapper.DSQueueBuffer(m_stream, m_buffer);
}

namespace
{
// Inside a read of the acquisition, which keeps its end from taking the buffer back meanwhile.
// The producer refuses the handles of a buffer it took back (or of a closed stream) as invalid;
// its text would name the queueing it checks them with. For the image over the buffer that means
// one thing.
template <typename Query> auto WhileAnnounced(AcquisitionMemory* memory, Query query) -> decltype(query())
{
    const AcquisitionRead read(memory);
    try
    {
        return query();
    }
    catch (const GENICAM_NAMESPACE::InvalidArgumentException&)
    {
        AcquisitionMemory::Refuse();
    }
}
} // namespace

InfoResult TLBuffer::GetInfo(int32_t command) const
{
    return WhileAnnounced(m_memory.get(),
                          [&] { return m_wrapper.DSGetBufferInfo(m_stream, m_buffer, command); });
}

// Fixed-width values are read in one call without allocating: images ask for them every frame.
template <typename T> T TLBuffer::Value(int32_t command, int32_t type, const char* target) const
{
    T value{};
    WhileAnnounced(
        m_memory.get(), [&]
        { m_wrapper.DSGetBufferInfoValue(m_stream, m_buffer, command, type, target, &value, sizeof value); });
    return value;
}

namespace
{
// Info data type and error name of each conversion, as the general conversions check them.
struct InfoToRawPtr
{
    static constexpr int32_t type = INFO_DATATYPE_PTR;
    static constexpr const char* target = "raw ptr";
};
struct InfoToSizet
{
    static constexpr int32_t type = INFO_DATATYPE_SIZET;
    static constexpr const char* target = "Sizet";
};
struct InfoToUint64
{
    static constexpr int32_t type = INFO_DATATYPE_UINT64;
    static constexpr const char* target = "Uint64";
};
struct InfoToInt32
{
    static constexpr int32_t type = INFO_DATATYPE_INT32;
    static constexpr const char* target = "Int32";
};
} // namespace

#define KELVA_BUFFER_GETTER(T, name, command, conversion)                                                    \
    T TLBuffer::name() const { return Value<T>(command, Info##conversion::type, Info##conversion::target); }
#define KELVA_BUFFER_FLAG(name, command)                                                                     \
    bool TLBuffer::name() const { return Value<uint8_t>(command, INFO_DATATYPE_BOOL8, "Bool") != 0; }
#define KELVA_BUFFER_TEXT(name, command)                                                                     \
    std::string TLBuffer::name() const { return m_wrapper.ToString(GetInfo(command)); }

KELVA_BUFFER_GETTER(void*, GetInfoBase, BUFFER_INFO_BASE, ToRawPtr)
KELVA_BUFFER_GETTER(size_t, GetInfoSize, BUFFER_INFO_SIZE, ToSizet)
KELVA_BUFFER_GETTER(void*, GetInfoUserPtr, BUFFER_INFO_USER_PTR, ToRawPtr)
KELVA_BUFFER_GETTER(uint64_t, GetInfoTimestamp, BUFFER_INFO_TIMESTAMP, ToUint64)
KELVA_BUFFER_FLAG(isBufferDataNew, BUFFER_INFO_NEW_DATA)
KELVA_BUFFER_FLAG(isBufferDataIsQueued, BUFFER_INFO_IS_QUEUED)
KELVA_BUFFER_FLAG(isBufferDataIsAcquiring, BUFFER_INFO_IS_ACQUIRING)
KELVA_BUFFER_FLAG(isBufferDataIsIncomplete, BUFFER_INFO_IS_INCOMPLETE)
KELVA_BUFFER_TEXT(GetInfoTLType, BUFFER_INFO_TLTYPE)
KELVA_BUFFER_FLAG(GetInfoIsIncomplete, BUFFER_INFO_IS_INCOMPLETE)
KELVA_BUFFER_GETTER(size_t, GetInfoSizeFilled, BUFFER_INFO_SIZE_FILLED, ToSizet)
KELVA_BUFFER_GETTER(size_t, GetInfoWidth, BUFFER_INFO_WIDTH, ToSizet)
KELVA_BUFFER_GETTER(size_t, GetInfoHeight, BUFFER_INFO_HEIGHT, ToSizet)
KELVA_BUFFER_GETTER(size_t, GetInfoXOffSet, BUFFER_INFO_XOFFSET, ToSizet)
KELVA_BUFFER_GETTER(size_t, GetInfoYOffSet, BUFFER_INFO_YOFFSET, ToSizet)
KELVA_BUFFER_GETTER(size_t, GetInfoXPadding, BUFFER_INFO_XPADDING, ToSizet)
KELVA_BUFFER_GETTER(size_t, GetInfoYPadding, BUFFER_INFO_YPADDING, ToSizet)
KELVA_BUFFER_GETTER(uint64_t, GetInfoFrameID, BUFFER_INFO_FRAMEID, ToUint64)
KELVA_BUFFER_FLAG(isBufferInfoImagePresent, BUFFER_INFO_IMAGEPRESENT)
KELVA_BUFFER_GETTER(size_t, GetInfoImageOffSet, BUFFER_INFO_IMAGEOFFSET, ToSizet)
KELVA_BUFFER_GETTER(size_t, GetInfoPayloadType, BUFFER_INFO_PAYLOADTYPE, ToSizet)
KELVA_BUFFER_GETTER(uint64_t, GetInfoPixelFormat, BUFFER_INFO_PIXELFORMAT, ToUint64)
KELVA_BUFFER_GETTER(uint64_t, GetInfoPixelFormatNamespace, BUFFER_INFO_PIXELFORMAT_NAMESPACE, ToUint64)
KELVA_BUFFER_GETTER(size_t, GetInfoDeliveredImageHeight, BUFFER_INFO_DELIVERED_IMAGEHEIGHT, ToSizet)
KELVA_BUFFER_GETTER(size_t, GetInfoDeliveredChunkPayloadSize, BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE, ToSizet)
KELVA_BUFFER_GETTER(uint64_t, GetInfoChunkLayoutID, BUFFER_INFO_CHUNKLAYOUTID, ToUint64)
KELVA_BUFFER_TEXT(GetInfoFilename, BUFFER_INFO_FILENAME)
KELVA_BUFFER_GETTER(int32_t, GetInfoEndianness, BUFFER_INFO_PIXEL_ENDIANNESS, ToInt32)
KELVA_BUFFER_GETTER(size_t, GetInfoDataSize, BUFFER_INFO_DATA_SIZE, ToSizet)
KELVA_BUFFER_GETTER(uint64_t, GetInfoTimestampNS, BUFFER_INFO_TIMESTAMP_NS, ToUint64)
KELVA_BUFFER_FLAG(isBufferInfoDataLargerThanBuffer, BUFFER_INFO_DATA_LARGER_THAN_BUFFER)
KELVA_BUFFER_FLAG(isBufferInfContainsChunkData, BUFFER_INFO_CONTAINS_CHUNKDATA)
KELVA_BUFFER_FLAG(HasChunkData, BUFFER_INFO_CONTAINS_CHUNKDATA)

#undef KELVA_BUFFER_GETTER
#undef KELVA_BUFFER_FLAG
#undef KELVA_BUFFER_TEXT

} // namespace Kelva
