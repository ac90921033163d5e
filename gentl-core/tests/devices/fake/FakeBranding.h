// Branding of the in-memory test transport: product-like answers plus switches a test can flip.
#pragma once

#include "GenTLBranding.h"

namespace FakeTL
{

// Most answers are constants, while a few come from the public fields at the end of the class.
// Those fields are read on each call, so a change made through the reference from
// InstallFakeBranding shows in the next answer.
class FakeBranding : public GenTLCore::DefaultBranding
{
public:
    std::string TLTypeName() const override { return "Custom"; }
    std::string EnvvarGenTLLogging() const override { return "KELVA_GENTL_LOG_ENABLED"; }
    std::string EnvvarLogLevel() const override { return "KELVA_GENTL_LOG_LEVEL"; }
    uint32_t TLSpecVersionMajor() const override { return 1; }
    uint32_t TLSpecVersionMinor() const override { return 5; }
    std::string TLVendorName() const override { return "FakeVendor"; }
    std::string TLModelName() const override { return "Fake Producer"; }
    std::string TLVersionString() const override { return "0.0.1"; }
    // Starts the module IDs, as in the "FK_RMT_cam9" the remote device test expects.
    std::string ModIDPrefix() const override { return "FK"; }
    std::string SysDisplayName() const override { return "Fake System"; }
    // The first argument is ignored, so interfaces with the same info text get the same display
    // name.
    std::string ItfDisplayName(const std::string&, const std::string& info) const override { return info; }
    std::string DevDisplayName(const std::string& unique, const std::string& vendor,
                               const std::string& model) const override
    {
        // For unique "cam9", vendor "V" and model "M" this gives "V M [cam9]".
        return vendor + " " + model + " [" + unique + "]";
    }
    bool AllowAnnounceDuringAcq() const override { return allow_announce_during_acq; }
    bool TolerateDoubleStopAcq() const override { return tolerate_double_stop; }
    uint64_t DefaultDiscoveryTimeout() const override { return 1000; }
    uint32_t DefaultNumAuxBuffers() const override { return default_aux_buffers; }
    bool EventsEngineControlFeatures() const override { return events_engine_control; }
    // Each module's description is a single element that differs in ModelName, enough to tell
    // which module's text was served. The remote device test compares its text byte for byte.
    std::string XMLFileSystem() const override { return "<RegisterDescription ModelName=\"System\"/>"; }
    std::string XMLFileInterface() const override { return "<RegisterDescription ModelName=\"Interface\"/>"; }
    std::string XMLFileLocalDevice() const override { return "<RegisterDescription ModelName=\"Device\"/>"; }
    std::string XMLFileDataStream() const override { return "<RegisterDescription ModelName=\"Stream\"/>"; }
    std::string XMLFileRemoteDevice() const override { return "<RegisterDescription ModelName=\"Camera\"/>"; }
    uint32_t XMLVersionMinor() const override { return 1; }
    std::string XMLNameSystem() const override { return "Fake_System.xml"; }
    std::string XMLNameInterface() const override { return "Fake_Interface.xml"; }
    std::string XMLNameLocalDevice() const override { return "Fake_Localdevice.xml"; }
    std::string XMLNameDataStream() const override { return "Fake_Datastream.xml"; }
    std::string XMLNameRemoteDevice() const override { return "Fake_Remotedevice.xml"; }

    // Plain fields without a lock, so change them while no other thread is asking the branding.
    bool allow_announce_during_acq = true;
    bool tolerate_double_stop = false;
    // Zero means a test has no auxiliary buffers by default and must raise this to get them.
    uint32_t default_aux_buffers = 0;
    bool events_engine_control = false;
};

// Installs a fresh branding for the process and returns it for tweaking.
FakeBranding& InstallFakeBranding();

} // namespace FakeTL
