// The Local Device module's description (every GigE Vision camera and every virtual one).
#include "XmlWriter.h"

namespace GenTLCore
{
namespace Kelva
{

using xml::Node;

// Builds the GenICam XML text of the Local Device module by appending one rendered node after
// another to a string and returning it. Categories come first and name the features, feature nodes
// follow and name the registers holding their values, and the register nodes near the end bind
// those names to offsets on the port. A client gets from root to category to feature to register
// by name alone, so a name changed in one place must change wherever it is quoted. Open has to be
// the first piece and Close the last for the document to be complete.
std::string BuildXmlFileLocaldevice()
{
    // Must equal the name of the Port node rendered further down. The registers below are tied to
    // it, and a different spelling would leave them with no port to go through.
    const char* port = "DevicePort";
    std::string x = xml::Open("9D2F6B53-E708-4C1A-8B4E-1F6A3D95C027");
    // Only these four categories hang directly off the root. A new category that is neither listed
    // here nor a member of another one would not appear in a client's feature tree.
    x += xml::Root({"DeviceInformation", "StreamEnumeration", "DeviceEventsEngineControl", "GevParameters"})
             .Render(1);
    {
        Node c("Category", "DeviceInformation");
        c.Ns("Standard")
            .Tip("Category that contains all Device Information features of the Device module.")
            .Disp("Device Information")
            .Vis("Beginner");
        // The first seven names are the String features made from kStrings; DeviceType and
        // DeviceAccessStatus are built separately. The return value of Feature is dropped, so the
        // call has to change c in place for Render to see the members.
        for (const char* f :
             {"DeviceID", "DeviceSerialNumber", "DeviceUserID", "DeviceVendorName", "DeviceModelName",
              "DeviceVersion", "DeviceManufacturerInfo", "DeviceType", "DeviceAccessStatus"})
            c.Feature(f);
        x += c.Render(1);
    }
    x += Node("Category", "StreamEnumeration")
             .Ns("Standard")
             .Tip("Category that contains all Stream Enumeration features of the Device module.")
             .Disp("Stream Enumeration")
             .Vis("Beginner")
             .Feature("StreamSelector")
             .Feature("StreamID")
             .Render(1);
    // The whole category depends on DeviceEventEngineControl_Impl: when that register reads 0, the
    // category counts as not implemented.
    x += Node("Category", "DeviceEventsEngineControl")
             .Ns("Custom")
             .Tip("Contains all features for detailed control of the device events engine.")
             .Disp("Device Events Engine Control")
             .Vis("Guru")
             .Impl("DeviceEventEngineControl_Impl")
             .Feature("DeviceEventsThreadSchedulingPolicy")
             .Feature("DeviceEventsThreadPriority")
             .Feature("DeviceEventsThreadApplyPriority")
             .Render(1);
    x += Node("Category", "GevParameters")
             .Ns("Custom")
             .Tip("GEV specific configuration parameters.")
             .Disp("GEV Parameters")
             .Vis("Beginner")
             .Feature("qvCcTimeout")
             .Feature("qvCcRetryCount")
             .Feature("qvCcHostPort")
             .Feature("qvCcHeartbeatRate")
             .Render(1);

    // One row of kStrings. Rows are filled by position and all six fields are const char*, so two
    // swapped entries still compile and show up only as wrong XML.
    struct Text
    {
        const char* name;
        const char* display;
        const char* visibility;
        // Name of the StringReg that supplies the text, not the text itself: DeviceID points to
        // DeviceID_Val, which starts at offset 0x0.
        const char* value;
        // Name of the register that decides whether the feature is available, or nullptr for no
        // condition.
        const char* avail;
        const char* tip;
    };
    static const Text kStrings[] = {
        {"DeviceID", "Device ID ", "Expert", "DeviceID_Val", nullptr,
         "Interface-wide unique identifier of this device."},
        {"DeviceSerialNumber", "Device Serial Number", "Expert", "DeviceSerialNumber_Val", nullptr,
         "Serial number of the remote device."},
        {"DeviceUserID", "Device User ID", "Expert", "DeviceUserID_Val", "DeviceUserID_Avail",
         "User-programmable device identifier of the remote device."},
        {"DeviceVendorName", "Device Vendor Name  ", "Beginner", "DeviceVendorName_Val", nullptr,
         "Name of the remote device vendor."},
        {"DeviceModelName", "Device Model Name", "Beginner", "DeviceModelName_Val", nullptr,
         "Name of the remote device model."},
        {"DeviceVersion", "Device Version", "Beginner", "DeviceVersion_Val", nullptr,
         "Name of the version of the remote device model."},
        {"DeviceManufacturerInfo", "Device Manufacturer Info", "Beginner", "DeviceManufacturerInfo_Val",
         nullptr, "Manufacturer information about the remote device."},
    };
    for (const Text& t : kStrings)
    {
        Node s("String", t.name);
        s.Ns("Standard").Tip(t.tip).Disp(t.display).Vis(t.visibility).Access("RO").PValue(t.value);
        // Only DeviceUserID passes this test. If DeviceUserID_Avail reads 0, the user ID is
        // unavailable while the other six strings are unaffected.
        if (t.avail)
            s.Avail(t.avail);
        x += s.Render(1);
    }
    x += xml::TransportType("DeviceType", "Transport layer type of the device.", "Device Type").Render(1);
    // Entry values are compared with the number in DeviceAccessStatus_Val: 5 reads as
    // OpenReadWrite and 6 as OpenReadOnly. A number without an entry has no symbolic name to show.
    x += Node("Enumeration", "DeviceAccessStatus")
             .Ns("Standard")
             .Tip("Gets the access status the GenTL Producer has on the device:.",
                  "Gets the access status the GenTL Producer has on the device:")
             .Disp("Device Access Status")
             .Vis("Expert")
             .Access("RO")
             .Entry(Node("EnumEntry", "Unknown")
                        .Ns("Standard")
                        .Tip("Unknown status.", "Unknown status")
                        .Disp("Unknown")
                        .Value("0"))
             .Entry(Node("EnumEntry", "OpenReadWrite")
                        .Ns("Standard")
                        .Tip("The device is open by this GenTL Producer with RW access.",
                             "The device is open by this GenTL Producer with RW access")
                        .Disp("Open Read Write")
                        .Value("5"))
             .Entry(Node("EnumEntry", "OpenReadOnly")
                        .Ns("Standard")
                        .Tip("The device is open by this GenTL Producer with ROaccess.",
                             "The device is open by this GenTL Producer with RO access")
                        .Disp("Open Read Only")
                        .Value("6"))
             .PValue("DeviceAccessStatus_Val")
             .Render(1);
    // The upper limit comes from a node and not from a fixed number, so it can follow the device.
    // Selected tells clients that StreamID depends on the index; refreshing the cached ID is a
    // separate matter, handled by onSelector.
    x += Node("Integer", "StreamSelector")
             .Ns("Standard")
             .Tip("Selector for the different stream channels.")
             .Disp("Stream Selector")
             .Vis("Beginner")
             .Avail("AnyStreamExists_Calc")
             .PValue("StreamSelector_Val")
             .Min("0")
             .PMax("StreamSelector_MaxCalc")
             .Selected("StreamID")
             .Render(1);
    x += Node("String", "StreamID")
             .Ns("Standard")
             .Tip("Device unique ID for the stream, e.", "Device unique ID for the stream, e.g. a GUID.")
             .Disp("Stream ID")
             .Vis("Beginner")
             .Avail("SelectedStreamValid_Calc")
             .Access("RO")
             .PValue("StreamID_Val")
             .Render(1);
    // Has a stricter condition than the rest of its category, because
    // EventsAndSchedPolicy_ImplCalc must be nonzero. The priority and the apply command ask only
    // for the events engine.
    x += Node("Integer", "DeviceEventsThreadSchedulingPolicy")
             .Ns("Custom")
             .Tip("Scheduling policy of the device events handling thread.",
                  "Scheduling policy of the device events handling thread. Expressed as pure number "
                  "expressing the "
                  "scheduling policy on given system.")
             .Disp("Device Events Thread Scheduling Policy")
             .Vis("Guru")
             .Impl("EventsAndSchedPolicy_ImplCalc")
             .Streamable()
             .PValue("DeviceEventsThreadSchedulingPolicy_Val")
             .Repr("PureNumber")
             .Render(1);
    x += Node("Integer", "DeviceEventsThreadPriority")
             .Ns("Custom")
             .Tip("Priority of the device events handling thread.",
                  "Priority of the device events handling thread. Expressed as pure number expressing the "
                  "priority "
                  "on given system.")
             .Disp("Device Events Thread Priority")
             .Vis("Guru")
             .Impl("DeviceEventEngineControl_Impl")
             .Streamable()
             .PValue("DeviceEventsThreadPriority_Val")
             .Repr("PureNumber")
             .Render(1);
    // Executing the command writes to DeviceEventsThreadApplyPriority_Val, which invalidates both
    // thread settings. A client therefore sets policy and priority first, executes this, and then
    // reads back fresh values from the device.
    x += Node("Command", "DeviceEventsThreadApplyPriority")
             .Ns("Custom")
             .Tip("Applies thread priority parameter(s).",
                  "Applies thread priority parameter(s) and triggers re-read of the actual values.")
             .Disp("Device Events Thread Apply Priority")
             .Vis("Guru")
             .Impl("DeviceEventEngineControl_Impl")
             .Access("WO")
             .PValue("DeviceEventsThreadApplyPriority_Val")
             .CommandValue()
             .Render(1);
    x += Node("Port", "DevicePort")
             .Ns("Standard")
             .Tip("The GenICam port through which the Device module is accessed.")
             .Vis("Invisible")
             .Render(1);

    // Control-channel parameters; qvCcTimeout carries no namespace attribute.
    x += Node("Integer", "qvCcTimeout")
             .Tip("GEV control channel packet timeout.")
             .Disp("Packet Timeout")
             .Vis("Expert")
             .Avail("qvDebReg_Val")
             .PValue("qvCcTimeout_Val")
             .Render(1);
    // Like the other three qvCc features, available only while qvDebReg_Val is nonzero. That
    // register is declared read-only, so a client cannot switch it through this description.
    x += Node("Integer", "qvCcRetryCount")
             .Ns("Custom")
             .Tip("GEV control channel retry count.")
             .Disp("Retry Count")
             .Vis("Expert")
             .Avail("qvDebReg_Val")
             .PValue("qvCcRetryCount_Val")
             .Render(1);
    x += Node("Integer", "qvCcHeartbeatRate")
             .Ns("Custom")
             .Tip("Rate at which the producer runs the heartbeat sequence.")
             .Disp("Heartbeat Rate")
             .Vis("Expert")
             .Avail("qvDebReg_Val")
             .PValue("qvCcHeartbeatRate_Val")
             .Unit("ms")
             .Render(1);
    x += Node("Integer", "qvCcHostPort")
             .Ns("Custom")
             .Tip("Control channel host port. 0 is auto setup.")
             .Disp("Control Channel Host Port.")
             .Vis("Expert")
             .Avail("qvDebReg_Val")
             .PValue("qvCcHostPort_Val")
             .Render(1);

    x += xml::SelectorSupport("Stream", "NRSTRMS", "NrStreams_Val");
    // Combines two registers into one condition, since Impl takes a single node name. With EVENTS
    // = 1 and SCHED_POLICY = 0 the formula gives 0, so the policy feature disappears while the
    // priority feature remains; only when both are nonzero does it give 1.
    x += Node("IntSwissKnife", "EventsAndSchedPolicy_ImplCalc")
             .Ns("Custom")
             .Vis("Invisible")
             .Var("EVENTS", "DeviceEventEngineControl_Impl")
             .Var("SCHED_POLICY", "DeviceEventsThreadSchedulingPolicy_Impl")
             .Formula("EVENTS && SCHED_POLICY")
             .Render(1);

    // An invalidator is a node whose change makes a cached value stale. NrStreams_Val invalidates
    // the selector and the selector invalidates the stream ID, so moving from stream 0 to stream 1
    // forces a new read of StreamID_Val instead of repeating the ID of stream 0.
    xml::RegOptions onCount;
    onCount.invalidators = {"NrStreams_Val"};
    xml::RegOptions onSelector;
    onSelector.invalidators = {"StreamSelector_Val"};
    // Shared by the policy and priority registers. Both are signed, so four bytes of 0xFF read as
    // -1 and not as 4294967295.
    xml::RegOptions priority;
    priority.signedValue = true;
    priority.invalidators = {"DeviceEventsThreadApplyPriority_Val"};
    // Used for the qvCc registers and qvDebReg_Val; the other registers keep the default of the
    // invisible flag.
    xml::RegOptions visible;
    visible.invisible = false;

    // The strings are packed end to end, so none can grow without moving what follows. DeviceID
    // takes 128 bytes from 0x0 and ends at 0x80, where the serial number starts; 64 bytes more
    // give 0xC0 for the user ID. The last string starts at 0x200 and ends at 0x280, the offset of
    // the access status.
    x += xml::StringReg("DeviceID_Val", "0x0", "128", "RO", port).Render(1);
    x += xml::StringReg("DeviceSerialNumber_Val", "0x80", "64", "RO", port).Render(1);
    x += xml::StringReg("DeviceUserID_Val", "0xC0", "64", "RO", port).Render(1);
    x += xml::StringReg("DeviceVendorName_Val", "0x100", "64", "RO", port).Render(1);
    x += xml::StringReg("DeviceModelName_Val", "0x140", "64", "RO", port).Render(1);
    x += xml::StringReg("DeviceVersion_Val", "0x180", "64", "RO", port).Render(1);
    x += xml::StringReg("DeviceManufacturerInfo_Val", "0x1C0", "64", "RO", port).Render(1);
    x += xml::StringReg("DeviceDisplayName_Val", "0x200", "128", "RO", port).Render(1);
    x += xml::IntReg("DeviceAccessStatus_Val", "0x280", "4", "RO", port).Render(1);
    x += xml::IntReg("DeviceUserID_Avail", "0x284", "4", "RO", port).Render(1);
    x += xml::IntReg("NrStreams_Val", "0x10000000", "4", "RO", port).Render(1);
    x += xml::IntReg("StreamSelector_Val", "0x10000004", "4", "RW", port, onCount).Render(1);
    x += xml::StringReg("StreamID_Val", "0x10000010", "128", "RO", port, onSelector).Render(1);
    x += xml::IntReg("DeviceEventEngineControl_Impl", "0x20000000", "4", "RO", port).Render(1);
    x += xml::IntReg("DeviceEventsThreadSchedulingPolicy_Impl", "0x20000004", "4", "RO", port).Render(1);
    x += xml::IntReg("DeviceEventsThreadSchedulingPolicy_Val", "0x20000008", "4", "RW", port, priority)
             .Render(1);
    x += xml::IntReg("DeviceEventsThreadPriority_Val", "0x2000000C", "4", "RW", port, priority).Render(1);
    x += xml::IntReg("DeviceEventsThreadApplyPriority_Val", "0x20000010", "4", "WO", port).Render(1);
    // Returns finished text, so it is appended without Render, unlike its neighbours.
    x += xml::CommonNodes(port);
    x += xml::IntReg("qvCcTimeout_Val", "0x50000004", "4", "RW", port, visible).Render(1);
    x += xml::IntReg("qvCcRetryCount_Val", "0x50000008", "4", "RW", port, visible).Render(1);
    x += xml::IntReg("qvCcHeartbeatRate_Val", "0x5000000C", "4", "RW", port, visible).Render(1);
    x += xml::IntReg("qvCcHostPort_Val", "0x50000010", "4", "RW", port, visible).Render(1);
    // Stands last although it has the lowest offset of its block. References go by name, so the
    // order of the register nodes carries no meaning.
    x += xml::IntReg("qvDebReg_Val", "0x50000000", "4", "RO", port, visible).Render(1);
    x += xml::Close();
    return x;
}

} // namespace Kelva
} // namespace GenTLCore
