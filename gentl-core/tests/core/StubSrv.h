// Stub of the service interface: every operation returns `result` and writes nothing.
#pragma once

#include "GenTLSrvDirect.h"

namespace GenTLCore
{

// Lets a test drive code that sits on top of the service interface with a chosen return code and
// no real producer below. The parameters are unnamed because no argument is looked at, so null or
// invalid handles and pointers are harmless to the stub itself. Every operation is marked
// override, so a changed signature in GenTLSrv stops the build here instead of leaving a method
// that no longer takes part in virtual calls.
class StubSrv : public GenTLSrv
{
public:
    // One code shared by all operations, 0 being GC_ERR_SUCCESS. A test may change it between
    // calls and the next call returns the new value; there is no separate code per operation and
    // no locking.
    GC_ERROR result = 0;
    GC_ERROR GCGetInfo(TL_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override { return result; }
    // Returns the same code as the rest and keeps no record of earlier failures, so an error set
    // in the result can't be looked up here afterwards.
    GC_ERROR GCGetLastError(GC_ERROR*, char*, size_t*) override { return result; }
    GC_ERROR GCInitLib() override { return result; }
    GC_ERROR GCCloseLib() override { return result; }
    // Even with a result of 0 neither the buffer nor the size changes. A caller that reads them
    // afterwards sees its own starting values, so these should be initialised first.
    GC_ERROR GCReadPort(PORT_HANDLE, uint64_t, void*, size_t*) override { return result; }
    GC_ERROR GCWritePort(PORT_HANDLE, uint64_t, const void*, size_t*) override { return result; }
    GC_ERROR GCGetPortURL(PORT_HANDLE, char*, size_t*) override { return result; }
    GC_ERROR GCGetPortInfo(PORT_HANDLE, PORT_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override
    {
        return result;
    }
    GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE, EVENT_TYPE, EVENT_HANDLE*) override { return result; }
    GC_ERROR GCUnregisterEvent(EVENTSRC_HANDLE, EVENT_TYPE) override { return result; }
    // Returns at once whatever the timeout says. With a result of 0, a loop that fetches events
    // until an error comes would never end.
    GC_ERROR EventGetData(EVENT_HANDLE, void*, size_t*, uint64_t) override { return result; }
    GC_ERROR EventGetDataInfo(EVENT_HANDLE, const void*, size_t, EVENT_DATA_INFO_CMD, INFO_DATATYPE*, void*,
                              size_t*) override
    {
        return result;
    }
    GC_ERROR EventGetInfo(EVENT_HANDLE, EVENT_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override
    {
        return result;
    }
    GC_ERROR EventFlush(EVENT_HANDLE) override { return result; }
    GC_ERROR EventKill(EVENT_HANDLE) override { return result; }
    // Success doesn't produce a handle: a variable that was nullptr before the call is still
    // nullptr after it. The same holds for the other operations that open something.
    GC_ERROR TLOpen(TL_HANDLE*) override { return result; }
    // Nothing is tracked, so closing twice, or closing what was never opened, gives the same code
    // as a proper close.
    GC_ERROR TLClose(TL_HANDLE) override { return result; }
    GC_ERROR TLGetInfo(TL_HANDLE, TL_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override { return result; }
    GC_ERROR TLGetNumInterfaces(TL_HANDLE, uint32_t*) override { return result; }
    GC_ERROR TLGetInterfaceID(TL_HANDLE, uint32_t, char*, size_t*) override { return result; }
    GC_ERROR TLGetInterfaceInfo(TL_HANDLE, const char*, INTERFACE_INFO_CMD, INFO_DATATYPE*, void*,
                                size_t*) override
    {
        return result;
    }
    GC_ERROR TLOpenInterface(TL_HANDLE, const char*, IF_HANDLE*) override { return result; }
    // The changed flag is not written, so a caller can't take its value as an answer about the
    // list.
    GC_ERROR TLUpdateInterfaceList(TL_HANDLE, bool8_t*, uint64_t) override { return result; }
    GC_ERROR IFClose(IF_HANDLE) override { return result; }
    GC_ERROR IFGetInfo(IF_HANDLE, INTERFACE_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override
    {
        return result;
    }
    GC_ERROR IFGetNumDevices(IF_HANDLE, uint32_t*) override { return result; }
    GC_ERROR IFGetDeviceID(IF_HANDLE, uint32_t, char*, size_t*) override { return result; }
    GC_ERROR IFUpdateDeviceList(IF_HANDLE, bool8_t*, uint64_t) override { return result; }
    GC_ERROR IFGetDeviceInfo(IF_HANDLE, const char*, DEVICE_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override
    {
        return result;
    }
    GC_ERROR IFOpenDevice(IF_HANDLE, const char*, DEVICE_ACCESS_FLAGS, DEV_HANDLE*) override
    {
        return result;
    }
    GC_ERROR DevGetPort(DEV_HANDLE, PORT_HANDLE*) override { return result; }
    GC_ERROR DevGetNumDataStreams(DEV_HANDLE, uint32_t*) override { return result; }
    GC_ERROR DevGetDataStreamID(DEV_HANDLE, uint32_t, char*, size_t*) override { return result; }
    GC_ERROR DevOpenDataStream(DEV_HANDLE, const char*, DS_HANDLE*) override { return result; }
    GC_ERROR DevGetInfo(DEV_HANDLE, DEVICE_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override
    {
        return result;
    }
    GC_ERROR DevClose(DEV_HANDLE) override { return result; }
    GC_ERROR DSAnnounceBuffer(DS_HANDLE, void*, size_t, void*, BUFFER_HANDLE*) override { return result; }
    // No memory is allocated and no buffer handle is handed out, even when the result reports
    // success.
    GC_ERROR DSAllocAndAnnounceBuffer(DS_HANDLE, size_t, void*, BUFFER_HANDLE*) override { return result; }
    GC_ERROR DSFlushQueue(DS_HANDLE, ACQ_QUEUE_TYPE) override { return result; }
    GC_ERROR DSStartAcquisition(DS_HANDLE, ACQ_START_FLAGS, uint64_t) override { return result; }
    GC_ERROR DSStopAcquisition(DS_HANDLE, ACQ_STOP_FLAGS) override { return result; }
    GC_ERROR DSGetInfo(DS_HANDLE, STREAM_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override { return result; }
    GC_ERROR DSGetBufferID(DS_HANDLE, uint32_t, BUFFER_HANDLE*) override { return result; }
    GC_ERROR DSClose(DS_HANDLE) override { return result; }
    // Both pointer outputs keep what the caller put in them, so they must not be taken for memory
    // given back by the stream.
    GC_ERROR DSRevokeBuffer(DS_HANDLE, BUFFER_HANDLE, void**, void**) override { return result; }
    GC_ERROR DSQueueBuffer(DS_HANDLE, BUFFER_HANDLE) override { return result; }
    GC_ERROR DSGetBufferInfo(DS_HANDLE, BUFFER_HANDLE, BUFFER_INFO_CMD, INFO_DATATYPE*, void*,
                             size_t*) override
    {
        return result;
    }
    GC_ERROR GCGetNumPortURLs(PORT_HANDLE, uint32_t*) override { return result; }
    GC_ERROR GCGetPortURLInfo(PORT_HANDLE, uint32_t, URL_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override
    {
        return result;
    }
    // The entry count stays as passed in, which on success looks as if all stacked entries had
    // been handled.
    GC_ERROR GCReadPortStacked(PORT_HANDLE, PORT_REGISTER_STACK_ENTRY*, size_t*) override { return result; }
    GC_ERROR GCWritePortStacked(PORT_HANDLE, PORT_REGISTER_STACK_ENTRY*, size_t*) override { return result; }
    GC_ERROR DSGetBufferChunkData(DS_HANDLE, BUFFER_HANDLE, SINGLE_CHUNK_DATA*, size_t*) override
    {
        return result;
    }
    GC_ERROR IFGetParentTL(IF_HANDLE, TL_HANDLE*) override { return result; }
    GC_ERROR DevGetParentIF(DEV_HANDLE, IF_HANDLE*) override { return result; }
    GC_ERROR DSGetParentDev(DS_HANDLE, DEV_HANDLE*) override { return result; }
    // The count is left alone too; a caller that loops over parts runs as often as its own initial
    // value says.
    GC_ERROR DSGetNumBufferParts(DS_HANDLE, BUFFER_HANDLE, uint32_t*) override { return result; }
    GC_ERROR DSGetBufferPartInfo(DS_HANDLE, BUFFER_HANDLE, uint32_t, BUFFER_PART_INFO_CMD, INFO_DATATYPE*,
                                 void*, size_t*) override
    {
        return result;
    }
};

} // namespace GenTLCore
