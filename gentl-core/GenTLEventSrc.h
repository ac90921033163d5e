// Event-source part of every module: the event objects a module supports, one per GenTL event
// type, handed out on registration after the module has prepared.
#pragma once

#include "GenTLEvent.h"
#include "GenTLHandle.h"
#include "SyncObjects.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace GenTLCore
{

class GenTLEventSrc
{
public:
    GenTLEventSrc() = default;
    GenTLEventSrc(const GenTLEventSrc&) = delete;
    GenTLEventSrc& operator=(const GenTLEventSrc&) = delete;
    virtual ~GenTLEventSrc();

    // Hooks, called with the instance lock held.
    virtual int32_t DoRegisterEvent(int eventType);
    virtual bool DoUnregisterEvent(int eventType);
    virtual SimpleLock& GetInstLock() = 0;
    virtual bool GetCustomModuleEventConfig(size_t& maxEventSize);
    virtual bool GetCustomErrorEventConfig();

    // Set-up during the module's post-construction.
    void AddSupportedEvent(const SharedPointer<GenTLEvent>& event);
    void AddSharedEvents(bool errorEvent, bool moduleEvent, size_t maxModuleEventSize);
    void FinalizeEventSrc();

    // Registration (service layer).
    int32_t GetEventToRegister(int eventType, SharedPointer<GenTLEvent>& event);
    void OnEventRegisterFailure(int eventType);
    int32_t GetEventToUnregister(int eventType, SharedPointer<GenTLEvent>& event);

    // Emission, from any thread.
    int32_t FireErrorEvent(const std::string& message);
    int32_t FireModuleEvent(uint32_t eventId, const void* data, size_t size);

    bool IsEventSrcFinalized() const { return configuration_complete; }

private:
    std::map<int32_t, SharedPointer<GenTLEvent>> supported_events;
    SharedPointer<GenTLErrorEvent> error_event;
    SharedPointer<GenTLModuleEvent> module_event;
    bool configuration_complete = false;
};

} // namespace GenTLCore
