/*
 * Allocates a listener that is not started; the caller owns it.
 */
#include "EventListenerFactory.h"

namespace Kelva
{

IDeviceEventListener* EventListenerFactory::CreateDeviceEventListener(TLDevice& device)
{
    return new DeviceEventListener(device);
}

} // namespace Kelva
