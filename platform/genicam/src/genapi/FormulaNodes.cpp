// Nodes computed by formulas: IntSwissKnife, SwissKnife, IntConverter and Converter.
#include "NodeMapImpl.h"
#include "Nodes.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace GENAPI_NAMESPACE
{
namespace detail
{
namespace
{

// The named inputs of a formula node: pVariable nodes, Constant values and Expression
// sub-formulas, plus the converter's FROM/TO placeholders.
class FormulaVariables
{
public:
    // Collects the <pVariable> and <Constant> entries in the order the description lists them.
    // <Expression> entries are left for ParseExpressions, which needs these names in place before
    // it can parse anything. A missing or repeated name throws from here.
    void Resolve(CNodeBase& node, bool integerMode)
    {
        m_node = &node;
        m_integerMode = integerMode;
        for (const Prop& p : node.Desc().props)
        {
            if (p.name == "pVariable")
            {
                const std::string* name = p.Attr("Name");
                if (!name)
                    throw RUNTIME_EXCEPTION("Node '%s': <pVariable> without Name", node.Name().c_str());
                Add(*name).node = node.Reading(node.Lookup(p.value, "pVariable"));
            }
            else if (p.name == "Constant")
            {
                const std::string* name = p.Attr("Name");
                if (!name)
                    throw RUNTIME_EXCEPTION("Node '%s': <Constant> without Name", node.Name().c_str());
                Variable& v = Add(*name);
                v.isConstant = true;
                // Hexadecimal has to be recognised first, because E is also a hex digit: 0x1E is
                // the integer 30, while 1E3 without the prefix is taken as floating point. A plain
                // 10 stays an integer, and 1.5 becomes floating point.
                bool hex = p.value.find("0x") != std::string::npos || p.value.find("0X") != std::string::npos;
                if (hex || p.value.find_first_of(".eE") == std::string::npos)
                    v.constant = FormulaValue::Int(ParseInteger(p.value, node.Name(), "Constant"));
                else
                    v.constant = FormulaValue::Float(ParseFloat(p.value, node.Name(), "Constant"));
            }
        }
    }
    // Expressions may use every variable and the expressions before them.
    void ParseExpressions()
    {
        // Runs after Resolve, which sets m_node and adds the other names.
        for (const Prop& p : m_node->Desc().props)
        {
            if (p.name != "Expression")
                continue;
            const std::string* name = p.Attr("Name");
            if (!name)
                throw RUNTIME_EXCEPTION("Node '%s': <Expression> without Name", m_node->Name().c_str());
            // The text is parsed before its own name is added, so an expression cannot refer to
            // itself or to a later one. That rules out cycles, and the recursion between Evaluate
            // and Value therefore ends. Adding the name first would lose this guarantee.
            std::unique_ptr<Formula> f = Parse(p.value, "Expression");
            Variable& v = Add(*name);
            v.expression = std::move(f);
        }
    }
    size_t AddPlaceholder(const char* name)
    {
        Add(name).isPlaceholder = true;
        // The new entry is the last one, and its index stays valid because entries are only ever
        // appended. Callers keep the index and hand it back to Evaluate together with the value
        // for that call.
        return m_vars.size() - 1;
    }
    std::unique_ptr<Formula> Parse(const std::string& text, const char* element) const
    {
        // The names are passed in the order of m_vars, so a variable index inside the parsed
        // formula is also a position in m_vars. Formulas parsed earlier keep working as names are
        // added; removing or reordering entries would make them read the wrong variable.
        std::vector<std::string> names;
        for (const Variable& v : m_vars)
            names.push_back(v.name);
        try
        {
            return std::unique_ptr<Formula>(new Formula(text, names, m_integerMode));
        }
        catch (const FormulaError& e)
        {
            throw RUNTIME_EXCEPTION("Node '%s': <%s> does not parse: %s", m_node->Name().c_str(), element,
                                    e.what());
        }
    }
    // Computes a formula, with one placeholder optionally bound to a value for this call. The
    // default SIZE_MAX matches no index, so without a binding every name is resolved from its own
    // entry. The value is passed along as an argument and not stored in the entry.
    FormulaValue Evaluate(const Formula& formula, size_t placeholder = SIZE_MAX,
                          FormulaValue placeholderValue = {})
    {
        auto lookup = [&](size_t index, VariablePart part) -> FormulaValue
        { return Value(index, part, placeholder, placeholderValue); };
        try
        {
            return formula.Evaluate(lookup);
        }
        catch (const FormulaError& e)
        {
            // Adds the node name and formula text to an evaluation fault such as an integer
            // division by zero. A fault inside an <Expression> is converted in the nested call, so
            // the message quotes that expression and not the formula using it.
            throw RUNTIME_EXCEPTION("Node '%s': %s in formula \"%s\"", m_node->Name().c_str(), e.what(),
                                    formula.Text().c_str());
        }
    }
    bool AllReadable() const
    {
        // Constants, placeholders and expressions have a null node and are skipped. Nodes used
        // inside an expression are still covered, since they are entries of the same list.
        for (const Variable& v : m_vars)
            if (v.node && !IsReadable(v.node))
                return false;
        return true;
    }

private:
    // One named input. Its value comes from a node, a constant or an expression; an entry with
    // none of these has a value only while Evaluate binds it.
    struct Variable
    {
        std::string name;
        // Plain pointer to another node, which this struct does not delete.
        CNodeBase* node = nullptr;
        bool isConstant = false;
        bool isPlaceholder = false;
        FormulaValue constant;
        std::unique_ptr<Formula> expression;
    };

    // Appends an entry under a name that must be new. The returned reference holds only until the
    // next Add, because growth of the vector can move the entries.
    Variable& Add(const std::string& name)
    {
        for (const Variable& v : m_vars)
            if (v.name == name)
                throw RUNTIME_EXCEPTION("Node '%s': formula name '%s' is defined twice",
                                        m_node->Name().c_str(), name.c_str());
        m_vars.emplace_back();
        m_vars.back().name = name;
        return m_vars.back();
    }

    // Called back by the formula for each variable it reads. The bound placeholder is tested
    // first, then constant, expression and node. The first three ignore the suffix, so for a
    // constant K equal to 5, K.Max is also 5.
    FormulaValue Value(size_t index, VariablePart part, size_t placeholder,
                       const FormulaValue& placeholderValue)
    {
        if (index == placeholder)
            return placeholderValue;
        Variable& v = m_vars[index];
        if (v.isConstant)
            return v.constant;
        // The expression is computed again at each reference, and the placeholder binding is
        // passed down so that an expression using FROM or TO sees the same value as the formula
        // around it.
        if (v.expression)
            return Evaluate(*v.expression, placeholder, placeholderValue);
        // Reached, for example, when FormulaFrom uses FROM: reading binds TO alone, so FROM has no
        // value in that direction.
        if (!v.node)
            throw RUNTIME_EXCEPTION("Node '%s': '%s' has no value here", m_node->Name().c_str(),
                                    v.name.c_str());
        // Every interface type other than IFloat is read through the integer accessors.
        bool isFloat = v.node->GetPrincipalInterfaceType() == intfIFloat;
        switch (part)
        {
        case VariablePart::Min:
            return isFloat ? FormulaValue::Float(v.node->FloatMin()) : FormulaValue::Int(v.node->IntMin());
        case VariablePart::Max:
            return isFloat ? FormulaValue::Float(v.node->FloatMax()) : FormulaValue::Int(v.node->IntMax());
        case VariablePart::Inc:
            if (isFloat)
            {
                IFloat* f = dynamic_cast<IFloat*>(v.node);
                // A float node without an increment gives 0 for the .Inc suffix instead of
                // throwing.
                return FormulaValue::Float(f && f->HasInc() ? f->GetInc() : 0.0);
            }
            return FormulaValue::Int(v.node->IntInc());
        case VariablePart::Value:
            break;
        }
        return isFloat ? FormulaValue::Float(v.node->FloatValue()) : FormulaValue::Int(v.node->IntValue());
    }

    CNodeBase* m_node = nullptr;
    bool m_integerMode = true;
    std::vector<Variable> m_vars;
};

// Formula results and inputs in the node kind's own type.
int64_t FromFormula(const FormulaValue& v, int64_t*)
{
    // The unnamed pointer parameter of these overloads only selects the return type. Callers pass
    // a typed null pointer, and it is not dereferenced.
    return v.AsInt();
}
double FromFormula(const FormulaValue& v, double*)
{
    return v.AsDouble();
}
FormulaValue ToFormula(int64_t v)
{
    return FormulaValue::Int(v);
}
FormulaValue ToFormula(double v)
{
    return FormulaValue::Float(v);
}
int64_t FromRange(double v, int64_t*)
{
    // Converted limits are computed as double, so an integer node has to bring them back into the
    // int64 range.
    return ClampToInt64(v);
}
double FromRange(double v, double*)
{
    return v;
}

// IntSwissKnife (Base CIntegerBase, integer arithmetic) and SwissKnife (CFloatBase): a
// read-only value computed by a formula.
template <class Base, class T> class CSwissKnifeNodeT : public Base
{
public:
    using Base::Base;
    void Resolve() override
    {
        Base::Resolve();
        // Integer arithmetic is chosen from the value type: on for the int64_t node, off for the
        // double node.
        m_vars.Resolve(*this, std::is_integral<T>::value);
    }
    void Check() override
    {
        try
        {
            m_vars.ParseExpressions();
            const std::string* text = this->Text("Formula");
            if (!text)
                throw RUNTIME_EXCEPTION("Node '%s': no <Formula>", this->m_name.c_str());
            m_formula = m_vars.Parse(*text, "Formula");
        }
        catch (const GENICAM_NAMESPACE::GenericException& e)
        {
            // The fault is stored and not thrown, so a bad formula does not make Check fail.
            // m_formula stays null, and ReadValue throws the stored text when the value is asked
            // for.
            m_fault = e.GetDescription();
        }
    }
    std::string FormulaFault() const override { return m_fault; }
    EAccessMode OwnAccessMode() const override { return m_vars.AllReadable() ? RO : NA; }

protected:
    T ReadValue(bool) override
    {
        if (!m_formula)
            throw RUNTIME_EXCEPTION("%s", m_fault.c_str());
        return FromFormula(m_vars.Evaluate(*m_formula), static_cast<T*>(nullptr));
    }
    void WriteValue(T) override { throw ACCESS_EXCEPTION("Node '%s' is not writable", this->m_name.c_str()); }

private:
    FormulaVariables m_vars;
    std::unique_ptr<Formula> m_formula;
    std::string m_fault;
};

// Converters: FormulaFrom turns the pValue node's value (TO) into this node's value;
// FormulaTo turns a value written here (FROM) into the value written to pValue.
struct ConverterCore
{
    void Resolve(CNodeBase& node, bool integerMode)
    {
        m_node = &node;
        m_integerMode = integerMode;
        m_vars.Resolve(node, integerMode);
        // pValue goes through both Reading and Writing, since a converter reads it in TargetValue
        // and sets it in Write. Variables go through Reading alone.
        m_pValue = node.Writing(node.Reading(node.Ref("pValue")));
        if (!m_pValue)
            throw RUNTIME_EXCEPTION("Node '%s': converter without <pValue>", node.Name().c_str());
        // The placeholders are added here, before Check parses the expressions, so expressions may
        // use FROM and TO as well. A variable or constant already called FROM or TO makes this
        // throw as a duplicate.
        m_from = m_vars.AddPlaceholder("FROM");
        m_to = m_vars.AddPlaceholder("TO");
        if (const Prop* slope = node.Desc().Find("Slope"))
            m_varying = slope->value == "Varying";
        if (const Prop* linear = node.Desc().Find("IsLinear"))
            m_linear = linear->value == "Yes";
    }
    void Check()
    {
        try
        {
            m_vars.ParseExpressions();
            const Prop* to = m_node->Desc().Find("FormulaTo");
            const Prop* from = m_node->Desc().Find("FormulaFrom");
            if (!to || !from)
                throw RUNTIME_EXCEPTION("Node '%s': needs <FormulaTo> and <FormulaFrom>",
                                        m_node->Name().c_str());
            m_formulaTo = m_vars.Parse(to->value, "FormulaTo");
            m_formulaFrom = m_vars.Parse(from->value, "FormulaFrom");
        }
        catch (const GENICAM_NAMESPACE::GenericException& e)
        {
            m_fault = e.GetDescription();
            // Both formulas are dropped together, so a fault in one direction disables the other
            // too, and CheckParsed reports the stored fault for either.
            m_formulaTo.reset();
            m_formulaFrom.reset();
        }
    }
    void CheckParsed() const
    {
        if (!m_formulaTo || !m_formulaFrom)
            throw RUNTIME_EXCEPTION("%s", m_fault.c_str());
    }
    FormulaValue TargetValue(bool ignoreCache)
    {
        if (m_pValue->GetPrincipalInterfaceType() == intfIFloat)
            return FormulaValue::Float(m_pValue->FloatValue(ignoreCache));
        return FormulaValue::Int(m_pValue->IntValue(ignoreCache));
    }
    FormulaValue From(const FormulaValue& to)
    {
        CheckParsed();
        // FormulaFrom is written in terms of TO, so the pValue value is bound to m_to. Write does
        // the reverse and binds m_from.
        return m_vars.Evaluate(*m_formulaFrom, m_to, to);
    }
    void Write(const FormulaValue& from)
    {
        CheckParsed();
        // With a FormulaTo of FROM*2, writing 5 here sends 10 to pValue.
        FormulaValue to = m_vars.Evaluate(*m_formulaTo, m_from, from);
        // A varying slope gives this node no limits of its own, so pValue's are checked here.
        if (m_varying)
        {
            const bool isFloat = m_pValue->GetPrincipalInterfaceType() == intfIFloat;
            const double lo = isFloat ? m_pValue->FloatMin() : static_cast<double>(m_pValue->IntMin());
            const double hi = isFloat ? m_pValue->FloatMax() : static_cast<double>(m_pValue->IntMax());
            const double value = to.AsDouble();
            // Written as a negated test so that NaN, which fails both comparisons, is refused as
            // well.
            if (!(value >= lo && value <= hi))
                throw OUT_OF_RANGE_EXCEPTION("Node '%s': the converted value %g lies outside %g to %g of '%s'",
                                             m_node->Name().c_str(), value, lo, hi, m_pValue->Name().c_str());
        }
        // The type of the result picks the setter, not the interface type of pValue.
        if (to.isInt)
            m_pValue->SetIntValueInternal(to.i);
        else
            m_pValue->SetFloatValueInternal(to.d);
    }
    // The converted limits of pValue, in increasing order.
    std::pair<double, double> Range()
    {
        FormulaValue lo, hi;
        if (m_pValue->GetPrincipalInterfaceType() == intfIFloat)
        {
            lo = FormulaValue::Float(m_pValue->FloatMin());
            hi = FormulaValue::Float(m_pValue->FloatMax());
        }
        else
        {
            lo = FormulaValue::Int(m_pValue->IntMin());
            hi = FormulaValue::Int(m_pValue->IntMax());
        }
        // Only the two end points are converted, which bounds the values between them just for a
        // formula that steadily rises or falls. A falling one swaps the ends: pValue 0 to 10 with
        // 100-TO gives 100 and 90, returned as 90 and 100.
        double a = From(lo).AsDouble(), b = From(hi).AsDouble();
        return a <= b ? std::make_pair(a, b) : std::make_pair(b, a);
    }
    // With <IsLinear>Yes the converted step of pValue is this node's increment; 0 when there
    // is none.
    double Increment()
    {
        if (!m_linear)
            return 0.0;
        FormulaValue lo, next;
        if (m_pValue->GetPrincipalInterfaceType() == intfIFloat)
        {
            IFloat* f = dynamic_cast<IFloat*>(m_pValue);
            if (!f || !f->HasInc())
                return 0.0;
            lo = FormulaValue::Float(m_pValue->FloatMin());
            next = FormulaValue::Float(m_pValue->FloatMin() + f->GetInc());
        }
        else
        {
            lo = FormulaValue::Int(m_pValue->IntMin());
            next = FormulaValue::Int(m_pValue->IntMin() + m_pValue->IntInc());
        }
        // The difference of two converted neighbours cancels any constant offset, and fabs covers
        // falling formulas. With TO*4+3, a minimum of 0 and a step of 2, the points are 3 and 11,
        // so the increment is 8.
        return std::fabs(From(next).AsDouble() - From(lo).AsDouble());
    }
    // One unreadable variable makes the converter unavailable, because neither direction could be
    // computed reliably. Otherwise it has the access mode of pValue.
    EAccessMode Access() const { return m_vars.AllReadable() ? m_pValue->GetAccessMode() : NA; }

    CNodeBase* m_node = nullptr;
    bool m_integerMode = false;
    FormulaVariables m_vars;
    CNodeBase* m_pValue = nullptr;
    // Positions of the placeholders in m_vars, set by Resolve.
    size_t m_from = 0, m_to = 0;
    std::unique_ptr<Formula> m_formulaTo, m_formulaFrom;
    std::string m_fault;
    // <Slope>Varying: the formula is not monotonic, so pValue's limits bound nothing here.
    bool m_varying = false;
    bool m_linear = false;
};

// IntConverter (Base CIntegerBase) and Converter (CFloatBase).
template <class Base, class T> class CConverterNodeT : public Base
{
public:
    using Base::Base;
    void Resolve() override
    {
        Base::Resolve();
        m_core.Resolve(*this, std::is_integral<T>::value);
    }
    void Check() override { m_core.Check(); }
    std::string FormulaFault() const override { return m_core.m_fault; }
    EAccessMode OwnAccessMode() const override { return m_core.Access(); }

protected:
    T ReadValue(bool ignoreCache) override
    {
        // The read path: fetch pValue, run FormulaFrom on it, then convert the result to this
        // node's type. The cache flag reaches pValue but not the variables.
        return FromFormula(m_core.From(m_core.TargetValue(ignoreCache)), static_cast<T*>(nullptr));
    }
    void WriteValue(T value) override { m_core.Write(ToFormula(value)); }
    T HookMin() override { return FromRange(SafeRange().first, static_cast<T*>(nullptr)); }
    T HookMax() override { return FromRange(SafeRange().second, static_cast<T*>(nullptr)); }
    // Turns a failed or non-finite conversion into 0, which both converter classes below treat as
    // having no step, so asking for the increment does not throw a GenICam exception.
    double SafeIncrement()
    {
        try
        {
            double inc = m_core.Increment();
            return std::isfinite(inc) ? inc : 0.0;
        }
        catch (const GENICAM_NAMESPACE::GenericException&)
        {
            return 0.0;
        }
    }

private:
    // The converted limits, or the widest range when the formula cannot convert them or does
    // not rise or fall steadily.
    std::pair<double, double> SafeRange()
    {
        // 9.2e18 lies just inside the int64 limit of about 9.22e18, so the later conversion to an
        // integer does not have to clamp it.
        const double widest = std::is_integral<T>::value ? 9.2e18 : std::numeric_limits<double>::max();
        // Tested before Range, since the converted end points say nothing about a varying formula.
        // For these nodes Write compares the converted value with the limits of pValue instead.
        if (m_core.m_varying)
            return {-widest, widest};
        try
        {
            return m_core.Range();
        }
        catch (const GENICAM_NAMESPACE::GenericException&)
        {
            // Also reached when the formula did not parse, so the limits can still be queried;
            // reading or writing the value then reports the fault.
            return {-widest, widest};
        }
    }
    ConverterCore m_core;
};

using CIntSwissKnifeNode = CSwissKnifeNodeT<CIntegerBase, int64_t>;
using CSwissKnifeNode = CSwissKnifeNodeT<CFloatBase, double>;
// An integer node needs a positive step, so the 0 that SafeIncrement gives for a non-linear or
// failing conversion is raised to 1, while a converted step of 8 stays 8.
class CIntConverterNode : public CConverterNodeT<CIntegerBase, int64_t>
{
public:
    using CConverterNodeT::CConverterNodeT;

protected:
    // The converted step of a linear conversion, at least 1.
    int64_t HookInc() override { return std::max<int64_t>(1, ClampToInt64(SafeIncrement())); }
};

class CConverterNode : public CConverterNodeT<CFloatBase, double>
{
public:
    using CConverterNodeT::CConverterNodeT;

protected:
    // The step is computed afresh on each call. A conversion that is not linear, fails or maps
    // both points to the same value gives 0 and so reports no increment.
    bool HookHasInc() override { return SafeIncrement() > 0.0; }
    double HookInc() override { return SafeIncrement(); }
};

} // namespace

// Creates the node for one of the four formula types, matched by exact, case-sensitive name. Any
// other type gives a null pointer, which the caller has to test for.
std::unique_ptr<CNodeBase> CreateFormulaNode(CNodeMapImpl& map, const NodeDesc& desc)
{
    const std::string& t = desc.type;
    if (t == "IntSwissKnife")
        return MakeNode<CIntSwissKnifeNode>(map, desc);
    if (t == "SwissKnife")
        return MakeNode<CSwissKnifeNode>(map, desc);
    if (t == "IntConverter")
        return MakeNode<CIntConverterNode>(map, desc);
    if (t == "Converter")
        return MakeNode<CConverterNode>(map, desc);
    return nullptr;
}

} // namespace detail
} // namespace GENAPI_NAMESPACE
