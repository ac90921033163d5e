// Runs a program as a user would (no shell, standard input from /dev/null) and collects its
// exit status, standard output and standard error; with the small helpers the program tests share.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
};

inline ProgramRun RunProgram(const std::vector<std::string>& argv)
{
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
    {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    ProgramRun run;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buffer[4096];
    while (open > 0)
    {
        if (poll(fds, 2, -1) < 0)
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
