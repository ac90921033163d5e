/*
 * Turns chained Node calls into indented GenApi XML text and offers ready-made groups of nodes
 * that the module descriptions have in common. A Node gathers its fields and an ordered tail of
 * elements, and Render then writes the common fields in a fixed order, followed by the tail. Both
 * register kinds pass through one builder, which keeps their element order the same. A description
 * is plain concatenation: Open comes first, then the rendered nodes and groups, and Close last.
 * References between nodes are mere strings and are not checked here.
 */
#include "XmlWriter.h"

namespace GenTLCore
{
namespace Kelva
{
namespace xml
{

namespace
{

// A constant, so every description opened here carries the same product identifier; only the
// version identifier varies by call.
const char* const kProductGuid = "6F1D2C84-3B5A-4E97-A0C2-58D9E1B47F30";

// Replaces the three characters that would break element text. Quotes pass unchanged, so the
// result suits text between tags but not attribute values. Input must be raw: text that is already
// escaped would have its ampersands escaped a second time.
std::string Escape(const std::string& text)
{
    std::string out;
    // A lower bound only; the string grows further when a character expands into an entity.
    out.reserve(text.size());
    for (char c : text)
    {
        switch (c)
        {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void Element(std::string& out, const std::string& indent, const std::string& tag, const std::string& text)
{
    // Unset fields of a Node are empty strings, so this test is what leaves optional elements out.
    // It also means that a common element cannot be written with empty content.
    if (text.empty())
        return;
    out += indent + "<" + tag + ">" + Escape(text) + "</" + tag + ">\n";
}

} // namespace

// Indents by two blanks per level: depth 1 puts the node's own tags at column 2 and its elements
// at column 4. The node is not changed, so it can be rendered repeatedly.
std::string Node::Render(int depth) const
{
    const std::string indent(static_cast<size_t>(depth) * 2, ' ');
    const std::string inner = indent + "  ";
    // The type, name and namespace are written without escaping, so they must not contain quotes
    // or markup characters.
    std::string out = indent + "<" + type_ + " Name=\"" + name_ + "\"";
    if (!ns_.empty())
        out += " NameSpace=\"" + ns_ + "\"";
    out += ">\n";
    // The sequence of these calls is the element order the schema asks for. New common elements
    // have to be inserted at their schema position, not simply added at the end.
    Element(out, inner, "ToolTip", tip_);
    Element(out, inner, "Description", desc_);
    Element(out, inner, "DisplayName", display_);
    Element(out, inner, "Visibility", visibility_);
    Element(out, inner, "EventID", event_);
    Element(out, inner, "pIsImplemented", impl_);
    Element(out, inner, "pIsAvailable", avail_);
    Element(out, inner, "pIsLocked", locked_);
    Element(out, inner, "ImposedAccessMode", imposed_);
    for (const Item& item : tail_)
    {
        // An empty tag marks a child that Entry has already rendered. It goes out as it is,
        // because its tags would turn into plain text if escaped again. Entry renders at depth 1
        // whatever the parent's depth, which affects only the whitespace.
        if (item.tag.empty())
            out += item.text;
        else if (item.attr.empty())
            out += inner + "<" + item.tag + ">" + Escape(item.text) + "</" + item.tag + ">\n";
        else
            out += inner + "<" + item.tag + " " + item.attr + "=\"" + item.attrValue + "\">" +
                   Escape(item.text) + "</" + item.tag + ">\n";
    }
    out += indent + "</" + type_ + ">\n";
    return out;
}

namespace
{

// Shared builder for both register kinds. The El calls are written in call order, so the order of
// the statements here is the element order in the file.
Node Register(const char* type, const char* name, const char* address, const char* length, const char* access,
              const char* port, const RegOptions& options, bool integer)
{
    Node node(type, name);
    // The null test is required: Ns assigns the pointer to a std::string, which must not be given
    // null. The polling time below is guarded for the same reason.
    if (options.ns)
        node.Ns(options.ns);
    if (options.invisible)
        node.Vis("Invisible");
    node.El("Address", address).El("Length", length).El("AccessMode", access).El("pPort", port);
    if (options.noCache)
        node.El("Cachable", "NoCache");
    if (options.polling)
        node.El("PollingTime", options.polling);
    for (const char* invalidator : options.invalidators)
        node.El("pInvalidator", invalidator);
    if (integer)
    {
        // noSign wins over signedValue: when it is set, the sign choice has no effect.
        if (!options.noSign)
            node.El("Sign", options.signedValue ? "Signed" : "Unsigned");
        // GenApi's schema spells the element this way; a corrected spelling would not be
        // recognised.
        node.El("Endianess", "LittleEndian");
    }
    return node;
}

} // namespace

Node IntReg(const char* name, const char* address, const char* length, const char* access, const char* port,
            const RegOptions& options)
{
    return Register("IntReg", name, address, length, access, port, options, true);
}

// Default options give an invisible, unsigned register with no caching, polling or invalidator
// elements.
Node IntReg(const char* name, const char* address, const char* length, const char* access, const char* port)
{
    return IntReg(name, address, length, access, port, RegOptions());
}

Node StringReg(const char* name, const char* address, const char* length, const char* access,
               const char* port, const RegOptions& options)
{
    return Register("StringReg", name, address, length, access, port, options, false);
}

Node StringReg(const char* name, const char* address, const char* length, const char* access,
               const char* port)
{
    return StringReg(name, address, length, access, port, RegOptions());
}

// The root tag has to be the very first text, since the branding test looks for it at position 0.
// The version attributes 0, 1 and 0 must match the numbers the branding reports, and the GUID is
// inserted unescaped.
std::string Open(const char* versionGuid)
{
    return std::string("<RegisterDescription\n"
                       "  xmlns=\"http://www.genicam.org/GenApi/Version_1_1\"\n"
                       "  xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
                       "  xsi:schemaLocation=\"http://www.genicam.org/GenApi/Version_1_1 "
                       "http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd\"\n"
                       "  ModelName=\"Quorvantiq_GenTL_GEV_Producer\"\n"
                       "  VendorName=\"Quorvantiq\"\n"
                       "  ToolTip=\"GigE Vision GenTL Producer for Quorvantiq devices\"\n"
                       "  StandardNameSpace=\"None\"\n"
                       "  SchemaMajorVersion=\"1\"\n"
                       "  SchemaMinorVersion=\"1\"\n"
                       "  SchemaSubMinorVersion=\"0\"\n"
                       "  MajorVersion=\"0\"\n"
                       "  MinorVersion=\"1\"\n"
                       "  SubMinorVersion=\"0\"\n"
                       "  ProductGuid=\"") +
           kProductGuid + "\"\n  VersionGuid=\"" + versionGuid + "\">\n";
}

std::string Close()
{
    return "</RegisterDescription>\n";
}

// The node's value 0 selects the entry because the entry carries the value 0 too. The entry is
// added first so that it precedes the Value element in the output.
Node TransportType(const char* name, const char* toolTip, const char* display)
{
    Node type("Enumeration", name);
    type.Ns("Standard")
        .Tip(toolTip)
        .Disp(display)
        .Vis("Expert")
        .Access("RO")
        .Entry(Node("EnumEntry", "GigEVision")
                   .Ns("Standard")
                   .Tip("Video Streaming and Device Control Over Ethernet Standard")
                   .Disp("Video Streaming and Device Control Over Ethernet Standard")
                   .Value("0"))
        .Value("0");
    return type;
}

Node Root(const std::vector<const char*>& members)
{
    Node root("Category", "Root");
    root.Ns("Standard").Vis("Beginner");
    for (const char* member : members)
        root.Feature(member);
    return root;
}

std::string CommonNodes(const char* port)
{
    std::string out;
    // Pairs of command name and register address, four bytes apart to match the register length
    // used below.
    static const char* const kCommands[][2] = {
        {"DeviceFeaturePersistenceStart", "0x0E000000"},
        {"DeviceFeaturePersistenceEnd", "0x0E000004"},
        {"DeviceRegistersStreamingStart", "0x0E000008"},
        {"DeviceRegistersStreamingEnd", "0x0E00000C"},
    };
    for (const auto& command : kCommands)
    {
        // The register name is derived here and again in the second loop; both must use the same
        // suffix or the commands point at nothing.
        const std::string value = std::string(command[0]) + "_Val";
        out += Node("Command", command[0])
                   .Ns("Standard")
                   .Vis("Invisible")
                   .Access("WO")
                   .PValue(value.c_str())
                   .CommandValue()
                   .Render(1);
    }
    out += IntReg("MagicReadZero_Val", "0x0F000000", "4", "RO", port).Render(1);
    for (const auto& command : kCommands)
    {
        const std::string value = std::string(command[0]) + "_Val";
        out += IntReg(value.c_str(), command[1], "4", "WO", port).Render(1);
    }
    return out;
}

// Builds the four helper nodes of one list. With "Interface", "NRINTS" and a count of 3, the
// existence node gives 1, the maximum gives 2, and a selection counts as valid up to 2. The caller
// must define the count register, the selector register and MagicReadZero_Val itself.
std::string SelectorSupport(const char* kind, const char* variable, const char* countNode)
{
    const std::string k(kind);
    const std::string any = "Any" + k + "Exists_Calc";
    const std::string maxCalc = k + "Selector_MaxCalc";
    const std::string valid = "Selected" + k + "Valid_Calc";
    const std::string disp = k + "Selector_ValDisp";
    const std::string selector = k + "Selector_Val";
    const std::string v(variable);
    const std::string exists = v + " > 0";
    const std::string last = v + " - 1";
    std::string out;
    out += Node("IntSwissKnife", any.c_str())
               .Ns("Custom")
               .Vis("Invisible")
               .Var(variable, countNode)
               .Formula(exists.c_str())
               .Render(1);
    out += Node("IntSwissKnife", maxCalc.c_str())
               .Ns("Custom")
               .Vis("Invisible")
               .Var(variable, countNode)
               .Formula(last.c_str())
               .Render(1);
    // The selection is taken from the ValDisp node and not from the selector register, because
    // SELECTED is an input of the expression even when the list is empty.
    out += Node("IntSwissKnife", valid.c_str())
               .Ns("Custom")
               .Vis("Invisible")
               .Var("ANY_EXISTS", any.c_str())
               .Var("SELECTED", disp.c_str())
               .Var("MAX", maxCalc.c_str())
               .Formula("ANY_EXISTS && (SELECTED<=MAX)")
               .Render(1);
    // Uses the existence result as an index: 0 leads to the zero register, and any other value
    // falls through to the selector register. This keeps the selector untouched while the list is
    // empty.
    out += Node("Integer", disp.c_str())
               .Ns("Custom")
               .Vis("Invisible")
               .Index(any.c_str())
               .PValueIndexed("0", "MagicReadZero_Val")
               .PValueDefault(selector.c_str())
               .Render(1);
    return out;
}

} // namespace xml
} // namespace Kelva
} // namespace GenTLCore
