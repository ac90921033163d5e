/*
 * Carries out the GenTL interface calls on one shared library object, whose pool resolves raw
 * consumer handles to typed modules. Calls on an open object go through WithHandle, which keeps a
 * reference but takes no lock of its own. Calls that open a child go through WithParentHeld or
 * OpenChildUnderLocks, which hold the pool lock and then the parent's lock until the child is
 * pooled. The module supplies the child and the library hands out its handle, so events and
 * buffers have a callback to undo the module's part when pooling fails.
 */
#include "GenTLSrvDirect.h"

#include "ErrorHandling.h"
#include "GenTLBranding.h"
#include "GenTLBuffer.h"
#include "GenTLEvent.h"
#include "GenTLEventSrc.h"
#include "GenTLPort.h"

#include <cstring>

namespace GenTLCore
{

// Does not initialise the library; that waits for GCInitLib. `cleanupOrphaned` matters only in the
// destructor.
GenTLSrvDirect::GenTLSrvDirect(const SharedPointer<GenTLLibrary>& library_, bool cleanupOrphaned)
    : library(library_), cleanup_orphaned(cleanupOrphaned)
{
}

// Acts only if the consumer never closed the library. The flag then decides between an orderly
// shutdown and leaving the modules in place.
GenTLSrvDirect::~GenTLSrvDirect()
{
    if (library && library->IsInitialized())
    {
        // The heap-allocated pointer is never deleted, so its reference keeps the count above zero
        // after the member `library` is destroyed.
        if (cleanup_orphaned)
            library->Uninitialize();
        else
            // The consumer left the library open: keep it and every module alive until the process ends.
            new SharedPointer<GenTLLibrary>(library);
    }
}

// Resolves the handle to type `T` and runs `call` on the object. The local shared pointer keeps
// the object alive until the call returns, even if another thread closes the handle meanwhile. A
// handle that does not resolve returns the pool's error and `call` is not run. The lambdas capture
// by reference, which works because they are finished before this returns.
template <typename T, typename Call> GC_ERROR GenTLSrvDirect::WithHandle(void* handle, Call call)
{
    SharedPointer<T> object;
    GC_ERROR result = library->ReserveHandleForUse<T>(handle, object);
    if (result != GC_ERR_SUCCESS)
        return result;
    return call(*object);
}

// Variant for calls that add a child to the object behind `handle`. The locks are taken in the
// order pool, then parent, as in OpenChildUnderLocks; code that takes both the other way round
// could deadlock with it.
template <typename T, typename Call> GC_ERROR GenTLSrvDirect::WithParentHeld(void* handle, Call call)
{
    // Resolving under the pool lock keeps a close of the parent from slipping in between the
    // lookup and the pooling of the child; a close that comes later then finds the child.
    LibraryLockGuard poolGuard(*library);
    SharedPointer<T> object;
    GC_ERROR result = library->ReserveHandleForUse<T>(handle, object);
    if (result != GC_ERR_SUCCESS)
        return result;
    // The lock belongs to the handle part, which an interface such as DataStreamOps does not have,
    // so it is reached through the raw handle. The cast needs `handle` to be the address of a
    // GenTLHandle, and it comes after the lookup so that an unknown handle is never dereferenced.
    HandleLockGuard parentGuard(*static_cast<GenTLHandle*>(handle));
    return call(*object);
}

// Needs no handle: the information comes from the library object and can be asked for without
// opening a system.
GC_ERROR GenTLSrvDirect::GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return library->GetLibInfo(iInfoCmd, piType, pBuffer, piSize);
}

