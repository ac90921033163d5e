/*
 * Brings the producer up and down and tracks the handles issued in between. Initialize takes the
 * optional system-wide lock, starts the transport part and creates the system module.
 * GetSystemToOpen hands that module out, and OpenConsumerHandle opens it, or another object, and
 * records it in the pool with its parent. Uninitialize closes the system's handle tree, then
 * undoes the start-up. These steps hold the recursive library lock throughout, and handle
 * operations fail until initialized is set.
 */
#include "GenTLLibrary.h"

#include "GenTLBranding.h"

#include <new>

namespace GenTLCore
{

GenTLLibrary::GenTLLibrary() = default;

GenTLLibrary::~GenTLLibrary() = default;

// The pointer is null when single-instance use is not enforced, so this also serves exits where no
// lock was taken.
void GenTLLibrary::ReleaseInstanceLock()
{
    if (instance_lock)
        instance_lock->Unlock();
    instance_lock.reset();
}

bool GenTLLibrary::IsInitialized()
{
    LibraryLockGuard guard(*this);
    return initialized != 0;
}

void GenTLLibrary::LogPool(const char* what, const GenTLHandle& object)
{
    if (TLLogEnabled(TLLogInfo))
        TLLogMessage("HPool", TLLogInfo) << what << object.GetSimpleID() << std::endl;
}

void GenTLLibrary::LogHostOverview()
{
    if (TLLogEnabled(TLLogInfo))
    {
        GenTLBranding& branding = GetBranding();
        TLLogMessage("Library", TLLogInfo)
            << "Initializing the GenTL Producer: " << branding.TLVendorName() << " " << branding.TLModelName()
            << " " << branding.TLVersionString() << " (GenTL Core version 2.0)" << std::endl;
    }
    LogHostTLOverview();
}

int32_t GenTLLibrary::Initialize()
{
    LibraryLockGuard guard(*this);
    if (initialized)
        return RecordError(GC_ERR_RESOURCE_IN_USE,
                           "InitLib: attempt to initialize library, that is already initialized.");
    if (SingleProducerInstanceEnforced())
    {
        // The name as installed now, not as it was when the library object was built.
        instance_lock.reset(new SystemWideLock(GetBranding().SingleInstLockName()));
        if (!instance_lock->TryLock())
            return RecordError(GC_ERR_RESOURCE_IN_USE,
                               "InitLib: the library is already in use in another process.");
    }
    LogHostOverview();
    ResetAllTLErrorInfo();
    if (!TLSpecificInit())
    {
        // No TLSpecificUninit here: it is paired only with a successful TLSpecificInit.
        ReleaseInstanceLock();
        return RecordError(GC_ERR_ERROR,
                           "InitLib: Initialization of TL-specific library infrastructure failed.");
    }
    handle_pool.clear();
    try
    {
        system_module = CreateSystem();
        if (system_module)
            system_module->PostConstruct();
    }
    catch (const std::bad_alloc&)
    {
        // Running out of memory in either CreateSystem or PostConstruct drops the half-built
        // module and joins the empty-result path below.
        system_module = SharedPointer<GenTLHandle>();
    }
    if (!system_module)
    {
        TLSpecificUninit();
        ReleaseInstanceLock();
        return GC_ERR_OUT_OF_MEMORY;
    }
    initialized = 1;
    return GC_ERR_SUCCESS;
}

int32_t GenTLLibrary::Uninitialize()
{
    LibraryLockGuard guard(*this);
    if (!initialized)
        return RecordError(GC_ERR_NOT_INITIALIZED,
                           "CloseLib: attempt to close library, that is not initialized.");
    // Must run while initialized is still 1, since CloseConsumerHandle checks it. The system's
    // pool key is its GenTLHandle address, and closing it closes its descendants first; the result
    // is not passed on.
    if (system_module && system_module->IsOpen())
        CloseConsumerHandle<SystemOps>(system_module.Get());
    // The library's references go before TLSpecificUninit, so objects nobody else holds are
    // destroyed while the transport part is still up.
    system_module = SharedPointer<GenTLHandle>();
    handle_pool.clear();
    bool uninitOk = TLSpecificUninit();
    ReleaseInstanceLock();
    // Cleared even if TLSpecificUninit failed; the error is reported but the library counts as
    // closed.
    initialized = 0;
    if (!uninitOk)
        return RecordError(GC_ERR_ERROR,
                           "CloseLib: Uninitialization of TL-specific library infrastructure failed.");
    return GC_ERR_SUCCESS;
}

int32_t GenTLLibrary::GetLibInfo(int32_t command, int32_t* type, void* buffer, size_t* size)
{
    LibraryLockGuard guard(*this);
    if (!initialized)
        return RecordError(GC_ERR_NOT_INITIALIZED, "GetLibInfo: the library is not initialized.");
    // A run-time cast across to another base of the same object; this path does not ask whether
    // the system was opened.
    auto* system = dynamic_cast<SystemOps*>(system_module.Get());
    if (!system)
        return RecordError(GC_ERR_ERROR,
                           "GetLibInfo: the system module does not answer information queries.");
    return system->GetSystemInfo(command, type, buffer, size);
}

int32_t GenTLLibrary::GetSystemToOpen(SharedPointer<GenTLHandle>& system)
{
    LibraryLockGuard guard(*this);
    if (!initialized)
        return RecordError(GC_ERR_NOT_INITIALIZED,
                           "SysOpen: attempt to open a system handle with uninitialized library.");
    system = system_module;
    return GC_ERR_SUCCESS;
}

int32_t GenTLLibrary::OpenConsumerHandle(const SharedPointer<GenTLHandle>& object, void* parent,
                                         void** handle)
{
    LibraryLockGuard guard(*this);
    if (!initialized)
        return RecordError(
            GC_ERR_NOT_INITIALIZED,
            "Open/Register: attempt to use an open handle operation with uninitialized library.");
    if (!handle)
        return RecordError(GC_ERR_INVALID_PARAMETER, "Open/Register: invalid output handle pointer.");
    if (!object)
        return RecordError(GC_ERR_ERROR,
                           "Open/Register: internal failure when looking up the opened object instance.");
    // The key is the address as a GenTLHandle pointer, which can differ from that of another base
    // of the same object, so lookups need this exact value.
    void* key = object.Get();
    if (handle_pool.count(key))
    {
        // A remote device may be asked for repeatedly: the caller gets the same handle, Open is
        // not run again, the first parent stays recorded, and no count is kept, so one close ends
        // it for all.
        if (dynamic_cast<RemoteDeviceOps*>(object.Get()))
        {
            *handle = key;
            if (TLLogEnabled(TLLogInfo))
                TLLogMessage("HPool", TLLogInfo)
                    << "Reopened remote device handle: " << object->GetSimpleID() << std::endl;
            return GC_ERR_SUCCESS;
        }
        return RecordError(GC_ERR_RESOURCE_IN_USE, "Open/Register: requested object is already in use");
    }
    // Opened before it is pooled, so a failed Open leaves both the pool and the output handle
    // untouched.
    int32_t result = object->Open();
    if (result != GC_ERR_SUCCESS)
        return result;
    HandleInfo info;
    info.parent = parent;
    info.instance = object;
    handle_pool[key] = info;
    LogPool("Handle added to the pool: ", *object);
    *handle = key;
    return GC_ERR_SUCCESS;
}

int32_t GenTLLibrary::GetParentHandle(void* handle, void** parent)
{
    LibraryLockGuard guard(*this);
    if (!initialized)
        return RecordError(GC_ERR_NOT_INITIALIZED,
                           "GetParent: attempt to use a get-parent opreration with uninitialized library.");
    if (!parent)
        return RecordError(GC_ERR_INVALID_PARAMETER, "GetParent: invalid parent handle pointer");
    auto entry = handle_pool.find(handle);
    if (entry == handle_pool.end())
        return RecordError(GC_ERR_INVALID_HANDLE, "GetParent: requested handle not found in the pool");
    *parent = entry->second.parent;
    return GC_ERR_SUCCESS;
}

} // namespace GenTLCore
