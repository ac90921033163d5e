/*
 * Keeps the state of one acquisition buffer and answers the consumer's queries about its memory,
 * its place in the acquisition cycle and the block it received. Queuing clears the old results;
 * StoreTransferResults or CopyFromAuxBuffer later records new ones and raises new_data. Queries
 * about the block first test ContainsQueryableData, then get the value from the stored results or
 * from getters that subclasses can supply, and hand it to the Report functions, which fill the
 * caller's type, buffer and size. The handle's lock guards the flags and the results, so that a
 * query does not see them half updated. Chunk data is found by walking trailers backwards from the
 * end of the block.
 */
#include "GenTLBuffer.h"

#include "ErrorHandling.h"
#include "GenTLBranding.h"
#include "InfoCommandHandling.h"
#include "MiscUtils.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

using namespace GenTL;

namespace GenTLCore
{

// Shared by all streams in the process. It is atomic so that buffers created in parallel get
// different numbers, and it is incremented before use, so the first number is 1.
std::atomic<uint64_t> buf_inst_counter{0};

namespace
{

// Records the text as the error info and gives the code back, so a caller can record and return an
// error in one statement.
int32_t Fail(int32_t code, const char* text)
{
    SetTLErrorInfo(code, text);
    return code;
}

constexpr const char* no_data_text = "GetBufferInfo: attempt to query data-related info about a buffer which "
                                     "contains no data or is currently owned by the acquisition engine";

// Commands that describe the transferred block; only a buffer the consumer holds answers them.
bool IsDataCommand(int32_t cmd)
{
    // The listed commands are answered from the buffer's own fields or the branding, so they work
    // before any block has arrived. All others count as data commands; a new command that needs no
    // data must be listed here, or GetBufferInfo refuses it while the buffer is empty or queued.
    switch (cmd)
    {
    case BUFFER_INFO_BASE:
    case BUFFER_INFO_SIZE:
    case BUFFER_INFO_USER_PTR:
    case BUFFER_INFO_NEW_DATA:
    case BUFFER_INFO_IS_QUEUED:
    case BUFFER_INFO_IS_ACQUIRING:
    case BUFFER_INFO_TLTYPE:
        return false;
    default:
        return true;
    }
}

// Reads byte by byte, so p needs no alignment and the host's byte order does not matter. The bytes
// 00 00 01 00 give 256 as big-endian and 65536 as little-endian.
uint32_t ReadWord(const uint8_t* p, bool bigEndian)
{
    // Each byte is widened to uint32_t before the shift; otherwise it would be promoted to a
    // signed int, and a top byte of 0x80 or more shifted by 24 would not fit.
    if (bigEndian)
        return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
               static_cast<uint32_t>(p[2]) << 8 | p[3];
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[1]) << 8 | p[0];
}

// Joins a getter to the matching report function. A getter's error code is returned unchanged and
// the caller's type, buffer and size stay untouched. T fixes both the getter's output type and the
// report signature, so the two have to agree.
template <typename T, typename Getter>
int32_t ReportFrom(Getter getter, int32_t (*report)(int32_t*, void*, size_t*, T), int32_t* type, void* buffer,
                   size_t* size)
{
    // Starts at zero, so a getter that succeeds without writing its output gives 0 rather than an
    // indeterminate value.
    T value{};
    const int32_t status = getter(value);
    if (status != GC_ERR_SUCCESS)
        return status;
    return report(type, buffer, size, value);
}

} // namespace

// Common answer of the base class part getters. It is reached when the branding declares
// multi-part support but the buffer class does not override the getter in question.
int32_t HandleUnexpectedMultiPartQuery()
{
    return Fail(GC_ERR_ERROR, "Internal error during multi-part info querying");
}

