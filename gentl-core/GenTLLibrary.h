// The library object behind GCInitLib / GCCloseLib: owns the system module while initialised and
// keeps the handle pool, the table of every handle issued with the parent it was opened through.
#pragma once

#include "ErrorHandling.h"
#include "GenTLHandle.h"
#include "GenTLServiceSeams.h"
#include "Logger.h"
#include "SyncObjects.h"

#include <map>
#include <memory>
#include <vector>

namespace GenTLCore
{

// One recursive lock guards the state and the pool. It stays held while the start-up hooks and the
// objects' Open and Close run, so those may call back in on the same thread but hold up other
// threads.
class GenTLLibrary
{
public:
    // The parent is a plain pointer used for matching and owns nothing; instance shares ownership,
    // so a pooled object lives at least until its entry is erased.
    struct HandleInfo
    {
        void* parent = nullptr;
        SharedPointer<GenTLHandle> instance;
    };

    GenTLLibrary();
    virtual ~GenTLLibrary();
    GenTLLibrary(const GenTLLibrary&) = delete;
    GenTLLibrary& operator=(const GenTLLibrary&) = delete;

    virtual bool SingleProducerInstanceEnforced() const = 0;
    // A false result is not followed by TLSpecificUninit, so an implementation must undo its own
    // partial start.
    virtual bool TLSpecificInit() = 0;
    virtual bool TLSpecificUninit() = 0;
    virtual void LogHostTLOverview() = 0;
    // A new system module: a GenTLHandle that also implements SystemOps. Empty means failure.
    virtual SharedPointer<GenTLHandle> CreateSystem() = 0;

    int32_t Initialize();
    int32_t Uninitialize();
    bool IsInitialized();
    void Lock() { lib_lock.Lock(); }
    void Unlock() { lib_lock.Unlock(); }

    int32_t GetLibInfo(int32_t command, int32_t* type, void* buffer, size_t* size);
    int32_t GetSystemToOpen(SharedPointer<GenTLHandle>& system);
    int32_t OpenConsumerHandle(const SharedPointer<GenTLHandle>& object, void* parent, void** handle);
    template <typename T> int32_t CloseConsumerHandle(void* handle);
    template <typename T> int32_t ReserveHandleForUse(void* handle, SharedPointer<T>& out);
    int32_t GetParentHandle(void* handle, void** parent);
    void LogHostOverview();

private:
    void LogPool(const char* what, const GenTLHandle& object);
    void ReleaseInstanceLock();

    uint8_t initialized = 0;
    SimpleLock lib_lock;
    std::unique_ptr<SystemWideLock> instance_lock;
    std::map<void*, HandleInfo> handle_pool;
    SharedPointer<GenTLHandle> system_module;
};

// RAII hold of the pool lock.
class LibraryLockGuard
{
public:
    explicit LibraryLockGuard(GenTLLibrary& library_) : library(library_) { library.Lock(); }
    ~LibraryLockGuard() { library.Unlock(); }
    LibraryLockGuard(const LibraryLockGuard&) = delete;
    LibraryLockGuard& operator=(const LibraryLockGuard&) = delete;

private:
    GenTLLibrary& library;
};

// Closes the handle after everything opened through it: with system, interface and device chained
// by parent, the device closes first and the system last. T checks the type of the top handle
// only. The result is that handle's own Close status; failures among the children are not
// reported.
template <typename T> int32_t GenTLLibrary::CloseConsumerHandle(void* handle)
{
    LibraryLockGuard guard(*this);
    if (!initialized)
        return RecordError(
            GC_ERR_NOT_INITIALIZED,
            "Close/Unregister: attempt to use a close handle operation with uninitialized library.");
    auto entry = handle_pool.find(handle);
    if (entry == handle_pool.end())
        return RecordError(GC_ERR_INVALID_HANDLE, "Close/Unregister: requested handle not found in the pool");
    if (!dynamic_cast<T*>(entry->second.instance.Get()))
        return RecordError(GC_ERR_INVALID_HANDLE, "Close/Unregister: requested handle is of unexpected type");

    // Children first, in key order; each recursion closes its own descendants.
    std::vector<void*> children;
    // Collected first because the recursion erases pool entries, which would invalidate an
    // iterator in use.
    for (const auto& item : handle_pool)
        if (item.second.parent == handle)
            children.push_back(item.first);
    // Pooled objects are all held as GenTLHandle, so this type check passes for children of any
    // kind.
    for (void* child : children)
        CloseConsumerHandle<GenTLHandle>(child);

    // The recursion may have changed the map; look the entry up again.
    entry = handle_pool.find(handle);
    if (entry == handle_pool.end())
        return GC_ERR_SUCCESS;
    // Keeps the object alive past the erase, which happens even when Close reports an error.
    SharedPointer<GenTLHandle> object = entry->second.instance;
    int32_t result = object->Close();
    LogPool("Handle to be removed from the pool: ", *object);
    handle_pool.erase(handle);
    return result;
}

// Hands out shared ownership, so the object stays in memory even if its handle is closed
// meanwhile. Since the last pointer deletes through its own type, T needs a virtual destructor.
// The output changes only on success.
template <typename T> int32_t GenTLLibrary::ReserveHandleForUse(void* handle, SharedPointer<T>& out)
{
    LibraryLockGuard guard(*this);
    if (!initialized)
        return RecordError(GC_ERR_NOT_INITIALIZED,
                           "Attempt to perform operations on an uninitialized library.");
    auto entry = handle_pool.find(handle);
    if (entry == handle_pool.end())
        return RecordError(GC_ERR_INVALID_HANDLE, "Requested handle not found in the pool");
    SharedPointer<T> typed = DynamicPointerCast<T>(entry->second.instance);
    if (!typed)
        return RecordError(GC_ERR_INVALID_HANDLE, "Requested handle is of unexpected type");
    out = typed;
    return GC_ERR_SUCCESS;
}

} // namespace GenTLCore
