// CChunkPort and CEventPort: port implementations over caller-held chunk and event data.
#include "NodeMapImpl.h"
#include "Nodes.h"

#include <GenApi/ChunkPort.h>
#include <GenApi/EventPort.h>

#include <cstring>

namespace GENAPI_NAMESPACE
{
namespace
{

// The ID bytes taken as a big-endian number; false when they do not fit 64 bits.
bool IdFromBytes(const uint8_t* bytes, int length, uint64_t& value)
{
    if (!bytes || length <= 0)
        return false;
    value = 0;
    for (int i = 0; i < length; ++i)
    {
        // A nonzero top byte would be pushed out by the next shift. Leading zero bytes are
        // harmless, so a 9-byte ID starting with 00 still fits. The bytes 12 34 give 0x1234.
        if (value >> 56)
            return false;
        value = (value << 8) | bytes[i];
    }
    return true;
}

// The number of bytes an ID written in hex digits takes, an odd digit rounding up: "0x1A2" has
// three digits after the prefix and gives 2.
int IdLength(const std::string& text)
{
    size_t digits = text.size();
    if (digits > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        digits -= 2;
    return static_cast<int>((digits + 1) / 2);
}

void CheckRange(const char* what, int64_t address, int64_t length, int64_t size)
{
    // Subtracting from size instead of adding address and length avoids overflow for huge values.
    // With 16 bytes of data, 4 bytes at 12 pass and 5 do not; 0 bytes at 16 pass too.
    if (address < 0 || length < 0 || address > size || length > size - address)
        throw OUT_OF_RANGE_EXCEPTION("%s: %lld bytes at %lld lie outside the %lld bytes of data", what,
                                     static_cast<long long>(length), static_cast<long long>(address),
                                     static_cast<long long>(size));
}

void Disconnect(IPort* attached, IPort* self)
{
    // The node may have been connected to another port since, and that connection must survive. A
    // null attached makes the cast null and nothing happens.
    auto* node = dynamic_cast<detail::CPortNode*>(attached);
    if (node && node->ConnectedPort() == self)
        node->Connect(nullptr);
}

void Invalidate(IPort* port)
{
    // A null port, or one that is not a node, is passed over silently.
    if (INode* node = dynamic_cast<INode*>(port))
        node->InvalidateNode();
}

// Copies Length bytes at Address out of the size bytes at data; what names the port in messages.
void ReadData(const char* what, const uint8_t* data, int64_t size, void* pBuffer, int64_t Address, int64_t Length)
{
    // A null buffer is accepted for a read of zero bytes, which still has its address checked.
    if (!pBuffer && Length > 0)
        throw INVALID_ARGUMENT_EXCEPTION("NULL argument pBuffer");
    CheckRange(what, Address, Length, size);
    if (Length > 0)
        std::memcpy(pBuffer, data + Address, static_cast<size_t>(Length));
}

// What a chunk or event port keeps of the port node it is attached to.
struct Attachment
{
    // References to the owning port's members, so Attach and Detach change the port itself and
    // both port classes can share them. Make one for a single call and do not keep it beyond the
    // port's life.
    IPort*& attached;
    uint64_t& id;
    int& idLength;
};

// Records node, with the ID it answers to, as attached to self and connects it.
void Attach(const Attachment& a, IPort* self, detail::CPortNode* node, uint64_t id, const gcstring& idText)
{
    a.id = id;
    a.idLength = IdLength(idText.str());
    a.attached = node;
    node->Connect(self);
}

// Forgets the attached node and, where it still points to self, disconnects it.
void Detach(const Attachment& a, IPort* self)
{
    // The members are cleared before the node is disconnected, so the port counts as detached even
    // if disconnecting throws.
    IPort* attached = a.attached;
    a.attached = nullptr;
    a.id = 0;
    a.idLength = 0;
    if (attached)
        Disconnect(attached, self);
}

// Compares numbers, not byte counts: 00 12 and 12 both match the ID 0x12. The test for an attached
// node comes first because a detached port holds ID 0, which would otherwise match zero bytes.
bool IdMatches(const Attachment& a, const uint8_t* bytes, int length)
{
    uint64_t id = 0;
    return a.attached && IdFromBytes(bytes, length, id) && id == a.id;
}

} // namespace

// ---- CChunkPort

CChunkPort::CChunkPort(IPort* pPort)
    : m_pPort(nullptr), m_pAttached(nullptr), m_id(0), m_idLength(0), m_pBase(nullptr), m_offset(0), m_length(0),
      m_cache(false)
{
    // A refused port is not reported here; the object is then simply left unattached.
    if (pPort)
        AttachPort(pPort);
}

CChunkPort::~CChunkPort()
{
    try
    {
        // Takes this object out of the port node, which would otherwise keep a pointer to a
        // destroyed port.
        DetachPort();
    }
    catch (...)
    {
        // A destructor must not throw; the port node only loses its implementation.
    }
}

EAccessMode CChunkPort::GetAccessMode() const
{
    // Depends on the chunk data alone, whether or not a port node is attached.
    return m_pBase ? RO : NA;
}

EInterfaceType CChunkPort::GetPrincipalInterfaceType() const
{
    return intfIPort;
}

const uint8_t* CChunkPort::Data() const
{
    // The copy starts at the chunk's first byte, so the offset applies only to the caller's
    // buffer. Without a copy m_pBase must not be null, which Read checks beforehand.
    return m_cache ? m_copy.data() : m_pBase + m_offset;
}

void CChunkPort::Read(void* pBuffer, int64_t Address, int64_t Length)
{
    if (!m_pBase)
        throw ACCESS_EXCEPTION("Chunk port: no chunk attached");
    ReadData("Chunk port", Data(), m_length, pBuffer, Address, Length);
}

void CChunkPort::Write(const void*, int64_t, int64_t)
{
    throw ACCESS_EXCEPTION("Chunk port: chunk data is read-only");
}

void CChunkPort::SetPortImpl(IPort* pPort)
{
    // InvalidateNode works through this pointer, not through m_pAttached, so it has no effect
    // while this one is null.
    m_pPort = pPort;
}

EYesNo CChunkPort::GetSwapEndianess()
{
    return No;
}

gcstring CChunkPort::GetChunkID() const
{
    // The text of the ID stays with the node; this port keeps only its number and byte length.
    const IChunkPort* node = dynamic_cast<const IChunkPort*>(m_pAttached);
    return node ? node->GetChunkID() : gcstring();
}

int64_t CChunkPort::CacheChunkData() const
{
    const IChunkPort* node = dynamic_cast<const IChunkPort*>(m_pAttached);
    return node ? node->CacheChunkData() : 0;
}

void CChunkPort::InvalidateNode()
{
    Invalidate(m_pPort);
}

bool CChunkPort::AttachPort(IPort* pPort)
{
    auto* node = dynamic_cast<detail::CPortNode*>(pPort);
    uint64_t id = 0;
    // Everything is checked before the old attachment is dropped, so a refused port leaves the
    // present one in place.
    if (!node || !node->HasChunkID() || !node->ChunkIdValue(id))
        return false;
    DetachPort();
    Attach({m_pAttached, m_id, m_idLength}, this, node, id, node->GetChunkID());
    return true;
}

void CChunkPort::DetachPort()
{
    Detach({m_pAttached, m_id, m_idLength}, this);
    // Only the node side is undone: an attached chunk stays, and can still be read, until
    // DetachChunk.
    m_pPort = nullptr;
}

void CChunkPort::AttachChunk(uint8_t* pBaseAddress, int64_t ChunkOffset, int64_t Length, bool Cache)
{
    if (!pBaseAddress)
        throw INVALID_ARGUMENT_EXCEPTION("NULL argument pBaseAddress");
    // Checked before any member changes, so a refused call keeps the former chunk. The buffer's
    // total size is not known here; the caller must ensure that offset plus length lies inside it.
    if (ChunkOffset < 0 || Length < 0)
        throw INVALID_ARGUMENT_EXCEPTION("Chunk port: offset %lld and length %lld must not be negative",
                                         static_cast<long long>(ChunkOffset), static_cast<long long>(Length));
    m_pBase = pBaseAddress;
    m_offset = ChunkOffset;
    m_length = Length;
    m_cache = Cache;
    // With Cache, reads use the copy and not the caller's buffer. Without it, the buffer must stay
    // valid for as long as the chunk is attached.
    if (m_cache)
        m_copy.assign(m_pBase + m_offset, m_pBase + m_offset + m_length);
    else
        m_copy.clear();
    // This chunk is now the latest attached to the port node: an adapter's older one must not
    // hide it.
    auto* node = dynamic_cast<detail::CPortNode*>(m_pAttached);
    if (node && node->ConnectedPort() == this)
        node->DetachChunk();
    InvalidateNode();
}

void CChunkPort::DetachChunk()
{
    m_pBase = nullptr;
    m_offset = m_length = 0;
    m_copy.clear();
    InvalidateNode();
}

int CChunkPort::GetChunkIDLength()
{
    return m_idLength;
}

bool CChunkPort::CheckChunkID(uint8_t* pChunkIDBuffer, int ChunkIDLength)
{
    return IdMatches({m_pAttached, m_id, m_idLength}, pChunkIDBuffer, ChunkIDLength);
}

// The attached test keeps ID 0 from matching a port without a node.
bool CChunkPort::CheckChunkID(uint64_t ChunkID)
{
    return m_pAttached && ChunkID == m_id;
}

void CChunkPort::UpdateBuffer(uint8_t* pBaseAddress)
{
    if (!pBaseAddress)
        throw INVALID_ARGUMENT_EXCEPTION("NULL argument pBaseAddress");
    if (!m_pBase)
        throw LOGICAL_ERROR_EXCEPTION("UpdateBuffer: no chunk attached");
    // Offset, length and cache choice carry over, so the new buffer must hold the chunk at the
    // same place. A cached chunk is copied anew.
    m_pBase = pBaseAddress;
    if (m_cache)
        m_copy.assign(m_pBase + m_offset, m_pBase + m_offset + m_length);
    InvalidateNode();
}

// Copies from the caller's buffer again, so that buffer must still be valid even for a cached
// chunk. An uncached chunk only has its node invalidated.
void CChunkPort::ClearCache()
{
    if (m_pBase && m_cache)
        m_copy.assign(m_pBase + m_offset, m_pBase + m_offset + m_length);
    InvalidateNode();
}

// ---- CEventPort

CEventPort::CEventPort(INode* pNode)
    : m_pPort(nullptr), m_pAttached(nullptr), m_id(0), m_idLength(0), m_pData(nullptr), m_length(0)
{
    if (pNode)
        AttachNode(pNode);
}

CEventPort::~CEventPort()
{
    try
    {
        DetachNode();
    }
    catch (...)
    {
        // A destructor must not throw; the port node only loses its implementation.
    }
}

EAccessMode CEventPort::GetAccessMode() const
{
    return m_pData ? RO : NA;
}

EInterfaceType CEventPort::GetPrincipalInterfaceType() const
{
    return intfIPort;
}

void CEventPort::Read(void* pBuffer, int64_t Address, int64_t Length)
{
    if (!m_pData)
        throw ACCESS_EXCEPTION("Event port: no event attached");
    ReadData("Event port", m_pData, m_length, pBuffer, Address, Length);
}

void CEventPort::Write(const void*, int64_t, int64_t)
{
    throw ACCESS_EXCEPTION("Event port: event data is read-only");
}

void CEventPort::SetPortImpl(IPort* pPort)
{
    m_pPort = pPort;
}

EYesNo CEventPort::GetSwapEndianess()
{
    return No;
}

void CEventPort::InvalidateNode()
{
    Invalidate(m_pPort);
}

bool CEventPort::AttachNode(INode* pNode)
{
    auto* node = dynamic_cast<detail::CPortNode*>(pNode);
    uint64_t id = 0;
    // As with chunks, a node without a usable event ID is refused before the present attachment is
    // touched.
    if (!node || !node->HasEventID() || !node->EventIdValue(id))
        return false;
    DetachNode();
    Attach({m_pAttached, m_id, m_idLength}, this, node, id, node->GetEventID());
    return true;
}

void CEventPort::DetachNode()
{
    Detach({m_pAttached, m_id, m_idLength}, this);
    m_pPort = nullptr;
}

int CEventPort::GetEventIDLength()
{
    return m_idLength;
}

bool CEventPort::CheckEventID(uint8_t* pEventIDBuffer, int EventIDLength)
{
    return IdMatches({m_pAttached, m_id, m_idLength}, pEventIDBuffer, EventIDLength);
}

bool CEventPort::CheckEventID(uint64_t EventID)
{
    return m_pAttached && EventID == m_id;
}

void CEventPort::AttachEvent(uint8_t* pBaseAddress, int64_t Length)
{
    // A null address with length 0 is accepted but amounts to no event: the access mode is NA and
    // Read throws.
    if (!pBaseAddress && Length > 0)
        throw INVALID_ARGUMENT_EXCEPTION("NULL argument pBaseAddress");
    if (Length < 0)
        throw INVALID_ARGUMENT_EXCEPTION("Event port: negative length %lld", static_cast<long long>(Length));
    // The event bytes are never copied, so they must stay valid until DetachEvent or the next
    // AttachEvent.
    m_pData = pBaseAddress;
    m_length = Length;
    // This event is now the latest attached to the port node: an adapter's older one must not
    // hide it.
    auto* node = dynamic_cast<detail::CPortNode*>(m_pAttached);
    if (node && node->ConnectedPort() == this)
        node->DetachEvent();
    InvalidateNode();
}

void CEventPort::DetachEvent()
{
    m_pData = nullptr;
    m_length = 0;
    InvalidateNode();
}

} // namespace GENAPI_NAMESPACE