// Each chunk is its data followed by a trailer, so the walk runs from the end and lists the last
// chunk first. With length 28, the trailer at 20 to 27 holds length 4, giving a chunk at offset
// 16; the trailer at 8 to 15 holds length 8, giving a chunk at offset 0, and the walk ends with
// success.
bool WalkChunkTrailers(const uint8_t* data, size_t length, bool bigEndian,
                       std::vector<S_SINGLE_CHUNK_DATA>& chunks)
{
    // A trailer is two 4-byte words, first the chunk ID and then the length of the data before it.
    constexpr size_t trailer_size = 8;
    size_t pos = length;
    // Success requires landing exactly on 0. A length of 0 succeeds with no chunks, and each pass
    // removes at least 8 bytes, so the loop ends even when chunks have zero length.
    while (pos != 0)
    {
        // Fewer than 8 bytes left over cannot be a trailer, so the layout is broken. The null test
        // sits inside the loop, so null data with length 0 still succeeds.
        if (pos < trailer_size || data == nullptr)
            return false;
        const uint64_t chunkLength = ReadWord(data + pos - 4, bigEndian);
        // The sum is made in 64 bits. In 32 bits a length of 0xFFFFFFFF plus 8 would wrap to 7 and
        // pass. This test also keeps the subtraction below from going under zero.
        if (chunkLength + trailer_size > pos)
            return false;
        const uint64_t chunkId = ReadWord(data + pos - 8, bigEndian);
        pos -= trailer_size + static_cast<size_t>(chunkLength);
        // The offset counts from the start of data. Chunks added before a later failure stay in
        // the vector, so callers must ignore it when the result is false.
        chunks.push_back(
            S_SINGLE_CHUNK_DATA{chunkId, static_cast<ptrdiff_t>(pos), static_cast<size_t>(chunkLength)});
    }
    return true;
}

GenTLBuffer::GenTLBuffer(void* base_, size_t size_, void* userPtr, bool auxiliary_,
                         const SharedPointer<StreamTag>& tag)
    : auxiliary(auxiliary_)
{
    // Without a tag no ID is built and no number is used up.
    if (tag)
    {
        const uint64_t number = ++buf_inst_counter;
        id = BuildBufferID(tag->GetDeviceUniqueString(), tag->GetUniqueString(), static_cast<size_t>(number));
    }
    // Kept for the life of the buffer, so its multi-part behaviour cannot change between two
    // queries.
    multi_part_aware = GetBranding().MultiPartAware();
    // A null base asks the buffer to allocate its own memory. Otherwise the caller's memory is
    // used in place, without a copy, and has to stay valid for as long as the buffer uses it.
    if (base_ == nullptr)
    {
        own_memory.Allocate(size_);
        base = own_memory.Data();
    }
    else
    {
        base = static_cast<uint8_t*>(base_);
    }
    size = size_;
    user_pointer = userPtr;
    // An auxiliary buffer only holds data on its way to another buffer, so it gets no events. For
    // the others, the events are added before the event source is finalized.
    if (!auxiliary)
    {
        AddSharedEvents(true, false, 0);
        FinalizeEventSrc();
    }
}

// Nothing is freed through base, since it may point to the caller's memory; own_memory is
// destroyed as a member.
GenTLBuffer::~GenTLBuffer() = default;

// The ID is the memory address in lowercase hexadecimal without a prefix: base 0x1F40 gives 1f40.
// It changes when ResizeAuxBuffer moves the memory.
std::string GenTLBuffer::GetID() const
{
    // A 64-bit address needs 16 digits and a terminator, so 32 characters are enough.
    char text[32];
    std::snprintf(
        text, sizeof text, "%llx",
        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(static_cast<const void*>(base))));
    return text;
}

// Built in the constructor from the device, the stream and the instance number, so unlike GetID it
// does not depend on the memory address.
std::string GenTLBuffer::GetSimpleID() const
{
    return id;
}

bool GenTLBuffer::IsQueued() const
{
    HandleLockGuard guard(*this);
    return queued;
}

bool GenTLBuffer::HasNewData() const
{
    HandleLockGuard guard(*this);
    return new_data;
}

