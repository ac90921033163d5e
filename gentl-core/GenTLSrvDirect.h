// The service interface behind the exported GenTL functions, and its working implementation that
// resolves each handle in the library's pool and passes the call to the module behind it.
#pragma once

#include "GenTL.h"
#include "GenTLHandle.h"
#include "GenTLLibrary.h"

namespace GenTLCore
{

using namespace GenTL;

// One operation per exported GenTL function, in export order.
class GenTLSrv
{
public:
    // Lets a service be deleted through a GenTLSrv pointer: the derived destructor runs first, and
    // members such as a held library reference are released.
    virtual ~GenTLSrv() = default;
    // Takes no handle, and by the GenTL rules works before GCInitLib, so a host can identify a
    // producer without starting it. As in the other info calls, piSize goes in as the buffer's
    // capacity and comes out as the size used. A null pBuffer asks for the needed size alone.
    virtual GC_ERROR GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                               size_t* piSize) = 0;
    // GenTL keeps the last error per calling thread, so this has to be asked on the thread whose
    // call failed, and before that thread makes another failing call.
    virtual GC_ERROR GCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize) = 0;
    // Has to succeed before any call that needs a handle; until then GenTL answers with
    // GC_ERR_NOT_INITIALIZED.
    virtual GC_ERROR GCInitLib() = 0;
    virtual GC_ERROR GCCloseLib() = 0;
    // piSize counts bytes, not registers, and comes back as the number of bytes actually read.
    // Compare it with the request before using the whole buffer.
    virtual GC_ERROR GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer,
                                 size_t* piSize) = 0;
    // The older form, which takes no index. GCGetNumPortURLs with GCGetPortURLInfo covers ports
    // that offer several URLs.
    virtual GC_ERROR GCGetPortURL(PORT_HANDLE hPort, char* sURL, size_t* piSize) = 0;
    virtual GC_ERROR GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                   void* pBuffer, size_t* piSize) = 0;
    // hEventSrc may be any module that can raise events, so its type says nothing about the kind
    // of module. GenTL allows one registration per event type on a source; a repeat for the same
    // pair fails until GCUnregisterEvent has been called.
    virtual GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID,
                                     EVENT_HANDLE* phEvent) = 0;
    // Takes the source and event type rather than the EVENT_HANDLE. That handle is dead
    // afterwards, so no thread should still be using it.
    virtual GC_ERROR GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID) = 0;
    // Blocks for up to iTimeout milliseconds and takes the delivered entry off the event's queue.
    // With 0 it returns at once, giving GC_ERR_TIMEOUT if nothing is queued.
    virtual GC_ERROR EventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout) = 0;
    // pInBuffer is the block that EventGetData filled, handed back unchanged with its size. Its
    // layout belongs to the module, so callers read fields through this call instead of casting
    // the bytes.
    virtual GC_ERROR EventGetDataInfo(EVENT_HANDLE hEvent, const void* pInBuffer, size_t iInSize,
                                      EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pOutBuffer,
                                      size_t* piOutSize) = 0;
    virtual GC_ERROR EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                  void* pBuffer, size_t* piSize) = 0;
    // Discards queued entries. On a new-buffer event, this drops the notices of filled buffers, so
    // DSFlushQueue is the call for recovering the buffers themselves.
    virtual GC_ERROR EventFlush(EVENT_HANDLE hEvent) = 0;
    // Ends one waiting EventGetData, which then returns GC_ERR_ABORT. With several threads
    // waiting, it takes one call for each of them.
    virtual GC_ERROR EventKill(EVENT_HANDLE hEvent) = 0;
    // The one open call without a parent handle; interfaces, devices and streams are each opened
    // from the module above them.
    virtual GC_ERROR TLOpen(TL_HANDLE* phTL) = 0;
    virtual GC_ERROR TLClose(TL_HANDLE hTL) = 0;
    virtual GC_ERROR TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                               size_t* piSize) = 0;
    // Counts the list as it stood at the last TLUpdateInterfaceList, so a first count without an
    // update finds nothing.
    virtual GC_ERROR TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* piNumIfaces) = 0;
    // Valid indices run from 0 to the count minus 1. String sizes include the closing zero: for
    // the ID "if0" a null sID yields a size of 4, and a 3-byte buffer is too small.
    virtual GC_ERROR TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char* sID, size_t* piSize) = 0;
    virtual GC_ERROR TLGetInterfaceInfo(TL_HANDLE hTL, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                                        INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR TLOpenInterface(TL_HANDLE hTL, const char* sIfaceID, IF_HANDLE* phIface) = 0;
    // Rebuilds the list behind the counts and indices, so an index fetched earlier may name
    // another interface afterwards, while the ID string still identifies the same one.
    virtual GC_ERROR TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t* pbChanged, uint64_t iTimeout) = 0;
    virtual GC_ERROR IFClose(IF_HANDLE hIface) = 0;
    virtual GC_ERROR IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                               void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR IFGetNumDevices(IF_HANDLE hIface, uint32_t* piNumDevices) = 0;
    virtual GC_ERROR IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID, size_t* piSize) = 0;
    // The same snapshot rule holds one level down: IFGetNumDevices and IFGetDeviceID describe the
    // devices found by the last update.
    virtual GC_ERROR IFUpdateDeviceList(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t iTimeout) = 0;
    // Works from an ID, so a device can be described without opening it. DevGetInfo needs a handle
    // from IFOpenDevice.
    virtual GC_ERROR IFGetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                                     INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR IFOpenDevice(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags,
                                  DEV_HANDLE* phDevice) = 0;
    // Yields the port of the remote device, which is reached through the local device module
    // hDevice. It has no close call of its own and lives only as long as hDevice stays open.
    virtual GC_ERROR DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice) = 0;
    virtual GC_ERROR DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* piNumDataStreams) = 0;
    virtual GC_ERROR DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID,
                                        size_t* piSize) = 0;
    virtual GC_ERROR DevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID,
                                       DS_HANDLE* phDataStream) = 0;
    virtual GC_ERROR DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR DevClose(DEV_HANDLE hDevice) = 0;
    // The caller supplies the memory and keeps ownership of it, so it must stay valid until
    // DSRevokeBuffer. pPrivate is an opaque caller pointer carried along with the buffer.
    virtual GC_ERROR DSAnnounceBuffer(DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate,
                                      BUFFER_HANDLE* phBuffer) = 0;
    // The module allocates and owns the memory here, so the caller must not free it, and revoking
    // the buffer ends its life.
    virtual GC_ERROR DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void* pPrivate,
                                              BUFFER_HANDLE* phBuffer) = 0;
    // Moves or discards buffers between the stream's queues according to iOperation. Announced
    // buffers stay announced, so their handles remain usable.
    virtual GC_ERROR DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation) = 0;
    // iNumToAcquire limits how many buffers are filled; GENTL_INFINITE removes the limit. Buffers
    // must be announced and queued first, or there is nothing to fill.
    virtual GC_ERROR DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags,
                                        uint64_t iNumToAcquire) = 0;
    virtual GC_ERROR DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags) = 0;
    virtual GC_ERROR DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                               void* pBuffer, size_t* piSize) = 0;
    // The index is a position among the announced buffers, not a lasting name. Keep the returned
    // handle instead, since announcing or revoking can change positions.
    virtual GC_ERROR DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer) = 0;
    virtual GC_ERROR DSClose(DS_HANDLE hDataStream) = 0;
    // Hands back the memory and private pointers given at announce time so the caller can release
    // them. For module-allocated memory GenTL returns a null buffer pointer. A buffer that is
    // still queued cannot be revoked.
    virtual GC_ERROR DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** pBuffer,
                                    void** pPrivate) = 0;
    // Announcing alone does not make a buffer available for filling. It has to be queued, and
    // queued again after each delivery once its contents have been used.
    virtual GC_ERROR DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer) = 0;
    virtual GC_ERROR DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                                     INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t* piNumURLs) = 0;
    virtual GC_ERROR GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd,
                                      INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    // piNumEntries goes in as the length of pEntries and comes out as the number completed. If the
    // third of five entries fails, it comes back as 2.
    virtual GC_ERROR GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries,
                                       size_t* piNumEntries) = 0;
    virtual GC_ERROR GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries,
                                        size_t* piNumEntries) = 0;
    // With a null pChunkData only the number of chunks is returned, which lets the caller size the
    // array for a second call.
    virtual GC_ERROR DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                          SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks) = 0;
    virtual GC_ERROR IFGetParentTL(IF_HANDLE hIface, TL_HANDLE* phSystem) = 0;
    virtual GC_ERROR DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE* phIface) = 0;
    virtual GC_ERROR DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE* phDevice) = 0;
    // Part indices for DSGetBufferPartInfo run from 0 to this count minus 1 and refer to the
    // buffer's current contents, so ask again after each refill.
    virtual GC_ERROR DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                         uint32_t* piNumParts) = 0;
    virtual GC_ERROR DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                                         BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                         size_t* piSize) = 0;
};

