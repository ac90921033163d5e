// NODE_Float functions.
#include "NodeViews.h"

using namespace KelvaC;
using namespace GENAPI_NAMESPACE;

// Writes, reads and describes a float node, and passes imposed limits on to it. Setting turns
// GenApi's verify flag on; reading neither verifies nor bypasses the cache. The valid values are
// fetched anew for the count and for each index, with the bounded flag on, so the list holds just
// the values within the node's current minimum and maximum. A change of those limits between calls
// can therefore shift an index or put it out of range.
KELVAC_NODE_FUNCTION(NODE_FloatSetValue, IFloat, (NodeHandle node, double value), p->SetValue(value, true);)
KELVAC_NODE_GETTER(NODE_FloatGetValue, IFloat, double, n.GetValue(false, false))
KELVAC_NODE_GETTER(NODE_FloatGetMin, IFloat, double, n.GetMin())
KELVAC_NODE_GETTER(NODE_FloatGetMax, IFloat, double, n.GetMax())
KELVAC_NODE_GETTER(NODE_FloatHasInc, IFloat, bool, n.HasInc())
KELVAC_NODE_GETTER(NODE_FloatGetIncMode, IFloat, int, n.GetIncMode())
KELVAC_NODE_GETTER(NODE_FloatGetInc, IFloat, double, n.GetInc())
KELVAC_NODE_GETTER(NODE_FloatValidValuesNum, IFloat, size_t, n.GetListOfValidValues(true).size())
KELVAC_NODE_FUNCTION(NODE_FloatGetValidValueByIndex, IFloat, (NodeHandle node, size_t index, double* value),
    auto& n = *p;
    Out(value, "value");
    const double result = At(n.GetListOfValidValues(true), index);
    *value = result;)
KELVAC_NODE_GETTER(NODE_FloatGetRepresentation, IFloat, int, n.GetRepresentation())
KELVAC_NODE_TEXT_GETTER(NODE_FloatGetUnit, IFloat, n.GetUnit())
KELVAC_NODE_GETTER(NODE_FloatGetDisplayNotation, IFloat, int, n.GetDisplayNotation())
KELVAC_NODE_GETTER(NODE_FloatGetDisplayPrecision, IFloat, int64_t, n.GetDisplayPrecision())
KELVAC_NODE_FUNCTION(NODE_FloatImposeMin, IFloat, (NodeHandle node, double min), p->ImposeMin(min);)
KELVAC_NODE_FUNCTION(NODE_FloatImposeMax, IFloat, (NodeHandle node, double max), p->ImposeMax(max);)
