// CLog: the GenICam logging facility over log4cpp. Loggers are log4cpp categories looked up by
// name; priorities are log4cpp's (300 error, 400 warning, 600 information, 700 debug).
#ifndef KELVA_LOG_CLOG_H
#define KELVA_LOG_CLOG_H

#include <GCBase/GCNamespace.h>

#include <cstdarg>

namespace log4cpp
{
class Category;
}

namespace GENICAM_NAMESPACE
{

typedef log4cpp::Category* Logger_t;

enum ELogPriority
{
    LogPriorityFatal = 0,
    LogPriorityAlert = 100,
    LogPriorityCritical = 200,
    LogPriorityError = 300,
    LogPriorityWarning = 400,
    LogPriorityNotice = 500,
    LogPriorityInfo = 600,
    LogPriorityDebug = 700,
    LogPriorityNotSet = 800
};

// Configures loggers from a text of log4cpp property lines.
class KELVA_GENICAM_API CLoggerFactory
{
public:
    bool ConfigureFromString(const char* propertyText);
    bool ConfigureFromFile(const char* fileName);
};

class KELVA_GENICAM_API CLog
{
public:
    // The existing logger of that name, or null (also after ShutDown).
    static Logger_t GetLogger(const char* name);
    // Whether a logger of that name exists; with "" whether the facility is up.
    static bool Exist(const char* name);
    static Logger_t GetRootLogger();
    static CLoggerFactory* GetLoggerFactory();
    static bool ConfigureFromString(const char* propertyText);
    static bool ConfigureFromFile(const char* fileName);
    static void ShutDown();

    static void Log(Logger_t logger, int priority, const char* format, ...) KELVA_GENICAM_PRINTF(3, 4);
    static void LogV(Logger_t logger, int priority, const char* format, va_list args);
    static void LogText(Logger_t logger, int priority, const char* text);
    static bool IsEnabledFor(Logger_t logger, int priority);
};

} // namespace GENICAM_NAMESPACE

#define GCLOG(cat, prio, ...) GENICAM_NAMESPACE::CLog::Log((cat), (prio), __VA_ARGS__)
#define GCLOGERROR(cat, ...) GCLOG(cat, GENICAM_NAMESPACE::LogPriorityError, __VA_ARGS__)
#define GCLOGWARN(cat, ...) GCLOG(cat, GENICAM_NAMESPACE::LogPriorityWarning, __VA_ARGS__)
#define GCLOGINFO(cat, ...) GCLOG(cat, GENICAM_NAMESPACE::LogPriorityInfo, __VA_ARGS__)
#define GCLOGDEBUG(cat, ...) GCLOG(cat, GENICAM_NAMESPACE::LogPriorityDebug, __VA_ARGS__)

#endif
