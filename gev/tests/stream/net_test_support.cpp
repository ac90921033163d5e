#include "net_test_support.h"

#include <arpa/inet.h>

#include <iostream>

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

void end_camera_log(bool print)
{
    std::lock_guard<std::mutex> lock(log_lock);
    if (print)
        std::cerr << "--- camera log ---\n"
                  << camera_log.substr(camera_log.size() > 20000 ? camera_log.size() - 20000 : 0);
    camera_log.clear();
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
