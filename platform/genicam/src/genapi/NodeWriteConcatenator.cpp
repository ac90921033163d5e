/*
 * Collects feature writes as name and value pairs, then applies them to a node map one after
 * another in the order they were added. Each entry remembers the type its value was given in, and
 * the write picks the node interface that suits this type, falling back to text. The concatenator
 * knows nothing of a map until _ConcatenatedWrite walks its entries, so names and values are
 * judged only then. A failed entry becomes a line in the error list rather than an exception.
 */
#include <GenApi/NodeMapRef.h>
#include <GenApi/NodeWriteConcatenator.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace GENAPI_NAMESPACE
{

CNodeWriteConcatenator::CNodeWriteConcatenator() = default;
CNodeWriteConcatenator::~CNodeWriteConcatenator() = default;

void CNodeWriteConcatenator::Add(const gcstring& FeatureName, const gcstring& Value)
{
    // Only the value field that Type names counts; the others are fillers.
    m_entries.push_back(Entry{FeatureName, Entry::Text, Value, 0, 0.0, false});
}

// Needed beside the gcstring overload: a string literal would otherwise convert to bool, a
// built-in conversion that wins over the one to a class, and be stored as true.
void CNodeWriteConcatenator::Add(const gcstring& FeatureName, const char* Value)
{
    if (!Value)
        throw INVALID_ARGUMENT_EXCEPTION("NULL argument Value");
    Add(FeatureName, gcstring(Value));
}

void CNodeWriteConcatenator::Add(const gcstring& FeatureName, const int64_t Value)
{
    m_entries.push_back(Entry{FeatureName, Entry::Integer, gcstring(), Value, 0.0, false});
}

void CNodeWriteConcatenator::Add(const gcstring& FeatureName, const double Value)
{
    m_entries.push_back(Entry{FeatureName, Entry::Float, gcstring(), 0, Value, false});
}

void CNodeWriteConcatenator::Add(const gcstring& FeatureName, const bool Value)
{
    m_entries.push_back(Entry{FeatureName, Entry::Boolean, gcstring(), 0, 0.0, Value});
}

void CNodeWriteConcatenator::Clear()
{
    m_entries.clear();
}

// Deletes the object itself, so it must have come from new and must not be touched afterwards.
void CNodeWriteConcatenator::Destroy()
{
    delete this;
}

// The live list, not a copy: an Add or Clear during a walk over it, say from a node callback,
// would invalidate the walk.
const std::vector<CNodeWriteConcatenator::Entry>& CNodeWriteConcatenator::Entries() const
{
    return m_entries;
}

CNodeWriteConcatenatorRef::CNodeWriteConcatenatorRef() : _Ptr(nullptr) {}
CNodeWriteConcatenatorRef::CNodeWriteConcatenatorRef(CNodeWriteConcatenator* pConcatenator) : _Ptr(pConcatenator)
{
}

// The reference owns the concatenator it was given, so nobody else may destroy that one.
CNodeWriteConcatenatorRef::~CNodeWriteConcatenatorRef()
{
    if (_Ptr)
        _Ptr->Destroy();
}

CNodeWriteConcatenator& CNodeWriteConcatenatorRef::Held()
{
    if (!_Ptr)
        throw ACCESS_EXCEPTION("Concatenator not present (reference not valid)");
    return *_Ptr;
}

void CNodeWriteConcatenatorRef::_Add(const gcstring& FeatureName, const gcstring& Value)
{
    Held().Add(FeatureName, Value);
}
void CNodeWriteConcatenatorRef::_Add(const gcstring& FeatureName, const int64_t Value)
{
    Held().Add(FeatureName, Value);
}
void CNodeWriteConcatenatorRef::_Add(const gcstring& FeatureName, const double Value)
{
    Held().Add(FeatureName, Value);
}
void CNodeWriteConcatenatorRef::_Add(const gcstring& FeatureName, const bool Value)
{
    Held().Add(FeatureName, Value);
}
void CNodeWriteConcatenatorRef::_Clear()
{
    Held().Clear();
}

namespace
{

std::string FloatText(double value)
{
    char text[64];
    // 17 significant digits bring any finite double back unchanged when read again; 0.1 becomes
    // 0.10000000000000001.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// One write through the interface the node offers for the value's type; any other node takes
// the value as text.
void ApplyWrite(INode* node, const CNodeWriteConcatenator::Entry& entry)
{
    using Entry = CNodeWriteConcatenator::Entry;
    // The order of the casts is the order of preference, and the first interface that fits ends
    // the function. A type whose casts all fail breaks out to the text path below.
    switch (entry.Type)
    {
    case Entry::Integer:
        if (IInteger* i = dynamic_cast<IInteger*>(node))
            return i->SetValue(entry.IntValue, true);
        // The number is taken as the enumeration's integer value, not as a position in its list.
        if (IEnumeration* e = dynamic_cast<IEnumeration*>(node))
            return e->SetIntValue(entry.IntValue, true);
        // Any non-zero number counts as true, so 5 and -1 both switch the node on.
        if (IBoolean* b = dynamic_cast<IBoolean*>(node))
            return b->SetValue(entry.IntValue != 0, true);
        if (IFloat* f = dynamic_cast<IFloat*>(node))
            return f->SetValue(static_cast<double>(entry.IntValue), true);
        break;
    case Entry::Float:
        if (IFloat* f = dynamic_cast<IFloat*>(node))
            return f->SetValue(entry.FloatValue, true);
        if (IInteger* i = dynamic_cast<IInteger*>(node))
        {
            // Refused rather than rounded: 3.0 is written as 3, while 3.5 raises. The finite check
            // is needed because infinity equals its own truncation.
            if (!std::isfinite(entry.FloatValue) || std::trunc(entry.FloatValue) != entry.FloatValue)
                throw INVALID_ARGUMENT_EXCEPTION("%s is not an integer", FloatText(entry.FloatValue).c_str());
            return i->SetValue(static_cast<int64_t>(entry.FloatValue), true);
        }
        break;
    case Entry::Boolean:
        if (IBoolean* b = dynamic_cast<IBoolean*>(node))
            return b->SetValue(entry.BoolValue, true);
        if (IInteger* i = dynamic_cast<IInteger*>(node))
            return i->SetValue(entry.BoolValue ? 1 : 0, true);
        break;
    case Entry::Text:
        break;
    }
    // Reached by text entries, and by typed ones whose node offers none of the interfaces tried
    // above.
    IValue* value = dynamic_cast<IValue*>(node);
    if (!value)
        throw LOGICAL_ERROR_EXCEPTION("Node '%s' has no value", node->GetName().c_str());
    switch (entry.Type)
    {
    case Entry::Text:
        return value->FromString(entry.TextValue, true);
    case Entry::Integer:
        // For example, the integer 42 reaches a plain string node as "42".
        return value->FromString(gcstring(std::to_string(entry.IntValue)), true);
    case Entry::Float:
        return value->FromString(gcstring(FloatText(entry.FloatValue)), true);
    case Entry::Boolean:
        return value->FromString(entry.BoolValue ? "1" : "0", true);
    }
}

} // namespace

// The caller owns the result and ends it with Destroy, or hands it to a CNodeWriteConcatenatorRef.
CNodeWriteConcatenator* CNodeMapRef::_NewNodeWriteConcatenator() const
{
    Check();
    return new CNodeWriteConcatenator();
}

bool CNodeMapRef::_ConcatenatedWrite(CNodeWriteConcatenator* pConcatenator, bool featureStreaming,
                                     gcstring_vector* pErrorList)
{
    // It also keeps the thread counted inside the map from the first write to the last. Without
    // it, a dispose asked for by one write's callback could free the map before the next entry
    // uses _Ptr, and a retire begun halfway would refuse the remaining writes.
    NodeCallScope calls; // what a callback defers runs after the whole walk
    Check();
    if (!pConcatenator)
        throw INVALID_ARGUMENT_EXCEPTION("NULL argument pConcatenator");
    if (pErrorList)
        pErrorList->clear();
    // Each write takes the node map's lock itself; the batch does not hold it throughout, so
    // the callbacks of each write that fire outside the lock still do.
    bool ok = true;
    for (const CNodeWriteConcatenator::Entry& entry : pConcatenator->Entries())
    {
        std::string fault;
        try
        {
            // Looked up inside the try, so an unknown name fails its own entry and not the whole
            // batch.
            INode* node = _Ptr->GetNode(entry.Name);
            if (!node)
                throw LOGICAL_ERROR_EXCEPTION("Node not existing");
            ApplyWrite(node, entry);
        }
        catch (const GENICAM_NAMESPACE::GenericException& e)
        {
            fault = e.GetDescription();
        }
        if (fault.empty())
            continue;
        ok = false;
        // An entry "Gain" with no such node is listed as "Gain: Node not existing".
        if (pErrorList)
            pErrorList->push_back(gcstring(entry.Name.str() + ": " + fault));
        // With entries A, B and C where B fails, streaming leaves C unwritten, and otherwise C is
        // still tried. Either way A stays written and the answer is false.
        if (featureStreaming)
            break;
    }
    return ok;
}

} // namespace GENAPI_NAMESPACE
