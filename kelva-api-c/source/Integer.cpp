// NODE_Integer functions.
#include "NodeViews.h"

using namespace KelvaC;
using namespace GENAPI_NAMESPACE;

// Reads and changes integer nodes through the typed view `p`, which is empty for a node of another
// kind, so the body's first use of it raises the error. Writes ask GenApi to verify the value;
// reads skip verification and may be answered from the cache. The valid-value count and the lookup
// by index fetch the list anew, so an index fits only while the list stays unchanged between the
// two calls.
KELVAC_NODE_FUNCTION(NODE_IntegerSetValue, IInteger, (NodeHandle node, int64_t value), p->SetValue(value, true);)
KELVAC_NODE_GETTER(NODE_IntegerGetValue, IInteger, int64_t, n.GetValue(false, false))
KELVAC_NODE_GETTER(NODE_IntegerGetMin, IInteger, int64_t, n.GetMin())
KELVAC_NODE_GETTER(NODE_IntegerGetMax, IInteger, int64_t, n.GetMax())
KELVAC_NODE_GETTER(NODE_IntegerGetIncMode, IInteger, int, n.GetIncMode())
KELVAC_NODE_GETTER(NODE_IntegerGetInc, IInteger, int64_t, n.GetInc())
KELVAC_NODE_GETTER(NODE_IntegerValidValuesNum, IInteger, size_t, n.GetListOfValidValues(true).size())
KELVAC_NODE_FUNCTION(NODE_IntegerGetValidValueByIndex, IInteger, (NodeHandle node, size_t index, int64_t* value),
    auto& n = *p;
    Out(value, "value");
    const int64_t result = At(n.GetListOfValidValues(true), index);
    *value = result;)
KELVAC_NODE_GETTER(NODE_IntegerGetRepresentation, IInteger, int, n.GetRepresentation())
KELVAC_NODE_TEXT_GETTER(NODE_IntegerGetUnit, IInteger, n.GetUnit())
KELVAC_NODE_FUNCTION(NODE_IntegerImposeMin, IInteger, (NodeHandle node, int64_t min), p->ImposeMin(min);)
KELVAC_NODE_FUNCTION(NODE_IntegerImposeMax, IInteger, (NodeHandle node, int64_t max), p->ImposeMax(max);)
