/*
 * Supplies the framework with fixed product answers and with the XML module descriptions, their
 * names and digests. The texts are built once into a shared XmlTexts object, which GetXmlTexts
 * returns; the branding's XML methods hand out copies of its members. A static initializer
 * triggers that build at load, and a function-local static covers an earlier request. Since each
 * digest is taken from the stored text, the served bytes and their SHA-1 agree.
 */
#include "BrandingGEV.h"

#include "Sha1.h"
#include "XmlTexts.h"
#include "XmlWriter.h"

#include <cstring>

namespace GenTLCore
{
namespace Kelva
{

namespace
{

XmlTexts BuildTexts()
{
    XmlTexts t;
    const std::string prefix = "Quorvantiq_Quorvantiq_GenTL_GEV_Producer_";
    const std::string suffix = "_0_1_0_230728105952.xml";
    t.xml_name_system = prefix + "System" + suffix;
    t.xml_name_interface = prefix + "Interface" + suffix;
    t.xml_name_localdevice = prefix + "Localdevice" + suffix;
    t.xml_name_datastream = prefix + "Datastream" + suffix;
    t.xml_name_remotedevice = prefix + "Remotedevice" + suffix;
    // A prefix ending in an underscore, without the suffix, unlike the five complete names above.
    t.xml_name_prefix_remotedevice = prefix + "Remotedevice_";
    // The XML texts must be filled in before the digests, which are computed from the same
    // members; hashing first would give the digest of an empty text.
    t.xml_file_system = BuildXmlFileSystem();
    t.xml_file_interface = BuildXmlFileInterface();
    t.xml_file_localdevice = BuildXmlFileLocaldevice();
    t.xml_file_datastream = BuildXmlFileDatastream();
    t.xml_file_remotedevice = BuildXmlFileRemotedevice();
    // Digests of the bytes exactly as served (no terminating NUL).
    t.xml_sha1_system = Sha1Digest(t.xml_file_system);
    t.xml_sha1_interface = Sha1Digest(t.xml_file_interface);
    t.xml_sha1_localdevice = Sha1Digest(t.xml_file_localdevice);
    t.xml_sha1_datastream = Sha1Digest(t.xml_file_datastream);
    t.xml_sha1_remotedevice = Sha1Digest(t.xml_file_remotedevice);
    return t;
}

// Builds the texts at load, so no consumer call pays for it; GetXmlTexts also builds them on
// first use should another unit's start-up ask before this one has run.
struct XmlTextsInitializer
{
    // The returned reference is dropped; the call matters only because it constructs the static
    // inside GetXmlTexts.
    XmlTextsInitializer() { GetXmlTexts(); }
} xml_texts_initializer;

// Cuts at the first embedded NUL: the letters AB followed by three NULs become "AB", and text
// without a NUL is returned whole. Otherwise the padding would end up inside the joined display
// name.
std::string UpToNul(const std::string& text)
{
    return text.substr(0, std::strlen(text.c_str()));
}

} // namespace

// Holds no data of its own; the XML getters read the shared texts, so every instance gives the
// same answers.
class GenTLBrandingKelva : public GenTLBranding
{
public:
    std::string TLTypeName() const override { return "GEV"; }
    uint32_t ChunkDataLayout() const override { return 2; }
    uint32_t EventDataLayout() const override { return 2; }
    bool MultiPartAware() const override { return false; }
    bool AcquisitionEngineControlFeatures() const override { return true; }
    bool EventsEngineControlFeatures() const override { return false; }
    // Specification version 1.5, which SysDisplayName repeats as text; change both together.
    uint32_t TLSpecVersionMajor() const override { return 1; }
    uint32_t TLSpecVersionMinor() const override { return 5; }
    std::string EnvvarGenTLLogging() const override { return "KELVA_GENTL_LOG_ENABLED"; }
    std::string EnvvarLogLevel() const override { return "KELVA_GENTL_LOG_LEVEL"; }
    std::string TLVendorName() const override { return "Quorvantiq"; }
    std::string TLModelName() const override { return "Quorvantiq GenTL GEV Producer"; }
    std::string TLVersionString() const override { return "1.3.3"; }
    std::string ModIDPrefix() const override { return "TL"; }
    std::string DevID(const std::string&, const std::string&, const std::string&) const override
    {
        return {};
    }
    std::string StmID(const std::string&, const std::string&) const override { return {}; }
    std::string SysDisplayName() const override { return "Quorvantiq GenTL 1.5 Producer"; }
    // Uses the second argument as the name and ignores the first.
    std::string ItfDisplayName(const std::string&, const std::string& info) const override { return info; }
    // Vendor "V", model "M1" and unique "42" give "V M1 [42]". An empty part keeps its separators.
    std::string DevDisplayName(const std::string& unique, const std::string& vendor,
                               const std::string& model) const override
    {
        return UpToNul(vendor) + " " + UpToNul(model) + " [" + UpToNul(unique) + "]";
    }
    std::string SingleInstLockName() const override { return "QVTL.lock"; }
    bool RelaxedErrorHandling() const override { return false; }
    bool CleanupOrphannedLibInstance() const override { return false; }
    bool AllowAnnounceDuringAcq() const override { return true; }
    bool TolerateDoubleStopAcq() const override { return false; }
    uint64_t DefaultDiscoveryTimeout() const override { return 1000; }
    uint32_t DefaultNumAuxBuffers() const override { return 0; }
    std::string XMLFileSystem() const override { return GetXmlTexts().xml_file_system; }
    std::string XMLFileInterface() const override { return GetXmlTexts().xml_file_interface; }
    std::string XMLFileLocalDevice() const override { return GetXmlTexts().xml_file_localdevice; }
    std::string XMLFileDataStream() const override { return GetXmlTexts().xml_file_datastream; }
    std::string XMLFileRemoteDevice() const override { return GetXmlTexts().xml_file_remotedevice; }
    // 0.1.0 here matches the _0_1_0 part of the suffix in BuildTexts, so a version change has to
    // be made in both places.
    uint32_t XMLVersionMajor() const override { return 0; }
    uint32_t XMLVersionMinor() const override { return 1; }
    uint32_t XMLVersionSubminor() const override { return 0; }
    std::vector<uint8_t> XMLSha1System() const override { return GetXmlTexts().xml_sha1_system; }
    std::vector<uint8_t> XMLSha1Interface() const override { return GetXmlTexts().xml_sha1_interface; }
    std::vector<uint8_t> XMLSha1LocalDevice() const override { return GetXmlTexts().xml_sha1_localdevice; }
    std::vector<uint8_t> XMLSha1DataStream() const override { return GetXmlTexts().xml_sha1_datastream; }
    std::vector<uint8_t> XMLSha1RemoteDevice() const override { return GetXmlTexts().xml_sha1_remotedevice; }
    std::string XMLNameSystem() const override { return GetXmlTexts().xml_name_system; }
    std::string XMLNameInterface() const override { return GetXmlTexts().xml_name_interface; }
    std::string XMLNameLocalDevice() const override { return GetXmlTexts().xml_name_localdevice; }
    std::string XMLNameDataStream() const override { return GetXmlTexts().xml_name_datastream; }
    std::string XMLNameRemoteDevice() const override { return GetXmlTexts().xml_name_remotedevice; }
    std::string XMLNamePrefixRemoteDevice() const override
    {
        return GetXmlTexts().xml_name_prefix_remotedevice;
    }
};

// Construction of a function-local static runs once even if several threads arrive together; later
// calls just read the pointer, and callers must not free the result.
const XmlTexts& GetXmlTexts()
{
    // Never destroyed: a late query during process exit still finds complete texts.
    static const XmlTexts* texts = new XmlTexts(BuildTexts());
    return *texts;
}

} // namespace Kelva
} // namespace GenTLCore

// Each call makes a new branding object, but all of them draw on the same texts.
GenTLCore::SharedPointer<GenTLCore::GenTLBranding> CreateBrandingGEV()
{
    return GenTLCore::SharedPointer<GenTLCore::GenTLBranding>(new GenTLCore::Kelva::GenTLBrandingKelva());
}
