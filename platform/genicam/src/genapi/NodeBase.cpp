/*
 * Implements what the nodes of a node map have in common: reading their description texts, linking
 * to one another, working out access modes and delivering callbacks. Construction takes in plain
 * texts only; Resolve later turns names into pointers, with Reading recording a link on both ends.
 * Questions about access and cache validity follow m_reading towards the inputs, while a change
 * follows m_dependents the other way. Evaluation re-enters the map's lock on the same thread, so
 * that lock must be recursive, and RecursionGuard bounds the nesting.
 */
#include "NodeBase.h"

#include "CallbackLevel.h"
#include "NodeMapImpl.h"

#include <GenApi/Types.h>

#include <algorithm>
#include <unordered_set>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace GENAPI_NAMESPACE
{

// Interface destructors live here, once.
IBase::~IBase() = default;
INodeMap::~INodeMap() = default;
IDeviceInfo::~IDeviceInfo() = default;
IDestroy::~IDestroy() = default;
IPortWriteList::~IPortWriteList() = default;
IReference::~IReference() = default;
IEnumReference::~IEnumReference() = default;
CNodeCallback::~CNodeCallback() = default;

// The stricter mode wins, tested from strictest to loosest, so the order of the tests matters. RW
// is neutral: combining it with another mode returns that mode.
EAccessMode Combine(EAccessMode Peter, EAccessMode Paul)
{
    if (Peter == NI || Paul == NI)
        return NI;
    if (Peter == NA || Paul == NA)
        return NA;
    // One side forbids writing and the other reading, so no access is left. This must precede the
    // single WO and RO tests, or the pair would come out as WO.
    if ((Peter == RO && Paul == WO) || (Peter == WO && Paul == RO))
        return NA;
    if (Peter == WO || Paul == WO)
        return WO;
    if (Peter == RO || Paul == RO)
        return RO;
    return RW;
}

bool IsVisible(EVisibility Visibility, EVisibility MaxVisibility)
{
    // Relies on the numeric order of the enum, where a larger value means a more restricted
    // audience.
    return static_cast<int>(MaxVisibility) >= static_cast<int>(Visibility);
}

EVisibility CombineVisibility(EVisibility Peter, EVisibility Paul)
{
    if (Peter == Invisible || Paul == Invisible)
        return Invisible;
    if (Peter == Guru || Paul == Guru)
        return Guru;
    if (Peter == Expert || Paul == Expert)
        return Expert;
    // Anything else (undefined or out of range) restricts nothing.
    return Beginner;
}

bool IsCacheable(ECachingMode CachingMode)
{
    return CachingMode != NoCache;
}

ECachingMode CombineCachingMode(ECachingMode Peter, ECachingMode Paul)
{
    if (Peter == NoCache || Paul == NoCache)
        return NoCache;
    if (Peter == WriteAround || Paul == WriteAround)
        return WriteAround;
    return WriteThrough;
}

void Deregister(CallbackHandleType hCallback)
{
    // The handle is the callback pointer itself, as RegisterCallback returns it. It is
    // dereferenced before any list is searched, so the callback must still exist.
    CNodeCallback* callback = reinterpret_cast<CNodeCallback*>(hCallback);
    if (!callback)
        return;
    INode* node = callback->GetNode();
    // A successful DeregisterCallback has already destroyed the callback. Only one that has no
    // node, or that its node does not list, is destroyed here, which keeps it to a single Destroy.
    if (!node || !node->DeregisterCallback(hCallback))
        callback->Destroy();
}

namespace detail
{

int64_t ParseInteger(const std::string& text, const std::string& node, const char* element)
{
    const char* s = text.c_str();
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r')
        ++s;
    bool negative = false;
    // The sign is taken off by hand so that hexadecimal text can carry one too: "-0x10" gives -16.
    if (*s == '-' || *s == '+')
        negative = *s++ == '-';
    // The base is chosen here rather than by strtoull, whose automatic mode would read a leading
    // zero as octal. "010" therefore means 10, not 8.
    int base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
    {
        base = 16;
        s += 2;
    }
    char* end = nullptr;
    // strtoull sets errno on failure but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    unsigned long long v = std::strtoull(s, &end, base);
    while (end && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r'))
        ++end;
    // Rejects text without digits, trailing characters, values beyond 64 bits, and a second sign,
    // which strtoull would accept by itself, as in "--5".
    if (end == s || !end || *end != '\0' || errno == ERANGE || *s == '-' || *s == '+')
        throw RUNTIME_EXCEPTION("Node '%s': <%s> '%s' is not an integer", node.c_str(), element,
                                text.c_str());
    uint64_t u = static_cast<uint64_t>(v);
    // Negating as unsigned avoids signed overflow, so "-9223372036854775808" yields the smallest
    // int64_t. The full unsigned range is accepted and keeps its bit pattern: "0xFFFFFFFFFFFFFFFF"
    // becomes -1.
    return negative ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
}

double ParseFloat(const std::string& text, const std::string& node, const char* element)
{
    const char* s = text.c_str();
    char* end = nullptr;
    // strtod skips leading blanks itself, so only trailing ones need the loop below.
    double v = std::strtod(s, &end);
    while (end && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r'))
        ++end;
    if (end == s || !end || *end != '\0')
        throw RUNTIME_EXCEPTION("Node '%s': <%s> '%s' is not a number", node.c_str(), element, text.c_str());
    return v;
}

// Rounds halves away from zero (2.5 gives 3, -2.5 gives -3) and saturates at the ends of the
// range. NaN becomes 0.
int64_t ClampToInt64(double v)
{
    if (std::isnan(v))
        return 0;
    v = std::round(v);
    // As a double this literal is 2^63, one more than int64_t can hold. The test has to be >=,
    // because casting 2^63 itself would be undefined.
    if (v >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

namespace
{
// Counts the guards alive on this thread. Being per thread, it needs no lock, and evaluation on
// one thread does not use up another's allowance.
thread_local int t_depth = 0;
constexpr int kMaxDepth = 256;
} // namespace

RecursionGuard::RecursionGuard(const std::string& node)
{
    if (++t_depth > kMaxDepth)
    {
        // The destructor does not run for an object whose constructor throws, so the count is
        // taken back here. Otherwise each refusal would permanently lower the depth left to this
        // thread.
        --t_depth;
        throw LOGICAL_ERROR_EXCEPTION("Node '%s': references nest too deeply (a reference cycle?)",
                                      node.c_str());
    }
}

RecursionGuard::~RecursionGuard()
{
    --t_depth;
}

namespace
{

EVisibility VisibilityFrom(const std::string& s)
{
    if (s == "Expert")
        return Expert;
    if (s == "Guru")
        return Guru;
    if (s == "Invisible")
        return Invisible;
    return Beginner;
}

// Text that names no known mode yields the fallback. The constructor passes RW, which leaves the
// result of Combine unchanged.
EAccessMode AccessFrom(const std::string& s, EAccessMode fallback)
{
    if (s == "RO")
        return RO;
    if (s == "WO")
        return WO;
    if (s == "RW")
        return RW;
    if (s == "NA")
        return NA;
    if (s == "NI")
        return NI;
    return fallback;
}

// Readability is tested first, so an inaccessible predicate gives the caller's chosen answer and
// its value is not requested.
bool PredicateTrue(CNodeBase* node, bool whenUnreadable)
{
    if (!IsReadable(node))
        return whenUnreadable;
    return node->IntValue() != 0;
}

} // namespace

// Keeps a reference to desc, which must outlive the node. Other nodes may not exist yet, so
// references are left to Resolve. A malformed PollingTime throws from here.
CNodeBase::CNodeBase(CNodeMapImpl& map, const NodeDesc& desc) : m_map(map), m_desc(desc), m_name(desc.name)
{
    m_nameSpace = desc.nameSpace == "Standard" ? Standard : Custom;
    if (const std::string* v = Text("Visibility"))
        m_visibility = VisibilityFrom(*v);
    if (const std::string* v = Text("Streamable"))
        m_streamable = *v == "Yes";
    if (const std::string* v = Text("IsDeprecated"))
        m_deprecated = *v == "Yes";
    if (const std::string* v = Text("DocuURL"))
        m_docuURL = *v;
    if (const std::string* v = Text("ImposedAccessMode"))
        m_xmlImposedAccess = AccessFrom(*v, RW);
    if (const std::string* v = Text("Cachable"))
    {
        if (*v == "NoCache")
            m_cachingMode = NoCache;
        else if (*v == "WriteAround")
            m_cachingMode = WriteAround;
        else
            m_cachingMode = WriteThrough;
    }
    if (const std::string* v = Text("PollingTime"))
        m_pollingTime = ParseInteger(*v, m_name, "PollingTime");
}

CNodeBase::~CNodeBase()
{
    // Callbacks still registered belong to the node and are released through their own Destroy,
    // not with delete.
    for (CNodeCallback* cb : m_callbacks)
        cb->Destroy();
}

const std::string* CNodeBase::Text(const char* element) const
{
    const Prop* p = m_desc.Find(element);
    return p ? &p->value : nullptr;
}

CNodeBase* CNodeBase::Lookup(const std::string& name, const char* element) const
{
    CNodeBase* node = m_map.Find(name);
    if (node)
        return node;
    // A skipped node was present in the description but has an unsupported type, so it gets a
    // message different from that for a misspelt name.
    if (m_map.IsSkipped(name))
        throw RUNTIME_EXCEPTION("Node '%s': <%s> refers to node '%s' of a type this layer does not support",
                                m_name.c_str(), element, name.c_str());
    throw RUNTIME_EXCEPTION("Node '%s': <%s> refers to node '%s', which does not exist", m_name.c_str(),
                            element, name.c_str());
}

// An absent element gives null, since references are optional; an element that names an unknown
// node throws in Lookup.
CNodeBase* CNodeBase::Ref(const char* element)
{
    const Prop* p = m_desc.Find(element);
    return p ? Lookup(p->value, element) : nullptr;
}

std::vector<CNodeBase*> CNodeBase::Refs(const char* element)
{
    std::vector<CNodeBase*> nodes;
    for (const Prop* p : m_desc.FindAll(element))
        nodes.push_back(Lookup(p->value, element));
    return nodes;
}

// Records the link on both ends: m_reading serves cache and access questions, and the dependent
// entry lets a change of the input reach this node. Null passes through, so an optional Ref can be
// wrapped directly.
CNodeBase* CNodeBase::Reading(CNodeBase* node)
{
    if (node)
    {
        m_reading.push_back(node);
        node->AddDependent(this);
    }
    return node;
}

// Keeps first-seen order and drops repeats. No dependent is registered, so a node that also
// supplies the value needs Reading as well.
CNodeBase* CNodeBase::Writing(CNodeBase* node)
{
    if (node && std::find(m_writing.begin(), m_writing.end(), node) == m_writing.end())
        m_writing.push_back(node);
    return node;
}

void CNodeBase::AddDependent(CNodeBase* node)
{
    // Ports collect thousands of dependents; a repeated entry costs less than a search,
    // since the change walk skips nodes it has visited.
    if (m_dependents.empty() || m_dependents.back() != node)
        m_dependents.push_back(node);
}

// Run this once per node, since the lists are appended to and not cleared first.
void CNodeBase::Resolve()
{
    m_pIsImplemented = Reading(Ref("pIsImplemented"));
    m_pIsAvailable = Reading(Ref("pIsAvailable"));
    m_pIsLocked = Reading(Ref("pIsLocked"));
    // Aliases and the error node are plain pointers, not inputs: a change in them does not
    // invalidate this node, nor do they count in its cacheability.
    m_alias = Ref("pAlias");
    m_castAlias = Ref("pCastAlias");
    m_pError = Ref("pError");
    for (CNodeBase* invalidator : Refs("pInvalidator"))
    {
        m_invalidators.push_back(invalidator);
        // An invalidator becomes a one-way link. Its changes reach this node, but it stays out of
        // m_reading and so does not affect OwnCacheValid or AccessModeCacheable.
        invalidator->AddDependent(this);
    }
    for (CNodeBase* selected : Refs("pSelected"))
    {
        m_selected.push_back(selected);
        // Stores the reverse link, so the selected node can answer GetSelectingFeatures.
        selected->AddSelecting(this);
    }
}

// Default for nodes without a number. The default FloatValue goes through here and so throws as
// well.
int64_t CNodeBase::IntValue(bool)
{
    throw LOGICAL_ERROR_EXCEPTION("Node '%s' has no numeric value", m_name.c_str());
}

void CNodeBase::SetIntValueInternal(int64_t)
{
    throw LOGICAL_ERROR_EXCEPTION("Node '%s' has no numeric value", m_name.c_str());
}

int64_t CNodeBase::IntMin()
{
    return std::numeric_limits<int64_t>::min();
}
int64_t CNodeBase::IntMax()
{
    return std::numeric_limits<int64_t>::max();
}

// Asks each input through IsValueCacheValid, which recurses down to nodes without inputs; those
// count as valid here. Types with a cache of their own need to override this.
bool CNodeBase::OwnCacheValid() const
{
    for (CNodeBase* child : m_reading)
        if (!child->IsValueCacheValid())
            return false;
    return true;
}

// Decides whether the access mode may be kept: one uncached or polled node among the direct or
// indirect inputs rules it out. The answer is computed on the first call and then reused (-1 means
// not yet known), so calling this before all links are resolved would freeze an answer based on
// incomplete inputs.
bool CNodeBase::AccessModeCacheable() const
{
    if (m_accessCacheable < 0)
    {
        bool cacheable = true;
        std::vector<const CNodeBase*> stack{this};
        std::unordered_set<const CNodeBase*> seen{this};
        while (!stack.empty() && cacheable)
        {
            const CNodeBase* n = stack.back();
            stack.pop_back();
            if (n->m_cachingMode == NoCache || n->m_pollingTime > 0)
                cacheable = false;
            // The seen set makes the walk end even when references form a cycle, and visits shared
            // inputs once.
            for (const CNodeBase* c : n->m_reading)
                if (seen.insert(c).second)
                    stack.push_back(c);
        }
        m_accessCacheable = cacheable ? 1 : 0;
    }
    return m_accessCacheable == 1;
}

EAccessMode CNodeBase::GetAccessMode() const
{
    // Held across the whole computation, which calls GetAccessMode on predicate nodes and so takes
    // the same lock again.
    AutoLock lock(m_map.GetLock());
    if (m_accessValid)
        return m_accessCache;
    EAccessMode mode = ComputeAccessMode();
    if (AccessModeCacheable())
    {
        m_accessCache = mode;
        m_accessValid = true;
    }
    return mode;
}

// Applies the rules in order: implemented, available, own mode, lock, then the imposed modes. An
// unreadable pIsImplemented or pIsAvailable counts as false, and an unreadable pIsLocked as not
// locked. For example, an RW node that is locked becomes RO, and an imposed WO then reduces it to
// NA.
EAccessMode CNodeBase::ComputeAccessMode() const
{
    RecursionGuard guard(m_name);
    if (m_pIsImplemented && !PredicateTrue(m_pIsImplemented, false))
        return NI;
    if (m_pIsAvailable && !PredicateTrue(m_pIsAvailable, false))
        return NA;
    EAccessMode mode = OwnAccessMode();
    if (m_pIsLocked && PredicateTrue(m_pIsLocked, false))
    {
        if (mode == RW)
            mode = RO;
        else if (mode == WO)
            mode = NA;
    }
    mode = Combine(mode, m_xmlImposedAccess);
    return Combine(mode, m_userImposedAccess);
}

void CNodeBase::CheckReadable() const
{
    if (!IsReadable(GetAccessMode()))
        throw ACCESS_EXCEPTION("Node '%s' is not readable", m_name.c_str());
    CheckError();
}

void CNodeBase::CheckError() const
{
    // A node named as its own error source would otherwise call itself without end.
    if (!m_pError || m_pError == this)
        return;
    AutoLock lock(m_map.GetLock());
    RecursionGuard guard(m_name);
    // Read fresh: the error belongs to the access that is going on now.
    int64_t code = m_pError->IntValue(true);
    if (code == 0)
        return;
    std::string text;
    if (IEnumeration* errors = dynamic_cast<IEnumeration*>(m_pError))
    {
        if (IEnumEntry* entry = errors->GetEntry(code))
        {
            text = entry->GetSymbolic().str();
            INode* node = dynamic_cast<INode*>(entry);
            std::string detail = node ? node->GetDescription().str() : std::string();
            // Prefers the entry's description and falls back to its tooltip, giving text such as
            // "Name: detail".
            if (detail.empty() && node)
                detail = node->GetToolTip().str();
            if (!detail.empty())
                text += ": " + detail;
        }
    }
    // Reached when the error node is no enumeration or has no entry for the code; code 3 then
    // reads "error 3".
    if (text.empty())
        text = "error " + std::to_string(code);
    throw RUNTIME_EXCEPTION("Node '%s': the device reports %s", m_name.c_str(), text.c_str());
}

void CNodeBase::CheckWritable() const
{
    if (!IsWritable(GetAccessMode()))
        throw ACCESS_EXCEPTION("Node '%s' is not writable", m_name.c_str());
}

gcstring CNodeBase::GetName(bool FullQualified) const
{
    if (!FullQualified)
        return gcstring(m_name);
    return gcstring((m_nameSpace == Standard ? "Std::" : "Cust::") + m_name);
}

EVisibility CNodeBase::GetVisibility() const
{
    if (m_imposedVisibility == _UndefinedVisibility)
        return m_visibility;
    // An imposed visibility can hide a node further but not reveal it: Guru combined with an
    // imposed Beginner stays Guru.
    return CombineVisibility(m_visibility, m_imposedVisibility);
}

void CNodeBase::InvalidateNode()
{
    ChangeScope scope(m_map);
    m_map.NotifyChanged(this, true);
    // Reached only if NotifyChanged returns normally; an exception leaves the scope uncommitted.
    scope.Commit();
}

bool CNodeBase::IsCachable() const
{
    return m_cachingMode != NoCache;
}

gcstring CNodeBase::GetToolTip() const
{
    const std::string* v = Text("ToolTip");
    return v ? gcstring(*v) : gcstring();
}

gcstring CNodeBase::GetDescription() const
{
    const std::string* v = Text("Description");
    return v ? gcstring(*v) : GetToolTip();
}

gcstring CNodeBase::GetDisplayName() const
{
    const std::string* v = Text("DisplayName");
    return v ? gcstring(*v) : gcstring(m_name);
}

gcstring CNodeBase::GetDeviceName() const
{
    return m_map.GetDeviceName();
}

INodeMap* CNodeBase::GetNodeMap() const
{
    return &m_map;
}

void CNodeBase::GetChildren(NodeList_t& Children, ELinkType LinkType) const
{
    AutoLock lock(m_map.GetLock());
    Children.clear();
    switch (LinkType)
    {
    case ctParentNodes:
        // AddDependent filters only consecutive repeats, so the others are removed here.
        for (CNodeBase* n : m_dependents)
            if (std::find(Children.begin(), Children.end(), n) == Children.end())
                Children.push_back(n);
        break;
    case ctDependingNodes:
    {
        // Every node a change of this one invalidates, directly or through others.
        std::vector<const CNodeBase*> stack{this};
        // Starting with this node in the set keeps it out of its own result when dependents form a
        // cycle.
        std::unordered_set<const CNodeBase*> seen{this};
        while (!stack.empty())
        {
            const CNodeBase* n = stack.back();
            stack.pop_back();
            for (CNodeBase* d : n->m_dependents)
                if (seen.insert(d).second)
                {
                    Children.push_back(d);
                    stack.push_back(d);
                }
        }
        break;
    }
    case ctWritingChildren:
    case ctValueChildren:
        Children.assign(m_writing.begin(), m_writing.end());
        break;
    case ctInvalidatingChildren:
        Children.assign(m_invalidators.begin(), m_invalidators.end());
        break;
    case ctTerminalNodes:
    {
        std::vector<const CNodeBase*> stack{this};
        std::unordered_set<const CNodeBase*> seen{this};
        while (!stack.empty())
        {
            const CNodeBase* n = stack.back();
            stack.pop_back();
            // Terminal nodes are the inputs that read nothing further. This node is excluded, so a
            // node without inputs gets an empty list.
            if (n != this && n->m_reading.empty())
                Children.push_back(const_cast<CNodeBase*>(n));
            for (CNodeBase* c : n->m_reading)
                if (seen.insert(c).second)
                    stack.push_back(c);
        }
        break;
    }
    default:
        Children.assign(m_reading.begin(), m_reading.end());
        break;
    }
}

void CNodeBase::GetParents(NodeList_t& Parents) const
{
    GetChildren(Parents, ctParentNodes);
}

// Ownership passes to the node, which destroys the callback on deregistration or in its
// destructor. Repeats are not filtered, so register a callback object only once.
CallbackHandleType CNodeBase::RegisterCallback(CNodeCallback* pCallback)
{
    if (!pCallback)
        throw INVALID_ARGUMENT_EXCEPTION("NULL argument pCallback");
    AutoLock lock(m_map.GetLock());
    m_callbacks.push_back(pCallback);
    return reinterpret_cast<CallbackHandleType>(pCallback);
}

bool CNodeBase::DeregisterCallback(CallbackHandleType hCallback)
{
    CNodeCallback* found = nullptr;
    {
        AutoLock lock(m_map.GetLock());
        auto it =
            std::find(m_callbacks.begin(), m_callbacks.end(), reinterpret_cast<CNodeCallback*>(hCallback));
        if (it == m_callbacks.end())
            return false;
        found = *it;
        m_callbacks.erase(it);
    }
    // Runs after the inner lock is released, so this function does not hold the map's lock while
    // Destroy executes.
    found->Destroy();
    return true;
}

// Walks a copy of the list, because callbacks may change the original. Each entry is checked again
// just before its call, and callbacks added during the walk wait for the next firing. This
// function holds no lock during the call.
void CNodeBase::FireCallbacks(ECallbackType type)
{
    std::vector<CNodeCallback*> snapshot;
    {
        AutoLock lock(m_map.GetLock());
        if (m_callbacks.empty())
            return;
        snapshot = m_callbacks;
    }
    for (CNodeCallback* cb : snapshot)
    {
        // A callback may deregister itself or another one while we walk the list.
        bool registered;
        {
            AutoLock lock(m_map.GetLock());
            registered = std::find(m_callbacks.begin(), m_callbacks.end(), cb) != m_callbacks.end();
        }
        if (registered)
        {
            const CallbackLevel level;
            (*cb)(type);
        }
    }
}

void CNodeBase::GetPropertyNames(gcstring_vector& PropertyNames) const
{
    PropertyNames.clear();
    PropertyNames.push_back("Name");
    PropertyNames.push_back("NameSpace");
    for (const Prop& p : m_desc.props)
    {
        gcstring name(p.name);
        // An element may occur several times, such as pInvalidator, but its name is listed once.
        if (std::find(PropertyNames.begin(), PropertyNames.end(), name) == PropertyNames.end())
            PropertyNames.push_back(name);
    }
}

// Joins repeated elements with tabs: two pInvalidator entries A and B give "A", a tab, then "B".
// Attributes appear as name=value, with spaces between those of one element. Returns false with
// both strings empty when nothing matches.
bool CNodeBase::GetProperty(const gcstring& PropertyName, gcstring& ValueStr, gcstring& AttributeStr)
{
    ValueStr.clear();
    AttributeStr.clear();
    if (PropertyName == "Name")
    {
        ValueStr = gcstring(m_name);
        return true;
    }
    if (PropertyName == "NameSpace")
    {
        ValueStr = m_nameSpace == Standard ? "Standard" : "Custom";
        return true;
    }
    bool found = false;
    for (const Prop& p : m_desc.props)
    {
        if (PropertyName != p.name.c_str())
            continue;
        if (found)
        {
            ValueStr += "\t";
            // Added even if an element has no attributes, so the tab-separated positions match
            // those in ValueStr.
            AttributeStr += "\t";
        }
        found = true;
        ValueStr += gcstring(p.value);
        for (size_t i = 0; i < p.attrs.size(); ++i)
        {
            if (i)
                AttributeStr += " ";
            AttributeStr += gcstring(p.attrs[i].first + "=" + p.attrs[i].second);
        }
    }
    return found;
}

void CNodeBase::ImposeAccessMode(EAccessMode ImposedAccessMode)
{
    ChangeScope scope(m_map);
    m_userImposedAccess = ImposedAccessMode;
    // The access mode may be cached here and in dependents, so the new setting has to be
    // announced. Imposing RW lifts an earlier restriction.
    m_map.NotifyChanged(this, false);
    scope.Commit();
}

void CNodeBase::ImposeVisibility(EVisibility ImposedVisibility)
{
    AutoLock lock(m_map.GetLock());
    // Needs no notification, since GetVisibility combines the two values afresh on each call.
    m_imposedVisibility = ImposedVisibility;
}

bool CNodeBase::IsFeature() const
{
    return m_inCategory;
}

gcstring CNodeBase::ToString(bool, bool)
{
    throw LOGICAL_ERROR_EXCEPTION("Node '%s' has no value to convert to text", m_name.c_str());
}

void CNodeBase::FromString(const gcstring&, bool)
{
    throw LOGICAL_ERROR_EXCEPTION("Node '%s' has no value to set from text", m_name.c_str());
}

bool CNodeBase::IsValueCacheValid() const
{
    AutoLock lock(m_map.GetLock());
    // Each level of the recursion through OwnCacheValid passes here, so a reference cycle ends in
    // the guard's exception.
    RecursionGuard guard(m_name);
    return OwnCacheValid();
}

void CNodeBase::GetSelectedFeatures(FeatureList_t& Features) const
{
    Features.clear();
    // The loop converts each node pointer to the list's element type one by one.
    for (CNodeBase* n : m_selected)
        Features.push_back(n);
}

void CNodeBase::GetSelectingFeatures(FeatureList_t& Features) const
{
    Features.clear();
    for (CNodeBase* n : m_selecting)
        Features.push_back(n);
}

} // namespace detail
} // namespace GENAPI_NAMESPACE
