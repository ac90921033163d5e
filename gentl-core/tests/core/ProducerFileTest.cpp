// The producer file as a consumer sees it: its exports, unloading without GCCloseLib, and the
// trace and log lines that the environment switches on. Each load happens in a forked child so
// the environment is read afresh at load time.
#include "CaptureStderr.h"
#include "GenTL.h"

#include <ChildProcess.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace GenTL;

namespace
{

// Collects the names between a "global:" line and the next "local:" line of the export list. A
// line such as "    GCInitLib;" becomes "GCInitLib". If the list can't be opened the loop never
// runs and the set is empty, which the size check in the export test catches.
std::set<std::string> ExpectedExports()
{
    std::set<std::string> names;
    std::ifstream map(KELVA_EXPORT_LIST);
    std::string line;
    bool global = false;
    while (std::getline(map, line))
    {
        // The marker lines only switch the state, so a name written on the same line as "global:"
        // would not be collected.
        if (line.find("global:") != std::string::npos)
            global = true;
        else if (line.find("local:") != std::string::npos)
            global = false;
        else if (global)
        {
            // Only spaces and semicolons are stripped; a tab or a trailing remark in the list
            // would become part of the name and break the comparison.
            line.erase(std::remove_if(line.begin(), line.end(), [](char c) { return c == ' ' || c == ';'; }),
                       line.end());
            if (!line.empty())
                names.insert(line);
        }
    }
    return names;
}

// The status is the raw value from waitpid, to be taken apart with WIFEXITED and WEXITSTATUS. It
// stays -1 if the pipe can't be made, and on Linux WIFEXITED is false for -1, so the tests stop at
// their first assertion.
struct ChildResult
{
    int status = -1;
    std::string stderrText;
};

// Runs `body` in a child with the given environment; captures its standard error.
ChildResult RunInChild(const std::vector<std::pair<std::string, const char*>>& env,
                       const std::function<int()>& body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    pid_t child = fork();
    if (child == 0)
    {
        close(fds[0]);
        // From here on, whatever the child writes to descriptor 2 goes into the pipe, including
        // output of a library loaded later.
        dup2(fds[1], STDERR_FILENO);
        for (const auto& variable : env)
        {
            // A null value removes the variable, while "" sets it to an empty string. The tests
            // depend on that difference, and removal also keeps settings of the calling shell out
            // of the child.
            if (variable.second)
                setenv(variable.first.c_str(), variable.second, 1);
            else
                unsetenv(variable.first.c_str());
        }
        // _exit skips the exit handlers and static destructors inherited from the test runner and
        // doesn't flush its copied stdio buffers. The result of the body becomes the exit status,
        // of which only the low eight bits survive, so the step codes have to stay below 256.
        _exit(body());
    }
    // The parent has to give up its own write end before reading; otherwise the pipe never reports
    // its end and the loop below would block forever.
    close(fds[1]);
    ChildResult result;
    char chunk[4096];
    ssize_t n;
    // The pipe is drained before waitpid. In the other order a child that logs more than the pipe
    // holds would block in write while the parent waits for it to end.
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0)
        result.stderrText.append(chunk, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(child, &result.status, 0);
    return result;
}

// F must be the function pointer type that belongs to the name, since the cast checks nothing. The
// result is null when the library doesn't export the name.
template <typename F> F Symbol(void* library, const char* name)
{
    return reinterpret_cast<F>(dlsym(library, name));
}

// Loads the producer, makes a few calls of each kind and unloads it without GCCloseLib.
int ConsumerSession()
{
    // RTLD_NOW resolves undefined functions during the load, so a missing one shows up here as
    // code 10 and not in a later call. The session's failure codes run from 10 to 15.
    void* library = dlopen(KELVA_CTI_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return 10;
    auto initLib = Symbol<PGCInitLib>(library, "GCInitLib");
    auto getInfo = Symbol<PGCGetInfo>(library, "GCGetInfo");
    auto tlOpen = Symbol<PTLOpen>(library, "TLOpen");
    auto updateInterfaces = Symbol<PTLUpdateInterfaceList>(library, "TLUpdateInterfaceList");
    auto numInterfaces = Symbol<PTLGetNumInterfaces>(library, "TLGetNumInterfaces");
    auto interfaceID = Symbol<PTLGetInterfaceID>(library, "TLGetInterfaceID");
    auto openInterface = Symbol<PTLOpenInterface>(library, "TLOpenInterface");
    if (!initLib || !getInfo || !tlOpen || !updateInterfaces || !numInterfaces || !interfaceID ||
        !openInterface)
        return 11;
    // The order and number of calls from here on fix the line numbers in the trace test. Each call
    // logs two lines, so GCInitLib gives texts 0 and 1, the vendor query 2 and 3, the path query 4
    // and 5, TLOpen 6 and 7, and the failing TLOpenInterface 14 and 15. Adding a call shifts these
    // positions and changes the expected count of 16.
    if (initLib() != GC_ERR_SUCCESS)
        return 12;
    INFO_DATATYPE type = 0;
    size_t size = 0;
    if (getInfo(TL_INFO_VENDOR, &type, nullptr, &size) != GC_ERR_SUCCESS) // size query
        return 13;
    // The system ID is the producer file's own canonical path.
    char path[4097];
    // realpath writes into a buffer supplied by the caller without knowing its length, so it needs
    // room for PATH_MAX bytes, which is 4096 on Linux.
    char expected[4097];
    // The size is input and output at once: the query above left the vendor length in it, so the
    // buffer's capacity is put back before the next use.
    size = sizeof path;
    if (getInfo(TL_INFO_PATHNAME, &type, path, &size) != GC_ERR_SUCCESS ||
        !realpath(KELVA_CTI_PATH, expected) || std::string(path) != expected)
        return 15;
    TL_HANDLE system = nullptr;
    if (tlOpen(&system) != GC_ERR_SUCCESS)
        return 14;
    // Results are not checked from here to the end; the trace test reads them from the logged
    // lines. A code of 0 therefore says only that the earlier steps passed and the unload
    // returned.
    updateInterfaces(system, nullptr, 0);
    uint32_t count = 0;
    numInterfaces(system, &count);
    char id[64];
    size = sizeof id;
    interfaceID(system, 0, id, &size);
    IF_HANDLE iface = nullptr;
    openInterface(system, "no such interface", &iface); // a failure for the TLErr line
    // The system handle is still open and the library still initialised at this point, which is
    // the situation the unload test is about.
    dlclose(library);
    return 0;
}

// Loads the producer and walks to the first camera's stream: three numbered frames must arrive
// through the new-buffer event. Answers 0, or the number of the step that failed.
int StreamingSession()
{
    // Codes 30 to 40 belong to this session and don't overlap with those of ConsumerSession or the
    // reload test.
    void* library = dlopen(KELVA_CTI_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return 30;
// Declares a local variable with the name of the exported function, typed by the GenTL typedef
// with a leading P. KELVA_SYMBOL(TLOpen) becomes auto TLOpen = Symbol<PTLOpen>(library, "TLOpen"),
// so the calls below read like direct calls but go through the loaded library.
#define KELVA_SYMBOL(name) auto name = Symbol<P##name>(library, #name)
    KELVA_SYMBOL(GCInitLib);
    KELVA_SYMBOL(GCCloseLib);
    KELVA_SYMBOL(TLOpen);
    KELVA_SYMBOL(TLUpdateInterfaceList);
    KELVA_SYMBOL(TLGetInterfaceID);
    KELVA_SYMBOL(TLOpenInterface);
    KELVA_SYMBOL(IFUpdateDeviceList);
    KELVA_SYMBOL(IFGetDeviceID);
    KELVA_SYMBOL(IFOpenDevice);
    KELVA_SYMBOL(DevGetDataStreamID);
    KELVA_SYMBOL(DevOpenDataStream);
    KELVA_SYMBOL(DSAllocAndAnnounceBuffer);
    KELVA_SYMBOL(DSQueueBuffer);
    KELVA_SYMBOL(GCRegisterEvent);
    KELVA_SYMBOL(DSStartAcquisition);
    KELVA_SYMBOL(EventGetData);
    KELVA_SYMBOL(DSGetBufferInfo);
    KELVA_SYMBOL(DSStopAcquisition);
#undef KELVA_SYMBOL
    if (!GCInitLib || !GCCloseLib || !TLOpen || !TLUpdateInterfaceList || !TLGetInterfaceID ||
        !TLOpenInterface || !IFUpdateDeviceList || !IFGetDeviceID || !IFOpenDevice || !DevGetDataStreamID ||
        !DevOpenDataStream || !DSAllocAndAnnounceBuffer || !DSQueueBuffer || !GCRegisterEvent ||
        !DSStartAcquisition || !EventGetData || !DSGetBufferInfo || !DSStopAcquisition)
        return 31;
    // One buffer serves for the interface, device and stream IDs in turn; each ID is used to open
    // its object before the next one overwrites it.
    char id[128];
    size_t size = sizeof id;
    TL_HANDLE system = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    DS_HANDLE stream = nullptr;
    // The || chain stops at the first failure, so a handle is used only after the call that fills
    // it has succeeded.
    if (GCInitLib() != GC_ERR_SUCCESS || TLOpen(&system) != GC_ERR_SUCCESS ||
        TLUpdateInterfaceList(system, nullptr, 100) != GC_ERR_SUCCESS ||
        TLGetInterfaceID(system, 0, id, &size) != GC_ERR_SUCCESS ||
        TLOpenInterface(system, id, &iface) != GC_ERR_SUCCESS)
        return 32;
    // Without this reset the size would still be that of the interface ID, for example 11 for
    // "FK_ITF_fk0" with its terminator, and a longer device ID would not fit.
    size = sizeof id;
    if (IFUpdateDeviceList(iface, nullptr, 100) != GC_ERR_SUCCESS ||
        IFGetDeviceID(iface, 0, id, &size) != GC_ERR_SUCCESS ||
        IFOpenDevice(iface, id, DEVICE_ACCESS_CONTROL, &device) != GC_ERR_SUCCESS)
        return 33;
    size = sizeof id;
    if (DevGetDataStreamID(device, 0, id, &size) != GC_ERR_SUCCESS ||
        DevOpenDataStream(device, id, &stream) != GC_ERR_SUCCESS)
        return 34;
    // The buffers are queued before the start and not queued again in the frame loop, so three
    // frames need three buffers; the fourth is a spare.
    for (int i = 0; i < 4; ++i)
    {
        BUFFER_HANDLE buffer = nullptr;
        if (DSAllocAndAnnounceBuffer(stream, 64, nullptr, &buffer) != GC_ERR_SUCCESS ||
            DSQueueBuffer(stream, buffer) != GC_ERR_SUCCESS)
            return 35;
    }
    EVENT_HANDLE event = nullptr;
    // The event is registered before acquisition starts, so the first frame can't arrive while
    // nobody is listening. The 3 limits the acquisition to the number of frames that the loop
    // fetches.
    if (GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event) != GC_ERR_SUCCESS ||
        DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, 3) != GC_ERR_SUCCESS)
        return 36;
    uint64_t previous = 0;
    for (int i = 0; i < 3; ++i)
    {
        S_EVENT_NEW_BUFFER record{};
        size = sizeof record;
        // The wait is limited to 5000 ms per frame, so a stalled stream ends with code 37 and
        // doesn't hang the test run.
        if (EventGetData(event, &record, &size, 5000) != GC_ERR_SUCCESS)
            return 37;
        uint64_t frame = 0;
        INFO_DATATYPE type = 0;
        size = sizeof frame;
        if (DSGetBufferInfo(stream, record.BufferHandle, BUFFER_INFO_FRAMEID, &type, &frame, &size) !=
            GC_ERR_SUCCESS)
            return 38;
        // As the previous number starts at 0, the first frame must be numbered 1 or higher. Gaps
        // are accepted: 1, 3, 4 passes, while 1, 1 or 2, 1 fails.
        if (frame <= previous)
            return 39; // frames arrive numbered and in order
        previous = frame;
    }
    DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT);
    // The stream, device, interface and system are left open on purpose of this step: GCCloseLib
    // must succeed even then.
    return GCCloseLib() == GC_ERR_SUCCESS ? 0 : 40;
}

