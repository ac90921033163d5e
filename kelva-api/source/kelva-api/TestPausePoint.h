// A seam for the tests of ends: a dispose calls kelva_test_pause_point once its modules are closed
// and before it frees the node maps it retired, so that a test can make calls at that moment every
// time. Only a program that defines the function (and exports it) is called; the library defines
// none, and without a definition the weak reference is null and nothing happens.
#pragma once

extern "C" void kelva_test_pause_point(const char* where) __attribute__((weak, visibility("default")));

namespace Kelva
{

inline void TestPausePoint(const char* where)
{
    if (kelva_test_pause_point)
        kelva_test_pause_point(where);
}

} // namespace Kelva
