#include "AcquisitionMemory.h"

#include <GCBase/GCException.h>
#include <GenApi/Interfaces.h>

#include <algorithm>

namespace Kelva
{
namespace
{
// The acquisitions not ended yet, for the system's close; entries of freed ones are pruned on
// the next begin. Never destroyed: a system may be closed by another static object's destructor
// at the process's exit (the C API's), after this file's statics would have gone.
std::mutex& RegistryMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::vector<std::weak_ptr<AcquisitionMemory>>& Registry()
{
    static auto* registry = new std::vector<std::weak_ptr<AcquisitionMemory>>;
    return *registry;
}
} // namespace

const char* const AcquisitionMemory::kEndedText =
    "The image ended with the acquisition: its buffer was taken back when the acquisition stopped or the "
    "device was disposed.";

std::shared_ptr<AcquisitionMemory> AcquisitionMemory::Begin()
{
    auto memory = std::make_shared<AcquisitionMemory>();
    const std::lock_guard<std::mutex> lock(RegistryMutex());
    auto& registry = Registry();
    registry.erase(std::remove_if(registry.begin(), registry.end(),
                                  [](const std::weak_ptr<AcquisitionMemory>& m)
                                  {
                                      const auto live = m.lock();
                                      return !live || live->Ended();
                                  }),
                   registry.end());
    registry.push_back(memory);
    return memory;
}

void AcquisitionMemory::EndAll()
{
    std::vector<std::shared_ptr<AcquisitionMemory>> live;
    {
        const std::lock_guard<std::mutex> lock(RegistryMutex());
        for (const auto& entry : Registry())
            if (auto memory = entry.lock())
                live.push_back(std::move(memory));
        Registry().clear();
    }
    for (const auto& memory : live)
        memory->End();
}

void AcquisitionMemory::Refuse()
{
    throw INVALID_ARGUMENT_EXCEPTION("%s", kEndedText);
}

void AcquisitionMemory::WakeEnd() noexcept
{
    const std::lock_guard<std::mutex> lock(m_drainMutex);
    m_drained.notify_all();
}

// The dependents are told under the mutex, so that an image disposed on another thread meanwhile
// waits in RemoveDependent until it was told. Telling an image connects its chunk nodes to a port
// that refuses, which fires their callbacks; a dispose of the image one of them asks for runs once
// the node calls of this scope returned, after the mutex was released.
void AcquisitionMemory::End()
{
    const GenApi::NodeCallScope calls;
    m_state.fetch_or(kEnded, std::memory_order_acq_rel);
    {
        std::unique_lock<std::mutex> drain(m_drainMutex);
        m_drained.wait(drain, [this] { return (m_state.load(std::memory_order_acquire) & ~kEnded) == 0; });
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<AcquisitionDependent*> dependents;
    dependents.swap(m_dependents);
    for (AcquisitionDependent* dependent : dependents)
        dependent->AcquisitionEnded();
}

void AcquisitionMemory::AddDependent(AcquisitionDependent* dependent)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!Ended())
    {
        m_dependents.push_back(dependent);
        return;
    }
    dependent->AcquisitionEnded();
}

void AcquisitionMemory::RemoveDependent(AcquisitionDependent* dependent)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_dependents.erase(std::remove(m_dependents.begin(), m_dependents.end(), dependent), m_dependents.end());
}

} // namespace Kelva
