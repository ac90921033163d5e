// The product branding's answers and the five module descriptions, loaded into our GenICam layer
// over a register-backed port.
#include "BrandingGEV.h"
#include "Sha1.h"
#include "XmlTexts.h"

#include <GenApi/GenApi.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>

using namespace GenApi;
using GenTLCore::Kelva::GetXmlTexts;

namespace
{

// A sparse little-endian register space that records which addresses were read.
class RegisterPort : public CPortImpl
{
public:
    // Constant full access, so whatever is read-only, locked or unavailable in a test results from
    // the description and not from the port.
    EAccessMode GetAccessMode() const override { return RW; }
    // Bytes that were never set read as zero, so a fresh port behaves like a device with every
    // register cleared. Several tests rely on this for their starting state.
    void Read(void* buffer, int64_t address, int64_t length) override
    {
        // Only the start address of an access is recorded. A read of 4 bytes at 0x10000008 leaves
        // that one number in the set and not the three that follow.
        reads.insert(address);
        auto* out = static_cast<uint8_t*>(buffer);
        for (int64_t i = 0; i < length; ++i)
        {
            // Uses find and not the index operator, so that reading an unset address does not
            // create an entry for it.
            auto it = bytes.find(address + i);
            out[i] = it == bytes.end() ? 0 : it->second;
        }
    }
    // Writes made by the node map land in the same byte map that the helpers use, which lets a
    // test check what a feature wrote. They are not entered in the set of reads.
    void Write(const void* buffer, int64_t address, int64_t length) override
    {
        const auto* in = static_cast<const uint8_t*>(buffer);
        for (int64_t i = 0; i < length; ++i)
            bytes[address + i] = in[i];
    }
    // Stores the lowest byte first: 0x01020304 becomes 04, 03, 02, 01 at rising addresses. This
    // bypasses the node map, so values the map has already cached stay as they were until they are
    // invalidated.
    void Set32(int64_t address, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            bytes[address + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    // Goes through Read and therefore records the address as read. A test that checks for the
    // absence of a read must do so before calling this.
    uint32_t Get32(int64_t address)
    {
        uint32_t v = 0;
        Read(&v, address, 4);
        return v;
    }
    void SetText(int64_t address, const std::string& text)
    {
        for (size_t i = 0; i < text.size(); ++i)
            bytes[address + static_cast<int64_t>(i)] = static_cast<uint8_t>(text[i]);
    }

    // Keyed by single byte, so accesses of different lengths may overlap freely.
    std::map<int64_t, uint8_t> bytes;
    // Grows for the lifetime of the port and is never cleared, so a check for an unread address
    // covers everything since the port was created.
    std::set<int64_t> reads;
};

// Ties one module to its branding getters through member pointers, so that the tests can run the
// same steps over every module in a loop.
struct Description
{
    const char* module;
    std::string (GenTLCore::GenTLBranding::*text)() const;
    std::vector<uint8_t> (GenTLCore::GenTLBranding::*sha1)() const;
    std::string (GenTLCore::GenTLBranding::*fileName)() const;
    const char* expectedName;
    // Must equal the name of the Port node inside the description, since Load connects the
    // register port under this name.
    const char* port;
    const char* versionGuidStart; // set by the test from the text
};

// The order matters: the case tables further down pick their description by position, with 0 for
// System, 1 for Interface, 2 for LocalDevice, 3 for DataStream and 4 for RemoteDevice.
const Description kDescriptions[] = {
    {"System", &GenTLCore::GenTLBranding::XMLFileSystem, &GenTLCore::GenTLBranding::XMLSha1System,
     &GenTLCore::GenTLBranding::XMLNameSystem,
     "Quorvantiq_Quorvantiq_GenTL_GEV_Producer_System_0_1_0_230728105952.xml", "TLPort", nullptr},
    {"Interface", &GenTLCore::GenTLBranding::XMLFileInterface, &GenTLCore::GenTLBranding::XMLSha1Interface,
     &GenTLCore::GenTLBranding::XMLNameInterface,
     "Quorvantiq_Quorvantiq_GenTL_GEV_Producer_Interface_0_1_0_230728105952.xml", "InterfacePort", nullptr},
    {"LocalDevice", &GenTLCore::GenTLBranding::XMLFileLocalDevice,
     &GenTLCore::GenTLBranding::XMLSha1LocalDevice, &GenTLCore::GenTLBranding::XMLNameLocalDevice,
     "Quorvantiq_Quorvantiq_GenTL_GEV_Producer_Localdevice_0_1_0_230728105952.xml", "DevicePort", nullptr},
    {"DataStream", &GenTLCore::GenTLBranding::XMLFileDataStream, &GenTLCore::GenTLBranding::XMLSha1DataStream,
     &GenTLCore::GenTLBranding::XMLNameDataStream,
     "Quorvantiq_Quorvantiq_GenTL_GEV_Producer_Datastream_0_1_0_230728105952.xml", "StreamPort", nullptr},
    {"RemoteDevice", &GenTLCore::GenTLBranding::XMLFileRemoteDevice,
     &GenTLCore::GenTLBranding::XMLSha1RemoteDevice, &GenTLCore::GenTLBranding::XMLNameRemoteDevice,
     "Quorvantiq_Quorvantiq_GenTL_GEV_Producer_Remotedevice_0_1_0_230728105952.xml", "Device", nullptr},
};

// Plain text search that returns the first match, which is the root's attribute for the names used
// here because the root tag comes first. The blank in front of the name matters: without it, a
// search for MinorVersion could also match inside SchemaMinorVersion. A name that is not found
// yields a marker text, so the comparison fails with a readable message.
std::string Attribute(const std::string& xml, const std::string& name)
{
    const std::string key = " " + name + "=\"";
    size_t at = xml.find(key);
    if (at == std::string::npos)
    {
        const std::string alt = "\n  " + name + "=\"";
        at = xml.find(alt);
        if (at == std::string::npos)
            return "<missing>";
        at += alt.size();
    }
    else
        at += key.size();
    // If the closing quote were absent, the length would exceed the text and substr would return
    // everything up to the end.
    return xml.substr(at, xml.find('"', at) - at);
}

// Keeps the map together with the port it talks to. Load hands the port's address to the map, so
// the object has to stay where it is once loaded.
struct Loaded
{
    CNodeMapRef map;
    RegisterPort port;
};

// Fills a caller's object instead of returning one because a fatal gtest assertion may only be
// used in a function returning void. Such a failure leaves this function alone; the calling test
// carries on.
void Load(Loaded& loaded, const std::string& text, const char* portName)
{
    CNodeMapFactory factory(ContentType_Xml, text.data(), text.size());
    loaded.map = CNodeMapRef(factory.CreateNodeMap());
    // Fails when the description has no port node of the given name, which catches a mismatch
    // between the table and the XML.
    ASSERT_TRUE(loaded.map._Connect(&loaded.port, portName));
}

// The branding is created on first use and then shared by all tests in the process, so a test must
// not depend on having a fresh one.
GenTLCore::SharedPointer<GenTLCore::GenTLBranding> Branding()
{
    static auto branding = CreateBrandingGEV();
    return branding;
}

} // namespace

// Checks the served bytes first and then parses them, so a wrong character or digest is reported
// separately from a description that does not load.
TEST(Branding, EveryDescriptionLoadsAndIsServedWithItsDigestAndName)
{
    auto branding = Branding();
    // Collected over the whole loop, because uniqueness can only be judged once every description
    // has been seen.
    std::set<std::string> versionGuids;
    for (const Description& d : kDescriptions)
    {
        SCOPED_TRACE(d.module);
        const std::string text = ((*branding).*d.text)();
        ASSERT_FALSE(text.empty());
        // Plain ASCII with line feeds, no declaration, no terminating NUL in the served bytes.
        EXPECT_EQ(text.rfind("<RegisterDescription", 0), 0u);
        EXPECT_EQ(text.find('\r'), std::string::npos);
        EXPECT_EQ(text.find('\0'), std::string::npos);
        // Line feed and 0x20 to 0x7E pass, so even a tab is rejected. The unsigned type makes a
        // failing byte such as 0xC3 print as 195 and not as a negative number.
        for (unsigned char c : text)
            ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
        // The digest is recomputed over exactly the bytes that are served, so any edit to a
        // description has to be reflected in the stored digest.
        EXPECT_EQ(((*branding).*d.sha1)(), GenTLCore::Sha1Digest(text.data(), text.size()));
        EXPECT_EQ(((*branding).*d.fileName)(), d.expectedName);

        // Root attributes agree with the branding's file version 0.1.0.
        EXPECT_EQ(Attribute(text, "MajorVersion"), std::to_string(branding->XMLVersionMajor()));
        // The version stands both in the XML text and in the branding. Comparing the two catches a
        // change made in only one place.
        EXPECT_EQ(Attribute(text, "MinorVersion"), std::to_string(branding->XMLVersionMinor()));
        EXPECT_EQ(Attribute(text, "SubMinorVersion"), std::to_string(branding->XMLVersionSubminor()));
        EXPECT_EQ(Attribute(text, "SchemaMajorVersion"), "1");
        EXPECT_EQ(Attribute(text, "SchemaMinorVersion"), "1");
        EXPECT_EQ(Attribute(text, "SchemaSubMinorVersion"), "0");
        EXPECT_EQ(Attribute(text, "ModelName"), "Quorvantiq_GenTL_GEV_Producer");
        EXPECT_EQ(Attribute(text, "VendorName"), "Quorvantiq");
        EXPECT_EQ(Attribute(text, "ToolTip"), "GigE Vision GenTL Producer for Quorvantiq devices");
        EXPECT_EQ(Attribute(text, "StandardNameSpace"), "None");
        // The system description serves as the reference, so this checks that the modules agree
        // without fixing the identifier itself.
        EXPECT_EQ(Attribute(text, "ProductGuid"), Attribute(GetXmlTexts().xml_file_system, "ProductGuid"));
        versionGuids.insert(Attribute(text, "VersionGuid"));

        Loaded loaded;
        Load(loaded, text, d.port);
        NodeList_t nodes;
        loaded.map._GetNodes(nodes);
        // A rough lower limit that exposes a map which parsed without error but holds hardly any
        // nodes.
        EXPECT_GT(nodes.size(), 20u);
        EXPECT_NE(loaded.map._GetNode("Root"), nullptr);
    }
    // A set drops duplicates, so five entries mean that no two descriptions share a version
    // identifier. Two texts without the attribute would fail as well, since both would yield the
    // same marker.
    EXPECT_EQ(versionGuids.size(), 5u);
    // The prefix is the remote device's file name up to the version part, as in the last row of
    // the table above.
    EXPECT_EQ(branding->XMLNamePrefixRemoteDevice(),
              "Quorvantiq_Quorvantiq_GenTL_GEV_Producer_Remotedevice_");
}

// Pins the literal answers, so that a changed constant shows up as a deliberate edit in two
// places.
TEST(Branding, AnswersEveryQuery)
{
    auto b = Branding();
    EXPECT_EQ(b->TLTypeName(), "GEV");
    EXPECT_EQ(b->ChunkDataLayout(), 2u);
    EXPECT_EQ(b->EventDataLayout(), 2u);
    EXPECT_FALSE(b->MultiPartAware());
    EXPECT_TRUE(b->AcquisitionEngineControlFeatures());
    EXPECT_FALSE(b->EventsEngineControlFeatures());
    // Major 1 and minor 5 also appear as "1.5" in the system display name checked below; the two
    // have to move together.
    EXPECT_EQ(b->TLSpecVersionMajor(), 1u);
    EXPECT_EQ(b->TLSpecVersionMinor(), 5u);
    EXPECT_EQ(b->EnvvarGenTLLogging(), "KELVA_GENTL_LOG_ENABLED");
    EXPECT_EQ(b->EnvvarLogLevel(), "KELVA_GENTL_LOG_LEVEL");
    EXPECT_EQ(b->TLVendorName(), "Quorvantiq");
    EXPECT_EQ(b->TLModelName(), "Quorvantiq GenTL GEV Producer");
    EXPECT_EQ(b->TLVersionString(), "1.3.3");
    EXPECT_EQ(b->ModIDPrefix(), "TL");
    // Empty results are expected although the arguments are not empty.
    EXPECT_EQ(b->DevID("u", "v", "m"), "");
    EXPECT_EQ(b->StmID("d", "s"), "");
    EXPECT_EQ(b->SysDisplayName(), "Quorvantiq GenTL 1.5 Producer");
    EXPECT_EQ(b->SingleInstLockName(), "QVTL.lock");
    EXPECT_FALSE(b->RelaxedErrorHandling());
    EXPECT_FALSE(b->CleanupOrphannedLibInstance());
    EXPECT_TRUE(b->AllowAnnounceDuringAcq());
    EXPECT_FALSE(b->TolerateDoubleStopAcq());
    EXPECT_EQ(b->DefaultDiscoveryTimeout(), 1000u);
    EXPECT_EQ(b->DefaultNumAuxBuffers(), 0u);
}

TEST(Branding, DisplayNames)
{
    auto b = Branding();
    struct Case
    {
        // These are std::string so that a case can hold an embedded NUL; a plain character pointer
        // would end at it before the call is even made.
        std::string unique, vendor, model, expected;
    } cases[] = {
        {"U", "V", "M", "V M [U]"},
        {"", "", "", "  []"},
        {"KVC Kelva Virtual - 1", "Quorvantiq", "Kelva Virtual Camera",
         "Quorvantiq Kelva Virtual Camera [KVC Kelva Virtual - 1]"},
        {std::string("ab\0cd", 5), std::string("ve\0x", 4), "mo", "ve mo [ab]"},
    };
    // The name is vendor, blank, model, blank and the ID in brackets. The blanks remain when the
    // parts are empty, which gives two blanks and an empty pair of brackets. In the last case the
    // five-character ID is cut at its NUL to "ab" and the vendor to "ve", giving "ve mo [ab]".
    for (const Case& c : cases)
        EXPECT_EQ(b->DevDisplayName(c.unique, c.vendor, c.model), c.expected);
    // The interface's display text is returned alone. An empty text stays empty, so the interface
    // name does not serve as a fallback.
    EXPECT_EQ(b->ItfDisplayName("eth0", "Adapter text"), "Adapter text");
    EXPECT_EQ(b->ItfDisplayName("eth0", ""), "");
}

// Texts as consumers read them: display names with their trailing blanks, spellings as they stand.
TEST(Descriptions, NodeTextsAndNamespaces)
{
    struct Case
    {
        // Position in kDescriptions, so reordering that table changes which module a case
        // examines.
        size_t description;
        const char* node;
        const char* display;
        const char* toolTip;
        // Null means that the description equals the tool tip, mirroring Node::Tip, which copies
        // the tip when no separate description is given.
        const char* descriptionText;
        ENameSpace ns;
        EVisibility visibility;
    };
    // TestEventPort sets no display name of its own, so the expected one is the node name.
    // Enumeration entries are looked up under the name GenApi gives them: the prefix EnumEntry,
    // the enumeration and the entry, joined by underscores.
    const Case cases[] = {
        {0, "TLVendorName", "TL Vendor Name  ", "Name of the GenTL Producer vendor.", nullptr, Standard,
         Beginner},
        {0, "TLFileName", "TL Name", "File name including extension of the library.", nullptr, Standard,
         Expert},
        {0, "InterfaceSelector", "Interface Selector",
         "Selector for the different GenTL Producer interfaces.",
         "Selector for the different GenTL Producer interfaces. This interface list only changes on "
         "execution of "
         "\"InterfaceUpdateList\".",
         Standard, Beginner},
        {0, "TestEventPort", "TestEventPort", "Port for test event features.", nullptr, Custom, Invisible},
        {1, "InterfaceID", "Interface ID ",
         "GenTL Producer wide unique identifier of the selected interface.", nullptr, Standard, Expert},
        {1, "qvDeviceType", "qvDevice Type", "Value that indicate if the device is physical or virtual.",
         nullptr, Custom, Expert},
        {1, "GevDeviceForceIP", "Device Force IP", "Empty for now.", nullptr, Standard, Expert},
        {1, "ActionDeviceKey", "Action Device Key",
         "The Action Command Device Key to be used in the Action Command.",
         "The Action Command Device Key be used in the Action Command.", Standard, Expert},
        {1, "GevDeviceGateway", "Gev Device Gateway",
         "Indicates the IP address of the selected device entry under this interface.",
         "This is a read only element. It indicates the IP address of the selected device entry under this "
         "interface.",
         Standard, Expert},
        {1, "EnumEntry_DeviceAccessStatus_OpenReadOnly", "Open Read Only",
         "The device is open by this GenTL Producer with ROaccess.",
         "The device is open by this GenTL Producer with RO access", Standard, Beginner},
        {2, "DeviceID", "Device ID ", "Interface-wide unique identifier of this device.", nullptr, Standard,
         Expert},
        {2, "DeviceVendorName", "Device Vendor Name  ", "Name of the remote device vendor.", nullptr,
         Standard, Beginner},
        {2, "qvCcTimeout", "Packet Timeout", "GEV control channel packet timeout.", nullptr, Custom, Expert},
        {2, "qvCcHostPort", "Control Channel Host Port.", "Control channel host port. 0 is auto setup.",
         nullptr, Custom, Expert},
        {2, "StreamID", "Stream ID", "Device unique ID for the stream, e.",
         "Device unique ID for the stream, e.g. a GUID.", Standard, Beginner},
        {3, "qvPacketSizeMinimun", "Packet Size Minimum", "Lower limit for optimal packet size negotiation.",
         nullptr, Custom, Beginner},
        {3, "EnumEntry_StreamBufferHandlingMode_OldestFirstOverwrite", "Oldest First Overwrite",
         "The application always gets the acquired buffers first-in first-out (oldest first), while oldest "
         "buffers "
         "might be overwrittedn by new data.",
         "The application always gets the acquired buffers first-in first-out (oldest first). When a new "
         "data is "
         "acquired and there are no queued buffers, the new data will overwrite the oldest buffer in the "
         "output "
         "queue.",
         Standard, Beginner},
        {3, "qvFindMaxPacketSize", "Find Max Packet Size",
         "Negotiates the maximum packet size for streaming.",
         "Negotiates the maximum packet size for streaming. ", Custom, Beginner},
        {4, "MoveLogo", "Play Logo", "On fire play the logo", "Play the logo.", Custom, Beginner},
        {4, "LogoControl", "Logo Control", "Control on the logo availbale on screen.", nullptr, Custom,
         Beginner},
        {4, "DeviceRegistersStreamingEnd", "Device Registers Streaming End",
         "Announce the end of registers streaming.",
         "Announce the end of registers streaming. This will do a register set validation for consistency "
         "and "
         "activate it.",
         Standard, Guru},
    };
    auto branding = Branding();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.node);
        const Description& d = kDescriptions[c.description];
        // A new map and port for each case, so that no cached value or register content carries
        // over from the one before.
        Loaded loaded;
        Load(loaded, ((*branding).*d.text)(), d.port);
        INode* node = loaded.map._GetNode(c.node);
        // Fatal because the lines below use the pointer. It ends the whole test, so cases after
        // the failing one are not run.
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(std::string(node->GetDisplayName().c_str()), c.display);
        EXPECT_EQ(std::string(node->GetToolTip().c_str()), c.toolTip);
        EXPECT_EQ(std::string(node->GetDescription().c_str()),
                  c.descriptionText ? c.descriptionText : c.toolTip);
        EXPECT_EQ(node->GetNameSpace(), c.ns);
        EXPECT_EQ(node->GetVisibility(), c.visibility);
    }
}

