// Boolean, Command, String, Enumeration, EnumEntry, Category and Port nodes.
#include "NodeMapImpl.h"
#include "Nodes.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstring>

namespace GENAPI_NAMESPACE
{
namespace detail
{
namespace
{

// An integer kept by the node itself, or in the node its <pValue> names.
struct IntSlot
{
    // The one reference goes through both Reading and Writing because the slot serves both
    // directions. The initial value is stored even when a pValue exists, but Get and Set then
    // never look at it.
    void Resolve(CNodeBase& node, int64_t initial)
    {
        pValue = node.Writing(node.Reading(node.Ref("pValue")));
        held = initial;
    }
    // ignoreCache matters only with a pValue, since a held integer has no cache behind it.
    int64_t Get(bool ignoreCache) const { return pValue ? pValue->IntValue(ignoreCache) : held; }
    void Set(int64_t value)
    {
        if (pValue)
            pValue->SetIntValueInternal(value);
        else
            held = value;
    }
    // A held integer is plain memory and so RW; otherwise the owner is exactly as accessible as
    // the node it forwards to.
    EAccessMode Access() const { return pValue ? pValue->GetAccessMode() : RW; }

    // Null means that held is the value. The pointer does not own the node.
    CNodeBase* pValue = nullptr;
    int64_t held = 0;
};

// Maps a bool onto two integers kept in an IntSlot. With OnValue 5 and OffValue 2, SetValue(true)
// stores 5, a raw 2 reads as false, and a raw 3 makes GetValue throw.
class CBooleanNode : public CNodeBase, public virtual IBoolean
{
public:
    using CNodeBase::CNodeBase;

    void Resolve() override
    {
        CNodeBase::Resolve();
        if (const std::string* v = Text("OnValue"))
            m_on = ParseInteger(*v, m_name, "OnValue");
        if (const std::string* v = Text("OffValue"))
            m_off = ParseInteger(*v, m_name, "OffValue");
        // Equal values could not be told apart on reading: GetValue tests m_on first, so a stored
        // false would come back as true.
        if (m_on == m_off)
            throw RUNTIME_EXCEPTION("Node '%s': OnValue equals OffValue", m_name.c_str());
        const std::string* v = Text("Value");
        // Must follow the parsing of OnValue and OffValue, because the slot holds the raw integer
        // and not the bool. With OnValue 5, a Value of 1 is held as 5; a missing or zero Value is
        // held as m_off.
        m_value.Resolve(*this, v && ParseInteger(*v, m_name, "Value") != 0 ? m_on : m_off);
    }
    EAccessMode OwnAccessMode() const override { return m_value.Access(); }
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIBoolean; }

    // The verify flag is ignored, as both bool values always have a raw integer to store.
    void SetValue(bool Value, bool) override
    {
        WriteChange([&] { m_value.Set(Value ? m_on : m_off); });
    }
    bool GetValue(bool, bool IgnoreCache) const override
    {
        AutoLock lock(m_map.GetLock());
        RecursionGuard guard(m_name);
        CheckReadable();
        int64_t raw = m_value.Get(IgnoreCache);
        if (raw == m_on)
            return true;
        if (raw == m_off)
            return false;
        // An unexpected raw value is reported instead of being taken for true or false.
        throw PROPERTY_EXCEPTION("Node '%s': value %" PRId64 " is neither OnValue %" PRId64
                                 " nor OffValue %" PRId64,
                                 m_name.c_str(), raw, m_on, m_off);
    }
    // Other nodes see 1 or 0 and not the raw OnValue or OffValue, which agrees with IntMin and
    // IntMax below. Writing works the same way: any nonzero integer stores m_on.
    int64_t IntValue(bool ignoreCache) override { return GetValue(false, ignoreCache) ? 1 : 0; }
    void SetIntValueInternal(int64_t value) override { SetValue(value != 0, false); }
    int64_t IntMin() override { return 0; }
    int64_t IntMax() override { return 1; }
    gcstring ToString(bool Verify, bool IgnoreCache) override
    {
        return GetValue(Verify, IgnoreCache) ? "1" : "0";
    }
    void FromString(const gcstring& ValueStr, bool Verify) override
    {
        std::string v = ValueStr.str();
        // The parameter is unsigned char because std::tolower is undefined for negative char
        // values. "TRUE" is accepted, but blanks are not trimmed, so " 1" is refused.
        std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
        if (v == "1" || v == "true")
            SetValue(true, Verify);
        else if (v == "0" || v == "false")
            SetValue(false, Verify);
        else
            throw INVALID_ARGUMENT_EXCEPTION("Node '%s': '%s' is not a boolean", m_name.c_str(),
                                             ValueStr.c_str());
    }

private:
    IntSlot m_value;
    // These defaults hold when the description leaves out OnValue or OffValue.
    int64_t m_on = 1, m_off = 0;
};

// Executing means storing the command value in the slot; completion is found by reading the slot's
// node until it shows something else.
class CCommandNode : public CNodeBase, public virtual ICommand
{
public:
    using CNodeBase::CNodeBase;

