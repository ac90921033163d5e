/*
 * Builds one log line at a time and writes it to standard error, subject to a process-wide
 * threshold. LoggerInit sets that threshold from an environment variable named by the branding and
 * puts it back to 0 at shutdown. Callers test the threshold themselves; a TLLogMessage does not
 * look at it and writes its prefix and text when destroyed.
 */
#include "Logger.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <new>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

namespace GenTLCore
{

// Starts at 0, so lines of level 1 and up stay off until StartupConfigure finds a usable value.
uint64_t tllog_severity_level = 0;

const char* TLLogLevelName(uint64_t level)
{
    switch (level)
    {
    case 1:
        return "*";
    case 2:
        return "Error";
    case 3:
        return "Warning";
    case 4:
        return "Info";
    case 5:
        return "Debug";
    case 6:
        return "Trace";
    default:
        return "?";
    }
}

// The widths are minimums: a longer channel or thread number is printed in full and shifts the
// columns after it. setw acts on the next item only, while left stays in force until right
// replaces it.
std::string TLLogPrefix(const char* channel, unsigned long level, uint64_t thread, uint64_t milliseconds)
{
    std::ostringstream prefix;
    prefix << std::left << std::setw(12) << channel << std::setw(8) << TLLogLevelName(level) << std::right
           << std::setw(8) << thread << std::setw(16) << milliseconds << "    ";
    return prefix.str();
}

TLLogMessage::TLLogMessage(const char* channel, unsigned long level)
{
    // A null channel puts the stream in a failed state, so later insertions do nothing and the
    // destructor writes no line.
    if (!channel)
    {
        setstate(std::ios_base::badbit);
        return;
    }
    timespec now{};
    uint64_t milliseconds = 0;
    // Seconds and nanoseconds are joined as milliseconds: 12 s and 345678901 ns give 12345. If the
    // clock cannot be read, the prefix shows 0.
    if (clock_gettime(CLOCK_REALTIME, &now) == 0)
        milliseconds =
            static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    *this << TLLogPrefix(channel, level, static_cast<uint64_t>(pthread_self()), milliseconds);
}

TLLogMessage::~TLLogMessage()
{
    // An exception leaving a destructor would end the process, so a line that cannot be built is
    // dropped instead.
    try
    {
        if (fail())
            return;
        const std::string text = str();
        // Up to the first NUL, in one write so lines of different threads do not mix.
        size_t length = strnlen(text.c_str(), text.size());
        size_t written = 0;
        // write may take only part of the text, so the loop continues from the first unwritten
        // byte. An interrupted call is retried; another error, or zero progress, gives up the rest
        // of the line.
        while (written < length)
        {
            ssize_t n = ::write(STDERR_FILENO, text.data() + written, length - written);
            if (n <= 0)
            {
                if (n < 0 && errno == EINTR)
                    continue;
                break;
            }
            written += static_cast<size_t>(n);
        }
    }
    catch (...)
    {
    }
}

// Base 0 accepts "0x10" as 16 and "010" as 8. Text without a leading number parses as 0 and still
// returns true, which turns logging off.
bool ParseLogThreshold(const char* text, uint64_t& threshold)
{
    if (!text)
        return false;
    errno = 0;
    unsigned long long value = std::strtoull(text, nullptr, 0);
    if (value == ULLONG_MAX)
        return false;
    threshold = value;
    return true;
}

// Without a branding, a variable name or a value in the environment, the threshold keeps its
// current setting.
void LoggerInit::StartupConfigure(const SharedPointer<GenTLBranding>& branding)
{
    if (!branding)
        return;
    const std::string name = branding->EnvvarLogLevel();
    if (name.empty())
        return;
    const char* value = std::getenv(name.c_str());
    uint64_t threshold = 0;
    if (value && ParseLogThreshold(value, threshold))
        tllog_severity_level = threshold;
}

void LoggerInit::PrepareForShutdown()
{
    tllog_severity_level = 0;
}

// The object is created on the first call and not deleted here, so the returned pointer stays
// usable while other statics are being destroyed.
StaticInitializationHelper* InitLogging()
{
    static LoggerInit* log_init = new LoggerInit();
    return log_init;
}

} // namespace GenTLCore