// The selector pattern: an empty list never reads the selector register; the selected entry's
// features are available only inside the list; the count is re-read after an update.
TEST(Descriptions, SelectorPatternOverEachList)
{
    struct Case
    {
        size_t description;
        const char* selector;
        const char* entryFeature;
        // With null the test invalidates the whole map instead of executing a command.
        const char* update; // command that refreshes the list, or null
        // These repeat the addresses from the descriptions. The stream list has no update command,
        // and its two registers sit four bytes lower than in the other rows.
        int64_t countAddress, selectorAddress;
    } cases[] = {
        {0, "InterfaceSelector", "InterfaceID", "InterfaceUpdateList", 0x10000004, 0x10000008},
        {1, "DeviceSelector", "DeviceID", "DeviceUpdateList", 0x10000004, 0x10000008},
        {2, "StreamSelector", "StreamID", nullptr, 0x10000000, 0x10000004},
    };
    auto branding = Branding();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.selector);
        const Description& d = kDescriptions[c.description];
        Loaded loaded;
        Load(loaded, ((*branding).*d.text)(), d.port);
        CIntegerPtr selector = loaded.map._GetNode(c.selector);
        CStringPtr entry = loaded.map._GetNode(c.entryFeature);
        ASSERT_TRUE(selector.IsValid());
        ASSERT_TRUE(entry.IsValid());

        // Empty list.
        loaded.port.Set32(c.countAddress, 0);
        // Both checks work out availability from a count of zero: the selector through the
        // existence node, the entry through the validity node.
        EXPECT_FALSE(IsAvailable(selector));
        EXPECT_FALSE(IsAvailable(entry));
        // This has to come before the Get32 call further down, which itself enters the selector
        // address in the set.
        EXPECT_EQ(loaded.port.reads.count(c.selectorAddress), 0u) << "an empty list never reads the selector";

        // Three entries; the list changes only through the update command where there is one.
        loaded.port.Set32(c.countAddress, 3);
        // Set32 changed the count behind the map's back. Executing the command writes the update
        // register, which is an invalidator of the count, so the next access sees 3.
        if (c.update)
            CCommandPtr(loaded.map._GetNode(c.update))->Execute();
        else
            loaded.map._InvalidateNodes(); // the stream count may be cached; a consumer re-reads it this way
        ASSERT_TRUE(IsAvailable(selector));
        EXPECT_EQ(selector->GetMin(), 0);
        // The maximum is the count minus one, so three entries give 2.
        EXPECT_EQ(selector->GetMax(), 2);
        // The last valid index is written and then read back from the port, which shows that the
        // value reached the register and not just a cache.
        selector->SetValue(2);
        EXPECT_EQ(loaded.port.Get32(c.selectorAddress), 2u);
        EXPECT_TRUE(IsAvailable(entry));
        // One past the maximum. GenApi checks the range and throws, so the list bound is enforced
        // by the description.
        EXPECT_THROW(selector->SetValue(3), GENICAM_NAMESPACE::GenericException);
    }
}

