// Logging start-up: the built-in configuration and a "logging.properties" in the working
// directory.
#include "AntiPattern.h"

#include <Log/CLog.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{

using GENICAM_NAMESPACE::CLog;

// Moves the whole process into a fresh temporary directory for the object's lifetime. The working
// directory is process-wide, so nested instances must end in reverse order.
class WorkingDirectory
{
public:
    WorkingDirectory()
    {
        // mkdtemp overwrites the six X characters in place, so this must be a writable array.
        char pattern[] = "/tmp/kelva-api-startup-XXXXXX";
        path = mkdtemp(pattern);
        char current[4096];
        // Must be read before chdir, or the destructor would have no way back.
        previous = getcwd(current, sizeof current);
        EXPECT_EQ(0, chdir(path.c_str()));
    }
    ~WorkingDirectory()
    {
        // Leave the directory before deleting it, so later tests do not run in a removed one.
        EXPECT_EQ(0, chdir(previous.c_str()));
        std::error_code ignored;
        // The error_code overload reports failures without throwing, which matters in a
        // destructor.
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
    std::string previous;
};

TEST(Startup, BuiltInConfigurationPassesErrorsOnly)
{
    WorkingDirectory dir; // no logging.properties here
    Kelva::ConfigureLogDefault();
    GENICAM_NAMESPACE::Logger_t logger = CLog::GetLogger("KELVA_API");
    ASSERT_NE(nullptr, logger);
    EXPECT_TRUE(CLog::IsEnabledFor(logger, GENICAM_NAMESPACE::LogPriorityError));
    EXPECT_FALSE(CLog::IsEnabledFor(logger, GENICAM_NAMESPACE::LogPriorityWarning));
    EXPECT_FALSE(CLog::IsEnabledFor(logger, GENICAM_NAMESPACE::LogPriorityDebug));
}

TEST(Startup, APropertiesFileInTheWorkingDirectoryConfiguresTheLogger)
{
    WorkingDirectory dir;
    const std::string logFile = dir.path + "/api.log";
    {
        // The inner scope closes the stream, so the text is flushed to disk before the
        // configuration call.
        std::ofstream properties("logging.properties");
        properties << "log4cpp.rootCategory = ERROR\n"
                      "log4cpp.category.KELVA_API = DEBUG, file\n"
                      "log4cpp.appender.file = org.apache.log4j.FileAppender\n"
                      "log4cpp.appender.file.fileName = " << logFile << "\n"
                      "log4cpp.appender.file.layout = org.apache.log4j.BasicLayout\n";
    }
    Kelva::ConfigureLogDefault();
    GENICAM_NAMESPACE::Logger_t logger = CLog::GetLogger("KELVA_API");
    ASSERT_NE(nullptr, logger);
    // The built-in configuration refuses Debug, so a pass here shows that the file took effect.
    ASSERT_TRUE(CLog::IsEnabledFor(logger, GENICAM_NAMESPACE::LogPriorityDebug));
    CLog::Log(logger, GENICAM_NAMESPACE::LogPriorityDebug, "Device %s: Image acquired.", "SN1");
    std::ifstream written(logFile);
    std::stringstream content;
    content << written.rdbuf();
    // A substring search tolerates whatever the layout puts around the message.
    EXPECT_NE(std::string::npos, content.str().find("Device SN1: Image acquired.")) << content.str();
    // Back to the built-in lines for the other tests.
    ASSERT_EQ(0, unlink("logging.properties"));
    // Runs after the unlink and while dir still exists, so this call finds no properties file.
    Kelva::ConfigureLogDefault();
}

} // namespace
