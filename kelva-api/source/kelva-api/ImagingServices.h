// Load-time registration of the image-conversion services.
#pragma once

namespace Kelva
{

// Creates the process's one UnpackerFactory, DemosaicerFactory and FormatConversionLookup (over
// those two), in that order, and registers them in FreeServiceLocator under IUnpackerFactory,
// IDemosaicerFactory and FormatConversionLookup. The objects live until process exit.
//
// The library's start-up calls this first, before it registers its own image factory for
// acquired images (that factory needs the transport buffer, so it lives with the acquired
// image). Later calls do nothing, so a test may call it too. Touches no file, device or thread.
void RegisterImagingServices();

} // namespace Kelva