// Because every operation in the interface is pure virtual, a function added there must also be
// declared and defined here, or this class becomes abstract and can no longer be constructed.
class GenTLSrvDirect : public GenTLSrv
{
public:
    GenTLSrvDirect(const SharedPointer<GenTLLibrary>& library, bool cleanupOrphaned);
    // The body runs before the members are destroyed, so the library and its pool can still be
    // reached from it.
    ~GenTLSrvDirect() override;

    GC_ERROR GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    GC_ERROR GCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize) override;
    GC_ERROR GCInitLib() override;
    GC_ERROR GCCloseLib() override;
    GC_ERROR GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize) override;
    GC_ERROR GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize) override;
    GC_ERROR GCGetPortURL(PORT_HANDLE hPort, char* sURL, size_t* piSize) override;
    GC_ERROR GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                           size_t* piSize) override;
    GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) override;
    GC_ERROR GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID) override;
    // This call can wait for a long time. A lock held across the wait would also hold back any
    // EventKill that needs it, and that is the call meant to end the wait.
    GC_ERROR EventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout) override;
    GC_ERROR EventGetDataInfo(EVENT_HANDLE hEvent, const void* pInBuffer, size_t iInSize,
                              EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pOutBuffer,
                              size_t* piOutSize) override;
    GC_ERROR EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                          size_t* piSize) override;
    GC_ERROR EventFlush(EVENT_HANDLE hEvent) override;
    GC_ERROR EventKill(EVENT_HANDLE hEvent) override;
    GC_ERROR TLOpen(TL_HANDLE* phTL) override;
    // WithParentHeld protects a child being opened only if closing the parent competes for the
    // same locks. Keep that in mind when changing this or another close call.
    GC_ERROR TLClose(TL_HANDLE hTL) override;
    GC_ERROR TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                       size_t* piSize) override;
    GC_ERROR TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* piNumIfaces) override;
    GC_ERROR TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char* sID, size_t* piSize) override;
    GC_ERROR TLGetInterfaceInfo(TL_HANDLE hTL, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                                INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    GC_ERROR TLOpenInterface(TL_HANDLE hTL, const char* sIfaceID, IF_HANDLE* phIface) override;
    GC_ERROR TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t* pbChanged, uint64_t iTimeout) override;
    GC_ERROR IFClose(IF_HANDLE hIface) override;
    GC_ERROR IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                       size_t* piSize) override;
    GC_ERROR IFGetNumDevices(IF_HANDLE hIface, uint32_t* piNumDevices) override;
    GC_ERROR IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID, size_t* piSize) override;
    GC_ERROR IFUpdateDeviceList(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t iTimeout) override;
    GC_ERROR IFGetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                             INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    GC_ERROR IFOpenDevice(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags,
                          DEV_HANDLE* phDevice) override;
    GC_ERROR DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice) override;
    GC_ERROR DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* piNumDataStreams) override;
    GC_ERROR DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID,
                                size_t* piSize) override;
    GC_ERROR DevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID,
                               DS_HANDLE* phDataStream) override;
    GC_ERROR DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                        size_t* piSize) override;
    GC_ERROR DevClose(DEV_HANDLE hDevice) override;
    GC_ERROR DSAnnounceBuffer(DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate,
                              BUFFER_HANDLE* phBuffer) override;
    GC_ERROR DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void* pPrivate,
                                      BUFFER_HANDLE* phBuffer) override;
    GC_ERROR DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation) override;
    GC_ERROR DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags,
                                uint64_t iNumToAcquire) override;
    GC_ERROR DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags) override;
    GC_ERROR DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                       size_t* piSize) override;
    GC_ERROR DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer) override;
    GC_ERROR DSClose(DS_HANDLE hDataStream) override;
    GC_ERROR DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** pBuffer,
                            void** pPrivate) override;
    GC_ERROR DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer) override;
    GC_ERROR DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                             INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    GC_ERROR GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t* piNumURLs) override;
    GC_ERROR GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd,
                              INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    GC_ERROR GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries,
                               size_t* piNumEntries) override;
    GC_ERROR GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries,
                                size_t* piNumEntries) override;
    GC_ERROR DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData,
                                  size_t* piNumChunks) override;
    GC_ERROR IFGetParentTL(IF_HANDLE hIface, TL_HANDLE* phSystem) override;
    GC_ERROR DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE* phIface) override;
    GC_ERROR DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE* phDevice) override;
    GC_ERROR DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t* piNumParts) override;
    GC_ERROR DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                                 BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                 size_t* piSize) override;

