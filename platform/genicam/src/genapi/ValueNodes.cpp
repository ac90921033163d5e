// Integer and float value semantics, and the Integer and Float nodes themselves.
#include "NodeMapImpl.h"
#include "Nodes.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

namespace GENAPI_NAMESPACE
{
namespace detail
{

// Picks where the value lives at this moment: either a returned node, or null with constant
// pointing at the text that holds it. The pointer leads to the stored string itself, so writing
// through it changes the held value. With an index the answer can differ from one call to the
// next, so callers ask again for each access and do not keep the result.
CNodeBase* ValueSource::Target(bool ignoreCache, std::string** constant, std::string* held)
{
    *constant = nullptr;
    if (pIndex)
    {
        int64_t index = pIndex->IntValue(ignoreCache);
        // The loop takes references because the address of e.constant is handed out and must
        // outlive the loop. If two entries share an index, the first one wins. With entries 0 and
        // 2 and an index reading 1, nothing matches and the default below is used.
        for (Indexed& e : indexed)
        {
            if (e.index != index)
                continue;
            if (e.node)
                return e.node;
            *constant = &e.constant;
            return nullptr;
        }
        if (pDefault)
            return pDefault;
        *constant = &defaultConstant;
        return nullptr;
    }
    // A source with an index has returned by now, so pValue has no effect when pIndex is set.
    if (pValue)
        return pValue;
    *constant = held;
    return nullptr;
}

namespace
{

// Reads the value-source elements common to Integer, Float, Boolean and Enumeration.
void ResolveValueSource(CNodeBase& node, ValueSource& source, std::string& held, const char* defaultHeld)
{
    const NodeDesc& desc = node.Desc();
    source.pValue = node.Writing(node.Reading(node.Ref("pValue")));
    // The held text must be settled first, because the default of an indexed source may fall back
    // to it.
    if (const Prop* p = desc.Find("Value"))
        held = p->value;
    else
        held = defaultHeld;
    if (const Prop* p = desc.Find("pIndex"))
    {
        source.pIndex = node.Reading(node.Lookup(p->value, "pIndex"));
        for (const Prop& q : desc.props)
        {
            if (q.name != "ValueIndexed" && q.name != "pValueIndexed")
                continue;
            const std::string* index = q.Attr("Index");
            if (!index)
                throw RUNTIME_EXCEPTION("Node '%s': <%s> without Index", node.Name().c_str(), q.name.c_str());
            // The index becomes a number once, here, while the constant stays text until it is
            // read.
            ValueSource::Indexed e{ParseInteger(*index, node.Name(), "Index"), nullptr, std::string()};
            if (q.name == "pValueIndexed")
                e.node = node.Writing(node.Reading(node.Lookup(q.value, "pValueIndexed")));
            else
                e.constant = q.value;
            source.indexed.push_back(e);
        }
        source.pDefault = node.Writing(node.Reading(node.Ref("pValueDefault")));
        // With Value 5 and no ValueDefault, an index that matches nothing reads 5. The default is
        // a separate copy, so a later write to it leaves held as it was.
        if (const Prop* d = desc.Find("ValueDefault"))
            source.defaultConstant = d->value;
        else
            source.defaultConstant = held;
    }
    for (CNodeBase* copy : node.Refs("pValueCopy"))
        source.copies.push_back(node.Writing(copy));
}

// Derives the access mode from the node the value lives in at present. A constant counts as RW
// because its text can be both read and replaced.
EAccessMode SourceAccess(ValueSource& source)
{
    if (source.pIndex)
    {
        // Target reads the index to make its choice, so an unreadable index has to be caught
        // before that call.
        if (!IsReadable(source.pIndex))
            return NA;
        std::string* constant = nullptr;
        // Passing null for held is fine here, since Target uses it only when there is no index.
        CNodeBase* target = source.Target(false, &constant, nullptr);
        return target ? target->GetAccessMode() : RW;
    }
    return source.pValue ? source.pValue->GetAccessMode() : RW;
}

// Integer and Float nodes: a value source, and Min/Max/Inc given as constants or nodes, else
// those of the node the value lives in.
template <class Base, class T> class CValueNode : public Base
{
    using Traits = NumberTraits<T>;

public:
    using Base::Base;

    void Resolve() override
    {
        Base::Resolve();
        const std::string& name = this->m_name;
        ResolveValueSource(*this, m_source, m_held, "0");
        // The result is dropped on purpose. Parsing now makes a malformed Value fail while the
        // node is resolved and not at its first read.
        Traits::Parse(m_held, name, "Value");
        m_pMin = this->Reading(this->Ref("pMin"));
        m_pMax = this->Reading(this->Ref("pMax"));
        m_pInc = this->Reading(this->Ref("pInc"));
        if (const std::string* v = this->Text("Min"))
            m_min = Traits::Parse(*v, name, "Min"), m_hasMin = true;
        if (const std::string* v = this->Text("Max"))
            m_max = Traits::Parse(*v, name, "Max"), m_hasMax = true;
        if (const std::string* v = this->Text("Inc"))
            m_inc = Traits::Parse(*v, name, "Inc"), m_hasInc = true;
    }
    // Target is not const because it hands out writable pointers; the access check itself writes
    // nothing through them.
    EAccessMode OwnAccessMode() const override { return SourceAccess(const_cast<ValueSource&>(m_source)); }

protected:
    // A constant is kept as text and parsed on each read, while a node is asked for its value and
    // passed ignoreCache.
    T ReadValue(bool ignoreCache) override
    {
        std::string* constant = nullptr;
        CNodeBase* target = m_source.Target(ignoreCache, &constant, &m_held);
        return target ? Traits::Value(*target, ignoreCache) : Traits::Parse(*constant, this->m_name, "Value");
    }
    // The main target is written before the copies, so if that write throws, no copy has been
    // touched. The copies receive the same value whichever entry the index selects.
    void WriteValue(T value) override
    {
        std::string* constant = nullptr;
        CNodeBase* target = m_source.Target(false, &constant, &m_held);
        if (target)
            Traits::SetValue(*target, value);
        else
            *constant = Traits::Text(value);
        for (CNodeBase* copy : m_source.copies)
            Traits::SetValue(*copy, value);
    }
    // The first source found decides: the pMin node, the Min constant, the node the value lives
    // in, then the base class. With Min 0 and a pMin node reading 4, the result is 4. A limit set
    // by ImposeMin is applied later, in GetMin.
    T HookMin() override
    {
        if (m_pMin)
            return Traits::Value(*m_pMin, false);
        if (m_hasMin)
            return m_min;
        CNodeBase* target = ValueNode();
        return target ? Traits::Min(*target) : Base::HookMin();
    }
    T HookMax() override
    {
        if (m_pMax)
            return Traits::Value(*m_pMax, false);
        if (m_hasMax)
            return m_max;
        CNodeBase* target = ValueNode();
        return target ? Traits::Max(*target) : Base::HookMax();
    }
    // A list of the node's own replaces that of the value node; the two are not merged. An empty
    // result means there is no list.
    std::vector<T> HookValidValues() override
    {
        if (!this->m_validValues.empty())
            return this->m_validValues;
        CNodeBase* target = ValueNode();
        return target ? Traits::ValidValues(*target) : std::vector<T>();
    }
    // Evaluates the index anew, so inherited limits and lists follow whichever node is selected
    // now. Null means the value is a constant.
    CNodeBase* ValueNode()
    {
        std::string* constant = nullptr;
        return m_source.Target(false, &constant, &m_held);
    }

    ValueSource m_source;
    // Text of the constant value, used when neither an index nor pValue supplies it. WriteValue
    // replaces it through the pointer from Target.
    std::string m_held;
    CNodeBase *m_pMin = nullptr, *m_pMax = nullptr, *m_pInc = nullptr;
    T m_min = 0, m_max = 0, m_inc = 0;
    // Zero is a legal limit, so these flags and not the numbers tell whether an element was given.
    bool m_hasMin = false, m_hasMax = false, m_hasInc = false;
};

class CIntegerNode : public CValueNode<CIntegerBase, int64_t>
{
public:
    using CValueNode::CValueNode;

protected:
    // Looks in the same order as the limits and ends at 1, which allows any integer from the
    // minimum up. A zero or negative result is rejected by GetInc, not here.
    int64_t HookInc() override
    {
        if (m_pInc)
            return m_pInc->IntValue();
        if (m_hasInc)
            return m_inc;
        CNodeBase* target = ValueNode();
        return target ? target->IntInc() : 1;
    }
};

class CFloatNode : public CValueNode<CFloatBase, double>
{
public:
    using CValueNode::CValueNode;

protected:
    // Unlike an integer, a float does not take an increment from its value node. HookInc yields 0
    // when neither pInc nor Inc is given, so HookHasInc has to be asked first, as GetInc does.
    bool HookHasInc() override { return m_pInc || m_hasInc; }
    double HookInc() override { return m_pInc ? m_pInc->FloatValue() : m_inc; }
};

// Matches the exact spelling, case included. Absent or unknown text gives the fallback and no
// error.
ERepresentation RepresentationFrom(const std::string* text, ERepresentation fallback)
{
    if (!text)
        return fallback;
    // The position in this table is cast to the enumeration, so the order must follow the values
    // of ERepresentation from 0 to 6: "HexNumber" is found at 4 and becomes the value 4.
    static const char* const names[] = {"Linear",    "Logarithmic", "Boolean",   "PureNumber",
                                        "HexNumber", "IPV4Address", "MACAddress"};
    for (int i = 0; i < 7; ++i)
        if (*text == names[i])
            return static_cast<ERepresentation>(i);
    return fallback;
}

} // namespace

std::unique_ptr<CNodeBase> CreateIntegerNode(CNodeMapImpl& map, const NodeDesc& desc)
{
    return MakeNode<CIntegerNode>(map, desc);
}
std::unique_ptr<CNodeBase> CreateFloatNode(CNodeMapImpl& map, const NodeDesc& desc)
{
    return MakeNode<CFloatNode>(map, desc);
}

// ---- NumberTraits

std::string NumberTraits<double>::Text(double value)
{
    // The shortest text that reads back to the same value.
    char text[64];
    // 0.1 already reads back equal at precision 6 and gives "0.1", while one third needs 16
    // digits. Seventeen digits are enough for any finite double. NaN never equals itself, so it
    // runs through the whole loop and leaves its text from the last pass.
    for (int precision = 6; precision <= 17; ++precision)
    {
        std::snprintf(text, sizeof text, "%.*g", precision, value);
        if (std::strtod(text, nullptr) == value)
            break;
    }
    return text;
}

// Shortens to six significant digits for messages, so 0.1234567 shows as 0.123457. Text is the one
// to use when the value must read back unchanged.
std::string NumberTraits<double>::Show(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// ---- CNumberBase

template <class T, class Face> void CNumberBase<T, Face>::Resolve()
{
    CNodeBase::Resolve();
    // Values separated by ';', ',' or white space; several elements add up.
    for (const Prop* p : m_desc.FindAll("ValidValueSet"))
    {
        const std::string& text = p->value;
        size_t pos = 0;
        while (pos < text.size())
        {
            size_t end = text.find_first_of("; ,\t\r\n", pos);
            if (end == std::string::npos)
                end = text.size();
            // Neighbouring separators leave an empty piece, which is skipped. "4; 1,,4" yields 4,
            // 1 and 4, and the steps after the loop turn that into 1 and 4.
            if (end > pos)
            {
                T value = NumberTraits<T>::Parse(text.substr(pos, end - pos), m_name, "ValidValueSet");
                // NaN has no place in an ordering, so it would break the sort below and the binary
                // search in CheckRange.
                if constexpr (std::is_floating_point<T>::value)
                    if (std::isnan(value))
                        throw RUNTIME_EXCEPTION(
                            "Node '%s': <ValidValueSet> holds a value that is not a number", m_name.c_str());
                m_validValues.push_back(value);
            }
            pos = end + 1;
        }
    }
    // Sorting has to come first, since unique drops only equal neighbours, and CheckRange relies
    // on the sorted order.
    std::sort(m_validValues.begin(), m_validValues.end());
    m_validValues.erase(std::unique(m_validValues.begin(), m_validValues.end()), m_validValues.end());
}

// Tests the limits first, then either the list of valid values or the increment. The limits come
// from GetMin and GetMax, so imposed ones count too.
template <class T, class Face> void CNumberBase<T, Face>::CheckRange(T value)
{
    using Traits = NumberTraits<T>;
    T min = GetMin(), max = GetMax();
    // Both comparisons below are false for NaN, so without this test it would pass the limits.
    if constexpr (std::is_floating_point<T>::value)
        if (std::isnan(value))
            throw OUT_OF_RANGE_EXCEPTION("Node '%s': value is not a number", m_name.c_str());
    if (value < min)
        throw OUT_OF_RANGE_EXCEPTION("Node '%s': value %s must be equal or greater than Min = %s",
                                     m_name.c_str(), Traits::Show(value).c_str(), Traits::Show(min).c_str());
    if (value > max)
        throw OUT_OF_RANGE_EXCEPTION("Node '%s': value %s must be smaller than or equal Max = %s",
                                     m_name.c_str(), Traits::Show(value).c_str(), Traits::Show(max).c_str());
    // A list takes the place of the increment: with a list of 1, 2 and 8, the value 8 passes
    // whatever the increment is.
    std::vector<T> valid = HookValidValues();
    if (valid.empty())
        CheckIncrement(value, min);
    else if (!std::binary_search(valid.begin(), valid.end(), value))
        throw OUT_OF_RANGE_EXCEPTION("Node '%s': value %s is not in the list of valid values", m_name.c_str(),
                                     Traits::Show(value).c_str());
}

template <class T, class Face> void CNumberBase<T, Face>::SetValue(T Value, bool Verify)
{
    WriteChange(
        [&]
        {
            // The check runs inside the change, just before the write. If it throws, WriteValue is
            // not reached.
            if (Verify)
                CheckRange(Value);
            WriteValue(Value);
        });
}

// Readability is checked before the value is fetched. With Verify, the value read must also pass
// CheckRange, so a value outside the limits throws and is not returned.
template <class T, class Face> T CNumberBase<T, Face>::GetValue(bool Verify, bool IgnoreCache)
{
    AutoLock lock(m_map.GetLock());
    RecursionGuard guard(m_name);
    CheckReadable();
    T value = ReadValue(IgnoreCache);
    if (Verify)
        CheckRange(value);
    return value;
}

template <class T, class Face> T CNumberBase<T, Face>::GetMin()
{
    AutoLock lock(m_map.GetLock());
    RecursionGuard guard(m_name);
    T min = HookMin();
    // An imposed limit can narrow the range but not widen it. With a node minimum of 10, imposing
    // 5 still gives 10 and imposing 20 gives 20.
    return m_hasImposedMin && m_imposedMin > min ? m_imposedMin : min;
}

template <class T, class Face> T CNumberBase<T, Face>::GetMax()
{
    AutoLock lock(m_map.GetLock());
    RecursionGuard guard(m_name);
    T max = HookMax();
    return m_hasImposedMax && m_imposedMax < max ? m_imposedMax : max;
}

template <class T, class Face> std::vector<T> CNumberBase<T, Face>::ValidValues(bool bounded)
{
    AutoLock lock(m_map.GetLock());
    RecursionGuard guard(m_name);
    std::vector<T> values = HookValidValues();
    // Bounding 1, 2, 4 and 8 by limits 2 and 4 leaves 2 and 4. The result can be empty even though
    // the node has a list, if all its values lie outside the limits.
    if (bounded && !values.empty())
    {
        T min = GetMin(), max = GetMax();
        values.erase(std::remove_if(values.begin(), values.end(), [&](T v) { return v < min || v > max; }),
                     values.end());
    }
    return values;
}

template <class T, class Face> ERepresentation CNumberBase<T, Face>::GetRepresentation()
{
    return RepresentationFrom(Text("Representation"), PureNumber);
}

template <class T, class Face> gcstring CNumberBase<T, Face>::GetUnit() const
{
    const std::string* v = Text("Unit");
    return v ? gcstring(*v) : gcstring();
}

// The limit is stored before the notification, so whoever reacts to it already sees the new range.
// The present value is not checked against the new limit.
template <class T, class Face> void CNumberBase<T, Face>::Impose(bool& imposed, T& limit, T value)
{
    ChangeScope scope(m_map);
    imposed = true;
    limit = value;
    m_map.NotifyChanged(this, false);
    scope.Commit();
}

template <class T, class Face> void CNumberBase<T, Face>::ImposeMin(T Value)
{
    Impose(m_hasImposedMin, m_imposedMin, Value);
}

template <class T, class Face> void CNumberBase<T, Face>::ImposeMax(T Value)
{
    Impose(m_hasImposedMax, m_imposedMax, Value);
}

// Uses the round-trip text, so FromString can read the result back to the same number.
template <class T, class Face> gcstring CNumberBase<T, Face>::ToString(bool Verify, bool IgnoreCache)
{
    return gcstring(NumberTraits<T>::Text(GetValue(Verify, IgnoreCache)));
}

template <class T, class Face> void CNumberBase<T, Face>::FromString(const gcstring& ValueStr, bool Verify)
{
    T value;
    try
    {
        value = NumberTraits<T>::Parse(ValueStr.str(), m_name, "value");
    }
    catch (const GENICAM_NAMESPACE::GenericException&)
    {
        // Any parse failure is reported as an invalid argument. SetValue stands outside the try
        // block, so range and access errors keep their own types.
        throw INVALID_ARGUMENT_EXCEPTION("Node '%s': cannot convert '%s' to %s", m_name.c_str(),
                                         ValueStr.c_str(), NumberTraits<T>::kKind);
    }
    SetValue(value, Verify);
}

// The member templates are defined in a source file, so these two instantiations are what the rest
// of the program links against.
template class CNumberBase<int64_t, IInteger>;
template class CNumberBase<double, IFloat>;

// ---- CIntegerBase

void CIntegerBase::CheckIncrement(int64_t value, int64_t min)
{
    // The subtraction is unsigned because the distance between two int64 values can exceed the
    // signed range. It needs value >= min, which CheckRange has tested before. With min 4 and inc
    // 8, 20 passes (16 % 8 = 0) and 22 fails (18 % 8 = 2).
    int64_t inc = GetInc();
    if (inc > 1 &&
        ((static_cast<uint64_t>(value) - static_cast<uint64_t>(min)) % static_cast<uint64_t>(inc)) != 0)
        throw OUT_OF_RANGE_EXCEPTION("Node '%s': value %" PRId64 " must be a multiple of Inc = %" PRId64
                                     " from Min = %" PRId64,
                                     m_name.c_str(), value, inc, min);
}

// An integer always has some increment, so the answer is either a list or a fixed step.
EIncMode CIntegerBase::GetIncMode()
{
    AutoLock lock(m_map.GetLock());
    RecursionGuard guard(m_name);
    return HookValidValues().empty() ? fixedIncrement : listIncrement;
}

int64_t CIntegerBase::GetInc()
{
    AutoLock lock(m_map.GetLock());
    RecursionGuard guard(m_name);
    int64_t inc = HookInc();
    // Rejecting zero and negative steps here keeps them away from the unsigned modulo in
    // CheckIncrement.
    if (inc <= 0)
        throw PROPERTY_EXCEPTION("Node '%s': increment %" PRId64 " is not positive", m_name.c_str(), inc);
    return inc;
}

std::vector<int64_t> CIntegerBase::IntValidValues()
{
    RecursionGuard guard(m_name);
    return HookValidValues();
}

int64_autovector_t CIntegerBase::GetListOfValidValues(bool Bounded)
{
    std::vector<int64_t> values = ValidValues(Bounded);
    return int64_autovector_t(values.begin(), values.end());
}

// ---- CFloatBase

bool CFloatBase::HasInc()
{
    // A node with a list of valid values answers false even if it also has an Inc element, because
    // the list takes precedence in GetIncMode.
    return GetIncMode() == fixedIncrement;
}

EIncMode CFloatBase::GetIncMode()
{
    AutoLock lock(m_map.GetLock());
    RecursionGuard guard(m_name);
    if (!HookValidValues().empty())
        return listIncrement;
    return HookHasInc() ? fixedIncrement : noIncrement;
}

double CFloatBase::GetInc()
{
    AutoLock lock(m_map.GetLock());
    RecursionGuard guard(m_name);
    if (!HookHasInc())
        throw ACCESS_EXCEPTION("Node '%s' has no increment", m_name.c_str());
    return HookInc();
}

double_autovector_t CFloatBase::GetListOfValidValues(bool Bounded)
{
    std::vector<double> values = ValidValues(Bounded);
    return double_autovector_t(values.begin(), values.end());
}

std::vector<double> CFloatBase::FloatValidValues()
{
    RecursionGuard guard(m_name);
    return HookValidValues();
}

// Gives the float list to callers that work in integers. Values outside the int64 range are
// clamped, and equal results are not merged.
std::vector<int64_t> CFloatBase::IntValidValues()
{
    RecursionGuard guard(m_name);
    std::vector<int64_t> values;
    for (double v : HookValidValues())
        values.push_back(ClampToInt64(v));
    return values;
}

EDisplayNotation CFloatBase::GetDisplayNotation() const
{
    const std::string* v = Text("DisplayNotation");
    if (!v)
        return fnAutomatic;
    if (*v == "Fixed")
        return fnFixed;
    if (*v == "Scientific")
        return fnScientific;
    // Unknown text is treated like a missing element and raises no error.
    return fnAutomatic;
}

int64_t CFloatBase::GetDisplayPrecision() const
{
    const std::string* v = Text("DisplayPrecision");
    return v ? ParseInteger(*v, m_name, "DisplayPrecision") : 6;
}

} // namespace detail
} // namespace GENAPI_NAMESPACE
