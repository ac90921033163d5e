// Generic NODE_ functions (any node kind), the value-as-text functions and the access predicates.
#include "NodeViews.h"

#include <functional>

using namespace KelvaC;
using namespace GENAPI_NAMESPACE;

// A generic getter: the node as INode `n`, one value out.
#define KELVAC_GENERIC_GETTER(name, type, expression)                                                      \
    KELVAC_FUNCTION(name, (NodeHandle node, type* value),                                                  \
        INode* n = Node(node);                                                                             \
        Out(value, "value");                                                                               \
        type const result = static_cast<type>(expression);                                                 \
        *value = result;)

// Exposes what GenApi nodes have in common: attributes, links to children and parents, callbacks,
// properties, imposed limits, text values and access tests. The generic functions resolve the
// handle with Node() and work on INode; the text-value functions go through the typed IValue view,
// and the predicates accept NULL. Results are held in a local before being written out. Count and
// index functions work in pairs but share no state: they fetch the list again on each call, and an
// index past its end throws from at(). A caller has to pass the same linkType to both child
// functions for the indexes to match.
#define KELVAC_GENERIC_TEXT_GETTER(name, expression)                                                       \
    KELVAC_FUNCTION(name, (NodeHandle node, char* text, size_t* size),                                     \
        INode* n = Node(node);                                                                             \
        const TextOut out(text, size, "text");                                                             \
        const GENICAM_NAMESPACE::gcstring result = (expression);                                           \
        out.Write(result);)

// `n` in these expressions is the INode pointer the macro declares. The false asks GenApi for the
// short name instead of the one qualified with its namespace. Enum results are cast to int so that
// the C signatures need no GenApi types, and linkType, accessMode and visibility are cast back
// from int unchecked. IsAccessModeCacheable answers with a GenApi yes/no enum instead of a bool,
// so it is compared with No: whatever is not No counts as true. For the text getters the TextOut
// is built before the expression runs, and Write comes only after the expression succeeded.
KELVAC_GENERIC_TEXT_GETTER(NODE_GetName, n->GetName(false))
KELVAC_GENERIC_GETTER(NODE_GetNameSpace, int, n->GetNameSpace())
KELVAC_GENERIC_GETTER(NODE_GetVisibility, int, n->GetVisibility())
KELVAC_FUNCTION(NODE_InvalidateNode, (NodeHandle node), Node(node)->InvalidateNode();)
KELVAC_GENERIC_GETTER(NODE_IsCachable, bool, n->IsCachable())
KELVAC_GENERIC_GETTER(NODE_IsAccessModeCacheable, bool, n->IsAccessModeCacheable() != No)
KELVAC_GENERIC_GETTER(NODE_GetCachingMode, int, n->GetCachingMode())
KELVAC_GENERIC_GETTER(NODE_GetPollingTime, int64_t, n->GetPollingTime())
KELVAC_GENERIC_TEXT_GETTER(NODE_GetToolTip, n->GetToolTip())
KELVAC_GENERIC_TEXT_GETTER(NODE_GetDescription, n->GetDescription())
KELVAC_GENERIC_TEXT_GETTER(NODE_GetDisplayName, n->GetDisplayName())
KELVAC_GENERIC_TEXT_GETTER(NODE_GetDeviceName, n->GetDeviceName())

KELVAC_FUNCTION(NODE_GetChildrenNum, (NodeHandle node, int linkType, size_t* count),
    INode* n = Node(node);
    Out(count, "count");
    node_vector children;
    n->GetChildren(children, static_cast<ELinkType>(linkType));
    *count = children.size();)

KELVAC_FUNCTION(NODE_GetChildrenByIndex, (NodeHandle node, size_t index, int linkType, NodeHandle* child),
    INode* n = Node(node);
    Out(child, "child");
    node_vector children;
    n->GetChildren(children, static_cast<ELinkType>(linkType));
    NodeHandle result = ToHandle(children.at(index));
    *child = result;)

KELVAC_FUNCTION(NODE_GetParentNum, (NodeHandle node, size_t* count),
    INode* n = Node(node);
    Out(count, "count");
    node_vector parents;
    n->GetParents(parents);
    *count = parents.size();)

KELVAC_FUNCTION(NODE_GetParentByIndex, (NodeHandle node, size_t index, NodeHandle* parent),
    INode* n = Node(node);
    Out(parent, "parent");
    node_vector parents;
    n->GetParents(parents);
    NodeHandle result = ToHandle(parents.at(index));
    *parent = result;)

// The callback object belongs to the node once registered; the node destroys it.
KELVAC_FUNCTION(NODE_RegisterCallback, (NodeHandle node, NodeCallback callback, void* context,
                                        NodeCallbackHandle* handle),
    INode* n = Node(node);
    Out(handle, "handle");
    if (!callback)
        throw INVALID_ARGUMENT_EXCEPTION("NULL node callback");
    std::function<void(INode*)> call = [callback, context](INode* fired) { callback(fired, context); };
    using Object = Function_NodeCallback<std::function<void(INode*)>>;
    Object* object = new Object(n, call, cbPostInsideLock);
    CallbackHandleType registration;
    try
    {
        // The object wraps a lambda that holds `callback` and `context` by value, so the caller's
        // variables may go away, but whatever `context` points to must stay valid as long as the
        // callback can fire. With cbPostInsideLock GenApi fires it after the node operation while
        // still holding the node map's lock, so a slow callback keeps other threads waiting for
        // that map. The NULL check above runs before the allocation, leaving nothing to release on
        // that path. The returned handle is what NODE_DeregisterCallback expects later.
        registration = n->RegisterCallback(object);
    }
    catch (...)
    {
        // Registration failed, so no node took the object over and it has to be released here.
        // Destroy is how GenApi callback objects are released, the same route the node takes for
        // registered ones. It belongs in this branch only: after a successful registration the
        // node destroys the object, and a second release here would free it twice. The rethrow
        // passes the original error on and skips the assignment to *handle, so the caller gets no
        // handle for a callback that does not exist.
        object->Destroy();
        throw;
    }
    *handle = registration;)

