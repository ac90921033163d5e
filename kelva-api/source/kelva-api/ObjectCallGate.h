// The calls on an object that another thread may end (a device by its own dispose or by the
// system's, the system by its dispose). A call in progress when the end begins runs whole before
// the end goes on; one begun after it is refused with the end's own text. Calls that wait for an
// image are woken by the end instead, and then refused the same way.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Kelva
{

class ObjectCallGate
{
public:
    enum class Kind
    {
        Runs,                // runs to its end by itself
        WaitsForImage,       // woken by the end
        JoinsTheEventThread, // waits for the object's event thread (disabling the events)
    };

    // `wake` is asked to wake that many calls waiting for an image; it may outlive the object.
    explicit ObjectCallGate(std::function<void(int)> wake = {});
    ObjectCallGate(const ObjectCallGate&) = delete;
    ObjectCallGate& operator=(const ObjectCallGate&) = delete;

    // One call, from entry to return. Refused (DisposedException with the end's text) once an
    // end has begun.
    class Call
    {
    public:
        explicit Call(const std::shared_ptr<ObjectCallGate>& gate, Kind kind = Kind::Runs);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        std::shared_ptr<ObjectCallGate> m_gate;
        Kind m_kind;
    };

    // Refuses every later call with text (the first end's text stays) and wakes the calls
    // waiting for an image.
    void End(const char* text);
    bool Ended() const;
    // A DisposedException with the end's text.
    [[noreturn]] void Refuse() const;

    // Returns once no call of another thread is inside. On the object's own event thread a call
    // that waits for that thread is not waited for (it would wait for this very thread).
    void WaitForOthers(bool onEventThread = false);
    // On the object's own event thread, with calls of other threads inside (one of them may
    // wait for this thread): keeps action for the last of them to return, and answers true.
    // False, nothing kept, when none is inside.
    bool HandOff(std::function<void()> action);

private:
    struct Inside
    {
        std::thread::id thread;
        Kind kind;
    };

    void Enter(Kind kind);
    void Leave(Kind kind);
    bool OthersInside(bool onEventThread) const;

    const std::function<void(int)> m_wake;
    mutable std::mutex m_mutex;
    std::condition_variable m_left;
    std::vector<Inside> m_inside;
    bool m_ended = false;
    std::string m_text;
    std::function<void()> m_handedOff;
};

} // namespace Kelva
