// Disposes asked for inside a node call, which run once the outermost node call of their thread
// returned: what needs the object gone (opening its camera again, the system's dispose) waits
// for them, unless they wait on this very thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Kelva
{

class DeferredDisposes
{
public:
    // Never destroyed: a dispose may still run on another thread while the process exits.
    static DeferredDisposes& Get();

    // On the thread that deferred the dispose of the device with this ID (true when not
    // recorded yet), and once the dispose ran, on that thread or with its ID.
    bool Begin(const std::string& deviceId);
    void End(const std::string& deviceId, std::thread::id thread = std::this_thread::get_id());
    // Whether a dispose of the device with this ID deferred on this thread has not run yet.
    bool PendingHere(const std::string& deviceId);

    // Returns once no dispose of the device with this ID waits on another thread.
    void WaitForDevice(const std::string& deviceId);
    // Returns once no device dispose waits on another thread.
    void WaitForDevices();

private:
    struct Pending
    {
        std::string deviceId;
        std::thread::id thread;
    };
    // The thread's entry for the device; call with the mutex held.
    std::vector<Pending>::iterator Find(const std::string& deviceId, std::thread::id thread);
    template <class Match> void WaitWhile(Match match);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Pending> m_pending;
};

} // namespace Kelva
