#include "GenTLModule.h"

namespace GenTLCore
{

GenTLModule::~GenTLModule() = default;

SimpleLock& GenTLModule::GetInstLock()
{
    return detached_lock;
}

} // namespace GenTLCore
