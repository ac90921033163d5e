// NODE_String functions.
#include "NodeViews.h"

using namespace KelvaC;
using namespace GENAPI_NAMESPACE;

// Writes a string node with verification, from a gcstring built before the node is touched, and
// reads its value and maximum length without verification.
KELVAC_NODE_FUNCTION(NODE_StringSetValue, IString, (NodeHandle node, const char* value),
    IString& n = *p;
    const GENICAM_NAMESPACE::gcstring text(InText(value, "value"));
    n.SetValue(text, true);)
KELVAC_NODE_TEXT_GETTER(NODE_StringGetValue, IString, n.GetValue(false, false))
KELVAC_NODE_GETTER(NODE_StringGetMaxLength, IString, int64_t, n.GetMaxLength(false))
