// The virtual camera's own (remote device) description.
#include "XmlWriter.h"

namespace GenTLCore
{
namespace Kelva
{

using xml::Node;

// Builds the GenICam XML of the virtual camera, which describes its image, acquisition, transport
// and logo controls. Repetitive nodes are produced by looping over local tables, the others by
// chained calls, and all are appended to one string between Open and Close. Most features lead by
// name to a four-byte register at the end, while a few hold a constant in the description itself.
// A group of invisible helper nodes, all indexed by ComponentSelector_Val, decides what the
// component features and pixel formats show for the selected component.
std::string BuildXmlFileRemotedevice()
{
    // Has to match the Port node named Device below. The local device description uses another
    // port name, so equal offsets in the two documents do not collide: 0x50000000 is Width_Val
    // here and qvDebReg_Val there.
    const char* port = "Device";
    std::string x = xml::Open("F3A81C6E-5B27-4D09-8E3C-A4D7102B96E5");
    // GigEVision is absent on purpose of structure: it is a member of TransportLayerControl, so it
    // appears one level down instead of beside the others.
    x += xml::Root({"DeviceControl", "TransportLayerControl", "ImageFormatControl", "AcquisitionControl",
                    "LogoControl"})
             .Render(1);
    // One row of the categories table. The first five fields are all strings filled by position,
    // so their order must follow this declaration.
    struct Category
    {
        const char* name;
        const char* ns;
        const char* display;
        // May be nullptr, as it is for GigEVision; the loop then leaves the visibility out.
        const char* visibility;
        const char* tip;
        // Names of features or of nested categories, in the order in which they are added. Each
        // one needs a node of exactly that name elsewhere in the document.
        std::vector<const char*> members;
    };
    // Unlike the other tables this one is not static, so its member vectors are built anew on each
    // call and released on return.
    const Category categories[] = {
        {"LogoControl",
         "Custom",
         "Logo Control",
         "Beginner",
         "Control on the logo availbale on screen.",
         {"ChangeColor", "MoveLogo", "StopLogo", "GoRight", "GoLeft", "GoUp", "GoDown"}},
        {"DeviceControl",
         "Standard",
         "Device Control",
         "Beginner",
         "Category for device information and control.",
         {"DeviceFeaturePersistenceStart", "DeviceFeaturePersistenceEnd", "DeviceRegistersStreamingStart",
          "DeviceRegistersStreamingEnd"}},
        {"TransportLayerControl",
         "Standard",
         "Transport Layer Control",
         "Beginner",
         "Category that contains the transport Layer control features.",
         {"TLParamsLocked", "PayloadSize", "GigEVision"}},
        {"ImageFormatControl",
         "Standard",
         "Image Format Control",
         "Beginner",
         "Category for Image Format Control features.",
         {"Width", "Height", "ComponentEnable", "PixelFormat", "ComponentIDValue"}},
        {"AcquisitionControl",
         "Standard",
         "Acquisition Control",
         "Beginner",
         "Category for the acquisition and trigger control features.",
         {"AcquisitionMode", "AcquisitionStart", "AcquisitionStop", "AcquisitionFrameRate"}},
        {"GigEVision",
         "Standard",
         "GigE Vision",
         nullptr,
         "Category that contains the features pertaining to the GigE Vision transport layer of the device.",
         {"GevCurrentIPConfigurationLLA", "GevCurrentIPConfigurationDHCP",
          "GevCurrentIPConfigurationPersistentIP"}},
    };
    for (const Category& c : categories)
    {
        Node n("Category", c.name);
        n.Ns(c.ns).Tip(c.tip).Disp(c.display).Access("RO");
        // Guards against handing a null pointer to Vis. Without the call the node simply states no
        // visibility of its own.
        if (c.visibility)
            n.Vis(c.visibility);
        for (const char* member : c.members)
            n.Feature(member);
        x += n.Render(1);
    }

    x += Node("Port", "Device")
             .Ns("Standard")
             .Tip("The GenICam port through which the Device module is accessed.")
             .Vis("Invisible")
             .Render(1);
    // One row of kCommands. All seven fields are const char*, so the compiler will not notice two
    // that are exchanged.
    struct Command
    {
        const char* name;
        const char* ns;
        const char* display;
        const char* visibility;
        // Name of the write-only IntReg behind the command. It need not resemble the feature name:
        // StopLogo uses StopBall_Val and MoveLogo uses PlayBall_Val, so renaming a feature does
        // not rename its register.
        const char* value;
        const char* tip;
        // Longer text passed as the second argument of Tip. It is nullptr in the rows that have
        // only a tip, and the loop hands it on unchecked.
        const char* description;
    };
    static const Command kCommands[] = {
        {"ChangeColor", "Custom", "Change Color", "Beginner", "ChangeColor_Val",
         "On fire change the color of the box on screen", "Change the color of the box displayed on screen."},
        {"StopLogo", "Custom", "Stop Logo", "Beginner", "StopBall_Val", "On fire stop the logo",
         "Stop the logo."},
        {"MoveLogo", "Custom", "Play Logo", "Beginner", "PlayBall_Val", "On fire play the logo",
         "Play the logo."},
        {"GoRight", "Custom", "Go Right", "Beginner", "GoRight_Val", "On fire make the logo go right",
         "Make the logo go right."},
        {"GoLeft", "Custom", "Go Left", "Beginner", "GoLeft_Val", "On fire make the logo go left",
         "Make the logo go left."},
        {"GoUp", "Custom", "Go Up", "Beginner", "GoUp_Val", "On fire make the logo go up",
         "Make the logo go up."},
        {"GoDown", "Custom", "Go Down", "Beginner", "GoDown_Val", "On fire make the logo go down",
         "Make the logo go down."},
        {"DeviceFeaturePersistenceStart", "Standard", "Device Feature Persistence Start", "Guru",
         "DeviceFeaturePersistenceStart_Val",
         "Indicate to the device and GenICam XML to get ready for persisting of all streamable features.",
         nullptr},
        {"DeviceFeaturePersistenceEnd", "Standard", "Device Feature Persistence End", "Guru",
         "DeviceFeaturePersistenceEnd_Val", "Indicate to the device the end of feature persistence.",
         nullptr},
        {"DeviceRegistersStreamingStart", "Standard", "Device Registers Streaming Start", "Guru",
         "DeviceRegistersStreamingStart_Val",
         "Prepare the device for registers streaming without checking for consistency.", nullptr},
        {"DeviceRegistersStreamingEnd", "Standard", "Device Registers Streaming End", "Guru",
         "DeviceRegistersStreamingEnd_Val", "Announce the end of registers streaming.",
         "Announce the end of registers streaming. This will do a register set validation for consistency "
         "and "
         "activate it."},
        {"AcquisitionStart", "Standard", "Acquisition Start", "Beginner", "AcquisitionStart_Val",
         "Starts the Acquisition of the device.",
         "Starts the Acquisition of the device. The number of frames captured is specified by "
         "AcquisitionMode."},
        {"AcquisitionStop", "Standard", "Acquisition Stop", "Beginner", "AcquisitionStop_Val",
         "Stops the Acquisition of the device at the end of the current Frame.",
         "Stops the Acquisition of the device at the end of the current Frame. It is mainly used when "
         "AcquisitionMode is Continuous but can be used in any acquisition mode."},
    };
    // Every command has the same shape. Executing GoLeft, for instance, writes the command value
    // to GoLeft_Val at offset 0x50000050; being write-only, the register gives no state to read
    // back.
    for (const Command& c : kCommands)
        x += Node("Command", c.name)
                 .Ns(c.ns)
                 .Tip(c.tip, c.description)
                 .Disp(c.display)
                 .Vis(c.visibility)
                 .Access("WO")
                 .PValue(c.value)
                 .CommandValue()
                 .Render(1);
    // Fixed in the description, with no register behind it. The node's own value and the value of
    // its single entry are both 2 and must stay equal, otherwise the current mode would match no
    // entry.
    x += Node("Enumeration", "AcquisitionMode")
             .Ns("Standard")
             .Tip("Sets the acquisition mode of the device.",
                  "Sets the acquisition mode of the device. It defines mainly the number of frames to "
                  "capture during "
                  "an acquisition and the way the acquisition stops.")
             .Disp("Acquisition Mode")
             .Vis("Beginner")
             .Access("RO")
             .Entry(
                 Node("EnumEntry", "Continuous")
                     .Ns("Standard")
                     .Tip("Frames are captured continuously until stopped with the AcquisitionStop command.")
                     .Disp("Continuous")
                     .Value("2"))
             .Value("2")
             .Render(1);
    // The feature is a Float but its register is built with IntReg, so what the device holds is a
    // whole number of hertz. The limits of 1.0 and 200.0 sit on this node and not on the register.
    x += Node("Float", "AcquisitionFrameRate")
             .Ns("Standard")
             .Tip("Controls the acquisition rate (in Hertz) at which the frames are captured.")
             .Disp("Acquisition Frame Rate")
             .Vis("Beginner")
             .Streamable()
             .PValue("AcquisitionFrameRate_Val")
             .Min("1.0")
             .Max("200.0")
             .Unit("Hz")
             .Render(1);
    // Starts at 0, meaning unlocked. Width, Height and PixelFormat name this node as their lock,
    // so while it is nonzero a client cannot write them. GenICam clients commonly set it to 1
    // around an acquisition, which keeps the image layout stable while buffers are in use.
    x += Node("Integer", "TLParamsLocked").Ns("Standard").Vis("Invisible").Value("0").Render(1);
    x += Node("Integer", "PayloadSize")
             .Ns("Standard")
             .Tip("Provides the number of bytes transferred for each image or chunk on the stream channel.",
                  "Provides the number of bytes transferred for each image or chunk on the stream channel. "
                  "This "
                  "includes any end-of-line, end-of-frame statistics or other stamp data. This is the total "
                  "size of "
                  "data payload for a data block.")
             .Disp("Payload Size")
             .Vis("Expert")
             .Access("RO")
             .PValue("PayloadSize_Val")
             .Unit("B")
             .Render(1);
    // The range of 100 to 800 is stated only on the feature, since Width_Val is declared without
    // limits. A request for 1000 is therefore refused by the client library before anything
    // reaches the register. Height follows the same pattern.
    x += Node("Integer", "Width")
             .Ns("Standard")
             .Tip("Width of the image provided by the device (in pixels).")
             .Disp("Width")
             .Vis("Beginner")
             .Locked("TLParamsLocked")
             .Streamable()
             .PValue("Width_Val")
             .Min("100")
             .Max("800")
             .Render(1);
    x += Node("Integer", "Height")
             .Ns("Standard")
             .Tip("Height of the image provided by the device (in pixels).")
             .Disp("Height")
             .Vis("Beginner")
             .Locked("TLParamsLocked")
             .Streamable()
             .PValue("Height_Val")
             .Min("100")
             .Max("800")
             .Render(1);
    // Both its value and its lock depend on the selected component. For component 0 it reads 1 and
    // is locked, so it cannot be turned off; for component 1 it is writable and maps to
    // RangeEnable_Val.
    x += Node("Boolean", "ComponentEnable")
             .Ns("Standard")
             .Tip("Controls if the selected component streaming is active.")
             .Disp("Component Enable")
             .Vis("Beginner")
             .Locked("ComponentEnable_LockCalc")
             .Streamable()
             .PValue("ComponentEnable_ValConv")
             .Render(1);
    // Availability is set on each entry and not on the feature. While component 0 is selected both
    // formats can be chosen; with component 1 selected IntensityFormats_AvailCalc gives 0 and
    // neither entry is available. The chosen entry's value is the number stored in
    // IntensityPixelFormat_Val.
    x +=
        Node("Enumeration", "PixelFormat")
            .Ns("Standard")
            .Tip("Format of the pixels provided by the device.",
                 "Format of the pixels provided by the device. It represents all the information provided by "
                 "PixelSize, PixelColorFilter combined in a single feature.")
            .Disp("Pixel Format")
            .Vis("Beginner")
            .Locked("TLParamsLocked")
            .Streamable()
            .Entry(Node("EnumEntry", "RGB8")
                       .Ns("Standard")
                       .Tip("Red-Green-Blue 8-bit")
                       .Disp("RGB8")
                       .Avail("IntensityFormats_AvailCalc")
                       .Value("0x02180014"))
            .Entry(Node("EnumEntry", "Mono8")
                       .Ns("Standard")
                       .Tip("Monochrome 8-bit")
                       .Disp("Mono8")
                       .Avail("IntensityFormats_AvailCalc")
                       .Value("0x01080001"))
            .PValue("IntensityPixelFormat_Val")
            .Render(1);
    x += Node("Integer", "ComponentIDValue")
             .Ns("Standard")
             .Tip("Returns a unique identifier value that corresponds to type of the component selected by "
                  "ComponentSelector.")
             .Disp("Component ID Value")
             .Vis("Expert")
             .Access("RO")
             .PValue("ComponentIDValue_ValCalc")
             .Render(1);
    // The columns are name, display name, value and tip. The values are constants, so these three
    // features describe a fixed configuration and reach no register.
    static const char* const kIpConfig[][4] = {
        {"GevCurrentIPConfigurationLLA", "Gev Current IP Configuration LLA", "1",
         "Controls whether the Link Local Address IP configuration scheme is activated on the given logical "
         "link."},
        {"GevCurrentIPConfigurationDHCP", "Gev Current IP Configuration DHCP", "0",
         "Controls whether the DHCP IP configuration scheme is activated on the given logical link."},
        {"GevCurrentIPConfigurationPersistentIP", "Gev Current IP Configuration Persistent IP", "1",
         "Controls whether the PersistentIP configuration scheme is activated on the given logical link."},
    };
    // The columns are not used in table order: the tip is c[3] and the value c[2]. The DHCP row
    // thus yields a Boolean with value 0, the other two rows one with value 1.
    for (const auto& c : kIpConfig)
        x += Node("Boolean", c[0]).Ns("Standard").Tip(c[3]).Disp(c[1]).Value(c[2]).OnOff().Render(1);

    // Component selection support.
    x += Node("Integer", "ComponentEnable_LockCalc")
             .Ns("Custom")
             .Vis("Invisible")
             .Index("ComponentSelector_Val")
             .ValueIndexed("0", "1")
             .ValueDefault("0")
             .Render(1);
    // Turns the selector into the enable state: index 0 gives the constant 1, index 1 goes through
    // to RangeEnable_Val, and any other index gives 0. The constant has no storage to write to,
    // which is why ComponentEnable_LockCalc returns 1 for the same index.
    x += Node("Integer", "ComponentEnable_ValConv")
             .Ns("Custom")
             .Vis("Invisible")
             .Index("ComponentSelector_Val")
             .ValueIndexed("0", "1")
             .PValueIndexed("1", "RangeEnable_Val")
             .ValueDefault("0")
             .Render(1);
    // Gives 1 for index 0 and 0 otherwise. It has the same table as ComponentEnable_LockCalc but
    // serves as an availability condition, so the two can change independently.
    x += Node("Integer", "IntensityFormats_AvailCalc")
             .Ns("Custom")
             .Vis("Invisible")
             .Index("ComponentSelector_Val")
             .ValueIndexed("0", "1")
             .ValueDefault("0")
             .Render(1);
    // Maps the selector index to the identifier shown to clients: index 0 gives 1 and index 1
    // gives 4. The index and the identifier are different numbers and must not be interchanged.
    x += Node("Integer", "ComponentIDValue_ValCalc")
             .Ns("Custom")
             .Vis("Invisible")
             .Index("ComponentSelector_Val")
             .ValueIndexed("0", "1")
             .ValueIndexed("1", "4")
             .ValueDefault("1")
             .Render(1);
    // Holds the selected index inside the description, with no register behind it. It starts at 0,
    // so a freshly loaded document shows component 0: enabled, locked, with identifier 1 and both
    // pixel formats available.
    x += Node("Integer", "ComponentSelector_Val")
             .Ns("Custom")
             .Vis("Invisible")
             .Value("0")
             .Min("0")
             .Max("1")
             .Render(1);

    // Attached to PayloadSize_Val only. A change of RangeEnable_Val marks the cached payload size
    // as stale, so the next read fetches it from the device.
    xml::RegOptions payload;
    payload.invalidators = {"RangeEnable_Val"};
    // From here on names are bound to offsets, four bytes each. The offsets are a contract with
    // the register map that the virtual camera serves, so a number changed here alone would make a
    // feature read or write the wrong register.
    x += xml::IntReg("Width_Val", "0x50000000", "4", "RW", port).Render(1);
    x += xml::IntReg("Height_Val", "0x50000004", "4", "RW", port).Render(1);
    x += xml::IntReg("AcquisitionFrameRate_Val", "0x50000008", "4", "RW", port).Render(1);
    x += xml::IntReg("PayloadSize_Val", "0x5000000C", "4", "RO", port, payload).Render(1);
    x += xml::IntReg("AcquisitionStart_Val", "0x50000010", "4", "WO", port).Render(1);
    x += xml::IntReg("AcquisitionStop_Val", "0x50000014", "4", "WO", port).Render(1);
    // From this point the registers no longer follow offset order; the end command of the
    // persistence pair is at 0x50000034 but comes after the logo commands. That is harmless
    // because features find registers by name.
    x += xml::IntReg("DeviceFeaturePersistenceStart_Val", "0x50000030", "4", "WO", port).Render(1);
    x += xml::IntReg("ChangeColor_Val", "0x50000044", "4", "WO", port).Render(1);
    x += xml::IntReg("StopBall_Val", "0x50000048", "4", "WO", port).Render(1);
    x += xml::IntReg("GoRight_Val", "0x5000004C", "4", "WO", port).Render(1);
    x += xml::IntReg("GoLeft_Val", "0x50000050", "4", "WO", port).Render(1);
    x += xml::IntReg("PlayBall_Val", "0x50000054", "4", "WO", port).Render(1);
    // Offsets are not contiguous: PlayBall_Val covers 0x50000054 to 0x50000057, and this one
    // starts at 0x5000005C. Take each offset from its own line instead of counting on from the
    // previous one.
    x += xml::IntReg("GoUp_Val", "0x5000005C", "4", "WO", port).Render(1);
    x += xml::IntReg("GoDown_Val", "0x50000060", "4", "WO", port).Render(1);
    x += xml::IntReg("DeviceFeaturePersistenceEnd_Val", "0x50000034", "4", "WO", port).Render(1);
    x += xml::IntReg("DeviceRegistersStreamingStart_Val", "0x50000038", "4", "WO", port).Render(1);
    x += xml::IntReg("DeviceRegistersStreamingEnd_Val", "0x5000003C", "4", "WO", port).Render(1);
    // Serves two purposes: it stores the enable state of component 1 and invalidates the payload
    // size. Renaming it means changing ComponentEnable_ValConv and the payload options too.
    x += xml::IntReg("RangeEnable_Val", "0x50000020", "4", "RW", port).Render(1);
    x += xml::IntReg("IntensityPixelFormat_Val", "0x50000024", "4", "RW", port).Render(1);
    x += xml::Close();
    return x;
}

} // namespace Kelva
} // namespace GenTLCore
