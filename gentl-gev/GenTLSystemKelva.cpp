/*
 * Turns the protocol library's adapter list into interface tags, then turns a chosen tag into an
 * interface object. ListCurrentInterfaces rebuilds the tag list on each call, and CreateInterface
 * picks the interface type from the tag's dynamic type. Every GigE Vision interface created here
 * receives the same number pool, so camera numbers stay unique across adapters.
 */
#include "GenTLSystemKelva.h"

#include "AdapterInfo.h"
#include "ErrorHandling.h"
#include "GEVInterfaceKelva.h"
#include "GEVTags.h"
#include "GevErrorHelper.h"
#include "InfoCommandHandling.h"
#include "q7m_gev.h"

#if KELVA_WITH_VIRTUAL_CAMERA
#include "VirtualCameraHook.h"
#endif

#include <cstring>
#include <memory>

namespace GenTLCore
{
namespace Kelva
{

using namespace GenTL;

GenTLSystemKelva::GenTLSystemKelva() : pool(new IndexProvider(GEV_MAX_CAMERAS)) {}

int32_t GenTLSystemKelva::GetSystemInfoCustom(int32_t cmd, int32_t* type, void* buffer, size_t* size) const
{
    if (cmd == 5470)
        return ReportStringInfo(type, buffer, size, "Kelva GenTL Producer");
    return RecordError(GC_ERR_NOT_IMPLEMENTED, "GetSystemInfo: unknown system info command requested");
}

int32_t GenTLSystemKelva::ListCurrentInterfaces(std::vector<SharedPointer<InterfaceTag>>& tags, uint64_t)
{
    tags.clear();
    std::unique_ptr<ADAPTER_LIST> adapters(new ADAPTER_LIST());
    const GEV_STATUS status = GEVEnumerateAdapters(adapters.get());
    // On failure the list stays empty, because the tags were cleared before the enumeration.
    if (status != 0)
        return GevErrorHelper::Report(static_cast<uint16_t>(status));
    for (unsigned i = 0; i < adapters->count && i < GEV_MAX_ADAPTERS; ++i)
    {
        const ADAPTER_PARAM& adapter = adapters->adapter[i];
        // strnlen stops at the array's end when the name fills it without a NUL.
        const std::string name(adapter.name, strnlen(adapter.name, sizeof adapter.name));
        SharedPointer<IAdapterInfo> info(new LinuxAdapterInfo(name));
        tags.push_back(SharedPointer<InterfaceTag>(new GEVInterfaceTagKelva(adapter, static_cast<uint8_t>(i + 1), info)));
    }
#if KELVA_WITH_VIRTUAL_CAMERA
    AppendVirtualInterfaceTag(tags);
#endif
    return GC_ERR_SUCCESS;
}

SharedPointer<GenTLInterface> GenTLSystemKelva::CreateInterface(const SharedPointer<InterfaceTag>& tag)
{
    if (SharedPointer<GEVInterfaceTagKelva> gev = DynamicPointerCast<GEVInterfaceTagKelva>(tag))
        return SharedPointer<GenTLInterface>(new GEVInterfaceKelva(gev, pool));
#if KELVA_WITH_VIRTUAL_CAMERA
    if (IsVirtualInterfaceTag(tag.Get()))
        return CreateVirtualInterface(tag);
#endif
    // A tag that matches no interface type yields an empty pointer, so the caller must test the
    // result.
    return SharedPointer<GenTLInterface>();
}

} // namespace Kelva
} // namespace GenTLCore
