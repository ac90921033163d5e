/*
 * Runs the system module: it keeps the list of interface modules, refreshes it through transport
 * hooks, and reports many of the same facts both as info commands and as port registers.
 * DoPostConstruct lays out the register map, and the DoReadRegister and DoWriteRegister switches
 * then serve those ids. Discovery fills the interfaces vector, while the published count bounds
 * what index and ID queries can see; opening by ID is handed the whole vector. Consumer calls take
 * the handle lock themselves, whereas the register handlers and DiscoverInterfaces rely on the
 * lock being held already.
 */
#include "GenTLSystem.h"

#include "ErrorHandling.h"
#include "GenTLBranding.h"
#include "GenTLRegMapPort.h"
#include "InfoCommandHandling.h"
#include "MiscUtils.h"
#include "ModuleDiscovery.h"

using namespace GenTL;

namespace GenTLCore
{

namespace
{

// Shared by GetSystemInfo and the default GetSystemInfoCustom, so an unknown command gives the
// same text on either path.
const char* const unknown_info_text = "GetTLInfo: unknown system info command requested";

int32_t ProducerPathError()
{
    return RecordError(GC_ERR_ERROR, "Internal error: failed to query the producer path");
}

} // namespace

// The ID is built once here and kept, so GetID returns the same string for the life of the object.
// GetSimpleID builds its variant anew on each call.
GenTLSystem::GenTLSystem() : id(BuildSystemID(true)) {}

GenTLSystem::~GenTLSystem() = default;

std::string GenTLSystem::GetID() const
{
    return id;
}

std::string GenTLSystem::GetSimpleID() const
{
    return BuildSystemID(false);
}

std::string GenTLSystem::GetDisplayName() const
{
    return GetBranding().SysDisplayName();
}

// Each row gives id, type, address, length in bytes and access. The ids tie the map to the
// DoReadRegister and DoWriteRegister switches below: a readable row needs a case in the read
// overload of its type, a writable one in the write overload. An id without a case ends in the
// "cannot identify" error.
void GenTLSystem::BuildRegisterMap()
{
    // Addresses follow from the lengths: 1001 starts at 0 and takes 512 bytes, so 1002 starts at
    // 0x200; 1007 starts at 0x480 and takes 16, so 1008 starts at 0x490. Lengthening a row means
    // moving the rows packed behind it.
    AddRegisterSet({
        {1001, STRING, 0x00000000, 512, RO},
        {1002, STRING, 0x00000200, 512, RO},
        {1003, STRING, 0x00000400, 32, RO},
        {1004, STRING, 0x00000420, 32, RO},
        {1005, STRING, 0x00000440, 32, RO},
        {1006, STRING, 0x00000460, 32, RO},
        {1007, STRING, 0x00000480, 16, RO},
        {1008, UINT32, 0x00000490, 4, RO},
        {1009, UINT32, 0x00000494, 4, RO},
        {1010, UINT32, 0x10000000, 4, WO},
        {1011, UINT32, 0x10000004, 4, RO},
        {1012, UINT32, 0x10000008, 4, RW},
        {1013, STRING, 0x10000010, 128, RO},
    });
    // The base id 1014 must match the one DoWriteRegister passes to WriteCommonModuleRegister. The
    // next id used here is 1019, which leaves 1014 to 1018 for these rows.
    AddRegisterSet(CommonModuleRows(1014));
    // The length comes from the same branding string that the read of 1019 returns, so the
    // register size follows the XML text.
    AddStringRegister(xml_port_address, GetBranding().XMLFileSystem().size(), RO, 1019);
    // Test registers work in pairs or alone: a write to 1021 is read back through 1023, and 1024
    // through 1026, while 1022 and 1025 read back their own value.
    AddRegisterSet({
        {1020, UINT32, dbg_reg_base + 0x00, 4, WO},
        {1021, UINT32, dbg_reg_base + 0x04, 4, WO},
        {1022, UINT32, dbg_reg_base + 0x08, 4, RW},
        {1023, UINT32, dbg_reg_base + 0x0C, 4, RO},
        {1024, STRING, dbg_reg_base + 0x20, 32, WO},
        {1025, STRING, dbg_reg_base + 0x40, 32, RW},
        {1026, STRING, dbg_reg_base + 0x60, 32, RO},
        {1027, UINT32, dbg_reg_base + 0x80, 4, WO},
    });
    ExtendRegMap();
    FinalizeRegMap();
}

// The register map is finalized before the port is configured, and the shared events are added
// before the event source is finalized. Keep that order when adding registers or events.
void GenTLSystem::DoPostConstruct()
{
    BuildRegisterMap();
    GenTLBranding& branding = GetBranding();
    ConfigurePort(
        {BuildModuleURLInfo(branding.XMLNameSystem(), branding.XMLFileSystem(), branding.XMLSha1System())});
    AddSharedEvents(true, true, GetMaxModEventSize());
    FinalizeEventSrc();
}

int32_t GenTLSystem::DoClose()
{
    // The list and the count change under one lock. Clearing the vector without zeroing published
    // would let GetInterfaceID pass its index check and read past the end.
    HandleLockGuard guard(*this);
    interfaces.clear();
    published = 0;
    return GC_ERR_SUCCESS;
}

// Fallback for a transport that adds no commands of its own. GetSystemInfo calls it with the
// system lock held.
int32_t GenTLSystem::GetSystemInfoCustom(int32_t, int32_t*, void*, size_t*) const
{
    return RecordError(GC_ERR_NOT_IMPLEMENTED, unknown_info_text);
}

// Picks the value for the command and leaves the size, type and buffer handling to the Report
// helpers, whose status is returned unchanged.
int32_t GenTLSystem::GetSystemInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size) const
{
    HandleLockGuard guard(*this);
    GenTLBranding& branding = GetBranding();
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
    // Both commands need the path of the producer file; TL_INFO_NAME then keeps just the file name
    // part. An empty path counts as a failed query and is reported as an error instead of an empty
    // string.
    case TL_INFO_NAME:
    case TL_INFO_PATHNAME:
    {
        const std::string path = GetCtiPath();
        if (path.empty())
            return ProducerPathError();
        return ReportStringInfo(type, buffer, size, cmd == TL_INFO_NAME ? FilenameFromPath(path) : path);
    }
    case TL_INFO_DISPLAYNAME:
        return ReportStringInfo(type, buffer, size, branding.SysDisplayName());
    case TL_INFO_CHAR_ENCODING:
        return ReportInt32Info(type, buffer, size, TL_CHAR_ENCODING_UTF8);
    case TL_INFO_GENTL_VER_MAJOR:
        return ReportUint32Info(type, buffer, size, 1);
    case TL_INFO_GENTL_VER_MINOR:
        return ReportUint32Info(type, buffer, size, 5);
    case 3300:
        return ReportStringInfo(type, buffer, size, "gentl_core");
    case 3301:
        return ReportUint32Info(type, buffer, size, 0);
    default:
        // Commands from 1000 up go to the transport hook unless a case above has taken them. So
        // 1000 reaches GetSystemInfoCustom, 3300 does not, and an unhandled 999 is refused right
        // here.
        if (cmd >= 1000)
            return GetSystemInfoCustom(cmd, type, buffer, size);
        return RecordError(GC_ERR_NOT_IMPLEMENTED, unknown_info_text);
    }
}

