/*
 * Plays the acquisition engine with two in-memory queues: scheduled buffers wait until Produce
 * fills the oldest and moves it to the filled queue, from which WaitForBuffer hands them on in the
 * same order. One mutex guards both queues and the streaming, abort and injected status values,
 * and a condition variable wakes the waiter. Frames come from a test calling Produce or, with
 * free_run set, from a thread begun in StartStream. An abort lasts until ArmAcquisitionEngine or a
 * successful reset clears it.
 */
#include "FakeStream.h"

#include <chrono>
#include <cstring>

namespace FakeTL
{

using GenTLCore::GenTLBuffer;

FakeDataStream::~FakeDataStream()
{
    // A stream dropped without a close still must not leave its delivery thread behind.
    DoStopAcquisition();
    // Destroying a std::thread that is still joinable ends the program, so the runner is joined
    // here in case the stop above left it.
    StopFreeRun();
}

GenTLBuffer* FakeDataStream::CreateBuffer(void* base, size_t size, void* userPtr, bool auxiliary)
{
    return new FakeBuffer(base, size, userPtr, auxiliary, GenTLCore::SharedPointer<GenTLCore::StreamTag>(
                                                                 new FakeStreamTag("fakecam", "stream0")));
}

int32_t FakeDataStream::StartStream()
{
    // A configured failure returns before anything changes, so no runner is started.
    if (settings.start_result != 0)
        return settings.start_result;
    {
        std::lock_guard<std::mutex> guard(mutex);
        streaming = true;
    }
    if (settings.free_run)
    {
        StopFreeRun(); // a runner ended by an implicit stop is still to be joined
        // Set before the thread exists, or its loop could see false and end at once.
        free_running = true;
        free_runner = std::thread([this] {
            while (free_running)
            {
                Produce(1);
                // The pause limits the runner to about 5000 frames per second.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    return 0;
}

void FakeDataStream::StopFreeRun()
{
    // The flag has to fall before the join, which otherwise would wait for a loop that never ends.
    free_running = false;
    if (free_runner.joinable())
        free_runner.join();
}

bool FakeDataStream::StopStream()
{
    ++stop_calls;
    {
        // The lock is released before the join below, because the runner takes the same mutex in
        // Produce and could then never finish.
        std::lock_guard<std::mutex> guard(mutex);
        streaming = false;
    }
    // StopStream may run on the delivery thread, which the free runner never waits for.
    if (free_runner.joinable() && free_runner.get_id() != std::this_thread::get_id())
        StopFreeRun();
    else
        free_running = false;
    return true;
}

void FakeDataStream::AbortAcquisitionEngine()
{
    std::lock_guard<std::mutex> guard(mutex);
    // Changed under the mutex so that a waiter cannot miss it between testing its condition and
    // going to sleep.
    aborted = true;
    changed.notify_all();
}

void FakeDataStream::ArmAcquisitionEngine()
{
    std::lock_guard<std::mutex> guard(mutex);
    aborted = false;
}

void FakeDataStream::ScheduleBufferForAcquisition(GenTLBuffer* buffer)
{
    std::lock_guard<std::mutex> guard(mutex);
    scheduled.push_back(buffer);
}

int32_t FakeDataStream::WaitForBuffer(GenTLBuffer*& buffer)
{
    std::unique_lock<std::mutex> lock(mutex);
    // An abort wins over an injected status, and that wins over filled buffers. Buffers passed
    // over stay queued.
    changed.wait(lock, [this] { return aborted || injected_status != 0 || !filled.empty(); });
    if (aborted)
        return 1;
    if (injected_status != 0)
    {
        const int32_t status = injected_status;
        // Cleared once taken, so an injected status is reported by a single wait.
        injected_status = 0;
        return status;
    }
    buffer = filled.front();
    filled.pop_front();
    return 0;
}

void FakeDataStream::ReleaseScheduledBuffers(std::vector<GenTLBuffer*>& buffers)
{
    std::lock_guard<std::mutex> guard(mutex);
    // Filled buffers go first because they were scheduled earlier. The list is appended to, so
    // entries already in it stay.
    buffers.insert(buffers.end(), filled.begin(), filled.end());
    buffers.insert(buffers.end(), scheduled.begin(), scheduled.end());
    filled.clear();
    scheduled.clear();
}

uint64_t FakeDataStream::GetCounterValue(StreamCounter counter) const
{
    switch (counter)
    {
    case CounterFramesStarted:
        return frames_started;
    case CounterBuffersHeld:
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Counts filled buffers not yet collected too: two scheduled and one filled give 3.
        return scheduled.size() + filled.size();
    }
    case CounterUnderruns:
        return underruns;
    default:
        return 0;
    }
}

int32_t FakeDataStream::ResetAcquisitionEngine()
{
    if (settings.reset_result != 0)
        return settings.reset_result;
    std::lock_guard<std::mutex> guard(mutex);
    scheduled.clear();
    filled.clear();
    aborted = false;
    injected_status = 0;
    frames_started = 0;
    underruns = 0;
    // The first frame after a reset is number 1 again.
    next_frame = 1;
    return 0;
}

// Unlike a reset, this leaves the counters, the frame number and the abort flag as they are.
void FakeDataStream::CleanupAcquisitionEngine()
{
    std::lock_guard<std::mutex> guard(mutex);
    scheduled.clear();
    filled.clear();
}

// Returns the number of buffers filled, not of frames tried. Three frames with two buffers
// scheduled return 2, count three started frames and one underrun, and use up three frame numbers.
size_t FakeDataStream::Produce(size_t frames)
{
    size_t done = 0;
    for (size_t i = 0; i < frames; ++i)
    {
        // Locked anew for each frame, so a stop or a waiting thread can get in between frames.
        std::lock_guard<std::mutex> guard(mutex);
        if (!streaming)
            break;
        const uint64_t number = next_frame++;
        ++frames_started;
        if (scheduled.empty())
        {
            ++underruns;
            continue;
        }
        GenTLBuffer* buffer = scheduled.front();
        scheduled.pop_front();
        // A 100-byte frame into a 64-byte buffer writes 64 bytes, and is then marked as incomplete
        // and larger than the buffer.
        const size_t bytes = std::min(settings.frame_size, buffer->GetSize());
        auto* data = static_cast<uint8_t*>(buffer->GetBasePtr());
        // Fills the image with the low byte of the number, so frame 258 gives 0x02. The next copy
        // then puts the number itself over the start, cut short if fewer bytes fit.
        std::memset(data, static_cast<int>(number & 0xFF), bytes);
        std::memcpy(data, &number, std::min(bytes, sizeof number));
        if (auto* fake = dynamic_cast<FakeBuffer*>(buffer))
            fake->frame = number;
        GenTLCore::BufferTransferResults_ results;
        results.SizeFilled = bytes;
        results.DataSize = bytes;
        results.IsComplete = bytes == settings.frame_size;
        results.IsLargerThanBuffer = settings.frame_size > buffer->GetSize();
        buffer->StoreTransferResults(results);
        // Queued only after its data and results are in place, so the waiter receives a finished
        // buffer.
        filled.push_back(buffer);
        changed.notify_all();
        ++done;
    }
    return done;
}

void FakeDataStream::InjectWaitStatus(int32_t status)
{
    std::lock_guard<std::mutex> guard(mutex);
    // There is one slot, so a second status injected before the next wait replaces the first.
    injected_status = status;
    changed.notify_all();
}

size_t FakeDataStream::ScheduledCount() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return scheduled.size();
}

bool FakeDataStream::IsStreaming() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return streaming;
}

} // namespace FakeTL
