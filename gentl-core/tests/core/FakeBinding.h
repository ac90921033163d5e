// A minimal transport behind the core's own tests, which need what the module fake does not
// offer (hooks that throw, a close log): one system with one interface "TL_ITF_fake", one device
// "TL_DEV_fake0" with a remote port and one stream "TL_STMS0_fake0". Interface IDs "throw" and
// "nomem" make the info query throw. The producer file uses the module fake (tests/devices/fake).
#pragma once

#include "GenTLBranding.h"
#include "GenTLLibrary.h"

namespace GenTLCore
{
namespace Fake
{

class FakeBranding : public DefaultBranding
{
public:
    std::string TLTypeName() const override { return "Custom"; }
    uint32_t TLSpecVersionMajor() const override { return 1; }
    uint32_t TLSpecVersionMinor() const override { return 5; }
    std::string EnvvarGenTLLogging() const override { return "KELVA_GENTL_LOG_ENABLED"; }
    std::string EnvvarLogLevel() const override { return "KELVA_GENTL_LOG_LEVEL"; }
    std::string TLVendorName() const override { return "Kelva"; }
    std::string TLModelName() const override { return "Kelva Test Producer"; }
    std::string TLVersionString() const override { return "0.1.0"; }
    std::string ModIDPrefix() const override { return "TL"; }
    std::string SysDisplayName() const override { return "Kelva Test Producer"; }
    uint64_t DefaultDiscoveryTimeout() const override { return 1000; }
};

class FakeLibrary : public GenTLLibrary
{
public:
    bool SingleProducerInstanceEnforced() const override { return false; }
    bool TLSpecificInit() override { return true; }
    bool TLSpecificUninit() override { return true; }
    void LogHostTLOverview() override {}
    SharedPointer<GenTLHandle> CreateSystem() override;
};

// Number of DoClose calls seen by fake modules, in order, as their simple IDs (for close-order tests).
std::vector<std::string>& CloseLog();

} // namespace Fake
} // namespace GenTLCore