int32_t GenTLSystem::GetNumInterfaces(uint32_t* num) const
{
    HandleLockGuard guard(*this);
    if (!num)
        return RecordError(GC_ERR_INVALID_PARAMETER, "GetNumInterfaces: invalid num_interfaces pointer");
    *num = published;
    return GC_ERR_SUCCESS;
}

int32_t GenTLSystem::GetInterfaceID(uint32_t index, char* ifaceId, size_t* size) const
{
    HandleLockGuard guard(*this);
    // The bound is published, not interfaces.size(), so entries outside the published part cannot
    // be reached by index. With published at 2, indexes 0 and 1 are valid.
    if (index >= published)
        return RecordError(GC_ERR_INVALID_INDEX,
                           "GetInterfaceID: invalid interface index, exceeding number of interfaces");
    return ReportSimpleString(ifaceId, size, interfaces[index]->GetID());
}

int32_t GenTLSystem::GetInterfaceInfo(const char* ifaceId, int32_t cmd, int32_t* type, void* buffer,
                                      size_t* size) const
{
    HandleLockGuard guard(*this);
    if (!ifaceId)
        return RecordError(GC_ERR_INVALID_PARAMETER, "GetInterfaceInfo: invalid interface ID pointer");
    // The search covers the published part of the list, and the interface answers the command
    // itself while the system lock is still held.
    if (GenTLInterface* iface = Discovery::FindPublished(interfaces, published, ifaceId))
        return iface->GetInterfaceInfo(cmd, type, buffer, size);
    return RecordError(GC_ERR_INVALID_ID, "GetInterfaceInfo: invalid interface ID, no such interface exists");
}

