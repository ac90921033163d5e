// Makes the device objects for the system object; one per process.
#pragma once

#include "Device.h"

#include <memory>

namespace Kelva
{

class ILibraryFactory
{
public:
    // The implementation here returns an object allocated with new.
    virtual IDevice* CreateDevice(std::shared_ptr<TLDevice> device, std::weak_ptr<TLInterface> iface) = 0;

protected:
    // Protected and not virtual, so no factory can be deleted through this interface.
    ~ILibraryFactory() = default;
};

class LibraryFactory : public ILibraryFactory
{
public:
    // Keeps references only: both factories must outlive this object.
    LibraryFactory(IImageFactory& imageFactory, IEventListenerFactory& listenerFactory)
        : m_imageFactory(imageFactory), m_listenerFactory(listenerFactory)
    {
    }
    virtual ~LibraryFactory() = default;
    // Takes the interface as a weak pointer, so the argument does not keep it alive.
    IDevice* CreateDevice(std::shared_ptr<TLDevice> device, std::weak_ptr<TLInterface> iface) override;

private:
    IImageFactory& m_imageFactory;
    IEventListenerFactory& m_listenerFactory;
};

} // namespace Kelva
