/*
 * Builds the two conversion factories and the lookup over them once per process, and registers
 * each in the locator. File-level pointers own the objects, and the locator itself is made on
 * first use.
 */
#include "ImagingServices.h"

#include "ConversionFactory.h"
#include "ServiceLocator.h"

#include <memory>
#include <mutex>

namespace Kelva
{

FreeServiceLocator& FreeServiceLocator::Get()
{
    static FreeServiceLocator instance;
    return instance;
}

namespace
{
// Destroyed at process exit in reverse order of creation: the lookup before the factories it uses.
std::unique_ptr<UnpackerFactory> g_unpacker;
std::unique_ptr<DemosaicerFactory> g_demosaicer;
std::unique_ptr<FormatConversionLookup> g_lookup;
std::once_flag g_once;
} // namespace

void RegisterImagingServices()
{
    // If a step throws, the flag stays unset and the next call runs the whole body again.
    std::call_once(g_once, [] {
        FreeServiceLocator& registry = FreeServiceLocator::Get();
        g_unpacker = std::make_unique<UnpackerFactory>();
        registry.Register<IUnpackerFactory>(*g_unpacker);
        g_demosaicer = std::make_unique<DemosaicerFactory>();
        registry.Register<IDemosaicerFactory>(*g_demosaicer);
        // Needs both factories, so it is built last.
        g_lookup = std::make_unique<FormatConversionLookup>(*g_demosaicer, *g_unpacker);
        registry.Register<FormatConversionLookup>(*g_lookup);
    });
}

} // namespace Kelva
