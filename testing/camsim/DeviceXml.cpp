/*
 * Builds the GenICam description of the simulated camera as one XML string, and packs a string
 * into a zip archive with a single entry. buildDeviceXml drives an XmlWriter whose methods append
 * nodes to one shared text stream, so the order of the output is the order of the calls. Numeric
 * features mostly come in pairs: a feature node carries the name, tooltip and limits, and its
 * pValue names an invisible register node with the address, length and access. Nodes are tied
 * together by name alone and nothing here checks that a name resolves, so both ends of a link must
 * change together. makeZip is independent of the builder: it compresses with zlib and writes the
 * zip records by hand.
 */
#include "DeviceXml.h"

#include "DeviceRegisters.h"
#include "FileStore.h"
#include "PixelFormats.h"
#include "Wire.h"

#include <zlib.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace kelva::camsim
{
namespace
{

// Writes upper-case digits after 0x and no leading zeros, so 0x0D04 becomes 0xD04. The longest
// result is 18 characters and a terminator, which fits the 32-byte buffer.
std::string hex(uint64_t v)
{
    char b[32];
    std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
    return b;
}

// Collects the XML text node by node. Strings are inserted as they are, without escaping, so
// names, tooltips and values passed in must not contain characters that are markup in XML, such as
// an ampersand or a less-than sign.
class XmlWriter
{
public:
    // Public because buildDeviceXml also writes some nodes straight into it. The number base is
    // shared state: whoever switches to hex must switch back to decimal, or the lengths and values
    // written next come out in the wrong base.
    std::ostringstream out;

    // The names may refer to nodes written later, since links are by name. A category can list
    // another category, which nests it in the tree a host shows.
    void category(const std::string& name, std::initializer_list<const char*> features)
    {
        out << "  <Category Name=\"" << name << "\" NameSpace=\"Standard\">\n";
        for (const char* f : features)
            out << "    <pFeature>" << f << "</pFeature>\n";
        out << "  </Category>\n";
    }

    // A plain register node. `index` adds a pIndex with the given offset.
    void intReg(const std::string& name, uint32_t address, unsigned length, const char* access,
                const char* port = "Device", const char* sign = "Unsigned", const std::string& index = "",
                unsigned indexOffset = 4)
    {
        // Length is in bytes, and a length of 8 joins two neighbouring 32-bit registers into one
        // big-endian number. NoCache makes the host read the camera each time, which matters for
        // registers that change without a host write.
        out << "  <IntReg Name=\"" << name << "\">\n"
            << "    <Visibility>Invisible</Visibility>\n"
            << "    <Address>" << hex(address) << "</Address>\n";
        // The effective address is Address plus the index node's current value times Offset. With
        // base 0x10060, Offset 4 and an index of 2, the host accesses 0x10068.
        if (!index.empty())
            out << "    <pIndex Offset=\"" << indexOffset << "\">" << index << "</pIndex>\n";
        out << "    <Length>" << length << "</Length>\n"
            << "    <AccessMode>" << access << "</AccessMode>\n"
            << "    <pPort>" << port << "</pPort>\n"
            << "    <Cachable>NoCache</Cachable>\n"
            << "    <Sign>" << sign << "</Sign>\n"
            << "    <Endianess>BigEndian</Endianess>\n"
            << "  </IntReg>\n";
    }

    // Bits counted from the most significant bit of the big-endian 32-bit register, as GenICam
    // does for big-endian registers: lsb 31 is the register's least significant bit.
    void maskedReg(const std::string& name, uint32_t address, const char* access, unsigned msb, unsigned lsb)
    {
        // To turn one of these bit numbers into a C mask, shift 1 left by 31 minus the number: bit
        // 1 is 1 << 30, or 0x40000000, and bits 16 to 31 together are 0xFFFF. The first argument
        // of the pair is the smaller number, as bit 0 is the most significant.
        out << "  <MaskedIntReg Name=\"" << name << "\">\n"
            << "    <Visibility>Invisible</Visibility>\n"
            << "    <Address>" << hex(address) << "</Address>\n"
            << "    <Length>4</Length>\n"
            << "    <AccessMode>" << access << "</AccessMode>\n"
            << "    <pPort>Device</pPort>\n"
            << "    <Cachable>NoCache</Cachable>\n";
        // A one-bit field is written as a single Bit element, anything wider as an LSB and MSB
        // pair.
        if (msb == lsb)
            out << "    <Bit>" << lsb << "</Bit>\n";
        else
            out << "    <LSB>" << lsb << "</LSB>\n    <MSB>" << msb << "</MSB>\n";
        out << "    <Sign>Unsigned</Sign>\n"
            << "    <Endianess>BigEndian</Endianess>\n"
            << "  </MaskedIntReg>\n";
    }

    // Feature and register in one node: a StringReg has its own address, so it is listed in a
    // category directly and needs no separate register node. The length is the full field size in
    // bytes and has to match the space reserved in the register map.
    void stringReg(const std::string& name, uint32_t address, unsigned length, const char* access,
                   const char* tip)
    {
        out << "  <StringReg Name=\"" << name << "\" NameSpace=\"Standard\">\n"
            << "    <ToolTip>" << tip << "</ToolTip>\n"
            << "    <Address>" << hex(address) << "</Address>\n"
            << "    <Length>" << length << "</Length>\n"
            << "    <AccessMode>" << access << "</AccessMode>\n"
            << "    <pPort>Device</pPort>\n"
            << "  </StringReg>\n";
    }

    // The optional parts of an Integer node. Each setter returns the object itself, so a call site
    // can chain them on a temporary, which lives until the integer() call that receives it has
    // returned.
    struct IntOpts
    {
        // An empty string means the element is left out. min_, max_ and inc_ hold numbers as text,
        // while pMin_, pMax_ and locked_ hold the names of other nodes.
        std::string min_, max_, inc_, pMin_, pMax_, locked_, visibility_ = "Beginner", representation_;
        // A plain pointer, not a copy: the text must outlive the integer() call, as the string
        // literals used here do.
        const char* nameSpace_ = "Standard";
        IntOpts& min(const std::string& v) { min_ = v; return *this; }
        IntOpts& max(const std::string& v) { max_ = v; return *this; }
        IntOpts& inc(const std::string& v) { inc_ = v; return *this; }
        // Names a node whose current value is the upper limit, so the limit can follow the state
        // of the camera instead of being fixed in the XML.
        IntOpts& pMax(const std::string& v) { pMax_ = v; return *this; }
        IntOpts& locked(const std::string& v) { locked_ = v; return *this; }
        IntOpts& visibility(const std::string& v) { visibility_ = v; return *this; }
        IntOpts& representation(const std::string& v) { representation_ = v; return *this; }
        IntOpts& nameSpace(const char* v) { nameSpace_ = v; return *this; }
    };
    // pValue is the name of the node that holds the value, not a value. When o gives no limits the
    // node states none, and the bounds are then those of the register behind it.
    void integer(const std::string& name, const std::string& pValue, const char* tip, const IntOpts& o)
    {
        out << "  <Integer Name=\"" << name << "\" NameSpace=\"" << o.nameSpace_ << "\">\n"
            << "    <ToolTip>" << tip << "</ToolTip>\n"
            << "    <Visibility>" << o.visibility_ << "</Visibility>\n";
        // While the named node reads nonzero, GenApi treats this feature as not writable. The same
        // element does the same job in boolean() and enumeration().
        if (!o.locked_.empty())
            out << "    <pIsLocked>" << o.locked_ << "</pIsLocked>\n";
        out << "    <pValue>" << pValue << "</pValue>\n";
        if (!o.min_.empty())
            out << "    <Min>" << o.min_ << "</Min>\n";
        if (!o.pMin_.empty())
            out << "    <pMin>" << o.pMin_ << "</pMin>\n";
        if (!o.max_.empty())
            out << "    <Max>" << o.max_ << "</Max>\n";
        if (!o.pMax_.empty())
            out << "    <pMax>" << o.pMax_ << "</pMax>\n";
        if (!o.inc_.empty())
            out << "    <Inc>" << o.inc_ << "</Inc>\n";
        if (!o.representation_.empty())
            out << "    <Representation>" << o.representation_ << "</Representation>\n";
        out << "  </Integer>\n";
    }

    // Writes both halves of the pair at once. The register node's name is derived by appending Reg
    // to the feature name, so a caller must not add a register of that name itself. The register
    // is a 4-byte IEEE float and writable, and the limits are text so that they appear exactly as
    // given.
    void floatFeature(const std::string& name, uint32_t address, const char* tip, const char* min, const char* max,
                      const char* unit)
    {
        out << "  <Float Name=\"" << name << "\" NameSpace=\"Standard\">\n"
            << "    <ToolTip>" << tip << "</ToolTip>\n"
            << "    <pValue>" << name << "Reg</pValue>\n"
            << "    <Min>" << min << "</Min>\n"
            << "    <Max>" << max << "</Max>\n"
            << "    <Unit>" << unit << "</Unit>\n"
            << "  </Float>\n"
            << "  <FloatReg Name=\"" << name << "Reg\">\n"
            << "    <Visibility>Invisible</Visibility>\n"
            << "    <Address>" << hex(address) << "</Address>\n"
            << "    <Length>4</Length>\n"
            << "    <AccessMode>RW</AccessMode>\n"
            << "    <pPort>Device</pPort>\n"
            << "    <Cachable>NoCache</Cachable>\n"
            << "    <Endianess>BigEndian</Endianess>\n"
            << "  </FloatReg>\n";
    }

    // Executing the command writes value into the node named by pValue. Several commands can
    // therefore share one register as long as their values differ, as the two timestamp commands
    // do.
    void command(const std::string& name, const std::string& pValue, uint32_t value, const char* tip,
                 const char* nameSpace = "Standard", const char* visibility = "Beginner")
    {
        out << "  <Command Name=\"" << name << "\" NameSpace=\"" << nameSpace << "\">\n"
            << "    <ToolTip>" << tip << "</ToolTip>\n"
            << "    <Visibility>" << visibility << "</Visibility>\n"
            << "    <pValue>" << pValue << "</pValue>\n"
            << "    <CommandValue>" << value << "</CommandValue>\n"
            << "  </Command>\n";
    }

    // On and off are fixed at 1 and 0, so the node behind pValue has to read as exactly one of
    // these. A flag inside a larger register goes through maskedReg, which yields 0 or 1 wherever
    // the bit sits.
    void boolean(const std::string& name, const std::string& pValue, const char* tip, const std::string& locked = "",
                 const char* visibility = "Beginner")
    {
        out << "  <Boolean Name=\"" << name << "\" NameSpace=\"Standard\">\n"
            << "    <ToolTip>" << tip << "</ToolTip>\n"
            << "    <Visibility>" << visibility << "</Visibility>\n";
        if (!locked.empty())
            out << "    <pIsLocked>" << locked << "</pIsLocked>\n";
        out << "    <pValue>" << pValue << "</pValue>\n"
            << "    <OnValue>1</OnValue>\n"
            << "    <OffValue>0</OffValue>\n"
            << "  </Boolean>\n";
    }

    // Each entry pairs a name with the number stored in the register. The node gets the Standard
    // name space and no Visibility element, so an enumeration that needs other settings has to be
    // written by hand. The selected list makes this node a selector.
    void enumeration(const std::string& name, const std::string& pValue, const char* tip,
                     const std::vector<std::pair<std::string, uint64_t>>& entries, const std::string& locked = "",
                     const std::vector<std::string>& selected = {})
    {
        out << "  <Enumeration Name=\"" << name << "\" NameSpace=\"Standard\">\n"
            << "    <ToolTip>" << tip << "</ToolTip>\n";
        if (!locked.empty())
            out << "    <pIsLocked>" << locked << "</pIsLocked>\n";
        // Names the features whose meaning depends on this selector, so that a host knows their
        // values belong to the current selection and change with it.
        for (const auto& s : selected)
            out << "    <pSelected>" << s << "</pSelected>\n";
        // The values are printed in the stream's current base, which must be decimal here: with a
        // leftover hex setting, 16 would go out as 10 and be read as ten.
        for (const auto& [entry, value] : entries)
            out << "    <EnumEntry Name=\"" << entry << "\" NameSpace=\"Standard\">\n"
                << "      <Value>" << value << "</Value>\n"
                << "    </EnumEntry>\n";
        out << "    <pValue>" << pValue << "</pValue>\n"
            << "  </Enumeration>\n";
    }
};

} // namespace

// The identity supplies the model, the vendor, the width step and the packet size limits. Register
// addresses come from the reg constants, so moving a register there moves it in the XML as well.
std::string buildDeviceXml(const XmlIdentity& id)
{
    XmlWriter w;
    // The same stream the writer uses, so nodes written by hand land between the writer's nodes in
    // call order.
    auto& o = w.out;
    // Model and vendor land inside quoted attributes without escaping, so a double quote, an
    // ampersand or a less-than sign in them would make the whole document malformed.
    o << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      << "<RegisterDescription ModelName=\"" << id.model << "\" VendorName=\"" << id.vendor
      << "\" ToolTip=\"Simulated GigE Vision camera\" StandardNameSpace=\"GEV\""
      << " SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\""
      << " MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\""
      << " ProductGuid=\"6b0c8d3e-31a2-4f0e-9d55-4b656c766131\" VersionGuid=\"6b0c8d3e-31a2-4f0e-9d55-4b656c766132\""
      << " xmlns=\"http://www.genicam.org/GenApi/Version_1_1\""
      << " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
      << " xsi:schemaLocation=\"http://www.genicam.org/GenApi/Version_1_1 "
         "http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd\">\n";

    // Hosts walk the feature tree from Root. A category that is not reachable from here stays out
    // of the tree even though its node exists.
    w.category("Root", {"DeviceControl", "ImageFormatControl", "AcquisitionControl", "TransportLayerControl",
                        "EventControl", "ChunkDataControl", "FileAccessControl"});
    // The last name is itself a category, defined further down with the firmware nodes, so the
    // update features appear as a branch below DeviceControl.
    w.category("DeviceControl", {"DeviceVendorName", "DeviceModelName", "DeviceVersion", "DeviceManufacturerInfo",
                                 "DeviceSerialNumber", "DeviceID", "DeviceUserID", "TestEventGenerate",
                                 "qvDeviceEnterFactoryMode", "qvDeviceFactoryMode", "DeviceFirmwareVersion",
                                 "qvFirmwareUpdate"});
    w.category("ImageFormatControl",
               {"WidthMax", "HeightMax", "Width", "Height", "OffsetX", "OffsetY", "PixelFormat", "PayloadSize"});
    w.category("AcquisitionControl", {"AcquisitionMode", "AcquisitionStart", "AcquisitionStop",
                                      "AcquisitionFrameCount", "AcquisitionFrameRate", "ExposureTime", "Gain",
                                      "TLParamsLocked", "qvFramesSent"});
    // Feature nodes are listed, not the register nodes behind them. Each name must match a node
    // written below exactly, so renaming a feature means changing it in both places.
    w.category("TransportLayerControl",
               {"GevVersionMajor", "GevVersionMinor", "GevMACAddress", "GevSupportedIPConfigurationLLA",
                "GevSupportedIPConfigurationDHCP", "GevSupportedIPConfigurationPersistentIP",
                "GevCurrentIPConfigurationLLA", "GevCurrentIPConfigurationDHCP",
                "GevCurrentIPConfigurationPersistentIP", "GevCurrentIPAddress", "GevCurrentSubnetMask",
                "GevCurrentDefaultGateway", "GevPersistentIPAddress", "GevPersistentSubnetMask",
                "GevPersistentDefaultGateway", "GevHeartbeatTimeout", "GevGVCPHeartbeatDisable",
                "GevGVCPPendingAck", "GevGVSPExtendedIDMode", "GevTimestampTickFrequency",
                "GevTimestampControlLatch", "GevTimestampControlReset", "GevTimestampValue", "GevCCP",
                "GevMCPHostPort", "GevMCDA", "GevMCTT", "GevMCRC", "GevMCSP", "GevSCPHostPort",
                "GevSCPSPacketSize", "GevSCPSDoNotFragment", "GevSCPSFireTestPacket", "GevSCPD", "GevSCDA",
                "GevSCSP", "ActionDeviceKey", "ActionGroupKey", "ActionGroupMask", "qvActionCount"});
    // FrameEnd and Test have a feature for the data they carry. FrameStart can be switched on
    // through the selector but has no data feature.
    w.category("EventControl", {"EventSelector", "EventNotification", "EventFrameEndFrameID", "EventTestData"});
    w.category("ChunkDataControl",
               {"ChunkModeActive", "ChunkSelector", "ChunkEnable", "ChunkTimestamp", "ChunkFrameID"});

    // Device identity.
    w.stringReg("DeviceVendorName", reg::ManufacturerName, 32, "RO", "Manufacturer of the device.");
    w.stringReg("DeviceModelName", reg::ModelName, 32, "RO", "Model of the device.");
    w.stringReg("DeviceVersion", reg::DeviceVersion, 32, "RO", "Version of the device.");
    w.stringReg("DeviceManufacturerInfo", reg::ManufacturerInfo, 48, "RO", "Manufacturer information.");
    w.stringReg("DeviceSerialNumber", reg::SerialNumber, 16, "RO", "Serial number of the device.");
    // Reads the same 16 bytes as DeviceSerialNumber, so the two features cannot differ.
    w.stringReg("DeviceID", reg::SerialNumber, 16, "RO", "Identifier (serial number) of the device.");
    // The one identity string a host may write. It has to fit the 16 bytes of its bootstrap
    // register.
    w.stringReg("DeviceUserID", reg::UserDefinedName, 16, "RW", "User-programmable name of the device.");
    w.command("TestEventGenerate", "TestEventGenerateReg", 1, "Sends a Test event on the message channel.");
    w.intReg("TestEventGenerateReg", reg::TestEventGenerate, 4, "WO");
    w.command("qvDeviceEnterFactoryMode", "EnterFactoryModeReg", 1,
              "Restarts the camera in factory mode; it announces itself again with the same MAC.", "Custom",
              "Guru");
    w.intReg("EnterFactoryModeReg", reg::EnterFactoryMode, 4, "WO");
    // The state is read from a register of its own, not from the one the enter command writes, so
    // a host can tell which mode the camera is in after it has restarted.
    w.integer("qvDeviceFactoryMode", "FactoryModeReg", "1 while the camera runs in factory mode.",
              XmlWriter::IntOpts().visibility("Guru").nameSpace("Custom"));
    w.intReg("FactoryModeReg", reg::FactoryMode, 4, "RO");
    w.stringReg("DeviceFirmwareVersion", reg::DeviceFirmwareVersion, 32, "RO", "Version of the device's firmware.");

    // Firmware update, in factory mode: the image goes into the window with memory writes, the
    // length, digest, version and target model into their registers, then the commit checks
    // and installs it (or says why not in the status) and the camera restarts.
    w.category("qvFirmwareUpdate", {"qvFirmwareUpdateWindow", "qvFirmwareUpdateLength", "qvFirmwareUpdateDigest",
                                    "qvFirmwareUpdateVersion", "qvFirmwareUpdateModel", "qvFirmwareUpdateCommit",
                                    "qvFirmwareUpdateStatus"});
    // Raw Register nodes and StringReg nodes take the same child elements here, so one helper
    // writes both and the tag decides whether the host sees bytes or text. Access is read-write
    // unless the caller says otherwise.
    auto customRegister = [&](const char* node, const char* tag, uint32_t address, uint32_t length,
                              const char* tip, const char* access = "RW") {
        o << "  <" << tag << " Name=\"" << node << "\" NameSpace=\"Custom\">\n"
          << "    <ToolTip>" << tip << "</ToolTip>\n"
          << "    <Visibility>Guru</Visibility>\n"
          << "    <Address>" << hex(address) << "</Address>\n"
          << "    <Length>" << length << "</Length>\n"
          << "    <AccessMode>" << access << "</AccessMode>\n"
          << "    <pPort>Device</pPort>\n"
          << "    <Cachable>NoCache</Cachable>\n"
          << "  </" << tag << ">\n";
    };
    // The window runs from 0x40000 for 0xC0000 bytes and so ends at 0x100000, exactly where
    // XmlBase begins. It cannot grow upwards without overlapping the XML. It is write-only, so a
    // host cannot read an image back through this feature.
    customRegister("qvFirmwareUpdateWindow", "Register", reg::FirmwareUpdateWindow, reg::FirmwareUpdateWindowSize,
                   "Where the firmware image is written, from its first byte on (factory mode).", "WO");
    // The digest is 32 raw bytes, not 64 hex digits, which is why it is a Register and not a
    // StringReg.
    customRegister("qvFirmwareUpdateDigest", "Register", reg::FirmwareUpdateDigest, 32,
                   "SHA-256 of the firmware image.");
    customRegister("qvFirmwareUpdateVersion", "StringReg", reg::FirmwareUpdateVersion, 32,
                   "Version text of the firmware image.");
    customRegister("qvFirmwareUpdateModel", "StringReg", reg::FirmwareUpdateModel, 32,
                   "Model the firmware image is meant for.");
    // The limit is derived from the window size, 786432 bytes, so the two stay in step when the
    // window changes.
    w.integer("qvFirmwareUpdateLength", "FirmwareUpdateLengthReg", "Bytes of the firmware image.",
              XmlWriter::IntOpts().min("0").max(std::to_string(reg::FirmwareUpdateWindowSize)).visibility("Guru")
                  .nameSpace("Custom"));
    w.intReg("FirmwareUpdateLengthReg", reg::FirmwareUpdateLength, 4, "RW");
    w.command("qvFirmwareUpdateCommit", "FirmwareUpdateCommitReg", 1,
              "Checks and installs the image in the window; the camera restarts after a good one.", "Custom",
              "Guru");
    // Readable as well as writable, unlike the acquisition commands. GenApi decides whether a
    // command is done by reading its register back and comparing it with the command value, which
    // a write-only register does not allow.
    w.intReg("FirmwareUpdateCommitReg", reg::FirmwareUpdateCommit, 4, "RW");
    // Written by hand because enumeration() offers no way to set the Custom name space or the Guru
    // visibility.
    o << "  <Enumeration Name=\"qvFirmwareUpdateStatus\" NameSpace=\"Custom\">\n"
      << "    <ToolTip>Outcome of the last commit.</ToolTip>\n"
      << "    <Visibility>Guru</Visibility>\n";
    for (const auto& [entry, value] : std::vector<std::pair<const char*, uint32_t>>{
             {"Idle", reg::UpdateIdle}, {"Success", reg::UpdateSuccess}, {"BadLength", reg::UpdateBadLength},
             {"BadDigest", reg::UpdateBadDigest}, {"WrongModel", reg::UpdateWrongModel}})
        o << "    <EnumEntry Name=\"" << entry << "\">\n      <Value>" << value << "</Value>\n    </EnumEntry>\n";
    o << "    <pValue>FirmwareUpdateStatusReg</pValue>\n  </Enumeration>\n";
    w.intReg("FirmwareUpdateStatusReg", reg::FirmwareUpdateStatus, 4, "RO");

    // Image format.
    const std::string locked = "TLParamsLocked";
    w.integer("WidthMax", "WidthMaxReg", "Maximum image width.", XmlWriter::IntOpts());
    w.intReg("WidthMaxReg", reg::WidthMax, 4, "RO");
    w.integer("HeightMax", "HeightMaxReg", "Maximum image height.", XmlWriter::IntOpts());
    w.intReg("HeightMaxReg", reg::HeightMax, 4, "RO");
    // GenApi counts increments from the minimum, so the valid widths are 16 plus a multiple of the
    // step: with a step of 8 they are 16, 24, 32 and so on. The upper end is read from the camera
    // through WidthMax.
    w.integer("Width", "WidthReg", "Image width in pixels.",
              XmlWriter::IntOpts().min("16").inc(std::to_string(id.widthInc)).pMax("WidthMax").locked(locked));
    w.intReg("WidthReg", reg::Width, 4, "RW");
    w.integer("Height", "HeightReg", "Image height in lines.",
              XmlWriter::IntOpts().min("1").inc("1").pMax("HeightMax").locked(locked));
    w.intReg("HeightReg", reg::Height, 4, "RW");
    // The step is fixed at 4 and does not follow the width step of the identity. The upper limit
    // is whatever the camera reports in OffsetXMax, so the host does not have to work it out.
    w.integer("OffsetX", "OffsetXReg", "Horizontal offset of the image.",
              XmlWriter::IntOpts().min("0").inc("4").pMax("OffsetXMax").locked(locked));
    w.intReg("OffsetXReg", reg::OffsetX, 4, "RW");
    // Exists to be the pMax of OffsetX. It is invisible and in no category, but removing it would
    // leave that link without a target.
    w.integer("OffsetXMax", "OffsetXMaxReg", "Largest horizontal offset.", XmlWriter::IntOpts().visibility("Invisible"));
    w.intReg("OffsetXMaxReg", reg::OffsetXMax, 4, "RO");
    w.integer("OffsetY", "OffsetYReg", "Vertical offset of the image.",
              XmlWriter::IntOpts().min("0").inc("1").pMax("OffsetYMax").locked(locked));
    w.intReg("OffsetYReg", reg::OffsetY, 4, "RW");
    w.integer("OffsetYMax", "OffsetYMaxReg", "Largest vertical offset.", XmlWriter::IntOpts().visibility("Invisible"));
    w.intReg("OffsetYMaxReg", reg::OffsetYMax, 4, "RO");
    std::vector<std::pair<std::string, uint64_t>> formats;
    // The entries come from the shared format list, so a format added there shows up in the XML
    // without a change here. The number written to the register is the format's own code, not its
    // position in the list.
    for (const auto& f : supportedPixelFormats())
        formats.emplace_back(f.name, f.code);
    w.enumeration("PixelFormat", "PixelFormatReg", "Format of the pixels.", formats, locked);
    w.intReg("PixelFormatReg", reg::PixelFormat, 4, "RW");
    // Read-only, and it covers the image and the chunks, so a host should read it after setting
    // the size, the pixel format and the chunk features, before it allocates buffers.
    w.integer("PayloadSize", "PayloadSizeReg", "Bytes of one block (image and chunks).", XmlWriter::IntOpts());
    w.intReg("PayloadSizeReg", reg::PayloadSize, 4, "RO");

    // Acquisition.
    w.enumeration("AcquisitionMode", "AcquisitionModeReg", "Acquisition mode.",
                  {{"Continuous", 0}, {"SingleFrame", 1}, {"MultiFrame", 2}}, locked);
    w.intReg("AcquisitionModeReg", reg::AcquisitionMode, 4, "RW");
    // Start and stop have separate write-only registers, so neither can be read back to learn
    // whether an acquisition is running.
    w.command("AcquisitionStart", "AcquisitionStartReg", 1, "Starts the acquisition.");
    w.intReg("AcquisitionStartReg", reg::AcquisitionStart, 4, "WO");
    w.command("AcquisitionStop", "AcquisitionStopReg", 1, "Stops the acquisition.");
    w.intReg("AcquisitionStopReg", reg::AcquisitionStop, 4, "WO");
    w.integer("AcquisitionFrameCount", "AcquisitionFrameCountReg", "Frames of a MultiFrame acquisition.",
              XmlWriter::IntOpts().min("1").max("65535"));
    w.intReg("AcquisitionFrameCountReg", reg::AcquisitionFrameCount, 4, "RW");
    // The lower limit has to stay 0, because that value is a setting with its own meaning and not
    // just the slowest rate.
    w.floatFeature("AcquisitionFrameRate", reg::AcquisitionFrameRate, "Frame rate; 0 sends as fast as possible.",
                   "0", "10000", "Hz");
    w.floatFeature("ExposureTime", reg::ExposureTime, "Exposure time.", "10", "1000000", "us");
    w.floatFeature("Gain", reg::Gain, "Gain.", "0", "24", "dB");
    // By GenICam convention the host's transport layer sets this to 1 before it streams and back
    // to 0 afterwards. Features that pass the string held in locked, among them Width, PixelFormat
    // and ChunkModeActive, become unwritable in the host's GenApi meanwhile. It must stay writable
    // itself, or the lock could not be released.
    w.integer("TLParamsLocked", "TLParamsLockedReg", "Locks the features that change the payload.",
              XmlWriter::IntOpts().min("0").max("1").visibility("Invisible"));
    w.intReg("TLParamsLockedReg", reg::TLParamsLocked, 4, "RW");
    w.integer("qvFramesSent", "FramesSentReg", "Blocks sent since the camera started.",
              XmlWriter::IntOpts().visibility("Expert").nameSpace("Custom"));
    w.intReg("FramesSentReg", reg::FramesSent, 4, "RO");

    // Transport layer.
    w.integer("GevVersionMajor", "GevVersionMajorReg", "GigE Vision major version.", XmlWriter::IntOpts().visibility("Expert"));
    // Major and minor share one register, the major number in the upper 16 bits and the minor in
    // the lower. A value of 0x00020001 reads as 2 and 1.
    w.maskedReg("GevVersionMajorReg", reg::Version, "RO", 0, 15);
    w.integer("GevVersionMinor", "GevVersionMinorReg", "GigE Vision minor version.", XmlWriter::IntOpts().visibility("Expert"));
    w.maskedReg("GevVersionMinorReg", reg::Version, "RO", 16, 31);
    w.integer("GevMACAddress", "GevMACAddressReg", "MAC address.",
              XmlWriter::IntOpts().visibility("Expert").representation("MACAddress"));
    // Eight bytes starting at MacHigh take in MacLow as well, which works because the two
    // registers are adjacent. The 48-bit address fills the low 16 bits of MacHigh and all of
    // MacLow.
    w.intReg("GevMACAddressReg", reg::MacHigh, 8, "RO");
    w.boolean("GevSupportedIPConfigurationLLA", "GevSupportedIPConfigurationLLAReg", "Link-local address supported.",
              "", "Expert");
    // Bits 29, 30 and 31 in GenICam counting are the masks 0x4, 0x2 and 0x1, matching IpConfigLla,
    // IpConfigDhcp and IpConfigPersistent. The nodes of the current configuration use the same
    // positions.
    w.maskedReg("GevSupportedIPConfigurationLLAReg", reg::SupportedIpConfig, "RO", 29, 29);
    w.boolean("GevSupportedIPConfigurationDHCP", "GevSupportedIPConfigurationDHCPReg", "DHCP supported.", "",
              "Expert");
    w.maskedReg("GevSupportedIPConfigurationDHCPReg", reg::SupportedIpConfig, "RO", 30, 30);
    w.boolean("GevSupportedIPConfigurationPersistentIP", "GevSupportedIPConfigurationPersistentIPReg",
              "Persistent IP supported.", "", "Expert");
    w.maskedReg("GevSupportedIPConfigurationPersistentIPReg", reg::SupportedIpConfig, "RO", 31, 31);
    w.boolean("GevCurrentIPConfigurationLLA", "GevCurrentIPConfigurationLLAReg", "Link-local address in use.", "",
              "Expert");
    // Read-only, while the DHCP and persistent IP flags of the same register are writable, so a
    // host cannot turn link-local addressing off through its feature.
    w.maskedReg("GevCurrentIPConfigurationLLAReg", reg::CurrentIpConfig, "RO", 29, 29);
    w.boolean("GevCurrentIPConfigurationDHCP", "GevCurrentIPConfigurationDHCPReg", "DHCP enabled.", "", "Expert");
    w.maskedReg("GevCurrentIPConfigurationDHCPReg", reg::CurrentIpConfig, "RW", 30, 30);
    w.boolean("GevCurrentIPConfigurationPersistentIP", "GevCurrentIPConfigurationPersistentIPReg",
              "Persistent IP enabled.", "", "Expert");
    w.maskedReg("GevCurrentIPConfigurationPersistentIPReg", reg::CurrentIpConfig, "RW", 31, 31);
    // Writes a feature and its 4-byte register as a pair. The representation affects how a host
    // displays the number; the value itself stays a 32-bit integer.
    auto ipFeature = [&](const char* name, uint32_t address, const char* access, const char* tip) {
        w.integer(name, std::string(name) + "Reg", tip, XmlWriter::IntOpts().visibility("Expert").representation("IPV4Address"));
        w.intReg(std::string(name) + "Reg", address, 4, access);
    };
    ipFeature("GevCurrentIPAddress", reg::CurrentIp, "RO", "Current IP address.");
    ipFeature("GevCurrentSubnetMask", reg::CurrentMask, "RO", "Current subnet mask.");
    ipFeature("GevCurrentDefaultGateway", reg::CurrentGateway, "RO", "Current default gateway.");
    // Only the persistent settings can be written. The current address, mask and gateway above are
    // read-only, so the configuration in use is not edited directly.
    ipFeature("GevPersistentIPAddress", reg::PersistentIp, "RW", "Persistent IP address.");
    ipFeature("GevPersistentSubnetMask", reg::PersistentMask, "RW", "Persistent subnet mask.");
    ipFeature("GevPersistentDefaultGateway", reg::PersistentGateway, "RW", "Persistent default gateway.");
    w.integer("GevHeartbeatTimeout", "GevHeartbeatTimeoutReg", "Heartbeat time-out in ms.",
              XmlWriter::IntOpts().min("500").max("600000").visibility("Expert"));
    w.intReg("GevHeartbeatTimeoutReg", reg::HeartbeatTimeout, 4, "RW");
    w.boolean("GevGVCPHeartbeatDisable", "GevGVCPHeartbeatDisableReg", "Disables the heartbeat.", "", "Expert");
    // The heartbeat flag is mask 0x1 and the PENDING_ACK flag mask 0x2 of the same register.
    // GenApi changes a masked field by reading the register, replacing its bits and writing it
    // back, so the register has to be readable for one flag to survive a change of the other.
    w.maskedReg("GevGVCPHeartbeatDisableReg", reg::GvcpConfig, "RW", 31, 31);
    w.boolean("GevGVCPPendingAck", "GevGVCPPendingAckReg", "Enables PENDING_ACK.", "", "Expert");
    w.maskedReg("GevGVCPPendingAckReg", reg::GvcpConfig, "RW", 30, 30);
    w.boolean("GevGVSPExtendedIDMode", "GevGVSPExtendedIDModeReg", "64-bit block ids on the stream.", locked,
              "Expert");
    // Bit 1 is mask 0x40000000, the same as GvspConfigExtendedIds. The event data registers
    // further down use this node as their address index, so a new name or position here affects
    // them too.
    w.maskedReg("GevGVSPExtendedIDModeReg", reg::GvspConfig, "RW", 1, 1);
    w.integer("GevTimestampTickFrequency", "GevTimestampTickFrequencyReg", "Timestamp ticks per second.",
              XmlWriter::IntOpts().visibility("Expert"));
    // One 8-byte read covers the high and low halves, which must stay adjacent with the high half
    // first. The timestamp value below is read in the same way.
    w.intReg("GevTimestampTickFrequencyReg", reg::TimestampFrequencyHigh, 8, "RO");
    // Both commands write the same register: 2 latches and 1 resets. The value feature shows the
    // latched time, so a host has to run the latch again before each reading it wants to be fresh.
    w.command("GevTimestampControlLatch", "GevTimestampControlReg", 2, "Latches the timestamp.", "Standard", "Expert");
    w.command("GevTimestampControlReset", "GevTimestampControlReg", 1, "Resets the timestamp.", "Standard", "Expert");
    w.intReg("GevTimestampControlReg", reg::TimestampControl, 4, "WO");
    w.integer("GevTimestampValue", "GevTimestampValueReg", "Latched timestamp.", XmlWriter::IntOpts().visibility("Expert"));
    w.intReg("GevTimestampValueReg", reg::TimestampValueHigh, 8, "RO");
    // The numbers are written out here and have to match CcpExclusive, 0x1, and CcpControl, 0x2,
    // in the register map.
    w.enumeration("GevCCP", "GevCCPReg", "Control channel privilege.",
                  {{"OpenAccess", 0}, {"ExclusiveAccess", 1}, {"ControlAccess", 2}});
    w.intReg("GevCCPReg", reg::Ccp, 4, "RW");
    w.integer("GevMCPHostPort", "GevMCPHostPortReg", "Message channel host port.",
              XmlWriter::IntOpts().min("0").max("65535").visibility("Expert"));
    // The port occupies the low 16 bits of the register. The masked node keeps the upper half out
    // of the value a host sees, and the other port features follow the same pattern.
    w.maskedReg("GevMCPHostPortReg", reg::Mcp, "RW", 16, 31);
    w.integer("GevMCDA", "GevMCDAReg", "Message channel destination address.",
              XmlWriter::IntOpts().visibility("Expert").representation("IPV4Address"));
    w.intReg("GevMCDAReg", reg::Mcda, 4, "RW");
    w.integer("GevMCTT", "GevMCTTReg", "Message channel acknowledge time-out in ms.", XmlWriter::IntOpts().visibility("Expert"));
    w.intReg("GevMCTTReg", reg::Mctt, 4, "RW");
    w.integer("GevMCRC", "GevMCRCReg", "Message channel retry count.", XmlWriter::IntOpts().visibility("Expert"));
    w.intReg("GevMCRCReg", reg::Mcrc, 4, "RW");
    w.integer("GevMCSP", "GevMCSPReg", "Message channel source port.", XmlWriter::IntOpts().visibility("Expert"));
    w.maskedReg("GevMCSPReg", reg::Mcsp, "RO", 16, 31);
    w.integer("GevSCPHostPort", "GevSCPHostPortReg", "Stream channel host port.",
              XmlWriter::IntOpts().min("0").max("65535").visibility("Expert"));
    w.maskedReg("GevSCPHostPortReg", reg::Scp, "RW", 16, 31);
    w.integer("GevSCPSPacketSize", "GevSCPSPacketSizeReg", "Stream packet size in bytes (IP and UDP headers included).",
              XmlWriter::IntOpts().min(std::to_string(id.packetSizeMin)).max(std::to_string(id.packetSizeMax)).inc(std::to_string(id.packetSizeInc)).visibility("Expert"));
    // The packet size shares this register with the two flags below. A value of 0x400005DC means
    // do not fragment, no test packet and 1500 bytes, of which 1472 are left after a 20-byte IP
    // header and an 8-byte UDP header.
    w.maskedReg("GevSCPSPacketSizeReg", reg::Scps, "RW", 16, 31);
    w.boolean("GevSCPSDoNotFragment", "GevSCPSDoNotFragmentReg", "Sends stream packets with the don't-fragment bit.",
              "", "Expert");
    w.maskedReg("GevSCPSDoNotFragmentReg", reg::Scps, "RW", 1, 1);
    w.boolean("GevSCPSFireTestPacket", "GevSCPSFireTestPacketReg", "Fires one test packet.", "", "Guru");
    // Bit 0 is the most significant one, mask 0x80000000, the same as ScpsFireTestPacket. Although
    // it triggers an action it is a flag within the register and not a command node.
    w.maskedReg("GevSCPSFireTestPacketReg", reg::Scps, "RW", 0, 0);
    // With a 1 GHz timestamp a tick is one nanosecond, so the upper limit of 100000000 is a tenth
    // of a second between packets.
    w.integer("GevSCPD", "GevSCPDReg", "Delay between stream packets in timestamp ticks.",
              XmlWriter::IntOpts().min("0").max("100000000").visibility("Expert"));
    w.intReg("GevSCPDReg", reg::Scpd, 4, "RW");
    w.integer("GevSCDA", "GevSCDAReg", "Stream channel destination address.",
              XmlWriter::IntOpts().visibility("Expert").representation("IPV4Address"));
    w.intReg("GevSCDAReg", reg::Scda, 4, "RW");
    w.integer("GevSCSP", "GevSCSPReg", "Stream channel source port.", XmlWriter::IntOpts().visibility("Expert"));
    w.maskedReg("GevSCSPReg", reg::Scsp, "RO", 16, 31);
    w.integer("ActionDeviceKey", "ActionDeviceKeyReg", "Device key of action commands.", XmlWriter::IntOpts().visibility("Guru"));
    // Write-only, so a host can set the device key but not read it back. The group key and mask
    // below are readable.
    w.intReg("ActionDeviceKeyReg", reg::ActionDeviceKey, 4, "WO");
    w.integer("ActionGroupKey", "ActionGroupKeyReg", "Group key of action commands.", XmlWriter::IntOpts().visibility("Guru"));
    w.intReg("ActionGroupKeyReg", reg::ActionGroupKey, 4, "RW");
    w.integer("ActionGroupMask", "ActionGroupMaskReg", "Group mask of action commands.", XmlWriter::IntOpts().visibility("Guru"));
    w.intReg("ActionGroupMaskReg", reg::ActionGroupMask, 4, "RW");
    w.integer("qvActionCount", "ActionCountReg", "Action commands accepted.",
              XmlWriter::IntOpts().visibility("Guru").nameSpace("Custom"));
    w.intReg("ActionCountReg", reg::ActionCount, 4, "RO");

    // Events.
    w.enumeration("EventSelector", "EventSelectorReg", "Event to configure.",
                  {{"FrameStart", 0}, {"FrameEnd", 1}, {"Test", 2}}, "", {"EventNotification"});
    // The entry values 0, 1 and 2 are also the index into the notification registers, so they must
    // be consecutive and in the order the camera uses for that block.
    w.intReg("EventSelectorReg", reg::EventSelector, 4, "RW");
    w.enumeration("EventNotification", "EventNotificationReg", "Sends the selected event.", {{"Off", 0}, {"On", 1}});
    // The address is 0x10060 plus 4 times EventSelector, so FrameEnd is at 0x10064 and Test at
    // 0x10068. OffsetXMax follows at 0x1006C, so a fourth event would need the block to move.
    w.intReg("EventNotificationReg", reg::EventNotificationBase, 4, "RW", "Device", "Unsigned", "EventSelector");
    // GenApi reads an EventID as hexadecimal without a prefix, so 0x9002 must go out as 9002. The
    // switch back to decimal is needed by the nodes that follow.
    o << "  <Port Name=\"EventFrameEndPort\">\n    <EventID>" << std::hex << reg::EventIdFrameEnd << std::dec
      << "</EventID>\n  </Port>\n";
    w.integer("EventFrameEndFrameID", "EventFrameEndFrameIDReg", "Block id of the frame that ended.", XmlWriter::IntOpts());
    // An event port sees the event item from its header on: the data follows the 16-byte header,
    // or the 24-byte one with extended ids (the index adds 8 when that mode is on).
    w.intReg("EventFrameEndFrameIDReg", reg::EventDataOffset, 8, "RO", "EventFrameEndPort", "Unsigned",
             "GevGVSPExtendedIDModeReg", reg::EventDataOffsetExtended - reg::EventDataOffset);
    o << "  <Port Name=\"EventTestPort\">\n    <EventID>" << std::hex << reg::EventIdTest << std::dec
      << "</EventID>\n  </Port>\n";
    w.integer("EventTestData", "EventTestDataReg", "Counter carried by the Test event.", XmlWriter::IntOpts());
    // The index goes through the masked node, which reads as 0 or 1 and not as 0x40000000. The
    // address is therefore 16 + 0 * 8 = 16 or 16 + 1 * 8 = 24.
    w.intReg("EventTestDataReg", reg::EventDataOffset, 4, "RO", "EventTestPort", "Unsigned",
             "GevGVSPExtendedIDModeReg", reg::EventDataOffsetExtended - reg::EventDataOffset);

    // File access: a small store of named files, reached through one 512-byte buffer.
    w.category("FileAccessControl", {"FileSelector", "FileOperationSelector", "FileOpenMode", "FileAccessBuffer",
                                     "FileAccessOffset", "FileAccessLength", "FileOperationStatus",
                                     "FileOperationResult", "FileSize", "FileOperationExecute"});
    // The value of each entry is the file's position in the store's list, so the camera must use
    // the same order when it interprets FileSelector.
    std::vector<std::pair<std::string, uint64_t>> fileEntries;
    {
        // A store created just to learn the file names and gone at the end of the block. It is not
        // the store that serves a running camera.
        const FileStore store;
        for (size_t i = 0; i < store.files().size(); ++i)
            fileEntries.emplace_back(store.files()[i].name, i);
    }
    w.enumeration("FileSelector", "FileSelectorReg", "File the file features work on.", fileEntries, "",
                  {"FileOperationSelector", "FileOpenMode", "FileAccessOffset", "FileAccessLength",
                   "FileOperationStatus", "FileOperationResult", "FileSize", "FileOperationExecute"});
    w.intReg("FileSelectorReg", reg::FileSelector, 4, "RW");
    // The values come from the FileStore constants, so the XML uses the same numbers as that
    // class. This selector is itself selected by FileSelector: a host picks the file first, then
    // the operation.
    w.enumeration("FileOperationSelector", "FileOperationSelectorReg", "Operation FileOperationExecute runs.",
                  {{"Open", FileStore::Open},
                   {"Close", FileStore::Close},
                   {"Read", FileStore::Read},
                   {"Write", FileStore::Write},
                   {"Delete", FileStore::Delete}},
                  "", {"FileOpenMode", "FileAccessOffset", "FileAccessLength", "FileOperationStatus",
                       "FileOperationResult", "FileOperationExecute"});
    w.intReg("FileOperationSelectorReg", reg::FileOperationSelector, 4, "RW");
    w.enumeration("FileOpenMode", "FileOpenModeReg", "Access an Open operation asks for.",
                  {{"Read", FileStore::ModeRead}, {"Write", FileStore::ModeWrite},
                   {"ReadWrite", FileStore::ModeReadWrite}});
    w.intReg("FileOpenModeReg", reg::FileOpenMode, 4, "RW");
    w.command("FileOperationExecute", "FileOperationExecuteReg", 1, "Runs the selected operation on the selected file.");
    // Set the file, the operation and its parameters before executing, and read the status and
    // result afterwards. The register is readable, so a host can poll it for completion.
    w.intReg("FileOperationExecuteReg", reg::FileOperationExecute, 4, "RW");
    // A raw register because the data is arbitrary bytes. Its length comes from FileStore while
    // the register map reserves 512 bytes at this address, so a larger buffer needs a change in
    // both.
    o << "  <Register Name=\"FileAccessBuffer\" NameSpace=\"Standard\">\n"
      << "    <ToolTip>Data a Read operation fetched or a Write operation stores.</ToolTip>\n"
      << "    <Address>" << hex(reg::FileAccessBuffer) << "</Address>\n"
      << "    <Length>" << FileStore::bufferSize << "</Length>\n"
      << "    <AccessMode>RW</AccessMode>\n"
      << "    <pPort>Device</pPort>\n"
      << "    <Cachable>NoCache</Cachable>\n"
      << "  </Register>\n";
    // The limit is the largest value the 32-bit register can hold, not the size of the selected
    // file.
    w.integer("FileAccessOffset", "FileAccessOffsetReg", "Offset in the file of a Read or Write.",
              XmlWriter::IntOpts().min("0").max("4294967295"));
    w.intReg("FileAccessOffsetReg", reg::FileAccessOffset, 4, "RW");
    // Longer transfers are split, with FileAccessOffset moved on each time: 1200 bytes take pieces
    // of 512, 512 and 176.
    w.integer("FileAccessLength", "FileAccessLengthReg", "Bytes of a Read or Write (at most the buffer).",
              XmlWriter::IntOpts().min("0").max(std::to_string(FileStore::bufferSize)));
    w.intReg("FileAccessLengthReg", reg::FileAccessLength, 4, "RW");
    w.enumeration("FileOperationStatus", "FileOperationStatusReg", "Outcome of the last operation.",
                  {{"Success", FileStore::Success}, {"Failure", FileStore::Failure}});
    w.intReg("FileOperationStatusReg", reg::FileOperationStatus, 4, "RO");
    w.integer("FileOperationResult", "FileOperationResultReg", "Bytes the last Read or Write moved.",
              XmlWriter::IntOpts());
    w.intReg("FileOperationResultReg", reg::FileOperationResult, 4, "RO");
    w.integer("FileSize", "FileSizeReg", "Bytes the selected file holds.", XmlWriter::IntOpts());
    w.intReg("FileSizeReg", reg::FileSize, 4, "RO");

    // Chunks.
    w.boolean("ChunkModeActive", "ChunkModeActiveReg", "Appends chunk data to each block.", locked);
    w.intReg("ChunkModeActiveReg", reg::ChunkModeActive, 4, "RW");
    w.enumeration("ChunkSelector", "ChunkSelectorReg", "Chunk to configure.", {{"Timestamp", 0}, {"FrameID", 1}}, "",
                  {"ChunkEnable"});
    w.intReg("ChunkSelectorReg", reg::ChunkSelector, 4, "RW");
    w.boolean("ChunkEnable", "ChunkEnableReg", "Includes the selected chunk.", locked);
    // The address is 0x10048 plus 4 times ChunkSelector, so the two chunks use 0x10048 and
    // 0x1004C. EventSelector sits right after them at 0x10050, which leaves no room for a third.
    w.intReg("ChunkEnableReg", reg::ChunkEnableBase, 4, "RW", "Device", "Unsigned", "ChunkSelector");
    // A ChunkID is hexadecimal without a prefix, like an EventID, so the base is switched for this
    // one number and restored.
    o << "  <Port Name=\"ChunkTimestampPort\">\n    <ChunkID>" << std::hex << reg::ChunkIdTimestamp << std::dec
      << "</ChunkID>\n  </Port>\n";
    w.integer("ChunkTimestamp", "ChunkTimestampReg", "Timestamp of the block.", XmlWriter::IntOpts());
    // Address 0 is the first byte of the chunk's own data, with no header to skip as there is for
    // events. The port name is essential: on the Device port the same address would be the
    // bootstrap version register.
    w.intReg("ChunkTimestampReg", 0, 8, "RO", "ChunkTimestampPort");
    o << "  <Port Name=\"ChunkFrameIDPort\">\n    <ChunkID>" << std::hex << reg::ChunkIdFrameId << std::dec
      << "</ChunkID>\n  </Port>\n";
    w.integer("ChunkFrameID", "ChunkFrameIDReg", "Block id of the block.", XmlWriter::IntOpts());
    w.intReg("ChunkFrameIDReg", 0, 8, "RO", "ChunkFrameIDPort");

    // The port that most register nodes name in pPort. GenApi connects it to the camera's control
    // channel under exactly this name, so it cannot be renamed on its own.
    o << "  <Port Name=\"Device\" NameSpace=\"Standard\"/>\n"
      << "</RegisterDescription>\n";
    return o.str();
}

// Builds the archive in memory as a local header, the packed data, one central directory entry and
// the end record. Sizes are stored in 32 bits and the name length in 16, without the zip64
// extension, so the content must stay below 4 GiB and the name below 64 KiB. Throws
// std::runtime_error when zlib fails.
std::vector<uint8_t> makeZip(const std::string& fileName, const std::string& content)
{
    // Deflate the content raw (no zlib header), as zip stores it.
    z_stream z{};
    // The negative window size selects a raw deflate stream with a 32 KiB window. If
    // initialisation fails there is no state to release, so throwing at once leaks nothing.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound gives the worst-case output size for the parameters just set, so it has to come
    // after the initialisation. With this much room a single deflate call can finish the stream,
    // and no loop is needed.
    std::vector<uint8_t> packed(deflateBound(&z, content.size()));
    // The cast satisfies zlib's non-const input pointer; deflate only reads from it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.avail_in = uInt(content.size());
    z.next_out = packed.data();
    z.avail_out = uInt(packed.size());
    const int rc = deflate(&z, Z_FINISH);
    // Cuts the buffer from the worst case to the bytes produced, because packed.size() becomes the
    // compressed size in both headers.
    packed.resize(z.total_out);
    // Runs before the result is checked so that zlib's state is released when the next statement
    // throws as well.
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    // Zip wants the checksum of the uncompressed content, so it is taken from content and not from
    // packed.
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(content.data()), uInt(content.size())));

    // Zip records are little-endian.
    std::vector<uint8_t> zip;
    // Appends the low byte first and drops anything above 16 bits. u32 builds on it: 0x04034b50
    // goes out as 50 4B 03 04.
    auto u16 = [&](uint32_t v) {
        zip.push_back(uint8_t(v));
        zip.push_back(uint8_t(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    auto name = [&] { zip.insert(zip.end(), fileName.begin(), fileName.end()); };
    // A DOS date holds the years since 1980 from bit 9, the month from bit 5 and the day from bit
    // 0. Year 0, month 1 and day 1 give 33; months and days count from 1, so a plain 0 would not
    // be a valid date.
    const uint32_t dosTime = 0, dosDate = (1 << 5) | 1; // 1980-01-01: the zip stays byte-identical
    u32(0x04034b50); // local file header
    // The zip version needed to extract, times ten: 2.0 is the one that introduced deflate.
    u16(20);
    // No flags. The checksum and sizes are known before the header is written, so they go straight
    // into it and no data descriptor has to follow the data.
    u16(0);
    u16(8); // deflate
    u16(dosTime);
    u16(dosDate);
    u32(crc);
    // The compressed size comes first, then the uncompressed one. The central entry repeats both
    // in the same order and must agree with this header.
    u32(uint32_t(packed.size()));
    u32(uint32_t(content.size()));
    u16(uint16_t(fileName.size()));
    u16(0);
    name();
    zip.insert(zip.end(), packed.begin(), packed.end());
    // Must be taken after the data and before the central entry. It equals the 30-byte local
    // header plus the name and the packed data: a 10-byte name and 5000 packed bytes give 5040.
    const uint32_t centralOffset = uint32_t(zip.size());
    u32(0x02014b50); // central directory entry
    // The version that made the archive, followed by the version needed to extract it. From the
    // flags to the name length, the fields then repeat the local header.
    u16(20);
    u16(20);
    u16(0);
    u16(8);
    u16(dosTime);
    u16(dosDate);
    u32(crc);
    u32(uint32_t(packed.size()));
    u32(uint32_t(content.size()));
    u16(uint16_t(fileName.size()));
    // Empty fields in order: extra data length, comment length, disk number, internal attributes
    // and external attributes. Their widths matter, since a reader finds the name by its fixed
    // offset of 46 bytes.
    u16(0);
    u16(0);
    u16(0);
    u16(0);
    u32(0);
    // The single local header starts at the first byte of the archive.
    u32(0); // local header offset
    name();
    // Has to be computed before the end record is appended, which is not part of the directory.
    // The result is 46 bytes plus the name.
    const uint32_t centralSize = uint32_t(zip.size()) - centralOffset;
    u32(0x06054b50); // end of central directory
    u16(0);
    u16(0);
    // The number of entries on this disk, then in the whole archive. Both would have to grow along
    // with the central directory if a second file were added.
    u16(1);
    u16(1);
    u32(centralSize);
    u32(centralOffset);
    // No archive comment, so the 22-byte end record closes the file, where readers look for it
    // first.
    u16(0);
    return zip;
}

} // namespace kelva::camsim