// Availability, locking and implementation conditions read the registers the descriptions name.
TEST(Descriptions, ConditionsFollowTheirRegisters)
{
    auto branding = Branding();
    {
        // Interface: the force-IP features only for a selected physical device.
        Loaded loaded;
        Load(loaded, branding->XMLFileInterface(), "InterfacePort");
        // One device with index 0 selected makes the selection valid, so the later results depend
        // on the device type and the flags alone.
        loaded.port.Set32(0x10000004, 1); // one device
        loaded.port.Set32(0x10000008, 0);
        loaded.port.Set32(0x100, 1);      // TL versions available
        loaded.port.Set32(0x10000190, 0); // no user ID
        struct Case
        {
            uint32_t deviceType;
            bool forceAvailable;
        } cases[] = {{0, false}, {1, true}};
        // The type goes from 0 to 1 on the same map, which proves that availability follows the
        // register at run time. The final value 1 stays in place for the checks after the loop.
        for (const Case& c : cases)
        {
            loaded.port.Set32(0x5000003C, c.deviceType);
            // Required after each direct register write, as the map could otherwise answer from
            // the previous device type.
            loaded.map._InvalidateNodes();
            for (const char* force : {"GevDeviceForceIPAddress", "GevDeviceForceSubnetMask",
                                      "GevDeviceForceGateway", "GevDeviceForceIP"})
                EXPECT_EQ(IsAvailable(loaded.map._GetNode(force)), c.forceAvailable) << force << c.deviceType;
        }
        // The two flags set above have opposite values, so one feature must be hidden and the
        // other shown under the same selected device.
        EXPECT_FALSE(IsAvailable(loaded.map._GetNode("DeviceUserID")));
        EXPECT_TRUE(IsAvailable(loaded.map._GetNode("DeviceTLVersionMajor")));
        EXPECT_TRUE(IsAvailable(loaded.map._GetNode("qvDeviceType")));
    }
    {
        // Data stream: locked while acquiring, except the resend and time-out features.
        Loaded loaded;
        Load(loaded, branding->XMLFileDataStream(), "StreamPort");
        // Set before the first query on this fresh map, so no invalidation is needed here.
        loaded.port.Set32(0x1000000C, 1); // acquisition active
        for (const char* locked :
             {"StreamBufferHandlingMode", "StreamAuxiliaryBufferCount", "qvFilterDriverEnabled",
              "qvFindMaxPacketSize", "qvPacketSizeMinimun", "qvPacketSizeMaximum", "qvPacketSizeIncrement",
              "qvMulticastIp", "qvStreamChannelHostPort"})
            EXPECT_FALSE(IsWritable(loaded.map._GetNode(locked))) << locked;
        // The counterpart to the list above: these stay writable under the same acquisition flag,
        // so the lock is tied to individual features and does not cover the whole module.
        for (const char* open : {"qvPacketResendEnabled", "qvStreamChannelTimeout", "qvMaxPacketResendCount",
                                 "qvOutOfOrderPackets"})
            EXPECT_TRUE(IsWritable(loaded.map._GetNode(open))) << open;
        // Nothing has been written to the registers behind these two conditions yet, so they read
        // as zero and the features are off.
        EXPECT_FALSE(IsAvailable(loaded.map._GetNode("PayloadSize")));
        EXPECT_FALSE(IsImplemented(loaded.map._GetNode("qvImageTimeout")));
        // Both registers are set before the map is asked again, so the checks show that the pair
        // of writes enables the two features, not which register governs which.
        loaded.port.Set32(0x50000000, 10);
        loaded.port.Set32(0x10000010, 1);
        loaded.map._InvalidateNodes();
        EXPECT_TRUE(IsImplemented(loaded.map._GetNode("qvImageTimeout")));
        EXPECT_TRUE(IsAvailable(loaded.map._GetNode("PayloadSize")));
    }
    {
        // Local device: the events engine category and the control-channel features.
        Loaded loaded;
        Load(loaded, branding->XMLFileLocalDevice(), "DevicePort");
        // A fresh port reads zero everywhere, so these three expectations need no preparation.
        EXPECT_FALSE(IsImplemented(loaded.map._GetNode("DeviceEventsEngineControl")));
        EXPECT_FALSE(IsImplemented(loaded.map._GetNode("DeviceEventsThreadPriority")));
        EXPECT_FALSE(IsAvailable(loaded.map._GetNode("qvCcHeartbeatRate")));
        loaded.port.Set32(0x20000000, 1);
        loaded.port.Set32(0x50000000, 1);
        // The answers above may be cached; without this the changed registers might not be
        // noticed.
        loaded.map._InvalidateNodes();
        EXPECT_TRUE(IsImplemented(loaded.map._GetNode("DeviceEventsThreadPriority")));
        // Stays unimplemented although the thread priority is now present, which shows that the
        // scheduling policy has a second condition the writes above do not meet.
        EXPECT_FALSE(IsImplemented(loaded.map._GetNode("DeviceEventsThreadSchedulingPolicy")))
            << "needs the platform's scheduling policies too";
        EXPECT_TRUE(IsAvailable(loaded.map._GetNode("qvCcHeartbeatRate")));
    }
}
