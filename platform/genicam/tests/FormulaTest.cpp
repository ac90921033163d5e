// Formula operators and functions, table-driven through IntSwissKnife and SwissKnife nodes,
// and the parser's refusals.
#include "Formula.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace GenApi;

namespace
{

// Row i of the table becomes a node named K followed by i. The family only labels the failure
// message.
struct IntCase
{
    const char* family;
    // The rows pin down binding too. 2 ** 3 ** 2 takes the right power first, 2 ** 9 = 512, and -2
    // ** 2 applies the sign last, giving -4. 1 | 2 ^ 3 & 4 runs 3 & 4 = 0, 2 ^ 0 = 2, 1 | 2 = 3.
    const char* formula;
    // Division truncates toward zero and the remainder takes the dividend's sign, so N / B and N %
    // B are both -2: -2 * 3 - 2 = -8. A shift by 64 or by -1 must give 0, although C++ itself
    // leaves such shifts undefined.
    int64_t expected;
};

// Variables: A = 7, B = 3, N = -8, F = 2.5 (a Float), E1 = entry value 2 of an enumeration.
const IntCase kIntCases[] = {
    {"arithmetic", "A + B", 10},
    {"arithmetic", "A - B * 2", 1},
    {"arithmetic", "(A - B) * 2", 8},
    {"arithmetic", "A / B", 2},
    {"arithmetic", "N / B", -2},
    {"arithmetic", "A % B", 1},
    {"arithmetic", "N % B", -2},
    {"arithmetic", "-A + +B", -4},
    {"arithmetic", "2 ** 10", 1024},
    {"arithmetic", "2 ** 3 ** 2", 512},
    {"arithmetic", "-2 ** 2", -4},
    {"arithmetic", "0x10 + 0X0f", 31},
    {"bitwise", "A & B", 3},
    {"bitwise", "A | 8", 15},
    {"bitwise", "A ^ B", 4},
    {"bitwise", "~A", -8},
    {"bitwise", "(0x12345678 >> 16) & 0xFF", 0x34},
    {"shift", "1 << 40", int64_t(1) << 40},
    {"shift", "N >> 1", -4},
    {"shift", "1 << 64", 0},
    {"shift", "1 << -1", 0},
    {"comparison", "A > B", 1},
    {"comparison", "A < B", 0},
    {"comparison", "A >= 7", 1},
    {"comparison", "A <= 6", 0},
    {"comparison", "A = 7", 1},
    {"comparison", "A == 8", 0},
    {"comparison", "A <> 7", 0},
    {"comparison", "A != 8", 1},
    {"logical", "A && 0", 0},
    {"logical", "A && B", 1},
    {"logical", "0 || B", 1},
    {"logical", "!A", 0},
    {"logical", "(A > 1) && (B <= 3) || 0", 1},
    {"ternary", "A > B ? 100 : 200", 100},
    {"ternary", "A < B ? 100 : B ? 300 : 400", 300},
    {"precedence", "1 + 2 << 1", 6},
    {"precedence", "A & 3 == 3", 1},
    {"precedence", "1 | 2 ^ 3 & 4", 3},
    {"functions", "ABS(N)", 8},
    {"functions", "SGN(N) + SGN(0) * 5 + SGN(A) * 10", 9},
    {"functions", "NEG(A)", -7},
    {"functions", "TRUNC(F * 3)", 7},
    {"functions", "FLOOR(0 - F)", -3},
    {"functions", "CEIL(F)", 3},
    {"functions", "ROUND(F + 1)", 4},
    {"functions", "SQRT(49)", 7},
    {"functions", "EXP(0) + LN(1) + LG(100)", 3},
    {"functions", "ROUND(SIN(0) + COS(0) + TAN(0) + ATAN(0))", 1},
    {"constants", "TRUNC(PI * 1000)", 3141},
    {"constants", "TRUNC(E * 1000)", 2718},
    {"variables", "F * 2", 5},
    {"variables", "A.Max + A.Min + A.Inc", 101},
    {"variables", "ENUM * 10", 20},
    {"variables", "WIDTH * 2", 14},
    {"expressions", "SQUARE + C1", 54},
};

// The same operators work on doubles in a SwissKnife: A / B is 7 / 3 here, while the integer table
// expects 2.
struct FloatCase
{
    const char* formula;
    // Division by zero yields infinity here instead of the error an integer knife raises.
    double expected;
};

const FloatCase kFloatCases[] = {
    {"A / B", 7.0 / 3.0},      {"F * 2 + 0.25", 5.25},
    {"1.5e2 / 100", 1.5},      {"2 ** 0.5", std::sqrt(2.0)},
    {"A % 2.5", 2.0},          {"(A & 6) / 4", 1.5},
    {"ROUND(2.345, 2)", 2.35}, {"ASIN(1) * 2", std::acos(-1.0)},
    {"A > F ? F : A", 2.5},    {"1 / 0", std::numeric_limits<double>::infinity()},
};

// A has limits but no increment, so A.Max + A.Min + A.Inc comes to 100 + 0 + 1, the last term
// being what an integer without an increment reports.
std::string Variables()
{
    return R"(
<Integer Name="A"><Value>7</Value><Min>0</Min><Max>100</Max></Integer>
<Integer Name="B"><Value>3</Value></Integer>
<Integer Name="N"><Value>-8</Value></Integer>
<Float Name="F"><Value>2.5</Value></Float>
<Enumeration Name="Enum"><Value>2</Value><EnumEntry Name="Two"><Value>2</Value></EnumEntry></Enumeration>
)";
}