    void Resolve() override
    {
        CNodeBase::Resolve();
        const std::string* v = Text("Value");
        m_value.Resolve(*this, v ? ParseInteger(*v, m_name, "Value") : 0);
        m_pCommandValue = Reading(Ref("pCommandValue"));
        // One of the two sources is required. When both are given the constant is parsed too, but
        // CommandValue() prefers the node.
        if (const std::string* c = Text("CommandValue"))
            m_commandValue = ParseInteger(*c, m_name, "CommandValue");
        else if (!m_pCommandValue)
            throw RUNTIME_EXCEPTION("Node '%s': no <CommandValue>", m_name.c_str());
    }
    EAccessMode OwnAccessMode() const override { return m_value.Access(); }
    EInterfaceType GetPrincipalInterfaceType() const override { return intfICommand; }

    void Execute(bool) override
    {
        // CommandValue() is called inside the lambda, so a value supplied by a node is fetched as
        // part of the write and not remembered from Resolve.
        WriteChange([&] { m_value.Set(CommandValue()); });
    }
    // Done once the register no longer reads the command value; a write-only command
    // register cannot tell, so it counts as done.
    bool IsDone(bool) override
    {
        AutoLock lock(m_map.GetLock());
        RecursionGuard guard(m_name);
        // Only an unimplemented node is refused here. A readability check would throw for
        // write-only registers, which the next test handles by returning true.
        if (!IsImplemented(GetAccessMode()))
            throw ACCESS_EXCEPTION("Node '%s' is not implemented", m_name.c_str());
        // A command that merely holds its value has no register that could clear itself, so it
        // also counts as done straight away.
        if (!m_value.pValue || !IsReadable(m_value.pValue))
            return true;
        // Passing true bypasses the cache: the device changes this register by itself, and a
        // cached copy would keep showing the command value.
        bool done = m_value.pValue->IntValue(true) != CommandValue();
        if (!done)
        {
            // Only a poll that finds the command still pending reports a change; a finished one
            // returns without opening a scope.
            ChangeScope scope(m_map);
            m_map.NotifyChanged(this, false);
            scope.Commit();
        }
        return done;
    }
    int64_t IntValue(bool ignoreCache) override { return m_value.Get(ignoreCache); }
    // The text "1" means done when read here, but FromString takes the same "1" as an order to
    // execute.
    gcstring ToString(bool, bool) override { return IsDone(false) ? "1" : "0"; }
    void FromString(const gcstring& ValueStr, bool Verify) override
    {
        // The comparison is exact, so "execute" in lower case is refused.
        if (ValueStr == "1" || ValueStr == "Execute")
            Execute(Verify);
        else
            throw INVALID_ARGUMENT_EXCEPTION("Node '%s': '%s' does not execute a command", m_name.c_str(),
                                             ValueStr.c_str());
    }

private:
    int64_t CommandValue() { return m_pCommandValue ? m_pCommandValue->IntValue() : m_commandValue; }

