#include "ObjectCallGate.h"

#include <GCBase/GCException.h>
#include <GenApi/Interfaces.h>

#include <algorithm>

namespace Kelva
{

ObjectCallGate::ObjectCallGate(std::function<void(int)> wake) : m_wake(std::move(wake)) {}

ObjectCallGate::Call::Call(const std::shared_ptr<ObjectCallGate>& gate, Kind kind)
    : m_gate(gate), m_kind(kind)
{
    m_gate->Enter(kind);
}

ObjectCallGate::Call::~Call()
{
    m_gate->Leave(m_kind);
}

void ObjectCallGate::Enter(Kind kind)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ended)
        Refuse();
    m_inside.push_back(Inside{std::this_thread::get_id(), kind});
}

// The last call out runs a dispose handed to it; inside a node call of its own thread (a device
// call a node callback made) once that node call returned, as a dispose asked for there would.
void ObjectCallGate::Leave(Kind kind)
{
    std::function<void()> handedOff;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::thread::id self = std::this_thread::get_id();
        auto it = std::find_if(m_inside.begin(), m_inside.end(),
                               [&](const Inside& in) { return in.thread == self && in.kind == kind; });
        if (it != m_inside.end())
            m_inside.erase(it);
        if (m_inside.empty())
            handedOff.swap(m_handedOff);
    }
    m_left.notify_all();
    if (handedOff)
        GENAPI_NAMESPACE::RunAfterNodeCalls(std::move(handedOff));
}

void ObjectCallGate::End(const char* text)
{
    int waiting = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_ended)
            m_text = text ? text : "";
        m_ended = true;
        waiting =
            static_cast<int>(std::count_if(m_inside.begin(), m_inside.end(),
                                           [](const Inside& in) { return in.kind == Kind::WaitsForImage; }));
    }
    // Each woken wait, also one not begun yet, returns at once; none enters after this.
    if (waiting > 0 && m_wake)
        m_wake(waiting);
}

bool ObjectCallGate::Ended() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ended;
}

void ObjectCallGate::Refuse() const
{
    // Read under the lock by Enter, which holds it already; elsewhere the text is final once
    // ended, and only asked for then.
    throw GENICAM_NAMESPACE::DisposedException(m_text.c_str(), __FILE__, __LINE__, "AccessException");
}

bool ObjectCallGate::OthersInside(bool onEventThread) const
{
    const std::thread::id self = std::this_thread::get_id();
    return std::any_of(m_inside.begin(), m_inside.end(),
                       [&](const Inside& in) {
                           return in.thread != self &&
                                  !(onEventThread && in.kind == Kind::JoinsTheEventThread);
                       });
}

void ObjectCallGate::WaitForOthers(bool onEventThread)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_left.wait(lock, [&] { return !OthersInside(onEventThread); });
}

bool ObjectCallGate::HandOff(std::function<void()> action)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!OthersInside(false))
        return false;
    m_handedOff = std::move(action);
    return true;
}

} // namespace Kelva
