// The device event thread: between Start and Stop it waits for the camera's events in slices of
// 1000 ms, feeds each to the event adapter on the camera's node map and calls the handler.
#pragma once

#include "DeviceEventHandler.h"

#include <GenApi/GenApi.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace Kelva
{

class TLDevice;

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
};

class DeviceEventListener : public IDeviceEventListener
{
public:
    explicit DeviceEventListener(TLDevice& device);
    ~DeviceEventListener() override;

    // Refuses a second start while running (the running registration stays intact).
    void Start() override;
    // Without a running thread: std::system_error (invalid argument), nothing else done.
    void Stop() override;
    // Both wait for a handler call in progress, so a handler may be freed once they return.
    void RegisterHandler(DeviceEventHandler* handler) override;
    void DeregisterHandler() override;
    void ExecuteHandler(unsigned long eventId);

private:
    void EventLoop();

    TLDevice& m_device;
    std::thread m_thread;
    GenApi::CEventAdapterGEV m_adapter;
    DeviceEventHandler* m_handler = nullptr;
    std::atomic_flag m_running = ATOMIC_FLAG_INIT;
    std::recursive_mutex m_handlerLock;
};

} // namespace Kelva