// Supplies the generic merge with what is specific to interfaces: how to list the current tags,
// how to match a module against a tag, and how to create a module for a tag. The transport
// provides the listing and the creation; the last callback does nothing for interfaces. The
// publish flag is passed through to the merge.
int32_t GenTLSystem::DiscoverInterfaces(bool publish, uint64_t timeout)
{
    static const Discovery::Words words{
        "interface", "An interface could not be added to the list due to missing identity (unique string)."};
    return Discovery::Merge<GenTLInterface, InterfaceTag>(
        interfaces, published, publish, words,
        [&](std::vector<SharedPointer<InterfaceTag>>& tags) { return ListCurrentInterfaces(tags, timeout); },
        [](const GenTLInterface& iface, const InterfaceTag* candidate)
        { return iface.IsSameInterface(candidate); },
        [&](const SharedPointer<InterfaceTag>& candidate) { return CreateInterface(candidate); },
        [](GenTLInterface&, const InterfaceTag*) {});
}

// Runs discovery with publishing on, so this call can change what the index-based queries return.
int32_t GenTLSystem::UpdateInterfaceList(bool* changed, uint64_t timeout)
{
    HandleLockGuard guard(*this);
    return Discovery::UpdatePublished(interfaces, published, changed,
                                      [&] { return DiscoverInterfaces(true, timeout); });
}

int32_t GenTLSystem::GetInterfaceToOpen(const char* ifaceId, SharedPointer<GenTLHandle>& iface)
{
    HandleLockGuard guard(*this);
    if (!ifaceId)
        return RecordError(GC_ERR_INVALID_PARAMETER, "ItfOpen: invalid interface ID pointer");
    static const Discovery::OpenTexts texts{
        "ItfOpen: invalid interface ID, no such interface exists",
        "ItfOpen: the requested interface exists in the list, but is marked as inaccessible"};
    // The result goes into a local first, so the caller's handle is assigned on success and left
    // untouched on every error.
    SharedPointer<GenTLInterface> found;
    const int32_t status = Discovery::FindToOpen(
        interfaces, ifaceId, texts,
        [&] { return DiscoverInterfaces(false, GetBranding().DefaultDiscoveryTimeout()); }, found);
    if (status != GC_ERR_SUCCESS)
        return status;
    iface = found;
    return GC_ERR_SUCCESS;
}

// Brings the stored selector back into the published range and keeps the corrected value. With 3
// published, a selector of 7 becomes 2. The zero case is separate because published - 1 would wrap
// around to 4294967295.
void GenTLSystem::ClampSelector()
{
    if (selector >= published)
        selector = published == 0 ? 0 : published - 1;
}

// Returns null when nothing is published; otherwise the selector is clamped first, so the index is
// valid even if the list has shrunk since the selector was written.
GenTLInterface* GenTLSystem::GetSelectedInterface()
{
    HandleLockGuard guard(*this);
    if (published == 0)
        return nullptr;
    ClampSelector();
    return interfaces[selector].Get();
}

// The payload is the 4 bytes of value, which is exactly the limit GetMaxModEventSize gives to
// AddSharedEvents. A larger payload means raising that limit too.
void GenTLSystem::FireTestModuleEvent(uint32_t value)
{
    FireModuleEvent(0x11111101, &value, sizeof value);
}

// --- registers (port lock = system lock held) ------------------------------------------------

