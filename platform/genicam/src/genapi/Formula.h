// Formula parser and evaluator of SwissKnife, IntSwissKnife, Converter and IntConverter.
#ifndef KELVA_GENAPI_SRC_FORMULA_H
#define KELVA_GENAPI_SRC_FORMULA_H

#include <GCBase/GCNamespace.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace GENAPI_NAMESPACE
{
namespace detail
{

// A number in a formula: integer or floating point.
struct FormulaValue
{
    bool isInt = true;
    int64_t i = 0;
    double d = 0.0;

    static FormulaValue Int(int64_t v)
    {
        FormulaValue r;
        r.isInt = true;
        r.i = v;
        r.d = static_cast<double>(v);
        return r;
    }
    static FormulaValue Float(double v)
    {
        FormulaValue r;
        r.isInt = false;
        r.d = v;
        r.i = 0;
        return r;
    }
    double AsDouble() const { return isInt ? static_cast<double>(i) : d; }
    int64_t AsInt() const; // truncates, clamps to the int64 range, NaN gives 0
};

// Suffix of a variable reference such as "WIDTH.Max".
enum class VariablePart
{
    Value,
    Min,
    Max,
    Inc
};

class FormulaError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class Formula
{
public:
    struct Node;
    // Parses text over the given variable names; integerMode keeps integer arithmetic for
    // integer operands (IntSwissKnife, IntConverter), otherwise every number is floating point.
    // Throws FormulaError with the position and fault.
    Formula(const std::string& text, const std::vector<std::string>& variableNames, bool integerMode);
    ~Formula();
    Formula(Formula&&) noexcept;
    Formula& operator=(Formula&&) noexcept;

    using Lookup = std::function<FormulaValue(size_t variableIndex, VariablePart part)>;
    // Throws FormulaError for a division by zero in integer arithmetic.
    FormulaValue Evaluate(const Lookup& lookup) const;
    // Whether the formula uses the variable at that index.
    bool Uses(size_t variableIndex) const;
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
    bool m_integerMode;
    std::vector<Node> m_nodes;
    int m_root = -1;
};

} // namespace detail
} // namespace GENAPI_NAMESPACE

#endif
