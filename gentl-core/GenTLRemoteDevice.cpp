/*
 * Provides the port of the device itself in two forms that share identity and port information but
 * differ in where accesses go. The base class takes its identity from the device tag and marks
 * itself dead without one. The genuine form forwards accesses to device memory and publishes the
 * device's manifest; the virtual form answers from a register map that also holds its XML. Both
 * finish their setup in DoPostConstruct, which must run before the port has a URL list.
 */
#include "GenTLRemoteDevice.h"

#include "ErrorHandling.h"
#include "GenTLBranding.h"
#include "GenTLRegMapPort.h"
#include "InfoCommandHandling.h"
#include "Logger.h"
#include "MiscUtils.h"

#include <ostream>

using namespace GenTL;

namespace GenTLCore
{

// The identifier is built once and kept, so GetID returns the same text for the life of the
// object. Without a tag it stays empty and the object is marked dead, since a constructor has no
// result code to return.
GenTLRemoteDevice::GenTLRemoteDevice(const SharedPointer<DeviceTag>& tag_) : tag(tag_)
{
    if (tag)
        id = BuildDeviceID(tag->GetUniqueString(), tag->GetVendor(), tag->GetModel());
    else
    {
        if (TLLogEnabled(TLLogInfo))
            TLLogMessage("Assert", TLLogInfo) << "Remote device not fully constructed due to an internal error."
                                              << std::endl;
        MarkDead();
    }
}

GenTLRemoteDevice::~GenTLRemoteDevice() = default;

std::string GenTLRemoteDevice::GetID() const
{
    return id;
}

std::string GenTLRemoteDevice::GetSimpleID() const
{
    // A dead object built without a tag can still be asked for its name, hence the fallback.
    return BuildRemoteID(tag ? tag->GetUniqueString() : std::string());
}

int32_t GenTLRemoteDevice::DoGetPortInfo(int32_t cmd, int32_t* type, void* buffer, uint64_t* size) const
{
    // Read once per call. A dead device reports no read access, no write access and NA true; a
    // live one that is not writable reports read true, write false and NA false.
    const bool dead = IsDead();
    switch (cmd)
    {
    case PORT_INFO_ID:
        return ReportStringInfo(type, buffer, size, GetID());
    case PORT_INFO_VENDOR:
        return ReportStringInfo(type, buffer, size, tag ? tag->GetVendor() : std::string());
    case PORT_INFO_MODEL:
        return ReportStringInfo(type, buffer, size, tag ? tag->GetModel() : std::string());
    case PORT_INFO_TLTYPE:
        return ReportStringInfo(type, buffer, size, GetBranding().TLTypeName());
    case PORT_INFO_MODULE:
    case PORT_INFO_PORTNAME:
        return ReportStringInfo(type, buffer, size, "Device");
    case PORT_INFO_LITTLE_ENDIAN:
        return ReportBool8Info(type, buffer, size, IsLittleEndianPort());
    case PORT_INFO_BIG_ENDIAN:
        return ReportBool8Info(type, buffer, size, !IsLittleEndianPort());
    case PORT_INFO_ACCESS_READ:
        return ReportBool8Info(type, buffer, size, !dead);
    case PORT_INFO_ACCESS_WRITE:
        return ReportBool8Info(type, buffer, size, !dead && IsWritablePort());
    case PORT_INFO_ACCESS_NA:
        return ReportBool8Info(type, buffer, size, dead);
    case PORT_INFO_ACCESS_NI:
        return ReportBool8Info(type, buffer, size, false);
    case PORT_INFO_VERSION:
        return ReportStringInfo(type, buffer, size, tag ? tag->GetVersion() : std::string());
    default:
        return RecordError(GC_ERR_NOT_IMPLEMENTED, "GetPortInfo: unknown port info command requested for remote device");
    }
}

GenTLGenuineRemoteDevice::~GenTLGenuineRemoteDevice() = default;

// The manifest comes from a pure virtual method of the derived class, which cannot be called from
// this constructor. An empty manifest is logged but does not stop the setup: the port is then
// configured with no URLs.
void GenTLGenuineRemoteDevice::DoPostConstruct()
{
    const std::vector<URLInfo_> manifest = GetManifestTable();
    if (manifest.empty() && TLLogEnabled(TLLogInfo))
        TLLogMessage("Assert", TLLogInfo) << "Remote device manifest table is reported empty " << std::endl;
    ConfigurePort(manifest);
}

int32_t GenTLGenuineRemoteDevice::DoReadPort(uint64_t address, void* buffer, uint64_t& size)
{
    return ReadMemory(address, buffer, size);
}

int32_t GenTLGenuineRemoteDevice::DoWritePort(uint64_t address, const void* buffer, uint64_t& size)
{
    return WriteMemory(address, buffer, size);
}

GenTLVirtualRemoteDevice::~GenTLVirtualRemoteDevice() = default;

// The register, its identifier and the URL entry describe the same XML: the register is as long as
// the text and sits at the address the URL names. All rows must be added before FinalizeRegMap, so
// a derived device adds its own in ExtendRegMap.
void GenTLVirtualRemoteDevice::DoPostConstruct()
{
    GenTLBranding& branding = GetBranding();
    AddStringRegister(xml_port_address, branding.XMLFileRemoteDevice().size(), RO, 5001);
    ExtendRegMap();
    FinalizeRegMap();
    ConfigurePort({BuildModuleURLInfo(branding.XMLNameRemoteDevice(), branding.XMLFileRemoteDevice(),
                                      branding.XMLSha1RemoteDevice())});
}

int32_t GenTLVirtualRemoteDevice::DoReadPort(uint64_t address, void* buffer, uint64_t& size)
{
    return ReadFromRegMap(address, buffer, size);
}

int32_t GenTLVirtualRemoteDevice::DoWritePort(uint64_t address, const void* buffer, uint64_t& size)
{
    return WriteToRegMap(address, buffer, size);
}

bool GenTLVirtualRemoteDevice::IsLittleEndianPort() const
{
    return IsLittleEndian();
}

// Supplies the text for identifier 5001, the XML register added in DoPostConstruct; both places
// must use the same number. A derived device that adds further string registers has to override
// this and pass 5001 on, or reading them ends in the internal error.
int32_t GenTLVirtualRemoteDevice::DoReadRegister(uint32_t regId, std::string& value)
{
    if (regId == 5001)
    {
        value = GetBranding().XMLFileRemoteDevice();
        return GC_ERR_SUCCESS;
    }
    return RecordError(GC_ERR_ERROR, "Internal error: cannot identify the remote device string register to be read");
}

} // namespace GenTLCore
