// What the stream net tests share: the camera log the library writes to, and addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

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

} // namespace streamtest
