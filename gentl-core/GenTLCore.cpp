/*
 * Builds and tears down the process-wide services and the start-up helpers they rest on. The first
 * GenTLCoreInitializer creates the branding, logging and error-handling helpers;
 * ConfigureGenTLCore needs all three, builds the direct service from the configured library and
 * may put a logging wrapper in front of it. It returns the chosen service but does not itself
 * store it in srv, the pointer CallService reads. The last initialiser to go warns the helpers,
 * then deletes the services before the helpers.
 */
#include "GenTLCore.h"

#include "ErrorHandling.h"
#include "GenTLSrvLogged.h"
#include "Logger.h"

#include <atomic>
#include <cstdlib>

namespace GenTLCore
{

GenTLSrv* srv = nullptr;

namespace
{
std::atomic<uint64_t> nifty_counter{0};
// Counts attempts, not successes: if the first ConfigureGenTLCore call fails, later calls do not
// retry and return public_srv, which is still null.
std::atomic<uint64_t> config_counter{0};
StaticInitializationHelper* branding_init_control = nullptr;
StaticInitializationHelper* logging_init_control = nullptr;
StaticInitializationHelper* error_handling_init_control = nullptr;
StaticInitializationHelper* client_init_control = nullptr;
GenTLSrvDirect* direct_gentl_srv = nullptr;
GenTLSrvLogged* logged_gentl_srv = nullptr;
GenTLSrv* public_srv = nullptr;
bool suppress_any_cleanup = false;

void DestroyServices()
{
    // The logging wrapper was built on the direct service, so it goes first.
    delete logged_gentl_srv;
    logged_gentl_srv = nullptr;
    delete direct_gentl_srv;
    direct_gentl_srv = nullptr;
    public_srv = nullptr;
}
} // namespace

GenTLCoreInitializer::GenTLCoreInitializer()
{
    if (nifty_counter.fetch_add(1) != 0)
        return;
    try
    {
        branding_init_control = InitBranding();
        logging_init_control = InitLogging();
        error_handling_init_control = InitErrorHandling();
    }
    catch (const std::bad_alloc&)
    {
        // Unfilled slots make ConfigureGenTLCore refuse: the core stays unconfigured.
    }
}

GenTLCoreInitializer::~GenTLCoreInitializer()
{
    if (nifty_counter.fetch_sub(1) != 1)
        return;
    if (suppress_any_cleanup)
        return;
    // The helpers are all told before the first is deleted, so none has gone while another
    // prepares.
    for (StaticInitializationHelper* helper :
         {logging_init_control, error_handling_init_control, branding_init_control, client_init_control})
        if (helper)
            helper->PrepareForShutdown();
    delete logged_gentl_srv;
    logged_gentl_srv = nullptr;
    delete direct_gentl_srv;
    direct_gentl_srv = nullptr;
    // srv keeps its value but a late call must not reach freed objects.
    public_srv = nullptr;
    srv = nullptr;
    // Helpers go in the reverse of their creation: client, error handling, logging, branding.
    delete client_init_control;
    client_init_control = nullptr;
    delete error_handling_init_control;
    error_handling_init_control = nullptr;
    delete logging_init_control;
    logging_init_control = nullptr;
    delete branding_init_control;
    branding_init_control = nullptr;
}

GenTLSrv* ConfigureGenTLCore(const CoreConfig& config)
{
    if (config_counter.fetch_add(1) != 0)
        return public_srv;
    if (!logging_init_control || !error_handling_init_control || !branding_init_control)
        return nullptr;
    if (!config.branding_factory || !config.library_factory)
        return nullptr;
    if (config.client_init_factory)
    {
        try
        {
            client_init_control = config.client_init_factory();
        }
        catch (const std::bad_alloc&)
        {
            return nullptr;
        }
        if (!client_init_control)
            return nullptr;
    }
    try
    {
        SharedPointer<GenTLBranding> branding = config.branding_factory();
        SharedPointer<GenTLLibrary> library = config.library_factory();
        direct_gentl_srv = new GenTLSrvDirect(library, branding->CleanupOrphannedLibInstance());
        const std::string tracing = branding->EnvvarGenTLLogging();
        // Only the presence of the variable counts: set to 0 or to nothing, it still selects the
        // logging wrapper. An empty name from the branding turns tracing off.
        if (!tracing.empty() && std::getenv(tracing.c_str()))
        {
            logged_gentl_srv = new GenTLSrvLogged(direct_gentl_srv);
            public_srv = logged_gentl_srv;
        }
        else
        {
            public_srv = direct_gentl_srv;
        }
        for (StaticInitializationHelper* helper :
             {branding_init_control, logging_init_control, error_handling_init_control, client_init_control})
            if (helper)
                helper->StartupConfigure(branding);
    }
    catch (const std::bad_alloc&)
    {
        // Clears public_srv too, so later calls return null instead of a half-configured service.
        // A client helper already created stays in its slot until the last initialiser goes.
        DestroyServices();
        throw;
    }
    return public_srv;
}

void SuppressGenTLCoreCleanup()
{
    suppress_any_cleanup = true;
}

void RecordCaughtFailure(GC_ERROR code, const char* what) noexcept
{
    try
    {
        if (code == GC_ERR_OUT_OF_MEMORY)
            SetTLErrorInfo(code, "Internal error: out of memory.");
        else if (what)
            SetTLErrorInfo(code, std::string("Internal error: ") + what);
        else
            SetTLErrorInfo(code, "Internal error: unexpected exception.");
    }
    catch (...)
    {
        // Out of memory even for the message: the code alone has to do.
    }
}

} // namespace GenTLCore