// Keeps the lines that begin with the channel name, in their logged order. A line shorter than the
// name simply compares unequal, and a message that ran over several lines would keep only its
// first.
std::vector<std::string> Lines(const std::string& text, const std::string& channel)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, channel.size(), channel) == 0)
            lines.push_back(line);
    return lines;
}

std::string TextOf(const std::string& line)
{
    return StripLogPrefix(line);
}

} // namespace

TEST(ProducerFile, ExportsExactlyTheGenTLFunctions)
{
    const std::set<std::string> expected = ExpectedExports();
    // Guards against a list that was missing or misread, since two empty sets would compare equal
    // below. The number has to change together with the export list.
    ASSERT_EQ(expected.size(), 57u);
    // The dynamic symbol table is what a consumer can reach, and --defined-only leaves out the
    // functions that the producer itself imports.
    const kelva::child_process::ProgramRun nm =
        kelva::child_process::RunProgram({"/usr/bin/nm", "-D", "--defined-only", KELVA_CTI_PATH});
    ASSERT_EQ(nm.status, 0) << nm.err;
    std::set<std::string> exported;
    std::istringstream lines(nm.out);
    for (std::string line; std::getline(lines, line);)
    {
        std::istringstream fields(line);
        std::string address, kind, name;
        // The symbol kind is read but not judged, so an exported variable counts as an extra name
        // just like a function.
        if (fields >> address >> kind >> name)
            exported.insert(name);
    }
    EXPECT_EQ(exported, expected);
}

