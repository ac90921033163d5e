#include "NodeMapImpl.h"

#include "Nodes.h"

#include <atomic>
#include <cstdlib>

namespace GENAPI_NAMESPACE
{
namespace detail
{

CNodeMapImpl::CNodeMapImpl(std::shared_ptr<const Description> description, const std::string& deviceName)
    : m_description(std::move(description)), m_deviceName(deviceName)
{
    m_nodes.reserve(m_description->nodes.size());
    m_index.reserve(m_description->nodes.size());
    for (const NodeDesc& desc : m_description->nodes)
    {
        std::unique_ptr<CNodeBase> node = CreateNode(*this, desc);
        // Node types outside what cameras use (IIDC configuration ROMs and the like) are left
        // out; referring to one from a value element fails with a clear message.
        if (!node)
        {
            m_skipped.insert(desc.name);
            continue;
        }
        m_index.emplace(desc.name, node.get());
        m_nodes.push_back(std::move(node));
    }
    for (auto& node : m_nodes)
        node->Resolve();
    for (auto& node : m_nodes)
        node->Check();
}

CNodeMapImpl::~CNodeMapImpl() = default;

void CNodeMapImpl::GetNodes(NodeList_t& Nodes) const
{
    AutoLock lock(m_lock);
    Nodes.clear();
    Nodes.reserve(m_nodes.size());
    for (const auto& node : m_nodes)
        Nodes.push_back(node.get());
}

INode* CNodeMapImpl::GetNode(const gcstring& Name) const
{
    auto it = m_index.find(Name.str());
    return it == m_index.end() ? nullptr : it->second;
}

void CNodeMapImpl::InvalidateNodes() const
{
    CNodeMapImpl* self = const_cast<CNodeMapImpl*>(this);
    ChangeScope scope(*self);
    for (const auto& node : m_nodes)
    {
        node->OwnInvalidate();
        node->m_accessValid = false;
        self->Queue(node.get());
    }
    scope.Commit();
}

bool CNodeMapImpl::Connect(IPort* pPort, const gcstring& PortName) const
{
    AutoLock lock(m_lock);
    CPortNode* port = dynamic_cast<CPortNode*>(Find(PortName.str()));
    if (!port)
        return false;
    port->Connect(pPort);
    return true;
}

bool CNodeMapImpl::Connect(IPort* pPort) const
{
    return Connect(pPort, "Device");
}
bool CNodeMapImpl::Connect(IPortStacked* pPort, const gcstring& PortName)
{
    return Connect(static_cast<IPort*>(pPort), PortName);
}
bool CNodeMapImpl::Connect(IPortStacked* pPort)
{
    return Connect(static_cast<IPort*>(pPort), "Device");
}

void CNodeMapImpl::Poll(int64_t ElapsedTime)
{
    ChangeScope scope(*this);
    for (const auto& node : m_nodes)
    {
        int64_t period = node->GetPollingTime();
        if (period <= 0)
            continue;
        node->m_timeSincePoll += ElapsedTime;
        if (node->m_timeSincePoll >= period)
        {
            node->m_timeSincePoll = 0;
            NotifyChanged(node.get(), true);
        }
    }
    scope.Commit();
}

bool CNodeMapImpl::ParseSwissKnifes(gcstring_vector* pErrorList) const
{
    // A formula that does not parse leaves the load going (real descriptions carry such
    // formulas in nodes nobody uses); its node raises on use and is reported here.
    AutoLock lock(m_lock);
    if (pErrorList)
        pErrorList->clear();
    bool ok = true;
    for (const auto& node : m_nodes)
    {
        std::string fault = node->FormulaFault();
        if (fault.empty())
            continue;
        ok = false;
        if (pErrorList)
            pErrorList->push_back(gcstring(fault));
    }
    return ok;
}

namespace
{
uint16_t VersionPart(const Description& d, const char* key)
{
    return static_cast<uint16_t>(std::strtoul(d.RootAttr(key).c_str(), nullptr, 10));
}
} // namespace

void CNodeMapImpl::GetGenApiVersion(GENICAM_NAMESPACE::Version_t& Version, uint16_t& Build)
{
    Version = {GENICAM_VERSION_MAJOR, GENICAM_VERSION_MINOR, GENICAM_VERSION_SUBMINOR};
    Build = GENICAM_VERSION_BUILD;
}

void CNodeMapImpl::GetSchemaVersion(GENICAM_NAMESPACE::Version_t& Version)
{
    Version = {VersionPart(*m_description, "SchemaMajorVersion"),
               VersionPart(*m_description, "SchemaMinorVersion"),
               VersionPart(*m_description, "SchemaSubMinorVersion")};
}

void CNodeMapImpl::GetDeviceVersion(GENICAM_NAMESPACE::Version_t& Version)
{
    Version = {VersionPart(*m_description, "MajorVersion"), VersionPart(*m_description, "MinorVersion"),
               VersionPart(*m_description, "SubMinorVersion")};
}

void CNodeMapImpl::Queue(CNodeBase* node)
{
    if (node->m_callbackPending)
        return;
    node->m_callbackPending = true;
    m_pending.push_back(node);
}

void CNodeMapImpl::NotifyChanged(CNodeBase* origin, bool invalidateOrigin)
{
    // A fresh stamp per walk marks the nodes already visited without a set.
    static std::atomic<uint64_t> generation{0};
    const uint64_t stamp = ++generation;
    std::vector<CNodeBase*> stack{origin};
    origin->m_visitStamp = stamp;
    while (!stack.empty())
    {
        CNodeBase* node = stack.back();
        stack.pop_back();
        if (node != origin || invalidateOrigin)
            node->OwnInvalidate();
        node->m_accessValid = false;
        Queue(node);
        for (CNodeBase* dependent : node->Dependents())
        {
            if (dependent->m_visitStamp == stamp)
                continue;
            dependent->m_visitStamp = stamp;
            stack.push_back(dependent);
        }
    }
}

// ---- ChangeScope

// Counted inside the map from before the lock to the end of the callbacks fired outside it,
// so a retire of the map waits for them and a dispose they ask for waits for the scope's end.
ChangeScope::ChangeScope(CNodeMapImpl& map) : m_map(map)
{
    m_map.m_lock.Enter();
    try
    {
        m_map.m_lock.Lock();
    }
    catch (...)
    {
        m_map.m_lock.Leave();
        throw;
    }
    ++m_map.m_changeDepth;
}

ChangeScope::~ChangeScope()
{
    if (!m_committed)
    {
        if (--m_map.m_changeDepth == 0)
        {
            for (CNodeBase* node : m_map.m_pending)
                node->m_callbackPending = false;
            m_map.m_pending.clear();
        }
    }
    if (m_locked)
        m_map.m_lock.Unlock();
    // Last: a dispose deferred to here may free the map.
    m_map.m_lock.Leave();
}

void ChangeScope::Commit()
{
    m_committed = true;
    if (--m_map.m_changeDepth != 0)
        return;
    std::vector<CNodeBase*> changed;
    changed.swap(m_map.m_pending);
    for (CNodeBase* node : changed)
        node->m_callbackPending = false;
    for (CNodeBase* node : changed)
        node->FireCallbacks(cbPostInsideLock);
    m_locked = false;
    m_map.m_lock.Unlock();
    for (CNodeBase* node : changed)
        node->FireCallbacks(cbPostOutsideLock);
}

} // namespace detail
} // namespace GENAPI_NAMESPACE
