// Load-time start-up of libKelvaApi: the service registry's four objects, then the logging
// set-up (OpenCV silenced; the "KELVA_API" logger configured unless the host did it already).
#include "ConversionFactory.h"
#include "Image.h"
#include "ImagingServices.h"
#include "ServiceLocator.h"
#include "AntiPattern.h"

#include <Log/CLog.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace Kelva
{

// "logging.properties" in the working directory, else the two built-in lines. The file names
// log4cpp appenders, so it is trusted configuration like any file placed beside the program.
void ConfigureLogDefault()
{
    std::string text;
    std::ifstream file("logging.properties", std::ios::in | std::ios::binary);
    if (file.is_open())
    {
        std::ostringstream content;
        content << file.rdbuf();
        text = content.str().c_str(); // a C string: ends at the first NUL byte
    }
    else
    {
        text = "log4cpp.rootCategory = ERROR\nlog4cpp.category.KELVA_API = NOTSET\n";
    }
    GENICAM_NAMESPACE::CLog::GetLoggerFactory()->ConfigureFromString(text.c_str());
}

class LoggingInitializer
{
public:
    static int NoOpHandler(int, const char*, const char*, const char*, int, void*) { return 0; }

    LoggingInitializer()
    {
        try
        {
            cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
            cv::redirectError(&LoggingInitializer::NoOpHandler, nullptr, nullptr);
            if (!GENICAM_NAMESPACE::CLog::Exist("KELVA_API"))
                ConfigureLogDefault();
        }
        catch (...)
        {
            // Logging is optional; a failure here must not stop the library from loading.
        }
    }
};

class FreeDomainInitializer
{
public:
    FreeDomainInitializer()
    {
        RegisterImagingServices();
        FreeServiceLocator& registry = FreeServiceLocator::Get();
        static std::shared_ptr<ImageFactory> imageFactory =
            std::make_shared<ImageFactory>(registry.Resolve<FormatConversionLookup>());
        if (!registry.IsRegistered<IImageFactory>())
            registry.Register<IImageFactory>(*imageFactory);
    }
};

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer can't see how OpenCV's thread pool (TBB, not instrumented) hands a loop's work
// out and takes it back: it reports that hand-over as races on our memory (a loop's body on the
// caller's stack, read by a pool thread, written again by the caller much later, when the pool
// thread's stack is long gone from its history and no suppression can match it). In a
// ThreadSanitizer build OpenCV's loops run on the calling thread, so every report is about our
// own synchronisation.
class SerialLoopsUnderThreadSanitizer
{
public:
    SerialLoopsUnderThreadSanitizer() { cv::setNumThreads(0); }
};
#endif

namespace
{
#if defined(__SANITIZE_THREAD__)
SerialLoopsUnderThreadSanitizer serialLoops;
#endif
// Registration first, then logging: declared in this order in one file.
FreeDomainInitializer freeDomainInitializer;
LoggingInitializer loggingInitializer;
} // namespace

} // namespace Kelva
