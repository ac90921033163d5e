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

} // namespace GENAPI_NAMESPACE

#endif
