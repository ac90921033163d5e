/*
 * Turns bulk port requests into single ones: a stacked read or write becomes one call per entry,
 * and replaying a write list has the list write its entries back through this same port.
 * Invalidation is passed on to the node behind m_pPort.
 */
#include <GenApi/PortImpl.h>

namespace GENAPI_NAMESPACE
{

CPortImpl::~CPortImpl() = default;

void CPortImpl::Replay(IPortWriteList* pPortRecorder, bool Invalidate)
{
    if (pPortRecorder)
        pPortRecorder->Replay(this);
    if (Invalidate)
        InvalidateNode();
}

void CPortImpl::InvalidateNode()
{
    // A null m_pPort, or a port that is not a node, makes the cast yield null and nothing happens.
    if (INode* node = dynamic_cast<INode*>(m_pPort))
        node->InvalidateNode();
}

CPortStackedImpl::~CPortStackedImpl() = default;

void CPortStackedImpl::Read(S_PORT_REGISTER_STACK_ENTRY* pEntries, size_t numEntries)
{
    if (!pEntries && numEntries)
        throw INVALID_ARGUMENT_EXCEPTION("NULL argument pEntries");
    // Entries run in array order; when one throws, the earlier ones are already done.
    for (size_t i = 0; i < numEntries; ++i)
        Read(pEntries[i].pBuffer, static_cast<int64_t>(pEntries[i].Address), pEntries[i].Size);
}

void CPortStackedImpl::Write(S_PORT_REGISTER_STACK_ENTRY* pEntries, size_t numEntries)
{
    if (!pEntries && numEntries)
        throw INVALID_ARGUMENT_EXCEPTION("NULL argument pEntries");
    for (size_t i = 0; i < numEntries; ++i)
        Write(pEntries[i].pBuffer, static_cast<int64_t>(pEntries[i].Address), pEntries[i].Size);
}

void CPortStackedImpl::Replay(IPortWriteList* pPortRecorder, bool Invalidate)
{
    if (pPortRecorder)
        pPortRecorder->Replay(this);
    if (Invalidate)
        InvalidateNode();
}

void CPortStackedImpl::InvalidateNode()
{
    if (INode* node = dynamic_cast<INode*>(m_pPort))
        node->InvalidateNode();
}

} // namespace GENAPI_NAMESPACE
