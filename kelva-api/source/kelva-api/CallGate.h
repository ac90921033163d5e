// The calls running on one object, for its end on another thread: once the end began, a new call
// is refused with the end's text, and the end waits for the calls already running instead of
// freeing the object under them.
#pragma once

#include <GCBase/GCException.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace Kelva
{

class CallGate
{
public:
    // `endText`: what a refused call says; a literal, it outlives the gate.
    explicit CallGate(const char* endText) : m_endText(endText) {}
    CallGate(const CallGate&) = delete;
    CallGate& operator=(const CallGate&) = delete;

    // Refused with DisposedException once the end began; each successful enter is left once.
    void Enter() const
    {
        if (m_state.fetch_add(1, std::memory_order_acquire) & kClosed)
        {
            Leave();
            throw GENICAM_NAMESPACE::DisposedException(m_endText, __FILE__, __LINE__, "AccessException");
        }
    }
    void Leave() const noexcept { m_state.fetch_sub(1, std::memory_order_release); }

    // Refuses new calls, then returns once the running ones have left. Never called from inside
    // a call of the same object.
    void Close() noexcept
    {
        m_state.fetch_or(kClosed, std::memory_order_acq_rel);
        while ((m_state.load(std::memory_order_acquire) & ~kClosed) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    class Scope
    {
    public:
        explicit Scope(const CallGate& gate) : m_gate(gate) { m_gate.Enter(); }
        ~Scope() { m_gate.Leave(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        const CallGate& m_gate;
    };

private:
    static constexpr uint64_t kClosed = uint64_t(1) << 63;
    mutable std::atomic<uint64_t> m_state{0}; // kClosed, plus the calls running
    const char* m_endText;
};

} // namespace Kelva
