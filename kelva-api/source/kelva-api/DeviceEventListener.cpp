#include "DeviceEventListener.h"

#include "TLDevice.h"

#include <GCBase/GCException.h>
#include <Log/CLog.h>

#include <system_error>

using namespace GENICAM_NAMESPACE;

namespace Kelva
{

namespace
{
// Set on an event thread for its whole run, also after its listener released it.
thread_local const IDeviceEventListener* t_eventListener = nullptr;
} // namespace

const IDeviceEventListener* CurrentEventListener()
{
    return t_eventListener;
}

DeviceEventHandler::~DeviceEventHandler() = default;
void DeviceEventHandler::OnDeviceEvent(uint64_t) {}

DeviceEventListener::DeviceEventListener(TLDevice& device) : m_device(device), m_adapter(nullptr) {}

// A running thread is stopped here rather than left to end the process.
DeviceEventListener::~DeviceEventListener()
{
    if (m_thread.joinable())
    {
        CLog::Log(CLog::GetLogger("KELVA_API"), LogPriorityError,
                  "The event functionality hasn't been disabled. This may cause fatal errors.");
        EndThread();
    }
}

bool DeviceEventListener::OnEventThread() const
{
    return m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id();
}

void DeviceEventListener::EndThread()
{
    m_running.clear();
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (OnEventThread())
    {
        // A thread cannot join itself: it is in the handler now and ends once that returns.
        m_threadState->released = true;
        m_thread.detach();
    }
    else
    {
        m_thread.join();
    }
    m_threadState.reset();
}

void DeviceEventListener::Start()
{
    if (m_thread.joinable())
        throw ACCESS_EXCEPTION("Device events are already enabled.");
    m_adapter.AttachNodeMap(m_device.GetRemoteDeviceNodeMap());
    m_device.EnableRemoteDeviceEvent();
    m_running.test_and_set();
    m_threadState = std::make_shared<ThreadState>();
    m_thread = std::thread(&DeviceEventListener::EventLoop, this, m_threadState);
}

void DeviceEventListener::Stop()
{
    if (!m_thread.joinable())
        throw std::system_error(std::make_error_code(std::errc::invalid_argument));
    if (!OnEventThread() && GENAPI_NAMESPACE::InNodeCall())
    {
        std::lock_guard<std::mutex> lock(m_threadState->lock);
        if (m_threadState->delivering)
            throw LOGICAL_ERROR_EXCEPTION(
                "DisableEvents inside a node callback while the event thread delivers an event, which may "
                "wait "
                "for that node call: disable the events once the node call returned");
        m_threadState->stopping = true;
    }
    // On the event thread itself the thread is in the handler, neither waiting nor in the
    // adapter, so the rest can be undone at once.
    EndThread();
    m_device.DisableRemoteDeviceEvent();
    m_adapter.DetachNodeMap();
}

void DeviceEventListener::End()
{
    if (!m_thread.joinable())
        return;
    EndThread();
    try
    {
        m_device.DisableRemoteDeviceEvent();
    }
    catch (const GenericException&)
    {
        // The producer may have dropped the registration with its device already.
    }
    m_adapter.DetachNodeMap();
}

void DeviceEventListener::RegisterHandler(DeviceEventHandler* handler)
{
    std::lock_guard<std::mutex> lock(m_handlerLock);
    m_handler = handler;
}

void DeviceEventListener::DeregisterHandler()
{
    std::lock_guard<std::mutex> lock(m_handlerLock);
    m_handler = nullptr;
}

bool DeviceEventListener::DisposeAfterDelivery(std::function<void()> dispose)
{
    if (m_deliveringOn.load() != std::this_thread::get_id())
        return false;
    if (!m_disposeAfterDelivery)
        m_disposeAfterDelivery = std::move(dispose);
    return true;
}

std::function<void()> DeviceEventListener::Deliver(const std::vector<uint8_t>& data)
{
    std::function<void()> dispose;
    m_deliveringOn = std::this_thread::get_id();
    try
    {
        m_adapter.DeliverMessage(data.data(), static_cast<uint32_t>(data.size()));
    }
    catch (...)
    {
        m_deliveringOn = std::thread::id();
        // A callback that failed after it asked for the dispose: the dispose still runs.
        dispose.swap(m_disposeAfterDelivery);
        if (dispose)
            return dispose;
        throw;
    }
    m_deliveringOn = std::thread::id();
    dispose.swap(m_disposeAfterDelivery);
    return dispose;
}

void DeviceEventListener::ExecuteHandler(unsigned long eventId)
{
    DeviceEventHandler* handler;
    {
        std::lock_guard<std::mutex> lock(m_handlerLock);
        handler = m_handler;
    }
    if (handler)
        handler->OnDeviceEvent(eventId);
}

void DeviceEventListener::EventLoop(const std::shared_ptr<ThreadState> state)
{
    t_eventListener = this;
    try
    {
        while (m_running.test_and_set())
        {
            std::vector<uint8_t> data;
            unsigned long eventId = 0;
            if (!m_device.TolerantWaitForRemoteDeviceEvent(1000, data, eventId))
                continue;
            {
                std::lock_guard<std::mutex> lock(state->lock);
                if (state->stopping)
                    return;
                state->delivering = true;
            }
            // Cleared through the state, which outlives a listener a callback disposed.
            const std::unique_ptr<ThreadState, void (*)(ThreadState*)> delivered(
                state.get(),
                [](ThreadState* s)
                {
                    std::lock_guard<std::mutex> lock(s->lock);
                    s->delivering = false;
                });
            if (std::function<void()> dispose = Deliver(data))
            {
                // Destroys this listener, which releases the thread: nothing of it is touched
                // again, and the handler is not called for an event of a disposed device.
                dispose();
                return;
            }
            ExecuteHandler(eventId);
            // The handler may have disabled the events or disposed of the device: the listener
            // may be gone.
            if (state->released)
                return;
        }
    }
    catch (...)
    {
        // A failed wait, adapter or handler ends the thread, never the process.
        CLog::Log(CLog::GetLogger("KELVA_API"), LogPriorityDebug, "Aborting event interface functionality.");
    }
}

} // namespace Kelva
