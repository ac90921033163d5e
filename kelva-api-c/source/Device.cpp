// DEV_ functions and the device event callback registry.
//
// Each device that ever had a C callback gets one handler object, kept until DEV_Dispose. The
// camera API calls it under its own handler lock; the C callback and context inside it are
// swapped under the handler's lock, and a swap waits until a delivery in progress on another
// thread has returned, so a caller may free its context as soon as the swap returns. A callback
// that (de)registers from inside itself does not wait for itself, nor does a node callback.
#include "Common.h"
#include "InterfaceBridge.h"

#include "DeviceEventHandler.h"
#include "IDevice.h"

#include <GenApi/Interfaces.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <thread>

namespace KelvaC
{
namespace
{

class DeviceEventHandlerC : public Kelva::DeviceEventHandler,
                            public std::enable_shared_from_this<DeviceEventHandlerC>
{
public:
    explicit DeviceEventHandlerC(DeviceHandle device) : m_device(device) {}

    void OnDeviceEvent(uint64_t eventId) override
    {
        // A callback may dispose of its own device, which drops the registry's reference: this
        // one keeps the handler until the call has returned.
        const std::shared_ptr<DeviceEventHandlerC> self = shared_from_this();
        DeviceEventCallback callback;
        void* context;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            callback = m_callback;
            context = m_context;
            if (!callback)
                return;
            ++m_delivering;
            m_deliveryThread = std::this_thread::get_id();
        }
        callback(m_device, eventId, context);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (--m_delivering == 0)
                m_deliveryThread = std::thread::id();
        }
        m_idle.notify_all();
    }

    // Swaps the callback after any delivery on another thread has ended; answers the previous.
    // Inside a node call (a node callback) it does not wait: that delivery may be waiting for the
    // node map the call holds.
    std::pair<DeviceEventCallback, void*> Set(DeviceEventCallback callback, void* context)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!GENAPI_NAMESPACE::InNodeCall())
            m_idle.wait(lock,
                        [&] { return m_delivering == 0 || m_deliveryThread == std::this_thread::get_id(); });
        std::pair<DeviceEventCallback, void*> previous(m_callback, m_context);
        m_callback = callback;
        m_context = context;
        return previous;
    }

private:
    const DeviceHandle m_device;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    DeviceEventCallback m_callback = nullptr;
    void* m_context = nullptr;
    int m_delivering = 0;
    std::thread::id m_deliveryThread;
};

struct Registry
{
    std::mutex mutex;
    std::map<DeviceHandle, std::shared_ptr<DeviceEventHandlerC>> handlers;
};

Registry& EventRegistry()
{
    static Registry registry;
    return registry;
}

std::shared_ptr<DeviceEventHandlerC> FindHandler(DeviceHandle device, bool create)
{
    Registry& registry = EventRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.handlers.find(device);
    if (it != registry.handlers.end())
        return it->second;
    if (!create)
        return nullptr;
    auto handler = std::make_shared<DeviceEventHandlerC>(device);
    registry.handlers.emplace(device, handler);
    return handler;
}

} // namespace
} // namespace KelvaC

using namespace KelvaC;

KELVAC_FUNCTION(DEV_GetNodeMap, (DeviceHandle device, NodeMapHandle* nodeMap),
    Kelva::IDevice* d = Device(device);
    Out(nodeMap, "nodeMap");
    NodeMapHandle map = ToHandle(d->GetNodeMap());
    *nodeMap = map;)

KELVAC_FUNCTION(DEV_GetTLDeviceNodeMap, (DeviceHandle device, NodeMapHandle* nodeMap),
    Kelva::IDevice* d = Device(device);
    Out(nodeMap, "nodeMap");
    NodeMapHandle map = ToHandle(d->GetTLDeviceNodeMap());
    *nodeMap = map;)

KELVAC_FUNCTION(DEV_GetDatastreamNodeMap, (DeviceHandle device, NodeMapHandle* nodeMap),
    Kelva::IDevice* d = Device(device);
    Out(nodeMap, "nodeMap");
    NodeMapHandle map = ToHandle(d->GetDatastreamNodeMap());
    *nodeMap = map;)

KELVAC_FUNCTION(DEV_StartAcquisition, (DeviceHandle device),
    Device(device)->StartAcquisition();)

KELVAC_FUNCTION(DEV_StartAcquisitionEx, (DeviceHandle device, uint64_t bufferCount, uint64_t frames),
    Device(device)->StartAcquisition(bufferCount, frames);)

KELVAC_FUNCTION(DEV_StopAcquisition, (DeviceHandle device),
    Device(device)->StopAcquisition();)

KELVAC_FUNCTION(DEV_GetNextImage, (DeviceHandle device, int64_t timeout, ImageHandle* image),
    Kelva::IDevice* d = Device(device);
    Out(image, "image");
    ImageHandle next = ToHandle(d->GetNextImage(timeout));
    *image = next;)

KELVAC_FUNCTION(DEV_EnableEvents, (DeviceHandle device),
    Device(device)->EnableEvents();)

KELVAC_FUNCTION(DEV_DisableEvents, (DeviceHandle device),
    Device(device)->DisableEvents();)

KELVAC_FUNCTION(DEV_RegisterEventCallback, (DeviceHandle device, DeviceEventCallback callback, void* context),
    Kelva::IDevice* d = Device(device);
    if (!callback)
        throw INVALID_ARGUMENT_EXCEPTION("NULL device event callback; use DEV_DeregisterEventCallback");
    std::shared_ptr<DeviceEventHandlerC> handler = FindHandler(device, true);
    const auto previous = handler->Set(callback, context);
    try
    {
        d->RegisterHandler(handler.get());
    }
    catch (...)
    {
        handler->Set(previous.first, previous.second);
        throw;
    })

KELVAC_FUNCTION(DEV_DeregisterEventCallback, (DeviceHandle device),
    Kelva::IDevice* d = Device(device);
    d->DeregisterHandler();
    if (std::shared_ptr<DeviceEventHandlerC> handler = FindHandler(device, false))
        handler->Set(nullptr, nullptr);)

KELVAC_FUNCTION(DEV_GetTimestampFrequency, (DeviceHandle device, uint64_t* frequency),
    Kelva::IDevice* d = Device(device);
    Out(frequency, "frequency");
    const uint64_t value = d->GetTimestampFrequency();
    *frequency = value;)

KELVAC_FUNCTION(DEV_GetInfo, (DeviceHandle device, KelvaC_DeviceInfo* info),
    Kelva::IDevice* d = Device(device);
    Out(info, "info");
    const KelvaC::DeviceInfo record = ToCDeviceInfo(d->GetInfo());
    *info = record;)

namespace KelvaC
{
namespace
{

void ReleaseHandler(DeviceHandle device)
{
    std::shared_ptr<DeviceEventHandlerC> handler;
    {
        Registry& registry = EventRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        auto it = registry.handlers.find(device);
        if (it != registry.handlers.end())
        {
            handler = std::move(it->second);
            registry.handlers.erase(it);
        }
    }
    handler.reset();
}

} // namespace
} // namespace KelvaC

// Disposing ends the device's event thread first, so its handler can go with it. From a node
// callback the device's dispose waits until the outermost node call of the thread returned (and
// until then opening the camera again waits on other threads); its handler goes after it.
KELVAC_FUNCTION(DEV_Dispose, (DeviceHandle device),
    Kelva::IDevice* d = Device(device);
    d->Dispose();
    GENAPI_NAMESPACE::RunAfterNodeCalls([device] { ReleaseHandler(device); });)


