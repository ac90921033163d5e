// Load-time start-up of libKelvaApi: the service registry (a process-wide service locator, kept
// deliberately small) is filled with its objects, then logging is set up.
#pragma once

namespace Kelva
{

// Configures the logging facility from "logging.properties" in the working directory, or from
// the two built-in lines (root at ERROR, "KELVA_API" inheriting it) when there is no such file.
void ConfigureLogDefault();

} // namespace Kelva