// Returns the stored error code and text. Its own failures go to LogErrorInfo and the return
// value. Relaxed error handling loosens three checks: the library need not be initialised,
// `piErrorCode` may be null, and both text parameters may be null together.
GC_ERROR GenTLSrvDirect::GCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize)
{
    const bool relaxed = GetBranding().RelaxedErrorHandling();
    if (!relaxed && !library->IsInitialized())
    {
        LogErrorInfo(GC_ERR_NOT_INITIALIZED, "Library not properly initialized");
        return GC_ERR_NOT_INITIALIZED;
    }
    ErrorInfo info;
    if (!GetTLErrorInfo(info))
    {
        LogErrorInfo(GC_ERR_ERROR, "Internal error when querying last error info");
        return GC_ERR_ERROR;
    }
    // Counts the terminating null: a text of 10 characters needs a buffer of 11, and that is the
    // size reported back.
    const size_t size = info.error_text.size() + 1;
    if (!piErrorCode && !relaxed)
    {
        LogErrorInfo(GC_ERR_INVALID_PARAMETER,
                     "The parameter specifying the error code value destintation was invalid.");
        return GC_ERR_INVALID_PARAMETER;
    }
    // Without a size there is no way to bound the copy, so a text buffer without `piSize` is
    // refused in both modes. Only the relaxed mode accepts a caller that wants nothing but the
    // code.
    if (!piSize)
    {
        if (!sErrText && relaxed)
        {
            if (piErrorCode)
                *piErrorCode = info.error_code;
            return GC_ERR_SUCCESS;
        }
        LogErrorInfo(GC_ERR_INVALID_PARAMETER, "The parameter specifying the error text size was invalid.");
        return GC_ERR_INVALID_PARAMETER;
    }
    if (sErrText)
    {
        // On this path neither the error code nor the size is written, so the caller's variables
        // keep their values. The needed size comes from a call with a null text buffer.
        if (*piSize < size)
        {
            LogErrorInfo(GC_ERR_BUFFER_TOO_SMALL,
                         "The passed buffer was too small to hold the requested information.");
            return GC_ERR_BUFFER_TOO_SMALL;
        }
        if (piErrorCode)
            *piErrorCode = info.error_code;
        std::memcpy(sErrText, info.error_text.c_str(), size);
        *piSize = size;
        return GC_ERR_SUCCESS;
    }
    // Size query: no text buffer was given, so the code and the needed length are the whole
    // answer.
    if (piErrorCode)
        *piErrorCode = info.error_code;
    *piSize = size;
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLSrvDirect::GCInitLib()
{
    return library->Initialize();
}

// The same Uninitialize the destructor may call; once it has ended the initialised state, the
// destructor has nothing left to do.
GC_ERROR GenTLSrvDirect::GCCloseLib()
{
    return library->Uninitialize();
}

// `piSize` goes to the port unchanged, carrying the requested length in and the port's answer out.
// The null checks and the port lock are the port's job, not this layer's.
GC_ERROR GenTLSrvDirect::GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize)
{
    return WithHandle<GenTLPort>(hPort,
                                 [&](GenTLPort& port) { return port.ReadPort(iAddress, pBuffer, piSize); });
}

GC_ERROR GenTLSrvDirect::GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer,
                                     size_t* piSize)
{
    return WithHandle<GenTLPort>(hPort,
                                 [&](GenTLPort& port) { return port.WritePort(iAddress, pBuffer, piSize); });
}

GC_ERROR GenTLSrvDirect::GCGetPortURL(PORT_HANDLE hPort, char* sURL, size_t* piSize)
{
    return WithHandle<GenTLPort>(hPort, [&](GenTLPort& port) { return port.GetPortURL(sURL, piSize); });
}

GC_ERROR GenTLSrvDirect::GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                       void* pBuffer, size_t* piSize)
{
    return WithHandle<GenTLPort>(hPort, [&](GenTLPort& port)
                                 { return port.GetPortInfo(iInfoCmd, piType, pBuffer, piSize); });
}

// The event source creates the event and the pool turns it into a handle under that source. Both
// happen with the source held, so it cannot be closed in between and leave an event without a
// parent.
GC_ERROR GenTLSrvDirect::GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID,
                                         EVENT_HANDLE* phEvent)
{
    return WithParentHeld<GenTLEventSrc>(hEventSrc,
                                     [&](GenTLEventSrc& source)
                                     {
                                         SharedPointer<GenTLEvent> event;
                                         GC_ERROR result = source.GetEventToRegister(iEventID, event);
                                         if (result != GC_ERR_SUCCESS)
                                             return result;
                                         result = library->OpenConsumerHandle(event, hEventSrc, phEvent);
                                         // The source has already noted the event as registered.
                                         // Without this callback it would keep an event for which
                                         // the consumer has no handle.
                                         if (result != GC_ERR_SUCCESS)
                                             source.OnEventRegisterFailure(iEventID);
                                         return result;
                                     });
}

