/*
 * Provides an in-memory transport with a fixed tree: one system, one interface, one device, and
 * below it one data stream and one remote port. The configuration at the end gives the core its
 * factories; the library object creates the system, and each parent builds its children along with
 * itself. To open a child, the core asks the parent, which compares the ID and hands out a shared
 * pointer to the object it already holds. Failures go through RecordError, and closing a module
 * adds its name to a shared log that tests read and clear.
 */
#include "FakeBinding.h"

#include "ErrorHandling.h"
#include "GenTLCore.h"
#include "GenTLServiceSeams.h"
#include "InfoCommandHandling.h"
#include "MiscUtils.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace GenTLCore
{
namespace Fake
{

// The log is a local static, so it is built on first use and outlives every module. Tests can
// therefore read it after the library is closed, and have to clear it themselves before the part
// they measure.
std::vector<std::string>& CloseLog()
{
    static std::vector<std::string> log;
    return log;
}

namespace
{

// Records the text as the calling thread's last error and returns the code, so callers can use it
// directly in their return statement.
int32_t NotImplemented(const char* what)
{
    return RecordError(GC_ERR_NOT_IMPLEMENTED, what);
}

// Common part of all modules here: it holds the full ID and logs the closing. The derived classes
// add the operations of their level through a second base class.
class FakeModule : public GenTLHandle
{
public:
    explicit FakeModule(std::string id_) : id(std::move(id_)) {}
    std::string GetID() const override { return id; }

protected:
    int32_t DoClose() override
    {
        // GetSimpleID is virtual, so the remote port and the system log their own short forms. The
        // value 0 lets the close go on as successful.
        CloseLog().push_back(GetSimpleID());
        return 0;
    }

private:
    std::string id;
};

class FakeRemote : public FakeModule, public RemoteDeviceOps
{
public:
    // The full ID is a device ID without vendor and model; the short one is a remote ID, which
    // keeps the port apart from its device in the log.
    FakeRemote() : FakeModule(BuildDeviceID("fake0", "", "")) {}
    std::string GetSimpleID() const override { return BuildRemoteID("fake0"); }
};

// A stream that can be opened, closed and asked for its ID but carries no data. Announcing,
// queueing and starting are refused as not implemented, while flushing and stopping succeed
// because there is nothing to undo.
class FakeStream : public FakeModule, public DataStreamOps
{
public:
    FakeStream() : FakeModule(BuildStreamID("fake0", "S0")) {}
    int32_t AnnounceBufferToOpen(void*, size_t, void*, SharedPointer<GenTLBuffer>&) override
    {
        return NotImplemented("AnnounceBuffer: not available in the test transport");
    }
    int32_t AllocAndAnnounceBufferToOpen(size_t, void*, SharedPointer<GenTLBuffer>&) override
    {
        return NotImplemented("AllocAndAnnounceBuffer: not available in the test transport");
    }
    void OnBufferAnnounceFailure(const SharedPointer<GenTLBuffer>&) override {}
    int32_t RevokeBufferBeingClosed(const SharedPointer<GenTLBuffer>&, void**, void**) override
    {
        return NotImplemented("RevokeBuffer: not available in the test transport");
    }
    int32_t QueueBuffer(void*) override
    {
        return NotImplemented("QueueBuffer: not available in the test transport");
    }
    int32_t FlushQueue(int32_t) override { return 0; }
    int32_t StartAcquisition(int32_t, uint64_t) override
    {
        return NotImplemented("StartAcquisition: not available in the test transport");
    }
    int32_t StopAcquisition(int32_t) override { return 0; }
    int32_t GetStreamInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size) const override
    {
        if (cmd == STREAM_INFO_ID)
            return ReportStringInfo(type, buffer, size, GetID());
        return NotImplemented("GetStreamInfo: unknown info command requested");
    }
    int32_t GetBufferID(uint32_t, void**) const override
    {
        // With no buffers announced no index is valid, so 0 is refused as well. The buffer queries
        // below refuse every handle for the same reason.
        return RecordError(GC_ERR_INVALID_INDEX, "GetBufferID: no buffer announced");
    }
    int32_t GetBufferInfo(void*, int32_t, int32_t*, void*, size_t*) const override
    {
        return RecordError(GC_ERR_INVALID_HANDLE, "GetBufferInfo: buffer not announced");
    }
    int32_t GetBufferChunkData(void*, S_SINGLE_CHUNK_DATA*, size_t*) const override
    {
        return RecordError(GC_ERR_INVALID_HANDLE, "GetBufferChunkData: buffer not announced");
    }
    int32_t GetNumBufferParts(void*, uint32_t*) const override
    {
        return RecordError(GC_ERR_INVALID_HANDLE, "GetNumBufferParts: buffer not announced");
    }
    int32_t GetBufferPartInfo(void*, uint32_t, int32_t, int32_t*, void*, size_t*) const override
    {
        return RecordError(GC_ERR_INVALID_HANDLE, "GetBufferPartInfo: buffer not announced");
    }
};

class FakeDevice : public FakeModule, public LocalDeviceOps
{
public:
    FakeDevice() : FakeModule(BuildDeviceID("fake0", "Kelva", "Fake")) {}
    int32_t GetDeviceInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size) const override
    {
        if (cmd == DEVICE_INFO_ID)
            return ReportStringInfo(type, buffer, size, GetID());
        // The answer follows the module's own state: read-write while it is closed, and open for
        // read-write once it has been opened.
        if (cmd == DEVICE_INFO_ACCESS_STATUS)
            return ReportInt32Info(type, buffer, size,
                                   IsOpen() ? DEVICE_ACCESS_STATUS_OPEN_READWRITE
                                            : DEVICE_ACCESS_STATUS_READWRITE);
        return NotImplemented("GetDeviceInfo: unknown info command requested");
    }
    int32_t GetNumDataStreams(uint32_t* num) const override
    {
        // The pointer is checked before the write, so a null one gives an error record and not a
        // crash.
        if (!num)
            return RecordError(GC_ERR_INVALID_PARAMETER,
                               "GetNumDataStreams: invalid num_datastreams pointer");
        *num = 1;
        return 0;
    }
    int32_t GetDataStreamID(uint32_t index, char* id, size_t* size) const override
    {
        // There is one stream, so 0 is the only valid index.
        if (index != 0)
            return RecordError(GC_ERR_INVALID_INDEX, "GetDataStreamID: index out of range");
        return ReportSimpleString(id, size, stream->GetID());
    }
    int32_t GetStreamToOpen(const char* id, SharedPointer<GenTLHandle>& out) override
    {
        // The null check has to come first, because comparing a std::string with a null pointer is
        // undefined.
        if (!id || stream->GetID() != id)
            return RecordError(GC_ERR_INVALID_ID, "StmOpen: data stream with given ID not found");
        // Hands out the same object on each call and does not look at whether it is open; refusing
        // a second opening is left to the core.
        out = stream;
        return 0;
    }
    int32_t GetRemoteToOpen(SharedPointer<GenTLHandle>& out) override
    {
        out = remote;
        return 0;
    }

private:
    // Both children live as long as the device, whether open or not, so their addresses stay the
    // same when they are closed and opened again.
    SharedPointer<GenTLHandle> stream = SharedPointer<GenTLHandle>(new FakeStream());
    SharedPointer<GenTLHandle> remote = SharedPointer<GenTLHandle>(new FakeRemote());
};

class FakeInterface : public FakeModule, public InterfaceOps
{
public:
    FakeInterface() : FakeModule(BuildInterfaceID("fake")) {}
    int32_t GetInterfaceInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size) const override
    {
        if (cmd == INTERFACE_INFO_ID)
            return ReportStringInfo(type, buffer, size, GetID());
        if (cmd == INTERFACE_INFO_TLTYPE)
            return ReportStringInfo(type, buffer, size, GetBranding().TLTypeName());
        return NotImplemented("GetInterfaceInfo: unknown info command requested");
    }
    int32_t GetNumDevices(uint32_t* num) const override
    {
        if (!num)
            return RecordError(GC_ERR_INVALID_PARAMETER, "GetNumDevices: invalid num_devices pointer");
        *num = 1;
        return 0;
    }
    int32_t GetDeviceID(uint32_t index, char* id, size_t* size) const override
    {
        if (index != 0)
            return RecordError(GC_ERR_INVALID_INDEX, "GetDeviceID: index out of range");
        return ReportSimpleString(id, size, device->GetID());
    }
    int32_t UpdateDeviceList(bool* changed, uint64_t) override
    {
        // The pointer is optional. The device list is fixed, so the answer is false at once and
        // the timeout is not used.
        if (changed)
            *changed = false;
        return 0;
    }
    int32_t GetDeviceInfo(const char* id, int32_t cmd, int32_t* type, void* buffer,
                          size_t* size) const override
    {
        if (!id || device->GetID() != id)
            return RecordError(GC_ERR_INVALID_ID, "GetDeviceInfo: device with given ID not found");
        // The child is held as a GenTLHandle, and the operations sit in a separate base class, so
        // a dynamic_cast is needed to cross over. It works on a closed device too, because the
        // object exists from the start.
        return dynamic_cast<LocalDeviceOps&>(*device).GetDeviceInfo(cmd, type, buffer, size);
    }
    // The access mode is not looked at, so any mode gets the device.
    int32_t GetDeviceToOpen(const char* id, int32_t, SharedPointer<GenTLHandle>& out) override
    {
        if (!id || device->GetID() != id)
            return RecordError(GC_ERR_INVALID_ID, "DevOpen: device with given ID not found");
        out = device;
        return 0;
    }

private:
    SharedPointer<GenTLHandle> device = SharedPointer<GenTLHandle>(new FakeDevice());
};