KELVAC_FUNCTION(NODE_DeregisterCallback, (NodeHandle node, NodeCallbackHandle handle),
    if (!Node(node)->DeregisterCallback(handle))
        throw std::invalid_argument("Invalid callback handle.");)

KELVAC_FUNCTION(NODE_GetNodeMap, (NodeHandle node, NodeMapHandle* nodeMap),
    INode* n = Node(node);
    Out(nodeMap, "nodeMap");
    NodeMapHandle result = ToHandle(n->GetNodeMap());
    *nodeMap = result;)

KELVAC_GENERIC_TEXT_GETTER(NODE_GetEventId, n->GetEventID())
KELVAC_GENERIC_GETTER(NODE_IsStreamable, bool, n->IsStreamable())

KELVAC_FUNCTION(NODE_GetPropertyNamesNum, (NodeHandle node, size_t* count),
    INode* n = Node(node);
    Out(count, "count");
    GENICAM_NAMESPACE::gcstring_vector names;
    n->GetPropertyNames(names);
    *count = names.size();)

KELVAC_FUNCTION(NODE_GetPropertyNameByIndex, (NodeHandle node, size_t index, char* propertyName, size_t* size),
    INode* n = Node(node);
    const TextOut out(propertyName, size, "propertyName");
    GENICAM_NAMESPACE::gcstring_vector names;
    n->GetPropertyNames(names);
    const GENICAM_NAMESPACE::gcstring name = names.at(index);
    out.Write(name);)

KELVAC_FUNCTION(NODE_GetProperty, (NodeHandle node, const char* propertyName, char* value, size_t* valueSize,
                                   char* attribute, size_t* attributeSize),
    INode* n = Node(node);
    const GENICAM_NAMESPACE::gcstring name(InText(propertyName, "propertyName"));
    const TextOut valueOut(value, valueSize, "value");
    const TextOut attributeOut(attribute, attributeSize, "attribute");
    GENICAM_NAMESPACE::gcstring valueText;
    GENICAM_NAMESPACE::gcstring attributeText;
    n->GetProperty(name, valueText, attributeText);
    valueOut.Write(valueText);
    attributeOut.Write(attributeText);)

KELVAC_FUNCTION(NODE_ImposedAccessMode, (NodeHandle node, int accessMode),
    Node(node)->ImposeAccessMode(static_cast<EAccessMode>(accessMode));)

KELVAC_FUNCTION(NODE_ImposedVisibility, (NodeHandle node, int visibility),
    Node(node)->ImposeVisibility(static_cast<EVisibility>(visibility));)

KELVAC_GENERIC_GETTER(NODE_GetAlias, NodeHandle, ToHandle(n->GetAlias()))
KELVAC_GENERIC_GETTER(NODE_GetCastAlias, NodeHandle, ToHandle(n->GetCastAlias()))
KELVAC_GENERIC_TEXT_GETTER(NODE_GetDocuURL, n->GetDocuURL())
KELVAC_GENERIC_GETTER(NODE_IsDeprecated, bool, n->IsDeprecated())
KELVAC_GENERIC_GETTER(NODE_GetPrincipalInterfaceType, int, n->GetPrincipalInterfaceType())
KELVAC_GENERIC_GETTER(NODE_IsFeature, bool, n->IsFeature())
KELVAC_GENERIC_GETTER(NODE_GetAccessMode, int, n->GetAccessMode())

// The value view: a node that is no value node fails like an empty typed view.
KELVAC_NODE_FUNCTION(NODE_FromString, IValue, (NodeHandle node, const char* value),
    IValue& v = *p;
    const GENICAM_NAMESPACE::gcstring text(InText(value, "value"));
    v.FromString(text, true);)

KELVAC_NODE_TEXT_GETTER(NODE_ToString, IValue, n.ToString(false, false))
KELVAC_NODE_GETTER(NODE_IsValueCacheValid, IValue, bool, n.IsValueCacheValid())

// The predicates take NULL: false, status 0.
#define KELVAC_PREDICATE(name, test)                                                                       \
    KELVAC_FUNCTION(name, (NodeHandle node, bool* answer),                                                 \
        Out(answer, "answer");                                                                             \
        IBase* base = static_cast<INode*>(node);                                                           \
        const bool result = base ? test(base) : false;                                                     \
        *answer = result;)

KELVAC_PREDICATE(IsNodeReadable, IsReadable)
KELVAC_PREDICATE(IsNodeWritable, IsWritable)
KELVAC_PREDICATE(IsNodeImplemented, IsImplemented)
KELVAC_PREDICATE(IsNodeAvailable, IsAvailable)
