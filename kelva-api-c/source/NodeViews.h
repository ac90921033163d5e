// The typed view of a node handle: a GenApi smart pointer of the wanted interface, empty for a
// NULL handle or a node of another kind; its first use raises "NULL pointer dereferenced".
#pragma once

#include "Common.h"

#include <GenApi/GenApi.h>

namespace KelvaC
{

template <class T> GENAPI_NAMESPACE::CPointer<T> View(NodeHandle handle)
{
    GENAPI_NAMESPACE::IBase* base = static_cast<GENAPI_NAMESPACE::INode*>(handle);
    return GENAPI_NAMESPACE::CPointer<T>(base);
}

// Nodes handed out from value interfaces are their INode.
inline NodeHandle NodeOf(GENAPI_NAMESPACE::IValue* value)
{
    if (!value)
        throw LOGICAL_ERROR_EXCEPTION("NULL pointer dereferenced");
    return ToHandle(value->GetNode());
}

} // namespace KelvaC

// A typed node function: the view is built before the body, which reaches the node as `p`.
#define KELVAC_NODE_FUNCTION(name, iface, params, ...)                                                     \
    extern "C" KELVAC_API int name params                                                                \
    {                                                                                                      \
        const GENAPI_NAMESPACE::NodeCallScope kelvac_calls; /* a dispose a callback asks for waits */     \
        const GENAPI_NAMESPACE::CPointer<GENAPI_NAMESPACE::iface> p = ::KelvaC::View<GENAPI_NAMESPACE::iface>(node); \
        return ::KelvaC::TryCatch([&]() { __VA_ARGS__ });                                                  \
    }

// A typed getter writing one value.
#define KELVAC_NODE_GETTER(name, iface, type, expression)                                                  \
    KELVAC_NODE_FUNCTION(name, iface, (NodeHandle node, type* value),                                      \
        auto& n = *p;                                                                                      \
        Out(value, "value");                                                                               \
        type const result = static_cast<type>(expression);                                                 \
        *value = result;)

// A typed getter handing out a text.
#define KELVAC_NODE_TEXT_GETTER(name, iface, expression)                                                   \
    KELVAC_NODE_FUNCTION(name, iface, (NodeHandle node, char* text, size_t* size),                         \
        auto& n = *p;                                                                                      \
        const TextOut out(text, size, "text");                                                             \
        const GENICAM_NAMESPACE::gcstring result = (expression);                                           \
        out.Write(result);)
