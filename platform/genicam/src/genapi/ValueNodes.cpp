// Integer and float value semantics, and the Integer and Float nodes themselves.
#include "NodeMapImpl.h"
#include "Nodes.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace GENAPI_NAMESPACE
{
namespace detail
{

CNodeBase* ValueSource::Target(bool ignoreCache, std::string** constant, std::string* held)
{
    *constant = nullptr;
    if (pIndex)
    {
        int64_t index = pIndex->IntValue(ignoreCache);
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
    source.pValue = node.Reading(node.Ref("pValue"));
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
            ValueSource::Indexed e{ParseInteger(*index, node.Name(), "Index"), nullptr, std::string()};
            if (q.name == "pValueIndexed")
                e.node = node.Reading(node.Lookup(q.value, "pValueIndexed"));
            else
                e.constant = q.value;
            source.indexed.push_back(e);
        }
        source.pDefault = node.Reading(node.Ref("pValueDefault"));
        if (const Prop* d = desc.Find("ValueDefault"))
            source.defaultConstant = d->value;
        else
            source.defaultConstant = held;
    }
    for (CNodeBase* copy : node.Refs("pValueCopy"))
        source.copies.push_back(copy);
}

EAccessMode SourceAccess(ValueSource& source)
{
    if (source.pIndex)
    {
        if (!IsReadable(source.pIndex))
            return NA;
        std::string* constant = nullptr;
        CNodeBase* target = source.Target(false, &constant, nullptr);
        return target ? target->GetAccessMode() : RW;
    }
    return source.pValue ? source.pValue->GetAccessMode() : RW;
}

class CIntegerNode : public CIntegerBase
{
public:
    using CIntegerBase::CIntegerBase;

    void Resolve() override
    {
        CIntegerBase::Resolve();
        ResolveValueSource(*this, m_source, m_held, "0");
        ParseInteger(m_held, m_name, "Value");
        m_pMin = Reading(Ref("pMin"));
        m_pMax = Reading(Ref("pMax"));
        m_pInc = Reading(Ref("pInc"));
        if (const std::string* v = Text("Min"))
            m_min = ParseInteger(*v, m_name, "Min"), m_hasMin = true;
        if (const std::string* v = Text("Max"))
            m_max = ParseInteger(*v, m_name, "Max"), m_hasMax = true;
        if (const std::string* v = Text("Inc"))
            m_inc = ParseInteger(*v, m_name, "Inc"), m_hasInc = true;
    }
    EAccessMode OwnAccessMode() const override { return SourceAccess(const_cast<ValueSource&>(m_source)); }

protected:
    int64_t ReadInt(bool ignoreCache) override
    {
        std::string* constant = nullptr;
        CNodeBase* target = m_source.Target(ignoreCache, &constant, &m_held);
        return target ? target->IntValue(ignoreCache) : ParseInteger(*constant, m_name, "Value");
    }
    void WriteInt(int64_t value) override
    {
        std::string* constant = nullptr;
        CNodeBase* target = m_source.Target(false, &constant, &m_held);
        if (target)
            target->SetIntValueInternal(value);
        else
            *constant = std::to_string(value);
        for (CNodeBase* copy : m_source.copies)
            copy->SetIntValueInternal(value);
    }
    int64_t HookMin() override
    {
        if (m_pMin)
            return m_pMin->IntValue();
        if (m_hasMin)
            return m_min;
        CNodeBase* target = ValueNode();
        return target ? target->IntMin() : std::numeric_limits<int64_t>::min();
    }
    int64_t HookMax() override
    {
        if (m_pMax)
            return m_pMax->IntValue();
        if (m_hasMax)
            return m_max;
        CNodeBase* target = ValueNode();
        return target ? target->IntMax() : std::numeric_limits<int64_t>::max();
    }
    int64_t HookInc() override
    {
        if (m_pInc)
            return m_pInc->IntValue();
        if (m_hasInc)
            return m_inc;
        CNodeBase* target = ValueNode();
        return target ? target->IntInc() : 1;
    }

private:
    CNodeBase* ValueNode()
    {
        std::string* constant = nullptr;
        return m_source.Target(false, &constant, &m_held);
    }

    ValueSource m_source;
    std::string m_held;
    CNodeBase *m_pMin = nullptr, *m_pMax = nullptr, *m_pInc = nullptr;
    int64_t m_min = 0, m_max = 0, m_inc = 1;
    bool m_hasMin = false, m_hasMax = false, m_hasInc = false;
};

class CFloatNode : public CFloatBase
{
public:
    using CFloatBase::CFloatBase;

    void Resolve() override
    {
        CFloatBase::Resolve();
        ResolveValueSource(*this, m_source, m_held, "0");
        ParseFloat(m_held, m_name, "Value");
        m_pMin = Reading(Ref("pMin"));
        m_pMax = Reading(Ref("pMax"));
        m_pInc = Reading(Ref("pInc"));
        if (const std::string* v = Text("Min"))
            m_min = ParseFloat(*v, m_name, "Min"), m_hasMin = true;
        if (const std::string* v = Text("Max"))
            m_max = ParseFloat(*v, m_name, "Max"), m_hasMax = true;
        if (const std::string* v = Text("Inc"))
            m_inc = ParseFloat(*v, m_name, "Inc"), m_hasInc = true;
    }
    EAccessMode OwnAccessMode() const override { return SourceAccess(const_cast<ValueSource&>(m_source)); }

protected:
    double ReadFloat(bool ignoreCache) override
    {
        std::string* constant = nullptr;
        CNodeBase* target = m_source.Target(ignoreCache, &constant, &m_held);
        return target ? target->FloatValue(ignoreCache) : ParseFloat(*constant, m_name, "Value");
    }
    void WriteFloat(double value) override
    {
        std::string* constant = nullptr;
        CNodeBase* target = m_source.Target(false, &constant, &m_held);
        if (target)
        {
            target->SetFloatValueInternal(value);
        }
        else
        {
            char text[64];
            std::snprintf(text, sizeof text, "%.17g", value);
            *constant = text;
        }
        for (CNodeBase* copy : m_source.copies)
            copy->SetFloatValueInternal(value);
    }
    double HookMin() override
    {
        if (m_pMin)
            return m_pMin->FloatValue();
        if (m_hasMin)
            return m_min;
        CNodeBase* target = ValueNode();
        return target ? target->FloatMin() : -std::numeric_limits<double>::max();
    }
    double HookMax() override
    {
        if (m_pMax)
            return m_pMax->FloatValue();
        if (m_hasMax)
            return m_max;
        CNodeBase* target = ValueNode();
        return target ? target->FloatMax() : std::numeric_limits<double>::max();
    }
    bool HookHasInc() override { return m_pInc || m_hasInc; }
    double HookInc() override { return m_pInc ? m_pInc->FloatValue() : m_inc; }

private:
    CNodeBase* ValueNode()
    {
        std::string* constant = nullptr;
        return m_source.Target(false, &constant, &m_held);
    }

    ValueSource m_source;
    std::string m_held;
    CNodeBase *m_pMin = nullptr, *m_pMax = nullptr, *m_pInc = nullptr;
    double m_min = 0, m_max = 0, m_inc = 0;
    bool m_hasMin = false, m_hasMax = false, m_hasInc = false;
};

ERepresentation RepresentationFrom(const std::string* text, ERepresentation fallback)
{
    if (!text)
        return fallback;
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
    return std::unique_ptr<CNodeBase>(new CIntegerNode(map, desc));
}
std::unique_ptr<CNodeBase> CreateFloatNode(CNodeMapImpl& map, const NodeDesc& desc)
{
    return std::unique_ptr<CNodeBase>(new CFloatNode(map, desc));
}

// ---- CIntegerBase

void CIntegerBase::CheckRange(int64_t value)
{
    int64_t min = GetMin(), max = GetMax();
    if (value < min)
        throw OUT_OF_RANGE_EXCEPTION("Node '%s': value %" PRId64
                                     " must be equal or greater than Min = %" PRId64,
                                     m_name.c_str(), value, min);
    if (value > max)
        throw OUT_OF_RANGE_EXCEPTION("Node '%s': value %" PRId64
                                     " must be smaller than or equal Max = %" PRId64,
                                     m_name.c_str(), value, max);
    int64_t inc = GetInc();
    if (inc > 1 &&
        ((static_cast<uint64_t>(value) - static_cast<uint64_t>(min)) % static_cast<uint64_t>(inc)) != 0)
        throw OUT_OF_RANGE_EXCEPTION("Node '%s': value %" PRId64 " must be a multiple of Inc = %" PRId64
                                     " from Min = %" PRId64,
                                     m_name.c_str(), value, inc, min);
}

void CIntegerBase::SetValue(int64_t Value, bool Verify)
{
    ChangeScope scope(m_map);
    RecursionGuard guard(m_name);
    CheckWritable();
    if (Verify)
        CheckRange(Value);
    WriteInt(Value);
    m_map.NotifyChanged(this, false);
    scope.Commit();
}

int64_t CIntegerBase::GetValue(bool Verify, bool IgnoreCache)
{
    AutoLock lock(m_map.GetLock());
    RecursionGuard guard(m_name);
    CheckReadable();
    int64_t value = ReadInt(IgnoreCache);
    if (Verify)
        CheckRange(value);
    return value;
}

int64_t CIntegerBase::GetMin()
{
    AutoLock lock(m_map.GetLock());
    RecursionGuard guard(m_name);
    int64_t min = HookMin();
    return m_hasImposedMin && m_imposedMin > min ? m_imposedMin : min;
}

int64_t CIntegerBase::GetMax()
{
    AutoLock lock(m_map.GetLock());
    RecursionGuard guard(m_name);
    int64_t max = HookMax();
    return m_hasImposedMax && m_imposedMax < max ? m_imposedMax : max;
}

int64_t CIntegerBase::GetInc()
{
    AutoLock lock(m_map.GetLock());
    RecursionGuard guard(m_name);
    int64_t inc = HookInc();
    if (inc <= 0)
        throw PROPERTY_EXCEPTION("Node '%s': increment %" PRId64 " is not positive", m_name.c_str(), inc);
    return inc;
}

int64_autovector_t CIntegerBase::GetListOfValidValues(bool)
{
    return int64_autovector_t();
}

ERepresentation CIntegerBase::GetRepresentation()
{
    return RepresentationFrom(Text("Representation"), PureNumber);
}

gcstring CIntegerBase::GetUnit() const
{
    const std::string* v = Text("Unit");
    return v ? gcstring(*v) : gcstring();
}

void CIntegerBase::ImposeMin(int64_t Value)
{
    ChangeScope scope(m_map);
    m_hasImposedMin = true;
    m_imposedMin = Value;
    m_map.NotifyChanged(this, false);
    scope.Commit();
}

void CIntegerBase::ImposeMax(int64_t Value)
{
    ChangeScope scope(m_map);
    m_hasImposedMax = true;
    m_imposedMax = Value;
    m_map.NotifyChanged(this, false);
    scope.Commit();
}

gcstring CIntegerBase::ToString(bool Verify, bool IgnoreCache)
{
    return gcstring(std::to_string(GetValue(Verify, IgnoreCache)));
}

void CIntegerBase::FromString(const gcstring& ValueStr, bool Verify)
{
    int64_t value;
    try
    {
        value = ParseInteger(ValueStr.str(), m_name, "value");
    }
    catch (const GENICAM_NAMESPACE::GenericException&)
    {
        throw INVALID_ARGUMENT_EXCEPTION("Node '%s': cannot convert '%s' to an integer", m_name.c_str(),
                                         ValueStr.c_str());
    }
    SetValue(value, Verify);
}

// ---- CFloatBase

void CFloatBase::CheckRange(double value)
{
    double min = GetMin(), max = GetMax();
    if (std::isnan(value))
        throw OUT_OF_RANGE_EXCEPTION("Node '%s': value is not a number", m_name.c_str());
    if (value < min)
        throw OUT_OF_RANGE_EXCEPTION("Node '%s': value %g must be equal or greater than Min = %g",
                                     m_name.c_str(), value, min);
    if (value > max)
        throw OUT_OF_RANGE_EXCEPTION("Node '%s': value %g must be smaller than or equal Max = %g",
                                     m_name.c_str(), value, max);
}

void CFloatBase::SetValue(double Value, bool Verify)
{
    ChangeScope scope(m_map);
    RecursionGuard guard(m_name);
    CheckWritable();
    if (Verify)
        CheckRange(Value);
    WriteFloat(Value);
    m_map.NotifyChanged(this, false);
    scope.Commit();
}

double CFloatBase::GetValue(bool Verify, bool IgnoreCache)
{
    AutoLock lock(m_map.GetLock());
    RecursionGuard guard(m_name);
    CheckReadable();
    double value = ReadFloat(IgnoreCache);
    if (Verify)
        CheckRange(value);
    return value;
}

double CFloatBase::GetMin()
{
    AutoLock lock(m_map.GetLock());
    RecursionGuard guard(m_name);
    double min = HookMin();
    return m_hasImposedMin && m_imposedMin > min ? m_imposedMin : min;
}

double CFloatBase::GetMax()
{
    AutoLock lock(m_map.GetLock());
    RecursionGuard guard(m_name);
    double max = HookMax();
    return m_hasImposedMax && m_imposedMax < max ? m_imposedMax : max;
}

double CFloatBase::GetInc()
{
    AutoLock lock(m_map.GetLock());
    RecursionGuard guard(m_name);
    if (!HookHasInc())
        throw ACCESS_EXCEPTION("Node '%s' has no increment", m_name.c_str());
    return HookInc();
}

double_autovector_t CFloatBase::GetListOfValidValues(bool)
{
    return double_autovector_t();
}

ERepresentation CFloatBase::GetRepresentation()
{
    return RepresentationFrom(Text("Representation"), PureNumber);
}

gcstring CFloatBase::GetUnit() const
{
    const std::string* v = Text("Unit");
    return v ? gcstring(*v) : gcstring();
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
    return fnAutomatic;
}

int64_t CFloatBase::GetDisplayPrecision() const
{
    const std::string* v = Text("DisplayPrecision");
    return v ? ParseInteger(*v, m_name, "DisplayPrecision") : 6;
}

void CFloatBase::ImposeMin(double Value)
{
    ChangeScope scope(m_map);
    m_hasImposedMin = true;
    m_imposedMin = Value;
    m_map.NotifyChanged(this, false);
    scope.Commit();
}

void CFloatBase::ImposeMax(double Value)
{
    ChangeScope scope(m_map);
    m_hasImposedMax = true;
    m_imposedMax = Value;
    m_map.NotifyChanged(this, false);
    scope.Commit();
}

gcstring CFloatBase::ToString(bool Verify, bool IgnoreCache)
{
    double value = GetValue(Verify, IgnoreCache);
    // The shortest text that reads back to the same value.
    char text[64];
    for (int precision = 6; precision <= 17; ++precision)
    {
        std::snprintf(text, sizeof text, "%.*g", precision, value);
        if (std::strtod(text, nullptr) == value)
            break;
    }
    return gcstring(text);
}

void CFloatBase::FromString(const gcstring& ValueStr, bool Verify)
{
    double value;
    try
    {
        value = ParseFloat(ValueStr.str(), m_name, "value");
    }
    catch (const GENICAM_NAMESPACE::GenericException&)
    {
        throw INVALID_ARGUMENT_EXCEPTION("Node '%s': cannot convert '%s' to a number", m_name.c_str(),
                                         ValueStr.c_str());
    }
    SetValue(value, Verify);
}

} // namespace detail
} // namespace GENAPI_NAMESPACE
