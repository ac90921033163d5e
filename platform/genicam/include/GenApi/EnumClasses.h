// Conversions between the node-property enumerations and the standard's names for them.
// FromString is exact and case-sensitive; a value outside the table gives the undefined text.
#ifndef KELVA_GENAPI_ENUMCLASSES_H
#define KELVA_GENAPI_ENUMCLASSES_H

#include <GenApi/Types.h>

namespace GENAPI_NAMESPACE
{

namespace detail
{
// One row of a conversion table. E is not used by the members; it ties a table to its enumeration,
// so the functions below refuse to compile when value and table belong to different ones.
template <typename E> struct EnumText
{
    // Kept as a plain number so that rows can be written as {0, "Signed"}. It must equal the
    // enumerator's numeric value, because both directions convert with a static_cast and nothing
    // here checks the match.
    int value;
    const char* text;
};

// Searches the rows in order and writes *pValue only on a match, so after false the caller's
// variable still has its former value. N is deduced from the array, so the table must be passed as
// an array and not as a pointer. With the EVisibility table, "Guru" stores 2 and returns true,
// while "guru" returns false.
template <typename E, size_t N>
bool EnumFromString(const gcstring& text, E* pValue, const EnumText<E> (&table)[N])
{
    // A null target counts as a failed conversion here, whereas the generated ToString with a
    // pointer raises InvalidArgumentException.
    if (!pValue)
        return false;
    for (const EnumText<E>& entry : table)
    {
        if (text == entry.text)
        {
            *pValue = static_cast<E>(entry.value);
            return true;
        }
    }
    return false;
}

// The reverse search: the first row with the value gives the text. With the ESlope table, 2 gives
// "Varying" and 7, which has no row, gives "_UndefinedESlope".
template <typename E, size_t N>
gcstring EnumToString(E value, const EnumText<E> (&table)[N], const char* undefined)
{
    for (const EnumText<E>& entry : table)
        if (static_cast<int>(value) == entry.value)
            return gcstring(entry.text);
    return gcstring(undefined);
}
} // namespace detail

// Generates a class of static functions, named by adding Class to the enumeration's name, as in
// ESignClass. The rows must come last and as variadic arguments, because the preprocessor splits
// them at the commas inside their braces; __VA_ARGS__ puts them together again. Both functions
// expand the same rows, so the two directions cannot drift apart.
#define KELVA_GENAPI_ENUM_CLASS(Enum, Undefined, ...)                                                        \
    class Enum##Class                                                                                        \
    {                                                                                                        \
    public:                                                                                                  \
        static bool FromString(const gcstring& ValueStr, Enum* pValue)                                       \
        {                                                                                                    \
            static const detail::EnumText<Enum> table[] = {__VA_ARGS__};                                     \
            return detail::EnumFromString(ValueStr, pValue, table);                                          \
        }                                                                                                    \
        static void ToString(gcstring& ValueStr, Enum* pValue)                                               \
        {                                                                                                    \
            if (!pValue)                                                                                     \
                throw INVALID_ARGUMENT_EXCEPTION("NULL argument pValue");                                    \
            ValueStr = ToString(*pValue);                                                                    \
        }                                                                                                    \
        static gcstring ToString(Enum Value)                                                                 \
        {                                                                                                    \
            static const detail::EnumText<Enum> table[] = {__VA_ARGS__};                                     \
            return detail::EnumToString(Value, table, Undefined);                                            \
        }                                                                                                    \
    }

// The undefined text is not a row, so FromString refuses it: text made from an unknown value
// cannot be converted back.
KELVA_GENAPI_ENUM_CLASS(ESign, "_UndefinedSign", {0, "Signed"}, {1, "Unsigned"});
KELVA_GENAPI_ENUM_CLASS(EEndianess, "_UndefinedEndian", {0, "BigEndian"}, {1, "LittleEndian"});
KELVA_GENAPI_ENUM_CLASS(ERepresentation, "_UndefinedRepresentation", {0, "Linear"}, {1, "Logarithmic"},
                        {2, "Boolean"}, {3, "PureNumber"}, {4, "HexNumber"}, {5, "IPV4Address"},
                        {6, "MACAddress"});
KELVA_GENAPI_ENUM_CLASS(EVisibility, "_UndefinedVisibility", {0, "Beginner"}, {1, "Expert"}, {2, "Guru"},
                        {3, "Invisible"});
KELVA_GENAPI_ENUM_CLASS(EAccessMode, "_UndefinedAccessMode", {0, "NI"}, {1, "NA"}, {2, "WO"}, {3, "RO"},
                        {4, "RW"});
KELVA_GENAPI_ENUM_CLASS(ECachingMode, "_UndefinedCachingMode", {0, "NoCache"}, {1, "WriteThrough"},
                        {2, "WriteAround"});
KELVA_GENAPI_ENUM_CLASS(ENameSpace, "_UndefinedNameSpace", {0, "Custom"}, {1, "Standard"});
KELVA_GENAPI_ENUM_CLASS(EYesNo, "_UndefinedYesNo", {0, "No"}, {1, "Yes"});
KELVA_GENAPI_ENUM_CLASS(EStandardNameSpace, "_UndefinedStandardNameSpace", {0, "None"}, {1, "GEV"},
                        {2, "IIDC"}, {3, "CL"}, {4, "USB"});
// From here on the undefined texts keep the leading E of the enumeration's name, unlike those
// above, which matters to code comparing them.
KELVA_GENAPI_ENUM_CLASS(ESlope, "_UndefinedESlope", {0, "Increasing"}, {1, "Decreasing"}, {2, "Varying"},
                        {3, "Automatic"});
// A text is unique only within its own table: "Automatic" is 0 here but 3 for ESlope.
KELVA_GENAPI_ENUM_CLASS(EDisplayNotation, "_UndefinedEDisplayNotation", {0, "Automatic"}, {1, "Fixed"},
                        {2, "Scientific"});
KELVA_GENAPI_ENUM_CLASS(EInputDirection, "_UndefinedEInputDirection", {0, "From"}, {1, "To"}, {2, "None"});

#undef KELVA_GENAPI_ENUM_CLASS

} // namespace GENAPI_NAMESPACE

#endif