// The consumer names the event by source and type, not by event handle, so the source has to find
// the event object before the pool can close its handle.
GC_ERROR GenTLSrvDirect::GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID)
{
    return WithHandle<GenTLEventSrc>(hEventSrc,
                                     [&](GenTLEventSrc& source)
                                     {
                                         SharedPointer<GenTLEvent> event;
                                         GC_ERROR result = source.GetEventToUnregister(iEventID, event);
                                         // An event can come back together with an error, and its
                                         // handle is closed then too. For example, if the source
                                         // fails but sets `event` and the close succeeds, the
                                         // caller gets the source's error; if the close fails as
                                         // well, the close error wins. Success without an event
                                         // closes nothing.
                                         if (result == GC_ERR_SUCCESS || event)
                                         {
                                             // The pool knows an event by the address of its
                                             // GenTLHandle part, which may differ from the address
                                             // of the GenTLEvent, so the cast comes before the
                                             // conversion to a raw pointer.
                                             GC_ERROR closed =
                                                 event ? library->CloseConsumerHandle<GenTLEvent>(
                                                             static_cast<GenTLHandle*>(event.Get()))
                                                       : GC_ERR_SUCCESS;
                                             if (closed != GC_ERR_SUCCESS)
                                                 return closed;
                                         }
                                         return result;
                                     });
}

// May wait for up to `iTimeout`. This layer holds no lock during the wait, only a reference to the
// event, so calls on other handles and an EventKill from another thread are not held up here.
GC_ERROR GenTLSrvDirect::EventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout)
{
    return WithHandle<GenTLEvent>(hEvent,
                                  [&](GenTLEvent& e) { return e.GetData(pBuffer, piSize, iTimeout); });
}

// Interprets data the consumer already fetched: `pInBuffer` is the input and is only read, while
// type, buffer and size describe the output.
GC_ERROR GenTLSrvDirect::EventGetDataInfo(EVENT_HANDLE hEvent, const void* pInBuffer, size_t iInSize,
                                          EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                          void* pOutBuffer, size_t* piOutSize)
{
    return WithHandle<GenTLEvent>(
        hEvent, [&](GenTLEvent& e)
        { return e.GetDataInfo(pInBuffer, iInSize, iInfoCmd, piType, pOutBuffer, piOutSize); });
}

