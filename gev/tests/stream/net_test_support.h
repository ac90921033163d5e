// What the stream net tests share: the camera log the library writes to, addresses, what the
// library counted over an acquisition, and a sender of the tests' own bursts that leaves the
// receiver room for the camera.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "FrameLedger.h"
#include "q7m_gev.h"

namespace streamtest
{

// Everything the library logged for the test's camera (collect_log is its log callback).
extern std::mutex log_lock;
extern std::string camera_log;
void collect_log(uint8_t camera, const char* text, uint8_t level);
// Prints the log's last 20,000 characters (after a failure) and empties it for the next test.
void end_camera_log(bool print);
// How often `text` stands in the camera log.
size_t log_occurrences(const std::string& text);

// A dotted IPv4 address in network byte order.
uint32_t address(const std::string& dotted);

// GEVInit, tried again while a simulator starved of CPU answers the open's accesses later than
// the library's default wait (then it may also still hold the privilege the failed open took,
// until its heartbeat time-out): a user on a busy machine opens again too.
GEV_STATUS open_camera(uint8_t camera, const CONNECTION& connection, GEV_LOG_CALLBACK log, uint8_t access);

// What the library counted over the camera's acquisition (readable after its stop as well).
kelva::testbed::ReceiverCounts receiver_counts(uint8_t camera);

// Frames a test sends into the host itself (raw, on the camera's link), in slices: before each
// slice the camera's stream socket is given time to take what it holds down to half its
// buffer, so that a test's own burst on a host slow to read never fills the queue the camera's
// datagrams come to. (On the packet ring the socket takes only fragments, and the ring holds
// many times these bursts.)
class paced_wire
{
public:
    paced_wire(int raw_socket, int stream_socket) : raw_(raw_socket), stream_(stream_socket) {}
    // Sends one frame; false when the send failed.
    bool send(const std::vector<uint8_t>& frame);
    // Waits until the stream socket holds nothing more (bounded): the camera's next datagrams
    // find the queue as the test found it.
    void drain() const;

private:
    void wait_below(size_t share_of_eight) const;

    int raw_;
    int stream_;
    size_t in_slice_ = 0;
};

} // namespace streamtest