// Moves the buffer into or out of the queue. Queuing discards the last results so that old data
// cannot be taken for new, while leaving the queue keeps them for the consumer. Results must
// therefore not be stored before a call with true, which would erase them.
void GenTLBuffer::SetQueuedStatus(bool isQueued)
{
    HandleLockGuard guard(*this);
    queued = isQueued;
    if (isQueued)
    {
        new_data = false;
        transfer_results = BufferTransferResults_{};
    }
    // Done in both directions: a change of queue status ends any fill in progress.
    scheduled = false;
}

// Changes only the flag reported as BUFFER_INFO_IS_ACQUIRING; queue status and results stay as
// they are.
void GenTLBuffer::SetScheduledStatus(bool isScheduled)
{
    HandleLockGuard guard(*this);
    scheduled = isScheduled;
}

// Drops the results as queuing does, but leaves queued and scheduled alone.
void GenTLBuffer::ClearTransferResults()
{
    HandleLockGuard guard(*this);
    new_data = false;
    transfer_results = BufferTransferResults_{};
}

// Raises new_data even for an incomplete block; IsComplete in the results tells the two apart. The
// queue status is not changed here.
void GenTLBuffer::StoreTransferResults(const BufferTransferResults_& results)
{
    HandleLockGuard guard(*this);
    new_data = true;
    transfer_results = results;
}

// Returns a copy, so the caller can read it after the lock is released.
BufferTransferResults_ GenTLBuffer::GetTransferResults() const
{
    HandleLockGuard guard(*this);
    return transfer_results;
}

// Delivers a block received in auxiliary memory. With 1200 bytes reported, 1500 in aux and 1000
// here, 1000 bytes are copied, DataSize becomes 1000, and the block is marked incomplete and
// larger than the buffer. Only this buffer is locked, so aux must not change during the call.
void GenTLBuffer::CopyFromAuxBuffer(GenTLBuffer* aux)
{
    // Nothing changes in this case; new_data is not raised either.
    if (aux == nullptr || aux == this)
        return;
    HandleLockGuard guard(*this);
    const BufferTransferResults_ source = aux->transfer_results;
    // Never read past the auxiliary memory, whatever its transport reported.
    uint64_t count = std::min<uint64_t>(source.DataSize, aux->size);
    const bool truncated = source.DataSize > size;
    if (count > size)
        count = size;
    // Skipping an empty copy avoids handing memmove a null pointer, and memmove allows the two
    // areas to overlap.
    if (count > 0)
        std::memmove(base, aux->base, static_cast<size_t>(count));
    // Runs before the results are replaced, so an override still sees this buffer's old results
    // and has to take the new ones from aux.
    CopyAuxBufferMetadata(aux);
    new_data = true;
    transfer_results = source;
    if (truncated)
    {
        // These corrections must follow the full assignment above, which would otherwise overwrite
        // them with the values from aux.
        transfer_results.IsComplete = false;
        transfer_results.IsLargerThanBuffer = true;
        transfer_results.DataSize = size;
        transfer_results.SizeFilled = std::min<uint64_t>(source.SizeFilled, size);
    }
}

// Only grows, and only auxiliary buffers: the memory of others may belong to the consumer. With
// size 4096, a request for 1024 returns true and changes nothing. After real growth, pointers
// taken from the old base must not be used.
bool GenTLBuffer::ResizeAuxBuffer(size_t newSize)
{
    HandleLockGuard guard(*this);
    if (!auxiliary)
        return false;
    if (size >= newSize)
        return true;
    try
    {
        // The old base and size are passed along because base may point to memory that own_memory
        // does not hold. Both fields are updated only after this returns, so if it throws they
        // still describe the old memory.
        own_memory.Grow(newSize, base, size);
        base = own_memory.Data();
        size = newSize;
        // Called last, so that an override sees the new base and size.
        AdjustResizedAuxBuffer();
        return true;
    }
    catch (const std::bad_alloc&)
    {
        // Only a failed allocation becomes false; other exceptions reach the caller.
        return false;
    }
}

