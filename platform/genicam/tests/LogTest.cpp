/*
 * Drives the logger through one full life: configure from property text, write, shut down, then
 * read the log file back. Loggers exist only between configuration and shutdown, and that state is
 * shared by the process, so the order of the steps matters. A second test checks that unusable
 * configurations are refused by returning false.
 */
#include <Log/CLog.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace GENICAM_NAMESPACE;

TEST(CLog, ConfiguresFromPropertyTextLogsAndShutsDown)
{
    char path[] = "/tmp/kelva-clog-XXXXXX";
    // Only the unique name is needed, since the appender opens the file itself.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The root level is ERROR, so the debug line gets through only because KELVA_TEST sets its own
    // level to DEBUG.
    std::string config = std::string("log4cpp.rootCategory=ERROR\n"
                                     "log4cpp.category.KELVA_TEST=DEBUG, file\n"
                                     "log4cpp.appender.file=org.apache.log4j.FileAppender\n"
                                     "log4cpp.appender.file.fileName=") +
                         path +
                         "\n"
                         "log4cpp.appender.file.layout=org.apache.log4j.PatternLayout\n"
                         "log4cpp.appender.file.layout.ConversionPattern=%p %m%n\n";
    EXPECT_FALSE(CLog::Exist("KELVA_TEST"));
    EXPECT_EQ(CLog::GetLogger("KELVA_TEST"), nullptr);
    ASSERT_TRUE(CLog::GetLoggerFactory()->ConfigureFromString(config.c_str()));
    EXPECT_TRUE(CLog::Exist("KELVA_TEST"));
    EXPECT_TRUE(CLog::Exist(""));
    Logger_t logger = CLog::GetLogger("KELVA_TEST");
    ASSERT_NE(logger, nullptr);
    CLog::Log(logger, LogPriorityError, "Device %s: %d", "cam", 7);
    GCLOGDEBUG(logger, "debug line");
    // LogText takes no arguments, so the percent signs must reach the file untouched.
    CLog::LogText(logger, LogPriorityWarning, "100% literal %s");
    CLog::ShutDown();
    EXPECT_FALSE(CLog::Exist(""));
    EXPECT_EQ(CLog::GetLogger("KELVA_TEST"), nullptr);
    CLog::Log(nullptr, LogPriorityError, "ignored");
    // A logger looked up before the shutdown stays safe to use; it no longer writes.
    CLog::Log(logger, LogPriorityError, "after shutdown");
    EXPECT_FALSE(CLog::IsEnabledFor(logger, LogPriorityError));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    unlink(path);
    // The pattern writes the priority, a space and the message.
    EXPECT_NE(text.str().find("ERROR Device cam: 7"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("DEBUG debug line"), std::string::npos);
    EXPECT_NE(text.str().find("WARN 100% literal %s"), std::string::npos);
    EXPECT_EQ(text.str().find("after shutdown"), std::string::npos);
}

TEST(CLog, BadConfigurationIsRefused)
{
    EXPECT_FALSE(CLog::ConfigureFromString(nullptr));
    EXPECT_FALSE(CLog::ConfigureFromFile("/nonexistent/logging.properties"));
}
