#include "DeferredDisposes.h"

#include <algorithm>

namespace Kelva
{

DeferredDisposes& DeferredDisposes::Get()
{
    static DeferredDisposes* const registry = new DeferredDisposes();
    return *registry;
}

std::vector<DeferredDisposes::Pending>::iterator DeferredDisposes::Find(const std::string& deviceId,
                                                                        std::thread::id thread)
{
    return std::find_if(m_pending.begin(), m_pending.end(),
                        [&](const Pending& p) { return p.deviceId == deviceId && p.thread == thread; });
}

// Once per device and thread: a second dispose asked for before the first ran is the same one.
bool DeferredDisposes::Begin(const std::string& deviceId)
{
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Find(deviceId, self) != m_pending.end())
        return false;
    m_pending.push_back(Pending{deviceId, self});
    return true;
}

void DeferredDisposes::End(const std::string& deviceId, std::thread::id thread)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = Find(deviceId, thread);
        if (it != m_pending.end())
            m_pending.erase(it);
    }
    m_changed.notify_all();
}

bool DeferredDisposes::PendingHere(const std::string& deviceId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return Find(deviceId, std::this_thread::get_id()) != m_pending.end();
}

// A dispose deferred on this thread runs only after this call returned: waiting for it would
// never end, so it is not waited for.
template <class Match> void DeferredDisposes::WaitWhile(Match match)
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock,
                   [&]
                   {
                       return std::none_of(m_pending.begin(), m_pending.end(),
                                           [&](const Pending& p) { return p.thread != self && match(p); });
                   });
}

void DeferredDisposes::WaitForDevice(const std::string& deviceId)
{
    WaitWhile([&](const Pending& p) { return p.deviceId == deviceId; });
}

void DeferredDisposes::WaitForDevices()
{
    WaitWhile([](const Pending&) { return true; });
}

} // namespace Kelva