int32_t GenTLBuffer::GetBufferInfo(int32_t cmd, int32_t* type, void* buffer, size_t* bufferSize) const
{
    HandleLockGuard guard(*this);
    // Comes before the data check, so a command outside the range is called unknown even on an
    // empty buffer. Adding a command above the current last one means raising this bound.
    if (cmd < 0 || cmd > BUFFER_INFO_CONTAINS_CHUNKDATA)
        return Fail(GC_ERR_NOT_IMPLEMENTED, "GetBufferInfo: unknown buffer info command requested");
    if (!ContainsQueryableData())
    {
        if (IsDataCommand(cmd))
            return Fail(GC_ERR_NOT_AVAILABLE, no_data_text);
        // The new-data flag can be read on an idle buffer without data, but not while the buffer
        // is queued.
        if (cmd == BUFFER_INFO_NEW_DATA && queued)
            return Fail(GC_ERR_NOT_AVAILABLE,
                        "GetBufferInfo: attempt to query new data status for buffer which is "
                        "currently owned by the acquisition engine");
    }
    // A reference is enough because the lock is held until the method returns.
    const BufferTransferResults_& results = transfer_results;
    switch (cmd)
    {
    case BUFFER_INFO_BASE:
        return ReportPtrInfo(type, buffer, bufferSize, base);
    case BUFFER_INFO_SIZE:
        return ReportSizetInfo(type, buffer, bufferSize, size);
    case BUFFER_INFO_USER_PTR:
        return ReportPtrInfo(type, buffer, bufferSize, user_pointer);
    case BUFFER_INFO_TIMESTAMP:
        return ReportFrom<uint64_t>([this](uint64_t& v) { return GetTimestampRaw(v); }, ReportUint64Info,
                                    type, buffer, bufferSize);
    case BUFFER_INFO_NEW_DATA:
        return ReportBool8Info(type, buffer, bufferSize, new_data);
    case BUFFER_INFO_IS_QUEUED:
        return ReportBool8Info(type, buffer, bufferSize, queued);
    case BUFFER_INFO_IS_ACQUIRING:
        return ReportBool8Info(type, buffer, bufferSize, scheduled);
    // The results store completeness, the query asks for the opposite, hence the negation.
    case BUFFER_INFO_IS_INCOMPLETE:
        return ReportBool8Info(type, buffer, bufferSize, !results.IsComplete);
    // Asked from the current branding at each query, unlike the multi-part setting, which is fixed
    // at construction.
    case BUFFER_INFO_TLTYPE:
        return ReportStringInfo(type, buffer, bufferSize, GetBranding().TLTypeName());
    case BUFFER_INFO_SIZE_FILLED:
        return ReportSizetInfo(type, buffer, bufferSize, static_cast<size_t>(results.SizeFilled));
    case BUFFER_INFO_WIDTH:
        return ReportFrom<size_t>([this](size_t& v) { return GetImgWidth(v); }, ReportSizetInfo, type, buffer,
                                  bufferSize);
    case BUFFER_INFO_HEIGHT:
        return ReportFrom<size_t>([this](size_t& v) { return GetImgHeight(v); }, ReportSizetInfo, type,
                                  buffer, bufferSize);
    case BUFFER_INFO_XOFFSET:
        return ReportFrom<size_t>([this](size_t& v) { return GetImgXOffset(v); }, ReportSizetInfo, type,
                                  buffer, bufferSize);
    case BUFFER_INFO_YOFFSET:
        return ReportFrom<size_t>([this](size_t& v) { return GetImgYOffset(v); }, ReportSizetInfo, type,
                                  buffer, bufferSize);
    case BUFFER_INFO_XPADDING:
        return ReportFrom<size_t>([this](size_t& v) { return GetImgXPadding(v); }, ReportSizetInfo, type,
                                  buffer, bufferSize);
    case BUFFER_INFO_YPADDING:
        return ReportFrom<size_t>([this](size_t& v) { return GetImgYPadding(v); }, ReportSizetInfo, type,
                                  buffer, bufferSize);
    case BUFFER_INFO_FRAMEID:
        return ReportFrom<uint64_t>([this](uint64_t& v) { return GetFrameID(v); }, ReportUint64Info, type,
                                    buffer, bufferSize);
    case BUFFER_INFO_IMAGEPRESENT:
        return ReportFrom<bool>([this](bool& v) { return GetImagePresent(v); }, ReportBool8Info, type, buffer,
                                bufferSize);
    case BUFFER_INFO_IMAGEOFFSET:
        return ReportFrom<size_t>([this](size_t& v) { return GetImageOffset(v); }, ReportSizetInfo, type,
                                  buffer, bufferSize);
    case BUFFER_INFO_PAYLOADTYPE:
        return ReportFrom<size_t>(
            [this](size_t& v)
            {
                // The enum goes through uint32_t first, so widening to a 64-bit size_t cannot
                // extend a sign bit. On failure v is still set, but ReportFrom ignores it.
                PAYLOADTYPE_INFO_IDS payload{};
                const int32_t status = GetPayloadType(payload);
                v = static_cast<size_t>(static_cast<uint32_t>(payload));
                return status;
            },
            ReportSizetInfo, type, buffer, bufferSize);
    case BUFFER_INFO_PIXELFORMAT:
        return ReportFrom<uint64_t>([this](uint64_t& v) { return GetPixelFormat(v); }, ReportUint64Info, type,
                                    buffer, bufferSize);
    case BUFFER_INFO_PIXELFORMAT_NAMESPACE:
        return ReportFrom<uint64_t>(
            [this](uint64_t& v)
            {
                PIXELFORMAT_NAMESPACE_IDS ns{};
                const int32_t status = GetPixelFormatNamespace(ns);
                v = static_cast<uint32_t>(ns);
                return status;
            },
            ReportUint64Info, type, buffer, bufferSize);
    case BUFFER_INFO_DELIVERED_IMAGEHEIGHT:
        return ReportFrom<size_t>([this](size_t& v) { return GetImgDeliveredHeight(v); }, ReportSizetInfo,
                                  type, buffer, bufferSize);
    case BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE:
        return ReportFrom<size_t>([this](size_t& v) { return GetChunkPayloadSize(v); }, ReportSizetInfo, type,
                                  buffer, bufferSize);
    case BUFFER_INFO_CHUNKLAYOUTID:
        return ReportFrom<uint64_t>([this](uint64_t& v) { return GetChunkLayoutID(v); }, ReportUint64Info,
                                    type, buffer, bufferSize);
    case BUFFER_INFO_FILENAME:
    {
        // Follows the same order as ReportFrom: a failed getter returns before anything is
        // reported.
        std::string name;
        const int32_t status = GetFileName(name);
        if (status != GC_ERR_SUCCESS)
            return status;
        return ReportStringInfo(type, buffer, bufferSize, name);
    }
    case BUFFER_INFO_PIXEL_ENDIANNESS:
        return ReportFrom<int32_t>(
            [this](int32_t& v)
            {
                // Reported as a signed 32-bit value, unlike the payload type and namespace enums,
                // so the caller's buffer must suit that type.
                PIXELENDIANNESS_IDS endianness{};
                const int32_t status = GetPixelEndianness(endianness);
                v = static_cast<int32_t>(endianness);
                return status;
            },
            ReportInt32Info, type, buffer, bufferSize);
    // After a shortened copy from an auxiliary buffer this is the size of this buffer, not the
    // size the transport reported.
    case BUFFER_INFO_DATA_SIZE:
        return ReportSizetInfo(type, buffer, bufferSize, static_cast<size_t>(results.DataSize));
    case BUFFER_INFO_TIMESTAMP_NS:
        return ReportFrom<uint64_t>([this](uint64_t& v) { return GetTimestampNs(v); }, ReportUint64Info, type,
                                    buffer, bufferSize);
    case BUFFER_INFO_DATA_LARGER_THAN_BUFFER:
        return ReportBool8Info(type, buffer, bufferSize, results.IsLargerThanBuffer);
    case BUFFER_INFO_CONTAINS_CHUNKDATA:
        return ReportFrom<bool>([this](bool& v) { return GetChunkDataPresent(v); }, ReportBool8Info, type,
                                buffer, bufferSize);
    // Catches numbers inside the accepted range that have no case of their own.
    default:
        return Fail(GC_ERR_NOT_IMPLEMENTED, "GetBufferInfo: unknown buffer info command requested");
    }
}

