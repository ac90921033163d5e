// Feeds arbitrary text to the formula parser in both modes and evaluates what parses.
#include "Formula.h"

#include <string>

using namespace GenApi::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The length is passed along with the pointer, so zero bytes in the input become part of the
    // text instead of ending it.
    std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> names = {"A", "B", "FROM", "TO"};
    for (bool integerMode : {true, false})
    {
        // The try sits inside the loop, so a text refused in integer mode is still tried in the
        // other mode.
        try
        {
            Formula formula(text, names, integerMode);
            formula
                .Evaluate(
                    [](size_t index, VariablePart part)
                    {
                        if (index == 1)
                            return FormulaValue::Float(-2.5);
                        // With a part of value 0, indexes 0, 2 and 3 give -3, 11 and 18.
                        return FormulaValue::Int(static_cast<int64_t>(index) * 7 - 3 +
                                                 static_cast<int>(part));
                    })
                .AsInt();
        }
        catch (const FormulaError&)
        {
        }
    }
    return 0;
}
