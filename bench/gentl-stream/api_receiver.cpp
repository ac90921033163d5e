/*
 * Receives one camera stream for a fixed time, either through the camera API in this process or in
 * a Python child process, and fills a Result with frame counts, CPU time and frames sent. Both
 * runs bracket the work with the simulator's own frame counter, so lost frames show as the
 * difference. The API run measures itself, while the Python run parses the figures its child
 * prints.
 */
#include "api_receiver.h"

#include "ISystem.h"

#include <GCBase/GCException.h>
#include <GenApi/GenApi.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kelva_bench
{
namespace
{

using namespace Kelva;

// Enumerates until the bed's camera is listed (discovery answers may be late under load).
IDevice* OpenCamera(ISystem* system, const kelva::testbed::Camera& cam)
{
    // The MAC address is matched as a substring of the device ID. After ten enumerations without a
    // match the caller gets nullptr.
    for (int attempt = 0; attempt < 10; ++attempt)
        for (const DeviceInfo& info : system->EnumerateDevices(1000))
            if (std::string(info.ID().c_str()).find(cam.mac) != std::string::npos)
                return system->CreateDevice(info);
    return nullptr;
}

} // namespace

Result run_api(const kelva::testbed::Camera& cam, int mtu, int duration)
{
    Result r;
    const uint32_t before = frames_sent(cam, false);
    ISystem* system = nullptr;
    IDevice* device = nullptr;
    try
    {
        system = CreateSystem();
        device = OpenCamera(system, cam);
        if (!device)
        {
            fprintf(stderr, "camera API: camera %s not found\n", cam.mac.c_str());
            system->Dispose();
            return r;
        }
        // Every receiver gets the same packet size: the link's MTU, not the negotiated one.
        GenApi::CIntegerPtr(device->GetNodeMap()->GetNode("GevSCPSPacketSize"))->SetValue(mtu);
        device->StartAcquisition(16, 0);
        rusage r0{}, r1{};
        // The baselines are read after StartAcquisition, so discovery and setup stay out of the
        // CPU figures.
        const auto threads0 = thread_times();
        getrusage(RUSAGE_SELF, &r0);
        const double grab0 = thread_cpu();
        // Counts one image and gives it back. Only a time-out yields false; other GenICam errors
        // reach the outer catch and end the run with ok unset.
        auto take = [&](int64_t timeout)
        {
            try
            {
                IImage* image = device->GetNextImage(timeout);
                ++(image->IsIncomplete() ? r.incomplete : r.completed);
                image->Dispose();
                return true;
            }
            catch (const GENICAM_NAMESPACE::TimeoutException&)
            {
                return false;
            }
        };
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(duration);
        // A time-out does not end this loop, and a last call begun just before the end may overrun
        // it by up to 500 ms.
        while (std::chrono::steady_clock::now() < end)
            take(500);
        // The camera stops first; the drain takes every frame it sent before.
        GenApi::CCommandPtr(device->GetNodeMap()->GetNode("AcquisitionStop"))->Execute();
        while (take(1500))
        {
        }
        r.grabCpu = thread_cpu() - grab0;
        getrusage(RUSAGE_SELF, &r1);
        const auto threads1 = thread_times();
        r.threads = thread_share(threads0, threads1, r.completed + r.incomplete);
        device->StopAcquisition();
        // Process CPU includes the benchmark's sampling thread, whose share is subtracted here.
        r.cpu = cpu_of(r1) - cpu_of(r0) - bench_cpu(threads0, threads1);
        r.ok = true;
    }
    catch (const GENICAM_NAMESPACE::GenericException& e)
    {
        fprintf(stderr, "camera API: %s\n", e.GetDescription());
    }
    if (device)
        device->Dispose();
    if (system)
        system->Dispose();
    r.sent = frames_sent(cam, false) - before;
    return r;
}

Result run_python(const kelva::testbed::Camera& cam, int mtu, int duration)
{
    Result r;
    const uint32_t before = frames_sent(cam, false);
    int out[2];
    if (pipe(out) != 0)
        return r;
    const std::string size = std::to_string(mtu), seconds = std::to_string(duration);
    const char* argv[] = {KELVA_PYTHON, KELVA_PYTHON_RECEIVER, cam.mac.c_str(),
                          size.c_str(), seconds.c_str(),       nullptr};
    const pid_t pid = fork();
    if (pid == 0)
    {
        // Errors share the pipe with the results, so a failed run can print them.
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        close(out[0]);
        setenv("PYTHONUSERBASE", KELVA_PYTHON_USER_BASE, 1); // the build's user site names the module
        setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
        execv(argv[0], const_cast<char* const*>(argv));
        // Reached only if execv fails; _exit skips the exit handlers and stdio buffers copied from
        // the parent.
        _exit(127);
    }
    // While the parent held this write end, the read loop would never see end of file.
    close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    // Draining comes before waitpid, since a child blocked on a full pipe would never exit.
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    unsigned long long completed = 0, incomplete = 0;
    double cpu = 0, grab = 0;
    const size_t at = text.rfind("completed=");
    // The position is tested before sscanf uses it. "completed=300 incomplete=2 cpu=1.5 grab=0.9"
    // converts four fields and passes; a line cut off after cpu gives three and fails.
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && at != std::string::npos &&
           sscanf(text.c_str() + at, "completed=%llu incomplete=%llu cpu=%lf grab=%lf", &completed,
                  &incomplete, &cpu, &grab) == 4;
    if (!r.ok)
        fprintf(stderr, "%s", text.c_str());
    r.completed = completed;
    r.incomplete = incomplete;
    r.cpu = cpu;
    // A negative value marks the grab time as unmeasured, and the summary leaves it out.
    r.grabCpu = r.ok ? grab : -1;
    r.sent = frames_sent(cam, false) - before;
    return r;
}

} // namespace kelva_bench
