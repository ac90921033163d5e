/*
 * Lets a GenTL module offer events by type and fire the two kinds that modules share, errors and
 * module events. Setup fills supported_events, after which registering and unregistering look an
 * event up there and run the module's own hook under the instance lock. The fire methods skip that
 * table and use the error_event and module_event pointers, which refer to the same objects, so a
 * fired record reaches whoever registered the event.
 */
#include "GenTLEventSrc.h"

#include "ErrorHandling.h"
#include "GenTL.h"

#include <algorithm>

using namespace GenTL;

namespace GenTLCore
{

GenTLEventSrc::~GenTLEventSrc() = default;

// The default hooks accept every event type, so a module overrides them only if it has work to do.
int32_t GenTLEventSrc::DoRegisterEvent(int)
{
    return GC_ERR_SUCCESS;
}

bool GenTLEventSrc::DoUnregisterEvent(int)
{
    return true;
}

bool GenTLEventSrc::GetCustomModuleEventConfig(size_t& maxEventSize)
{
    maxEventSize = 0;
    return false;
}

bool GenTLEventSrc::GetCustomErrorEventConfig()
{
    return false;
}

void GenTLEventSrc::AddSupportedEvent(const SharedPointer<GenTLEvent>& event)
{
    if (!event)
        return;
    const int32_t type = event->GetEventType();
    // The first event of a type wins; a later one is ignored.
    if (supported_events.find(type) == supported_events.end())
        supported_events.emplace(type, event);
}

void GenTLEventSrc::AddSharedEvents(bool errorEvent, bool moduleEvent, size_t maxModuleEventSize)
{
    if (errorEvent || GetCustomErrorEventConfig())
    {
        error_event = MakeSharedPointer<GenTLErrorEvent>();
        error_event->PostConstruct();
        AddSupportedEvent(SharedPointer<GenTLEvent>(error_event));
    }
    size_t customSize = 0;
    const bool customModuleEvent = GetCustomModuleEventConfig(customSize);
    if (moduleEvent || customModuleEvent)
    {
        // The larger request wins: a custom size of 128 against 64 gives 128. Without moduleEvent
        // the size argument counts as 0.
        const size_t maxDataSize = std::max(customSize, moduleEvent ? maxModuleEventSize : size_t{0});
        module_event = MakeSharedPointer<GenTLModuleEvent>(maxDataSize);
        module_event->PostConstruct();
        AddSupportedEvent(SharedPointer<GenTLEvent>(module_event));
    }
}

void GenTLEventSrc::FinalizeEventSrc()
{
    configuration_complete = true;
}

int32_t GenTLEventSrc::GetEventToRegister(int eventType, SharedPointer<GenTLEvent>& event)
{
    SimpleLockGuard guard(GetInstLock());
    const auto found = supported_events.find(eventType);
    if (found == supported_events.end())
    {
        SetTLErrorInfo(GC_ERR_NOT_IMPLEMENTED,
                       "RegisterEvent: requested event type not implemented for given module.");
        return GC_ERR_NOT_IMPLEMENTED;
    }
    // The hook runs before event is set, so a refusal leaves the caller's pointer unchanged.
    const int32_t status = DoRegisterEvent(eventType);
    if (status != GC_ERR_SUCCESS)
        return status;
    event = found->second;
    return GC_ERR_SUCCESS;
}

// Undoes DoRegisterEvent when a later registration step fails; the hook's result is ignored.
void GenTLEventSrc::OnEventRegisterFailure(int eventType)
{
    SimpleLockGuard guard(GetInstLock());
    DoUnregisterEvent(eventType);
}

int32_t GenTLEventSrc::GetEventToUnregister(int eventType, SharedPointer<GenTLEvent>& event)
{
    SimpleLockGuard guard(GetInstLock());
    const auto found = supported_events.find(eventType);
    if (found == supported_events.end())
    {
        SetTLErrorInfo(GC_ERR_NOT_IMPLEMENTED,
                       "UnregisterEvent: requested event type not implemented for given module.");
        return GC_ERR_NOT_IMPLEMENTED;
    }
    // Set before the cleanup, so the caller holds the event even when GC_ERR_ERROR is returned.
    event = found->second;
    if (!DoUnregisterEvent(eventType))
    {
        SetTLErrorInfo(GC_ERR_ERROR, "UnregisterEvent: the event type specific cleanup failed.");
        return GC_ERR_ERROR;
    }
    return GC_ERR_SUCCESS;
}

int32_t GenTLEventSrc::FireErrorEvent(const std::string& message)
{
    // Null means the module was set up without this event; the 0 matches a refused record.
    if (!error_event)
        return 0;
    return error_event->AddErrorEvent(message);
}

int32_t GenTLEventSrc::FireModuleEvent(uint32_t eventId, const void* data, size_t size)
{
    if (!module_event)
        return 0;
    return module_event->AddModuleEvent(eventId, data, size);
}

} // namespace GenTLCore
