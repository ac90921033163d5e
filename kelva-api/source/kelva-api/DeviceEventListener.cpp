#include "DeviceEventListener.h"

#include "TLDevice.h"

#include <GCBase/GCException.h>
#include <Log/CLog.h>

#include <system_error>

using namespace GENICAM_NAMESPACE;

namespace Kelva
{

DeviceEventHandler::~DeviceEventHandler() = default;
void DeviceEventHandler::OnDeviceEvent(uint64_t) {}

DeviceEventListener::DeviceEventListener(TLDevice& device) : m_device(device), m_adapter(nullptr) {}

// A running thread is stopped and joined here rather than left to end the process.
DeviceEventListener::~DeviceEventListener()
{
    if (m_thread.joinable())
    {
        CLog::Log(CLog::GetLogger("KELVA_API"), LogPriorityError,
                  "The event functionality hasn't been disabled. This may cause fatal errors.");
        m_running.clear();
        std::atomic_thread_fence(std::memory_order_seq_cst);
        m_thread.join();
    }
}

void DeviceEventListener::Start()
{
    if (m_thread.joinable())
        throw ACCESS_EXCEPTION("Device events are already enabled.");
    m_adapter.AttachNodeMap(m_device.GetRemoteDeviceNodeMap());
    m_device.EnableRemoteDeviceEvent();
    m_running.test_and_set();
    m_thread = std::thread(&DeviceEventListener::EventLoop, this);
}

void DeviceEventListener::Stop()
{
    if (!m_thread.joinable())
        throw std::system_error(std::make_error_code(std::errc::invalid_argument));
    m_running.clear();
    std::atomic_thread_fence(std::memory_order_seq_cst);
    m_thread.join();
    m_device.DisableRemoteDeviceEvent();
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

void DeviceEventListener::EventLoop()
{
    try
    {
        while (m_running.test_and_set())
        {
            std::vector<uint8_t> data;
            unsigned long eventId = 0;
            if (!m_device.TolerantWaitForRemoteDeviceEvent(1000, data, eventId))
                continue;
            m_adapter.DeliverMessage(data.data(), static_cast<uint32_t>(data.size()));
            ExecuteHandler(eventId);
        }
    }
    catch (...)
    {
        // A failed wait, adapter or handler ends the thread, never the process.
        CLog::Log(CLog::GetLogger("KELVA_API"), LogPriorityDebug, "Aborting event interface functionality.");
    }
}

} // namespace Kelva
