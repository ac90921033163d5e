// The receive thread of one acquisition: reads the camera's stream, from the packet ring when
// the acquisition has one, else from the UDP stream socket, and feeds the packet engine.
#pragma once

#include <cstdint>

// Bytes beyond the payload a stream datagram may carry (headers, the extended-id forms).
constexpr uint32_t kReceiveHeadroom = 100;

// Datagrams the kernel dropped at the UDP stream socket over its life: a full queue, and also
// datagrams failing their UDP checksum (one counter for both).
uint32_t StreamSocketDrops(int fd);

// The thread body; the acquisition start has set up the engine and, where it could, the ring.
// `socket_drops_at_start`: StreamSocketDrops when the acquisition started, so that what the
// socket dropped before the thread first ran counts as the acquisition's.
void ReceiveThread(uint8_t index, uint32_t socket_drops_at_start);
