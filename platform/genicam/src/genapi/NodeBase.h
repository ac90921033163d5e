// Common part of every node: identity texts, references, access-mode rules, caching links,
// callbacks and the value views other nodes use through pValue, pVariable and the like.
#ifndef KELVA_GENAPI_SRC_NODEBASE_H
#define KELVA_GENAPI_SRC_NODEBASE_H

#include "Description.h"

#include <GenApi/Callback.h>
#include <GenApi/Interfaces.h>

#include <string>
#include <vector>

namespace GENAPI_NAMESPACE
{
namespace detail
{

class CNodeMapImpl;

int64_t ParseInteger(const std::string& text, const std::string& node, const char* element);
double ParseFloat(const std::string& text, const std::string& node, const char* element);
int64_t ClampToInt64(double v);

// Bounds the depth of nested node evaluation, so a reference cycle in a description raises an
// exception instead of overflowing the stack.
class RecursionGuard
{
public:
    explicit RecursionGuard(const std::string& node);
    ~RecursionGuard();
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;
};

class CNodeBase : public virtual INode, public virtual IValue, public virtual ISelector
{
public:
    CNodeBase(CNodeMapImpl& map, const NodeDesc& desc);
    ~CNodeBase() override;

    // Second construction step, once every node exists: looks the references up.
    virtual void Resolve();
    // Checks that can only be done after every node resolved (formulas).
    virtual void Check() {}

    // Value views for other nodes. Numeric nodes answer both; the default refuses.
    virtual int64_t IntValue(bool ignoreCache = false);
    virtual void SetIntValueInternal(int64_t value);
    virtual double FloatValue(bool ignoreCache = false) { return static_cast<double>(IntValue(ignoreCache)); }
    virtual void SetFloatValueInternal(double value) { SetIntValueInternal(ClampToInt64(value)); }
    virtual int64_t IntMin();
    virtual int64_t IntMax();
    virtual int64_t IntInc() { return 1; }
    virtual double FloatMin() { return static_cast<double>(IntMin()); }
    virtual double FloatMax() { return static_cast<double>(IntMax()); }
    // The node's list of valid values, ascending; empty when the range and increment rule.
    virtual std::vector<int64_t> IntValidValues() { return {}; }
    virtual std::vector<double> FloatValidValues()
    {
        std::vector<int64_t> values = IntValidValues();
        return std::vector<double>(values.begin(), values.end());
    }

    // The node's own access mode, before implemented/available/locked and imposed modes.
    virtual EAccessMode OwnAccessMode() const = 0;
    // Why the node's formula does not parse; empty when it does (or the node has none).
    virtual std::string FormulaFault() const { return std::string(); }
    // Drops the node's own cached data.
    virtual void OwnInvalidate() {}
    virtual bool OwnCacheValid() const;

    // INode
    EAccessMode GetAccessMode() const override;
    gcstring GetName(bool FullQualified = false) const override;
    ENameSpace GetNameSpace() const override { return m_nameSpace; }
    EVisibility GetVisibility() const override;
    void InvalidateNode() override;
    bool IsCachable() const override;
    EYesNo IsAccessModeCacheable() const override { return AccessModeCacheable() ? Yes : No; }
    ECachingMode GetCachingMode() const override { return m_cachingMode; }
    int64_t GetPollingTime() const override { return m_pollingTime; }
    gcstring GetToolTip() const override;
    gcstring GetDescription() const override;
    gcstring GetDisplayName() const override;
    gcstring GetDeviceName() const override;
    void GetChildren(NodeList_t& Children, ELinkType LinkType = ctReadingChildren) const override;
    void GetParents(NodeList_t& Parents) const override;
    CallbackHandleType RegisterCallback(CNodeCallback* pCallback) override;
    bool DeregisterCallback(CallbackHandleType hCallback) override;
    INodeMap* GetNodeMap() const override;
    gcstring GetEventID() const override { return gcstring(); }
    bool IsStreamable() const override { return m_streamable; }
    void GetPropertyNames(gcstring_vector& PropertyNames) const override;
    bool GetProperty(const gcstring& PropertyName, gcstring& ValueStr, gcstring& AttributeStr) override;
    void ImposeAccessMode(EAccessMode ImposedAccessMode) override;
    void ImposeVisibility(EVisibility ImposedVisibility) override;
    INode* GetAlias() const override { return m_alias; }
    INode* GetCastAlias() const override { return m_castAlias; }
    gcstring GetDocuURL() const override { return gcstring(m_docuURL); }
    bool IsDeprecated() const override { return m_deprecated; }
    bool IsFeature() const override;

