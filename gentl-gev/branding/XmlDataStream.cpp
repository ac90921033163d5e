// The Data Stream module's description (every GigE Vision stream and every virtual one).
#include "XmlWriter.h"

namespace GenTLCore
{
namespace Kelva
{

using xml::Node;

// Builds the XML as one growing string: header, categories, feature nodes, common nodes,
// registers, closing tag. A feature holds no address; its PValue names a register node, the
// feature's name plus _Val, and that register gives address, length and access. The links are
// plain strings that nothing here checks, so a renamed node has to be changed in its category, its
// feature and its register alike. Any edit also changes the digest that BuildTexts computes, but
// not the file name, which is a separate constant.
std::string BuildXmlFileDatastream()
{
    // Port that the register nodes below are given for their reads and writes; the Port node
    // further down must carry exactly this name.
    const char* port = "StreamPort";
    // Register handed to Locked() by settings that are fixed while acquisition runs, such as the
    // buffer handling mode. A GenICam lock makes a feature read-only while the register is
    // non-zero.
    const char* active = "StreamAcquisitionActive_Val";
    std::string x = xml::Open("2E7C5A19-D4B6-4F83-9A07-C61B8E3F5D92");
    // Top level of the feature tree. qvPacketSizeNegotiation is absent because GevParameters lists
    // it as a feature, which nests that category one level deeper.
    x += xml::Root({"StreamInformation", "BufferHandlingControl", "StreamEngineControl", "GevParameters"})
             .Render(1);
    x += Node("Category", "StreamInformation")
             .Ns("Standard")
             .Tip("Category that contains all Stream Information features of the Data Stream module.")
             .Disp("Stream Information")
             .Vis("Beginner")
             .Feature("StreamID")
             .Feature("StreamType")
             .Render(1);
    x += Node("Category", "BufferHandlingControl")
             .Ns("Standard")
             .Tip("Contains all features of the Data Stream module that control the used buffers.")
             .Disp("Buffer Handling Control")
             .Vis("Beginner")
             .Feature("StreamAnnouncedBufferCount")
             .Feature("StreamBufferHandlingMode")
             .Feature("StreamAnnounceBufferMinimum")
             .Feature("PayloadSize")
             .Render(1);
    x += Node("Category", "StreamEngineControl")
             .Ns("Custom")
             .Tip("Contains all features for detailed control of the streaming engine.")
             .Disp("Stream Engine Control")
             .Vis("Guru")
             .Feature("StreamThreadSchedulingPolicy")
             .Feature("StreamThreadPriority")
             .Feature("StreamThreadApplyPriority")
             .Feature("StreamAuxiliaryBufferCount")
             .Render(1);
    {
        // The setters change the node in place, and the loop relies on this: the results of
        // Feature() are dropped, yet the final Render() still includes all nine entries.
        Node c("Category", "GevParameters");
        c.Ns("Custom").Tip("GEV specific configuration parameters.").Disp("GEV Parameters").Vis("Beginner");
        for (const char* f : {"qvPacketResendEnabled", "qvFilterDriverEnabled", "qvImageTimeout",
                              "qvPacketSizeNegotiation", "qvStreamChannelTimeout", "qvMaxPacketResendCount",
                              "qvOutOfOrderPackets", "qvMulticastIp", "qvStreamChannelHostPort"})
            c.Feature(f);
        x += c.Render(1);
    }
    x += Node("Category", "qvPacketSizeNegotiation")
             .Ns("Custom")
             .Tip("Category that contains all the features related to the optimal packet size negotiation "
                  "functionality.")
             .Disp("Packet Size Negotiation")
             .Feature("qvFindMaxPacketSize")
             .Feature("qvPacketSizeMinimun")
             .Feature("qvPacketSizeMaximum")
             .Feature("qvPacketSizeIncrement")
             .Render(1);

    // With two arguments, Tip takes a short text first and a longer description second; nodes with
    // one argument give the short text alone.
    x += Node("String", "StreamID")
             .Ns("Standard")
             .Tip("Device unique ID for the data stream, e.",
                  "Device unique ID for the data stream, e.g. a GUID.")
             .Disp("Stream ID")
             .Vis("Expert")
             .Access("RO")
             .PValue("StreamID_Val")
             .Render(1);
    x += xml::TransportType("StreamType", "Transport layer type of the Data Stream.", "Stream Type").Render(1);
    // Changes as the consumer announces or revokes buffers, not by a write to this feature, so its
    // register below is polled and not cached.
    x += Node("Integer", "StreamAnnouncedBufferCount")
             .Ns("Standard")
             .Tip("Number of announced (known) buffers on this stream.",
                  "Number of announced (known) buffers on this stream. This value is volatile. It may change "
                  "if "
                  "additional buffers are announced and/or buffers are revoked by the GenTL Consumer.")
             .Disp("Stream Announced Buffer Count")
             .Vis("Expert")
             .Access("RO")
             .PValue("StreamAnnouncedBufferCount_Val")
             .Render(1);
    // The entry values 0, 1 and 2 are what the 4-byte register holds: choosing NewestOnly writes 2
    // to StreamBufferHandlingMode_Val. They are a contract with the code behind the port, so
    // renumbering an entry changes the mode a client selects.
    x +=
        Node("Enumeration", "StreamBufferHandlingMode")
            .Ns("Standard")
            .Tip("Available buffer handling modes of this Data Stream.")
            .Disp("Stream Buffer Handling Mode")
            .Vis("Beginner")
            .Locked(active)
            .Streamable()
            .Entry(Node("EnumEntry", "OldestFirst")
                       .Ns("Standard")
                       .Tip("The application always gets the acquired buffers first-in first-out (oldest "
                            "first), no "
                            "buffers are overwriten.",
                            "The application always gets the acquired buffers first-in first-out (oldest "
                            "first), no "
                            "buffers are overwriten. When a new data is acquired and there are no queued "
                            "buffers, the "
                            "data is dropped.")
                       .Disp("Oldest First")
                       .Value("0"))
            .Entry(
                Node("EnumEntry", "OldestFirstOverwrite")
                    .Ns("Standard")
                    .Tip(
                        "The application always gets the acquired buffers first-in first-out (oldest first), "
                        "while oldest buffers might be overwrittedn by new data.",
                        "The application always gets the acquired buffers first-in first-out (oldest first). "
                        "When a new data is acquired and there are no queued buffers, the new data will "
                        "overwrite "
                        "the oldest buffer in the output queue.")
                    .Disp("Oldest First Overwrite")
                    .Value("1"))
            .Entry(Node("EnumEntry", "NewestOnly")
                       .Ns("Standard")
                       .Tip("The application always gets the the newest acquired buffer.",
                            "The application always gets the the newest buffer. Whenever a new buffer is "
                            "acquired, "
                            "the previous not yet delivered one(s) are discared and internally requeued.")
                       .Disp("Newest Only")
                       .Value("2"))
            .PValue("StreamBufferHandlingMode_Val")
            .Render(1);
    x += Node("Integer", "StreamAnnounceBufferMinimum")
             .Ns("Standard")
             .Tip("Minimal number of buffers to announce to enable selected buffer handling mode.")
             .Disp("Stream Announce Buffer Minimum")
             .Vis("Expert")
             .Access("RO")
             .PValue("StreamAnnounceBufferMinimum_Val")
             .Render(1);
    // Avail ties the feature to ModifiesPayload_Val: while that register reads 0 the feature is
    // unavailable, and a client takes the payload size from the remote device, as the GenTL
    // standard lays down.
    x += Node("Integer", "PayloadSize")
             .Ns("Standard")
             .Tip("Size of the expected data in bytes.",
                  "Size of the expected data in bytes. Note that this feature \"overwrites\" the PayloadSize "
                  "of the "
                  "remote device, see corresponding sections of the GenICam GenTL standard")
             .Disp("Payload Size")
             .Vis("Expert")
             .Avail("ModifiesPayload_Val")
             .Access("RO")
             .PValue("PayloadSize_Val")
             .Unit("Byte")
             .Render(1);
    // Impl makes the feature exist only where StreamThreadSchedulingPolicy_Impl is non-zero. The
    // value is the operating system's own number, so the same number may mean another policy on
    // another system.
    x += Node("Integer", "StreamThreadSchedulingPolicy")
             .Ns("Custom")
             .Tip("Scheduling policy of the stream handling thread.",
                  "Scheduling policy of the stream handling thread. Expressed as pure number expressing the "
                  "scheduling policy on given system.")
             .Disp("Stream Thread Scheduling Policy")
             .Vis("Guru")
             .Impl("StreamThreadSchedulingPolicy_Impl")
             .Streamable()
             .PValue("StreamThreadSchedulingPolicy_Val")
             .Repr("PureNumber")
             .Render(1);
    x += Node("Integer", "StreamThreadPriority")
             .Ns("Custom")
             .Tip("Priority of the stream handling thread.",
                  "Priority of the stream handling thread. Expressed as pure number expressing the priority "
                  "on given "
                  "system.")
             .Disp("Stream Thread Priority")
             .Vis("Guru")
             .Streamable()
             .PValue("StreamThreadPriority_Val")
             .Repr("PureNumber")
             .Render(1);
    // Second step of a two-step change: write policy and priority first, then run this command.
    // Their two registers list this command's register as an invalidator, so cached values are
    // dropped and the next read fetches the actual ones.
    x += Node("Command", "StreamThreadApplyPriority")
             .Ns("Custom")
             .Tip("Applies thread priority parameter(s).",
                  "Applies thread priority parameter(s) and triggers re-read of the actual values.")
             .Disp("Stream Thread Apply Priority")
             .Vis("Guru")
             .Access("WO")
             .PValue("StreamThreadApplyPriority_Val")
             .CommandValue()
             .Render(1);
    // The limits are literals in the XML: 0 to 20 inclusive, where 0 asks for no auxiliary
    // buffers. The 4-byte register itself could hold more, so the range comes from this node and
    // not from the register's size.
    x += Node("Integer", "StreamAuxiliaryBufferCount")
             .Ns("Custom")
             .Tip("Number of auxiliary buffers the acquisition engine will allocate to keep the stream going "
                  "when "
                  "not enough user buffers is available.",
                  "Number of auxiliary buffers the acquisition engine will allocate to keep the stream going "
                  "when no "
                  "user buffers are available.")
             .Disp("Stream Auxiliary Buffer Count")
             .Vis("Guru")
             .Locked(active)
             .Streamable()
             .PValue("StreamAuxiliaryBufferCount_Val")
             .Min("0")
             .Max("20")
             .Render(1);
    // Named by a literal, not by the variable `port`; the two have to stay equal, or the registers
    // would refer to a port that does not exist.
    x += Node("Port", "StreamPort")
             .Ns("Standard")
             .Tip("The GenICam port through which the Data Stream module is accessed.")
             .Vis("Invisible")
             .Render(1);

    // Has no lock, so it can be switched while acquisition runs, unlike the filter driver setting
    // after it.
    x += Node("Boolean", "qvPacketResendEnabled")
             .Ns("Custom")
             .Tip("Enable GEV packet resend functionality.")
             .Disp("Packet Resend Enabled")
             .Vis("Beginner")
             .Streamable()
             .PValue("qvPacketResendEnabled_Val")
             .OnOff()
             .Render(1);
    x += Node("Boolean", "qvFilterDriverEnabled")
             .Ns("Custom")
             .Tip("Enable filter driver.")
             .Disp("Filter Driver Enabled")
             .Vis("Beginner")
             .Locked(active)
             .Streamable()
             .PValue("qvFilterDriverEnabled_Val")
             .OnOff()
             .Render(1);
    // Exists for a client only while debReg_Val reads non-zero, since Impl points at that
    // register.
    x += Node("Integer", "qvImageTimeout")
             .Ns("Custom")
             .Tip("Image grab timeout.")
             .Disp("Image Timeout")
             .Vis("Expert")
             .Impl("debReg_Val")
             .PValue("qvImageTimeout_Val")
             .Render(1);
    // Negotiation uses the minimum, maximum and increment features of the same category, so those
    // have to be set before the command is executed.
    x += Node("Command", "qvFindMaxPacketSize")
             .Ns("Custom")
             .Tip("Negotiates the maximum packet size for streaming.",
                  "Negotiates the maximum packet size for streaming. ")
             .Disp("Find Max Packet Size")
             .Locked(active)
             .PValue("qvFindMaxPacketSize_Val")
             .CommandValue()
             .Render(1);
    // A row describes an integer feature that differs from its neighbours only in strings and in
    // the lock, so one loop can replace eight near-identical chains.
    struct Plain
    {
        const char* name;
        const char* display;
        // Null skips the Vis() call in the loop below.
        const char* visibility;
        const char* value;
        // True for the negotiation limits, the multicast address and the host port; false for the
        // channel timeout, the resend count and the out-of-order count, which stay writable during
        // acquisition.
        bool locked;
        const char* tip;
    };
    static const Plain kIntegers[] = {
        {"qvPacketSizeMinimun", "Packet Size Minimum", nullptr, "qvPacketSizeMinimun_Val", true,
         "Lower limit for optimal packet size negotiation."},
        {"qvPacketSizeMaximum", "Packet Size Maximum", nullptr, "qvPacketSizeMaximum_Val", true,
         "Upper limit for optimal packet size negotiation."},
        {"qvPacketSizeIncrement", "Packet Size Increment", nullptr, "qvPacketSizeIncrement_Val", true,
         "Increment used for optimal packet size negotiation."},
        {"qvStreamChannelTimeout", "Stream Channel Timeout", "Beginner", "qvStreamChannelTimeout_Val", false,
         "Stream channel packet timeout."},
        {"qvMaxPacketResendCount", "Max Packet Resend Count", "Expert", "qvMaxPacketResendCount_Val", false,
         "Stream channel packet resend max packet count."},
        {"qvOutOfOrderPackets", "Out Of Order Packets", "Expert", "qvOutOfOrderPackets_Val", false,
         "Number of packets taken into account before sending packet resend requests."},
        {"qvMulticastIp", "Multicast Ip", "Expert", "qvMulticastIp_Val", true,
         "Multicast ip address of the stream channel."},
        {"qvStreamChannelHostPort", "Stream Channel Host Port", "Expert", "qvStreamChannelHostPort_Val", true,
         "Stream channel host port. 0 is auto setup."},
    };
    for (const Plain& p : kIntegers)
    {
        Node n("Integer", p.name);
        n.Ns("Custom").Tip(p.tip).Disp(p.display).PValue(p.value);
        if (p.visibility)
            n.Vis(p.visibility);
        if (p.locked)
            n.Locked(active);
        x += n.Render(1);
    }
    x += xml::CommonNodes(port);

    // Option sets shared by the register calls below. noCache is for values that change without a
    // write through this description, where a cached copy would go stale.
    xml::RegOptions noCache;
    noCache.noCache = true;
    // Copied after noCache is set, so polled registers are uncached as well. GenICam counts
    // polling time in milliseconds: 10000 is 10 seconds.
    xml::RegOptions polled = noCache;
    polled.polling = "10000";
    xml::RegOptions priority;
    // Signed, so that 0xFFFFFFFF reads as -1 instead of 4294967295 and negative values come
    // through.
    priority.signedValue = true;
    priority.invalidators = {"StreamThreadApplyPriority_Val"};
    xml::RegOptions visible;
    visible.invisible = false;

    // The arguments are name, address, length in bytes, access and port. StreamID takes 128 bytes
    // from address 0, and the integer registers take 4 bytes each.
    x += xml::StringReg("StreamID_Val", "0x0", "128", "RO", port).Render(1);
    // Integer addresses fall into groups that start at 0x10000000, 0x20000000 and 0x50000000. Gaps
    // are allowed: 0x50000008 is followed by 0x50000010. A new register needs an unused address
    // that the code behind the port also answers.
    x += xml::IntReg("StreamAnnouncedBufferCount_Val", "0x10000000", "4", "RO", port, polled).Render(1);
    x += xml::IntReg("StreamAnnounceBufferMinimum_Val", "0x10000004", "4", "RO", port).Render(1);
    x += xml::IntReg("StreamBufferHandlingMode_Val", "0x10000008", "4", "RW", port).Render(1);
    // Uncached because the lock of other features depends on it: a stale 0 would let a client try
    // to change the buffer mode during acquisition.
    x += xml::IntReg("StreamAcquisitionActive_Val", "0x1000000C", "4", "RO", port, noCache).Render(1);
    x += xml::IntReg("ModifiesPayload_Val", "0x10000010", "4", "RO", port).Render(1);
    x += xml::IntReg("PayloadSize_Val", "0x10000014", "4", "RO", port, noCache).Render(1);
    x += xml::IntReg("StreamThreadSchedulingPolicy_Impl", "0x20000000", "4", "RO", port).Render(1);
    x += xml::IntReg("StreamThreadSchedulingPolicy_Val", "0x20000004", "4", "RW", port, priority).Render(1);
    x += xml::IntReg("StreamThreadPriority_Val", "0x20000008", "4", "RW", port, priority).Render(1);
    x += xml::IntReg("StreamThreadApplyPriority_Val", "0x2000000C", "4", "WO", port).Render(1);
    x += xml::IntReg("StreamAuxiliaryBufferCount_Val", "0x20000010", "4", "RW", port).Render(1);
    x += xml::IntReg("qvPacketResendEnabled_Val", "0x50000004", "4", "RW", port).Render(1);
    x += xml::IntReg("qvFilterDriverEnabled_Val", "0x50000008", "4", "RW", port).Render(1);
    x += xml::IntReg("qvImageTimeout_Val", "0x50000010", "4", "RW", port).Render(1);
    x += xml::IntReg("qvFindMaxPacketSize_Val", "0x50000014", "4", "WO", port, visible).Render(1);
    x += xml::IntReg("qvPacketSizeMinimun_Val", "0x50000034", "4", "RW", port, visible).Render(1);
    x += xml::IntReg("qvPacketSizeMaximum_Val", "0x50000038", "4", "RW", port, visible).Render(1);
    x += xml::IntReg("qvPacketSizeIncrement_Val", "0x5000003C", "4", "RW", port, visible).Render(1);
    x += xml::IntReg("qvStreamChannelTimeout_Val", "0x50000020", "4", "RW", port, visible).Render(1);
    x += xml::IntReg("qvMaxPacketResendCount_Val", "0x50000024", "4", "RW", port, visible).Render(1);
    x += xml::IntReg("qvOutOfOrderPackets_Val", "0x50000028", "4", "RW", port, visible).Render(1);
    x += xml::IntReg("qvMulticastIp_Val", "0x5000002C", "4", "RW", port, visible).Render(1);
    x += xml::IntReg("qvStreamChannelHostPort_Val", "0x50000030", "4", "RW", port).Render(1);
    x += xml::IntReg("debReg_Val", "0x50000000", "4", "RO", port, visible).Render(1);
    // Must come last: it ends the document that Open() began, and nodes appended afterwards would
    // lie outside the root element.
    x += xml::Close();
    return x;
}

} // namespace Kelva
} // namespace GenTLCore
