// How the tests start programs: a program that can't be started is named as such, with the
// reason, and a program run as another user is reachable for that user even when the build lies
// below a folder only root may enter.
#include <ChildProcess.h>

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace
{

using namespace kelva::child_process;

const char* const noUnprivilegedUser = "This system has no user \"nobody\": the cases run as an unprivileged "
                                       "user can't run here";

// A build as it lies below a folder no other user may enter: the program and the libraries it
// loads copied into a private folder (mode 0700, root's), found there through LD_LIBRARY_PATH
// while this object lives.
struct HiddenBuild
{
    HiddenBuild() : folder("hidden-build")
    {
        for (const std::string& library : LoadedLibraries(LANWRIGHT_PATH))
            if (library.find("/lib/x86_64-linux-gnu/") == std::string::npos)
                folder.Copy(library);
        program = folder.Copy(LANWRIGHT_PATH);
        const char* before = std::getenv("LD_LIBRARY_PATH");
        if (before != nullptr)
            saved = before;
        setenv("LD_LIBRARY_PATH", folder.path().c_str(), 1);
    }
    ~HiddenBuild()
    {
        if (saved)
            setenv("LD_LIBRARY_PATH", saved->c_str(), 1);
        else
            unsetenv("LD_LIBRARY_PATH");
    }
    PrivateFolder folder;
    std::string program;
    std::optional<std::string> saved;
};

TEST(ChildProcess, AProgramThatCannotBeStartedIsNamedWithTheReason)
{
    const PrivateFolder folder("not-a-program");
    const std::string text = folder.path() + "/notes.txt";
    std::ofstream(text) << "not a program\n";
    ASSERT_EQ(0, chmod(text.c_str(), 0644));
    struct Case
    {
        std::string program;
        std::string reason;
    };
    const Case cases[] = {
        {folder.path() + "/missing", "executing " + folder.path() + "/missing failed: No such file or directory"},
        {text, "executing " + text + " failed: Permission denied"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.program);
        ProgramRun run;
        EXPECT_NONFATAL_FAILURE(run = RunProgram({c.program}), "The program could not be started");
        EXPECT_EQ(127, run.status);
        EXPECT_EQ(c.reason, run.startFailure);
        EXPECT_EQ("", run.out);
    }
    // A program that starts and fails is not a start failure.
    const ProgramRun failed = RunProgram({"/bin/false"});
    EXPECT_EQ(1, failed.status);
    EXPECT_EQ("", failed.startFailure);
}

TEST(ChildProcess, AnotherUserRunsACopyOfAProgramBelowAFolderOnlyRootMayEnter)
{
    const std::optional<SystemUser> user = FindUser("nobody");
    if (!user)
        GTEST_SKIP() << noUnprivilegedUser;
    const HiddenBuild build;
    RunOptions asUser;
    asUser.uid = int(user->uid);
    asUser.gid = int(user->gid);

    // As it lies, the user can't even start it: said so, not taken for the program's answer.
    ProgramRun run;
    EXPECT_NONFATAL_FAILURE(run = RunProgram({build.program, "--help"}, asUser), "Permission denied");
    EXPECT_EQ(127, run.status);
    EXPECT_EQ("executing " + build.program + " failed: Permission denied", run.startFailure);

    // Its copy for the user runs, with every library it loads from the hidden build copied too.
    const std::vector<std::string> hidden = UnreadableFor(*user, LoadedLibraries(build.program));
    EXPECT_FALSE(hidden.empty()) << "the libraries of the hidden build should be out of the user's reach";
    const ProgramForUser copy(build.program, *user);
    EXPECT_TRUE(UnreadableFor(*user, {copy.path()}).empty());
    run = RunProgram({copy.path(), "--help"}, copy.Options());
    EXPECT_EQ("", run.startFailure);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("SUBCOMMAND")) << run.out;
}

// The build's run paths are relative to each program ($ORIGIN): a copy elsewhere no longer finds
// the libraries beside the original, readable or not, so those are copied with it.
TEST(ChildProcess, AnotherUserRunsACopyOfAProgramWhoseRunPathIsRelative)
{
    const std::optional<SystemUser> user = FindUser("nobody");
    if (!user)
        GTEST_SKIP() << noUnprivilegedUser;
    const ProgramForUser copy(LANWRIGHT_PATH, *user);
    size_t missing = 0;
    for (const auto& library : TracedLibraries(copy.path()))
        missing += library.second.empty() ? 1 : 0;
    EXPECT_NE(0u, missing) << "the copy alone should not find the build's libraries";
    const ProgramRun run = RunProgram({copy.path(), "--help"}, copy.Options());
    EXPECT_EQ("", run.startFailure);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("SUBCOMMAND")) << run.out;
}

} // namespace
