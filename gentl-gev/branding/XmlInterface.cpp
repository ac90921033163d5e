// The Interface module's description (every GigE Vision interface and the virtual one).
#include "XmlWriter.h"

namespace GenTLCore
{
namespace Kelva
{

using xml::Node;

namespace
{

// The leading space lets this be appended straight after a tip that ends in a full stop, giving
// "Name of the device vendor. This value only changes on execution of ...".
const char* const kUpdateNote = " This value only changes on execution of \"DeviceUpdateList\".";

// Returns the joined text by value, because callers need it only as a const char* through c_str().
// That pointer is valid only until the end of the full expression holding the call, so don't store
// it in a variable for later use.
std::string WithNote(const char* text)
{
    return std::string(text) + kUpdateNote;
}

// Builds one EnumEntry for an Enumeration node. In .Entry(Entry(...)) the outer name is the Node
// method, while the inner one is looked up from the calling code and so finds this function. The
// number is passed as text and has to equal what the enumeration's backing register returns.
Node Entry(const char* name, const char* ns, const char* value, const char* display, const char* tip,
           const char* description = nullptr)
{
    // The calls below fill this named local, and it is then returned by value, so the caller never
    // holds a reference to an object that ended with this function.
    Node entry("EnumEntry", name);
    entry.Ns(ns).Tip(tip, description).Disp(display).Value(value);
    return entry;
}

} // namespace

// Builds the whole GenICam description as one string: categories first, then the features they
// list, then helper nodes, then registers. A visible feature usually holds no data of its own but
// names a "_Val" register through PValue, and may name an availability node through Avail. Links
// are made by node name, so a feature can refer to a register appended much later, but a renamed
// node must be changed at each place that quotes it. Nothing here is checked when the string is
// built, so a misspelled name only shows once the XML is loaded.
std::string BuildXmlFileInterface()
{
    // Passed to the register helpers as the port they are reached through. The Port node further
    // down spells the same name out as a literal, so both have to change together or the registers
    // would point to a port that does not exist.
    const char* port = "InterfacePort";
    std::string x = xml::Open("C45A7E10-2D8B-4B39-9F16-E3A05C7D82B4");
    // These four names are the top level of the feature tree. Each must match a Category node
    // appended below, and a new category stays unreachable from the root until it is added here.
    x += xml::Root({"InterfaceInformation", "DeviceEnumeration", "GevParameters", "ActionControl"}).Render(1);
    {
        // The braces limit this node to its own block, so the later categories can reuse the short
        // variable name without picking up features left over from this one.
        Node c("Category", "InterfaceInformation");
        c.Ns("Standard")
            .Tip("Category that contains all Interface Information features of the Interface module.")
            .Disp("Interface Information")
            .Vis("Beginner");
        for (const char* f :
             {"InterfaceID", "InterfaceType", "InterfaceTLVersionMajor", "InterfaceTLVersionMinor",
              "GevInterfaceGatewaySelector", "GevInterfaceGateway", "GevInterfaceMACAddress",
              "GevInterfaceSubnetSelector", "GevInterfaceSubnetIPAddress", "GevInterfaceSubnetMask"})
            c.Feature(f);
        x += c.Render(1);
    }
    // The features whose values depend on DeviceSelector. The list is used twice: to fill the
    // DeviceEnumeration category and to declare what the selector selects. Adding a name here
    // updates both, but the feature node and its register still have to be added below.
    static const char* const kPerDevice[] = {
        "DeviceID",
        "DeviceVendorName",
        "DeviceModelName",
        "DeviceAccessStatus",
        "DeviceSerialNumber",
        "DeviceUserID",
        "DeviceTLVersionMajor",
        "DeviceTLVersionMinor",
        "GevDeviceIPAddress",
        "GevDeviceSubnetMask",
        "GevDeviceGateway",
        "GevDeviceMACAddress",
        "GevDeviceForceIPAddress",
        "GevDeviceForceSubnetMask",
        "GevDeviceForceGateway",
        "GevDeviceForceIP",
        "qvDeviceType",
    };
    {
        Node c("Category", "DeviceEnumeration");
        c.Ns("Standard")
            .Tip("Category that contains all Device Enumeration features of the Interface module.")
            .Disp("Device Enumeration")
            .Vis("Expert")
            .Feature("DeviceUpdateList")
            .Feature("DeviceSelector");
        // The update command and the selector are listed ahead of this loop because they are not
        // per-device values. Putting them in kPerDevice would make the selector select itself.
        for (const char* f : kPerDevice)
            c.Feature(f);
        x += c.Render(1);
    }
    // This category has a single feature, so it is built and rendered in one expression and needs
    // no named node or loop.
    x += Node("Category", "GevParameters")
             .Ns("Custom")
             .Tip("GEV specific configuration parameters.")
             .Disp("GEV Parameters")
             .Vis("Beginner")
             .Feature("qvIgnoreSubnet")
             .Render(1);
    {
        Node c("Category", "ActionControl");
        c.Ns("Standard")
            .Tip("Action Control features.",
                 "Category that contains all Action Control features of the Interface module.")
            .Disp("Action Control")
            .Vis("Expert");
        // Each name listed here needs a feature node of the same name in the action control part
        // below. The list order is the order in the category and does not affect the order in
        // which the nodes are written.
        for (const char* f :
             {"ActionCommand", "ActionDeviceKey", "ActionGroupKey", "ActionGroupMask",
              "ActionScheduledTimeEnable", "ActionScheduledTime", "GevActionDestinationIPAddress"})
            c.Feature(f);
        x += c.Render(1);
    }

    // Interface information.
    x += Node("String", "InterfaceID")
             .Ns("Standard")
             .Tip("GenTL Producer wide unique identifier of the selected interface.")
             .Disp("Interface ID ")
             .Vis("Expert")
             .Access("RO")
             .PValue("InterfaceID_Val")
             .Render(1);
    x += xml::TransportType("InterfaceType", "Transport layer type of the interface.", "Interface Type").Render(1);
    // Availability comes from TLVersionsAvailable_Val, the register that also gates the minor
    // version. When it reads 0, both version features are unavailable, so a client does not take a
    // meaningless number for a version.
    x += Node("Integer", "InterfaceTLVersionMajor")
             .Ns("Standard")
             .Tip("Major version number of the transport layer specification the GenTL Producer interface "
                  "complies "
                  "with.",
                  "Major version number of the transport layer specification the GenTL Producer interface "
                  "complies "
                  "with. The TL version of the Interface can be compared with the TL version of the device "
                  "to assure "
                  "compatibility.")
             .Disp("Interface TL Version Major")
             .Vis("Expert")
             .Avail("TLVersionsAvailable_Val")
             .Access("RO")
             .PValue("InterfaceTLVersionMajor_Val")
             .Render(1);
    x += Node("Integer", "InterfaceTLVersionMinor")
             .Ns("Standard")
             .Tip("Minor version number of the transport layer specification the GenTL Producer interface "
                  "complies "
                  "with.",
                  "Minor version number of the transport layer specification the GenTL Producer interface "
                  "complies "
                  "with. The TL version of the Interface can be compared with the TL version of the device "
                  "to assure "
                  "compatibility.")
             .Disp("Interface TL Version Minor")
             .Vis("Expert")
             .Avail("TLVersionsAvailable_Val")
             .Access("RO")
             .PValue("InterfaceTLVersionMinor_Val")
             .Render(1);

    // Device enumeration.
    x += Node("Command", "DeviceUpdateList")
             .Ns("Standard")
             .Tip("Updates the internal device list.")
             .Disp("Device Update List")
             .Vis("Expert")
             .Access("WO")
             .PValue("DeviceUpdateList_Val")
             .CommandValue()
             .Render(1);
    {
        // The index runs from 0 to DeviceSelector_MaxCalc. The upper limit is a node and not a
        // constant, because the number of devices can change with each DeviceUpdateList. With no
        // device there is no valid index at all, which is why availability is tied to
        // AnyDeviceExists_Calc.
        Node s("Integer", "DeviceSelector");
        s.Ns("Standard")
            .Tip("Selector for the different devices on this interface.",
                 WithNote("Selector for the different devices on this interface.").c_str())
            .Disp("Device Selector")
            .Vis("Expert")
            .Avail("AnyDeviceExists_Calc")
            .PValue("DeviceSelector_Val")
            .Min("0")
            .PMax("DeviceSelector_MaxCalc");
        // Declares the dependence of every per-device feature on this selector, so that a client
        // knows to read them again after the index changes. A feature left out would still be
        // readable but would look independent of the selection.
        for (const char* f : kPerDevice)
            s.Selected(f);
        x += s.Render(1);
    }
    struct Text
    {
        // The rows of kDeviceStrings are filled by position, and these first five members share
        // one type. Reordering them without reordering the rows would still compile and put texts
        // in the wrong places.
        const char* name;
        const char* display;
        // Name of the string register that supplies the text, not the text itself.
        const char* value;
        // Name of the node that decides availability. It is a column of its own because
        // DeviceUserID does not use the same node as the other four rows.
        const char* avail;
        // Used twice in the loop: unchanged as the tooltip, and through WithNote as the longer
        // description.
        const char* tip;
        bool noted;
    };
    // DeviceUserID goes through DeviceUserID_AvailCalc because a valid selection is not enough for
    // it: the device must also report that it has a user ID. The other rows need only a valid
    // selection.
    static const Text kDeviceStrings[] = {
        {"DeviceID", "Device ID", "DeviceID_Val", "SelectedDeviceValid_Calc",
         "Interface wide unique identifier of the selected device.", true},
        {"DeviceVendorName", "Device Vendor Name", "DeviceVendorName_Val", "SelectedDeviceValid_Calc",
         "Name of the device vendor.", true},
        {"DeviceModelName", "Device Model Name", "DeviceModelName_Val", "SelectedDeviceValid_Calc",
         "Name of the device model.", true},
        {"DeviceSerialNumber", "Device Serial Number", "DeviceSerialNumber_Val", "SelectedDeviceValid_Calc",
         "Serial number of the remote device.", true},
        {"DeviceUserID", "Device User ID", "DeviceUserID_Val", "DeviceUserID_AvailCalc",
         "User-programmable device identifier of the remote device.", true},
    };
    // Everything happens in one expression per row, so the temporary string from WithNote lives
    // until after Render and its c_str() pointer stays valid throughout.
    for (const Text& t : kDeviceStrings)
        x += Node("String", t.name)
                 .Ns("Standard")
                 .Tip(t.tip, WithNote(t.tip).c_str())
                 .Disp(t.display)
                 .Vis("Expert")
                 .Avail(t.avail)
                 .Access("RO")
                 .PValue(t.value)
                 .Render(1);
    {
        const char* tip =
            "Gives the device's access status at the moment of the last execution of \"DeviceUpdateList\".";
        // The entry numbers 0 to 6 follow the GenTL device access status values, and
        // DeviceAccessStatus_Val delivers the same numbers. A register value of 4, for example, is
        // shown as Busy. Renumbering an entry here would mislabel the state without causing an
        // error.
        x += Node("Enumeration", "DeviceAccessStatus")
                 .Ns("Standard")
                 .Tip(tip, WithNote(tip).c_str())
                 .Disp("Device Access Status")
                 .Vis("Expert")
                 .Avail("SelectedDeviceValid_Calc")
                 .Access("RO")
                 .Entry(Entry("Unknown", "Standard", "0", "Unknown", "Unknown status.", "Unknown status"))
                 .Entry(Entry("ReadWrite", "Standard", "1", "Read Write", "Full access.", "Full access"))
                 .Entry(
                     Entry("ReadOnly", "Standard", "2", "Read Only", "Read-only access.", "Read-only access"))
                 .Entry(Entry("NoAccess", "Standard", "3", "No Access", "The device is seen but unreachable.",
                              "The device is seen but unreachable"))
                 .Entry(Entry("Busy", "Standard", "4", "Busy", "The device is open by another entity.",
                              "The device is open by another entity"))
                 .Entry(Entry("OpenReadWrite", "Standard", "5", "Open Read Write",
                              "The device is open by this GenTL Producer with RW access.",
                              "The device is open by this GenTL Producer with RW access"))
                 .Entry(Entry("OpenReadOnly", "Standard", "6", "Open Read Only",
                              "The device is open by this GenTL Producer with ROaccess.",
                              "The device is open by this GenTL Producer with RO access"))
                 .PValue("DeviceAccessStatus_Val")
                 .Render(1);
    }
    // Needs two conditions at once, version numbers being offered and a valid selection, so it
    // uses the combined node TLVersionsAvailSelDevValid_Calc and not either one alone.
    x +=
        Node("Integer", "DeviceTLVersionMajor")
            .Ns("Standard")
            .Tip("Major version number of the transport layer specification the remote device complies with.")
            .Disp("Device TL Version Major")
            .Vis("Expert")
            .Avail("TLVersionsAvailSelDevValid_Calc")
            .Access("RO")
            .PValue("DeviceTLVersionMajor_Val")
            .Render(1);
    x +=
        Node("Integer", "DeviceTLVersionMinor")
            .Ns("Standard")
            .Tip("Minor version number of the transport layer specification the remote device complies with.")
            .Disp("Device TL Version Minor")
            .Vis("Expert")
            .Avail("TLVersionsAvailSelDevValid_Calc")
            .Access("RO")
            .PValue("DeviceTLVersionMinor_Val")
            .Render(1);
    // All the registers below are read and written through this node, so its name must stay equal
    // to the port variable at the top of the function.
    x += Node("Port", "InterfacePort")
             .Ns("Standard")
             .Tip("The GenICam port through which the Interface module is accessed.")
             .Vis("Invisible")
             .Render(1);

    // GEV parameters and the adapter's addresses.
    x += Node("Boolean", "qvIgnoreSubnet")
             .Ns("Custom")
             .Tip("Allows enumeration of devices on a different subnet than the NIC.")
             .Disp("Ignore Subnet")
             .Vis("Expert")
             .PValue("qvIgnoreSubnet_Val")
             .OnOff()
             .Render(1);
    // Value, minimum and maximum are all 0, so the selector has exactly one position and needs no
    // register. It keeps the standard selector structure although only a single gateway entry is
    // described.
    x += Node("Integer", "GevInterfaceGatewaySelector")
             .Ns("Standard")
             .Tip("Selector for the different gateway entries for this interface.")
             .Disp("Gev Interface Gateway Selector")
             .Vis("Expert")
             .Value("0")
             .Min("0")
             .Max("0")
             .Selected("GevInterfaceGateway")
             .Render(1);
    // No access mode is set on this node. It is read only because its register,
    // GevInterfaceGateway_Val, is declared RO, and the same holds for the MAC and subnet features
    // below.
    x += Node("Integer", "GevInterfaceGateway")
             .Ns("Standard")
             .Tip("Indicates the IP address of the selected gateway entry of this interface.",
                  "This is a read only element. It indicates the IP address of the selected gateway entry of "
                  "this "
                  "interface.")
             .Disp("Gev Interface Gateway")
             .Vis("Expert")
             .PValue("GevInterfaceGateway_Val")
             .Repr("IPV4Address")
             .Render(1);
    // A 48-bit address does not fit a 4-byte register, so the backing register is 8 bytes long.
    // The MACAddress representation only affects how a client displays the integer.
    x += Node("Integer", "GevInterfaceMACAddress")
             .Ns("Standard")
             .Tip("Indicates the 48-bit MAC address of this interface.",
                  "This is a read only element. It indicates the 48-bit MAC address of this interface.")
             .Disp("Gev Interface MAC Address")
             .Vis("Expert")
             .PValue("GevInterfaceMACAddress_Val")
             .Repr("MACAddress")
             .Render(1);
    // Fixed at 0 like the gateway selector, but it selects two features, because an address and
    // its mask belong to the same subnet entry.
    x += Node("Integer", "GevInterfaceSubnetSelector")
             .Ns("Standard")
             .Tip("Selector for the different subnet entries for this interface.")
             .Disp("Gev Interface Subnet Selector")
             .Vis("Expert")
             .Value("0")
             .Min("0")
             .Max("0")
             .Selected("GevInterfaceSubnetIPAddress")
             .Selected("GevInterfaceSubnetMask")
             .Render(1);
    x += Node("Integer", "GevInterfaceSubnetIPAddress")
             .Ns("Standard")
             .Tip("Indicates the IP address of the selected subnet entry of this interface.",
                  "This is a read only element. It indicates the IP address of the selected subnet entry of "
                  "this "
                  "interface.")
             .Disp("Gev Interface Subnet IP Address")
             .Vis("Expert")
             .PValue("GevInterfaceSubnetIPAddress_Val")
             .Repr("IPV4Address")
             .Render(1);
    x += Node("Integer", "GevInterfaceSubnetMask")
             .Ns("Standard")
             .Tip("Indicates the subnet mask of the selected subnet entry of this interface.",
                  "This is a read only element. It indicates the subnet mask of the selected subnet entry of "
                  "this "
                  "interface.")
             .Disp("Gev Interface Subnet Mask")
             .Vis("Expert")
             .PValue("GevInterfaceSubnetMask_Val")
             .Repr("IPV4Address")
             .Render(1);

    // The selected device's network values.
    struct Addr
    {
        const char* name;
        const char* display;
        const char* value;
        // Display format for the integer: IPV4Address for the three 4-byte values and MACAddress
        // for the 8-byte one.
        const char* representation;
        // Sentence without its first letter, because the loop puts it after two different
        // beginnings, one with a capital and one with a small letter. A new row must leave the
        // letter out as well.
        const char* tip;
    };
    static const Addr kDeviceAddresses[] = {
        {"GevDeviceIPAddress", "Gev Device IP Address", "GevDeviceIPAddress_Val", "IPV4Address",
         "ndicates the current IP address of the GVCP interface of the selected remote device."},
        {"GevDeviceSubnetMask", "Gev Device Subnet Mask", "GevDeviceSubnetMask_Val", "IPV4Address",
         "ndicates the current subnet mask of the GVCP interface of the selected remote device."},
        {"GevDeviceGateway", "Gev Device Gateway", "GevDeviceGateway_Val", "IPV4Address",
         "ndicates the IP address of the selected device entry under this interface."},
        {"GevDeviceMACAddress", "Gev Device MAC Address", "GevDeviceMACAddress_Val", "MACAddress",
         "ndicates the 48-bit MAC address of the GVCP interface of the selected remote device."},
    };
    for (const Addr& a : kDeviceAddresses)
    {
        // Both texts come from the same fragment: "ndicates the current ..." becomes "Indicates
        // the current ..." here and "This is a read only element. It indicates the current ..." in
        // the next line. The strings are named locals, so their c_str() pointers remain valid
        // through Render.
        const std::string tip = std::string("I") + a.tip;
        const std::string description = std::string("This is a read only element. It i") + a.tip;
        x += Node("Integer", a.name)
                 .Ns("Standard")
                 .Tip(tip.c_str(), description.c_str())
                 .Disp(a.display)
                 .Vis("Expert")
                 .Avail("SelectedDeviceValid_Calc")
                 .PValue(a.value)
                 .Repr(a.representation)
                 .Render(1);
    }
    // Columns are feature name, display name and register name, read below as f[0], f[1] and f[2].
    // Tip, availability and format are the same for the three and therefore stay in the loop.
    static const char* const kForce[][3] = {
        {"GevDeviceForceIPAddress", "Device Force IP Address", "GevDeviceForceIPAddress_Val"},
        {"GevDeviceForceSubnetMask", "Device Force Subnet Mask", "GevDeviceForceSubnetMask_Val"},
        {"GevDeviceForceGateway", "Device Force Gateway", "GevDeviceForceGateway_Val"},
    };
    for (const auto& f : kForce)
        x += Node("Integer", f[0])
                 .Ns("Standard")
                 .Tip("Empty for now.")
                 .Disp(f[1])
                 .Vis("Expert")
                 .Avail("SelectIsVirtualDevice_Calc")
                 .Access("RW")
                 .PValue(f[2])
                 .Repr("IPV4Address")
                 .Render(1);
    // Has a write-only register of its own, apart from the three address registers. A client
    // therefore sets the address, mask and gateway features first and executes this command
    // afterwards.
    x += Node("Command", "GevDeviceForceIP")
             .Ns("Standard")
             .Tip("Empty for now.")
             .Disp("Device Force IP")
             .Vis("Expert")
             .Avail("SelectIsVirtualDevice_Calc")
             .Access("WO")
             .PValue("GevDeviceForceIP_Val")
             .CommandValue()
             .Render(1);
    // The entry numbers matter beyond display: SelectIsVirtualDevice_Calc reads this feature as a
    // number, and the force features take their availability from that result. Changing 0 and 1
    // here changes when they can be used.
    x += Node("Enumeration", "qvDeviceType")
             .Ns("Custom")
             .Tip("Value that indicate if the device is physical or virtual.")
             .Disp("qvDevice Type")
             .Vis("Expert")
             .Access("RO")
             .Streamable()
             .Entry(Entry("Virtual", "Custom", "0", "Virtual device", "Virtual device."))
             .Entry(Entry("Physical", "Custom", "1", "Physical device", "Physical device."))
             .PValue("qvDeviceType_Val")
             .Render(1);

    // Action control.
    x += Node("Command", "ActionCommand")
             .Ns("Standard")
             .Tip("Sends the action command to the specified devices.")
             .Disp("Action Command")
             .Vis("Expert")
             .PValue("ActionCommand_Val")
             .CommandValue()
             .Render(1);
    // The device key, group key and group mask are ordinary writable values with their own
    // registers. They have to be set before ActionCommand is executed, since the command node
    // itself carries no parameters.
    x += Node("Integer", "ActionDeviceKey")
             .Ns("Standard")
             .Tip("The Action Command Device Key to be used in the Action Command.",
                  "The Action Command Device Key be used in the Action Command.")
             .Disp("Action Device Key")
             .Vis("Expert")
             .PValue("ActionDeviceKey_Val")
             .Repr("HexNumber")
             .Render(1);
    x += Node("Integer", "ActionGroupKey")
             .Ns("Standard")
             .Tip("The Action Command Group Key be used in the Action Command.")
             .Disp("Action Group Key")
             .Vis("Expert")
             .PValue("ActionGroupKey_Val")
             .Repr("HexNumber")
             .Render(1);
    x += Node("Integer", "ActionGroupMask")
             .Ns("Standard")
             .Tip("The Action Command Group Mask to use in the Action Command.")
             .Disp("Action Group Mask")
             .Vis("Expert")
             .PValue("ActionGroupMask_Val")
             .Repr("HexNumber")
             .Render(1);
    x += Node("Boolean", "ActionScheduledTimeEnable")
             .Ns("Standard")
             .Tip("Specifies if a time enabled Action Command is given.")
             .Disp("Action Scheduled Time Enable")
             .Vis("Expert")
             .PValue("ActionScheduledTimeEnable_Val")
             .OnOff()
             .Render(1);
    // Backed by an 8-byte register, unlike the 4-byte keys and mask, so the time can exceed 32
    // bits. Whether a time is given at all is a separate setting, ActionScheduledTimeEnable.
    x += Node("Integer", "ActionScheduledTime")
             .Ns("Standard")
             .Tip("Specifies the time in a time enabled Action Command.")
             .Disp("Action Scheduled Time")
             .Vis("Expert")
             .PValue("ActionScheduledTime_Val")
             .Render(1);
    x += Node("Integer", "GevActionDestinationIPAddress")
             .Ns("Standard")
             .Tip("Specifies destination the IP address for the Action Command.")
             .Disp("Gev Action Destination IP Address")
             .Vis("Expert")
             .PValue("GevActionDestinationIPAddress_Val")
             .Repr("IPV4Address")
             .Render(1);

    // Support nodes.
    x += xml::SelectorSupport("Device", "NRDEVS", "NrDevices_Val");
    // Chooses by index: when SelectedDeviceValid_Calc is 0 the result is the constant 0, and for
    // other values it comes from DeviceUserID_Avail. A valid selection with the register at 1
    // gives 1, while an invalid selection gives 0 whatever the register holds, since its content
    // then belongs to no device.
    x += Node("Integer", "DeviceUserID_AvailCalc")
             .Ns("Custom")
             .Vis("Invisible")
             .Index("SelectedDeviceValid_Calc")
             .ValueIndexed("0", "0")
             .PValueDefault("DeviceUserID_Avail")
             .Render(1);
    // With versions available (1) but no valid device (0) the formula gives 0, so both device
    // version features disappear together. The variable names in the formula must match those
    // given to Var.
    x += Node("IntSwissKnife", "TLVersionsAvailSelDevValid_Calc")
             .Ns("Custom")
             .Vis("Invisible")
             .Var("VER_AVAIL", "TLVersionsAvailable_Val")
             .Var("SEL_VALID", "SelectedDeviceValid_Calc")
             .Formula("VER_AVAIL && SEL_VALID")
             .Render(1);
    // For a valid selection the result follows the number of qvDeviceType: 1 gives 1 and 0 gives
    // 0. Without a valid selection it is 0 regardless of the type.
    x += Node("IntSwissKnife", "SelectIsVirtualDevice_Calc")
             .Ns("Custom")
             .Var("SEL_DEV_VALID", "SelectedDeviceValid_Calc")
             .Var("IS_VIRTUAL_DEVICE", "qvDeviceType")
             .Formula("SEL_DEV_VALID && IS_VIRTUAL_DEVICE")
             .Render(1);

    // Registers.
    xml::RegOptions noCache;
    // Set before the copies below are taken. RegOptions objects are copied by value, so an option
    // added to noCache after those lines would not reach onUpdate, selector or perDevice.
    noCache.noCache = true;
    xml::RegOptions onUpdate = noCache;
    // The device count can change only when the list is updated, so that command's register is
    // named as the invalidator.
    onUpdate.invalidators = {"DeviceUpdateList_Val"};
    xml::RegOptions selector = noCache;
    // A new list or a new count can make the current index point to another device or to none, so
    // either one makes the known selector value stale.
    selector.invalidators = {"DeviceUpdateList_Val", "NrDevices_Val"};
    xml::RegOptions perDevice = noCache;
    // Per-device registers keep the same address whichever device is selected. Their content
    // changes with the selector, so a write to DeviceSelector_Val must invalidate what was read
    // before.
    perDevice.invalidators = {"DeviceSelector_Val"};
    xml::RegOptions cachedPerDevice;
    // Starts from default options and not from noCache, so these values may be cached until the
    // selector register invalidates them. Without this invalidator a client could go on seeing the
    // previous device's values after switching.
    cachedPerDevice.invalidators = {"DeviceSelector_Val"};
    xml::RegOptions customPerDevice = cachedPerDevice;
    customPerDevice.ns = "Custom";
    xml::RegOptions custom;
    custom.ns = "Custom";

    // Addresses in each block are packed, so a length and the next address belong together: 0x0
    // plus 128 bytes gives 0x80, and another 128 gives 0x100. Changing a length means moving what
    // follows, and the code answering reads on this port must use the same layout.
    x += xml::StringReg("InterfaceID_Val", "0x0", "128", "RO", port).Render(1);
    x += xml::StringReg("InterfaceDisplayName_Val", "0x80", "128", "RO", port).Render(1);
    x += xml::IntReg("TLVersionsAvailable_Val", "0x100", "4", "RO", port).Render(1);
    x += xml::IntReg("InterfaceTLVersionMajor_Val", "0x104", "4", "RO", port).Render(1);
    x += xml::IntReg("InterfaceTLVersionMinor_Val", "0x108", "4", "RO", port).Render(1);
    // Start of the device list block. The trigger, count, selector and status take 4 bytes each,
    // which puts DeviceID_Val at 0x10000010.
    x += xml::IntReg("DeviceUpdateList_Val", "0x10000000", "4", "WO", port).Render(1);
    x += xml::IntReg("NrDevices_Val", "0x10000004", "4", "RO", port, onUpdate).Render(1);
    x += xml::IntReg("DeviceSelector_Val", "0x10000008", "4", "RW", port, selector).Render(1);
    x += xml::IntReg("DeviceAccessStatus_Val", "0x1000000C", "4", "RO", port, perDevice).Render(1);
    x += xml::StringReg("DeviceID_Val", "0x10000010", "128", "RO", port, perDevice).Render(1);
    // DeviceID_Val before it is 128 (0x80) bytes long, hence 0x10000090. From here the strings are
    // 64 (0x40) bytes, so the next ones start at 0x100000D0, 0x10000110 and 0x10000150.
    x += xml::StringReg("DeviceVendorName_Val", "0x10000090", "64", "RO", port, perDevice).Render(1);
    x += xml::StringReg("DeviceModelName_Val", "0x100000D0", "64", "RO", port, perDevice).Render(1);
    x += xml::StringReg("DeviceSerialNumber_Val", "0x10000110", "64", "RO", port, perDevice).Render(1);
    x += xml::StringReg("DeviceUserID_Val", "0x10000150", "64", "RO", port, perDevice).Render(1);
    x += xml::IntReg("DeviceUserID_Avail", "0x10000190", "4", "RO", port, perDevice).Render(1);
    x += xml::IntReg("DeviceTLVersionMajor_Val", "0x10000194", "4", "RO", port, perDevice).Render(1);
    x += xml::IntReg("DeviceTLVersionMinor_Val", "0x10000198", "4", "RO", port, perDevice).Render(1);
    x += xml::CommonNodes(port);
    x += xml::IntReg("qvIgnoreSubnet_Val", "0x50000000", "4", "RW", port).Render(1);
    // Read without caching, in contrast to the MAC address and subnet registers that follow, so
    // each read of the gateway goes to the port.
    x += xml::IntReg("GevInterfaceGateway_Val", "0x50000004", "4", "RO", port, noCache).Render(1);
    // Eight bytes long, which is why the next register is at 0x50000010 and not at 0x5000000C.
    x += xml::IntReg("GevInterfaceMACAddress_Val", "0x50000008", "8", "RO", port).Render(1);
    x += xml::IntReg("GevInterfaceSubnetIPAddress_Val", "0x50000010", "4", "RO", port).Render(1);
    x += xml::IntReg("GevInterfaceSubnetMask_Val", "0x50000014", "4", "RO", port).Render(1);
    // These four describe the selected device and use cached options, so they are read again after
    // the selector changes and not on every access.
    x += xml::IntReg("GevDeviceIPAddress_Val", "0x50000018", "4", "RO", port, customPerDevice).Render(1);
    x += xml::IntReg("GevDeviceSubnetMask_Val", "0x5000001C", "4", "RO", port, customPerDevice).Render(1);
    x += xml::IntReg("GevDeviceGateway_Val", "0x50000020", "4", "RO", port, customPerDevice).Render(1);
    x += xml::IntReg("GevDeviceMACAddress_Val", "0x50000024", "8", "RO", port, customPerDevice).Render(1);
    // Writable and also dependent on the selection, so they use the uncached per-device options
    // and a read shows what the port currently holds for the selected device.
    x += xml::IntReg("GevDeviceForceIPAddress_Val", "0x5000002C", "4", "RW", port, perDevice).Render(1);
    x += xml::IntReg("GevDeviceForceSubnetMask_Val", "0x50000030", "4", "RW", port, perDevice).Render(1);
    x += xml::IntReg("GevDeviceForceGateway_Val", "0x50000034", "4", "RW", port, perDevice).Render(1);
    x += xml::IntReg("GevDeviceForceIP_Val", "0x50000038", "4", "WO", port).Render(1);
    x += xml::IntReg("qvDeviceType_Val", "0x5000003C", "4", "RO", port, cachedPerDevice).Render(1);
    x += xml::IntReg("ActionCommand_Val", "0x50000040", "4", "WO", port).Render(1);
    x += xml::IntReg("ActionDeviceKey_Val", "0x50000044", "4", "RW", port, custom).Render(1);
    x += xml::IntReg("ActionGroupKey_Val", "0x50000048", "4", "RW", port, custom).Render(1);
    x += xml::IntReg("ActionGroupMask_Val", "0x5000004C", "4", "RW", port, custom).Render(1);
    x += xml::IntReg("ActionScheduledTimeEnable_Val", "0x50000050", "4", "RW", port, custom).Render(1);
    // The 8-byte length moves the destination address register from 0x50000058 to 0x5000005C.
    x += xml::IntReg("ActionScheduledTime_Val", "0x50000054", "8", "RW", port, custom).Render(1);
    x += xml::IntReg("GevActionDestinationIPAddress_Val", "0x5000005C", "4", "RW", port, custom).Render(1);
    // Has to stay last, since any node appended after it would fall outside the document that
    // xml::Open started.
    x += xml::Close();
    return x;
}

} // namespace Kelva
} // namespace GenTLCore