    IntSlot m_value;
    CNodeBase* m_pCommandValue = nullptr;
    int64_t m_commandValue = 0;
};

// Text counterpart of the slot used by the integer-valued nodes: the string is held here or
// forwarded to another string node.
class CStringNode : public CNodeBase, public virtual IString
{
public:
    using CNodeBase::CNodeBase;

    void Resolve() override
    {
        CNodeBase::Resolve();
        m_pValue = Writing(Reading(Ref("pValue")));
        // Checked once at load time, because the methods below use the result of the same
        // dynamic_cast without testing it for null.
        if (m_pValue && !dynamic_cast<IString*>(m_pValue))
            throw RUNTIME_EXCEPTION("Node '%s': <pValue> '%s' is not a string", m_name.c_str(),
                                    m_pValue->Name().c_str());
        // Kept even when a pValue exists, though GetValue then reads the other node instead.
        if (const std::string* v = Text("Value"))
            m_held = *v;
    }
    EAccessMode OwnAccessMode() const override { return m_pValue ? m_pValue->GetAccessMode() : RW; }
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIString; }

    void SetValue(const gcstring& Value, bool Verify) override
    {
        WriteChange(
            [&]
            {
                // Verify has an effect only on this path, where the target node receives it; a
                // held string accepts any text.
                if (m_pValue)
                    dynamic_cast<IString*>(m_pValue)->SetValue(Value, Verify);
                else
                    m_held = Value.str();
            });
    }
    gcstring GetValue(bool Verify, bool IgnoreCache) override
    {
        AutoLock lock(m_map.GetLock());
        RecursionGuard guard(m_name);
        CheckReadable();
        return m_pValue ? dynamic_cast<IString*>(m_pValue)->GetValue(Verify, IgnoreCache) : gcstring(m_held);
    }
    // A held string has no limit of its own, so the largest int64_t is returned. Callers should
    // not allocate a buffer of this size.
    int64_t GetMaxLength(bool = false) override
    {
        return m_pValue ? dynamic_cast<IString*>(m_pValue)->GetMaxLength()
                        : std::numeric_limits<int64_t>::max();
    }
    gcstring ToString(bool Verify, bool IgnoreCache) override { return GetValue(Verify, IgnoreCache); }
    void FromString(const gcstring& ValueStr, bool Verify) override { SetValue(ValueStr, Verify); }

private:
    CNodeBase* m_pValue = nullptr;
    std::string m_held;
};

// A constant from the description: everything is parsed in Resolve and never written afterwards,
// which is why the access mode is RO and the getters take no lock.
class CEnumEntryNode : public CNodeBase, public virtual IEnumEntry
{
public:
    using CNodeBase::CNodeBase;

    void Resolve() override
    {
        CNodeBase::Resolve();
        const std::string* v = Text("Value");
        if (!v)
            throw RUNTIME_EXCEPTION("Node '%s': enumeration entry without <Value>", m_name.c_str());
        m_value = ParseInteger(*v, m_name, "Value");
        // Default for entries without NumericValue. The conversion to double is exact for
        // magnitudes up to 2^53; larger integers may be rounded.
        m_numeric = static_cast<double>(m_value);
        if (const std::string* n = Text("NumericValue"))
            m_numeric = ParseFloat(*n, m_name, "NumericValue");
        if (const std::string* s = Text("Symbolic"))
            m_symbolic = *s;
        // Only the exact text "Yes" sets the flag; any other spelling leaves it false.
        if (const std::string* s = Text("IsSelfClearing"))
            m_selfClearing = *s == "Yes";
    }
    EAccessMode OwnAccessMode() const override { return RO; }
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIEnumEntry; }

    int64_t GetValue() override { return m_value; }
    gcstring GetSymbolic() const override { return gcstring(m_symbolic); }
    double GetNumericValue() override { return m_numeric; }
    bool IsSelfClearing() override { return m_selfClearing; }
    gcstring ToString(bool, bool) override { return gcstring(m_symbolic); }
    int64_t IntValue(bool) override { return m_value; }
    const std::string& Symbolic() const { return m_symbolic; }

private:
    int64_t m_value = 0;
    double m_numeric = 0;
    std::string m_symbolic;
    bool m_selfClearing = false;
};

