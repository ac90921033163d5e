// ThreadSanitizer cannot see how OpenCV's thread pool (TBB, not instrumented) hands a loop's work
// out and takes it back: it reports that hand-over as races on our memory, and the reports alone
// keep a test past its time. Under it the tests run OpenCV's loops on the calling thread, as the
// camera API's own ThreadSanitizer build does, so every report is about the library itself.
#include <opencv2/core.hpp>

#if defined(__SANITIZE_THREAD__)
#define KELVA_SERIAL_LOOPS
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELVA_SERIAL_LOOPS
#endif
#endif

#if defined(KELVA_SERIAL_LOOPS)
namespace
{
const bool serialLoops = (cv::setNumThreads(0), true);
} // namespace
#endif
