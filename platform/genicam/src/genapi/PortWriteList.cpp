/*
 * Records register writes as addresses with their bytes and plays them back to a port in the order
 * recorded. Write fills the list, Replay leaves it intact so that it can be replayed again, and
 * Clear empties it but keeps the cookie, which is only stored and returned.
 */
#include <GenApi/PortWriteList.h>

namespace GENAPI_NAMESPACE
{

CPortWriteList::CPortWriteList() : m_cookie(0) {}
CPortWriteList::~CPortWriteList() = default;

void CPortWriteList::Write(const void* pBuffer, int64_t Address, int64_t Length)
{
    if (Length < 0)
        throw INVALID_ARGUMENT_EXCEPTION("Negative length %lld", static_cast<long long>(Length));
    // A null buffer is accepted with length 0; such a write is still recorded, as an entry without
    // data.
    if (!pBuffer && Length > 0)
        throw INVALID_ARGUMENT_EXCEPTION("NULL argument pBuffer");
    const uint8_t* bytes = static_cast<const uint8_t*>(pBuffer);
    // The bytes are copied, so the caller may reuse its buffer once Write returns.
    m_entries.push_back(Entry{Address, Length ? std::vector<uint8_t>(bytes, bytes + Length) : std::vector<uint8_t>()});
}

void CPortWriteList::Replay(IPort* pPort)
{
    if (!pPort)
        throw INVALID_ARGUMENT_EXCEPTION("NULL argument pPort");
    // A port that records into this very list while replaying it would grow the list under
    // the loop; replay a snapshot.
    const std::vector<Entry> entries = m_entries;
    for (const Entry& e : entries)
        pPort->Write(e.data.data(), e.address, static_cast<int64_t>(e.data.size()));
}

void CPortWriteList::SetCookie(const int64_t Value)
{
    m_cookie = Value;
}

int64_t CPortWriteList::GetCookie()
{
    return m_cookie;
}

size_t CPortWriteList::GetNumEntries() const
{
    return m_entries.size();
}

void CPortWriteList::GetEntry(size_t Index, int64_t& Address, std::vector<uint8_t>& Data) const
{
    if (Index >= m_entries.size())
        throw OUT_OF_RANGE_EXCEPTION("Entry %zu of %zu", Index, m_entries.size());
    Address = m_entries[Index].address;
    Data = m_entries[Index].data;
}

void CPortWriteList::Clear()
{
    m_entries.clear();
}

} // namespace GENAPI_NAMESPACE
