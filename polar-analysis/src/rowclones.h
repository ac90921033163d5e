// Row kernels built for AVX-512 and AVX2 as well as the baseline, picked at run time. Clang
// clones no templates: a template body is written KELVA_ROW_BODY and each element type gets a
// plain cloned function around it. They use
// IEEE operations only (no contraction, no approximations), so every build gives the same bits.
// Not under ThreadSanitizer: the loader runs the clones' resolver before the sanitizer's
// runtime is up, and the program dies.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define KELVA_ROW_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELVA_ROW_CLONES
#endif
#endif
#ifndef KELVA_ROW_CLONES
#define KELVA_ROW_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#endif

#define KELVA_ROW_BODY inline __attribute__((always_inline))
