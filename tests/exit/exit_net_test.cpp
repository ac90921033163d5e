// Programs that end with a camera open (exit() with the device open, no close, no dispose, an
// uncaught Python exception, the producer file unloaded without GCCloseLib, a node callback on
// another thread still disposing of the device) end with the status they chose, their output
// flushed, and leave the camera free: a second program opens it at once. The simulator's
// heartbeat time-out is far longer than the test, so a camera still held by the ended program
// would refuse the second open.
#include "TestBed.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using namespace kelva::testbed;

enum class Face
{
    Cti,
    C,
    Python,
};

struct ExitCase
{
    const char* name;
    Face face;
    const char* mode;
    const char* status; // what the program is told
    int expected;       // the status it must end with
    // Printed by a node callback that still runs when the program leaves: the exit waits for
    // the dispose it deferred, so for the callback too.
    const char* printedBeforeTheEnd = nullptr;
};

const ExitCase kCases[] = {
    {"CtiOpen", Face::Cti, "open", "3", 3},
    {"CtiStreaming", Face::Cti, "stream", "3", 3},
    {"CtiUnloadedWithoutCloseLib", Face::Cti, "unload", "4", 4},
    {"CtiAfterAForkedChildExited", Face::Cti, "fork", "6", 6},
    {"COpen", Face::C, "open", "3", 3},
    {"CStreaming", Face::C, "stream", "5", 5},
    {"CWhileANodeCallbackDisposes", Face::C, "dispose", "7", 7, "the callback returned"},
    // the callback disposes of the system too: the exit disposes of each once
    {"CWhileANodeCallbackDisposesTheSystem", Face::C, "dispose-system", "7", 7, "the callback returned"},
    {"PythonOpen", Face::Python, "open", "3", 3},
    {"PythonStreaming", Face::Python, "stream", "3", 3},
    {"PythonUncaughtException", Face::Python, "open", "raise", 1},
    {"PythonWhileANodeCallbackDisposes", Face::Python, "dispose", "3", 3, "the callback returned"},
};

void PrintTo(const ExitCase& c, std::ostream* out)
{
    *out << c.name;
}

// The programs leave the library's objects behind on purpose: in sanitizer builds their leak
// report is not a finding (and would change their exit status).
std::vector<std::string> Environment()
{
    const char* options = std::getenv("ASAN_OPTIONS");
    return {"env", std::string("ASAN_OPTIONS=") + (options && *options ? std::string(options) + ":" : "") +
                       "detect_leaks=0"};
}

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// The program's command line; empty when its face is not built.
std::vector<std::string> Command(const ExitCase& c, const Camera& camera)
{
    switch (c.face)
    {
    case Face::Cti:
        return Joined(Environment(), {KELVA_CTI_EXIT_PROGRAM, KELVA_CTI_PATH, camera.hostInterface, c.mode, c.status});
    case Face::C:
#ifdef KELVA_C_EXIT_PROGRAM
        return Joined(Environment(), {KELVA_C_EXIT_PROGRAM, camera.mac, c.mode, c.status});
#else
        break;
#endif
    case Face::Python:
#ifdef KELVA_PY_EXIT_PROGRAM
        return Joined(Environment(), {
#ifdef KELVA_ASAN_RUNTIME
                                         "LD_PRELOAD=" KELVA_ASAN_RUNTIME, // the interpreter is not instrumented
#endif
                                         "PYTHONUSERBASE=" KELVA_PYTHON_USER_BASE,
                                         "PYTHONDONTWRITEBYTECODE=1",
                                         KELVA_PYTHON, KELVA_PY_EXIT_PROGRAM, camera.mac, c.mode, c.status});
#else
        break;
#endif
    }
    return {};
}

class ExitWithCameraOpen : public ::testing::TestWithParam<ExitCase>
{
};

TEST_P(ExitWithCameraOpen, EndsWithItsStatusAndFreesTheCamera)
{
    const ExitCase& c = GetParam();
    TestBed bed;
    CameraOptions options;
    options.simulatorArgs = {"--width", "64", "--height", "48", "--heartbeat-timeout", "600000"};
    const Camera& camera = bed.addCamera(options);
    const std::vector<std::string> command = Command(c, camera);
    if (command.empty())
        GTEST_SKIP() << "this face is not built";

    std::string output;
    const int status = TestBed::run(command, &output);
    EXPECT_EQ(c.expected, status) << output;
    EXPECT_NE(std::string::npos, output.find(std::string("camera open (") + c.mode + ")")) << output;
    EXPECT_EQ(std::string::npos, output.find("terminate called")) << output;
    if (c.printedBeforeTheEnd)
    {
        EXPECT_NE(std::string::npos, output.find(c.printedBeforeTheEnd)) << output;
    }

    std::string second;
    EXPECT_EQ(0, TestBed::run(Joined(Environment(), {KELVA_CTI_EXIT_PROGRAM, KELVA_CTI_PATH, camera.hostInterface,
                                                     "reopen", "0"}),
                              &second))
        << "the camera stayed held by the ended program: " << second;
}

INSTANTIATE_TEST_SUITE_P(Faces, ExitWithCameraOpen, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

} // namespace
