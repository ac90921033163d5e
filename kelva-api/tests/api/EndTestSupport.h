// What the tests of ends (disposes and stops) on the camera bed share: the camera found by its
// address, a small picture, a row run in a forked child, and waits bounded by a generous limit.
#pragma once

#include <ChildProcess.h>
#include "ISystem.h"
#include "TestBed.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace kelva::end_tests
{

constexpr int kChildLimitSeconds = 240;

// Runs body in a forked child, so that a crash or a hang fails its row only.
inline std::string InChild(const std::function<std::string()>& body)
{
    return kelva::child_process::InForkedChild(body, kChildLimitSeconds);
}

inline Kelva::DeviceInfo FindCamera(Kelva::ISystem* system, const kelva::testbed::Camera& camera)
{
    for (int attempt = 0; attempt < 10; ++attempt)
        for (const Kelva::DeviceInfo& info : system->EnumerateDevices(1000))
            if (std::string(info.ID().c_str()).find(camera.mac) != std::string::npos)
                return info;
    throw std::runtime_error("camera " + camera.mac + " not found");
}

inline kelva::testbed::CameraOptions Small()
{
    kelva::testbed::CameraOptions options;
    options.simulatorArgs = {"--width", "320", "--height", "240"};
    return options;
}

// Waits, bounded by a minute, until done() holds; answers whether it did.
inline bool WaitFor(const std::function<bool()>& done)
{
    for (int i = 0; i < 6000; ++i)
    {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

inline long ThreadId()
{
    return static_cast<long>(syscall(SYS_gettid));
}

// Whether the thread of this process sleeps (blocked in a wait), from its scheduler state.
inline bool Sleeps(long thread)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t paren = text.rfind(')');
    return paren != std::string::npos && text.compare(paren + 1, 3, " S ") == 0;
}

} // namespace kelva::end_tests
