// The producer's reference-counted pointer and the base of every object handed out as a GenTL handle.
#pragma once

#include "GenTL.h"
#include "SyncObjects.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <string>
#include <utility>

namespace GenTLCore
{

using namespace GenTL;

// Shared ownership with a separately allocated count; every pointer has a count, even an empty one.
template <typename T> class SharedPointer
{
public:
    SharedPointer() : object(nullptr), count(new std::atomic<uint64_t>(1)) {}

    explicit SharedPointer(T* raw) : object(raw), count(nullptr)
    {
        try
        {
            count = new std::atomic<uint64_t>(1);
        }
        catch (...)
        {
            delete raw;
            throw;
        }
    }

    SharedPointer(const SharedPointer& other) : object(other.object), count(other.count) { Retain(); }

    template <typename U>
    SharedPointer(const SharedPointer<U>& other) : object(other.object), count(other.count)
    {
        Retain();
    }

    // Run-time checked conversion; an unrelated or empty source yields an empty pointer of its own.
    template <typename U> static SharedPointer DynamicFrom(const SharedPointer<U>& other)
    {
        T* converted = other.object ? dynamic_cast<T*>(other.object) : nullptr;
        if (!converted)
            return SharedPointer();
        return SharedPointer(converted, other.count);
    }

    SharedPointer& operator=(const SharedPointer& other)
    {
        SharedPointer copy(other);
        Swap(copy);
        return *this;
    }

    ~SharedPointer() { Release(); }

    void Swap(SharedPointer& other)
    {
        std::swap(object, other.object);
        std::swap(count, other.count);
    }

    T* operator->() const { return object; }
    T& operator*() const { return *object; }
    T* Get() const { return object; }
    explicit operator bool() const { return object != nullptr; }
    uint64_t UseCount() const { return count->load(); }

private:
    template <typename U> friend class SharedPointer;

    SharedPointer(T* raw, std::atomic<uint64_t>* shared) : object(raw), count(shared) { Retain(); }

    void Retain() { count->fetch_add(1); }

    void Release()
    {
        if (!count)
            return;
        if (count->fetch_sub(1) == 1)
        {
            delete object;
            delete count;
        }
        object = nullptr;
        count = nullptr;
    }

    T* object;
    std::atomic<uint64_t>* count;
};

template <typename T, typename U> SharedPointer<T> DynamicPointerCast(const SharedPointer<U>& source)
{
    return SharedPointer<T>::DynamicFrom(source);
}

template <typename T, typename... Args> SharedPointer<T> MakeSharedPointer(Args&&... args)
{
    return SharedPointer<T>(new T(std::forward<Args>(args)...));
}

// Base of system, interface, device, remote port, stream, buffer and event objects: its own recursive
// lock and the open / dead / reincarnate-on-close / post-constructed flags.
class GenTLHandle
{
public:
    GenTLHandle() = default;
    GenTLHandle(const GenTLHandle&) = delete;
    GenTLHandle& operator=(const GenTLHandle&) = delete;
    virtual ~GenTLHandle() = 0;

    virtual std::string GetID() const = 0;
    virtual std::string GetSimpleID() const { return GetID(); }

    int32_t Open();
    int32_t Close();
    void MarkDead();
    void Reincarnate();
    void PostConstruct();
    bool IsOpen() const;
    bool IsDead() const;
    void Lock() const { lock.Lock(); }
    void Unlock() const { lock.Unlock(); }

protected:
    // The handle's recursive lock, for derived classes that hand it out as their instance lock.
    SimpleLock& GetHandleLock() const { return lock; }

    virtual int32_t DoOpen() { return 0; }
    virtual int32_t DoClose() { return 0; }
    virtual void DoMarkDead() {}
    virtual void DoPostConstruct() {}

private:
    mutable SimpleLock lock;
    uint8_t is_open = 0;
    uint8_t is_dead = 0;
    uint8_t reincarnate_on_close = 0;
    uint8_t post_constructed = 0;
};

// Scoped hold of a handle's own lock.
class HandleLockGuard
{
public:
    explicit HandleLockGuard(const GenTLHandle& handle_) : handle(handle_) { handle.Lock(); }
    ~HandleLockGuard() { handle.Unlock(); }
    HandleLockGuard(const HandleLockGuard&) = delete;
    HandleLockGuard& operator=(const HandleLockGuard&) = delete;

private:
    const GenTLHandle& handle;
};

} // namespace GenTLCore
