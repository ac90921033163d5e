// NODE_EnumEntry functions.
#include "NodeViews.h"

using namespace KelvaC;
using namespace GENAPI_NAMESPACE;

// Read-only access to one enumeration entry; its value is an int64_t, while the numeric value is
// handed out as a double.
KELVAC_NODE_GETTER(NODE_EnumEntryGetValue, IEnumEntry, int64_t, n.GetValue())
KELVAC_NODE_TEXT_GETTER(NODE_EnumEntryGetSymbolic, IEnumEntry, n.GetSymbolic())
KELVAC_NODE_GETTER(NODE_EnumEntryGetNumericValue, IEnumEntry, double, n.GetNumericValue())
KELVAC_NODE_GETTER(NODE_EnumEntryIsSelfClearing, IEnumEntry, bool, n.IsSelfClearing())
