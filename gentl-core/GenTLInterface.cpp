/*
 * Serves one transport interface to the consumer: it discovers devices, lists them, hands them out
 * by ID and exposes the same state through a register map. DiscoverDevices feeds the devices
 * vector from the transport's tags, and the first published entries of that vector are what
 * enumeration and registers see. Work on the list runs under the handle lock, taken by a method's
 * own guard or, for discovery and registers, already held by the caller. The selector register
 * picks the published device that the device registers describe.
 */
#include "GenTLInterface.h"

#include "ErrorHandling.h"
#include "GenTLBranding.h"
#include "GenTLRegMapPort.h"
#include "InfoCommandHandling.h"
#include "Logger.h"
#include "MiscUtils.h"
#include "ModuleDiscovery.h"

#include <ostream>

using namespace GenTL;

namespace GenTLCore
{

// Without a tag the object is still built, but with an empty ID and marked dead. MarkDead runs
// during construction here, so its DoMarkDead hook cannot reach an override in a derived class.
GenTLInterface::GenTLInterface(const SharedPointer<InterfaceTag>& tag_) : tag(tag_)
{
    if (tag)
        id = BuildInterfaceID(tag->GetUniqueString());
    else
    {
        if (TLLogEnabled(TLLogInfo))
            TLLogMessage("Assert", TLLogInfo)
                << "Interface not fully constructed due to an internal error." << std::endl;
        MarkDead();
    }
}

GenTLInterface::~GenTLInterface() = default;

std::string GenTLInterface::GetID() const
{
    return id;
}

void GenTLInterface::BuildRegisterMap()
{
    // Each row gives ID, type, address, length and access; the 128 bytes at 0x10000010 end where
    // the next row starts, at 0x10000090. IDs must agree with the cases in the DoReadRegister and
    // DoWriteRegister overloads, whose default branch answers GC_ERR_ERROR.
    AddRegisterSet({
        {2001, STRING, 0x00000000, 128, RO},
        {2002, STRING, 0x00000080, 128, RO},
        {2003, UINT32, 0x00000100, 4, RO},
        {2004, UINT32, 0x00000104, 4, RO},
        {2005, UINT32, 0x00000108, 4, RO},
        {2006, UINT32, 0x10000000, 4, WO},
        {2007, UINT32, 0x10000004, 4, RO},
        {2008, UINT32, 0x10000008, 4, RW},
        {2009, UINT32, 0x1000000C, 4, RO},
        {2010, STRING, 0x10000010, 128, RO},
        {2011, STRING, 0x10000090, 64, RO},
        {2012, STRING, 0x100000D0, 64, RO},
        {2013, STRING, 0x10000110, 64, RO},
        {2014, STRING, 0x10000150, 64, RO},
        {2015, UINT32, 0x10000190, 4, RO},
        {2016, UINT32, 0x10000194, 4, RO},
        {2017, UINT32, 0x10000198, 4, RO},
    });
    // DoWriteRegister passes the same base ID, 2018, to WriteCommonModuleRegister, so change both
    // together.
    AddRegisterSet(CommonModuleRows(2018));
    AddStringRegister(xml_port_address, GetBranding().XMLFileInterface().size(), RO, 2023);
    ExtendRegMap();
    FinalizeRegMap();
}

void GenTLInterface::DoPostConstruct()
{
    BuildRegisterMap();
    GenTLBranding& branding = GetBranding();
    ConfigurePort({BuildModuleURLInfo(branding.XMLNameInterface(), branding.XMLFileInterface(),
                                      branding.XMLSha1Interface())});
    // Offers the error event but no module event, hence a maximum module event size of 0.
    AddSharedEvents(true, false, 0);
    FinalizeEventSrc();
}

int32_t GenTLInterface::DoOpen()
{
    HandleLockGuard guard(*this);
    return Connect();
}

int32_t GenTLInterface::DoClose()
{
    HandleLockGuard guard(*this);
    // Drops the interface's own device references while the transport is still connected. A device
    // also held elsewhere, such as in the handle pool, outlives the clear. The selector keeps its
    // value, as it is clamped when next used.
    devices.clear();
    published = 0;
    Disconnect();
    return GC_ERR_SUCCESS;
}

int32_t GenTLInterface::GetInterfaceInfoCustom(int32_t, int32_t*, void*, size_t*) const
{
    return RecordError(GC_ERR_NOT_IMPLEMENTED, "GetInterfaceInfo: unknown interface info command requested");
}

int32_t GenTLInterface::GetInterfaceInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size) const
{
    HandleLockGuard guard(*this);
    switch (cmd)
    {
    case INTERFACE_INFO_ID:
        return ReportStringInfo(type, buffer, size, GetID());
    case INTERFACE_INFO_DISPLAYNAME:
        return ReportStringInfo(type, buffer, size, GetDisplayName());
    case INTERFACE_INFO_TLTYPE:
        return ReportStringInfo(type, buffer, size, GetBranding().TLTypeName());
    default:
        // Commands from 1000 up go to the transport's hook, whose default also answers not
        // implemented.
        if (cmd >= 1000)
            return GetInterfaceInfoCustom(cmd, type, buffer, size);
        return RecordError(GC_ERR_NOT_IMPLEMENTED,
                           "GetInterfaceInfo: unknown interface info command requested");
    }
}

