/*
 * Gives register nodes access to their bytes. Resolve turns the node's description into address
 * terms, a length, an access mode and a port; Read and Write then work out the address on each
 * call and go to the port. One copy of the last cached transfer is kept and serves a read only
 * while address and length still match. Resolve has to run first, since it sets the owner and port
 * that the other methods use without a check.
 */
#include "NodeMapImpl.h"
#include "Nodes.h"

#include <cstring>

namespace GENAPI_NAMESPACE
{
namespace detail
{

void RegisterCore::Resolve(CNodeBase& owner)
{
    m_owner = &owner;
    const NodeDesc& desc = owner.Desc();
    const std::string& name = owner.Name();
    for (const Prop& p : desc.props)
    {
        if (p.name == "Address")
        {
            // Repeated <Address> entries add up instead of replacing each other.
            m_address += ParseInteger(p.value, name, "Address");
        }
        else if (p.name == "pAddress")
        {
            m_pAddresses.push_back(owner.Reading(owner.Lookup(p.value, "pAddress")));
        }
        else if (p.name == "pIndex")
        {
            // An offset of -1 stands for "none given" and is settled after the loop.
            Index index{owner.Reading(owner.Lookup(p.value, "pIndex")), -1, nullptr};
            if (const std::string* offset = p.Attr("Offset"))
                index.offset = ParseInteger(*offset, name, "pIndex Offset");
            if (const std::string* pOffset = p.Attr("pOffset"))
                index.pOffset = owner.Reading(owner.Lookup(*pOffset, "pIndex pOffset"));
            m_indexes.push_back(index);
        }
    }
    if (const Prop* p = desc.Find("Length"))
        m_length = ParseInteger(p->value, name, "Length");
    if (const Prop* p = desc.Find("pLength"))
        m_pLength = owner.Reading(owner.Lookup(p->value, "pLength"));
    if (m_length < 0 || m_length > (1 << 24))
        throw RUNTIME_EXCEPTION("Node '%s': <Length> %lld is out of range", name.c_str(),
                                static_cast<long long>(m_length));
    // An index without an offset steps by the fixed register length: index 3 of a 4-byte register
    // adds 12. This waits until <Length> is parsed, as the loop above does not read it.
    for (Index& index : m_indexes)
        if (index.offset < 0 && !index.pOffset)
            index.offset = m_length;
    if (const Prop* p = desc.Find("AccessMode"))
    {
        if (p->value == "RW")
            m_access = RW;
        else if (p->value == "WO")
            m_access = WO;
        else
            m_access = RO;
    }
    if (const Prop* p = desc.Find("Endianess"))
        m_littleEndian = p->value == "LittleEndian";
    const Prop* port = desc.Find("pPort");
    if (!port)
        throw RUNTIME_EXCEPTION("Node '%s': register without <pPort>", name.c_str());
    CNodeBase* portNode = owner.Lookup(port->value, "pPort");
    m_port = dynamic_cast<CPortNode*>(portNode);
    if (!m_port)
        throw RUNTIME_EXCEPTION("Node '%s': <pPort> '%s' is not a Port", name.c_str(), port->value.c_str());
    // The register depends on its port (chunk and event data change under it) but does not
    // read it as a value.
    m_port->AddDependent(&owner);
}

int64_t RegisterCore::Address()
{
    // Wrapping arithmetic: a nonsense address reaches the port, which refuses it, instead of
    // overflowing a signed integer.
    uint64_t address = static_cast<uint64_t>(m_address);
    for (CNodeBase* p : m_pAddresses)
        address += static_cast<uint64_t>(p->IntValue());
    for (const Index& index : m_indexes)
    {
        int64_t offset = index.pOffset ? index.pOffset->IntValue() : index.offset;
        // With address 0x100 and offset 4, index 3 gives 0x10C. A negative index works too: for -1
        // the product wraps to 2^64 - 4 and the sum to 0xFC.
        address += static_cast<uint64_t>(index.node->IntValue()) * static_cast<uint64_t>(offset);
    }
    return static_cast<int64_t>(address);
}

int64_t RegisterCore::Length()
{
    if (!m_pLength)
        return m_length;
    // The length node's value can change after Resolve, so the range is checked on each call.
    int64_t length = m_pLength->IntValue();
    if (length < 0 || length > (1 << 24))
        throw OUT_OF_RANGE_EXCEPTION("Node '%s': length %lld is out of range", m_owner->Name().c_str(),
                                     static_cast<long long>(length));
    return length;
}

int64_t RegisterCore::Length(int64_t min, int64_t max)
{
    int64_t length = Length();
    if (length < min || length > max)
        throw OUT_OF_RANGE_EXCEPTION("Node '%s': register length %lld is not %lld to %lld",
                                     m_owner->Name().c_str(), static_cast<long long>(length),
                                     static_cast<long long>(min), static_cast<long long>(max));
    return length;
}

EAccessMode RegisterCore::AccessMode() const
{
    // If a node that feeds the address cannot be read, the address is unknown and the register
    // counts as not available.
    for (CNodeBase* p : m_pAddresses)
        if (!IsReadable(p))
            return NA;
    for (const Index& index : m_indexes)
        if (!IsReadable(index.node) || (index.pOffset && !IsReadable(index.pOffset)))
            return NA;
    return Combine(m_access, m_port->GetAccessMode());
}

bool RegisterCore::LittleEndian() const
{
    // The inequality acts as an exclusive or: a port that swaps turns little-endian into
    // big-endian and the reverse.
    return m_littleEndian != m_port->SwapEndianess();
}

void RegisterCore::Read(uint8_t* buffer, int64_t length, bool ignoreCache)
{
    // A register of length 0 reads as empty; the port is not asked for nothing.
    if (length <= 0)
        return;
    int64_t address = Address();
    bool cacheable = m_owner->GetCachingMode() != NoCache;
    // The address was computed anew even for a possible hit, because an index node may have moved
    // the register since the bytes were cached.
    if (m_valid && cacheable && !ignoreCache && m_cachedAddress == address &&
        m_cache.size() == static_cast<size_t>(length))
    {
        std::memcpy(buffer, m_cache.data(), static_cast<size_t>(length));
        return;
    }
    m_port->Read(buffer, address, length);
    if (cacheable)
    {
        m_cache.assign(buffer, buffer + length);
        m_cachedAddress = address;
        m_valid = true;
    }
}

void RegisterCore::Write(const uint8_t* buffer, int64_t length)
{
    if (length <= 0)
        return;
    int64_t address = Address();
    // Cleared before the port is called, so that a write that throws leaves no old bytes to be
    // taken for the register's content.
    m_valid = false;
    m_port->Write(buffer, address, length);
    // Only WriteThrough keeps the written bytes; otherwise the next read asks the port what the
    // register now holds.
    if (m_owner->GetCachingMode() == WriteThrough)
    {
        m_cache.assign(buffer, buffer + length);
        m_cachedAddress = address;
        m_valid = true;
    }
}

} // namespace detail
} // namespace GENAPI_NAMESPACE
