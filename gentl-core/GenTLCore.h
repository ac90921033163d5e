// Producer start-up and tear-down: the use-counted initialiser, the product configuration and the
// process-wide service pointer behind the 57 exported functions.
#pragma once

#include "GenTLBranding.h"
#include "GenTLLibrary.h"
#include "GenTLSrvDirect.h"

#include <new>

namespace GenTLCore
{

// Null until the core is configured at load; never reset.
extern GenTLSrv* srv;

struct CoreConfig
{
    SharedPointer<GenTLBranding> (*branding_factory)();
    SharedPointer<GenTLLibrary> (*library_factory)();
    StaticInitializationHelper* (*client_init_factory)();
};

// Only the first constructed initialiser sets up; only the last destroyed tears down.
class GenTLCoreInitializer
{
public:
    GenTLCoreInitializer();
    ~GenTLCoreInitializer();
    GenTLCoreInitializer(const GenTLCoreInitializer&) = delete;
    GenTLCoreInitializer& operator=(const GenTLCoreInitializer&) = delete;
};

// Configures the core on the first call and returns the public service; later calls return it unchanged.
GenTLSrv* ConfigureGenTLCore(const CoreConfig& config);
// The product's configuration (supplied by the binding).
CoreConfig CreateGenTLCoreConfig();
void SuppressGenTLCoreCleanup();

// Records a failure caught at an entry point; never throws.
void RecordCaughtFailure(GC_ERROR code, const char* what) noexcept;

// Runs one exported call on the service: no C++ exception leaves a C entry point.
template <typename Call> GC_ERROR CallService(GC_ERROR whenUnconfigured, Call call) noexcept
{
    GenTLSrv* service = srv;
    if (!service)
        return whenUnconfigured;
    try
    {
        return call(*service);
    }
    catch (const std::bad_alloc&)
    {
        RecordCaughtFailure(GC_ERR_OUT_OF_MEMORY, nullptr);
        return GC_ERR_OUT_OF_MEMORY;
    }
    catch (const std::exception& e)
    {
        RecordCaughtFailure(GC_ERR_ERROR, e.what());
        return GC_ERR_ERROR;
    }
    catch (...)
    {
        RecordCaughtFailure(GC_ERR_ERROR, nullptr);
        return GC_ERR_ERROR;
    }
}

} // namespace GenTLCore
