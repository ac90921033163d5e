/*
 * Finds the chunks in an image buffer and hands each chunk port of a node map the part with its
 * ID. The layout adapters get the chunk list by walking the trailers back from the buffer's end,
 * big-endian for GEV and little-endian for U3V; the generic one tries both or takes a list located
 * by the caller. The attach calls then go through AttachAndKeep, which replaces the former chunks
 * and remembers the buffer for UpdateBuffer. The ports refer to the caller's memory, so detach
 * before releasing it.
 */
#include "NodeMapImpl.h"
#include "Nodes.h"

#include <GenApi/ChunkAdapter.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace GENAPI_NAMESPACE
{
namespace
{

struct Chunk
{
    // Unused, and set to 0, when isText is true; AttachChunks then compares textId instead.
    uint64_t id;
    int64_t offset;
    int64_t length;
    std::string textId; // when the ID is given as text
    bool isText;
};

uint32_t BigEndian32(const uint8_t* p)
{
    // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
    // fit a signed int.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint32_t LittleEndian32(const uint8_t* p)
{
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[0]);
}

// Walks the trailers (ID, then length, each 32 bits) from the end of the buffer. Every chunk
// must lie inside the buffer and the walk must end exactly at its start.
bool WalkChunks(const uint8_t* buffer, int64_t length, std::vector<Chunk>& chunks, bool littleEndian = false)
{
    uint32_t (*read32)(const uint8_t*) = littleEndian ? LittleEndian32 : BigEndian32;
    chunks.clear();
    if (!buffer || length < 8)
        return false;
    // The end of the part not yet walked. Take 28 bytes: the trailer at 20 gives length 8, so that
    // chunk starts at 12; the trailer at 4 gives length 4, so the next starts at 0 and the walk
    // succeeds.
    int64_t end = length;
    while (end > 0)
    {
        // Bytes left over that cannot hold a trailer mean the buffer has another layout.
        if (end < 8)
            return false;
        uint64_t id = read32(buffer + end - 8);
        // Widened from an unsigned 32-bit value, so it is never negative.
        int64_t chunkLength = read32(buffer + end - 4);
        end -= 8;
        // Tested before the subtraction, which keeps end from going below zero and the chunk from
        // starting before the buffer.
        if (chunkLength > end)
            return false;
        end -= chunkLength;
        chunks.push_back(Chunk{id, end, chunkLength, std::string(), false});
    }
    // The walk found the last chunk first. Restoring buffer order makes the first match in
    // AttachChunks the one nearest the buffer's start.
    std::reverse(chunks.begin(), chunks.end());
    return true;
}

detail::CNodeMapImpl& OwnMap(INodeMap* map)
{
    // A null map and a map of another implementation both end in the exception below.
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

// Gives every chunk port of the map the first chunk of its ID (or none).
AttachStatistics_t AttachChunks(detail::CNodeMapImpl& map, uint8_t* buffer, const std::vector<Chunk>& chunks)
{
    AttachStatistics_t stats{0, static_cast<int>(chunks.size()), 0};
    detail::ChangeScope scope(map);
    std::vector<bool> used(chunks.size(), false);
    ForEachPort(map,
                [&](detail::CPortNode& port)
                {
                    // Done for every port before the search, so a port whose ID is absent from
                    // this buffer does not keep a chunk of the previous one.
                    port.DetachChunk();
                    if (!port.HasChunkID())
                        return;
                    ++stats.NumChunkPorts;
                    for (size_t i = 0; i < chunks.size(); ++i)
                    {
                        const Chunk& c = chunks[i];
                        if (!(c.isText ? port.ChunkIdMatches(c.textId) : port.ChunkIdMatches(c.id)))
                            continue;
                        port.AttachChunk(buffer + c.offset, c.length);
                        // Marks chunks, not ports: two ports with the same ID share one chunk,
                        // which gives NumChunkPorts 2 and NumAttachedChunks 1. A later chunk with
                        // a repeated ID stays unmarked.
                        used[i] = true;
                        break;
                    }
                });
    stats.NumAttachedChunks = static_cast<int>(std::count(used.begin(), used.end(), true));
    scope.Commit();
    return stats;
}

// Attaches the chunks, then keeps buffer as the adapter's and reports the counts (where asked).
void AttachAndKeep(detail::CNodeMapImpl& map, uint8_t* buffer, const std::vector<Chunk>& chunks, uint8_t*& kept,
                   AttachStatistics_t* out)
{
    AttachStatistics_t stats = AttachChunks(map, buffer, chunks);
    // Set only after attaching succeeded, so an exception leaves the remembered buffer as it was.
    kept = buffer;
    if (out)
        *out = stats;
}

// The buffer and the caller's list of located chunks must be there before any record is read.
void CheckRecords(const uint8_t* buffer, const void* records, int64_t count)
{
    if (!buffer)
        throw INVALID_ARGUMENT_EXCEPTION("NULL argument pBuffer");
    // No records at all is valid, even with a null list; attaching then just takes the chunks from
    // all ports.
    if (count < 0 || (count > 0 && !records))
        throw INVALID_ARGUMENT_EXCEPTION("Bad chunk records (%lld at %p)", static_cast<long long>(count), records);
}

void RefuseLayout(const char* layout, int64_t length)
{
    // Always throws; the callers rely on it not returning, as they attach right after the check.
    throw RUNTIME_EXCEPTION("The buffer of %lld bytes has no valid %s chunk layout", static_cast<long long>(length),
                            layout);
}

// Checks one located chunk and adds it.
void AddRecord(std::vector<Chunk>& chunks, ptrdiff_t offset, size_t length, uint64_t id, const std::string* textId)
{
    // The list grows by one per record, so its size is the index of the record being checked.
    if (offset < 0)
        throw INVALID_ARGUMENT_EXCEPTION("Chunk record %zu: negative offset %lld", chunks.size(),
                                         static_cast<long long>(offset));
    // Written as a subtraction so the test cannot overflow itself: offset 10 allows at most
    // INT64_MAX - 10 bytes. The buffer's length is not available here, so the records must stay
    // within it by themselves.
    if (length > static_cast<size_t>(INT64_MAX) - static_cast<size_t>(offset))
        throw INVALID_ARGUMENT_EXCEPTION("Chunk record %zu: offset %lld and length %zu overflow", chunks.size(),
                                         static_cast<long long>(offset), length);
    chunks.push_back(Chunk{id, static_cast<int64_t>(offset), static_cast<int64_t>(length),
                           textId ? *textId : std::string(), textId != nullptr});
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
    // Must run while m_pNodeMap still names the old map, whose ports would otherwise keep pointing
    // into the buffer.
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
    // Rebasing needs an old address to start from, so a buffer must have been attached before.
    if (!m_pNodeMap || !m_pBuffer)
        throw LOGICAL_ERROR_EXCEPTION("UpdateBuffer: no buffer attached");
    if (!pBaseAddress)
        throw INVALID_ARGUMENT_EXCEPTION("NULL argument pBaseAddress");
    detail::CNodeMapImpl& map = OwnMap(m_pNodeMap);
    detail::ChangeScope scope(map);
    uint8_t* old = m_pBuffer;
    // The ports get both the old and the new base, so m_pBuffer may change only afterwards. The
    // trailers are not walked again; the new buffer must have the same layout.
    ForEachPort(map, [&](detail::CPortNode& port) { port.RebaseChunk(old, pBaseAddress); });
    m_pBuffer = pBaseAddress;
    scope.Commit();
}

void CChunkAdapter::ClearCaches()
{
    if (!m_pNodeMap)
        return;
    // Invalidates the whole map, not just its chunk ports.
    m_pNodeMap->InvalidateNodes();
}

CChunkAdapterGEV::CChunkAdapterGEV(INodeMap* pNodeMap, int64_t MaxChunkCacheSize)
    : CChunkAdapter(pNodeMap, MaxChunkCacheSize)
{
}

CChunkAdapterGEV::~CChunkAdapterGEV() = default;

bool CChunkAdapterGEV::CheckBufferLayout(uint8_t* pBuffer, int64_t BufferLength)
{
    // The list is thrown away; checking a layout leaves the map and its ports untouched.
    std::vector<Chunk> chunks;
    return WalkChunks(pBuffer, BufferLength, chunks);
}

void CChunkAdapterGEV::AttachBuffer(uint8_t* pBuffer, int64_t BufferLength,
                                    AttachStatistics_t* pAttachStatistics)
{
    detail::CNodeMapImpl& map = OwnMap(m_pNodeMap);
    std::vector<Chunk> chunks;
    // A bad layout is refused before any port is changed, so the chunks of the former buffer stay
    // attached.
    if (!WalkChunks(pBuffer, BufferLength, chunks))
        RefuseLayout("GigE Vision", BufferLength);
    AttachAndKeep(map, pBuffer, chunks, m_pBuffer, pAttachStatistics);
}

CChunkAdapterU3V::CChunkAdapterU3V(INodeMap* pNodeMap, int64_t MaxChunkCacheSize)
    : CChunkAdapter(pNodeMap, MaxChunkCacheSize)
{
}

CChunkAdapterU3V::~CChunkAdapterU3V() = default;

bool CChunkAdapterU3V::CheckBufferLayout(uint8_t* pBuffer, int64_t BufferLength)
{
    std::vector<Chunk> chunks;
    // The last argument selects little-endian trailers.
    return WalkChunks(pBuffer, BufferLength, chunks, true);
}

void CChunkAdapterU3V::AttachBuffer(uint8_t* pBuffer, int64_t BufferLength,
                                    AttachStatistics_t* pAttachStatistics)
{
    detail::CNodeMapImpl& map = OwnMap(m_pNodeMap);
    std::vector<Chunk> chunks;
    if (!WalkChunks(pBuffer, BufferLength, chunks, true))
        RefuseLayout("USB3 Vision", BufferLength);
    AttachAndKeep(map, pBuffer, chunks, m_pBuffer, pAttachStatistics);
}

CChunkAdapterGenDC::CChunkAdapterGenDC(INodeMap* pNodeMap, int64_t MaxChunkCacheSize)
    : CChunkAdapterU3V(pNodeMap, MaxChunkCacheSize)
{
}

CChunkAdapterGenDC::~CChunkAdapterGenDC() = default;

CChunkAdapterGeneric::CChunkAdapterGeneric(INodeMap* pNodeMap, int64_t MaxChunkCacheSize)
    : CChunkAdapter(pNodeMap, MaxChunkCacheSize)
{
}

CChunkAdapterGeneric::~CChunkAdapterGeneric() = default;

bool CChunkAdapterGeneric::CheckBufferLayout(uint8_t* pBuffer, int64_t BufferLength)
{
    std::vector<Chunk> chunks;
    // Big-endian is tried first and wins when both fit: 00 00 00 01 followed by a zero length is
    // valid either way and is read as ID 1, not 0x01000000. Each walk clears the list, so a failed
    // first one leaves nothing behind.
    return WalkChunks(pBuffer, BufferLength, chunks) || WalkChunks(pBuffer, BufferLength, chunks, true);
}

void CChunkAdapterGeneric::AttachBuffer(uint8_t* pBuffer, int64_t BufferLength,
                                        AttachStatistics_t* pAttachStatistics)
{
    detail::CNodeMapImpl& map = OwnMap(m_pNodeMap);
    std::vector<Chunk> chunks;
    if (!WalkChunks(pBuffer, BufferLength, chunks) && !WalkChunks(pBuffer, BufferLength, chunks, true))
        RefuseLayout("GigE Vision or USB3 Vision", BufferLength);
    AttachAndKeep(map, pBuffer, chunks, m_pBuffer, pAttachStatistics);
}

void CChunkAdapterGeneric::AttachBuffer(uint8_t* pBuffer, SingleChunkData_t* ChunkData, int64_t NumChunks,
                                        AttachStatistics_t* pAttachStatistics)
{
    detail::CNodeMapImpl& map = OwnMap(m_pNodeMap);
    CheckRecords(pBuffer, ChunkData, NumChunks);
    std::vector<Chunk> chunks;
    // All records are checked and collected before any port is touched, so one bad record leaves
    // the ports as they were.
    for (int64_t i = 0; i < NumChunks; ++i)
        AddRecord(chunks, ChunkData[i].ChunkOffset, ChunkData[i].ChunkLength, ChunkData[i].ChunkID, nullptr);
    AttachAndKeep(map, pBuffer, chunks, m_pBuffer, pAttachStatistics);
}

void CChunkAdapterGeneric::AttachBuffer(uint8_t* pBuffer, SingleChunkDataStr_t* ChunkData, int64_t NumChunks,
                                        AttachStatistics_t* pAttachStatistics)
{
    detail::CNodeMapImpl& map = OwnMap(m_pNodeMap);
    CheckRecords(pBuffer, ChunkData, NumChunks);
    std::vector<Chunk> chunks;
    for (int64_t i = 0; i < NumChunks; ++i)
    {
        // AddRecord copies this text into the list, so the local string may end with each round.
        std::string id = ChunkData[i].ChunkID.str();
        AddRecord(chunks, ChunkData[i].ChunkOffset, ChunkData[i].ChunkLength, 0, &id);
    }
    AttachAndKeep(map, pBuffer, chunks, m_pBuffer, pAttachStatistics);
}

} // namespace GENAPI_NAMESPACE
