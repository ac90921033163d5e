#include "NodeMapImpl.h"
#include "Nodes.h"

#include <GenApi/ChunkAdapter.h>

#include <algorithm>

namespace GENAPI_NAMESPACE
{
namespace
{

struct Chunk
{
    uint64_t id;
    int64_t offset;
    int64_t length;
};

uint32_t BigEndian32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Walks the trailers from the end of the buffer. Every chunk must lie inside the buffer and
// the walk must end exactly at its start.
bool WalkChunks(const uint8_t* buffer, int64_t length, std::vector<Chunk>& chunks)
{
    chunks.clear();
    if (!buffer || length < 8)
        return false;
    int64_t end = length;
    while (end > 0)
    {
        if (end < 8)
            return false;
        uint64_t id = BigEndian32(buffer + end - 8);
        int64_t chunkLength = BigEndian32(buffer + end - 4);
        end -= 8;
        if (chunkLength > end)
            return false;
        end -= chunkLength;
        chunks.push_back(Chunk{id, end, chunkLength});
    }
    std::reverse(chunks.begin(), chunks.end());
    return true;
}

detail::CNodeMapImpl& OwnMap(INodeMap* map)
{
    detail::CNodeMapImpl* impl = dynamic_cast<detail::CNodeMapImpl*>(map);
    if (!impl)
        throw LOGICAL_ERROR_EXCEPTION("No node map attached to the adapter");
    return *impl;
}

template <typename F> void ForEachPort(detail::CNodeMapImpl& map, F f)
{
    for (const auto& node : map.Nodes())
        if (auto* port = dynamic_cast<detail::CPortNode*>(node.get()))
            f(*port);
}

} // namespace

CChunkAdapter::CChunkAdapter(INodeMap* pNodeMap, int64_t MaxChunkCacheSize)
    : m_pNodeMap(pNodeMap), m_MaxChunkCacheSize(MaxChunkCacheSize)
{
}

CChunkAdapter::~CChunkAdapter()
{
    try
    {
        DetachBuffer();
    }
    catch (...)
    {
        // Destruction must not throw; a detach only invalidates nodes.
    }
}

void CChunkAdapter::AttachNodeMap(INodeMap* pNodeMap)
{
    DetachBuffer();
    m_pNodeMap = pNodeMap;
}

void CChunkAdapter::DetachNodeMap()
{
    DetachBuffer();
    m_pNodeMap = nullptr;
}

void CChunkAdapter::DetachBuffer()
{
    if (!m_pNodeMap)
        return;
    detail::CNodeMapImpl& map = OwnMap(m_pNodeMap);
    detail::ChangeScope scope(map);
    ForEachPort(map, [](detail::CPortNode& port) { port.DetachChunk(); });
    m_pBuffer = nullptr;
    scope.Commit();
}

void CChunkAdapter::UpdateBuffer(uint8_t* pBaseAddress)
{
    if (!m_pNodeMap || !m_pBuffer)
        throw LOGICAL_ERROR_EXCEPTION("UpdateBuffer: no buffer attached");
    if (!pBaseAddress)
        throw INVALID_ARGUMENT_EXCEPTION("NULL argument pBaseAddress");
    detail::CNodeMapImpl& map = OwnMap(m_pNodeMap);
    detail::ChangeScope scope(map);
    uint8_t* old = m_pBuffer;
    ForEachPort(map, [&](detail::CPortNode& port) { port.RebaseChunk(old, pBaseAddress); });
    m_pBuffer = pBaseAddress;
    scope.Commit();
}

void CChunkAdapter::ClearCaches()
{
    if (!m_pNodeMap)
        return;
    m_pNodeMap->InvalidateNodes();
}

CChunkAdapterGEV::CChunkAdapterGEV(INodeMap* pNodeMap, int64_t MaxChunkCacheSize)
    : CChunkAdapter(pNodeMap, MaxChunkCacheSize)
{
}

CChunkAdapterGEV::~CChunkAdapterGEV() = default;

bool CChunkAdapterGEV::CheckBufferLayout(uint8_t* pBuffer, int64_t BufferLength)
{
    std::vector<Chunk> chunks;
    return WalkChunks(pBuffer, BufferLength, chunks);
}

void CChunkAdapterGEV::AttachBuffer(uint8_t* pBuffer, int64_t BufferLength,
                                    AttachStatistics_t* pAttachStatistics)
{
    detail::CNodeMapImpl& map = OwnMap(m_pNodeMap);
    std::vector<Chunk> chunks;
    if (!WalkChunks(pBuffer, BufferLength, chunks))
        throw RUNTIME_EXCEPTION("The buffer of %lld bytes has no valid GigE Vision chunk layout",
                                static_cast<long long>(BufferLength));
    AttachStatistics_t stats{0, static_cast<int>(chunks.size()), 0};
    detail::ChangeScope scope(map);
    std::vector<bool> used(chunks.size(), false);
    ForEachPort(map,
                [&](detail::CPortNode& port)
                {
                    port.DetachChunk();
                    if (!port.HasChunkID())
                        return;
                    ++stats.NumChunkPorts;
                    for (size_t i = 0; i < chunks.size(); ++i)
                    {
                        if (!port.ChunkIdMatches(chunks[i].id))
                            continue;
                        port.AttachChunk(pBuffer + chunks[i].offset, chunks[i].length);
                        used[i] = true;
                        break;
                    }
                });
    stats.NumAttachedChunks = static_cast<int>(std::count(used.begin(), used.end(), true));
    m_pBuffer = pBuffer;
    scope.Commit();
    if (pAttachStatistics)
        *pAttachStatistics = stats;
}

} // namespace GENAPI_NAMESPACE
