// NODE_Selector functions.
#include "NodeViews.h"

using namespace KelvaC;
using namespace GENAPI_NAMESPACE;

// Tells whether a node is a selector and lists the features it selects and those that select it.
// One macro makes a count function and an index function for each list. Both fetch the list from
// the node afresh on each call and keep nothing between calls, so an index counts against the list
// as it is then, not as it was when the caller asked for the count. With three features the count
// is 3 and the positions run from 0 to 2. The caller's handle is assigned last, after the lookup
// and the conversion have succeeded.
KELVAC_NODE_GETTER(NODE_SelectorIsSelector, ISelector, bool, n.IsSelector())

#define KELVAC_FEATURE_LIST(countName, indexName, iface, call)                                             \
    KELVAC_NODE_FUNCTION(countName, iface, (NodeHandle node, size_t* count),                               \
        auto& n = *p;                                                                                      \
        Out(count, "count");                                                                               \
        value_vector features;                                                                             \
        n.call(features);                                                                                  \
        *count = features.size();)                                                                         \
    KELVAC_NODE_FUNCTION(indexName, iface, (NodeHandle node, size_t index, NodeHandle* feature),           \
        auto& n = *p;                                                                                      \
        Out(feature, "feature");                                                                           \
        value_vector features;                                                                             \
        n.call(features);                                                                                  \
        NodeHandle result = NodeOf(At(features, index));                                                   \
        *feature = result;)

KELVAC_FEATURE_LIST(NODE_SelectorGetSelectedFeaturesNum, NODE_SelectorGetSelectedFeatureByIndex, ISelector,
                    GetSelectedFeatures)
KELVAC_FEATURE_LIST(NODE_SelectorGetSelectingFeaturesNum, NODE_SelectorGetSelectingFeatureByIndex, ISelector,
                    GetSelectingFeatures)