private:
    // GenTL handles are all plain void pointers, so the compiler cannot tell a device from a
    // stream. T is where the caller states which kind of module the handle must resolve to, and it
    // has to match the function being served.
    template <typename T, typename Call> GC_ERROR WithHandle(void* handle, Call call);
    // Resolves the parent and runs `call` under the pool lock and the parent's lock, so that a
    // child opened by `call` is pooled before the parent can be closed.
    template <typename T, typename Call> GC_ERROR WithParentHeld(void* handle, Call call);
    // Parent and result are untyped, so nothing at compile time checks that isSystem agrees with
    // the handle passed. Among the public opens that take an ID, only IFOpenDevice has flags to
    // supply.
    GC_ERROR OpenChildUnderLocks(void* hParent, void** out, bool isSystem, const char* id, int32_t flags);
    // The two stacked calls have identical parameters, so write alone sets the direction. A wrong
    // value would turn a register read into a write of whatever the entry buffers hold.
    GC_ERROR AccessPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries,
                               bool write);
    // One untyped lookup fits the interface, device and stream parent queries alike. The result
    // goes back to callers, who will pass it into this class again, so it must be a handle the
    // pool can resolve.
    GC_ERROR GetParent(void* handle, void** parent);

    // A shared reference, so the pool that every handle is resolved in lasts at least as long as
    // this service.
    SharedPointer<GenTLLibrary> library;
    bool cleanup_orphaned;
};

} // namespace GenTLCore