// The slot stores just the integer. The matching entry is searched for on each request, so a value
// that belongs to no entry can be held or read and is noticed only where an entry or a check is
// asked for.
class CEnumerationNode : public CNodeBase, public virtual IEnumeration
{
public:
    using CNodeBase::CNodeBase;

    void Resolve() override
    {
        CNodeBase::Resolve();
        const std::string* v = Text("Value");
        // Without a Value the slot starts at 0, which need not belong to any entry; ToString would
        // then throw while an unverified GetIntValue returns 0.
        m_value.Resolve(*this, v ? ParseInteger(*v, m_name, "Value") : 0);
        for (CNodeBase* node : Refs("pEntry"))
        {
            CEnumEntryNode* entry = dynamic_cast<CEnumEntryNode*>(node);
            if (!entry)
                throw RUNTIME_EXCEPTION("Node '%s': entry '%s' is not an EnumEntry", m_name.c_str(),
                                        node->Name().c_str());
            m_entries.push_back(entry);
            // Availability of an entry changes what the enumeration offers.
            entry->AddDependent(this);
        }
    }
    EAccessMode OwnAccessMode() const override { return m_value.Access(); }
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIEnumeration; }

    void GetSymbolics(StringList_t& Symbolics) override
    {
        AutoLock lock(m_map.GetLock());
        Symbolics.clear();
        // Filters by current availability, so the result can differ between calls. GetEntries
        // below lists unavailable entries as well.
        for (CEnumEntryNode* e : m_entries)
            if (IsAvailable(e))
                Symbolics.push_back(e->GetSymbolic());
    }
    void GetEntries(NodeList_t& Entries) override
    {
        Entries.clear();
        for (CEnumEntryNode* e : m_entries)
            Entries.push_back(e);
    }
    void SetIntValue(int64_t Value, bool Verify) override
    {
        WriteChange(
            [&]
            {
                // The check runs before the slot is touched, so a refused value leaves the old one
                // in place. Without Verify any integer is passed on, even one that matches no
                // entry.
                if (Verify)
                    CheckEntry(Value);
                m_value.Set(Value);
            });
    }
    int64_t GetIntValue(bool Verify, bool IgnoreCache) override
    {
        AutoLock lock(m_map.GetLock());
        RecursionGuard guard(m_name);
        CheckReadable();
        int64_t value = m_value.Get(IgnoreCache);
        // An unverified read hands back the raw number, which lets callers see values the
        // description does not list.
        if (Verify && !Entry(value))
            throw PROPERTY_EXCEPTION("Node '%s': value %" PRId64 " matches no entry", m_name.c_str(), value);
        return value;
    }
    // Matches the symbolic name exactly, including case, and finds unavailable entries too.
    // Returns null when there is no match.
    IEnumEntry* GetEntryByName(const gcstring& Symbolic) override
    {
        for (CEnumEntryNode* e : m_entries)
            if (Symbolic == e->Symbolic().c_str())
                return e;
        return nullptr;
    }
    IEnumEntry* GetEntry(const int64_t IntValue) override { return Entry(IntValue); }
    IEnumEntry* GetCurrentEntry(bool Verify, bool IgnoreCache) override
    {
        // With Verify an unknown value throws in GetIntValue; without it the result is null, which
        // the caller must test for.
        return Entry(GetIntValue(Verify, IgnoreCache));
    }

    gcstring ToString(bool Verify, bool IgnoreCache) override
    {
        int64_t value = GetIntValue(Verify, IgnoreCache);
        CEnumEntryNode* entry = Entry(value);
        // Thrown whatever Verify says, since a value without an entry has no name to return.
        if (!entry)
            throw PROPERTY_EXCEPTION("Node '%s': value %" PRId64 " matches no entry", m_name.c_str(), value);
        return entry->GetSymbolic();
    }
    void FromString(const gcstring& ValueStr, bool Verify) override
    {
        IEnumEntry* entry = GetEntryByName(ValueStr);
        if (!entry)
            throw INVALID_ARGUMENT_EXCEPTION("Node '%s': '%s' is not an entry", m_name.c_str(),
                                             ValueStr.c_str());
        // An unavailable entry is refused here even when Verify is false, unlike in SetIntValue.
        if (!IsAvailable(entry))
            throw ACCESS_EXCEPTION("Node '%s': entry '%s' is not available", m_name.c_str(),
                                   ValueStr.c_str());
        SetIntValue(entry->GetValue(), Verify);
    }
    int64_t IntValue(bool ignoreCache) override { return GetIntValue(false, ignoreCache); }
    void SetIntValueInternal(int64_t value) override { SetIntValue(value, false); }
    // Spans all entries, available or not. The search starts from the largest int64_t so that the
    // first entry replaces it; without entries that start value would leak out, hence the 0.
    // IntMax mirrors this.
    int64_t IntMin() override
    {
        int64_t m = std::numeric_limits<int64_t>::max();
        for (CEnumEntryNode* e : m_entries)
            m = std::min(m, e->GetValue());
        return m_entries.empty() ? 0 : m;
    }
    int64_t IntMax() override
    {
        int64_t m = std::numeric_limits<int64_t>::min();
        for (CEnumEntryNode* e : m_entries)
            m = std::max(m, e->GetValue());
        return m_entries.empty() ? 0 : m;
    }

