// What the C API's camera launchers share: the bed's small camera, and a C test function run in a
// forked child (a crash or a hang ends the child, not the launcher).
#pragma once

#include "TestBed.h"

#include <ChildProcess.h>

#include <functional>
#include <string>

namespace kelva::ctest
{

inline kelva::testbed::CameraOptions Small()
{
    kelva::testbed::CameraOptions options;
    options.simulatorArgs = {"--width", "320", "--height", "240"};
    return options;
}

// The function's reason, or how the child ended; empty when it passed.
inline std::string InChild(const std::function<int(char*, size_t)>& body)
{
    return kelva::child_process::InForkedChild(
        [&]
        {
            char why[2048] = "";
            if (body(why, sizeof why) == 0)
                return std::string();
            return std::string(why[0] != '\0' ? why : "failed without a reason");
        },
        240);
}

} // namespace kelva::ctest