TEST(ProducerFile, ConsumerReceivesFramesFromTheTestTransport)
{
    ChildResult result = RunInChild(
        {{"KELVA_GENTL_LOG_ENABLED", nullptr}, {"KELVA_GENTL_LOG_LEVEL", nullptr}}, StreamingSession);
    // WEXITSTATUS means something only after a normal exit, hence the assertion on WIFEXITED
    // first; a crash is reported with its signal.
    ASSERT_TRUE(WIFEXITED(result.status)) << "child ended by signal " << WTERMSIG(result.status);
    EXPECT_EQ(WEXITSTATUS(result.status), 0) << "failed step (see StreamingSession)";
}

TEST(ProducerFile, UnloadWithoutCloseLibDoesNotCrash)
{
    ChildResult result =
        RunInChild({{"KELVA_GENTL_LOG_ENABLED", nullptr}, {"KELVA_GENTL_LOG_LEVEL", nullptr}},
                   []
                   {
                       int code = ConsumerSession();
                       if (code != 0)
                           return code;
                       // Load again: the library is still initialised from the first session.
                       void* again = dlopen(KELVA_CTI_PATH, RTLD_NOW | RTLD_LOCAL);
                       if (!again)
                           return 20;
                       auto initLib = Symbol<PGCInitLib>(again, "GCInitLib");
                       // The in-use answer shows that the initialised state outlived dlclose. A
                       // fresh start would return success and end here as 21.
                       return initLib() == GC_ERR_RESOURCE_IN_USE ? 0 : 21;
                   });
    ASSERT_TRUE(WIFEXITED(result.status)) << "child ended by signal " << WTERMSIG(result.status);
    EXPECT_EQ(WEXITSTATUS(result.status), 0);
    EXPECT_EQ(result.stderrText, "") << "nothing is logged without a threshold";
}