// Each knife declares the full set of variables, used or not, so that a row can name whichever it
// needs. WIDTH is a second name for node A, so WIDTH * 2 is 14; SQUARE is a sub-expression over A,
// so SQUARE + C1 is 49 + 5 = 54.
std::string Knife(const std::string& type, const std::string& name, const std::string& formula)
{
    std::string escaped;
    // The formula is embedded as XML text, where a bare less-than sign or ampersand counts as
    // markup and would stop the description from parsing.
    for (char c : formula)
    {
        if (c == '<')
            escaped += "&lt;";
        else if (c == '>')
            escaped += "&gt;";
        else if (c == '&')
            escaped += "&amp;";
        else
            escaped += c;
    }
    return "<" + type + " Name=\"" + name + "\">" +
           "<pVariable Name=\"A\">A</pVariable><pVariable Name=\"B\">B</pVariable>"
           "<pVariable Name=\"N\">N</pVariable><pVariable Name=\"F\">F</pVariable>"
           "<pVariable Name=\"ENUM\">Enum</pVariable><pVariable Name=\"WIDTH\">A</pVariable>"
           "<Constant Name=\"C1\">5</Constant><Expression Name=\"SQUARE\">A * A</Expression>"
           "<Formula>" +
           escaped + "</Formula></" + type + ">\n";
}

TEST(Formula, IntegerOperatorFamilies)
{
    std::string nodes = Variables();
    for (size_t i = 0; i < sizeof kIntCases / sizeof kIntCases[0]; ++i)
        nodes += Knife("IntSwissKnife", "K" + std::to_string(i), kIntCases[i].formula);
    kelva_test::Fixture f(nodes);
    for (size_t i = 0; i < sizeof kIntCases / sizeof kIntCases[0]; ++i)
    {
        CIntegerPtr knife(f.Node(("K" + std::to_string(i)).c_str()));
        EXPECT_EQ(knife->GetValue(), kIntCases[i].expected)
            << kIntCases[i].family << ": " << kIntCases[i].formula;
    }
}

TEST(Formula, FloatingPointSwissKnife)
{
    std::string nodes = Variables();
    for (size_t i = 0; i < sizeof kFloatCases / sizeof kFloatCases[0]; ++i)
        nodes += Knife("SwissKnife", "S" + std::to_string(i), kFloatCases[i].formula);
    kelva_test::Fixture f(nodes);
    for (size_t i = 0; i < sizeof kFloatCases / sizeof kFloatCases[0]; ++i)
    {
        CFloatPtr knife(f.Node(("S" + std::to_string(i)).c_str()));
        EXPECT_DOUBLE_EQ(knife->GetValue(), kFloatCases[i].expected) << kFloatCases[i].formula;
    }
}

TEST(Formula, KnivesFollowTheirVariablesAndAreReadOnly)
{
    kelva_test::Fixture f(Variables() + Knife("IntSwissKnife", "Sum", "A + B"));
    CIntegerPtr sum(f.Node("Sum"));
    EXPECT_EQ(sum->GetValue(), 10);
    // The sum was read just above, so a result kept from that read would still be 10. The write to
    // A has to reach the knife: 20 + 3 = 23.
    CIntegerPtr(f.Node("A"))->SetValue(20);
    EXPECT_EQ(sum->GetValue(), 23);
    EXPECT_EQ(sum->GetAccessMode(), RO);
    EXPECT_THROW(sum->SetValue(1), AccessException);
}

TEST(Formula, IntegerDivisionByZeroIsAnErrorNamingTheNode)
{
    // B is 3, so the divisor becomes zero only when the variables are read: the formula parses,
    // and the error comes from GetValue.
    kelva_test::Fixture f(Variables() + Knife("IntSwissKnife", "Div", "A / (B - 3)"));
    try
    {
        CIntegerPtr(f.Node("Div"))->GetValue();
        FAIL();
    }
    catch (const GenericException& e)
    {
        EXPECT_NE(std::string(e.GetDescription()).find("Div"), std::string::npos);
        EXPECT_NE(std::string(e.GetDescription()).find("division by zero"), std::string::npos);
    }
}