int32_t GenTLInterface::GetNumDevices(uint32_t* num) const
{
    HandleLockGuard guard(*this);
    if (!num)
        return RecordError(GC_ERR_INVALID_PARAMETER, "GetNumDevices: invalid num_devices pointer");
    *num = published;
    return GC_ERR_SUCCESS;
}

int32_t GenTLInterface::GetDeviceID(uint32_t index, char* deviceId, size_t* size) const
{
    HandleLockGuard guard(*this);
    // Bounded by published, not devices.size(): with 3 of 5 entries published, index 2 works and 3
    // is an invalid index.
    if (index >= published)
        return RecordError(GC_ERR_INVALID_INDEX,
                           "GetDeviceID: invalid device index, exceeding number of devices");
    return ReportSimpleString(deviceId, size, devices[index]->GetID());
}

int32_t GenTLInterface::GetDeviceInfo(const char* deviceId, int32_t cmd, int32_t* type, void* buffer,
                                      size_t* size) const
{
    HandleLockGuard guard(*this);
    if (!deviceId)
        return RecordError(GC_ERR_INVALID_PARAMETER, "GetDeviceInfo: invalid device ID pointer");
    if (GenTLLocalDevice* device = Discovery::FindPublished(devices, published, deviceId))
        return device->GetDeviceInfo(cmd, type, buffer, size);
    return RecordError(GC_ERR_INVALID_ID, "GetDeviceInfo: invalid device ID, no such device exists");
}

int32_t GenTLInterface::DiscoverDevices(bool publish, uint64_t timeout)
{
    static const Discovery::Words words{
        "device", "A device could not be added to the list due to missing identity (unique string)."};
    // Merge gets four steps from here: list the transport's tags within the timeout, match a tag
    // against a known device, create a device for a tag, and refresh a known device's tag.
    return Discovery::Merge<GenTLLocalDevice, DeviceTag>(
        devices, published, publish, words,
        [&](std::vector<SharedPointer<DeviceTag>>& tags) { return ListCurrentDevices(tags, timeout); },
        [](const GenTLLocalDevice& device, const DeviceTag* candidate)
        { return device.IsSameDevice(candidate); },
        [&](const SharedPointer<DeviceTag>& candidate) { return CreateDevice(candidate); },
        [](GenTLLocalDevice& device, const DeviceTag* candidate) { device.UpdateDeviceTag(candidate); });
}

int32_t GenTLInterface::UpdateDeviceList(bool* changed, uint64_t timeout)
{
    HandleLockGuard guard(*this);
    return Discovery::UpdatePublished(devices, published, changed,
                                      [&] { return DiscoverDevices(true, timeout); });
}

int32_t GenTLInterface::GetDeviceToOpen(const char* deviceId, int32_t openFlags,
                                        SharedPointer<GenTLHandle>& device)
{
    HandleLockGuard guard(*this);
    if (!deviceId)
        return RecordError(GC_ERR_INVALID_PARAMETER, "DevOpen: invalid device ID pointer");
    static const Discovery::OpenTexts texts{
        "DevOpen: invalid device ID, no such device exists",
        "DevOpen: the requested device exists in the list, but is marked as inaccessible"};
    SharedPointer<GenTLLocalDevice> found;
    // The search gets the whole devices vector without the published count, and its rediscovery
    // passes publish as false, unlike the one in UpdateDeviceList.
    const int32_t status = Discovery::FindToOpen(
        devices, deviceId, texts,
        [&] { return DiscoverDevices(false, GetBranding().DefaultDiscoveryTimeout()); }, found);
    if (status != GC_ERR_SUCCESS)
        return status;
    // The device is not opened here; the flags are stored on it first so they are in place when
    // the library's OpenConsumerHandle calls Open. The output is set only on success.
    found->SetNextOpenFlags(openFlags);
    device = found;
    return GC_ERR_SUCCESS;
}

std::string GenTLInterface::GetDisplayName() const
{
    const std::string unique = tag ? tag->GetUniqueString() : std::string();
    const std::string info = tag ? tag->GetInfoString() : std::string();
    std::string name = GetBranding().ItfDisplayName(unique, info);
    // With no name from the branding, info "Port A" and ID "X1" give "Port A (X1)".
    if (name.empty())
        name = info + " (" + GetID() + ")";
    return name;
}