private:
    // Separates two failures: a number no entry has is out of range, while a known entry that
    // cannot be used now is an access error.
    void CheckEntry(int64_t value) const
    {
        CEnumEntryNode* entry = Entry(value);
        if (!entry)
            throw OUT_OF_RANGE_EXCEPTION("Node '%s': value %" PRId64 " is not an entry", m_name.c_str(),
                                         value);
        if (!IsAvailable(entry))
            throw ACCESS_EXCEPTION("Node '%s': entry '%s' is not available", m_name.c_str(),
                                   entry->Symbolic().c_str());
    }
    // The first match in list order wins. If entries A and B both have the value 3, setting B by
    // name stores 3 and ToString then returns "A".
    CEnumEntryNode* Entry(int64_t value) const
    {
        for (CEnumEntryNode* e : m_entries)
            if (e->GetValue() == value)
                return e;
        return nullptr;
    }
    IntSlot m_value;
    // Not owned, in the order in which Refs returned them.
    std::vector<CEnumEntryNode*> m_entries;
};

class CCategoryNode : public CNodeBase, public virtual ICategory
{
public:
    using CNodeBase::CNodeBase;

    void Resolve() override
    {
        CNodeBase::Resolve();
        for (const Prop* p : m_desc.FindAll("pFeature"))
        {
            // A feature of an unsupported node type is left out of the category.
            if (m_map.IsSkipped(p->value))
                continue;
            CNodeBase* node = Lookup(p->value, "pFeature");
            // The mark is set on the feature node itself, so membership can be asked of it without
            // searching the categories.
            node->m_inCategory = true;
            m_features.push_back(node);
        }
    }
    EAccessMode OwnAccessMode() const override { return RO; }
    EInterfaceType GetPrincipalInterfaceType() const override { return intfICategory; }
    // Replaces the caller's list with every resolved feature, whatever its access mode.
    void GetFeatures(FeatureList_t& Features) const override
    {
        Features.clear();
        for (CNodeBase* n : m_features)
            Features.push_back(n);
    }
    gcstring ToString(bool, bool) override { return gcstring(); }
    // The category itself is not a value; its access mode never restricts its features.
    bool IsValueCacheValid() const override { return true; }

private:
    std::vector<CNodeBase*> m_features;
};

} // namespace