GC_ERROR GenTLSrvDirect::EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                      void* pBuffer, size_t* piSize)
{
    return WithHandle<GenTLEvent>(hEvent, [&](GenTLEvent& e)
                                  { return e.GetEventInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR GenTLSrvDirect::EventFlush(EVENT_HANDLE hEvent)
{
    return WithHandle<GenTLEvent>(hEvent, [&](GenTLEvent& e) { return e.Flush(); });
}

// Goes to the same event object as EventGetData without a lock in this layer, which lets it reach
// an event that another thread is waiting on.
GC_ERROR GenTLSrvDirect::EventKill(EVENT_HANDLE hEvent)
{
    return WithHandle<GenTLEvent>(hEvent, [&](GenTLEvent& e) { return e.Kill(); });
}

// The system is the root of the handle tree, so it is pooled with a null parent and there is no
// parent to hold. The library itself supplies the object.
GC_ERROR GenTLSrvDirect::TLOpen(TL_HANDLE* phTL)
{
    SharedPointer<GenTLHandle> system;
    GC_ERROR result = library->GetSystemToOpen(system);
    if (result != GC_ERR_SUCCESS)
        return result;
    return library->OpenConsumerHandle(system, nullptr, phTL);
}

// The type argument says what kind of module the handle must stand for. The other close calls
// differ in nothing but that type.
GC_ERROR GenTLSrvDirect::TLClose(TL_HANDLE hTL)
{
    return library->CloseConsumerHandle<SystemOps>(hTL);
}

GC_ERROR GenTLSrvDirect::TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                   size_t* piSize)
{
    return WithHandle<SystemOps>(hTL, [&](SystemOps& s)
                                 { return s.GetSystemInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR GenTLSrvDirect::TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* piNumIfaces)
{
    return WithHandle<SystemOps>(hTL, [&](SystemOps& s) { return s.GetNumInterfaces(piNumIfaces); });
}

GC_ERROR GenTLSrvDirect::TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char* sID, size_t* piSize)
{
    return WithHandle<SystemOps>(hTL, [&](SystemOps& s) { return s.GetInterfaceID(iIndex, sID, piSize); });
}

// Asks the system about an interface by its identifier, so the interface need not be open;
// IFGetInfo is the counterpart for an open one.
GC_ERROR GenTLSrvDirect::TLGetInterfaceInfo(TL_HANDLE hTL, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                                            INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return WithHandle<SystemOps>(hTL, [&](SystemOps& s)
                                 { return s.GetInterfaceInfo(sIfaceID, iInfoCmd, piType, pBuffer, piSize); });
}

// Opens an interface under a system or a device under an interface. `isSystem` selects which of
// the two typed pointers is filled; the other stays null and must not be used. `flags` reaches
// only the device branch.
GC_ERROR GenTLSrvDirect::OpenChildUnderLocks(void* hParent, void** out, bool isSystem, const char* id,
                                             int32_t flags)
{
    // The parent is resolved under the pool lock so that it cannot be closed before the child
    // is pooled under it.
    LibraryLockGuard poolGuard(*library);
    SharedPointer<SystemOps> system;
    SharedPointer<InterfaceOps> iface;
    GC_ERROR result = isSystem ? library->ReserveHandleForUse<SystemOps>(hParent, system)
                               : library->ReserveHandleForUse<InterfaceOps>(hParent, iface);
    if (result != GC_ERR_SUCCESS)
        return result;
    // The pool key is the address of the parent's handle part.
    GenTLHandle* parent = static_cast<GenTLHandle*>(hParent);
    HandleLockGuard parentGuard(*parent);
    SharedPointer<GenTLHandle> child;
    result = isSystem ? system->GetInterfaceToOpen(id, child) : iface->GetDeviceToOpen(id, flags, child);
    if (result != GC_ERR_SUCCESS)
        return result;
    // Still under both locks: the child is entered in the pool with `hParent` as its parent before
    // either lock is released.
    return library->OpenConsumerHandle(child, hParent, out);
}

// An interface has no access flags, so the 0 is a filler that the system branch never reads.
GC_ERROR GenTLSrvDirect::TLOpenInterface(TL_HANDLE hTL, const char* sIfaceID, IF_HANDLE* phIface)
{
    return OpenChildUnderLocks(hTL, phIface, true, sIfaceID, 0);
}

// The changed flag is written straight into the consumer's byte, which relies on bool being as
// wide as bool8_t.
GC_ERROR GenTLSrvDirect::TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t* pbChanged, uint64_t iTimeout)
{
    return WithHandle<SystemOps>(
        hTL,
        [&](SystemOps& s) { return s.UpdateInterfaceList(reinterpret_cast<bool*>(pbChanged), iTimeout); });
}

GC_ERROR GenTLSrvDirect::IFClose(IF_HANDLE hIface)
{
    return library->CloseConsumerHandle<InterfaceOps>(hIface);
}

GC_ERROR GenTLSrvDirect::IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                   void* pBuffer, size_t* piSize)
{
    return WithHandle<InterfaceOps>(hIface, [&](InterfaceOps& i)
                                    { return i.GetInterfaceInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR GenTLSrvDirect::IFGetNumDevices(IF_HANDLE hIface, uint32_t* piNumDevices)
{
    return WithHandle<InterfaceOps>(hIface, [&](InterfaceOps& i) { return i.GetNumDevices(piNumDevices); });
}

GC_ERROR GenTLSrvDirect::IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID, size_t* piSize)
{
    return WithHandle<InterfaceOps>(hIface, [&](InterfaceOps& i)
                                    { return i.GetDeviceID(iIndex, sIDeviceID, piSize); });
}

// Passes the changed flag on in the same way as TLUpdateInterfaceList, with the same demand on the
// width of bool.
GC_ERROR GenTLSrvDirect::IFUpdateDeviceList(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t iTimeout)
{
    return WithHandle<InterfaceOps>(
        hIface,
        [&](InterfaceOps& i) { return i.UpdateDeviceList(reinterpret_cast<bool*>(pbChanged), iTimeout); });
}

// Describes a device by identifier through its interface, so no device handle is needed;
// DevGetInfo serves a device that is already open.
GC_ERROR GenTLSrvDirect::IFGetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                                         INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return WithHandle<InterfaceOps>(
        hIface,
        [&](InterfaceOps& i) { return i.GetDeviceInfo(sDeviceID, iInfoCmd, piType, pBuffer, piSize); });
}

// The access flags go to the interface unchanged; whether the device may be opened that way is
// decided there.
GC_ERROR GenTLSrvDirect::IFOpenDevice(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags,
                                      DEV_HANDLE* phDevice)
{
    return OpenChildUnderLocks(hIface, phDevice, false, sDeviceID, iOpenFlags);
}

// Returns the port of the device itself, not of the local device module behind `hDevice`. The
// remote device is pooled as a child of the local device, so it is opened with that device held.
// Asking again yields the same handle, unlike the calls that open modules.
GC_ERROR GenTLSrvDirect::DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice)
{
    return WithParentHeld<LocalDeviceOps>(hDevice,
                                      [&](LocalDeviceOps& d)
                                      {
                                          SharedPointer<GenTLHandle> remote;
                                          GC_ERROR result = d.GetRemoteToOpen(remote);
                                          if (result != GC_ERR_SUCCESS)
                                              return result;
                                          return library->OpenConsumerHandle(remote, hDevice, phRemoteDevice);
                                      });
}

GC_ERROR GenTLSrvDirect::DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* piNumDataStreams)
{
    return WithHandle<LocalDeviceOps>(hDevice, [&](LocalDeviceOps& d)
                                      { return d.GetNumDataStreams(piNumDataStreams); });
}