TEST(ProducerFile, TraceLinesWithLevelFour)
{
    ChildResult result =
        RunInChild({{"KELVA_GENTL_LOG_ENABLED", ""}, {"KELVA_GENTL_LOG_LEVEL", "4"}}, ConsumerSession);
    ASSERT_TRUE(WIFEXITED(result.status));
    ASSERT_EQ(WEXITSTATUS(result.status), 0);

    const std::vector<std::string> calls = Lines(result.stderrText, "TLCall");
    std::vector<std::string> texts;
    for (const auto& line : calls)
    {
        // The prefix has fixed columns: 12 characters for the channel and 8 for the level, 20 in
        // all.
        EXPECT_EQ(line.substr(0, 20), "TLCall      Info    ") << line;
        texts.push_back(TextOf(line));
    }
    // Stops the test before texts[15] is read from a shorter list.
    ASSERT_GE(texts.size(), 16u) << result.stderrText;
    EXPECT_EQ(texts[0], "Called GCInitLib ()");
    EXPECT_EQ(texts[1], "...returned 0 [GC_ERR_SUCCESS]");
    // Addresses differ from run to run, so each %p stands for some pointer, while the literal 0
    // demands that the null buffer is logged as 0.
    EXPECT_TRUE(MatchesWithPointers(
        texts[2], "Called GCGetInfo (iInfoCmd=1 [TL_INFO_VENDOR], piType=%p, pBuffer=0, piSize=%p [0])"))
        << texts[2];
    // The size of 11 is the ten characters of "FakeVendor" plus the terminator.
    EXPECT_EQ(texts[3],
              "...returned 0 [GC_ERR_SUCCESS], *piType=1 [INFO_DATATYPE_STRING], *pBuffer={ null }, "
              "*piSize=11");
    EXPECT_TRUE(MatchesWithPointers(texts[6], "Called TLOpen (phTL=%p)")) << texts[6];
    EXPECT_TRUE(MatchesWithPointers(texts[7], "...returned 0 [GC_ERR_SUCCESS], *phTL=%p")) << texts[7];
    EXPECT_TRUE(MatchesWithPointers(texts[11], "...returned 0 [GC_ERR_SUCCESS], *piNumIfaces=1"))
        << texts[11];
    EXPECT_TRUE(MatchesWithPointers(texts[13],
                                    "...returned 0 [GC_ERR_SUCCESS], *sInterfaceID=FK_ITF_fk0, *piSize=11"))
        << texts[13];
    EXPECT_TRUE(MatchesWithPointers(
        texts[14], "Called TLOpenInterface (hTL=%p, *sIfaceID=no such interface, phIface=%p)"))
        << texts[14];
    EXPECT_TRUE(MatchesWithPointers(texts[15], "...returned -1007 [GC_ERR_INVALID_ID], *phIface=0"))
        << texts[15];

    // The recorded failure comes between the call and its result, as a TLErr line.
    const std::vector<std::string> errors = Lines(result.stderrText, "TLErr");
    // The unknown interface name is the only failure that the session provokes, so a second line
    // here would mean that another call went wrong.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].substr(0, 20), "TLErr       Error   ");
    EXPECT_EQ(TextOf(errors[0]), "GenTL interface call failure: GC_ERR_INVALID_ID, ItfOpen: invalid "
                                 "interface ID, no such interface exists");
    const std::vector<std::string> pool = Lines(result.stderrText, "HPool");
    ASSERT_FALSE(pool.empty());
    EXPECT_EQ(TextOf(pool[0]), "Handle added to the pool: FK_SYSTEM");
    const std::vector<std::string> library = Lines(result.stderrText, "Library");
    ASSERT_EQ(library.size(), 1u);
    EXPECT_EQ(TextOf(library[0]),
              "Initializing the GenTL Producer: FakeVendor Fake Producer 0.0.1 (GenTL Core version 2.0)");
}

