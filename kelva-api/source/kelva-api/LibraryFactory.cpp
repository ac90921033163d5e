/*
 * Makes each device together with its own event listener.
 */
#include "LibraryFactory.h"

namespace Kelva
{

IDevice* LibraryFactory::CreateDevice(std::shared_ptr<TLDevice> device, std::weak_ptr<TLInterface> iface)
{
    // Must come before `device` is moved from below, which empties it.
    std::unique_ptr<IDeviceEventListener> listener(m_listenerFactory.CreateDeviceEventListener(*device));
    return new Device(std::move(device), std::move(iface), std::move(listener), m_imageFactory);
}

} // namespace Kelva