// Meant to be called twice: with null chunks it stores the number of chunks in count, then with an
// array of at least that size it fills it. For three chunks and a count of 2 it returns
// GC_ERR_BUFFER_TOO_SMALL and leaves count at 2, so the needed number has to be asked for with
// null.
int32_t GenTLBuffer::GetBufferChunkData(S_SINGLE_CHUNK_DATA* chunks, size_t* count) const
{
    HandleLockGuard guard(*this);
    if (count == nullptr)
        return Fail(GC_ERR_INVALID_PARAMETER, "GetBufferChunkData: invalid number-of_chunks pointer");
    if (!ContainsQueryableData())
        return Fail(GC_ERR_NOT_AVAILABLE,
                    "GetBufferChunkData: attempt to query data-related info about a buffer "
                    "which contains no data or is currently owned by the acquisition engine");
    bool present = false;
    // Asked before parsing, so a block without chunks gives GC_ERR_NO_DATA instead of a layout
    // error or an empty list.
    int32_t status = GetChunkDataPresent(present);
    if (status != GC_ERR_SUCCESS)
        return status;
    if (!present)
        return Fail(GC_ERR_NO_DATA, "GetBufferChunkData: no valid chunk data in the buffer");
    // Parsed afresh on each call into a local list, so after a parsing failure no partial result
    // reaches the caller.
    std::vector<S_SINGLE_CHUNK_DATA> list;
    status = ParseChunkData(list);
    if (status != GC_ERR_SUCCESS)
        return status;
    if (chunks == nullptr)
    {
        *count = list.size();
        return GC_ERR_SUCCESS;
    }
    if (*count < list.size())
        return Fail(GC_ERR_BUFFER_TOO_SMALL,
                    "GetBufferChunkData: the buffer is not sufficient for the complete chunk data.");
    std::copy(list.begin(), list.end(), chunks);
    *count = list.size();
    return GC_ERR_SUCCESS;
}

