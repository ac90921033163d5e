// Shared ownership of the camera API's disposable objects: the last owner calls Dispose().
#pragma once

#include <memory>

namespace kelva::tools
{

template <typename T>
std::shared_ptr<T> SmartAssign(T* object)
{
    if (object == nullptr)
        return {};
    try
    {
        return std::shared_ptr<T>(object, [](T* o) { o->Dispose(); });
    }
    catch (...)
    {
        object->Dispose();
        throw;
    }
}

} // namespace kelva::tools