bool GenTLInterface::IsSameInterface(const InterfaceTag* other) const
{
    return other != nullptr && tag && tag->IsSameInterface(other);
}

// Writes the clamp back: with 3 published devices a selector of 7 becomes 2 and stays 2 if the
// list grows later. The returned pointer is owned by devices, so use it only while the interface
// lock is held.
GenTLLocalDevice* GenTLInterface::GetSelectedDevice()
{
    HandleLockGuard guard(*this);
    if (published == 0)
        return nullptr;
    if (selector >= published)
        selector = published - 1;
    return devices[selector].Get();
}

// --- registers (port lock = interface lock held) ---------------------------------------------

int32_t GenTLInterface::DoReadRegister(uint32_t regId, std::string& value)
{
    // These registers describe the selected device; with none published they read as an empty
    // string and still succeed, so browsing an empty list is no error.
    if (regId >= 2010 && regId <= 2014)
    {
        GenTLLocalDevice* device = GetSelectedDevice();
        value.clear();
        if (!device)
            return GC_ERR_SUCCESS;
        switch (regId)
        {
        case 2010:
            value = device->GetID();
            break;
        case 2011:
            value = device->GetVendor();
            break;
        case 2012:
            value = device->GetModel();
            break;
        case 2013:
            value = device->GetSerialNumber();
            break;
        default:
            value = device->GetUserID();
            break;
        }
        return GC_ERR_SUCCESS;
    }
    switch (regId)
    {
    case 2001:
        value = GetID();
        return GC_ERR_SUCCESS;
    case 2002:
        value = GetDisplayName();
        return GC_ERR_SUCCESS;
    case 2023:
        value = GetBranding().XMLFileInterface();
        return GC_ERR_SUCCESS;
    default:
        return RecordError(GC_ERR_ERROR,
                           "Internal error: cannot identify the interface string register to be read");
    }
}

int32_t GenTLInterface::DoReadRegister(uint32_t regId, uint32_t& value)
{
    if ((regId >= 2015 && regId <= 2017) || regId == 2009)
    {
        GenTLLocalDevice* device = GetSelectedDevice();
        value = 0;
        if (!device)
            return GC_ERR_SUCCESS;
        switch (regId)
        {
        case 2009:
        {
            const int32_t status = device->GetAccessStatus();
            // Statuses outside 1 to 6 are reported as 0; a plain cast would turn -1 into
            // 4294967295.
            value = status >= 1 && status <= 6 ? static_cast<uint32_t>(status) : 0;
            break;
        }
        case 2015:
            value = device->SupportsUserID() ? 1 : 0;
            break;
        case 2016:
            value = device->GetTLSpecVersionMajor();
            break;
        default:
            value = device->GetTLSpecVersionMinor();
            break;
        }
        return GC_ERR_SUCCESS;
    }
    switch (regId)
    {
    case 2003:
        value = GetBranding().TLTypeName() == "Custom" ? 0 : 1;
        return GC_ERR_SUCCESS;
    case 2004:
        value = GetBranding().TLSpecVersionMajor();
        return GC_ERR_SUCCESS;
    case 2005:
        value = GetBranding().TLSpecVersionMinor();
        return GC_ERR_SUCCESS;
    case 2007:
        value = published;
        return GC_ERR_SUCCESS;
    case 2008:
        // Clamps like GetSelectedDevice but also resets the selector to 0 when nothing is
        // published, where that method leaves it alone.
        if (selector >= published)
            selector = published == 0 ? 0 : published - 1;
        value = selector;
        return GC_ERR_SUCCESS;
    case 2018:
        value = 0;
        return GC_ERR_SUCCESS;
    default:
        return RecordError(GC_ERR_ERROR,
                           "Internal error: cannot identify the interface uint32 register to be read");
    }
}

int32_t GenTLInterface::DoWriteRegister(uint32_t regId, uint32_t value)
{
    int32_t common = GC_ERR_SUCCESS;
    if (WriteCommonModuleRegister(regId, 2018, common))
        return common;
    switch (regId)
    {
    case 2006:
        // The register only triggers an update; a transport failure leaves the list unchanged.
        DiscoverDevices(true, GetBranding().DefaultDiscoveryTimeout());
        return GC_ERR_SUCCESS;
    case 2008:
        // Stored as given, since clamping waits for the next use: 7 written with 3 devices reads
        // back as 2, but selects index 7 if an update publishes 8 devices before that first read.
        selector = value;
        return GC_ERR_SUCCESS;
    default:
        return RecordError(GC_ERR_ERROR,
                           "Internal error: cannot identify the interface uint32 register to be written");
    }
}

} // namespace GenTLCore
