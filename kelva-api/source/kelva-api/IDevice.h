// An opened camera: node maps, acquisition, images, events. The caller owns it and frees it
// with Dispose(); dispose every image first. Dispose ends the event thread itself (waiting for a
// handler call in progress) before the node maps go. Node calls in progress on other threads
// finish first, each to the end of the outermost node call of its thread; a node call begun
// after the dispose began (also one waiting for the node map, or one a node callback of a call
// in progress begins) fails with DisposedException "the device was disposed"; the node maps are
// freed when Dispose returns. A Dispose asked for inside a node call on this thread (a node
// callback, whatever fired it: a write, an execute, an invalidation, a settings load,
// StartAcquisition or StopAcquisition, event data, on any thread) returns at once and runs once
// the outermost node call of the thread returned; call nothing of the device after it. Until it
// ran, opening the camera again and the system's Dispose wait for it on other threads (on its own
// thread, opening the camera again fails with AccessException).
// The device's own calls likewise: one in progress on another thread when Dispose begins runs
// whole first, and one begun after fails with DisposedException "the device was disposed"; a
// GetNextImage waiting is woken and fails so. The system's Dispose ends a device it made the
// same way ("the system was disposed"); the device's Dispose still frees it. A Dispose on the
// device's own event thread (a handler, a node callback of an event delivery) while calls of
// other threads run (DisableEvents waits for that thread) returns at once: no handler is called
// any more, and the device goes once the last of those calls returned. A call begun after Dispose
// returned uses a freed object.
#pragma once

#include "DeviceEventHandler.h"
#include "DeviceInfo.h"
#include "IDisposable.h"
#include "IImage.h"
#include "KelvaApiExport.h"

#include <cstdint>

namespace GENAPI_NAMESPACE
{
class INodeMap;
}

namespace Kelva
{

// The virtual slot order is relied on by the C and Python faces; add nothing in between.
class KELVA_API IDevice : public IDisposable
{
public:
    ~IDevice() override = default;

    virtual GENAPI_NAMESPACE::INodeMap* GetNodeMap() const = 0;
    virtual GENAPI_NAMESPACE::INodeMap* GetTLDeviceNodeMap() const = 0;
    virtual GENAPI_NAMESPACE::INodeMap* GetDatastreamNodeMap() const = 0;
    // While an acquisition runs, a start is refused (AccessException) and the running one stays.
    virtual void StartAcquisition(uint64_t bufferCount, uint64_t numFrames) const = 0;
    // StartAcquisition(16, 0).
    virtual void StartAcquisition() const = 0;
    virtual void StopAcquisition() const = 0;
    // Negative: wait without limit; 0: a waiting image or TimeoutException at once. Without a
    // running acquisition: InvalidArgumentException "acquisition not started". A wait that a
    // StopAcquisition begun meanwhile ended: InvalidArgumentException "the acquisition was
    // stopped while this thread waited for its next image"; one the device's or the system's
    // Dispose ended: DisposedException with its text.
    virtual IImage* GetNextImage(int64_t timeoutMs) = 0;
    virtual void EnableEvents() = 0;
    // A handler may call DisableEvents or this device's Dispose itself: the event thread then
    // ends once the handler returns (a Dispose from a node callback of the handler's own write
    // runs once that write returned). A node callback the event data fires on the event thread
    // may dispose of the device too: the device goes once that delivery returned, and the
    // handler is not called for that event. Inside a node callback on another thread while the
    // event thread delivers an event or runs the handler (either may wait for the node map that
    // callback holds), it fails with LogicalErrorException and the events stay enabled: disable
    // them once the node call returned.
    virtual void DisableEvents() = 0;
    // Registering, replacing and deregistering do not wait for a handler call in progress on the
    // event thread, and a call the event thread took up just before may still begin just after
    // they returned. A handler may therefore be destroyed only after DisableEvents or the
    // device's Dispose returned.
    virtual void RegisterHandler(DeviceEventHandler* handler) = 0;
    virtual void DeregisterHandler() = 0;
    virtual uint64_t GetTimestampFrequency() const = 0;
    virtual DeviceInfo GetInfo() const = 0;
};

} // namespace Kelva
