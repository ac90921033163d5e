// NODE_Boolean functions.
#include "NodeViews.h"

using namespace KelvaC;
using namespace GENAPI_NAMESPACE;

// Sets a boolean node with GenApi's verify flag on; reads it with verify and ignore-cache off.
KELVAC_NODE_FUNCTION(NODE_BooleanSetValue, IBoolean, (NodeHandle node, bool value), p->SetValue(value, true);)
KELVAC_NODE_GETTER(NODE_BooleanGetValue, IBoolean, bool, n.GetValue(false, false))
