/*
 * Answers a module's port reads, writes and information queries from its register map, and turns
 * writes to four command registers into start and end sequences. The three port hooks first ask
 * PortImplemented, then go to the map or to the branding. CommonModuleRows declares the command
 * registers and WriteCommonModuleRegister recognises them again by the same offsets, so both need
 * the same base identifier. The sequences call pairs of overridable hooks, where a refused start
 * becomes an error for the writer and a failed end only a log entry.
 */
#include "GenTLRegMapPort.h"

#include "ErrorHandling.h"
#include "GenTLBranding.h"
#include "InfoCommandHandling.h"
#include "Logger.h"
#include "MiscUtils.h"

#include <ostream>

using namespace GenTL;

namespace GenTLCore
{

namespace
{

// Records the error and returns its code in one step, so a port hook can leave with a single
// return statement.
int32_t NotImplemented()
{
    SetTLErrorInfo(GC_ERR_NOT_IMPLEMENTED, "Port functionality not implemented for this module.");
    return GC_ERR_NOT_IMPLEMENTED;
}

// Used when a start hook says no: the refusal reaches the consumer as the result code of its write
// to the command register.
int32_t Refused(const char* text)
{
    SetTLErrorInfo(GC_ERR_ACCESS_DENIED, text);
    return GC_ERR_ACCESS_DENIED;
}

// The message appears only if the configured severity is at least `level`. Feature persistence
// passes 3 and register streaming 2, so with a severity of 2 a failed streaming cleanup is logged
// and a failed persistence cleanup is not.
void LogCleanupFailure(uint64_t level, const char* text)
{
    if (tllog_severity_level >= level)
    {
        TLLogMessage message("Control", level);
        message << text << std::endl;
    }
}

} // namespace

// The destructor is pure virtual to keep the class abstract, yet it still needs this body because
// the destructor of a derived class calls it.
GenTLRegMapPort::~GenTLRegMapPort() = default;

int32_t GenTLRegMapPort::DoReadPort(uint64_t address, void* buffer, uint64_t& size)
{
    // Checked before the map is touched, so a module without a port reports the same error
    // whatever the address.
    if (!PortImplemented())
        return NotImplemented();
    return ReadFromRegMap(address, buffer, size);
}

int32_t GenTLRegMapPort::DoWritePort(uint64_t address, const void* buffer, uint64_t& size)
{
    if (!PortImplemented())
        return NotImplemented();
    return WriteToRegMap(address, buffer, size);
}

int32_t GenTLRegMapPort::DoGetPortInfo(int32_t cmd, int32_t* type, void* buffer, uint64_t* size) const
{
    // This test precedes the switch, so a module without a port answers even the identifier query
    // with GC_ERR_NOT_IMPLEMENTED.
    if (!PortImplemented())
        return NotImplemented();
    switch (cmd)
    {
    case PORT_INFO_ID:
        return ReportStringInfo(type, buffer, size, GetID());
    case PORT_INFO_VENDOR:
        return ReportStringInfo(type, buffer, size, GetBranding().TLVendorName());
    case PORT_INFO_MODEL:
        return ReportStringInfo(type, buffer, size, GetBranding().TLModelName());
    case PORT_INFO_TLTYPE:
        return ReportStringInfo(type, buffer, size, GetBranding().TLTypeName());
    case PORT_INFO_MODULE:
        return ReportStringInfo(type, buffer, size, GetModuleName());
    case PORT_INFO_LITTLE_ENDIAN:
        return ReportBool8Info(type, buffer, size, IsLittleEndian());
    case PORT_INFO_BIG_ENDIAN:
        // Derived from the same test as the little-endian answer, so exactly one of the two is
        // true.
        return ReportBool8Info(type, buffer, size, !IsLittleEndian());
    // The access answers are constants here: a module port that is implemented reports itself
    // readable and writable, whatever the access mode of its single registers.
    case PORT_INFO_ACCESS_READ:
    case PORT_INFO_ACCESS_WRITE:
        return ReportBool8Info(type, buffer, size, true);
    case PORT_INFO_ACCESS_NA:
    case PORT_INFO_ACCESS_NI:
        return ReportBool8Info(type, buffer, size, false);
    case PORT_INFO_VERSION:
        return ReportStringInfo(type, buffer, size, GetBranding().TLVersionString());
    case PORT_INFO_PORTNAME:
        return ReportStringInfo(type, buffer, size, GetPortName());
    default:
        SetTLErrorInfo(GC_ERR_NOT_IMPLEMENTED, "GetPortInfo: unknown port info command requested");
        return GC_ERR_NOT_IMPLEMENTED;
    }
}

// Overriding this to return false switches off reading, writing and port information together.
bool GenTLRegMapPort::PortImplemented() const
{
    return true;
}

// The eight hooks from here on accept by default, so a module overrides just the steps it takes
// part in. False from a start hook vetoes the operation; false from an end hook is merely logged.
bool GenTLRegMapPort::OnCoreFeaturesPersistStart()
{
    return true;
}
bool GenTLRegMapPort::OnCoreFeaturesPersistEnd()
{
    return true;
}
bool GenTLRegMapPort::OnCoreRegistersStreamStart()
{
    return true;
}
bool GenTLRegMapPort::OnCoreRegistersStreamEnd()
{
    return true;
}
bool GenTLRegMapPort::OnCustomFeaturesPersistStart()
{
    return true;
}
bool GenTLRegMapPort::OnCustomFeaturesPersistEnd()
{
    return true;
}
bool GenTLRegMapPort::OnCustomRegistersStreamStart()
{
    return true;
}
bool GenTLRegMapPort::OnCustomRegistersStreamEnd()
{
    return true;
}

// Start sequences open the transport side first and the module side second; the end
// sequences close them in the reverse order.
std::vector<RegisterInfo_> GenTLRegMapPort::CommonModuleRows(uint32_t readZeroId)
{
    // With a `readZeroId` of 100 the commands get identifiers 101 to 104 in the order persistence
    // start, persistence end, streaming start, streaming end. WriteCommonModuleRegister repeats
    // these offsets, so a change of order here must be made there too.
    return {
        {readZeroId, UINT32, magic_read_zero_address, 4, RO},
        {readZeroId + 1, UINT32, feature_persistence_start_address, 4, WO},
        {readZeroId + 2, UINT32, feature_persistence_end_address, 4, WO},
        {readZeroId + 3, UINT32, registers_streaming_start_address, 4, WO},
        {readZeroId + 4, UINT32, registers_streaming_end_address, 4, WO},
    };
}

// With a `readZeroId` of 100, identifier 103 runs PrepareRegisterStreaming, while 100 itself gives
// false because the read-zero register is no command. The end commands leave `result` at success,
// since their cleanup returns nothing.
bool GenTLRegMapPort::WriteCommonModuleRegister(uint32_t regId, uint32_t readZeroId, int32_t& result)
{
    result = GC_ERR_SUCCESS;
    if (regId == readZeroId + 1)
        result = PrepareFeaturePersistence();
    else if (regId == readZeroId + 2)
        CleanupFeaturePersistence();
    else if (regId == readZeroId + 3)
        result = PrepareRegisterStreaming();
    else if (regId == readZeroId + 4)
        CleanupRegisterStreaming();
    else
        return false;
    return true;
}

int32_t GenTLRegMapPort::PrepareFeaturePersistence()
{
    if (!OnCustomFeaturesPersistStart())
        return Refused("TL-specific features refused to prepare for feature persistence operation.");
    if (!OnCoreFeaturesPersistStart())
    {
        // The custom side has already started, so it is ended again before the refusal is
        // reported; otherwise it would stay prepared for an operation that never begins. Its own
        // return value is not looked at.
        OnCustomFeaturesPersistEnd();
        return Refused("Core features refused to prepare for feature persistence operation.");
    }
    return GC_ERR_SUCCESS;
}

// Returns nothing because an end command cannot be refused; a failure is visible in the log alone.
void GenTLRegMapPort::CleanupFeaturePersistence()
{
    bool ok = OnCoreFeaturesPersistEnd();
    if (ok)
        ok = OnCustomFeaturesPersistEnd();
    if (!ok)
        LogCleanupFailure(3, "Failure reported during cleanup at the end of feature persistence operation.");
}

int32_t GenTLRegMapPort::PrepareRegisterStreaming()
{
    if (!OnCustomRegistersStreamStart())
        return Refused("TL-specific registers refused to prepare for register streaming operation.");
    if (!OnCoreRegistersStreamStart())
    {
        // Same unwinding as for feature persistence: the custom side is the only one open at this
        // point.
        OnCustomRegistersStreamEnd();
        return Refused("Core registers refused to prepare for register streaming operation.");
    }
    return GC_ERR_SUCCESS;
}

void GenTLRegMapPort::CleanupRegisterStreaming()
{
    bool ok = OnCoreRegistersStreamEnd();
    if (ok)
        ok = OnCustomRegistersStreamEnd();
    if (!ok)
        LogCleanupFailure(2, "Failure reported during cleanup at the end of register streaming operation.");
}

// The hash is taken from the caller and not computed here, so `sha1` has to belong to the same
// `xmlText`.
URLInfo_ BuildModuleURLInfo(const std::string& fileName, const std::string& xmlText,
                            const std::vector<uint8_t>& sha1)
{
    const GenTLBranding& branding = GetBranding();
    URLInfo_ info;
    info.url = BuildLocalURL(fileName, xmlText, xml_port_address);
    info.file_version_major = branding.XMLVersionMajor();
    info.file_version_minor = branding.XMLVersionMinor();
    info.file_version_subminor = branding.XMLVersionSubminor();
    info.schema_version_major = 1;
    info.schema_version_minor = 1;
    info.sha1 = sha1;
    info.scheme = URL_SCHEME_LOCAL;
    info.register_address = xml_port_address;
    // Length of the XML text without a terminator; the string register at xml_port_address has to
    // be able to deliver that many bytes.
    info.file_size = xmlText.size();
    info.file_name = fileName;
    info.has_file_version = true;
    info.has_schema_version = true;
    info.has_sha1 = true;
    return info;
}

} // namespace GenTLCore