    // IValue
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;
    bool IsValueCacheValid() const override;

    // ISelector
    bool IsSelector() const override { return !m_selected.empty(); }
    void GetSelectedFeatures(FeatureList_t& Features) const override;
    void GetSelectingFeatures(FeatureList_t& Features) const override;

    const std::string& Name() const { return m_name; }
    const NodeDesc& Desc() const { return m_desc; }
    CNodeMapImpl& Map() const { return m_map; }
    void AddDependent(CNodeBase* node);
    const std::vector<CNodeBase*>& Dependents() const { return m_dependents; }
    void AddSelecting(CNodeBase* node) { m_selecting.push_back(node); }
    void FireCallbacks(ECallbackType type);
    bool m_callbackPending = false;
    bool m_inCategory = false;
    // The access mode is kept until a node it depends on changes, unless something it
    // depends on is read uncached or polled.
    mutable bool m_accessValid = false;
    uint64_t m_visitStamp = 0;
    // Poll bookkeeping.
    int64_t m_timeSincePoll = 0;

    // Looks a referenced node up; throws naming this node and the element when it is missing.
    CNodeBase* Lookup(const std::string& name, const char* element) const;
    CNodeBase* Ref(const char* element);
    std::vector<CNodeBase*> Refs(const char* element);
    // Registers a node this node's value is computed from.
    CNodeBase* Reading(CNodeBase* node);
    // Registers a node a write to this node is passed on to (a pValue item).
    CNodeBase* Writing(CNodeBase* node);

protected:
    bool AccessModeCacheable() const;
    EAccessMode ComputeAccessMode() const;
    void CheckReadable() const;
    void CheckWritable() const;
    // Raises the error that the node's <pError> node reports, if any.
    void CheckError() const;
    // A write through this node: refused unless the node is writable; afterwards every node
    // that depends on it is invalidated and the callbacks fire (defined in NodeMapImpl.h).
    template <class Write> void WriteChange(Write&& write);
    const std::string* Text(const char* element) const;

    CNodeMapImpl& m_map;
    const NodeDesc& m_desc;
    std::string m_name;
    ENameSpace m_nameSpace = Custom;
    EVisibility m_visibility = Beginner;
    EVisibility m_imposedVisibility = _UndefinedVisibility;
    ECachingMode m_cachingMode = WriteThrough;
    int64_t m_pollingTime = -1;
    bool m_streamable = false;
    bool m_deprecated = false;
    std::string m_docuURL;
    EAccessMode m_xmlImposedAccess = RW;
    EAccessMode m_userImposedAccess = RW;
    CNodeBase* m_pIsImplemented = nullptr;
    CNodeBase* m_pIsAvailable = nullptr;
    CNodeBase* m_pIsLocked = nullptr;
    CNodeBase* m_alias = nullptr;
    CNodeBase* m_castAlias = nullptr;
    CNodeBase* m_pError = nullptr;
    std::vector<CNodeBase*> m_reading;
    std::vector<CNodeBase*> m_writing;
    std::vector<CNodeBase*> m_invalidators;
    std::vector<CNodeBase*> m_dependents;
    std::vector<CNodeBase*> m_selected;
    std::vector<CNodeBase*> m_selecting;
    std::vector<CNodeCallback*> m_callbacks;
    mutable EAccessMode m_accessCache = NI;
    mutable int m_accessCacheable = -1;
};

} // namespace detail
} // namespace GENAPI_NAMESPACE

#endif
