// The System module's description.
#include "XmlWriter.h"

namespace GenTLCore
{
namespace Kelva
{

using xml::Node;

// Appends one rendered node after another to a single string, between the root's opening and
// closing tags. Nodes refer to each other only by name, so a feature may point at a register that
// is appended much later, such as TLID at TLID_Val. Nothing here checks these names: renaming a
// node means changing each string that mentions it.
std::string BuildXmlFileSystem()
{
    // Each register below that lives on the module port names this port. The Port node further
    // down spells the same name as its own literal, and the test connects under it, so all three
    // must change together.
    const char* port = "TLPort";
    xml::RegOptions noCache;
    // Base options for registers whose content can change while the map is loaded. It is copied
    // and extended for the count, the selector and the interface ID; the fixed texts and versions
    // keep the default options.
    noCache.noCache = true;
    // This identifier belongs to this description alone: the branding test collects the five
    // VersionGuid values and expects them all to differ.
    std::string x = xml::Open("0B8E4A27-91C3-4F6D-B5E0-7D2A3C9F1E41");
    x += xml::Root({"SystemInformation", "InterfaceEnumeration"}).Render(1);
    // The order of the Feature calls is the order of the pFeature elements in the output. Each
    // name needs a node of exactly that name further down.
    x += Node("Category", "SystemInformation")
             .Ns("Standard")
             .Tip("Category that contains all System Information features of the System module.")
             .Disp("System Information")
             .Vis("Beginner")
             .Feature("TLID")
             .Feature("TLVendorName")
             .Feature("TLModelName")
             .Feature("TLVersion")
             .Feature("TLFileName")
             .Feature("TLPath")
             .Feature("TLType")
             .Feature("GenTLVersionMajor")
             .Feature("GenTLVersionMinor")
             .Feature("GenTLSFNCVersionMajor")
             .Feature("GenTLSFNCVersionMinor")
             .Render(1);
    x += Node("Category", "InterfaceEnumeration")
             .Ns("Standard")
             .Tip("Category that contains all Interface Enumeration features of the System module.")
             .Disp("Interface Enumeration")
             .Vis("Beginner")
             .Feature("InterfaceUpdateList")
             .Feature("InterfaceSelector")
             .Feature("InterfaceID")
             .Render(1);

    struct Text
    {
        const char* name;
        const char* display;
        const char* visibility;
        // Name of the register node that supplies the text, not the text itself; it ends up in
        // pValue.
        const char* value;
        const char* tip;
    };
    // The two trailing blanks in the vendor's display name are part of the expected text: the node
    // text test compares them, so trimming them makes it fail.
    static const Text kStrings[] = {
        {"TLID", "TLID", "Expert", "TLID_Val", "Unique identifier of the GenTL Producer."},
        {"TLVendorName", "TL Vendor Name  ", "Beginner", "TLVendorName_Val",
         "Name of the GenTL Producer vendor."},
        {"TLModelName", "TL Model Name", "Beginner", "TLModelName_Val",
         "Name of the GenTL Producer to distinguish different kinds of GenTL Producer implementations from "
         "one "
         "vendor."},
        {"TLVersion", "TL Version", "Beginner", "TLVersion_Val", "Vendor specific version string."},
        {"TLFileName", "TL Name", "Expert", "TLFileName_Val",
         "File name including extension of the library."},
        {"TLPath", "TL Path", "Expert", "TLPath_Val",
         "Full path to the GenTL Producer driver including name and extension."},
    };
    for (const Text& t : kStrings)
        x += Node("String", t.name)
                 .Ns("Standard")
                 .Tip(t.tip)
                 .Disp(t.display)
                 .Vis(t.visibility)
                 .Access("RO")
                 .PValue(t.value)
                 .Render(1);
    // The value is a constant inside the node, so reading this feature needs no register.
    x += xml::TransportType("TLType", "Transport layer type of the GenTL Producer implementation.",
                            "TL Type")
             .Render(1);
    x += Node("Integer", "GenTLVersionMajor")
             .Ns("Standard")
             .Tip("Major version number of the GenTL specification the GenTL Producer implementation "
                  "complies with.")
             .Disp("Gen TL Version Major")
             .Vis("Expert")
             .Access("RO")
             .PValue("GenTLVersionMajor_Val")
             .Render(1);
    x += Node("Integer", "GenTLVersionMinor")
             .Ns("Standard")
             .Tip("Minor version number of the GenTL specification the GenTL Producer implementation "
                  "complies with.")
             .Disp("Gen TL Version Minor")
             .Vis("Expert")
             .Access("RO")
             .PValue("GenTLVersionMinor_Val")
             .Render(1);
    // Unlike the GenTL version above, both naming convention numbers are constants. They describe
    // this XML text and so must be edited here by hand.
    x += Node("Integer", "GenTLSFNCVersionMajor")
             .Ns("Standard")
             .Tip("Major version number of the GenTL Standard Features Naming Convention that was used to "
                  "create "
                  "the GenTL Producer's XML.")
             .Disp("GenTL SFNC Version Major")
             .Vis("Expert")
             .Access("RO")
             .Value("1")
             .Render(1);
    x += Node("Integer", "GenTLSFNCVersionMinor")
             .Ns("Standard")
             .Tip("Minor version number of the GenTL Standard Features Naming Convention that was used to "
                  "create "
                  "the GenTL Producer's XML.")
             .Disp("GenTL SFNC Version Minor")
             .Vis("Expert")
             .Access("RO")
             .Value("1")
             .Render(1);
    // Executing the command writes 1 to InterfaceUpdateList_Val. That register is listed as an
    // invalidator of the count and the selector, which is how the map learns that both must be
    // read again.
    x += Node("Command", "InterfaceUpdateList")
             .Ns("Standard")
             .Tip("Updates the internal interface list.")
             .Disp("Interface Update List")
             .Vis("Beginner")
             .Access("WO")
             .PValue("InterfaceUpdateList_Val")
             .CommandValue()
             .Render(1);
    // The range runs from 0 to the interface count minus one, so three interfaces allow 0 to 2.
    // With no interfaces the maximum would be -1; the availability condition hides the selector in
    // that case.
    x += Node("Integer", "InterfaceSelector")
             .Ns("Standard")
             .Tip("Selector for the different GenTL Producer interfaces.",
                  "Selector for the different GenTL Producer interfaces. This interface list only changes on "
                  "execution of \"InterfaceUpdateList\".")
             .Disp("Interface Selector")
             .Vis("Beginner")
             .Avail("AnyInterfaceExists_Calc")
             .PValue("InterfaceSelector_Val")
             .Min("0")
             .PMax("InterfaceSelector_MaxCalc")
             .Selected("InterfaceID")
             .Render(1);
    // Availability follows the current selection and not just the count. If 2 is selected and the
    // list shrinks from three to two interfaces, the maximum becomes 1 and the ID is unavailable
    // until a valid index is chosen.
    x += Node("String", "InterfaceID")
             .Ns("Standard")
             .Tip("GenTL Producer wide unique identifier of the selected interface.",
                  "GenTL Producer wide unique identifier of the selected interface. This interface list only "
                  "changes on execution of \"InterfaceUpdateList\".")
             .Disp("Interface ID")
             .Vis("Beginner")
             .Avail("SelectedInterfaceValid_Calc")
             .Access("RO")
             .PValue("InterfaceID_Val")
             .Render(1);
    x += Node("Port", "TLPort")
             .Ns("Standard")
             .Tip("The GenICam port through which the System module is accessed.")
             .Vis("Invisible")
             .Render(1);
    x += Node("Port", "TestEventPort")
             .Ns("Custom")
             .Tip("Port for test event features.")
             .Vis("Invisible")
             .EventID("11111101")
             .Render(1);

    // The first argument becomes part of the generated names, so it must stay "Interface" to yield
    // the AnyInterfaceExists_Calc, InterfaceSelector_MaxCalc and SelectedInterfaceValid_Calc used
    // above. The generated nodes in turn read InterfaceSelector_Val and NrInterfaces_Val, defined
    // below.
    x += xml::SelectorSupport("Interface", "NRINTS", "NrInterfaces_Val");

    // Addresses are hexadecimal and lengths decimal, and the blocks follow each other without
    // gaps: 512 bytes from 0x0 end at 0x200, and 32 bytes from 0x400 end at 0x420. Lengthening one
    // entry would overlap the next.
    x += xml::StringReg("TLID_Val", "0x0", "512", "RO", port).Render(1);
    x += xml::StringReg("TLPath_Val", "0x200", "512", "RO", port).Render(1);
    x += xml::StringReg("TLVendorName_Val", "0x400", "32", "RO", port).Render(1);
    x += xml::StringReg("TLModelName_Val", "0x420", "32", "RO", port).Render(1);
    x += xml::StringReg("TLFileName_Val", "0x440", "32", "RO", port).Render(1);
    x += xml::StringReg("TLDisplayName_Val", "0x460", "32", "RO", port).Render(1);
    x += xml::StringReg("TLVersion_Val", "0x480", "16", "RO", port).Render(1);
    x += xml::IntReg("GenTLVersionMajor_Val", "0x490", "4", "RO", port).Render(1);
    x += xml::IntReg("GenTLVersionMinor_Val", "0x494", "4", "RO", port).Render(1);
    x += xml::IntReg("InterfaceUpdateList_Val", "0x10000000", "4", "WO", port).Render(1);
    xml::RegOptions count = noCache;
    count.invalidators = {"InterfaceUpdateList_Val"};
    x += xml::IntReg("NrInterfaces_Val", "0x10000004", "4", "RO", port, count).Render(1);
    xml::RegOptions selector = noCache;
    // The selector also depends on the count, since a changed count can put the stored index out
    // of range.
    selector.invalidators = {"InterfaceUpdateList_Val", "NrInterfaces_Val"};
    x += xml::IntReg("InterfaceSelector_Val", "0x10000008", "4", "RW", port, selector).Render(1);
    xml::RegOptions perEntry = noCache;
    // All interfaces share one ID address and the selector decides whose ID appears there, so each
    // change of the selector makes the earlier text stale.
    perEntry.invalidators = {"InterfaceSelector_Val"};
    x += xml::StringReg("InterfaceID_Val", "0x10000010", "128", "RO", port, perEntry).Render(1);
    // Needed for more than the commands: the selector nodes above read MagicReadZero_Val, which is
    // defined in this block.
    x += xml::CommonNodes(port);
    xml::RegOptions event;
    event.ns = "Custom";
    // Leaves the Sign element out of this register; the byte order element is still written.
    event.noSign = true;
    // The address is an offset within the data of TestEventPort, so it has no relation to the
    // TLPort addresses above.
    x += xml::IntReg("EventTestValue", "0x04", "4", "RO", "TestEventPort", event).Render(1);
    x += xml::Close();
    return x;
}

} // namespace Kelva
} // namespace GenTLCore
