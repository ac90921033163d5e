// The parsed form of a GenApi XML description: one NodeDesc per node with its elements in
// document order. Node maps are built from it; subtrees are cut from it.
#ifndef KELVA_GENAPI_SRC_DESCRIPTION_H
#define KELVA_GENAPI_SRC_DESCRIPTION_H

#include <GenApi/NodeMapFactory.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace GENAPI_NAMESPACE
{
namespace detail
{

struct Prop
{
    std::string name;
    std::string value;
    std::vector<std::pair<std::string, std::string>> attrs;

    const std::string* Attr(const char* key) const
    {
        for (const auto& a : attrs)
            if (a.first == key)
                return &a.second;
        return nullptr;
    }
};

struct NodeDesc
{
    std::string type;
    std::string name;
    std::string nameSpace;
    std::vector<Prop> props;

    static bool Is(const Prop& p, const char* key, size_t length)
    {
        return p.name.size() == length && std::memcmp(p.name.data(), key, length) == 0;
    }
    const Prop* Find(const char* key) const
    {
        const size_t length = std::strlen(key);
        for (const Prop& p : props)
            if (Is(p, key, length))
                return &p;
        return nullptr;
    }
    std::vector<const Prop*> FindAll(const char* key) const
    {
        const size_t length = std::strlen(key);
        std::vector<const Prop*> all;
        for (const Prop& p : props)
            if (Is(p, key, length))
                all.push_back(&p);
        return all;
    }
};

struct Description
{
    std::vector<std::pair<std::string, std::string>> rootAttrs;
    std::vector<NodeDesc> nodes;
    std::unordered_map<std::string, size_t> index;

    std::string RootAttr(const char* key) const
    {
        for (const auto& a : rootAttrs)
            if (a.first == key)
                return a.second;
        return std::string();
    }
};

// Parses XML text; throws RuntimeException naming the fault.
Description ParseDescription(const char* data, size_t size);
// Unpacks the description file from a zip archive in memory.
std::string UnzipDescription(const void* data, size_t size);
// Names of the nodes one node refers to (every element and attribute starting with 'p').
std::vector<std::string> ReferencedNames(const NodeDesc& desc);

} // namespace detail
} // namespace GENAPI_NAMESPACE

#endif
