// The 57 exported GenTL functions: each forwards to the process-wide service. The producer's own
// load-time start-up lives here too, so any deliverable that carries the exports configures the core.
#include "GenTL.h"
#include "GenTLCore.h"

using namespace GenTL;

namespace
{
// Built before the other static objects of the producer, destroyed after them.
struct ProducerStartup
{
    // Members are built before the constructor body runs and destroyed after the destructor body,
    // so this one is in place when the core is configured.
    GenTLCore::GenTLCoreInitializer initializer;
    ProducerStartup()
    {
        try
        {
            // Runs while the library is being loaded. An exception leaving a static constructor
            // would end the host process, hence the catch for everything.
            GenTLCore::srv = GenTLCore::ConfigureGenTLCore(GenTLCore::CreateGenTLCoreConfig());
        }
        catch (...)
        {
            // Out of memory at load: the core stays unconfigured and every call says so.
            GenTLCore::srv = nullptr;
        }
    }
};
// Lower numbers are built first, and objects without the attribute come after those with it. A
// static object given a number below 200 would run before the core is configured.
ProducerStartup producer_startup __attribute__((init_priority(200)));
} // namespace

// C linkage keeps the exported names plain even inside the namespace, so a consumer can look them
// up by name, and it rules out overloads. The lambdas below capture the arguments by reference, so
// CallService has to run them before it returns.
extern "C"
{
    namespace GenTL
    {

    // Needs no handle, so it can describe the producer before a system module is opened. TLGetInfo
    // takes the same commands for an open one.
    GC_API GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.GCGetInfo(iInfoCmd, piType, pBuffer, piSize); });
    }

    // Error records are kept per thread, so the consumer must ask on the thread whose call failed;
    // another thread sees its own last error.
    GC_API GCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.GCGetLastError(piErrorCode, sErrText, piSize); });
    }

    GC_API GCInitLib(void)
    {
        // The one wrapper that passes GC_ERR_ERROR: "not initialized" would be a misleading answer
        // to the call that does the initializing.
        return GenTLCore::CallService(GC_ERR_ERROR,
                                      [&](GenTLCore::GenTLSrv& service) { return service.GCInitLib(); });
    }

    // Ends what GCInitLib began. Handles obtained in between must not be used afterwards.
    GC_API GCCloseLib(void)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED,
                                      [&](GenTLCore::GenTLSrv& service) { return service.GCCloseLib(); });
    }

    // The size goes both ways: the consumer passes the bytes wanted and reads back the bytes
    // transferred.
    GC_API GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.GCReadPort(hPort, iAddress, pBuffer, piSize); });
    }

    // Mirrors GCReadPort, with a buffer that is only read. The size again carries the request in
    // and the result out.
    GC_API GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.GCWritePort(hPort, iAddress, pBuffer, piSize); });
    }

    // Has no index, so it can name one URL only; GCGetNumPortURLs and GCGetPortURLInfo serve ports
    // with several.
    GC_API GCGetPortURL(PORT_HANDLE hPort, char* sURL, size_t* piSize)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.GCGetPortURL(hPort, sURL, piSize); });
    }

    // By GenTL's convention a null buffer asks only for the size needed, so consumers often call
    // an info function twice: once for the size, once for the data.
    GC_API GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                         size_t* piSize)
    {
        return GenTLCore::CallService(
            GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
            { return service.GCGetPortInfo(hPort, iInfoCmd, piType, pBuffer, piSize); });
    }

    // The handle returned here is the one the Event functions take; the source handle does not
    // work in its place.
    GC_API GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.GCRegisterEvent(hEventSrc, iEventID, phEvent); });
    }

    // Identifies the event by source and type, not by the event handle, which is no longer valid
    // once the call succeeds.
    GC_API GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.GCUnregisterEvent(hEventSrc, iEventID); });
    }

    // May block up to the timeout, given in milliseconds. A lock held by the calling code across
    // it would be held for that long too.
    GC_API EventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.EventGetData(hEvent, pBuffer, piSize, iTimeout); });
    }

    // Interprets data that EventGetData has already delivered and takes nothing from the queue.
    // The input size is passed by value, while the output size goes both ways.
    GC_API EventGetDataInfo(EVENT_HANDLE hEvent, const void* pInBuffer, size_t iInSize,
                            EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pOutBuffer,
                            size_t* piOutSize)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED,
                                      [&](GenTLCore::GenTLSrv& service) {
                                          return service.EventGetDataInfo(hEvent, pInBuffer, iInSize,
                                                                          iInfoCmd, piType, pOutBuffer,
                                                                          piOutSize);
                                      });
    }

    // Describes the event object itself, while EventGetDataInfo describes one delivered piece of
    // data.
    GC_API EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                        size_t* piSize)
    {
        return GenTLCore::CallService(
            GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
            { return service.EventGetInfo(hEvent, iInfoCmd, piType, pBuffer, piSize); });
    }

    // Throws away waiting events, so data a consumer still needs must be fetched first.
    GC_API EventFlush(EVENT_HANDLE hEvent)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.EventFlush(hEvent); });
    }

    // Releases a thread waiting in EventGetData, which then returns GC_ERR_ABORT. A consumer uses
    // it to end its event loop before unregistering the event.
    GC_API EventKill(EVENT_HANDLE hEvent)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.EventKill(hEvent); });
    }

    // The system handle is the root of the module tree: interfaces, devices, streams and buffers
    // are reached through it.
    GC_API TLOpen(TL_HANDLE* phTL)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED,
                                      [&](GenTLCore::GenTLSrv& service) { return service.TLOpen(phTL); });
    }

    // Handles of modules opened below this system must not be used after it is closed.
    GC_API TLClose(TL_HANDLE hTL)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED,
                                      [&](GenTLCore::GenTLSrv& service) { return service.TLClose(hTL); });
    }

    GC_API TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.TLGetInfo(hTL, iInfoCmd, piType, pBuffer, piSize); });
    }

    // Counts the list built by the last TLUpdateInterfaceList and does not search again, so a
    // consumer updates first.
    GC_API TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* piNumIfaces)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.TLGetNumInterfaces(hTL, piNumIfaces); });
    }

    // Indexes run from 0 to the count minus 1 and hold only until the next list update. The ID is
    // what should be kept.
    GC_API TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char* sID, size_t* piSize)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.TLGetInterfaceID(hTL, iIndex, sID, piSize); });
    }

    // Works by ID on an interface that need not be open; IFGetInfo answers the same commands for
    // an open one.
    GC_API TLGetInterfaceInfo(TL_HANDLE hTL, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                              INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
    {
        return GenTLCore::CallService(
            GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
            { return service.TLGetInterfaceInfo(hTL, sIfaceID, iInfoCmd, piType, pBuffer, piSize); });
    }

    // Takes an ID as given by TLGetInterfaceID, not an index.
    GC_API TLOpenInterface(TL_HANDLE hTL, const char* sIfaceID, IF_HANDLE* phIface)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.TLOpenInterface(hTL, sIfaceID, phIface); });
    }

    // Rebuilds the list that the count and ID calls read. The flag tells the consumer whether
    // indexes it remembers have to be read again.
    GC_API TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t* pbChanged, uint64_t iTimeout)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.TLUpdateInterfaceList(hTL, pbChanged, iTimeout); });
    }

    // Devices opened through this interface should be closed first, in the reverse order of
    // opening.
    GC_API IFClose(IF_HANDLE hIface)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED,
                                      [&](GenTLCore::GenTLSrv& service) { return service.IFClose(hIface); });
    }

    GC_API IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED,
                                      [&](GenTLCore::GenTLSrv& service) {
                                          return service.IFGetInfo(hIface, iInfoCmd, piType, pBuffer, piSize);
                                      });
    }

    // As with interfaces, the count reflects the last IFUpdateDeviceList, so without an update a
    // newly connected camera does not show.
    GC_API IFGetNumDevices(IF_HANDLE hIface, uint32_t* piNumDevices)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.IFGetNumDevices(hIface, piNumDevices); });
    }

    // An index holds only until the next device list update, so the ID is the value to remember.
    GC_API IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID, size_t* piSize)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.IFGetDeviceID(hIface, iIndex, sIDeviceID, piSize); });
    }

    // The search may take up to the timeout, in milliseconds. It is the step that makes new
    // devices visible to the count, ID and info calls.
    GC_API IFUpdateDeviceList(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t iTimeout)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.IFUpdateDeviceList(hIface, pbChanged, iTimeout); });
    }

    // Lets a consumer read details such as the access status before it decides to open the device.
    GC_API IFGetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                           INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
    {
        return GenTLCore::CallService(
            GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
            { return service.IFGetDeviceInfo(hIface, sDeviceID, iInfoCmd, piType, pBuffer, piSize); });
    }

    // The access flags apply to the whole time the device is open; changing them means closing and
    // opening it again.
    GC_API IFOpenDevice(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags,
                        DEV_HANDLE* phDevice)
    {
        return GenTLCore::CallService(
            GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
            { return service.IFOpenDevice(hIface, sDeviceID, iOpenFlags, phDevice); });
    }

    // Gives the port of the camera itself. Register access through the device handle reaches the
    // producer's own device module instead, so the two must not be mixed up.
    GC_API DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.DevGetPort(hDevice, phRemoteDevice); });
    }

    GC_API DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* piNumDataStreams)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.DevGetNumDataStreams(hDevice, piNumDataStreams); });
    }

    // The index must be below the count from DevGetNumDataStreams, and the ID is what
    // DevOpenDataStream expects.
    GC_API DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID, size_t* piSize)
    {
        return GenTLCore::CallService(
            GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
            { return service.DevGetDataStreamID(hDevice, iIndex, sDataStreamID, piSize); });
    }

    // Opening a stream does not start it: buffers have to be announced before DSStartAcquisition
    // succeeds.
    GC_API DevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID, DS_HANDLE* phDataStream)
    {
        return GenTLCore::CallService(
            GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
            { return service.DevOpenDataStream(hDevice, sDataStreamID, phDataStream); });
    }

    GC_API DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                      size_t* piSize)
    {
        return GenTLCore::CallService(
            GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
            { return service.DevGetInfo(hDevice, iInfoCmd, piType, pBuffer, piSize); });
    }

    // Streams opened on the device and the port from DevGetPort are not to be used after this.
    GC_API DevClose(DEV_HANDLE hDevice)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.DevClose(hDevice); });
    }

    // The memory stays the consumer's and must live until the buffer is revoked. The private
    // pointer is carried along so that the consumer can recognise its buffer later.
    GC_API DSAnnounceBuffer(DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate,
                            BUFFER_HANDLE* phBuffer)
    {
        return GenTLCore::CallService(
            GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
            { return service.DSAnnounceBuffer(hDataStream, pBuffer, iSize, pPrivate, phBuffer); });
    }

    // Differs from DSAnnounceBuffer in that the producer allocates and frees the memory, so the
    // consumer passes only a size.
    GC_API DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void* pPrivate,
                                    BUFFER_HANDLE* phBuffer)
    {
        return GenTLCore::CallService(
            GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
            { return service.DSAllocAndAnnounceBuffer(hDataStream, iSize, pPrivate, phBuffer); });
    }

    // Moves buffers between the pools and queues as a group; the operation value selects which
    // ones and where to.
    GC_API DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.DSFlushQueue(hDataStream, iOperation); });
    }

    // A count of zero is refused by GenTLDataStream::StartAcquisition, as are flags other than the
    // default; GENTL_INFINITE runs until stopped.
    GC_API DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire)
    {
        return GenTLCore::CallService(
            GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
            { return service.DSStartAcquisition(hDataStream, iStartFlags, iNumToAcquire); });
    }

    // Still needed after a limited acquisition has delivered its last buffer, because the stream
    // counts as started until then.
    GC_API DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.DSStopAcquisition(hDataStream, iStopFlags); });
    }

    GC_API DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize)
    {
        return GenTLCore::CallService(
            GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
            { return service.DSGetInfo(hDataStream, iInfoCmd, piType, pBuffer, piSize); });
    }

    // Walks through the announced buffers by index. Revoking one can shift the others, so handles
    // are the better thing to keep.
    GC_API DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.DSGetBufferID(hDataStream, iIndex, phBuffer); });
    }

    // Event and buffer handles belonging to the stream are not to be used afterwards.
    GC_API DSClose(DS_HANDLE hDataStream)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.DSClose(hDataStream); });
    }

    // Hands back both pointers given at announcement, so the consumer can release its memory. For
    // producer-allocated memory there is nothing for the consumer to free.
    GC_API DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** pBuffer, void** pPrivate)
    {
        return GenTLCore::CallService(
            GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
            { return service.DSRevokeBuffer(hDataStream, hBuffer, pBuffer, pPrivate); });
    }

    // Gives a buffer back for filling once the consumer is done with it. From then on its contents
    // may be overwritten.
    GC_API DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.DSQueueBuffer(hDataStream, hBuffer); });
    }

    // The answers describe the last fill, so they should be read before the buffer is queued
    // again.
    GC_API DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                           INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
    {
        return GenTLCore::CallService(
            GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
            { return service.DSGetBufferInfo(hDataStream, hBuffer, iInfoCmd, piType, pBuffer, piSize); });
    }

    GC_API GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t* piNumURLs)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.GCGetNumPortURLs(hPort, piNumURLs); });
    }

    // The index must be below the count from GCGetNumPortURLs.
    GC_API GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd,
                            INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
    {
        return GenTLCore::CallService(
            GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
            { return service.GCGetPortURLInfo(hPort, iURLIndex, iInfoCmd, piType, pBuffer, piSize); });
    }

    // Handles several registers in one call. The entry count goes in as the number requested and
    // comes back as the number completed, which shows where a failure occurred.
    GC_API GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.GCReadPortStacked(hPort, pEntries, piNumEntries); });
    }

    // Entries are written in order and earlier ones are not undone when a later one fails, so the
    // returned count matters.
    GC_API GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.GCWritePortStacked(hPort, pEntries, piNumEntries); });
    }

    // The last argument counts chunks, not bytes: the array's capacity goes in and the number of
    // chunks comes out.
    GC_API DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData,
                                size_t* piNumChunks)
    {
        return GenTLCore::CallService(
            GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
            { return service.DSGetBufferChunkData(hDataStream, hBuffer, pChunkData, piNumChunks); });
    }

    // This call, DevGetParentIF and DSGetParentDev climb the module tree one level each, so a
    // consumer holding only a stream can reach its system in three calls.
    GC_API IFGetParentTL(IF_HANDLE hIface, TL_HANDLE* phSystem)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.IFGetParentTL(hIface, phSystem); });
    }

    GC_API DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE* phIface)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.DevGetParentIF(hDevice, phIface); });
    }

    GC_API DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE* phDevice)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
                                      { return service.DSGetParentDev(hDataStream, phDevice); });
    }

    // Gives the upper bound for the part index of DSGetBufferPartInfo; a count of 3 allows indexes
    // 0 to 2.
    GC_API DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t* piNumParts)
    {
        return GenTLCore::CallService(
            GC_ERR_NOT_INITIALIZED, [&](GenTLCore::GenTLSrv& service)
            { return service.DSGetNumBufferParts(hDataStream, hBuffer, piNumParts); });
    }

    // Takes its own set of commands, apart from those of DSGetBufferInfo, because parts of one
    // buffer can differ in size and format.
    GC_API DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                               BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                               size_t* piSize)
    {
        return GenTLCore::CallService(GC_ERR_NOT_INITIALIZED,
                                      [&](GenTLCore::GenTLSrv& service) {
                                          return service.DSGetBufferPartInfo(hDataStream, hBuffer, iPartIndex,
                                                                             iInfoCmd, piType, pBuffer,
                                                                             piSize);
                                      });
    }
    } // namespace GenTL
} // extern "C"
