// CChunkPort: a port implementation that serves one chunk of a payload buffer to the chunk
// port node (a Port with a ChunkID) it is attached to. The chunk adapters attach chunks to the
// port nodes themselves; this class is for callers that locate and attach chunks on their own.
#ifndef KELVA_GENAPI_CHUNKPORT_H
#define KELVA_GENAPI_CHUNKPORT_H

#include <GenApi/Interfaces.h>

#include <vector>

namespace GENAPI_NAMESPACE
{

class KELVA_GENICAM_API CChunkPort : public virtual IPortConstruct, public virtual IChunkPort
{
public:
    // With a port node, attaches to it as AttachPort does.
    CChunkPort(IPort* pPort = nullptr);
    // Detaches from the port node, which is then left without an implementation.
    ~CChunkPort() override;

    // RO while a chunk is attached, NA otherwise. Chunk data is the camera's: it is read, never
    // written back.
    EAccessMode GetAccessMode() const override;
    virtual EInterfaceType GetPrincipalInterfaceType() const;
    void Read(void* pBuffer, int64_t Address, int64_t Length) override;
    // Refused (AccessException): the chunk's memory belongs to the buffer's owner.
    void Write(const void* pBuffer, int64_t Address, int64_t Length) override;
    void SetPortImpl(IPort* pPort) override;
    EYesNo GetSwapEndianess() override;
    gcstring GetChunkID() const override;
    int64_t CacheChunkData() const override;
    void InvalidateNode();

    // Connects to a port node that has a ChunkID; false (nothing changed) for anything else.
    bool AttachPort(IPort* pPort);
    void DetachPort();
    // The chunk lies at pBaseAddress + ChunkOffset, Length bytes. With Cache the bytes are
    // copied now and read from the copy until the next attach, update or cache clear.
    void AttachChunk(uint8_t* pBaseAddress, int64_t ChunkOffset, int64_t Length, bool Cache);
    void DetachChunk();
    // Bytes of the port's chunk ID (two hexadecimal digits each); 0 when not attached.
    int GetChunkIDLength();
    // The ID bytes, most significant first, compared as a number with the port's chunk ID.
    bool CheckChunkID(uint8_t* pChunkIDBuffer, int ChunkIDLength);
    bool CheckChunkID(uint64_t ChunkID);
    // The same chunk in a copy of the buffer at another address.
    void UpdateBuffer(uint8_t* pBaseAddress);
    // Takes a fresh copy of a cached chunk, and invalidates the port node.
    void ClearCache();

private:
    CChunkPort(const CChunkPort&) = delete;
    CChunkPort& operator=(const CChunkPort&) = delete;
    const uint8_t* Data() const;

    IPort* m_pPort;
    IPort* m_pAttached; // the port node connected through AttachPort
    uint64_t m_id;
    int m_idLength;
    uint8_t* m_pBase;
    int64_t m_offset;
    int64_t m_length;
    bool m_cache;
    std::vector<uint8_t> m_copy;
};

} // namespace GENAPI_NAMESPACE

#endif
