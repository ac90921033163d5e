// Clock, wait and UDP socket helpers shared by the whole library.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

// Milliseconds of a clock that a step of the wall clock does not move (every time-out and
// interval of the library runs on it), wrapping at 2^32; 0 when the clock cannot be read.
uint32_t GetTickCount();

// Microseconds of the same clock.
uint64_t MonotonicUs();

// now - then, taking one wrap of the 32-bit tick into account.
uint64_t OsTickDelta(uint64_t now, uint64_t then);

// One timed wait on `condition` (the caller holds `lock`). Returns 0 when woken, ETIMEDOUT when
// the time ran out; a time-out is logged as a warning through the library log sink.
int OsWaitSignal(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, uint32_t milliseconds);

// Sleeps the calling thread.
void OsSleepMs(uint32_t milliseconds);

// UDP socket bound to address:port (both network byte order; port 0 = any). Options are set
// before binding. Returns -1 on any failure (nothing is left open).
int CreateSocket(uint32_t address, uint16_t port, bool broadcast, bool reuse, bool largeReceiveBuffer);

// Shuts the socket down for writing, then closes it. Ignores negative or zero descriptors.
void CloseSocket(int socket);

// Local port (host byte order) a socket is bound to; 0 when it cannot be read.
uint16_t SocketLocalPort(int socket);

// Waits until `socket` is readable. Returns 1 readable, 0 time-out, -1 on failure (errno set).
int WaitReadable(int socket, uint32_t milliseconds);
// Same with a microsecond-precise wait.
int WaitReadableUs(int socket, uint64_t microseconds);

// sendto() to ip:port (ip network order, port host order); returns bytes sent or -1.
long SendDatagram(int socket, const void* data, size_t size, uint32_t ip, uint16_t port);
// recvfrom() that also reports the sender (ip and port in network order); returns bytes or -1.
long ReceiveDatagram(int socket, void* buffer, size_t capacity, uint32_t& sender_ip, uint16_t& sender_port);

// Library threads block every signal, so that the host program's handlers run on its own threads.
void BlockAllSignals();
