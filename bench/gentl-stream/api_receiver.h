// The camera API and the Python module as receivers of the streaming benchmark: the same
// stream as the producer runs, 16 buffers, each image given back at once.
#pragma once

#include "TestBed.h"
#include "stream_runs.h"

namespace kelva_bench
{

// libKelvaApi in this process: GetNextImage, IsIncomplete, Dispose per frame. CPU is this
// process's user + system time over the streaming, as for the producer runs.
Result run_api(const kelva::testbed::Camera& cam, int mtu, int duration);

// python_receiver.py under the interpreter the module was built for; it measures its own CPU
// over the same loop (get_next_image, is_incomplete, dispose) and prints its counts.
Result run_python(const kelva::testbed::Camera& cam, int mtu, int duration);

} // namespace kelva_bench
