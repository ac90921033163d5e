// The producer log on standard error: channel, level, thread, epoch milliseconds, text.
// Every statement tests the threshold first, so logging costs nothing when it is off:
//
//   if (tllog_severity_level >= 4)
//       TLLogMessage("HPool", 4) << "Handle added to the pool: " << id << std::endl;
#pragma once

#include "GenTLBranding.h"

#include <cstdint>
#include <sstream>
#include <string>

namespace GenTLCore
{

enum TLLogLevel : uint64_t
{
    TLLogOff = 0,
    TLLogAny = 1,
    TLLogError = 2,
    TLLogWarning = 3,
    TLLogInfo = 4,
    TLLogDebug = 5,
    TLLogTrace = 6
};

// Process-wide threshold: a line of level L is made only while this is at least L.
extern uint64_t tllog_severity_level;

inline bool TLLogEnabled(uint64_t level)
{
    return tllog_severity_level >= level;
}

// One line under construction; the destructor writes it to stderr in one operation.
class TLLogMessage : public std::ostringstream
{
public:
    TLLogMessage(const char* channel, unsigned long level);
    ~TLLogMessage() override;
    TLLogMessage(const TLLogMessage&) = delete;
    TLLogMessage& operator=(const TLLogMessage&) = delete;
};

// The line prefix (without the text), split out so its layout can be checked.
std::string TLLogPrefix(const char* channel, unsigned long level, uint64_t thread, uint64_t milliseconds);
const char* TLLogLevelName(uint64_t level);
// strtoul base 0; the largest unsigned value (overflow, "-1") leaves the threshold unchanged.
bool ParseLogThreshold(const char* text, uint64_t& threshold);

class LoggerInit : public StaticInitializationHelper
{
public:
    void StartupConfigure(const SharedPointer<GenTLBranding>& branding) override;
    void PrepareForShutdown() override;
};

StaticInitializationHelper* InitLogging();

} // namespace GenTLCore
