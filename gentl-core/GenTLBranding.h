// Every product-specific value of the producer: names, versions, ID prefix, environment variable
// names, the module XML texts and behaviour switches. The framework asks GetBranding() each time.
#pragma once

#include "GenTLHandle.h"

#include <cstdint>
#include <string>
#include <vector>

namespace GenTLCore
{

// A product implements this once and the framework reads it through GetBranding(). All members
// except the destructor are pure virtual, so a derived class that leaves one out stays abstract
// and cannot be created; a new member here must also be given a neutral answer in DefaultBranding.
// The members are const and return by value, so a caller keeps its own copy of a string or byte
// vector even if the branding is replaced later.
class GenTLBranding
{
public:
    // Virtual so that a product branding can be destroyed through a GenTLBranding pointer.
    virtual ~GenTLBranding() = default;

    virtual std::string TLTypeName() const = 0;
    virtual uint32_t ChunkDataLayout() const = 0;
    virtual uint32_t EventDataLayout() const = 0;
    // GenTLBuffer reads this once, in its constructor, and keeps the answer, so a branding
    // installed later does not change buffers that already exist. With false, GetNumBufferParts
    // and GetBufferPartInfo return GC_ERR_NOT_IMPLEMENTED before they check anything else.
    virtual bool MultiPartAware() const = 0;
    virtual bool AcquisitionEngineControlFeatures() const = 0;
    virtual bool EventsEngineControlFeatures() const = 0;
    virtual uint32_t TLSpecVersionMajor() const = 0;
    virtual uint32_t TLSpecVersionMinor() const = 0;
    virtual std::string EnvvarGenTLLogging() const = 0;
    virtual std::string EnvvarLogLevel() const = 0;
    virtual std::string TLVendorName() const = 0;
    virtual std::string TLModelName() const = 0;
    virtual std::string TLVersionString() const = 0;
    virtual std::string ModIDPrefix() const = 0;
    virtual std::string DevID(const std::string& unique, const std::string& vendor,
                              const std::string& model) const = 0;
    virtual std::string StmID(const std::string& deviceUnique, const std::string& streamUnique) const = 0;
    virtual std::string SysDisplayName() const = 0;
    virtual std::string ItfDisplayName(const std::string& unique, const std::string& info) const = 0;
    virtual std::string DevDisplayName(const std::string& unique, const std::string& vendor,
                                       const std::string& model) const = 0;
    virtual std::string SingleInstLockName() const = 0;
    virtual bool RelaxedErrorHandling() const = 0;
    virtual bool CleanupOrphannedLibInstance() const = 0;
    virtual bool AllowAnnounceDuringAcq() const = 0;
    virtual bool TolerateDoubleStopAcq() const = 0;
    virtual uint64_t DefaultDiscoveryTimeout() const = 0;
    virtual uint32_t DefaultNumAuxBuffers() const = 0;
    virtual std::string XMLFileSystem() const = 0;
    virtual std::string XMLFileInterface() const = 0;
    virtual std::string XMLFileLocalDevice() const = 0;
    virtual std::string XMLFileDataStream() const = 0;
    virtual std::string XMLFileRemoteDevice() const = 0;
    virtual uint32_t XMLVersionMajor() const = 0;
    virtual uint32_t XMLVersionMinor() const = 0;
    virtual uint32_t XMLVersionSubminor() const = 0;
    // The digests are raw bytes, not hexadecimal text. A SHA-1 digest is 20 bytes long, the length
    // DefaultBranding also keeps.
    virtual std::vector<uint8_t> XMLSha1System() const = 0;
    virtual std::vector<uint8_t> XMLSha1Interface() const = 0;
    virtual std::vector<uint8_t> XMLSha1LocalDevice() const = 0;
    virtual std::vector<uint8_t> XMLSha1DataStream() const = 0;
    virtual std::vector<uint8_t> XMLSha1RemoteDevice() const = 0;
    virtual std::string XMLNameSystem() const = 0;
    virtual std::string XMLNameInterface() const = 0;
    virtual std::string XMLNameLocalDevice() const = 0;
    virtual std::string XMLNameDataStream() const = 0;
    virtual std::string XMLNameRemoteDevice() const = 0;
    virtual std::string XMLNamePrefixRemoteDevice() const = 0;
};

// Neutral answers: 0, false, empty, 20 zero bytes.
class DefaultBranding : public GenTLBranding
{
public:
    // With no product installed, a BUFFER_INFO_TLTYPE query therefore passes an empty string on to
    // be reported, rather than failing.
    std::string TLTypeName() const override { return {}; }
    uint32_t ChunkDataLayout() const override { return 0; }
    uint32_t EventDataLayout() const override { return 0; }
    bool MultiPartAware() const override { return false; }
    bool AcquisitionEngineControlFeatures() const override { return false; }
    bool EventsEngineControlFeatures() const override { return false; }
    uint32_t TLSpecVersionMajor() const override { return 0; }
    uint32_t TLSpecVersionMinor() const override { return 0; }
    std::string EnvvarGenTLLogging() const override { return {}; }
    std::string EnvvarLogLevel() const override { return {}; }
    std::string TLVendorName() const override { return {}; }
    std::string TLModelName() const override { return {}; }
    std::string TLVersionString() const override { return {}; }
    std::string ModIDPrefix() const override { return {}; }
    // The arguments are ignored, so all devices get the same empty ID here; telling devices apart
    // needs a product branding.
    std::string DevID(const std::string&, const std::string&, const std::string&) const override
    {
        return {};
    }
    std::string StmID(const std::string&, const std::string&) const override { return {}; }
    std::string SysDisplayName() const override { return {}; }
    std::string ItfDisplayName(const std::string&, const std::string&) const override { return {}; }
    std::string DevDisplayName(const std::string&, const std::string&, const std::string&) const override
    {
        return {};
    }
    std::string SingleInstLockName() const override { return {}; }
    bool RelaxedErrorHandling() const override { return false; }
    bool CleanupOrphannedLibInstance() const override { return false; }
    bool AllowAnnounceDuringAcq() const override { return false; }
    bool TolerateDoubleStopAcq() const override { return false; }
    uint64_t DefaultDiscoveryTimeout() const override { return 0; }
    uint32_t DefaultNumAuxBuffers() const override { return 0; }
    std::string XMLFileSystem() const override { return {}; }
    std::string XMLFileInterface() const override { return {}; }
    std::string XMLFileLocalDevice() const override { return {}; }
    std::string XMLFileDataStream() const override { return {}; }
    std::string XMLFileRemoteDevice() const override { return {}; }
    uint32_t XMLVersionMajor() const override { return 0; }
    uint32_t XMLVersionMinor() const override { return 0; }
    uint32_t XMLVersionSubminor() const override { return 0; }
    // The parentheses matter: they build twenty elements of value 0, while braces would build a
    // vector of just two bytes, 20 and 0.
    std::vector<uint8_t> XMLSha1System() const override { return std::vector<uint8_t>(20, 0); }
    std::vector<uint8_t> XMLSha1Interface() const override { return std::vector<uint8_t>(20, 0); }
    std::vector<uint8_t> XMLSha1LocalDevice() const override { return std::vector<uint8_t>(20, 0); }
    std::vector<uint8_t> XMLSha1DataStream() const override { return std::vector<uint8_t>(20, 0); }
    std::vector<uint8_t> XMLSha1RemoteDevice() const override { return std::vector<uint8_t>(20, 0); }
    std::string XMLNameSystem() const override { return {}; }
    std::string XMLNameInterface() const override { return {}; }
    std::string XMLNameLocalDevice() const override { return {}; }
    std::string XMLNameDataStream() const override { return {}; }
    std::string XMLNameRemoteDevice() const override { return {}; }
    std::string XMLNamePrefixRemoteDevice() const override { return {}; }
};

// Base of every start-up object (branding, logging, error handling, optional client object).
class StaticInitializationHelper
{
public:
    // Start-up objects can be deleted through this base, which must run the derived destructor;
    // BrandingControl relies on its own to withdraw itself from GetBranding().
    virtual ~StaticInitializationHelper() = default;
    // The empty body lets a start-up object that needs no branding leave this out.
    virtual void StartupConfigure(const SharedPointer<GenTLBranding>&) {}
    // Also optional; BrandingControl does not override it and does its clean-up in the destructor.
    virtual void PrepareForShutdown() {}
};

// Holds the installed product branding.
class BrandingControl : public StaticInitializationHelper
{
public:
    // Clears the global pointer only if it still refers to this object, and only then marks the
    // control as gone. Destroying some other instance therefore leaves the registered one
    // reachable.
    ~BrandingControl() override;
    // Takes its own share of the branding and swaps it with the installed one, so the earlier
    // branding is let go when the local copy leaves scope. Calling it again replaces the branding.
    void StartupConfigure(const SharedPointer<GenTLBranding>& branding) override;
    // Gives a borrowed pointer, null while nothing is installed. GetBranding() turns it into a
    // reference, so that reference must not be kept across a new StartupConfigure or the
    // destruction of this control.
    GenTLBranding* Installed() const { return installed.Get(); }

private:
    // Empty until StartupConfigure runs; until then GetBranding() answers with the fallback.
    SharedPointer<GenTLBranding> installed;
};

// Creates the control on the first call and returns the same one afterwards. Once that control has
// been destroyed the result is null, and no second one is created, because the static initializer
// runs only once.
BrandingControl* GetBrandingControlInst();
// Same result as GetBrandingControlInst(), including null after destruction.
BrandingControl* InitBranding();
// The installed branding, or DefaultBranding when none is (or no longer is) installed.
GenTLBranding& GetBranding();

} // namespace GenTLCore
