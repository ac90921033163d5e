// NODE_Category functions.
#include "NodeViews.h"

using namespace KelvaC;
using namespace GENAPI_NAMESPACE;

// Lists a category's features by count and by index. Each call fetches the feature list afresh, so
// an index is checked against the list of that moment, not the one counted earlier.
KELVAC_NODE_FUNCTION(NODE_CategoryGetFeaturesNum, ICategory, (NodeHandle node, size_t* count),
    ICategory& n = *p;
    Out(count, "count");
    value_vector features;
    n.GetFeatures(features);
    *count = features.size();)

KELVAC_NODE_FUNCTION(NODE_CategoryGetFeatureByIndex, ICategory, (NodeHandle node, size_t index, NodeHandle* feature),
    ICategory& n = *p;
    Out(feature, "feature");
    value_vector features;
    n.GetFeatures(features);
    NodeHandle result = NodeOf(At(features, index));
    *feature = result;)