// Leaves value untouched when it returns false. "0x1F" and "1f" both give 31.
bool ParseHexId(const std::string& text, uint64_t& value)
{
    std::string digits = text;
    // The size test keeps a bare "0x" from turning into an empty number; it stays as it is and
    // fails on the "x" below.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.substr(2);
    // Sixteen hexadecimal digits fill exactly 64 bits, so strtoull cannot overflow. The character
    // test also rejects signs and leading blanks, which strtoull itself would accept.
    if (digits.empty() || digits.size() > 16 ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    value = std::strtoull(digits.c_str(), nullptr, 16);
    return true;
}

namespace
{
// A text ID against a port's ID: as numbers when both are hexadecimal, else as text ignoring case.
bool IdMatches(const std::string& id, const std::string& own, bool ownValid, uint64_t ownValue)
{
    uint64_t value = 0;
    // When both are numbers the comparison is final: "0x0010" matches "10" although the texts
    // differ. If just one of them is hexadecimal, the text comparison decides.
    if (ownValid && ParseHexId(id, value))
        return value == ownValue;
    // A port without an ID never matches, not even an empty text. Equal lengths let the loop index
    // both strings with one counter.
    if (own.empty() || id.size() != own.size())
        return false;
    for (size_t i = 0; i < id.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(id[i])) != std::tolower(static_cast<unsigned char>(own[i])))
            return false;
    return true;
}
} // namespace

bool CPortNode::ChunkIdMatches(const std::string& id) const
{
    return IdMatches(id, m_chunkId, m_chunkIdValid, m_chunkIdValue);
}

bool CPortNode::EventIdMatches(const std::string& id) const
{
    return IdMatches(id, m_eventId, m_eventIdValid, m_eventIdValue);
}

// ---- CPortNode

CPortNode::CPortNode(CNodeMapImpl& map, const NodeDesc& desc) : CNodeBase(map, desc)
{
    if (const std::string* v = Text("ChunkID"))
    {
        m_chunkId = *v;
        // The text is kept beside the number for IDs that are not hexadecimal. The flag is needed
        // because a failed parse leaves the number at 0, which is also a possible ID.
        m_chunkIdValid = ParseHexId(*v, m_chunkIdValue);
    }
    if (const std::string* v = Text("EventID"))
    {
        m_eventId = *v;
        m_eventIdValid = ParseHexId(*v, m_eventIdValue);
    }
    if (const std::string* v = Text("SwapEndianess"))
        m_xmlSwap = *v == "Yes";
    if (const std::string* v = Text("CacheChunkData"))
        m_cacheChunkData = *v == "Yes";
    // Holds until Connect works the setting out again from m_xmlSwap.
    m_swap = m_xmlSwap;
}

EAccessMode CPortNode::OwnAccessMode() const
{
    // Attached data comes before the connected port, as in Read, and can only be read.
    if (m_chunkAttached || m_eventAttached)
        return RO;
    if (!m_port)
        return NA;
    EAccessMode mode = m_port->GetAccessMode();
    // Enumerators above RW are not real access rights, so they are capped at RW.
    return mode > RW ? RW : mode;
}

namespace
{
// Compares with size - address because address + length could overflow for huge arguments; the
// earlier tests keep the subtraction in range. For size 100 and address 96, length 4 passes and 5
// fails. Zero bytes at address 100 are allowed.
bool InBounds(int64_t address, int64_t length, int64_t size)
{
    return address >= 0 && length >= 0 && address <= size && length <= size - address;
}
} // namespace

