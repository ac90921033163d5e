// Runs a program as a user would (no shell, standard input from /dev/null) and collects its
// exit status, standard output and standard error; with the small helpers the program tests share.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelva::tools::test
{

struct ProgramRun
{
    int status = -1; // exit status; 128 + signal when killed
    std::string out;
    std::string err;
    long maxResidentKiB = 0; // the program's peak memory (resident set)
    bool hung = false;       // still running at the limit, and killed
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

// The unprivileged user and group the tests run programs as.
constexpr int nobody = 65534;

inline ProgramRun RunProgram(const std::vector<std::string>& argv, const RunOptions& options = {})
{
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Made before the fork: the child only calls what is safe after it.
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& setting : options.environment)
            replaced = replaced || entry.compare(0, setting.first.size() + 1, setting.first + "=") == 0;
        if (!replaced)
            environment.push_back(entry);
    }
    for (const auto& [name, value] : options.environment)
        environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
    {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        if (options.gid >= 0 && (setgroups(0, nullptr) != 0 || setgid(gid_t(options.gid)) != 0))
            _exit(126);
        if (options.uid >= 0 && setuid(uid_t(options.uid)) != 0)
            _exit(126);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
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
    run.maxResidentKiB = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// The whole content of a file; empty when it cannot be read.
inline std::string Slurp(const std::string& path)
{
    std::ifstream f(path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Every test starts as on a fresh machine, with no record of a listing (the tools keep it under
// $XDG_CACHE_HOME), and shares none with other test processes.
class FreshListingRecord : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo&) override
    {
        char dir[] = "/tmp/kelva-cache-XXXXXX";
        if (mkdtemp(dir) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        dir_ = dir;
        setenv("XDG_CACHE_HOME", dir, 1);
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        unlink((dir_ + "/kelva/listed-cameras").c_str());
        rmdir((dir_ + "/kelva").c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_;
};

// Each test program includes this header in one source file.
static const bool freshListingRecordInstalled = []
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshListingRecord);
    return true;
}();

} // namespace kelva::tools::test
