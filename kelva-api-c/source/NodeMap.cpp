// NODEMAP_ functions (persistence files are in FeatureStreaming.cpp).
#include "NodeViews.h"

using namespace KelvaC;
using namespace GENAPI_NAMESPACE;

// Finds nodes in a node map by name or index and offers map-wide operations: counting,
// invalidating, polling and reading the device name. NODEMAP_GetNodeByIndex copies the map's whole
// node list into a local vector on each call and picks with at(), so an index past the end throws,
// and walking 1000 nodes this way builds the list 1000 times. Lookup by name avoids that copy.
KELVAC_FUNCTION(NODEMAP_GetNode, (NodeMapHandle nodeMap, const char* name, NodeHandle* node),
    INodeMap* map = NodeMap(nodeMap);
    const GENICAM_NAMESPACE::gcstring nodeName(InText(name, "name"));
    Out(node, "node");
    NodeHandle result = ToHandle(map->GetNode(nodeName));
    *node = result;)

KELVAC_FUNCTION(NODEMAP_GetNumNodes, (NodeMapHandle nodeMap, uint64_t* count),
    INodeMap* map = NodeMap(nodeMap);
    Out(count, "count");
    const uint64_t result = map->GetNumNodes();
    *count = result;)

KELVAC_FUNCTION(NODEMAP_GetNodeByIndex, (NodeMapHandle nodeMap, size_t index, NodeHandle* node),
    INodeMap* map = NodeMap(nodeMap);
    Out(node, "node");
    node_vector nodes;
    map->GetNodes(nodes);
    NodeHandle result = ToHandle(nodes.at(index));
    *node = result;)

KELVAC_FUNCTION(NODEMAP_InvalidateNodes, (NodeMapHandle nodeMap), NodeMap(nodeMap)->InvalidateNodes();)

KELVAC_FUNCTION(NODEMAP_GetDeviceName, (NodeMapHandle nodeMap, char* text, size_t* size),
    INodeMap* map = NodeMap(nodeMap);
    const TextOut out(text, size, "text");
    const GENICAM_NAMESPACE::gcstring name = map->GetDeviceName();
    out.Write(name);)

KELVAC_FUNCTION(NODEMAP_Poll, (NodeMapHandle nodeMap, int64_t elapsedTime), NodeMap(nodeMap)->Poll(elapsedTime);)
