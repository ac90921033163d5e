#include "DeferredDisposes.h"

#include <algorithm>

namespace Kelva
{

DeferredDisposes& DeferredDisposes::Get()
{
    static DeferredDisposes* const registry = new DeferredDisposes();
    return *registry;
}

std::vector<DeferredDisposes::Pending>::iterator DeferredDisposes::Find(const std::string& deviceId)
{
    const std::thread::id self = std::this_thread::get_id();
    return std::find_if(m_pending.begin(), m_pending.end(),
                        [&](const Pending& p) { return p.deviceId == deviceId && p.thread == self; });
}

// Once per device and thread: a second dispose asked for before the first ran is the same one.
void DeferredDisposes::Begin(const std::string& deviceId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Find(deviceId) == m_pending.end())
        m_pending.push_back(Pending{deviceId, std::this_thread::get_id()});
}

void DeferredDisposes::End(const std::string& deviceId)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = Find(deviceId);
        if (it != m_pending.end())
            m_pending.erase(it);
    }
    m_changed.notify_all();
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
