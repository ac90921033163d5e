// The node map: owns the nodes built from a description, the recursive lock, and the list of
// nodes whose callbacks are due when the current change ends.
#ifndef KELVA_GENAPI_SRC_NODEMAPIMPL_H
#define KELVA_GENAPI_SRC_NODEMAPIMPL_H

#include "NodeBase.h"

#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace GENAPI_NAMESPACE
{
namespace detail
{

class CPortNode;

class CNodeMapImpl : public INodeMap, public IDeviceInfo, public IDestroy
{
public:
    CNodeMapImpl(std::shared_ptr<const Description> description, const std::string& deviceName);
    ~CNodeMapImpl() override;

    // INodeMap
    void GetNodes(NodeList_t& Nodes) const override;
    INode* GetNode(const gcstring& Name) const override;
    void InvalidateNodes() const override;
    bool Connect(IPort* pPort, const gcstring& PortName) const override;
    bool Connect(IPort* pPort) const override;
    bool Connect(IPortStacked* pPort, const gcstring& PortName) override;
    bool Connect(IPortStacked* pPort) override;
    gcstring GetDeviceName() override { return gcstring(m_deviceName); }
    void Poll(int64_t ElapsedTime) override;
    CLock& GetLock() const override { return m_lock; }
    uint64_t GetNumNodes() const override { return m_nodes.size(); }
    bool ParseSwissKnifes(gcstring_vector* pErrorList = nullptr) const override;

    // IDeviceInfo
    gcstring GetModelName() override { return gcstring(m_description->RootAttr("ModelName")); }
    gcstring GetVendorName() override { return gcstring(m_description->RootAttr("VendorName")); }
    gcstring GetToolTip() override { return gcstring(m_description->RootAttr("ToolTip")); }
    gcstring GetStandardNameSpace() override
    {
        return gcstring(m_description->RootAttr("StandardNameSpace"));
    }
    void GetGenApiVersion(GENICAM_NAMESPACE::Version_t& Version, uint16_t& Build) override;
    void GetSchemaVersion(GENICAM_NAMESPACE::Version_t& Version) override;
    void GetDeviceVersion(GENICAM_NAMESPACE::Version_t& Version) override;
    gcstring GetProductGuid() override { return gcstring(m_description->RootAttr("ProductGuid")); }
    gcstring GetVersionGuid() override { return gcstring(m_description->RootAttr("VersionGuid")); }

    // IDestroy
    void Destroy() override { delete this; }

    CNodeBase* Find(const std::string& name) const
    {
        auto it = m_index.find(name);
        return it == m_index.end() ? nullptr : it->second;
    }
    bool IsSkipped(const std::string& name) const { return m_skipped.count(name) != 0; }
    const std::vector<std::unique_ptr<CNodeBase>>& Nodes() const { return m_nodes; }

    // Invalidates the node (unless it is the origin of a write) and every node that depends on
    // it, and queues their callbacks for the end of the current change.
    void NotifyChanged(CNodeBase* origin, bool invalidateOrigin);

private:
    friend class ChangeScope;
    void Queue(CNodeBase* node);

    std::shared_ptr<const Description> m_description;
    std::string m_deviceName;
    std::vector<std::unique_ptr<CNodeBase>> m_nodes;
    std::unordered_map<std::string, CNodeBase*> m_index;
    std::unordered_set<std::string> m_skipped;
    mutable CLock m_lock;
    int m_changeDepth = 0;
    std::vector<CNodeBase*> m_pending;
};

// Holds the node map's lock around a change; Commit() fires the callbacks of the nodes that
// changed, inside the lock first, then outside it. Without Commit (an exception) none fire.
class ChangeScope
{
public:
    explicit ChangeScope(CNodeMapImpl& map);
    ~ChangeScope();
    void Commit();
    ChangeScope(const ChangeScope&) = delete;
    ChangeScope& operator=(const ChangeScope&) = delete;

private:
    CNodeMapImpl& m_map;
    bool m_locked = true;
    bool m_committed = false;
};

template <class Write> void CNodeBase::WriteChange(Write&& write)
{
    ChangeScope scope(m_map);
    {
        RecursionGuard guard(m_name);
        CheckWritable();
        write();
        m_map.NotifyChanged(this, false);
        scope.Commit();
    }
    // Inside the scope: its end may run a dispose a callback asked for, which frees this node.
    CheckError();
}

} // namespace detail
} // namespace GENAPI_NAMESPACE

#endif