int32_t GenTLSystem::DoReadRegister(uint32_t regId, std::string& value)
{
    GenTLBranding& branding = GetBranding();
    switch (regId)
    {
    case 1001:
        value = GetID();
        return GC_ERR_SUCCESS;
    case 1002:
        value = GetCtiPath();
        return GC_ERR_SUCCESS;
    case 1003:
        value = branding.TLVendorName();
        return GC_ERR_SUCCESS;
    case 1004:
        value = branding.TLModelName();
        return GC_ERR_SUCCESS;
    case 1005:
        value = FilenameFromPath(GetCtiPath());
        return GC_ERR_SUCCESS;
    case 1006:
        value = branding.SysDisplayName();
        return GC_ERR_SUCCESS;
    case 1007:
        value = branding.TLVersionString();
        return GC_ERR_SUCCESS;
    case 1013:
        // With no published interface the ID reads as an empty string and succeeds. The check must
        // come before the index, since a clamped selector of 0 would still point at nothing.
        if (published == 0)
        {
            value.clear();
            return GC_ERR_SUCCESS;
        }
        ClampSelector();
        value = interfaces[selector]->GetID();
        return GC_ERR_SUCCESS;
    case 1019:
        value = branding.XMLFileSystem();
        return GC_ERR_SUCCESS;
    case 1025:
        value = test_scratch_text;
        return GC_ERR_SUCCESS;
    case 1026:
        value = test_loopback_text;
        return GC_ERR_SUCCESS;
    default:
        return RecordError(GC_ERR_ERROR,
                           "Internal error: cannot identify the system string register to be read");
    }
}

int32_t GenTLSystem::DoReadRegister(uint32_t regId, uint32_t& value)
{
    switch (regId)
    {
    // 1008 and 1009 repeat the numbers that GetSystemInfo reports for the GenTL major and minor
    // version, so change both places together.
    case 1008:
        value = 1;
        return GC_ERR_SUCCESS;
    case 1009:
        value = 5;
        return GC_ERR_SUCCESS;
    case 1011:
        value = published;
        return GC_ERR_SUCCESS;
    case 1012:
        // Clamping before the read means the value returned can differ from the one last written.
        ClampSelector();
        value = selector;
        return GC_ERR_SUCCESS;
    case 1014:
        value = 0;
        return GC_ERR_SUCCESS;
    case 1022:
        value = test_scratch;
        return GC_ERR_SUCCESS;
    case 1023:
        value = test_loopback;
        return GC_ERR_SUCCESS;
    default:
        return RecordError(GC_ERR_ERROR,
                           "Internal error: cannot identify the system uint32 register to be read");
    }
}

int32_t GenTLSystem::DoWriteRegister(uint32_t regId, const std::string& value)
{
    switch (regId)
    {
    case 1024:
        test_loopback_text = value;
        return GC_ERR_SUCCESS;
    case 1025:
        test_scratch_text = value;
        return GC_ERR_SUCCESS;
    default:
        return RecordError(GC_ERR_ERROR,
                           "Internal error: cannot identify the system string register to be written");
    }
}

int32_t GenTLSystem::DoWriteRegister(uint32_t regId, uint32_t value)
{
    int32_t common = GC_ERR_SUCCESS;
    // The common module registers get the first look. When the helper claims the id, its status in
    // common is the result and the switch below is skipped.
    if (WriteCommonModuleRegister(regId, 1014, common))
        return common;
    switch (regId)
    {
    case 1010:
        // Only a trigger: a transport failure leaves the list unchanged and the write succeeds.
        DiscoverInterfaces(true, GetBranding().DefaultDiscoveryTimeout());
        return GC_ERR_SUCCESS;
    case 1012:
        // Stored without a range check; ClampSelector corrects it at the next use. With 2
        // published, writing 5 reads back as 1.
        selector = value;
        return GC_ERR_SUCCESS;
    case 1020:
        FireErrorEvent("This is a test event");
        return GC_ERR_SUCCESS;
    case 1021:
        test_loopback = value;
        return GC_ERR_SUCCESS;
    case 1022:
        test_scratch = value;
        return GC_ERR_SUCCESS;
    case 1027:
        FireTestModuleEvent(value);
        return GC_ERR_SUCCESS;
    default:
        return RecordError(GC_ERR_ERROR,
                           "Internal error: cannot identify the system uint32 register to be written");
    }
}

} // namespace GenTLCore
