// The product's configuration of the producer framework: its branding and a library object whose
// system is the GigE Vision system module. The protocol library's diagnostics go to the producer
// log instead of standard error.
#include "GenTLCore.h"
#include "GenTLSystemKelva.h"
#include "GevErrorHelper.h"
#include "Logger.h"
#include "q7m_gev.h"

#if KELVA_HAVE_BRANDING_GEV
#include "BrandingGEV.h"
#endif

namespace GenTLCore
{
namespace Kelva
{

namespace
{

void LibrarySink(uint8_t level, const char* text)
{
    KELVA_GEV_LOG("LowLevel", ProducerLogLevel(level), (text ? text : ""));
}

class GenTLLibraryKelva : public GenTLLibrary
{
public:
    bool SingleProducerInstanceEnforced() const override { return false; }
    bool TLSpecificInit() override
    {
        GEVSetLibraryLogSink(&LibrarySink);
        return true;
    }
    bool TLSpecificUninit() override { return true; }
    void LogHostTLOverview() override {}
    SharedPointer<GenTLHandle> CreateSystem() override
    {
        return SharedPointer<GenTLHandle>(new GenTLSystemKelva());
    }
};

#if !KELVA_HAVE_BRANDING_GEV
// Until the product branding is built in: the framework's defaults with the transport's type.
class InterimBranding : public DefaultBranding
{
public:
    std::string TLTypeName() const override { return "GEV"; }
    std::string TLVendorName() const override { return "Quorvantiq"; }
    std::string TLModelName() const override { return "Kelva GenTL Producer"; }
    std::string ModIDPrefix() const override { return "KV_"; }
    std::string EnvvarGenTLLogging() const override { return "KELVA_GENTL_LOG_ENABLED"; }
    std::string EnvvarLogLevel() const override { return "KELVA_GENTL_LOG_LEVEL"; }
    uint64_t DefaultDiscoveryTimeout() const override { return 1000; }
};
#endif

SharedPointer<GenTLBranding> CreateBranding()
{
#if KELVA_HAVE_BRANDING_GEV
    return CreateBrandingGEV();
#else
    return SharedPointer<GenTLBranding>(new InterimBranding());
#endif
}

SharedPointer<GenTLLibrary> CreateLibrary()
{
    return SharedPointer<GenTLLibrary>(new GenTLLibraryKelva());
}

} // namespace
} // namespace Kelva

CoreConfig CreateGenTLCoreConfig()
{
    CoreConfig config{};
    config.branding_factory = &Kelva::CreateBranding;
    config.library_factory = &Kelva::CreateLibrary;
    config.client_init_factory = nullptr;
    return config;
}

} // namespace GenTLCore
