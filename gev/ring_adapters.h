// Which adapters the host takes the camera's datagrams on, as its IP layer decides: a ring
// bound to every adapter sees frames the host would refuse.
#pragma once

#include <cstdint>
#include <vector>

#include "ring_block.h"

// The adapters present now on which a datagram from camera_ip (network order) passes the
// host's reverse-path filter: every adapter where the filter is off or loose (the camera is
// routed), only the adapter of the route to the camera where it is strict. Adapters added
// later are not in the list.
std::vector<ring_adapter> adapters_taking(uint32_t camera_ip);
