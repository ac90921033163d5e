// The sanitizer this build runs under, if any. Every target of a build shares its flags, so a
// program a test starts runs under the same one as the test. A test that cannot hold under a
// sanitizer (a memory bound its run-time's own memory exceeds) skips there and says why.
#pragma once

namespace kelva::sanitizer
{

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVA_UNDER_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define KELVA_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(KELVA_UNDER_ASAN)
#define KELVA_UNDER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__) && !defined(KELVA_UNDER_TSAN)
#define KELVA_UNDER_TSAN 1
#endif

#if defined(KELVA_UNDER_ASAN)
constexpr const char* name = "AddressSanitizer";
#elif defined(KELVA_UNDER_TSAN)
constexpr const char* name = "ThreadSanitizer";
#else
constexpr const char* name = nullptr; // no sanitizer
#endif

constexpr bool addressSanitizer =
#if defined(KELVA_UNDER_ASAN)
    true;
#else
    false;
#endif

} // namespace kelva::sanitizer