// Takes no lock itself and relies on its callers to hold it while it reads the results and the
// memory.
int32_t GenTLBuffer::ParseChunkTrailers(size_t length, bool bigEndian, const char* failure,
                                        std::vector<S_SINGLE_CHUNK_DATA>& chunks) const
{
    // Both limits are needed: size bounds the memory and DataSize bounds what was received. With
    // 4096 bytes of memory and 1000 received, a length of 1200 would fit but would read bytes that
    // are not part of this block.
    if (length > transfer_results.DataSize || length > size)
        return Fail(GC_ERR_ERROR, "GetBufferChunkData: reported chunk data size overflows the buffer");
    if (!WalkChunkTrailers(base, length, bigEndian, chunks))
        return Fail(GC_ERR_PARSING_CHUNK_DATA, failure);
    return GC_ERR_SUCCESS;
}

// GigE Vision stores the trailer words big-endian. The lock is taken here too, so a ParseChunkData
// called from GetBufferChunkData that uses this method takes it twice on the same thread.
int32_t GenTLBuffer::ParseChunkDataGEV(size_t length, std::vector<S_SINGLE_CHUNK_DATA>& chunks) const
{
    HandleLockGuard guard(*this);
    return ParseChunkTrailers(length, true, "GetBufferChunkData: invalid GEV chunk data layout discovered",
                              chunks);
}

// USB3 Vision stores the trailer words little-endian; the walk is otherwise the same as for GEV.
int32_t GenTLBuffer::ParseChunkDataU3V(size_t length, std::vector<S_SINGLE_CHUNK_DATA>& chunks) const
{
    HandleLockGuard guard(*this);
    return ParseChunkTrailers(length, false, "GetBufferChunkData: invalid U3V chunk data layout discovered",
                              chunks);
}

