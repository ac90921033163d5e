// CNodeMapFactory: parses a GenApi XML description (plain or zipped, from memory or a file)
// once and creates node maps from it; ExtractSubtree cuts out the nodes below one node.
#ifndef KELVA_GENAPI_NODEMAPFACTORY_H
#define KELVA_GENAPI_NODEMAPFACTORY_H

#include <GenApi/Interfaces.h>

#include <memory>

namespace GENAPI_NAMESPACE
{

namespace detail
{
struct Description;
}

class KELVA_GENICAM_API CNodeMapFactory
{
public:
    CNodeMapFactory();
    CNodeMapFactory(EContentType_t ContentType, const gcstring& FileName,
                    ECacheUsage_t CacheUsage = CacheUsage_Automatic, bool SuppressStrings = false);
    CNodeMapFactory(EContentType_t ContentType, const void* pData, size_t Size,
                    ECacheUsage_t CacheUsage = CacheUsage_Automatic, bool SuppressStrings = false);
    CNodeMapFactory(const CNodeMapFactory&);
    CNodeMapFactory& operator=(const CNodeMapFactory&);
    ~CNodeMapFactory();

    // A new node map, owned by the caller (destroy it through IDestroy or a CNodeMapRef);
    // null when the factory holds no description.
    INodeMap* CreateNodeMap(const gcstring& DeviceName = "Device", bool DoRelease = true);
    // A factory holding the named node and every node it reaches.
    CNodeMapFactory ExtractSubtree(const gcstring& NodeName, bool DoRelease = true);
    bool IsLoaded() const;
    void Release();
    static bool ClearCache();

private:
    std::shared_ptr<const detail::Description> m_description;
};

} // namespace GENAPI_NAMESPACE

#endif