class FakeSystem : public FakeModule, public SystemOps
{
public:
    // The full form of the system ID is stored; GetSimpleID builds the short one that appears in
    // the close log.
    FakeSystem() : FakeModule(BuildSystemID(true)) {}
    std::string GetSimpleID() const override { return BuildSystemID(false); }

    int32_t GetSystemInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size) const override
    {
        GenTLBranding& branding = GetBranding();
        // Names, vendor and version texts come from the branding object, and both path answers
        // from GetCtiPath, so this module keeps no copies that could differ. ApiTest checks
        // several of these answers through the C functions.
        switch (cmd)
        {
        case TL_INFO_ID:
            return ReportStringInfo(type, buffer, size, GetID());
        case TL_INFO_VENDOR:
            return ReportStringInfo(type, buffer, size, branding.TLVendorName());
        case TL_INFO_MODEL:
            return ReportStringInfo(type, buffer, size, branding.TLModelName());
        case TL_INFO_VERSION:
            return ReportStringInfo(type, buffer, size, branding.TLVersionString());
        case TL_INFO_TLTYPE:
            return ReportStringInfo(type, buffer, size, branding.TLTypeName());
        case TL_INFO_NAME:
            return ReportStringInfo(type, buffer, size, FilenameFromPath(GetCtiPath()));
        case TL_INFO_PATHNAME:
            return ReportStringInfo(type, buffer, size, GetCtiPath());
        case TL_INFO_DISPLAYNAME:
            return ReportStringInfo(type, buffer, size, branding.SysDisplayName());
        case TL_INFO_CHAR_ENCODING:
            return ReportInt32Info(type, buffer, size, TL_CHAR_ENCODING_UTF8);
        case TL_INFO_GENTL_VER_MAJOR:
            return ReportUint32Info(type, buffer, size, 1);
        case TL_INFO_GENTL_VER_MINOR:
            return ReportUint32Info(type, buffer, size, 5);
        default:
            return NotImplemented("GetSystemInfo: unknown system info command requested");
        }
    }
    int32_t GetNumInterfaces(uint32_t* num) const override
    {
        if (!num)
            return RecordError(GC_ERR_INVALID_PARAMETER, "GetNumInterfaces: invalid num_interfaces pointer");
        *num = 1;
        return 0;
    }
    int32_t GetInterfaceID(uint32_t index, char* id, size_t* size) const override
    {
        if (index != 0)
            return RecordError(GC_ERR_INVALID_INDEX, "GetInterfaceID: index out of range");
        return ReportSimpleString(id, size, iface->GetID());
    }
    int32_t GetInterfaceInfo(const char* id, int32_t cmd, int32_t* type, void* buffer,
                             size_t* size) const override
    {
        // Two special IDs throw on purpose, so that a test can see how the exports handle
        // exceptions. They are tested before the normal ID check, which would refuse them as
        // unknown, and `id &&` keeps strcmp away from null.
        if (id && std::strcmp(id, "throw") == 0)
            throw std::runtime_error("test failure");
        if (id && std::strcmp(id, "nomem") == 0)
            throw std::bad_alloc();
        if (!id || iface->GetID() != id)
            return RecordError(GC_ERR_INVALID_ID, "GetInterfaceInfo: interface with given ID not found");
        // The system answers for its interface without opening it, in the same way as the
        // interface does for its device.
        return dynamic_cast<InterfaceOps&>(*iface).GetInterfaceInfo(cmd, type, buffer, size);
    }
    int32_t UpdateInterfaceList(bool* changed, uint64_t) override
    {
        if (changed)
            *changed = false;
        return 0;
    }
    int32_t GetInterfaceToOpen(const char* id, SharedPointer<GenTLHandle>& out) override
    {
        // The comparison is exact: "TL_ITF_none" or "nothing" ends here with GC_ERR_INVALID_ID,
        // and `out` is left as it was.
        if (!id || iface->GetID() != id)
            return RecordError(GC_ERR_INVALID_ID, "ItfOpen: interface with given ID not found");
        out = iface;
        return 0;
    }

