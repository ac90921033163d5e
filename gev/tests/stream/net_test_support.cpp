#include "net_test_support.h"

#include <arpa/inet.h>

namespace streamtest
{

std::mutex log_lock;
std::string camera_log;

void collect_log(uint8_t, const char* text, uint8_t)
{
    std::lock_guard<std::mutex> lock(log_lock);
    camera_log += text;
    camera_log += '\n';
}

size_t log_occurrences(const std::string& text)
{
    std::lock_guard<std::mutex> lock(log_lock);
    size_t n = 0;
    for (size_t at = camera_log.find(text); at != std::string::npos; at = camera_log.find(text, at + 1))
        ++n;
    return n;
}

uint32_t address(const std::string& dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted.c_str(), &a);
    return a.s_addr;
}

} // namespace streamtest