TEST(Formula, ConvertersTurnBothWays)
{
    // FormulaTo turns the value the user writes, FROM, into the one stored in Raw; FormulaFrom
    // turns the stored value, TO, back. Both converters share that register, so the second write
    // replaces the first.
    kelva_test::Fixture f(R"(
<IntReg Name="Raw"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  <Endianess>BigEndian</Endianess></IntReg>
<Integer Name="Scale"><Value>4</Value></Integer>
<IntConverter Name="Scaled"><pVariable Name="S">Scale</pVariable><FormulaTo>FROM / S</FormulaTo>
  <FormulaFrom>TO * S</FormulaFrom><pValue>Raw</pValue></IntConverter>
<Converter Name="Db"><FormulaTo>ROUND(10 ** (FROM / 20) * 100)</FormulaTo><FormulaFrom>20 * LG(TO / 100)</FormulaFrom>
  <pValue>Raw</pValue><Slope>Increasing</Slope></Converter>)");
    CIntegerPtr scaled(f.Node("Scaled"));
    scaled->SetValue(40);
    EXPECT_EQ(f.port->BE32(0), 10u);
    EXPECT_EQ(scaled->GetValue(), 40);
    // The register's largest four-byte value, passed through FormulaFrom with S = 4.
    EXPECT_EQ(scaled->GetMax(), 0xFFFFFFFFll * 4);
    CFloatPtr db(f.Node("Db"));
    // 10 ** (20 / 20) * 100 stores 1000, and reading gives 20 * LG(1000 / 100) = 20.
    db->SetValue(20.0);
    EXPECT_EQ(f.port->BE32(0), 1000u);
    EXPECT_NEAR(db->GetValue(), 20.0, 1e-9);
}

struct BadCase
{
    const char* formula;
    const char* fault;
};

const BadCase kBadFormulas[] = {
    {"", "empty"},
    {"A +", "unexpected end"},
    {"(A", "missing ')'"},
    {"A B", "unexpected"},
    {"Q + 1", "unknown name 'Q'"},
    {"A ? 1", "missing ':'"},
    {"SQRT 4", "needs '('"},
    {"ROUND(1, 2, 3)", "too many arguments"},
    {"0x", "hexadecimal"},
    {"99999999999999999999999", "out of range"},
    {"A $ B", "unexpected '$'"},
    {"A.Bogus", "unknown name"},
};

TEST(Formula, UnparsableFormulasAreRefusedWithTheFault)
{
    for (const BadCase& c : kBadFormulas)
    {
        try
        {
            detail::Formula formula(c.formula, {"A", "B"}, true);
            // Records the failure without leaving the loop, so the remaining formulas are still
            // tried.
            ADD_FAILURE() << "accepted: " << c.formula;
        }
        catch (const detail::FormulaError& e)
        {
            EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos)
                << c.formula << " -> " << e.what();
        }
    }
}

TEST(Formula, DeepNestingIsRefusedNotOverflowed)
{
    // Each bracket opens one more level, and a parser recursing without a limit would run out of
    // stack. The refusal must arrive as a FormulaError.
    std::string deep(100000, '(');
    EXPECT_THROW(detail::Formula(deep + "1", {}, true), detail::FormulaError);
    std::string negations(100000, '-');
    EXPECT_THROW(detail::Formula(negations + "1", {}, true), detail::FormulaError);
    // A flat sum has no brackets, yet 5000 additions in a row must be refused too.
    std::string chain = "1";
    for (int i = 0; i < 5000; ++i)
        chain += "+1";
    EXPECT_THROW(detail::Formula(chain, {}, true), detail::FormulaError);
}

TEST(Formula, NodeWithABadFormulaRaisesNamingIt)
{
    // The load goes on (the node map reports the formula); using the node raises.
    kelva_test::Fixture f(Variables() + Knife("IntSwissKnife", "Broken", "A + * B"));
    try
    {
        CIntegerPtr(f.Node("Broken"))->GetValue();
        FAIL();
    }
    catch (const RuntimeException& e)
    {
        EXPECT_NE(std::string(e.GetDescription()).find("Broken"), std::string::npos);
        EXPECT_NE(std::string(e.GetDescription()).find("does not parse"), std::string::npos);
    }
}

TEST(Formula, IntegerOverflowWrapsInsteadOfTrapping)
{
    // The literal is the largest int64_t, and adding 1 wraps to the smallest. The formula has no
    // variables, so the callback has nothing to supply.
    detail::Formula formula("9223372036854775807 + 1", {}, true);
    EXPECT_EQ(formula.Evaluate([](size_t, detail::VariablePart) { return detail::FormulaValue(); }).AsInt(),
              std::numeric_limits<int64_t>::min());
    // The smallest int64_t is built by subtraction because its magnitude does not fit a positive
    // literal. Divided by -1 it would give 2 ** 63, one past the largest value, where a plain
    // division traps on x86.
    detail::Formula division("(0 - 9223372036854775807 - 1) / (0 - 1)", {}, true);
    EXPECT_EQ(division.Evaluate([](size_t, detail::VariablePart) { return detail::FormulaValue(); }).AsInt(),
              std::numeric_limits<int64_t>::min());
}

} // namespace
