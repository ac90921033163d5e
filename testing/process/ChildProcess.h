// Programs a test starts: always with their arguments (execve or posix_spawn, never a shell
// command line), their exit status and output collected, and a start that failed reported with
// its reason instead of looking like a program that answered wrongly. Also copies of a program,
// or of a library to preload, placed where another user or the dynamic loader can take them, so
// a test passes from a build below a folder only root may enter, or one whose path holds a space.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kelva::child_process
{

struct ProgramRun
{
    int status = -1; // exit status; 128 + signal when killed
    std::string out;
    std::string err;
    long maxResidentKiB = 0; // the program's peak memory (resident set)
    bool hung = false;       // still running at the limit, and killed
    // Why the program never ran (the change of user or the exec failed); empty when it started.
    std::string startFailure;
};

struct RunOptions
{
    // Kill the program if it is still running after this long (0: never). Only a guard that
    // turns a hang into a failure instead of a stuck test; no test relies on a program's speed.
    int limitSeconds = 0;
    // Run as this user and group instead of root (-1: as the test runs).
    int uid = -1;
    int gid = -1;
    std::vector<std::pair<std::string, std::string>> environment; // set in the program's environment
};

// A user of the system, by name; empty when the system has none of that name.
struct SystemUser
{
    uid_t uid;
    gid_t gid;
};

inline std::optional<SystemUser> FindUser(const char* name)
{
    const passwd* entry = getpwnam(name);
    if (entry == nullptr)
        return std::nullopt;
    return SystemUser{entry->pw_uid, entry->pw_gid};
}

namespace detail
{

// What the child tells the parent when it can't become the program: the step and its errno.
struct StartReport
{
    int step; // 0 the groups, 1 the group, 2 the user, 3 the exec
    int error;
};

inline std::string Describe(const StartReport& report, const std::string& program)
{
    const char* steps[] = {"dropping the supplementary groups", "changing the group", "changing the user"};
    const std::string step = report.step >= 0 && report.step < 3 ? steps[report.step] : "executing " + program;
    return step + " failed: " + std::strerror(report.error);
}

inline std::vector<std::string> Environment(const std::vector<std::pair<std::string, std::string>>& settings)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& setting : settings)
            replaced = replaced || entry.compare(0, setting.first.size() + 1, setting.first + "=") == 0;
        if (!replaced)
            environment.push_back(entry);
    }
    for (const auto& [name, value] : settings)
        environment.push_back(name + "=" + value);
    return environment;
}

inline std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace detail