GC_ERROR GenTLSrvDirect::DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID,
                                            size_t* piSize)
{
    return WithHandle<LocalDeviceOps>(hDevice, [&](LocalDeviceOps& d)
                                      { return d.GetDataStreamID(iIndex, sDataStreamID, piSize); });
}

// The device picks the stream by identifier and the library pools it under the device, in one
// stretch with the device held.
GC_ERROR GenTLSrvDirect::DevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID,
                                           DS_HANDLE* phDataStream)
{
    return WithParentHeld<LocalDeviceOps>(hDevice,
                                      [&](LocalDeviceOps& d)
                                      {
                                          SharedPointer<GenTLHandle> stream;
                                          GC_ERROR result = d.GetStreamToOpen(sDataStreamID, stream);
                                          if (result != GC_ERR_SUCCESS)
                                              return result;
                                          return library->OpenConsumerHandle(stream, hDevice, phDataStream);
                                      });
}

GC_ERROR GenTLSrvDirect::DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                    void* pBuffer, size_t* piSize)
{
    return WithHandle<LocalDeviceOps>(hDevice, [&](LocalDeviceOps& d)
                                      { return d.GetDeviceInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR GenTLSrvDirect::DevClose(DEV_HANDLE hDevice)
{
    return library->CloseConsumerHandle<LocalDeviceOps>(hDevice);
}

// Announces memory that belongs to the consumer. The stream wraps it in a buffer object and the
// pool issues the handle by which later calls such as DSQueueBuffer name it.
GC_ERROR GenTLSrvDirect::DSAnnounceBuffer(DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate,
                                          BUFFER_HANDLE* phBuffer)
{
    return WithParentHeld<DataStreamOps>(hDataStream,
                                     [&](DataStreamOps& s)
                                     {
                                         SharedPointer<GenTLBuffer> buffer;
                                         GC_ERROR result =
                                             s.AnnounceBufferToOpen(pBuffer, iSize, pPrivate, buffer);
                                         if (result != GC_ERR_SUCCESS)
                                             return result;
                                         result = library->OpenConsumerHandle(buffer, hDataStream, phBuffer);
                                         // The stream already counts the buffer as announced, so
                                         // it is told to drop it again when no handle could be
                                         // issued.
                                         if (result != GC_ERR_SUCCESS)
                                             s.OnBufferAnnounceFailure(buffer);
                                         return result;
                                     });
}

// Like DSAnnounceBuffer, except that the stream provides the memory, so only a size is passed.
GC_ERROR GenTLSrvDirect::DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void* pPrivate,
                                                  BUFFER_HANDLE* phBuffer)
{
    return WithParentHeld<DataStreamOps>(hDataStream,
                                     [&](DataStreamOps& s)
                                     {
                                         SharedPointer<GenTLBuffer> buffer;
                                         GC_ERROR result =
                                             s.AllocAndAnnounceBufferToOpen(iSize, pPrivate, buffer);
                                         if (result != GC_ERR_SUCCESS)
                                             return result;
                                         result = library->OpenConsumerHandle(buffer, hDataStream, phBuffer);
                                         // The same step back as in DSAnnounceBuffer; here the
                                         // stream also allocated the memory, so the buffer must
                                         // not be left with it.
                                         if (result != GC_ERR_SUCCESS)
                                             s.OnBufferAnnounceFailure(buffer);
                                         return result;
                                     });
}

// Runs without a pool or parent lock from this layer, as do start and stop below, so the stream
// has to guard its queues against parallel calls itself.
GC_ERROR GenTLSrvDirect::DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation)
{
    return WithHandle<DataStreamOps>(hDataStream, [&](DataStreamOps& s) { return s.FlushQueue(iOperation); });
}

GC_ERROR GenTLSrvDirect::DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags,
                                            uint64_t iNumToAcquire)
{
    return WithHandle<DataStreamOps>(hDataStream, [&](DataStreamOps& s)
                                     { return s.StartAcquisition(iStartFlags, iNumToAcquire); });
}