void CPortNode::Read(void* pBuffer, int64_t Address, int64_t Length)
{
    AutoLock lock(m_map.GetLock());
    // A null buffer is accepted as long as nothing is to be copied.
    if (!pBuffer && Length > 0)
        throw INVALID_ARGUMENT_EXCEPTION("NULL argument pBuffer");
    if (m_chunkAttached || m_eventAttached)
    {
        // Chunk data takes precedence when event data is attached as well. Either one hides the
        // connected port.
        const uint8_t* data = m_chunkAttached ? m_chunkData : m_eventData.data();
        int64_t size = m_chunkAttached ? m_chunkLength : static_cast<int64_t>(m_eventData.size());
        if (!InBounds(Address, Length, size))
            throw OUT_OF_RANGE_EXCEPTION("Port '%s': %" PRId64 " bytes at %" PRId64
                                         " lie outside the %" PRId64 " bytes of data",
                                         m_name.c_str(), Length, Address, size);
        // A zero-length read may come with a null buffer, and memcpy must not be given one even
        // for zero bytes.
        if (Length)
            std::memcpy(pBuffer, data + Address, static_cast<size_t>(Length));
        return;
    }
    if (!m_port)
        throw ACCESS_EXCEPTION("Port '%s' is not connected", m_name.c_str());
    m_port->Read(pBuffer, Address, Length);
}

void CPortNode::Write(const void* pBuffer, int64_t Address, int64_t Length)
{
    AutoLock lock(m_map.GetLock());
    if (!pBuffer && Length > 0)
        throw INVALID_ARGUMENT_EXCEPTION("NULL argument pBuffer");
    // Refused even if a port is connected, since a write would go to the device while reads come
    // from the attached data.
    if (m_chunkAttached || m_eventAttached)
        throw ACCESS_EXCEPTION("Port '%s' holds chunk or event data and is not writable", m_name.c_str());
    if (!m_port)
        throw ACCESS_EXCEPTION("Port '%s' is not connected", m_name.c_str());
    m_port->Write(pBuffer, Address, Length);
    // Recorded only after the port has accepted the write; if it throws, the list gets no entry.
    if (m_recorder)
        m_recorder->Write(pBuffer, Address, Length);
}

// Only the pointer is stored, so the list must outlive the recording. A second call switches to
// the new list, and null ends recording just as StopRecording does.
void CPortNode::StartRecording(IPortWriteList* pPortRecorder)
{
    AutoLock lock(m_map.GetLock());
    m_recorder = pPortRecorder;
}

void CPortNode::StopRecording()
{
    AutoLock lock(m_map.GetLock());
    m_recorder = nullptr;
}

void CPortNode::Replay(IPortWriteList* pPortRecorder, bool Invalidate)
{
    if (!pPortRecorder)
        throw INVALID_ARGUMENT_EXCEPTION("NULL argument pPortRecorder");
    AutoLock lock(m_map.GetLock());
    // Replayed writes are not recorded again.
    IPortWriteList* recorder = m_recorder;
    m_recorder = nullptr;
    try
    {
        // The list writes through this node, so each entry passes the checks in Write and takes
        // the map's lock again while it is held here; the lock must therefore be re-entrant.
        pPortRecorder->Replay(this);
    }
    catch (...)
    {
        // A failed replay must not silently end a recording that was running before it.
        m_recorder = recorder;
        throw;
    }
    m_recorder = recorder;
    // The device now holds what the list wrote: nothing cached from this port is valid.
    if (Invalidate)
        InvalidateNode();
}

void CPortNode::Connect(IPort* port)
{
    // Opened before anything changes, so the notifications from ClearChunk, ClearEvent and the
    // port change belong to one scope. A null port disconnects but leaves attached data readable.
    ChangeScope scope(m_map);
    // The port attached last is read: chunk or event data an adapter left must not hide it.
    if (port)
    {
        ClearChunk();
        ClearEvent();
    }
    m_port = port;
    // Starts again from the description so that the swap wish of an earlier port does not linger.
    // For a null port both casts below give null and this value stays.
    m_swap = m_xmlSwap;
    if (IPortConstruct* construct = dynamic_cast<IPortConstruct*>(port))
    {
        construct->SetPortImpl(this);
        // The port's wish inverts the description's setting, because two swaps cancel: Yes in both
        // gives no swap, Yes in one gives a swap.
        if (construct->GetSwapEndianess() == Yes)
            m_swap = !m_xmlSwap;
    }
    else if (IPortStackedConstruct* stacked = dynamic_cast<IPortStackedConstruct*>(port))
    {
        stacked->SetPortImpl(this);
        if (stacked->GetSwapEndianess() == Yes)
            m_swap = !m_xmlSwap;
    }
    m_map.NotifyChanged(this, true);
    scope.Commit();
}