// Runs a program as a user would (no shell, standard input from /dev/null) and collects its exit
// status, standard output and standard error. A program that could not be started fails the
// test here, with the reason, and its run carries it in startFailure.
inline ProgramRun RunProgram(const std::vector<std::string>& argv, const RunOptions& options = {})
{
    int outPipe[2], errPipe[2], reportPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 || pipe2(reportPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Made before the fork: the child only calls what is safe after it.
    std::vector<std::string> environment = detail::Environment(options.environment);
    std::vector<char*> envp = detail::Pointers(environment);
    std::vector<std::string> arguments = argv;
    std::vector<char*> args = detail::Pointers(arguments);
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
    {
        const auto fail = [&](int step, int status)
        {
            const detail::StartReport report{step, errno};
            (void)!write(reportPipe[1], &report, sizeof report);
            _exit(status);
        };
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        if (options.gid >= 0 && setgroups(0, nullptr) != 0)
            fail(0, 126);
        if (options.gid >= 0 && setgid(gid_t(options.gid)) != 0)
            fail(1, 126);
        if (options.uid >= 0 && setuid(uid_t(options.uid)) != 0)
            fail(2, 126);
        execve(args[0], args.data(), envp.data());
        fail(3, 127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    close(reportPipe[1]);
    ProgramRun run;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.limitSeconds);
    while (open > 0)
    {
        int wait = -1;
        if (options.limitSeconds > 0 && !run.hung)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
            {
                run.hung = true;
                kill(pid, SIGKILL);
            }
            else
                wait = int(left.count()) + 1;
        }
        const int ready = poll(fds, 2, wait);
        if (ready <= 0)
            continue;
        for (int i = 0; i < 2; ++i)
        {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                (i == 0 ? run.out : run.err).append(buffer, size_t(n));
            else
            {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    // The report pipe closed at the exec, or holds why the child never got there.
    detail::StartReport report{};
    if (read(reportPipe[0], &report, sizeof report) == ssize_t(sizeof report))
        run.startFailure = detail::Describe(report, argv.empty() ? std::string() : argv[0]);
    close(reportPipe[0]);
    run.maxResidentKiB = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!run.startFailure.empty())
        ADD_FAILURE() << "The program could not be started (status " << run.status << "): " << run.startFailure;
    return run;
}

// Runs one hidden test of this test program ("Suite.DISABLED_Name") in a child process, so that a
// crash or a hang fails only the calling test; the child finds its row in `environment`. The
// limit only turns a hang into a failure.
inline void ExpectHiddenTestPasses(const std::string& hiddenTest,
                                   const std::vector<std::pair<std::string, std::string>>& environment,
                                   int limitSeconds = 400)
{
    RunOptions options;
    options.limitSeconds = limitSeconds;
    options.environment = environment;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const ProgramRun child =
        RunProgram({self, "--gtest_filter=" + hiddenTest, "--gtest_also_run_disabled_tests"}, options);
    ASSERT_EQ("", child.startFailure);
    EXPECT_FALSE(child.hung) << child.out << child.err;
    EXPECT_EQ(0, child.status) << child.out << child.err;
    EXPECT_NE(std::string::npos, child.out.find("[  PASSED  ] 1 test")) << child.out << child.err;
}

// Runs body in a forked child (a crash or a hang ends the child, not the test program); answers
// "" when it returned "", else what it returned or how the child ended (a signal, the alarm that
// ends a hang, a sanitizer's exit status). The limit only turns a hang into a failure.
inline std::string InForkedChild(const std::function<std::string()>& body, int limitSeconds)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return std::string("pipe: ") + std::strerror(errno);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return std::string("fork: ") + std::strerror(errno);
    if (pid == 0)
    {
        close(pipeEnds[0]);
        alarm(static_cast<unsigned>(limitSeconds));
        std::string result;
        try
        {
            result = body();
        }
        catch (const std::exception& e)
        {
            result = std::string("threw: ") + e.what();
        }
        if (!result.empty() && write(pipeEnds[1], result.data(), result.size()) < 0)
            _exit(4);
        _exit(result.empty() ? 0 : 3);
    }
    close(pipeEnds[1]);
    std::string said;
    char chunk[512];
    for (;;)
    {
        const ssize_t got = read(pipeEnds[0], chunk, sizeof chunk);
        if (got > 0)
            said.append(chunk, static_cast<size_t>(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    close(pipeEnds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (WIFSIGNALED(status))
        return said + (WTERMSIG(status) == SIGALRM
                           ? " [the child hung]"
                           : " [the child died of signal " + std::to_string(WTERMSIG(status)) + "]");
    if (WEXITSTATUS(status) != 0 && said.empty())
        return "the child exited with status " + std::to_string(WEXITSTATUS(status));
    return said;
}

// Starts a program with its arguments and exactly this environment, standard input and output on
// /dev/null, standard error inherited; throws with the reason when it can't be started.
inline pid_t StartProgram(const std::vector<std::string>& argv, std::vector<std::string> environment)
{
    std::vector<std::string> arguments = argv;
    std::vector<char*> args = detail::Pointers(arguments);
    std::vector<char*> envp = detail::Pointers(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("The program could not be started: executing " + argv[0] +
                                 " failed: " + std::strerror(rc));
    return pid;
}

// A private folder under /tmp (whatever TMPDIR says, so its path holds no space or colon),
// removed with everything in it.
class PrivateFolder
{
public:
    explicit PrivateFolder(const std::string& purpose)
    {
        std::string name = "/tmp/kelva-" + purpose + "-XXXXXX";
        if (mkdtemp(name.data()) == nullptr)
            throw std::runtime_error("can't make a folder under /tmp: " + std::string(std::strerror(errno)));
        path_ = name;
    }
    ~PrivateFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const std::string& path() const { return path_; }

    // Copies a file in, keeping its name and mode; returns the copy's path.
    std::string Copy(const std::string& file) const
    {
        const std::string copy = path_ + "/" + std::filesystem::path(file).filename().string();
        std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
        return copy;
    }

private:
    std::string path_;
};

// LD_PRELOAD splits its value at spaces and colons, so a library whose path holds one is
// preloaded from a copy in a private folder instead; any other path is taken as it is.
class PreloadableLibrary
{
public:
    explicit PreloadableLibrary(const std::string& library) : path_(library)
    {
        if (library.find_first_of(" :") == std::string::npos)
            return;
        folder_.emplace("preload");
        path_ = folder_->Copy(library);
    }
    const std::string& path() const { return path_; }

private:
    std::optional<PrivateFolder> folder_;
    std::string path_;
};

// The libraries a program needs by name, as the dynamic loader resolves them for it with these
// variables set (without running it): each name with its path, or with an empty one when the
// loader does not find it.
inline std::vector<std::pair<std::string, std::string>>
TracedLibraries(const std::string& program, std::vector<std::pair<std::string, std::string>> environment = {})
{
    environment.emplace_back("LD_TRACE_LOADED_OBJECTS", "1");
    const ProgramRun traced = RunProgram({program}, {0, -1, -1, environment});
    if (traced.status != 0 && traced.out.find(" => not found") == std::string::npos)
        throw std::runtime_error("the loader could not list what " + program + " loads: " + traced.err);
    std::vector<std::pair<std::string, std::string>> libraries;
    std::istringstream lines(traced.out);
    for (std::string line; std::getline(lines, line);)
    {
        // "\tlibX.so.1 => /path/libX.so.1 (0x...)" or "\tlibX.so.1 => not found"
        const size_t arrow = line.find(" => ");
        if (arrow == std::string::npos)
            continue;
        const size_t start = line.find_first_not_of('\t');
        const std::string name = line.substr(start, arrow - start);
        const size_t address = line.rfind(" (");
        if (line.compare(arrow + 4, std::string::npos, "not found") == 0)
            libraries.emplace_back(name, "");
        else if (address != std::string::npos && address > arrow + 4)
            libraries.emplace_back(name, line.substr(arrow + 4, address - arrow - 4));
    }
    return libraries;
}

// The libraries a program loads, as the dynamic loader resolves them for it (without running it).
inline std::vector<std::string> LoadedLibraries(const std::string& program)
{
    std::vector<std::string> libraries;
    for (const auto& [name, path] : TracedLibraries(program))
    {
        if (path.empty())
            throw std::runtime_error("the loader does not find " + name + " for " + program);
        libraries.push_back(path);
    }
    return libraries;
}

// Which of these files the user could not read (checked as that user, in a child process).
inline std::vector<std::string> UnreadableFor(const SystemUser& user, const std::vector<std::string>& files)
{
    int answers[2];
    if (pipe2(answers, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
    {
        if (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0)
            _exit(1);
        for (const std::string& file : files)
            (void)!write(answers[1], access(file.c_str(), R_OK) == 0 ? "1" : "0", 1);
        _exit(0);
    }
    close(answers[1]);
    std::string readable;
    char buffer[256];
    for (ssize_t n; (n = read(answers[0], buffer, sizeof buffer)) != 0;)
        if (n > 0)
            readable.append(buffer, size_t(n));
        else if (errno != EINTR)
            break;
    close(answers[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || readable.size() != files.size())
        throw std::runtime_error("can't check what user " + std::to_string(user.uid) + " may read");
    std::vector<std::string> unreadable;
    for (size_t i = 0; i < files.size(); ++i)
        if (readable[i] == '0')
            unreadable.push_back(files[i]);
    return unreadable;
}

// A program as another user can run it wherever the build lies: a copy of it, and of every
// library it loads that the user could not read or that the copy would not find (a run path
// relative to the program does not follow it), in a private folder of that user's own; the
// copied libraries are found through LD_LIBRARY_PATH, which the loader searches before the
// program's run path. Removed with the object.
class ProgramForUser
{
public:
    ProgramForUser(const std::string& program, const SystemUser& user) : user_(user), folder_("as-user")
    {
        const std::vector<std::string> libraries = LoadedLibraries(program);
        for (const std::string& library : UnreadableFor(user, libraries))
            folder_.Copy(library);
        path_ = folder_.Copy(program);
        // A library copied may need others that its relative run path found: until none is missing.
        std::vector<std::string> copied;
        for (bool more = true; more;)
        {
            more = false;
            for (const auto& traced : TracedLibraries(path_, {{"LD_LIBRARY_PATH", folder_.path()}}))
            {
                if (!traced.second.empty())
                    continue;
                const std::string& name = traced.first;
                const auto original = std::find_if(libraries.begin(), libraries.end(),
                                                   [&](const std::string& l)
                                                   { return std::filesystem::path(l).filename() == name; });
                if (original == libraries.end() || std::count(copied.begin(), copied.end(), name) != 0)
                    throw std::runtime_error("the copy of " + program + " does not find " + name);
                folder_.Copy(*original);
                copied.push_back(name);
                more = true;
            }
        }
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
            if (lchown(entry.path().c_str(), user.uid, user.gid) != 0)
                throw std::runtime_error("can't give " + entry.path().string() + " to the user");
        if (chown(folder_.path().c_str(), user.uid, user.gid) != 0)
            throw std::runtime_error("can't give " + folder_.path() + " to the user");
    }
    // The copy to run.
    const std::string& path() const { return path_; }
    // Options that run it as the user and let the loader find the copied libraries.
    RunOptions Options() const
    {
        RunOptions options;
        options.uid = int(user_.uid);
        options.gid = int(user_.gid);
        options.environment = {{"LD_LIBRARY_PATH", folder_.path()}};
        return options;
    }

private:
    SystemUser user_;
    PrivateFolder folder_;
    std::string path_;
};

} // namespace kelva::child_process