GC_ERROR GenTLSrvDirect::DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags)
{
    return WithHandle<DataStreamOps>(hDataStream,
                                     [&](DataStreamOps& s) { return s.StopAcquisition(iStopFlags); });
}

GC_ERROR GenTLSrvDirect::DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                   void* pBuffer, size_t* piSize)
{
    return WithHandle<DataStreamOps>(hDataStream, [&](DataStreamOps& s)
                                     { return s.GetStreamInfo(iInfoCmd, piType, pBuffer, piSize); });
}

// Hands back the handle of a buffer that is already announced; nothing is opened or pooled, which
// is why the plain WithHandle is enough.
GC_ERROR GenTLSrvDirect::DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer)
{
    return WithHandle<DataStreamOps>(hDataStream,
                                     [&](DataStreamOps& s) { return s.GetBufferID(iIndex, phBuffer); });
}

GC_ERROR GenTLSrvDirect::DSClose(DS_HANDLE hDataStream)
{
    return library->CloseConsumerHandle<DataStreamOps>(hDataStream);
}

// Reverses an announcement in two steps. First the stream gives the buffer up and returns its
// memory and private pointers, then the pool closes the handle.
GC_ERROR GenTLSrvDirect::DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** pBuffer,
                                        void** pPrivate)
{
    return WithHandle<DataStreamOps>(hDataStream,
                                     [&](DataStreamOps& s)
                                     {
                                         // Keeps the buffer object alive through both steps, even
                                         // once the stream has let go of it.
                                         SharedPointer<GenTLBuffer> buffer;
                                         GC_ERROR result =
                                             library->ReserveHandleForUse<GenTLBuffer>(hBuffer, buffer);
                                         if (result != GC_ERR_SUCCESS)
                                             return result;
                                         result = s.RevokeBufferBeingClosed(buffer, pBuffer, pPrivate);
                                         // If the stream refuses, the handle is not closed, so the
                                         // buffer stays announced and the consumer can go on using
                                         // it or try again later.
                                         if (result != GC_ERR_SUCCESS)
                                             return result;
                                         return library->CloseConsumerHandle<GenTLBuffer>(hBuffer);
                                     });
}

// The buffer handle is passed on raw. Unlike in DSRevokeBuffer it is not resolved here, so finding
// the buffer is up to the stream; the same goes for the buffer queries below.
GC_ERROR GenTLSrvDirect::DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer)
{
    return WithHandle<DataStreamOps>(hDataStream, [&](DataStreamOps& s) { return s.QueueBuffer(hBuffer); });
}

