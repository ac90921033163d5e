// Producer configuration of the consumer-layer tests: the fake transport behind a branding that
// calls itself GigE Vision and serves module descriptions with a feature read through each port.
#include "ConsumerCoreConfig.h"

#include "FakeWorld.h"
#include "GenTLCore.h"

namespace ConsumerTest
{
namespace
{

// Supplies the core with what it needs to start a producer on the fake transport.
// CreateGenTLCoreConfig passes two factories: one makes the branding, whose XML functions build a
// description per module through this helper, the other makes the library, whose CreateSystem
// returns the fake system. Names and extra nodes are inserted as they are, so they must already be
// valid XML. ModelKind is the length of the model name, 9 for "Interface".
std::string ModuleXml(const std::string& model, const std::string& port, const std::string& extra = "")
{
    return "<RegisterDescription ModelName=\"" + model + "\" VendorName=\"Kelva\" StandardNameSpace=\"None\" "
           "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"0\" "
           "MinorVersion=\"1\" SubMinorVersion=\"0\" ProductGuid=\"0\" VersionGuid=\"0\">"
           "<Category Name=\"Root\"><pFeature>XmlHead</pFeature><pFeature>ModelKind</pFeature></Category>"
           "<StringReg Name=\"XmlHead\"><Address>0xF0000000</Address><Length>20</Length><AccessMode>RO</AccessMode>"
           "<pPort>" + port + "</pPort></StringReg>"
           "<Integer Name=\"ModelKind\"><Value>" + std::to_string(model.size()) + "</Value></Integer>"
           + extra + "<Port Name=\"" + port + "\"/>"
           "</RegisterDescription>";
}

class Library : public GenTLCore::GenTLLibrary
{
public:
    // Several producer instances may exist in one process.
    bool SingleProducerInstanceEnforced() const override { return false; }
    // There is nothing to set up or tear down here, so both hooks just report success.
    bool TLSpecificInit() override { return true; }
    bool TLSpecificUninit() override { return true; }
    void LogHostTLOverview() override {}
    GenTLCore::SharedPointer<GenTLCore::GenTLHandle> CreateSystem() override { return FakeTL::CreateFakeSystem(); }
};

GenTLCore::SharedPointer<GenTLCore::GenTLBranding> CreateBranding()
{
    return GenTLCore::SharedPointer<GenTLCore::GenTLBranding>(new ConsumerBranding());
}

GenTLCore::SharedPointer<GenTLCore::GenTLLibrary> CreateLibrary()
{
    return GenTLCore::SharedPointer<GenTLCore::GenTLLibrary>(new Library());
}

} // namespace

std::string ConsumerBranding::XMLFileSystem() const { return ModuleXml("System", "TLPort"); }
std::string ConsumerBranding::XMLFileInterface() const { return ModuleXml("Interface", "InterfacePort"); }
std::string ConsumerBranding::XMLFileLocalDevice() const { return ModuleXml("Device", "DevicePort"); }
std::string ConsumerBranding::XMLFileDataStream() const
{
    // A held packet-resend switch lets a device opening get past its first check.
    const std::string resend = "<Boolean Name=\"qvPacketResendEnabled\"><Value>0</Value><OnValue>1</OnValue>"
                               "<OffValue>0</OffValue></Boolean>";
    // The flag is read on each call, so a test must set it before the stream description is
    // fetched. The switch starts at its off value, 0.
    return ModuleXml("Stream", "StreamPort", stream_has_resend ? resend : "");
}

} // namespace ConsumerTest

namespace GenTLCore
{

CoreConfig CreateGenTLCoreConfig()
{
    // The empty braces zero the whole struct first, so a field not assigned below holds null or
    // zero rather than garbage.
    CoreConfig config{};
    config.branding_factory = &ConsumerTest::CreateBranding;
    config.library_factory = &ConsumerTest::CreateLibrary;
    config.client_init_factory = nullptr;
    return config;
}

} // namespace GenTLCore