int32_t GenTLBuffer::GetNumBufferParts(uint32_t* count) const
{
    HandleLockGuard guard(*this);
    // Tested first, so without multi-part support the answer is the same whatever the arguments or
    // the buffer state.
    if (!multi_part_aware)
        return Fail(
            GC_ERR_NOT_IMPLEMENTED,
            "GetNumBufferParts: this transport layer implementation does not support multi-part payloads.");
    if (count == nullptr)
        return Fail(GC_ERR_INVALID_PARAMETER, "GetNumBufferParts: invalid number-of-parts pointer");
    if (!ContainsQueryableData())
        return Fail(GC_ERR_NOT_AVAILABLE,
                    "GetNumBufferParts: attempt to query data-related info about a buffer "
                    "which contains no data or is currently owned by the acquisition engine");
    return DoGetNumBufferParts(*count);
}

// Works like GetBufferInfo for a single part, but all commands here need data. The part index is
// passed on without a range check, so each getter override has to reject an index beyond its
// parts.
int32_t GenTLBuffer::GetBufferPartInfo(uint32_t part, int32_t cmd, int32_t* type, void* buffer,
                                       size_t* bufferSize) const
{
    HandleLockGuard guard(*this);
    if (!multi_part_aware)
        return Fail(
            GC_ERR_NOT_IMPLEMENTED,
            "GetBufferPartInfo: this transport layer implementation does not support multi-part payloads.");
    if (!ContainsQueryableData())
        return Fail(GC_ERR_NOT_AVAILABLE,
                    "GetBufferPartInfo: attempt to query data-related info about a buffer "
                    "which contains no data or is currently owned by the acquisition engine");
    switch (cmd)
    {
    case BUFFER_PART_INFO_BASE:
        return ReportFrom<void*>([&](void*& v) { return GetPartBase(part, v); }, ReportPtrInfo, type, buffer,
                                 bufferSize);
    case BUFFER_PART_INFO_DATA_SIZE:
        return ReportFrom<size_t>([&](size_t& v) { return GetPartDataSize(part, v); }, ReportSizetInfo, type,
                                  buffer, bufferSize);
    case BUFFER_PART_INFO_DATA_TYPE:
        return ReportFrom<size_t>(
            [&](size_t& v)
            {
                // As with the payload type, the enum is widened as an unsigned value.
                PARTDATATYPE_IDS dataType{};
                const int32_t status = GetPartDataType(part, dataType);
                v = static_cast<uint32_t>(dataType);
                return status;
            },
            ReportSizetInfo, type, buffer, bufferSize);
    case BUFFER_PART_INFO_DATA_FORMAT:
        return ReportFrom<uint64_t>([&](uint64_t& v) { return GetPartDataFormat(part, v); }, ReportUint64Info,
                                    type, buffer, bufferSize);
    case BUFFER_PART_INFO_DATA_FORMAT_NAMESPACE:
        return ReportFrom<uint64_t>([&](uint64_t& v) { return GetPartDataFormatNamespace(part, v); },
                                    ReportUint64Info, type, buffer, bufferSize);
    case BUFFER_PART_INFO_WIDTH:
        return ReportFrom<size_t>([&](size_t& v) { return GetPartWidth(part, v); }, ReportSizetInfo, type,
                                  buffer, bufferSize);
    case BUFFER_PART_INFO_HEIGHT:
        return ReportFrom<size_t>([&](size_t& v) { return GetPartHeight(part, v); }, ReportSizetInfo, type,
                                  buffer, bufferSize);
    case BUFFER_PART_INFO_XOFFSET:
        return ReportFrom<size_t>([&](size_t& v) { return GetPartXOffset(part, v); }, ReportSizetInfo, type,
                                  buffer, bufferSize);
    case BUFFER_PART_INFO_YOFFSET:
        return ReportFrom<size_t>([&](size_t& v) { return GetPartYOffset(part, v); }, ReportSizetInfo, type,
                                  buffer, bufferSize);
    case BUFFER_PART_INFO_XPADDING:
        return ReportFrom<size_t>([&](size_t& v) { return GetPartXPadding(part, v); }, ReportSizetInfo, type,
                                  buffer, bufferSize);
    case BUFFER_PART_INFO_SOURCE_ID:
        return ReportFrom<uint64_t>([&](uint64_t& v) { return GetPartSourceID(part, v); }, ReportUint64Info,
                                    type, buffer, bufferSize);
    case BUFFER_PART_INFO_DELIVERED_IMAGEHEIGHT:
        return ReportFrom<size_t>([&](size_t& v) { return GetPartDeliveredHeight(part, v); }, ReportSizetInfo,
                                  type, buffer, bufferSize);
    case 3300:
        return ReportFrom<uint64_t>([&](uint64_t& v) { return GetPartRegionID(part, v); }, ReportUint64Info,
                                    type, buffer, bufferSize);
    case 3301:
        return ReportFrom<uint64_t>([&](uint64_t& v) { return GetPartDataPurposeID(part, v); },
                                    ReportUint64Info, type, buffer, bufferSize);
    // Reached only when the buffer holds data; an unknown command on an empty buffer gives
    // GC_ERR_NOT_AVAILABLE from the check above.
    default:
        return Fail(GC_ERR_NOT_IMPLEMENTED, "GetBufferPartInfo: unknown buffer info command requested");
    }
}

