/*
 * Compiles a formula text into a flat list of nodes and evaluates it against values supplied by a
 * lookup callback. The Formula constructor runs the recursive-descent Parser, which appends nodes
 * to the list and returns the index of the root; Evaluate then has an Evaluator walk the tree from
 * that root. Variables are stored as indices into the name list given at construction, so the
 * lookup must use the same numbering. Integer mode keeps integers as 64-bit values that wrap on
 * overflow, while the other mode turns literals, variables and results into doubles. Syntax errors
 * surface at construction, and integer division by zero at evaluation, both as FormulaError.
 */
#include "Formula.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace GENAPI_NAMESPACE
{
namespace detail
{

// Truncates toward zero, so -2.7 becomes -2. Values outside the int64 range saturate and NaN
// becomes 0, because casting those directly is undefined behaviour.
int64_t FormulaValue::AsInt() const
{
    if (isInt)
        return i;
    if (std::isnan(d))
        return 0;
    // The literal rounds to 2^63 as a double, the first value that no longer fits, hence >= and
    // not >.
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

namespace
{

// Operators up to LogNot, the logical ones, Ternary and Call are handled in the first switch of
// Evaluator::Eval. The rest are binary and go through the second, which evaluates both operands
// beforehand.
enum class Op
{
    Number,
    Variable,
    Neg,
    Plus,
    BitNot,
    LogNot,
    Add,
    Sub,
    Mul,
    Div,
    Mod,
    Pow,
    BitAnd,
    BitOr,
    BitXor,
    Shl,
    Shr,
    Eq,
    Ne,
    Lt,
    Gt,
    Le,
    Ge,
    LogAnd,
    LogOr,
    Ternary,
    Call
};

enum class Func
{
    SGN,
    NEG,
    ATAN,
    COS,
    SIN,
    TAN,
    ABS,
    EXP,
    LN,
    LG,
    SQRT,
    TRUNC,
    FLOOR,
    CEIL,
    ROUND,
    ASIN,
    ACOS
};

// The argument bounds are inclusive. A node has room for two arguments, so maxArgs must not exceed
// 2 without extending Node and Call.
struct FuncInfo
{
    const char* name;
    Func func;
    int minArgs;
    int maxArgs;
};

// Names match case-sensitively, and variables of the same name take precedence. ROUND is the one
// entry with an optional second argument.
const FuncInfo kFunctions[] = {
    {"SGN", Func::SGN, 1, 1},     {"NEG", Func::NEG, 1, 1},   {"ATAN", Func::ATAN, 1, 1},
    {"COS", Func::COS, 1, 1},     {"SIN", Func::SIN, 1, 1},   {"TAN", Func::TAN, 1, 1},
    {"ABS", Func::ABS, 1, 1},     {"EXP", Func::EXP, 1, 1},   {"LN", Func::LN, 1, 1},
    {"LG", Func::LG, 1, 1},       {"SQRT", Func::SQRT, 1, 1}, {"TRUNC", Func::TRUNC, 1, 1},
    {"FLOOR", Func::FLOOR, 1, 1}, {"CEIL", Func::CEIL, 1, 1}, {"ROUND", Func::ROUND, 1, 2},
    {"ASIN", Func::ASIN, 1, 1},   {"ACOS", Func::ACOS, 1, 1},
};

// Limits recursion while parsing. Each pair of parentheses passes three Depth guards (ternary,
// unary, primary), so 65 nested pairs use 198 levels and a 66th fails.
constexpr int kMaxNesting = 200;
// Bounds the evaluation depth of long left-associative chains.
constexpr size_t kMaxNodes = 4096;

} // namespace

// Links are indices rather than pointers because the node vector reallocates as it grows; -1 marks
// an absent operand. Operands are added before their parent, so they have lower indices. Which of
// the other fields count depends on op.
struct Formula::Node
{
    Op op = Op::Number;
    FormulaValue value;
    size_t variable = 0;
    VariablePart part = VariablePart::Value;
    Func func = Func::SGN;
    int a = -1, b = -1, c = -1; // operands (c: ternary else-branch, b: second function argument)
};

namespace
{

// Has one method per precedence level, each calling the next tighter one for its operands and
// returning the index of the node it built. The loops make binary operators left-associative:
// 10-3-2 becomes (10-3)-2. It holds references to the text, names and node list, which must
// outlive it.
class Parser
{
public:
    Parser(const std::string& text, const std::vector<std::string>& names, bool integerMode,
           std::vector<Formula::Node>& nodes)
        : m_text(text), m_names(names), m_integerMode(integerMode), m_nodes(nodes)
    {
    }

    // The whole text must be consumed; anything left after a complete expression, such as the
    // second number in "1 2", is an error.
    int ParseAll()
    {
        SkipSpace();
        if (m_pos >= m_text.size())
            Fail("empty formula");
        int root = ParseTernary();
        SkipSpace();
        if (m_pos < m_text.size())
            Fail("unexpected '" + std::string(1, m_text[m_pos]) + "'");
        return root;
    }

private:
    // The noreturn mark matters: ParsePrimary and Identifier end in a call to this and have no
    // return statement after it.
    [[noreturn]] void Fail(const std::string& what) const
    {
        throw FormulaError("formula \"" + m_text + "\": " + what + " at position " + std::to_string(m_pos));
    }

    void SkipSpace()
    {
        while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos])))
            ++m_pos;
    }

    // Skips blanks, then consumes the token if it comes next; on a mismatch only the blanks are
    // consumed, so callers can try one token after another. At the end of the text the compare
    // sees an empty piece and simply does not match.
    bool Accept(const char* token)
    {
        SkipSpace();
        size_t n = std::char_traits<char>::length(token);
        if (m_text.compare(m_pos, n, token) != 0)
            return false;
        // Keep "<" from eating "<<" or "<=", "*" from eating "**", "&" from "&&" and so on.
        if (n == 1 && m_pos + 1 < m_text.size())
        {
            char next = m_text[m_pos + 1];
            char c = token[0];
            // Refusing "<" before ">" lets "a <> b" fall through ParseRelation to ParseEquality,
            // which knows the token. An operator added later that begins with an existing one
            // needs an entry here.
            if ((c == '<' && (next == '<' || next == '=' || next == '>')) ||
                (c == '>' && (next == '>' || next == '=')) || (c == '*' && next == '*') ||
                (c == '&' && next == '&') || (c == '|' && next == '|') || (c == '=' && next == '=') ||
                (c == '!' && next == '='))
                return false;
        }
        m_pos += n;
        return true;
    }

    int Add(Formula::Node node)
    {
        if (m_nodes.size() >= kMaxNodes)
            Fail("formula too long");
        m_nodes.push_back(node);
        return static_cast<int>(m_nodes.size() - 1);
    }
    int Binary(Op op, int a, int b)
    {
        Formula::Node n;
        n.op = op;
        n.a = a;
        n.b = b;
        return Add(n);
    }

    // Counts recursion for as long as the guard lives, so early returns are covered too. It sits
    // in the methods through which the grammar recurses.
    struct Depth
    {
        explicit Depth(Parser& p) : parser(p)
        {
            if (++parser.m_depth > kMaxNesting)
                parser.Fail("formula nested too deeply");
        }
        ~Depth() { --parser.m_depth; }
        Parser& parser;
    };

    // The else-branch parses another ternary, so a ? b : c ? d : e groups as a ? b : (c ? d : e).
    int ParseTernary()
    {
        Depth depth(*this);
        int cond = ParseOr();
        if (Accept("?"))
        {
            int yes = ParseTernary();
            if (!Accept(":"))
                Fail("missing ':' of '?'");
            int no = ParseTernary();
            Formula::Node n;
            n.op = Op::Ternary;
            n.a = cond;
            n.b = yes;
            n.c = no;
            return Add(n);
        }
        return cond;
    }
    int ParseOr()
    {
        int left = ParseAnd();
        while (Accept("||"))
            left = Binary(Op::LogOr, left, ParseAnd());
        return left;
    }
    int ParseAnd()
    {
        int left = ParseBitOr();
        while (Accept("&&"))
            left = Binary(Op::LogAnd, left, ParseBitOr());
        return left;
    }
    int ParseBitOr()
    {
        int left = ParseBitXor();
        while (Accept("|"))
            left = Binary(Op::BitOr, left, ParseBitXor());
        return left;
    }
    int ParseBitXor()
    {
        int left = ParseBitAnd();
        while (Accept("^"))
            left = Binary(Op::BitXor, left, ParseBitAnd());
        return left;
    }
    // Binds looser than comparison, as in C: "A & 1 = 1" means A & (1 = 1), so masks need
    // parentheses.
    int ParseBitAnd()
    {
        int left = ParseEquality();
        while (Accept("&"))
            left = Binary(Op::BitAnd, left, ParseEquality());
        return left;
    }
    int ParseEquality()
    {
        int left = ParseRelation();
        for (;;)
        {
            // A single "=" also means equality. The longer token is tried first, though Accept
            // would refuse "=" in front of another one anyway.
            if (Accept("==") || Accept("="))
                left = Binary(Op::Eq, left, ParseRelation());
            else if (Accept("<>") || Accept("!="))
                left = Binary(Op::Ne, left, ParseRelation());
            else
                return left;
        }
    }
    int ParseRelation()
    {
        int left = ParseShift();
        for (;;)
        {
            if (Accept("<="))
                left = Binary(Op::Le, left, ParseShift());
            else if (Accept(">="))
                left = Binary(Op::Ge, left, ParseShift());
            else if (Accept("<"))
                left = Binary(Op::Lt, left, ParseShift());
            else if (Accept(">"))
                left = Binary(Op::Gt, left, ParseShift());
            else
                return left;
        }
    }
    int ParseShift()
    {
        int left = ParseAdditive();
        for (;;)
        {
            if (Accept("<<"))
                left = Binary(Op::Shl, left, ParseAdditive());
            else if (Accept(">>"))
                left = Binary(Op::Shr, left, ParseAdditive());
            else
                return left;
        }
    }
    int ParseAdditive()
    {
        int left = ParseMultiplicative();
        for (;;)
        {
            if (Accept("+"))
                left = Binary(Op::Add, left, ParseMultiplicative());
            else if (Accept("-"))
                left = Binary(Op::Sub, left, ParseMultiplicative());
            else
                return left;
        }
    }
    int ParseMultiplicative()
    {
        int left = ParseUnary();
        for (;;)
        {
            if (Accept("*"))
                left = Binary(Op::Mul, left, ParseUnary());
            else if (Accept("/"))
                left = Binary(Op::Div, left, ParseUnary());
            else if (Accept("%"))
                left = Binary(Op::Mod, left, ParseUnary());
            else
                return left;
        }
    }
    // The sign applies to the whole power, so -2**2 is -(2**2) = -4. Prefix operators can be
    // stacked, as in "!~A", and each one costs a nesting level.
    int ParseUnary()
    {
        Depth depth(*this);
        Op op;
        if (Accept("-"))
            op = Op::Neg;
        else if (Accept("+"))
            op = Op::Plus;
        else if (Accept("~"))
            op = Op::BitNot;
        else if (Accept("!"))
            op = Op::LogNot;
        else
            return ParsePower();
        int operand = ParseUnary();
        return Binary(op, operand, -1);
    }
    int ParsePower()
    {
        int base = ParsePrimary();
        // Taking a unary expression on the right allows 2**-1, and makes 2**3**2 equal 2**9 = 512.
        if (Accept("**"))
            return Binary(Op::Pow, base, ParseUnary()); // right-associative
        return base;
    }

    // Reads a hexadecimal or decimal literal without a sign; a leading minus is a separate Neg
    // node. A decimal point or exponent makes it a float even in integer mode.
    int ParseNumber()
    {
        size_t start = m_pos;
        Formula::Node n;
        n.op = Op::Number;
        if (m_text.compare(m_pos, 2, "0x") == 0 || m_text.compare(m_pos, 2, "0X") == 0)
        {
            m_pos += 2;
            size_t digits = m_pos;
            while (m_pos < m_text.size() && std::isxdigit(static_cast<unsigned char>(m_text[m_pos])))
                ++m_pos;
            // Sixteen digits fill 64 bits, so the conversion below cannot overflow. The bits are
            // taken as signed: 0xFFFFFFFFFFFFFFFF is -1.
            if (m_pos == digits || m_pos - digits > 16)
                Fail("bad hexadecimal number");
            uint64_t v = std::strtoull(m_text.substr(digits, m_pos - digits).c_str(), nullptr, 16);
            n.value = FormulaValue::Int(static_cast<int64_t>(v));
        }
        else
        {
            bool isFloat = false;
            while (m_pos < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_pos])))
                ++m_pos;
            if (m_pos < m_text.size() && m_text[m_pos] == '.')
            {
                isFloat = true;
                ++m_pos;
                while (m_pos < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_pos])))
                    ++m_pos;
            }
            if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E'))
            {
                // Remembers the 'e' in case no digits follow. "2e" is then read as 2, and the
                // leftover 'e' is reported as unexpected by ParseAll.
                size_t save = m_pos++;
                if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-'))
                    ++m_pos;
                if (m_pos < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_pos])))
                {
                    isFloat = true;
                    while (m_pos < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_pos])))
                        ++m_pos;
                }
                else
                {
                    m_pos = save;
                }
            }
            std::string literal = m_text.substr(start, m_pos - start);
            if (literal == ".")
                Fail("bad number");
            if (isFloat)
            {
                n.value = FormulaValue::Float(std::strtod(literal.c_str(), nullptr));
            }
            else
            {
                // strtoull sets errno on overflow but does not clear it on success, so a stale
                // value must be removed first.
                errno = 0;
                unsigned long long v = std::strtoull(literal.c_str(), nullptr, 10);
                if (errno == ERANGE)
                    Fail("number out of range");
                n.value = FormulaValue::Int(static_cast<int64_t>(v));
            }
        }
        // Applied to all literals, so that 7/2 gives 3.5 here, whereas integer mode gives 3.
        if (!m_integerMode)
            n.value = FormulaValue::Float(n.value.AsDouble());
        return Add(n);
    }

    int ParsePrimary()
    {
        Depth depth(*this);
        SkipSpace();
        if (m_pos >= m_text.size())
            Fail("unexpected end");
        char c = m_text[m_pos];
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.')
            return ParseNumber();
        if (c == '(')
        {
            ++m_pos;
            int inner = ParseTernary();
            if (!Accept(")"))
                Fail("missing ')'");
            return inner;
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_')
        {
            size_t start = m_pos;
            // Dots belong to the name, so "A.Max" arrives at Identifier in one piece.
            while (m_pos < m_text.size() && (std::isalnum(static_cast<unsigned char>(m_text[m_pos])) ||
                                             m_text[m_pos] == '_' || m_text[m_pos] == '.'))
                ++m_pos;
            std::string name = m_text.substr(start, m_pos - start);
            return Identifier(name);
        }
        Fail("unexpected '" + std::string(1, c) + "'");
    }

    // Resolves a name in a fixed order: exact variable, variable with a known suffix, constant,
    // function. A variable called "E" or "A.Max" therefore hides the constant, or the Max part of
    // a variable A.
    int Identifier(const std::string& name)
    {
        for (size_t i = 0; i < m_names.size(); ++i)
            if (m_names[i] == name)
                return VariableNode(i, VariablePart::Value);
        // Splits at the last dot, so the base itself may contain dots: "X.Y.Min" asks for the
        // minimum of "X.Y". An unknown suffix is not an error yet; the name falls through to the
        // final failure.
        size_t dot = name.rfind('.');
        if (dot != std::string::npos)
        {
            std::string base = name.substr(0, dot), suffix = name.substr(dot + 1);
            VariablePart part;
            bool known = true;
            if (suffix == "Value")
                part = VariablePart::Value;
            else if (suffix == "Min")
                part = VariablePart::Min;
            else if (suffix == "Max")
                part = VariablePart::Max;
            else if (suffix == "Inc")
                part = VariablePart::Inc;
            else
                known = false;
            if (known)
                for (size_t i = 0; i < m_names.size(); ++i)
                    if (m_names[i] == base)
                        return VariableNode(i, part);
        }
        if (name == "PI" || name == "E")
        {
            // Stays a float even in integer mode, so expressions using it are computed in floating
            // point.
            Formula::Node n;
            n.op = Op::Number;
            n.value = FormulaValue::Float(name == "PI" ? 3.14159265358979323846 : 2.71828182845904523536);
            return Add(n);
        }
        for (const FuncInfo& f : kFunctions)
        {
            if (name != f.name)
                continue;
            if (!Accept("("))
                Fail("function " + name + " needs '('");
            Formula::Node n;
            n.op = Op::Call;
            n.func = f.func;
            n.a = ParseTernary();
            int count = 1;
            while (Accept(","))
            {
                // Checked before parsing, so a surplus argument never overwrites the operand slot
                // of the second one.
                if (++count > f.maxArgs)
                    Fail("too many arguments to " + name);
                n.b = ParseTernary();
            }
            if (count < f.minArgs)
                Fail("too few arguments to " + name);
            if (!Accept(")"))
                Fail("missing ')' after arguments of " + name);
            return Add(n);
        }
        Fail("unknown name '" + name + "'");
    }

    int VariableNode(size_t index, VariablePart part)
    {
        Formula::Node n;
        n.op = Op::Variable;
        n.variable = index;
        n.part = part;
        return Add(n);
    }

    const std::string& m_text;
    const std::vector<std::string>& m_names;
    bool m_integerMode;
    std::vector<Formula::Node>& m_nodes;
    size_t m_pos = 0;
    int m_depth = 0;
};

