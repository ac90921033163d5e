/*
 * Supplies the body derived destructors call and the shared handle lock.
 */
#include "GenTLModule.h"

namespace GenTLCore
{

GenTLModule::~GenTLModule() = default;

SimpleLock& GenTLModule::GetInstLock()
{
    return GetHandleLock();
}

} // namespace GenTLCore
