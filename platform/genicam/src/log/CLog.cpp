/*
 * Wraps log4cpp behind a small logging interface with handles, configuration and shutdown. An
 * atomic flag shared by the functions says whether logging is up: shutdown clears it, a successful
 * configuration sets it again, and the lookups and output calls test it first. Configuration text
 * takes the path through a temporary file, so both ways of configuring meet in one helper. That
 * helper and the shutdown hold the same mutex, so they cannot overlap.
 */
#include <Log/CLog.h>

#include <GCBase/GCException.h>

#include <log4cpp/Category.hh>
#include <log4cpp/PropertyConfigurator.hh>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>

namespace GENICAM_NAMESPACE
{
namespace
{

std::mutex& FacilityMutex()
{
    static std::mutex m;
    return m;
}
// log4cpp's hierarchy is always there; "up" means not shut down since the last configuration.
std::atomic<bool> g_facilityUp{true};

bool ConfigureFile(const std::string& fileName)
{
    std::lock_guard<std::mutex> lock(FacilityMutex());
    try
    {
        // If this throws, the flag keeps its former state, so a failed attempt after a shutdown
        // leaves logging down.
        log4cpp::PropertyConfigurator::configure(fileName);
        g_facilityUp = true;
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

} // namespace

bool CLoggerFactory::ConfigureFromString(const char* propertyText)
{
    if (!propertyText)
        return false;
    // log4cpp reads its property configuration from a file only; hand it a private temporary.
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/kelva-log4cpp-XXXXXX";
    // mkstemp replaces the X characters in path itself, so path names the real file afterwards.
    int fd = mkstemp(&path[0]);
    if (fd < 0)
        return false;
    std::string text(propertyText);
    text += '\n';
    size_t done = 0;
    while (done < text.size())
    {
        // write may take only part of the data, so the loop continues from where it stopped.
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    bool ok = done == text.size() && ConfigureFile(path);
    // Runs on failure too, so no temporary file is left behind.
    unlink(path.c_str());
    return ok;
}

bool CLoggerFactory::ConfigureFromFile(const char* fileName)
{
    return fileName && ConfigureFile(fileName);
}

Logger_t CLog::GetLogger(const char* name)
{
    if (!g_facilityUp || !name)
        return nullptr;
    if (!*name)
        return &log4cpp::Category::getRoot();
    // Looks up without creating: an unknown name gives null, which the logging calls accept and
    // ignore.
    return log4cpp::Category::exists(name);
}

bool CLog::Exist(const char* name)
{
    if (!g_facilityUp)
        return false;
    // A null or empty name stands for the root logger, which exists as long as logging is up.
    if (!name || !*name)
        return true;
    return log4cpp::Category::exists(name) != nullptr;
}

Logger_t CLog::GetRootLogger()
{
    return g_facilityUp ? &log4cpp::Category::getRoot() : nullptr;
}

CLoggerFactory* CLog::GetLoggerFactory()
{
    static CLoggerFactory factory;
    return &factory;
}

bool CLog::ConfigureFromString(const char* propertyText)
{
    return GetLoggerFactory()->ConfigureFromString(propertyText);
}
bool CLog::ConfigureFromFile(const char* fileName)
{
    return GetLoggerFactory()->ConfigureFromFile(fileName);
}

void CLog::ShutDown()
{
    std::lock_guard<std::mutex> lock(FacilityMutex());
    // The exchange lets a repeated call return without shutting log4cpp down twice.
    if (!g_facilityUp.exchange(false))
        return;
    log4cpp::Category::shutdown();
}

bool CLog::IsEnabledFor(Logger_t logger, int priority)
{
    return logger && g_facilityUp && logger->isPriorityEnabled(priority);
}

void CLog::LogV(Logger_t logger, int priority, const char* format, va_list args)
{
    // Tested before formatting, so a disabled message costs no text building.
    if (!IsEnabledFor(logger, priority) || !format)
        return;
    logger->log(priority, FormatDescriptionV(format, args));
}

void CLog::Log(Logger_t logger, int priority, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogV(logger, priority, format, args);
    va_end(args);
}

void CLog::LogText(Logger_t logger, int priority, const char* text)
{
    if (!IsEnabledFor(logger, priority) || !text)
        return;
    // Passing a std::string selects the overload that takes plain text, so percent signs are
    // logged as they are.
    logger->log(priority, std::string(text));
}

} // namespace GENICAM_NAMESPACE