// Any nonzero value is true, including fractions such as 0.5 and also NaN, which compares unequal
// to zero.
bool Truth(const FormulaValue& v)
{
    return v.isInt ? v.i != 0 : v.d != 0.0;
}

// The three Wrap helpers compute in unsigned arithmetic, where overflow is defined modulo 2^64;
// signed overflow would be undefined behaviour. The largest int64 plus 1 gives the smallest.
int64_t WrapAdd(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t WrapSub(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int64_t WrapMul(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// Shifting by a negative count or by 64 and more is undefined in C++, so the result is fixed at 0,
// as if all bits had moved out.
int64_t ShiftLeft(int64_t v, int64_t n)
{
    if (n < 0 || n >= 64)
        return 0;
    return static_cast<int64_t>(static_cast<uint64_t>(v) << n);
}
int64_t ShiftRight(int64_t v, int64_t n)
{
    // A count out of range leaves nothing but copies of the sign bit: -8 gives -1 and 8 gives 0.
    if (n < 0 || n >= 64)
        return v < 0 ? -1 : 0;
    return v >> n; // arithmetic for signed values
}

// Squares the base once per exponent bit, so even huge exponents take at most 63 rounds, and
// overflow wraps. For 3 to the 5th (binary 101) the result goes 1, 3, then 3 * 81 = 243. The
// exponent must not be negative; Eval sends those to std::pow.
int64_t IntPow(int64_t base, int64_t exp)
{
    uint64_t result = 1, b = static_cast<uint64_t>(base);
    while (exp > 0)
    {
        if (exp & 1)
            result *= b;
        b *= b;
        exp >>= 1;
    }
    return static_cast<int64_t>(result);
}

// Walks the tree recursively without changing it. It stores references to the nodes and the
// lookup, so it is meant to live no longer than one Evaluate call.
class Evaluator
{
public:
    Evaluator(const std::vector<Formula::Node>& nodes, const Formula::Lookup& lookup, bool integerMode)
        : m_nodes(nodes), m_lookup(lookup), m_integerMode(integerMode)
    {
    }

    FormulaValue Eval(int index) const
    {
        const Formula::Node& n = m_nodes[static_cast<size_t>(index)];
        switch (n.op)
        {
        case Op::Number:
            return n.value;
        case Op::Variable:
        {
            // Called for each occurrence that is evaluated, with no caching, so "A + A" asks
            // twice. An exception from the lookup passes through to the caller of Evaluate.
            FormulaValue v = m_lookup(n.variable, n.part);
            return m_integerMode ? v : FormulaValue::Float(v.AsDouble());
        }
        case Op::Neg:
        {
            FormulaValue v = Eval(n.a);
            return v.isInt ? FormulaValue::Int(WrapSub(0, v.i)) : FormulaValue::Float(-v.d);
        }
        case Op::Plus:
            return Eval(n.a);
        case Op::BitNot:
            // Bit operations work on the truncated integer even in floating-point mode: ~2.7
            // becomes ~2, which is -3.0.
            return Number(~Eval(n.a).AsInt());
        case Op::LogNot:
            return Bool(!Truth(Eval(n.a)));
        case Op::LogAnd:
            // Short-circuits, so the right side, including its lookups and any division by zero in
            // it, is not evaluated when the left side decides. LogOr behaves the same way.
            return Bool(Truth(Eval(n.a)) && Truth(Eval(n.b)));
        case Op::LogOr:
            return Bool(Truth(Eval(n.a)) || Truth(Eval(n.b)));
        case Op::Ternary:
            // Evaluates the chosen branch alone, so "B ? A / B : 0" does not throw when B is the
            // integer 0.
            return Truth(Eval(n.a)) ? Eval(n.b) : Eval(n.c);
        case Op::Call:
            return Call(n);
        default:
            break;
        }
        // Unary nodes have b = -1 and must have returned above; one missing from the first switch
        // would index the node list out of range here.
        FormulaValue a = Eval(n.a), b = Eval(n.b);
        // A single float operand makes the arithmetic and comparisons below floating-point: 7/2 is
        // 3 for integers, but 7/2.0 is 3.5.
        bool ints = a.isInt && b.isInt;
        switch (n.op)
        {
        case Op::Add:
            return ints ? FormulaValue::Int(WrapAdd(a.i, b.i))
                        : FormulaValue::Float(a.AsDouble() + b.AsDouble());
        case Op::Sub:
            return ints ? FormulaValue::Int(WrapSub(a.i, b.i))
                        : FormulaValue::Float(a.AsDouble() - b.AsDouble());
        case Op::Mul:
            return ints ? FormulaValue::Int(WrapMul(a.i, b.i))
                        : FormulaValue::Float(a.AsDouble() * b.AsDouble());
        case Op::Div:
            if (ints)
            {
                if (b.i == 0)
                    throw FormulaError("division by zero");
                // Dividing the smallest int64 by -1 overflows, which can trap on common
                // processors. Negating with wraparound gives the same quotient for all other
                // values.
                if (b.i == -1)
                    return FormulaValue::Int(WrapSub(0, a.i));
                return FormulaValue::Int(a.i / b.i);
            }
            // Unlike the integer case, a zero divisor does not throw; IEEE arithmetic yields an
            // infinity or NaN.
            return FormulaValue::Float(a.AsDouble() / b.AsDouble());
        case Op::Mod:
            if (ints)
            {
                if (b.i == 0)
                    throw FormulaError("division by zero");
                // The remainder by -1 is zero for all integers, and computing it for the smallest
                // int64 would be undefined.
                if (b.i == -1)
                    return FormulaValue::Int(0);
                return FormulaValue::Int(a.i % b.i);
            }
            return FormulaValue::Float(std::fmod(a.AsDouble(), b.AsDouble()));
        case Op::Pow:
            // A negative exponent leaves integer arithmetic even in integer mode, so 2**-1 is 0.5
            // and not 0.
            if (ints && b.i >= 0)
                return FormulaValue::Int(IntPow(a.i, b.i));
            return FormulaValue::Float(std::pow(a.AsDouble(), b.AsDouble()));
        case Op::BitAnd:
            return Number(a.AsInt() & b.AsInt());
        case Op::BitOr:
            return Number(a.AsInt() | b.AsInt());
        case Op::BitXor:
            return Number(a.AsInt() ^ b.AsInt());
        case Op::Shl:
            return Number(ShiftLeft(a.AsInt(), b.AsInt()));
        case Op::Shr:
            return Number(ShiftRight(a.AsInt(), b.AsInt()));
        case Op::Eq:
            return Bool(ints ? a.i == b.i : a.AsDouble() == b.AsDouble());
        case Op::Ne:
            return Bool(ints ? a.i != b.i : a.AsDouble() != b.AsDouble());
        case Op::Lt:
            return Bool(ints ? a.i < b.i : a.AsDouble() < b.AsDouble());
        case Op::Gt:
            return Bool(ints ? a.i > b.i : a.AsDouble() > b.AsDouble());
        case Op::Le:
            return Bool(ints ? a.i <= b.i : a.AsDouble() <= b.AsDouble());
        case Op::Ge:
            return Bool(ints ? a.i >= b.i : a.AsDouble() >= b.AsDouble());
        default:
            throw FormulaError("bad formula node");
        }
    }

private:
    // Gives the results of bit operations, comparisons and logic the type of the current mode. As
    // doubles, integers beyond 2^53 may be rounded.
    FormulaValue Number(int64_t v) const
    {
        return m_integerMode ? FormulaValue::Int(v) : FormulaValue::Float(static_cast<double>(v));
    }
    FormulaValue Bool(bool v) const { return Number(v ? 1 : 0); }

    // Sign, absolute value and rounding keep an integer argument an integer, apart from ROUND with
    // two arguments. The trigonometric, logarithm, exponential and root functions return floats in
    // both modes, and an argument outside their domain, such as SQRT(-1), gives NaN rather than an
    // exception.
    FormulaValue Call(const Formula::Node& n) const
    {
        FormulaValue a = Eval(n.a);
        double x = a.AsDouble();
        switch (n.func)
        {
        case Func::SGN:
            return a.isInt ? FormulaValue::Int(a.i > 0 ? 1 : (a.i < 0 ? -1 : 0))
                           : FormulaValue::Float(x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0));
        case Func::NEG:
            return a.isInt ? FormulaValue::Int(WrapSub(0, a.i)) : FormulaValue::Float(-x);
        case Func::ABS:
            // The smallest int64 has no positive counterpart and keeps its value through the
            // wrapping negation.
            return a.isInt ? FormulaValue::Int(a.i < 0 ? WrapSub(0, a.i) : a.i)
                           : FormulaValue::Float(std::fabs(x));
        case Func::ATAN:
            return FormulaValue::Float(std::atan(x));
        case Func::COS:
            return FormulaValue::Float(std::cos(x));
        case Func::SIN:
            return FormulaValue::Float(std::sin(x));
        case Func::TAN:
            return FormulaValue::Float(std::tan(x));
        case Func::ASIN:
            return FormulaValue::Float(std::asin(x));
        case Func::ACOS:
            return FormulaValue::Float(std::acos(x));
        case Func::EXP:
            return FormulaValue::Float(std::exp(x));
        case Func::LN:
            // Natural logarithm, whereas LG below uses base 10.
            return FormulaValue::Float(std::log(x));
        case Func::LG:
            return FormulaValue::Float(std::log10(x));
        case Func::SQRT:
            return FormulaValue::Float(std::sqrt(x));
        case Func::TRUNC:
            return a.isInt ? a : FormulaValue::Float(std::trunc(x));
        case Func::FLOOR:
            return a.isInt ? a : FormulaValue::Float(std::floor(x));
        case Func::CEIL:
            return a.isInt ? a : FormulaValue::Float(std::ceil(x));
        case Func::ROUND:
        {
            // A negative index means the call had no second argument. An integer is then already
            // rounded.
            if (n.b < 0)
                return a.isInt ? a : FormulaValue::Float(std::round(x));
            // The second argument is the number of decimals: ROUND(3.14159, 2) rounds 314.159 to
            // 314 and returns 3.14. A negative count rounds to tens or hundreds.
            double scale = std::pow(10.0, Eval(n.b).AsDouble());
            return FormulaValue::Float(std::round(x * scale) / scale);
        }
        }
        throw FormulaError("bad function");
    }

    const std::vector<Formula::Node>& m_nodes;
    const Formula::Lookup& m_lookup;
    bool m_integerMode;
};

} // namespace

// The names are needed only during parsing, since the nodes keep indices. A syntax error leaves
// the constructor by exception, so no half-parsed formula comes into being.
Formula::Formula(const std::string& text, const std::vector<std::string>& variableNames, bool integerMode)
    : m_text(text), m_integerMode(integerMode)
{
    Parser parser(m_text, variableNames, integerMode, m_nodes);
    m_root = parser.ParseAll();
}

// Defined here, where Node is a complete type, because destroying or moving the node list needs
// its definition.
Formula::~Formula() = default;
Formula::Formula(Formula&&) noexcept = default;
Formula& Formula::operator=(Formula&&) noexcept = default;

// Does not modify the formula, so it can be evaluated repeatedly with different lookups. A
// negative root means there is no tree to walk.
FormulaValue Formula::Evaluate(const Lookup& lookup) const
{
    if (m_root < 0)
        throw FormulaError("empty formula");
    return Evaluator(m_nodes, lookup, m_integerMode).Eval(m_root);
}

// Tells whether the variable occurs anywhere in the text, including branches that an evaluation
// might skip and references to its Min, Max or Inc.
bool Formula::Uses(size_t variableIndex) const
{
    for (const Node& n : m_nodes)
        if (n.op == Op::Variable && n.variable == variableIndex)
            return true;
    return false;
}

} // namespace detail
} // namespace GENAPI_NAMESPACE