GC_ERROR GenTLSrvDirect::DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                         BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                         size_t* piSize)
{
    return WithHandle<DataStreamOps>(hDataStream, [&](DataStreamOps& s)
                                     { return s.GetBufferInfo(hBuffer, iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR GenTLSrvDirect::GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t* piNumURLs)
{
    return WithHandle<GenTLPort>(hPort, [&](GenTLPort& port) { return port.GetNumPortURLs(piNumURLs); });
}

// A port can offer several URLs. `iURLIndex` selects one and GCGetNumPortURLs gives their number,
// whereas GCGetPortURL takes no index.
GC_ERROR GenTLSrvDirect::GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd,
                                          INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return WithHandle<GenTLPort>(
        hPort,
        [&](GenTLPort& port) { return port.GetPortURLInfo(iURLIndex, iInfoCmd, piType, pBuffer, piSize); });
}

// Shared by the stacked read and write. It does not use WithHandle because a handle that fails to
// resolve must also reset the entry count, not just return an error.
GC_ERROR GenTLSrvDirect::AccessPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries,
                                           size_t* piNumEntries, bool write)
{
    SharedPointer<GenTLPort> port;
    GC_ERROR result = library->ReserveHandleForUse<GenTLPort>(hPort, port);
    if (result != GC_ERR_SUCCESS)
    {
        // Nothing was done: a consumer reading the count back must not see its own number.
        if (piNumEntries)
            *piNumEntries = 0;
        return result;
    }
    return write ? port->WritePortStacked(pEntries, piNumEntries)
                 : port->ReadPortStacked(pEntries, piNumEntries);
}

GC_ERROR GenTLSrvDirect::GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries,
                                           size_t* piNumEntries)
{
    return AccessPortStacked(hPort, pEntries, piNumEntries, false);
}

GC_ERROR GenTLSrvDirect::GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries,
                                            size_t* piNumEntries)
{
    return AccessPortStacked(hPort, pEntries, piNumEntries, true);
}

// `piNumChunks` counts entries of `pChunkData`, not bytes, unlike the size parameters of the
// information queries.
GC_ERROR GenTLSrvDirect::DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                              SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks)
{
    return WithHandle<DataStreamOps>(hDataStream, [&](DataStreamOps& s)
                                     { return s.GetBufferChunkData(hBuffer, pChunkData, piNumChunks); });
}

// Reads the link made when the child was pooled, the parent argument of OpenConsumerHandle. That
// makes one lookup enough for interfaces, devices and streams, and the module itself is not asked.
GC_ERROR GenTLSrvDirect::GetParent(void* handle, void** parent)
{
    return library->GetParentHandle(handle, parent);
}

GC_ERROR GenTLSrvDirect::IFGetParentTL(IF_HANDLE hIface, TL_HANDLE* phSystem)
{
    return GetParent(hIface, phSystem);
}

GC_ERROR GenTLSrvDirect::DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE* phIface)
{
    return GetParent(hDevice, phIface);
}

GC_ERROR GenTLSrvDirect::DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE* phDevice)
{
    return GetParent(hDataStream, phDevice);
}

// Gives the number of parts to ask for with DSGetBufferPartInfo, which takes the part by index
// along with the buffer handle.
GC_ERROR GenTLSrvDirect::DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                             uint32_t* piNumParts)
{
    return WithHandle<DataStreamOps>(hDataStream, [&](DataStreamOps& s)
                                     { return s.GetNumBufferParts(hBuffer, piNumParts); });
}

// Three keys select the answer: the stream resolves the call, then the buffer handle and the part
// index narrow it down inside the stream.
GC_ERROR GenTLSrvDirect::DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                             uint32_t iPartIndex, BUFFER_PART_INFO_CMD iInfoCmd,
                                             INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return WithHandle<DataStreamOps>(
        hDataStream, [&](DataStreamOps& s)
        { return s.GetBufferPartInfo(hBuffer, iPartIndex, iInfoCmd, piType, pBuffer, piSize); });
}

} // namespace GenTLCore
