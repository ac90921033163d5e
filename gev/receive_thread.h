// The receive thread of one acquisition: reads the camera's stream, from the packet ring when
// the acquisition has one, else from the UDP stream socket, and feeds the packet engine.
#pragma once

#include <cstdint>

// Bytes beyond the payload a stream datagram may carry (headers, the extended-id forms).
constexpr uint32_t kReceiveHeadroom = 100;

// The thread body; the acquisition start has set up the engine and, where it could, the ring.
void ReceiveThread(uint8_t index);
