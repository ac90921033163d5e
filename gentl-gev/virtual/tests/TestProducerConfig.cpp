// A producer file with the product branding and only the virtual camera (no network at all), so
// the virtual camera's tests can run through the GenTL C functions on their own.
#include "BrandingGEV.h"
#include "GenTLCore.h"
#include "GenTLLibrary.h"
#include "GenTLSystem.h"
#include "VirtualCameraHook.h"

namespace
{

using namespace GenTLCore;

class VirtualOnlySystem : public GenTLSystem
{
public:
    int32_t ListCurrentInterfaces(std::vector<SharedPointer<InterfaceTag>>& tags, uint64_t) override
    {
        Kelva::AppendVirtualInterfaceTag(tags);
        return 0;
    }
    SharedPointer<GenTLInterface> CreateInterface(const SharedPointer<InterfaceTag>& tag) override
    {
        return Kelva::CreateVirtualInterface(tag);
    }
};

class VirtualOnlyLibrary : public GenTLLibrary
{
public:
    bool SingleProducerInstanceEnforced() const override { return false; }
    bool TLSpecificInit() override { return true; }
    bool TLSpecificUninit() override { return true; }
    void LogHostTLOverview() override {}
    SharedPointer<GenTLHandle> CreateSystem() override
    {
        return SharedPointer<GenTLHandle>(new VirtualOnlySystem());
    }
};

SharedPointer<GenTLLibrary> CreateLibrary()
{
    return SharedPointer<GenTLLibrary>(new VirtualOnlyLibrary());
}

} // namespace

namespace GenTLCore
{

CoreConfig CreateGenTLCoreConfig()
{
    CoreConfig config{};
    config.branding_factory = &CreateBrandingGEV;
    config.library_factory = &CreateLibrary;
    config.client_init_factory = nullptr;
    return config;
}

} // namespace GenTLCore
