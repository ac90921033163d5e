// Makes the device event listeners for the library factory; one per process.
#pragma once

#include "DeviceEventListener.h"

namespace Kelva
{

class IEventListenerFactory
{
public:
    virtual ~IEventListenerFactory() = default;
    virtual IDeviceEventListener* CreateDeviceEventListener(TLDevice& device) = 0;
};

class EventListenerFactory : public IEventListenerFactory
{
public:
    IDeviceEventListener* CreateDeviceEventListener(TLDevice& device) override;
};

} // namespace Kelva