TEST(ProducerFile, ThresholdFromTheEnvironment)
{
    struct Case
    {
        const char* level;
        const char* tracing; // null: variable unset
        size_t callLines;
        size_t errorLines;
    };
    // Call lines need both the tracing variable, which may be empty, and a level that admits Info;
    // error lines need only the level. "0x6" and "06" must therefore behave like a number of at
    // least 4, "3" admits errors but no calls, and a negative, unreadable or unset level logs
    // neither. The 16 is two lines for each of the eight calls in ConsumerSession.
    const Case cases[] = {
        {"0x6", "", 16, 1}, {"06", "", 16, 1},    {"3", "", 0, 1},     {"-1", "", 0, 0},
        {"abc", "", 0, 0},  {"4", nullptr, 0, 1}, {nullptr, "", 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("level ") + (c.level ? c.level : "(unset)") +
                     (c.tracing ? ", tracing" : ", no tracing"));
        ChildResult result = RunInChild(
            {{"KELVA_GENTL_LOG_ENABLED", c.tracing}, {"KELVA_GENTL_LOG_LEVEL", c.level}}, ConsumerSession);
        ASSERT_TRUE(WIFEXITED(result.status));
        ASSERT_EQ(WEXITSTATUS(result.status), 0);
        EXPECT_EQ(Lines(result.stderrText, "TLCall").size(), c.callLines);
        EXPECT_EQ(Lines(result.stderrText, "TLErr").size(), c.errorLines);
    }
}
