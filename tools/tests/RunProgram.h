// The small helpers the program tests share; programs run through the test suite's own runner
// (no shell, standard input from /dev/null, a failed start named).
#pragma once

#include <ChildProcess.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace kelva::tools::test
{

using kelva::child_process::FindUser;
using kelva::child_process::ProgramForUser;
using kelva::child_process::ProgramRun;
using kelva::child_process::RunOptions;
using kelva::child_process::RunProgram;
using kelva::child_process::SystemUser;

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
