// The producer file loaded as a consumer loads it: dlopen and the GenTL C functions by name.
#pragma once

#include "GenTL.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace kelva_test
{

// Loads a GenTL producer at run time and turns its exported C functions into typed function
// pointers, so tests call it as a consumer would, without linking against it. Construction does
// all the loading and binding and throws on the first failure, so an object that exists has every
// pointer set. It only binds: calling GCInitLib, and opening and closing the producer's handles,
// is left to the user of the object. Tests then call through the members, as in
// tl.DSQueueBuffer(...), and turn a failed call into text with LastError.
struct Cti
{
    explicit Cti(const std::string& path)
    {
        // RTLD_NOW resolves the producer's undefined symbols here, so one that cannot be resolved
        // fails this load and not some later call in the middle of a test. RTLD_LOCAL keeps its
        // exports out of the lookup of libraries loaded afterwards; dlsym on this handle still
        // finds them.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            throw std::runtime_error(std::string("cannot load the producer file: ") + dlerror());
// One name drives the member, its type and the symbol looked up. For TLOpen this assigns the
// member TLOpen from dlsym(handle, "TLOpen"), cast to GenTL::PTLOpen, and a null result throws
// "missing export TLOpen". The three spellings must therefore agree, and handle must already be
// set.
#define KELVA_CTI_BIND(name)                                                                      \
    name = reinterpret_cast<GenTL::P##name>(dlsym(handle, #name));                                \
    if (!name)                                                                                    \
        throw std::runtime_error("missing export " #name);
        // A function added here also needs a member of the same name below. The first missing
        // export ends construction, so the exception names just that one.
        KELVA_CTI_BIND(GCInitLib)
        KELVA_CTI_BIND(GCCloseLib)
        KELVA_CTI_BIND(GCGetLastError)
        KELVA_CTI_BIND(GCReadPort)
        KELVA_CTI_BIND(GCWritePort)
        KELVA_CTI_BIND(GCGetNumPortURLs)
        KELVA_CTI_BIND(GCGetPortURLInfo)
        KELVA_CTI_BIND(GCRegisterEvent)
        KELVA_CTI_BIND(GCUnregisterEvent)
        KELVA_CTI_BIND(TLOpen)
        KELVA_CTI_BIND(TLClose)
        KELVA_CTI_BIND(TLGetInfo)
        KELVA_CTI_BIND(TLUpdateInterfaceList)
        KELVA_CTI_BIND(TLGetNumInterfaces)
        KELVA_CTI_BIND(TLGetInterfaceID)
        KELVA_CTI_BIND(TLGetInterfaceInfo)
        KELVA_CTI_BIND(TLOpenInterface)
        KELVA_CTI_BIND(IFClose)
        KELVA_CTI_BIND(IFGetInfo)
        KELVA_CTI_BIND(IFUpdateDeviceList)
        KELVA_CTI_BIND(IFGetNumDevices)
        KELVA_CTI_BIND(IFGetDeviceID)
        KELVA_CTI_BIND(IFGetDeviceInfo)
        KELVA_CTI_BIND(IFOpenDevice)
        KELVA_CTI_BIND(DevGetPort)
        KELVA_CTI_BIND(DevGetInfo)
        KELVA_CTI_BIND(DevGetNumDataStreams)
        KELVA_CTI_BIND(DevGetDataStreamID)
        KELVA_CTI_BIND(DevOpenDataStream)
        KELVA_CTI_BIND(DevClose)
        KELVA_CTI_BIND(DSClose)
        KELVA_CTI_BIND(DSAllocAndAnnounceBuffer)
        KELVA_CTI_BIND(DSAnnounceBuffer)
        KELVA_CTI_BIND(DSRevokeBuffer)
        KELVA_CTI_BIND(DSQueueBuffer)
        KELVA_CTI_BIND(DSFlushQueue)
        KELVA_CTI_BIND(DSStartAcquisition)
        KELVA_CTI_BIND(DSStopAcquisition)
        KELVA_CTI_BIND(DSGetInfo)
        KELVA_CTI_BIND(DSGetBufferInfo)
        KELVA_CTI_BIND(DSGetBufferChunkData)
        KELVA_CTI_BIND(EventGetData)
        KELVA_CTI_BIND(EventGetDataInfo)
        KELVA_CTI_BIND(EventKill)
#undef KELVA_CTI_BIND
    }
    // With copying deleted there is no implicit move either, so the object is passed by reference.
    Cti(const Cti&) = delete;
    Cti& operator=(const Cti&) = delete;

    // Call it straight after the failing call and on the same thread, before another GenTL call
    // replaces the stored error.
    std::string LastError() const
    {
        GenTL::GC_ERROR code = 0;
        // Zero-filled, so the result is an empty string if the call writes nothing.
        char text[1024] = {0};
        // Passes the capacity of text in, 1024 bytes.
        size_t size = sizeof text;
        GCGetLastError(&code, text, &size);
        return text;
    }

    void* handle = nullptr;
    // The null defaults are visible only while the constructor runs.
    GenTL::PGCInitLib GCInitLib = nullptr;
    GenTL::PGCCloseLib GCCloseLib = nullptr;
    GenTL::PGCGetLastError GCGetLastError = nullptr;
    GenTL::PGCReadPort GCReadPort = nullptr;
    GenTL::PGCWritePort GCWritePort = nullptr;
    GenTL::PGCGetNumPortURLs GCGetNumPortURLs = nullptr;
    GenTL::PGCGetPortURLInfo GCGetPortURLInfo = nullptr;
    GenTL::PGCRegisterEvent GCRegisterEvent = nullptr;
    GenTL::PGCUnregisterEvent GCUnregisterEvent = nullptr;
    GenTL::PTLOpen TLOpen = nullptr;
    GenTL::PTLClose TLClose = nullptr;
    GenTL::PTLGetInfo TLGetInfo = nullptr;
    GenTL::PTLUpdateInterfaceList TLUpdateInterfaceList = nullptr;
    GenTL::PTLGetNumInterfaces TLGetNumInterfaces = nullptr;
    GenTL::PTLGetInterfaceID TLGetInterfaceID = nullptr;
    GenTL::PTLGetInterfaceInfo TLGetInterfaceInfo = nullptr;
    GenTL::PTLOpenInterface TLOpenInterface = nullptr;
    GenTL::PIFClose IFClose = nullptr;
    GenTL::PIFGetInfo IFGetInfo = nullptr;
    GenTL::PIFUpdateDeviceList IFUpdateDeviceList = nullptr;
    GenTL::PIFGetNumDevices IFGetNumDevices = nullptr;
    GenTL::PIFGetDeviceID IFGetDeviceID = nullptr;
    GenTL::PIFGetDeviceInfo IFGetDeviceInfo = nullptr;
    GenTL::PIFOpenDevice IFOpenDevice = nullptr;
    GenTL::PDevGetPort DevGetPort = nullptr;
    GenTL::PDevGetInfo DevGetInfo = nullptr;
    GenTL::PDevGetNumDataStreams DevGetNumDataStreams = nullptr;
    GenTL::PDevGetDataStreamID DevGetDataStreamID = nullptr;
    GenTL::PDevOpenDataStream DevOpenDataStream = nullptr;
    GenTL::PDevClose DevClose = nullptr;
    GenTL::PDSClose DSClose = nullptr;
    GenTL::PDSAllocAndAnnounceBuffer DSAllocAndAnnounceBuffer = nullptr;
    GenTL::PDSAnnounceBuffer DSAnnounceBuffer = nullptr;
    GenTL::PDSRevokeBuffer DSRevokeBuffer = nullptr;
    GenTL::PDSQueueBuffer DSQueueBuffer = nullptr;
    GenTL::PDSFlushQueue DSFlushQueue = nullptr;
    GenTL::PDSStartAcquisition DSStartAcquisition = nullptr;
    GenTL::PDSStopAcquisition DSStopAcquisition = nullptr;
    GenTL::PDSGetInfo DSGetInfo = nullptr;
    GenTL::PDSGetBufferInfo DSGetBufferInfo = nullptr;
    GenTL::PDSGetBufferChunkData DSGetBufferChunkData = nullptr;
    GenTL::PEventGetData EventGetData = nullptr;
    GenTL::PEventGetDataInfo EventGetDataInfo = nullptr;
    GenTL::PEventKill EventKill = nullptr;
};

} // namespace kelva_test