// Stores the pointer without copying, so the buffer must stay alive until the chunk is detached,
// replaced or rebased. Unlike DetachChunk, this opens no ChangeScope of its own.
void CPortNode::AttachChunk(const uint8_t* data, int64_t length)
{
    m_chunkData = data;
    m_chunkLength = length;
    m_chunkAttached = true;
    m_map.NotifyChanged(this, true);
}

void CPortNode::DetachChunk()
{
    ChangeScope scope(m_map);
    ClearChunk();
    scope.Commit();
}

// Kept apart from DetachChunk so that Connect can call it within its own scope. With nothing
// attached it returns without a notification.
void CPortNode::ClearChunk()
{
    if (!m_chunkAttached)
        return;
    m_chunkData = nullptr;
    m_chunkLength = 0;
    m_chunkAttached = false;
    m_map.NotifyChanged(this, true);
}

void CPortNode::RebaseChunk(const uint8_t* oldBase, const uint8_t* newBase)
{
    if (!m_chunkAttached)
        return;
    // Keeps the offset within the buffer: data 40 bytes after oldBase ends up 40 bytes after
    // newBase. oldBase must therefore be the start of the buffer the chunk currently points into;
    // the length is unchanged.
    m_chunkData = newBase + (m_chunkData - oldBase);
    m_map.NotifyChanged(this, true);
}

void CPortNode::AttachEvent(const uint8_t* data, size_t length)
{
    // Replaces the bytes of any earlier event.
    m_eventData.assign(data, data + length);
    // A separate flag, because an event with no bytes still counts as attached and an empty vector
    // could not show that.
    m_eventAttached = true;
    m_map.NotifyChanged(this, true);
}

void CPortNode::DetachEvent()
{
    ChangeScope scope(m_map);
    ClearEvent();
    scope.Commit();
}

void CPortNode::ClearEvent()
{
    if (!m_eventAttached)
        return;
    m_eventData.clear();
    m_eventAttached = false;
    m_map.NotifyChanged(this, true);
}

std::unique_ptr<CNodeBase> CreateIntegerNode(CNodeMapImpl& map, const NodeDesc& desc);
std::unique_ptr<CNodeBase> CreateFloatNode(CNodeMapImpl& map, const NodeDesc& desc);
std::unique_ptr<CNodeBase> CreateRegisterNode(CNodeMapImpl& map, const NodeDesc& desc);
std::unique_ptr<CNodeBase> CreateFormulaNode(CNodeMapImpl& map, const NodeDesc& desc);

// The kinds with a class named here are matched first, then the register and formula factories are
// asked.
std::unique_ptr<CNodeBase> CreateNode(CNodeMapImpl& map, const NodeDesc& desc)
{
    const std::string& t = desc.type;
    if (t == "Integer")
        return CreateIntegerNode(map, desc);
    if (t == "Float")
        return CreateFloatNode(map, desc);
    if (t == "Boolean")
        return MakeNode<CBooleanNode>(map, desc);
    if (t == "Command")
        return MakeNode<CCommandNode>(map, desc);
    if (t == "String")
        return MakeNode<CStringNode>(map, desc);
    if (t == "Enumeration")
        return MakeNode<CEnumerationNode>(map, desc);
    if (t == "EnumEntry")
        return MakeNode<CEnumEntryNode>(map, desc);
    if (t == "Category")
        return MakeNode<CCategoryNode>(map, desc);
    if (t == "Port")
        return MakeNode<CPortNode>(map, desc);
    // A null result means the type is not a register kind, so the search goes on. Null from the
    // formula factory is returned as it is and tells the caller that the type is unknown.
    if (auto node = CreateRegisterNode(map, desc))
        return node;
    return CreateFormulaNode(map, desc);
}

} // namespace detail
} // namespace GENAPI_NAMESPACE
