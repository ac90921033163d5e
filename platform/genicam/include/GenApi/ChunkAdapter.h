// Chunk adapters bind the chunk blocks of an acquired buffer to the chunk ports (Port nodes
// with a ChunkID) of a node map. The buffer is not copied; it must stay valid until detached.
#ifndef KELVA_GENAPI_CHUNKADAPTER_H
#define KELVA_GENAPI_CHUNKADAPTER_H

#include <GenApi/Interfaces.h>

namespace GENAPI_NAMESPACE
{

struct AttachStatistics_t
{
    int NumChunkPorts;
    int NumChunks;
    int NumAttachedChunks;
};

// Where one chunk lies in a buffer, for buffers whose layout the transport already knows.
struct SingleChunkData_t
{
    uint64_t ChunkID;
    ptrdiff_t ChunkOffset;
    size_t ChunkLength;
};

// The same with the chunk ID as text (hexadecimal digits, or a name the port's ChunkID holds).
struct SingleChunkDataStr_t
{
    gcstring ChunkID;
    ptrdiff_t ChunkOffset;
    size_t ChunkLength;
};

class KELVA_GENICAM_API CChunkAdapter
{
public:
    CChunkAdapter(INodeMap* pNodeMap = nullptr, int64_t MaxChunkCacheSize = -1);
    virtual ~CChunkAdapter();

    void AttachNodeMap(INodeMap* pNodeMap);
    void DetachNodeMap();
    virtual bool CheckBufferLayout(uint8_t* pBuffer, int64_t BufferLength) = 0;
    virtual void AttachBuffer(uint8_t* pBuffer, int64_t BufferLength,
                              AttachStatistics_t* pAttachStatistics = nullptr) = 0;
    virtual void DetachBuffer();
    // The same chunk layout at another address (a copied buffer).
    virtual void UpdateBuffer(uint8_t* pBaseAddress);
    virtual void ClearCaches();

protected:
    INodeMap* m_pNodeMap;
    int64_t m_MaxChunkCacheSize;
    uint8_t* m_pBuffer = nullptr; // the attached buffer, until DetachBuffer
};

// GigE Vision layout: the buffer ends with a trailer of big-endian chunk ID and length after
// each chunk's data; the chunks are found by walking these trailers from the end.
class KELVA_GENICAM_API CChunkAdapterGEV : public CChunkAdapter
{
public:
    CChunkAdapterGEV(INodeMap* pNodeMap = nullptr, int64_t MaxChunkCacheSize = -1);
    ~CChunkAdapterGEV() override;
    bool CheckBufferLayout(uint8_t* pBuffer, int64_t BufferLength) override;
    void AttachBuffer(uint8_t* pBuffer, int64_t BufferLength,
                      AttachStatistics_t* pAttachStatistics = nullptr) override;
};

// USB3 Vision layout: as GigE Vision, but the chunk ID and length of each trailer are
// little-endian.
class KELVA_GENICAM_API CChunkAdapterU3V : public CChunkAdapter
{
public:
    CChunkAdapterU3V(INodeMap* pNodeMap = nullptr, int64_t MaxChunkCacheSize = -1);
    ~CChunkAdapterU3V() override;
    bool CheckBufferLayout(uint8_t* pBuffer, int64_t BufferLength) override;
    void AttachBuffer(uint8_t* pBuffer, int64_t BufferLength,
                      AttachStatistics_t* pAttachStatistics = nullptr) override;
};

// GenDC: the chunk part of a GenDC container carries the USB3 Vision trailer layout; the buffer
// handed over is that part's data.
class KELVA_GENICAM_API CChunkAdapterGenDC : public CChunkAdapterU3V
{
public:
    CChunkAdapterGenDC(INodeMap* pNodeMap = nullptr, int64_t MaxChunkCacheSize = -1);
    ~CChunkAdapterGenDC() override;
};

// Any transport: a whole buffer in the GigE Vision or else the USB3 Vision layout, or chunks
// the caller has already located (records of ID, offset and length). Records are copied; the
// buffer must stay valid until it is detached.
class KELVA_GENICAM_API CChunkAdapterGeneric : public CChunkAdapter
{
public:
    CChunkAdapterGeneric(INodeMap* pNodeMap = nullptr, int64_t MaxChunkCacheSize = -1);
    ~CChunkAdapterGeneric() override;
    bool CheckBufferLayout(uint8_t* pBuffer, int64_t BufferLength) override;
    void AttachBuffer(uint8_t* pBuffer, int64_t BufferLength,
                      AttachStatistics_t* pAttachStatistics = nullptr) override;
    // A record with a negative offset, or one whose end does not fit the address space, is
    // refused (InvalidArgumentException) before anything is attached.
    virtual void AttachBuffer(uint8_t* pBuffer, SingleChunkData_t* ChunkData, int64_t NumChunks,
                              AttachStatistics_t* pAttachStatistics = nullptr);
    virtual void AttachBuffer(uint8_t* pBuffer, SingleChunkDataStr_t* ChunkData, int64_t NumChunks,
                              AttachStatistics_t* pAttachStatistics = nullptr);
};

} // namespace GENAPI_NAMESPACE

#endif
