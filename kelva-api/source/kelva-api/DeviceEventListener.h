// The device event thread: between Start and Stop it waits for the camera's events in slices of
// 1000 ms, feeds each to the event adapter on the camera's node map and calls the handler.
#pragma once

#include "DeviceEventHandler.h"

#include <GenApi/GenApi.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Kelva
{

class TLDevice;
class IDeviceEventListener;

// The listener whose event thread this is, or null.
const IDeviceEventListener* CurrentEventListener();

class IEventListener
{
public:
    virtual ~IEventListener() = default;
    virtual void Start() = 0;
    virtual void Stop() = 0;
};

class IDeviceEventListener : public virtual IEventListener
{
public:
    virtual void RegisterHandler(DeviceEventHandler* handler) = 0;
    virtual void DeregisterHandler() = 0;
    // Called by a node callback the adapter fires on the event thread (the adapter still walks
    // the node map that a dispose would free): keeps `dispose` and runs it on that thread once
    // the adapter returned, answering true. Anywhere else answers false and keeps nothing.
    virtual bool DisposeAfterDelivery(std::function<void()> dispose) = 0;
    // The device's dispose: a running thread ends (waited for, unless this is that thread) and
    // the events are given up, before the node map the adapter delivers into goes.
    virtual void End() = 0;
};

class DeviceEventListener : public IDeviceEventListener
{
public:
    explicit DeviceEventListener(TLDevice& device);
    ~DeviceEventListener() override;

    // Refuses a second start while running (the running registration stays intact).
    void Start() override;
    // Without a running thread: std::system_error (invalid argument), nothing else done.
    // Inside a node call on another thread while the event thread delivers an event: refused
    // (LogicalErrorException), the events stay enabled. That delivery may wait for the node map
    // the caller holds, so waiting for the thread there would never end.
    // Called by the handler on the event thread itself, which cannot be waited for there, the
    // thread is released instead: it ends when the handler returns, touching nothing of the
    // listener again. The destructor does the same, so a handler may dispose of its device.
    void Stop() override;
    // Neither waits for a handler call in progress (that call finishes on the event thread, so a
    // handler that waits for a lock its application holds while deregistering cannot block it);
    // a call the event thread took up just before may also begin just after they returned. A
    // handler may be freed only after Stop returned or the listener is destroyed.
    void RegisterHandler(DeviceEventHandler* handler) override;
    void DeregisterHandler() override;
    bool DisposeAfterDelivery(std::function<void()> dispose) override;
    void End() override;
    void ExecuteHandler(unsigned long eventId);

private:
    // Owned by one event thread and shared with the listener; once released, the thread
    // touches nothing of the listener (which may be gone) and ends.
    struct ThreadState
    {
        std::atomic<bool> released{false};
        // Taken by the thread for a delivery and its handler call; once stopping is set it
        // takes up no event any more.
        std::mutex lock;
        bool delivering = false;
        bool stopping = false;
    };

    void EventLoop(std::shared_ptr<ThreadState> state);
    // Feeds one event to the adapter; answers a dispose a node callback asked for meanwhile.
    std::function<void()> Deliver(const std::vector<uint8_t>& data);
    bool OnEventThread() const;
    // Ends the running thread: joined from any other thread, released on its own.
    void EndThread();

    TLDevice& m_device;
    std::thread m_thread;
    std::shared_ptr<ThreadState> m_threadState;
    GenApi::CEventAdapterGEV m_adapter;
    DeviceEventHandler* m_handler = nullptr;
    std::atomic_flag m_running = ATOMIC_FLAG_INIT;
    std::mutex m_handlerLock; // guards m_handler only; never held during a handler call
    // The event thread while the adapter delivers (also after a callback released the thread),
    // and the dispose a node callback asked for meanwhile, touched on that thread only.
    std::atomic<std::thread::id> m_deliveringOn{};
    std::function<void()> m_disposeAfterDelivery;
};

} // namespace Kelva