private:
    SharedPointer<GenTLHandle> iface = SharedPointer<GenTLHandle>(new FakeInterface());
};

// A plain function, as is the next one, so that its address can be stored in the configuration.
SharedPointer<GenTLBranding> CreateFakeBranding()
{
    return SharedPointer<GenTLBranding>(new FakeBranding());
}
SharedPointer<GenTLLibrary> CreateFakeLibrary()
{
    return SharedPointer<GenTLLibrary>(new FakeLibrary());
}

} // namespace

// Creating the system builds the whole tree, since the member initializers run downwards: system,
// interface, device, then stream and remote port. Each call gives a new, separate tree.
SharedPointer<GenTLHandle> FakeLibrary::CreateSystem()
{
    return SharedPointer<GenTLHandle>(new FakeSystem());
}

} // namespace Fake

// Links the test transport to the core, which obtains its branding and library objects through
// these two functions.
CoreConfig CreateGenTLCoreConfig()
{
    // The empty braces set every field to zero or null first, so a field not assigned below has a
    // defined value.
    CoreConfig config{};
    config.branding_factory = &Fake::CreateFakeBranding;
    config.library_factory = &Fake::CreateFakeLibrary;
    config.client_init_factory = nullptr;
    return config;
}

} // namespace GenTLCore
