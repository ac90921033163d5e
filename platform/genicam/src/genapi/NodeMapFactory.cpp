/*
 * Turns a camera description, given as a file or as bytes in memory, plain or zipped, into the
 * parsed form that node maps are built from. Both loading constructors go through one loader, and
 * the result sits behind a shared pointer to const data, so copies of a factory and the node maps
 * it creates share one parse. An empty factory creates no map. A subtree taken from a loaded
 * factory becomes a factory of its own.
 */
#include "Description.h"
#include "NodeMapImpl.h"

#include <GenApi/NodeMapFactory.h>

#include <fstream>
#include <iterator>
#include <unordered_set>

namespace GENAPI_NAMESPACE
{
namespace
{

std::shared_ptr<const detail::Description> Load(EContentType_t type, const void* data, size_t size)
{
    if (type == ContentType_ZippedXml)
    {
        std::string xml = detail::UnzipDescription(data, size);
        return std::make_shared<const detail::Description>(detail::ParseDescription(xml.data(), xml.size()));
    }
    if (type != ContentType_Xml)
        throw INVALID_ARGUMENT_EXCEPTION("Unknown content type %d", static_cast<int>(type));
    return std::make_shared<const detail::Description>(
        detail::ParseDescription(static_cast<const char*>(data), size));
}

} // namespace

CNodeMapFactory::CNodeMapFactory() = default;

CNodeMapFactory::CNodeMapFactory(EContentType_t ContentType, const gcstring& FileName, ECacheUsage_t, bool)
{
    // Binary, since zipped descriptions come this way too and their bytes must not go through
    // line-end translation.
    std::ifstream file(FileName.c_str(), std::ios::binary);
    if (!file)
        throw RUNTIME_EXCEPTION("Cannot open the description file '%s'", FileName.c_str());
    std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        throw RUNTIME_EXCEPTION("Cannot read the description file '%s'", FileName.c_str());
    m_description = Load(ContentType, data.data(), data.size());
}

CNodeMapFactory::CNodeMapFactory(EContentType_t ContentType, const void* pData, size_t Size, ECacheUsage_t,
                                 bool)
{
    m_description = Load(ContentType, pData, Size);
}

CNodeMapFactory::CNodeMapFactory(const CNodeMapFactory&) = default;
CNodeMapFactory& CNodeMapFactory::operator=(const CNodeMapFactory&) = default;
CNodeMapFactory::~CNodeMapFactory() = default;

INodeMap* CNodeMapFactory::CreateNodeMap(const gcstring& DeviceName, bool DoRelease)
{
    // Empty after a release as well as after default construction; ExtractSubtree raises in the
    // same case.
    if (!m_description)
        return nullptr;
    // The map takes its own share of the description, so the release below does not pull it from
    // under the map. The caller owns the map and ends it through IDestroy.
    INodeMap* map = new detail::CNodeMapImpl(m_description, DeviceName.str());
    if (DoRelease)
        Release();
    return map;
}

CNodeMapFactory CNodeMapFactory::ExtractSubtree(const gcstring& NodeName, bool DoRelease)
{
    if (!m_description)
        throw RUNTIME_EXCEPTION("ExtractSubtree: the factory holds no description");
    const detail::Description& whole = *m_description;
    auto root = whole.index.find(NodeName.str());
    if (root == whole.index.end())
        throw RUNTIME_EXCEPTION("ExtractSubtree: node '%s' does not exist", NodeName.c_str());
    // Every node reachable from the root through any reference, in document order.
    std::vector<bool> keep(whole.nodes.size(), false);
    // A node is marked when pushed, not when popped, so each is pushed once and reference cycles
    // end. If A names B and C, and B names A, the walk takes A, C, B and skips the second A.
    std::vector<size_t> stack{root->second};
    keep[root->second] = true;
    while (!stack.empty())
    {
        const detail::NodeDesc& desc = whole.nodes[stack.back()];
        stack.pop_back();
        for (const std::string& name : detail::ReferencedNames(desc))
        {
            auto it = whole.index.find(name);
            // A name with no node behind it is passed over here and raises nothing.
            if (it == whole.index.end() || keep[it->second])
                continue;
            keep[it->second] = true;
            stack.push_back(it->second);
        }
    }
    auto part = std::make_shared<detail::Description>();
    part->rootAttrs = whole.rootAttrs;
    for (size_t i = 0; i < whole.nodes.size(); ++i)
    {
        if (!keep[i])
            continue;
        // Indexed before the push, so the size is the position the node is about to get: kept
        // nodes 0, 2 and 5 become 0, 1 and 2.
        part->index.emplace(whole.nodes[i].name, part->nodes.size());
        part->nodes.push_back(whole.nodes[i]);
    }
    CNodeMapFactory result;
    result.m_description = part;
    // Last, because `whole` refers into the description this may free; the part holds copies of
    // its nodes.
    if (DoRelease)
        Release();
    return result;
}

bool CNodeMapFactory::IsLoaded() const
{
    return m_description != nullptr;
}
void CNodeMapFactory::Release()
{
    m_description.reset();
}
bool CNodeMapFactory::ClearCache()
{
    return true;
}

} // namespace GENAPI_NAMESPACE
