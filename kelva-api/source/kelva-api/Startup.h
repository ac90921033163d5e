// Load-time start-up of libKelvaApi (Startup.cpp): the service registry's objects and logging.
#pragma once

namespace Kelva
{

// Configures the logging facility from "logging.properties" in the working directory, or from
// the two built-in lines (root at ERROR, "KELVA_API" inheriting it) when there is no such file.
void ConfigureLogDefault();

} // namespace Kelva