// Leaves the count untouched, so the caller of GetNumBufferParts keeps its old value next to the
// error code.
int32_t GenTLBuffer::DoGetNumBufferParts(uint32_t&) const
{
    return HandleUnexpectedMultiPartQuery();
}
// This and the getters below leave their output unwritten; ReportFrom sees the error code and
// reports nothing.
int32_t GenTLBuffer::GetPartBase(uint32_t, void*&) const
{
    return HandleUnexpectedMultiPartQuery();
}
int32_t GenTLBuffer::GetPartDataSize(uint32_t, size_t&) const
{
    return HandleUnexpectedMultiPartQuery();
}
int32_t GenTLBuffer::GetPartDataType(uint32_t, PARTDATATYPE_IDS&) const
{
    return HandleUnexpectedMultiPartQuery();
}
int32_t GenTLBuffer::GetPartDataFormat(uint32_t, uint64_t&) const
{
    return HandleUnexpectedMultiPartQuery();
}
// The namespace is passed as a plain uint64_t, not as the enum that the whole-buffer getter uses,
// so an override converts it itself.
int32_t GenTLBuffer::GetPartDataFormatNamespace(uint32_t, uint64_t&) const
{
    return HandleUnexpectedMultiPartQuery();
}
int32_t GenTLBuffer::GetPartWidth(uint32_t, size_t&) const
{
    return HandleUnexpectedMultiPartQuery();
}
int32_t GenTLBuffer::GetPartHeight(uint32_t, size_t&) const
{
    return HandleUnexpectedMultiPartQuery();
}
int32_t GenTLBuffer::GetPartXOffset(uint32_t, size_t&) const
{
    return HandleUnexpectedMultiPartQuery();
}
int32_t GenTLBuffer::GetPartYOffset(uint32_t, size_t&) const
{
    return HandleUnexpectedMultiPartQuery();
}
int32_t GenTLBuffer::GetPartXPadding(uint32_t, size_t&) const
{
    return HandleUnexpectedMultiPartQuery();
}
int32_t GenTLBuffer::GetPartSourceID(uint32_t, uint64_t&) const
{
    return HandleUnexpectedMultiPartQuery();
}
// A multi-part subclass without such a value still has to override this if it should answer with
// anything other than GC_ERR_ERROR.
int32_t GenTLBuffer::GetPartRegionID(uint32_t, uint64_t&) const
{
    return HandleUnexpectedMultiPartQuery();
}
int32_t GenTLBuffer::GetPartDataPurposeID(uint32_t, uint64_t&) const
{
    return HandleUnexpectedMultiPartQuery();
}
int32_t GenTLBuffer::GetPartDeliveredHeight(uint32_t, size_t&) const
{
    return HandleUnexpectedMultiPartQuery();
}

} // namespace GenTLCore
