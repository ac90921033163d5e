// A small writer for the producer's GenApi 1.1 module descriptions: one Node per element, the
// common elements kept in their schema order, the type-specific ones in the order they are added.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace GenTLCore
{
namespace Kelva
{
namespace xml
{

class Node
{
public:
    Node(const char* type, const char* name) : type_(type), name_(name) {}

    // Attributes and the common elements, written in the schema's order whatever the call order.
    Node& Ns(const char* ns) { return Set(ns_, ns); }
    Node& Tip(const char* toolTip, const char* description = nullptr)
    {
        tip_ = toolTip;
        desc_ = description ? description : toolTip;
        return *this;
    }
    Node& Disp(const char* name) { return Set(display_, name); }
    Node& Vis(const char* visibility) { return Set(visibility_, visibility); }
    Node& EventID(const char* id) { return Set(event_, id); }
    Node& Impl(const char* node) { return Set(impl_, node); }
    Node& Avail(const char* node) { return Set(avail_, node); }
    Node& Locked(const char* node) { return Set(locked_, node); }
    Node& Access(const char* mode) { return Set(imposed_, mode); }

    // Type-specific elements, written in call order.
    Node& El(const char* tag, const std::string& text) { return Add(tag, "", "", text); }
    Node& Streamable() { return El("Streamable", "Yes"); }
    Node& Feature(const char* node) { return El("pFeature", node); }
    Node& PValue(const char* node) { return El("pValue", node); }
    Node& Value(const char* value) { return El("Value", value); }
    Node& Min(const char* value) { return El("Min", value); }
    Node& Max(const char* value) { return El("Max", value); }
    Node& PMax(const char* node) { return El("pMax", node); }
    Node& Unit(const char* unit) { return El("Unit", unit); }
    Node& Repr(const char* representation) { return El("Representation", representation); }
    Node& Selected(const char* node) { return El("pSelected", node); }
    Node& OnOff() { return El("OnValue", "1").El("OffValue", "0"); }
    Node& CommandValue() { return El("CommandValue", "1"); }
    Node& Index(const char* node) { return El("pIndex", node); }
    Node& ValueIndexed(const char* index, const char* value)
    {
        return Add("ValueIndexed", "Index", index, value);
    }
    Node& PValueIndexed(const char* index, const char* node)
    {
        return Add("pValueIndexed", "Index", index, node);
    }
    Node& ValueDefault(const char* value) { return El("ValueDefault", value); }
    Node& PValueDefault(const char* node) { return El("pValueDefault", node); }
    Node& Var(const char* name, const char* node) { return Add("pVariable", "Name", name, node); }
    Node& Formula(const char* formula) { return El("Formula", formula); }
    Node& Entry(const Node& entry)
    {
        tail_.push_back({"", "", "", entry.Render(1)});
        return *this;
    }

    std::string Render(int depth = 0) const;

private:
    struct Item
    {
        std::string tag, attr, attrValue, text; // empty tag: pre-rendered child
    };

    Node& Set(std::string& field, const char* value)
    {
        field = value;
        return *this;
    }
    Node& Add(const char* tag, const char* attr, const char* attrValue, const std::string& text)
    {
        tail_.push_back({tag, attr, attrValue, text});
        return *this;
    }

    std::string type_, name_, ns_;
    std::string tip_, desc_, display_, visibility_, event_, impl_, avail_, locked_, imposed_;
    std::vector<Item> tail_;
};

// Registers of a module port: unsigned little-endian integers unless told otherwise.
Node IntReg(const char* name, const char* address, const char* length, const char* access, const char* port);
Node StringReg(const char* name, const char* address, const char* length, const char* access,
               const char* port);

// Adds a register's caching, polling and invalidators in schema order (after pPort).
struct RegOptions
{
    bool noCache = false;
    const char* polling = nullptr;
    std::vector<const char*> invalidators;
    bool signedValue = false;
    bool noSign = false;
    bool invisible = true;
    const char* ns = nullptr;
};
Node IntReg(const char* name, const char* address, const char* length, const char* access, const char* port,
            const RegOptions& options);
Node StringReg(const char* name, const char* address, const char* length, const char* access,
               const char* port, const RegOptions& options);

// The read-only enumeration of a module's transport layer type: GigEVision, the only entry.
Node TransportType(const char* name, const char* toolTip, const char* display);

// The root element's opening tag with the given VersionGuid, and its closing tag.
std::string Open(const char* versionGuid);
std::string Close();

// The category Root listing the top categories.
Node Root(const std::vector<const char*>& members);

// MagicReadZero_Val and the four persistence/streaming commands with their registers.
std::string CommonNodes(const char* port);

// The selector pattern over a list: <Kind>Selector_ValDisp, Any<Kind>Exists_Calc,
// <Kind>Selector_MaxCalc, Selected<Kind>Valid_Calc.
std::string SelectorSupport(const char* kind, const char* variable, const char* countNode);

} // namespace xml

// The five descriptions, each built once per process.
std::string BuildXmlFileSystem();
std::string BuildXmlFileInterface();
std::string BuildXmlFileLocaldevice();
std::string BuildXmlFileDatastream();
std::string BuildXmlFileRemotedevice();

} // namespace Kelva
} // namespace GenTLCore
