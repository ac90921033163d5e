// The process-wide service registry: one address per key type, keyed by the type's hash code.
// It is filled while the library loads and only read afterwards, so reads take no lock.
#pragma once

#include <GCBase/GCException.h>

#include <cstdint>
#include <typeinfo>
#include <unordered_map>

namespace Kelva
{

class FreeServiceLocator
{
public:
    static FreeServiceLocator& Get();

    // Stores the object's address under T (the interface type, not the implementation type).
    // The registry does not own the object.
    template <typename T> void Register(T& service)
    {
        const uint64_t key = typeid(T).hash_code();
        if (m_services.count(key) != 0)
            throw GENICAM_NAMESPACE::ExceptionReporter<GENICAM_NAMESPACE::RuntimeException>(
                "", 0, "RuntimeException")
                .Report("Internal type error. Type already registered.");
        m_services.emplace(key, static_cast<void*>(&service));
    }

    template <typename T> T& Resolve() const
    {
        const auto it = m_services.find(typeid(T).hash_code());
        if (it == m_services.end())
            throw GENICAM_NAMESPACE::ExceptionReporter<GENICAM_NAMESPACE::RuntimeException>(
                "", 0, "RuntimeException")
                .Report("Internal type error. Wrong type resolved.");
        return *static_cast<T*>(it->second);
    }

    template <typename T> bool IsRegistered() const { return m_services.count(typeid(T).hash_code()) != 0; }

private:
    FreeServiceLocator() = default;
    std::unordered_map<uint64_t, void*> m_services;
};

} // namespace Kelva
