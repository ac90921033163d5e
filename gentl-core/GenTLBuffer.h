// Buffer module: the memory behind a GenTL buffer handle (the consumer's or its own), its place in
// the acquisition cycle, the results of the last transfer, the buffer queries, and the chunk
// trailer walkers the transport bindings use.
#pragma once

#include "BufferMemory.h"
#include "GenTL.h"
#include "GenTLModule.h"
#include "TransportTags.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace GenTLCore
{

// What a transport reports when a transfer into a buffer ends.
struct BufferTransferResults_
{
    uint64_t SizeFilled = 0;
    uint64_t DataSize = 0; // also the bound of chunk parsing
    bool IsComplete = false;
    bool IsLargerThanBuffer = false;
};

// Process-wide number of buffers built with a stream tag; the new value numbers the buffer.
extern std::atomic<uint64_t> buf_inst_counter;

int32_t HandleUnexpectedMultiPartQuery();

// Walks chunk trailers backwards from `length` over `data`: each chunk is its bytes followed by
// an 8-byte trailer {id, length}, big-endian for GigE Vision, little-endian for USB3 Vision.
// Every length is checked against the bytes before its trailer, so a bad trailer ends the walk
// with false and nothing is read outside [data, data + length).
bool WalkChunkTrailers(const uint8_t* data, size_t length, bool bigEndian,
                       std::vector<GenTL::S_SINGLE_CHUNK_DATA>& chunks);

class GenTLBuffer : public GenTLModule
{
public:
    GenTLBuffer(void* base, size_t size, void* userPtr, bool auxiliary, const SharedPointer<StreamTag>& tag);
    ~GenTLBuffer() override;

    std::string GetID() const override;
    std::string GetSimpleID() const override;
    bool PortImplemented() const override { return false; }
    std::string GetModuleName() const override { return "TLBuffer"; }
    std::string GetPortName() const override { return "BufferPort"; }

    // Block description, filled by the transport's buffer classes.
    virtual int32_t GetTimestampNs(uint64_t& value) const = 0;
    virtual int32_t GetTimestampRaw(uint64_t& value) const = 0;
    virtual int32_t GetImgWidth(size_t& value) const = 0;
    virtual int32_t GetImgHeight(size_t& value) const = 0;
    virtual int32_t GetImgXOffset(size_t& value) const = 0;
    virtual int32_t GetImgYOffset(size_t& value) const = 0;
    virtual int32_t GetImgXPadding(size_t& value) const = 0;
    virtual int32_t GetImgYPadding(size_t& value) const = 0;
    virtual int32_t GetImgDeliveredHeight(size_t& value) const = 0;
    virtual int32_t GetFrameID(uint64_t& value) const = 0;
    virtual int32_t GetImagePresent(bool& value) const = 0;
    virtual int32_t GetImageOffset(size_t& value) const = 0;
    virtual int32_t GetPayloadType(GenTL::PAYLOADTYPE_INFO_IDS& value) const = 0;
    virtual int32_t GetPixelFormat(uint64_t& value) const = 0;
    virtual int32_t GetPixelFormatNamespace(GenTL::PIXELFORMAT_NAMESPACE_IDS& value) const = 0;
    virtual int32_t GetChunkPayloadSize(size_t& value) const = 0;
    virtual int32_t GetChunkLayoutID(uint64_t& value) const = 0;
    virtual int32_t GetFileName(std::string& value) const = 0;
    virtual int32_t GetPixelEndianness(GenTL::PIXELENDIANNESS_IDS& value) const = 0;
    virtual int32_t GetChunkDataPresent(bool& value) const = 0;

    // Multi-part slots; not overridden by a single-part transport.
    virtual int32_t DoGetNumBufferParts(uint32_t& count) const;
    virtual int32_t GetPartBase(uint32_t part, void*& value) const;
    virtual int32_t GetPartDataSize(uint32_t part, size_t& value) const;
    virtual int32_t GetPartDataType(uint32_t part, GenTL::PARTDATATYPE_IDS& value) const;
    virtual int32_t GetPartDataFormat(uint32_t part, uint64_t& value) const;
    virtual int32_t GetPartDataFormatNamespace(uint32_t part, uint64_t& value) const;
    virtual int32_t GetPartWidth(uint32_t part, size_t& value) const;
    virtual int32_t GetPartHeight(uint32_t part, size_t& value) const;
    virtual int32_t GetPartXOffset(uint32_t part, size_t& value) const;
    virtual int32_t GetPartYOffset(uint32_t part, size_t& value) const;
    virtual int32_t GetPartXPadding(uint32_t part, size_t& value) const;
    virtual int32_t GetPartSourceID(uint32_t part, uint64_t& value) const;
    virtual int32_t GetPartRegionID(uint32_t part, uint64_t& value) const;
    virtual int32_t GetPartDataPurposeID(uint32_t part, uint64_t& value) const;
    virtual int32_t GetPartDeliveredHeight(uint32_t part, size_t& value) const;

    virtual void CopyAuxBufferMetadata(GenTLBuffer* auxiliary) = 0;
    virtual void AdjustResizedAuxBuffer() = 0;
    virtual int32_t ParseChunkData(std::vector<GenTL::S_SINGLE_CHUNK_DATA>& chunks) const = 0;

    void* GetBasePtr() { return base; }
    const void* GetBasePtr() const { return base; }
    size_t GetSize() const { return size; }
    void* GetUserPtr() const { return user_pointer; }
    uint64_t GetRealDataLength() const { return transfer_results.DataSize; }
    bool IsAuxiliary() const { return auxiliary; }
    bool HasOwnAllocatedMemory() const { return !own_memory.Empty(); }
    bool IsQueued() const;
    bool HasNewData() const;
    // Holds new data and the consumer has taken it from the output queue.
    bool ContainsQueryableData() const { return new_data && !queued; }

    void SetQueuedStatus(bool isQueued);
    void SetScheduledStatus(bool isScheduled);
    void ClearTransferResults();
    void StoreTransferResults(const BufferTransferResults_& results);
    void CopyFromAuxBuffer(GenTLBuffer* aux);
    bool ResizeAuxBuffer(size_t newSize);

    int32_t GetBufferInfo(int32_t cmd, int32_t* type, void* buffer, size_t* bufferSize) const;
    int32_t GetBufferChunkData(GenTL::S_SINGLE_CHUNK_DATA* chunks, size_t* count) const;
    int32_t GetNumBufferParts(uint32_t* count) const;
    int32_t GetBufferPartInfo(uint32_t part, int32_t cmd, int32_t* type, void* buffer,
                              size_t* bufferSize) const;

    int32_t ParseChunkDataGEV(size_t length, std::vector<GenTL::S_SINGLE_CHUNK_DATA>& chunks) const;
    int32_t ParseChunkDataU3V(size_t length, std::vector<GenTL::S_SINGLE_CHUNK_DATA>& chunks) const;

protected:
    BufferTransferResults_ GetTransferResults() const;

private:
    int32_t ParseChunkTrailers(size_t length, bool bigEndian, const char* failure,
                               std::vector<GenTL::S_SINGLE_CHUNK_DATA>& chunks) const;

    std::string id;
    uint8_t* base = nullptr;
    size_t size = 0;
    void* user_pointer = nullptr;
    BufferMemory own_memory;
    bool auxiliary = false;
    // Changed under the buffer lock; atomic because ContainsQueryableData reads them without it.
    std::atomic<bool> new_data{false};
    BufferTransferResults_ transfer_results;
    bool multi_part_aware = false;
    std::atomic<bool> queued{false};
    std::atomic<bool> scheduled{false};
};

} // namespace GenTLCore
