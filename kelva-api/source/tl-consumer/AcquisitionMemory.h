// The memory of one acquisition's buffers, as the images over them see it. Reads of that memory
// (an image's queries, clone, conversion, polarization, the requeue of its dispose) run inside a
// read; the acquisition's end (stop, stream close, the system's close) refuses new reads and
// waits only for those already running, so a stop is not held off by threads that keep reading.
// A handle of an ended acquisition never reaches a later one: each acquisition has its own
// object, ended for good.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Kelva
{

// Told once, when the acquisition ends, with no read of it running any more.
class AcquisitionDependent
{
public:
    virtual ~AcquisitionDependent() = default;
    virtual void AcquisitionEnded() noexcept = 0;
};

class AcquisitionMemory
{
public:
    static const char* const kEndedText;

    // A new acquisition's memory, listed for EndAll.
    static std::shared_ptr<AcquisitionMemory> Begin();
    // Ends every acquisition that has not ended (the close of the system that lent them).
    static void EndAll();

    AcquisitionMemory() = default;
    AcquisitionMemory(const AcquisitionMemory&) = delete;
    AcquisitionMemory& operator=(const AcquisitionMemory&) = delete;

    // Refused once the end has begun: InvalidArgumentException with kEndedText.
    void Enter()
    {
        if (m_state.fetch_add(1, std::memory_order_acquire) & kEnded)
        {
            Leave();
            Refuse();
        }
    }
    // False, nothing entered, once the end has begun.
    bool TryEnter()
    {
        if (m_state.fetch_add(1, std::memory_order_acquire) & kEnded)
        {
            Leave();
            return false;
        }
        return true;
    }
    void Leave() noexcept
    {
        if (m_state.fetch_sub(1, std::memory_order_release) == (kEnded | 1))
            WakeEnd();
    }
    bool Ended() const { return (m_state.load(std::memory_order_acquire) & kEnded) != 0; }

    // Refuses new reads, waits for the running ones, then tells the dependents. Idempotent.
    // Never called from inside a read of the same acquisition.
    void End();
    // A dependent added after the end is told at once.
    void AddDependent(AcquisitionDependent* dependent);
    void RemoveDependent(AcquisitionDependent* dependent);

    [[noreturn]] static void Refuse();

private:
    static constexpr uint64_t kEnded = uint64_t(1) << 63;
    void WakeEnd() noexcept;

    std::atomic<uint64_t> m_state{0}; // kEnded, plus the reads running
    // Apart from the dependents' mutex: a read refused while the end tells the dependents (by a
    // chunk node callback the telling fires) wakes the end without waiting for that.
    std::mutex m_drainMutex;
    std::condition_variable m_drained;
    std::mutex m_mutex; // the dependents, and their telling
    std::vector<AcquisitionDependent*> m_dependents;
};

// One read of an acquisition's memory, or none for memory no acquisition lends (null).
class AcquisitionRead
{
public:
    explicit AcquisitionRead(AcquisitionMemory* memory) : m_memory(memory)
    {
        if (m_memory)
            m_memory->Enter();
    }
    ~AcquisitionRead()
    {
        if (m_memory)
            m_memory->Leave();
    }
    AcquisitionRead(const AcquisitionRead&) = delete;
    AcquisitionRead& operator=(const AcquisitionRead&) = delete;

private:
    AcquisitionMemory* m_memory;
};

} // namespace Kelva
