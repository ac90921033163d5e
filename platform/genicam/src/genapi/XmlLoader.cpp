// Turns GenApi XML into NodeDescs: groups are flattened, enumeration entries and structure
// entries become nodes of their own.
#include "Description.h"

#include <GCBase/GCException.h>

#include <pugixml.hpp>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

namespace GENAPI_NAMESPACE
{
namespace detail
{
namespace
{

// Description files above this size inside a zip are refused (a guard against zip bombs).
constexpr zip_uint64_t kMaxUnzippedSize = 256u * 1024u * 1024u;

// pugixml does not resolve namespaces and leaves the prefix in the name. Cutting at the last colon
// turns "ga:Integer" into "Integer", so descriptions work with or without a prefix.
std::string LocalName(const char* qualified)
{
    const char* colon = std::strrchr(qualified, ':');
    return colon ? std::string(colon + 1) : std::string(qualified);
}

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    // The cast is needed because isspace is undefined for negative char values, which UTF-8 bytes
    // can be. For a text of blanks alone, b reaches e and the result is empty.
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

Prop MakeProp(const pugi::xml_node& element)
{
    Prop p;
    p.name = LocalName(element.name());
    // Texts of descriptions keep their blanks; everything else is trimmed.
    std::string text = element.text().get();
    p.value = (p.name == "Description" || p.name == "ToolTip" || p.name == "DisplayName") ? text : Trim(text);
    // Attribute names lose their prefix as element names do; their values are kept untrimmed.
    for (const pugi::xml_attribute& a : element.attributes())
        p.attrs.emplace_back(LocalName(a.name()), a.value());
    return p;
}

// Copies the type and naming attributes but no child elements. A missing attribute reads as an
// empty string in pugixml, so an absent name shows up later as the empty name that Push rejects.
NodeDesc StartDesc(const pugi::xml_node& element, const std::string& type)
{
    NodeDesc desc;
    desc.type = type;
    desc.name = element.attribute("Name").value();
    desc.nameSpace = element.attribute("NameSpace").value();
    return desc;
}

// Walks the XML tree and appends the nodes it finds to a Description that it does not own. Both
// kinds of element, plain nodes and StructRegs, end in Push, which keeps the node list and the
// name index in step.
class Builder
{
public:
    explicit Builder(Description& d) : m_d(d) {}

    void AddChildren(const pugi::xml_node& parent)
    {
        for (const pugi::xml_node& element : parent.children())
        {
            // Comments and stray text are children too in pugixml, so anything but an element is
            // passed over.
            if (element.type() != pugi::node_element)
                continue;
            std::string type = LocalName(element.name());
            // A group leaves no trace of its own: its children are added as if they stood directly
            // in the parent, at any depth.
            if (type == "Group")
            {
                AddChildren(element);
            }
            else if (type == "StructReg")
            {
                AddStructReg(element);
            }
            else
            {
                AddNode(element, type);
            }
        }
    }

private:
    // Single entry point for new nodes. A name must be present and unique in the whole
    // description, generated names included.
    void Push(NodeDesc desc, const pugi::xml_node& element)
    {
        if (desc.name.empty())
            throw RUNTIME_EXCEPTION("Description error: <%s> at byte %lld has no Name", desc.type.c_str(),
                                    static_cast<long long>(element.offset_debug()));
        if (m_d.index.count(desc.name))
            throw RUNTIME_EXCEPTION("Description error: node '%s' is defined twice", desc.name.c_str());
        // The index stores the position the node is about to take, so this must run before
        // push_back, and also before desc is moved from.
        m_d.index.emplace(desc.name, m_d.nodes.size());
        m_d.nodes.push_back(std::move(desc));
    }

    void AddNode(const pugi::xml_node& element, const std::string& type)
    {
        NodeDesc desc = StartDesc(element, type);
        // Entries wait here until the enumeration itself has been pushed, so they follow their
        // owner in the node list.
        std::vector<std::pair<NodeDesc, pugi::xml_node>> entries;
        int inlineKnives = 0;
        for (const pugi::xml_node& child : element.children())
        {
            if (child.type() != pugi::node_element)
                continue;
            std::string childName = LocalName(child.name());
            if (childName == "Extension")
                continue;
            // The formula is pushed at once and so comes before its owner in the list. The second
            // unnamed formula of a node "Reg" is called "Reg_Address2".
            if (childName == "IntSwissKnife")
            {
                desc.props.push_back(
                    Prop{"pAddress",
                         AddInlineKnife(child, desc.name + "_Address" + std::to_string(++inlineKnives)),
                         {}});
                continue;
            }
            if (type == "Enumeration" && childName == "EnumEntry")
            {
                NodeDesc entry = StartDesc(child, "EnumEntry");
                std::string symbolic = entry.name;
                // Entry names need to be unique just within their enumeration, while node names
                // must be unique everywhere. The entry "Low" of "Gain" therefore becomes
                // "EnumEntry_Gain_Low".
                entry.name = "EnumEntry_" + desc.name + "_" + symbolic;
                bool hasSymbolic = false;
                for (const pugi::xml_node& e : child.children())
                {
                    if (e.type() != pugi::node_element || LocalName(e.name()) == "Extension")
                        continue;
                    entry.props.push_back(MakeProp(e));
                    if (entry.props.back().name == "Symbolic")
                        hasSymbolic = true;
                }
                // Renaming would lose the name the entry had in the XML, so it is kept as Symbolic
                // unless the entry states one itself.
                if (!hasSymbolic)
                    entry.props.push_back(Prop{"Symbolic", symbolic, {}});
                // The reference is recorded while entry still has its name; the next statement
                // moves the entry away.
                desc.props.push_back(Prop{"pEntry", entry.name, {}});
                entries.emplace_back(std::move(entry), child);
                continue;
            }
            desc.props.push_back(MakeProp(child));
        }
        Push(std::move(desc), element);
        for (auto& e : entries)
            Push(std::move(e.first), e.second);
    }

    // Each StructEntry is a masked integer register with the StructReg's common elements,
    // its own elements taking precedence. Entries of one register invalidate each other.
    // An address computed by an inline formula becomes a node of its own that the register
    // adds through pAddress.
    std::string AddInlineKnife(const pugi::xml_node& element, const std::string& name)
    {
        // A named formula keeps its name, so it can be looked up like any other node.
        NodeDesc knife = StartDesc(element, "IntSwissKnife");
        if (knife.name.empty())
            knife.name = name;
        for (const pugi::xml_node& e : element.children())
            if (e.type() == pugi::node_element && LocalName(e.name()) != "Extension")
                knife.props.push_back(MakeProp(e));
        // The name is copied first because Push takes the node by move. The caller needs it to
        // refer to the formula.
        std::string own = knife.name;
        Push(std::move(knife), element);
        return own;
    }

    // The register itself yields no node. Its elements are gathered first and then handed to the
    // entries, so an element placed after the entries in the XML still applies to all of them.
    void AddStructReg(const pugi::xml_node& element)
    {
        std::vector<Prop> common;
        std::vector<pugi::xml_node> entries;
        int inlineKnives = 0;
        for (const pugi::xml_node& child : element.children())
        {
            if (child.type() != pugi::node_element)
                continue;
            std::string childName = LocalName(child.name());
            if (childName == "StructEntry")
                entries.push_back(child);
            else if (childName == "IntSwissKnife")
            {
                std::string owner = element.child("StructEntry").attribute("Name").value();
                // The formula becomes one node, shared by the entries that have no pAddress of
                // their own.
                common.push_back(
                    Prop{"pAddress",
                         AddInlineKnife(child, owner + "_Address" + std::to_string(++inlineKnives)),
                         {}});
            }
            else if (childName != "Extension")
                common.push_back(MakeProp(child));
        }
        // All names are collected before the first entry is built, because each entry refers to
        // siblings that come after it as well.
        std::vector<std::string> names;
        for (const pugi::xml_node& e : entries)
            names.push_back(e.attribute("Name").value());
        for (const pugi::xml_node& e : entries)
        {
            NodeDesc desc = StartDesc(e, "StructEntry");
            std::vector<Prop> own;
            for (const pugi::xml_node& c : e.children())
                if (c.type() == pugi::node_element && LocalName(c.name()) != "Extension")
                    own.push_back(MakeProp(c));
            for (const Prop& p : common)
            {
                // Precedence goes by element name: a single element of the entry's own displaces
                // all common elements of that name. If the register has two pAddress elements and
                // the entry has one, just the entry's remains.
                bool overridden =
                    std::any_of(own.begin(), own.end(), [&](const Prop& o) { return o.name == p.name; });
                if (!overridden)
                    desc.props.push_back(p);
            }
            for (Prop& p : own)
                desc.props.push_back(std::move(p));
            // For entries A, B and C, A receives pInvalidator elements for B and C. An entry is
            // not made to invalidate itself.
            for (const std::string& sibling : names)
                if (sibling != desc.name && !sibling.empty())
                    desc.props.push_back(Prop{"pInvalidator", sibling, {}});
            Push(std::move(desc), e);
        }
    }

    Description& m_d;
};

// Archive members that are not the description: folders, resource forks and the metadata
// folder that some archivers add ("__MACOSX/", names starting with "._").
bool IsArchiveClutter(const std::string& name)
{
    // Zip archives list folders as members whose names end in a slash.
    if (name.empty() || name.back() == '/')
        return true;
    if (name.compare(0, 9, "__MACOSX/") == 0 || name.find("/__MACOSX/") != std::string::npos)
        return true;
    // The prefix is tested on the last path component, so "dir/._a.xml" is recognised as well as
    // "._a.xml".
    size_t slash = name.rfind('/');
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    return base.compare(0, 2, "._") == 0;
}

} // namespace

// Copies everything it needs into strings, so the result depends neither on the caller's buffer
// nor on the pugixml document, which is gone on return. Bad input throws; no partial description
// is returned.
Description ParseDescription(const char* data, size_t size)
{
    if (!data || size == 0)
        throw RUNTIME_EXCEPTION("Description error: no XML data");
    pugi::xml_document doc;
    pugi::xml_parse_result result = doc.load_buffer(data, size, pugi::parse_default, pugi::encoding_auto);
    if (!result)
        throw RUNTIME_EXCEPTION("Description error: XML does not parse: %s at byte %lld",
                                result.description(), static_cast<long long>(result.offset));
    // Only the local name of the root is compared, so a namespace prefix there does no harm.
    pugi::xml_node root = doc.document_element();
    if (!root || LocalName(root.name()) != "RegisterDescription")
        throw RUNTIME_EXCEPTION("Description error: the root element is not RegisterDescription");
    Description d;
    // Roughly one node per 150 bytes of XML; saves rehashing on large descriptions.
    d.index.reserve(size / 150 + 16);
    d.nodes.reserve(size / 150 + 16);
    for (const pugi::xml_attribute& a : root.attributes())
        d.rootAttrs.emplace_back(LocalName(a.name()), a.value());
    Builder(d).AddChildren(root);
    return d;
}

// Picks one member of the archive and returns its whole content, or throws. Nothing is written to
// disk.
std::string UnzipDescription(const void* data, size_t size)
{
    if (!data || size == 0)
        throw RUNTIME_EXCEPTION("Zipped description error: no data");
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It reads from the caller's memory, which must
    // stay valid until the archive is closed.
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
    if (!source)
    {
        // The message belongs to the error object, so it is copied before that object is
        // finalised.
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw RUNTIME_EXCEPTION("Zipped description error: %s", text.c_str());
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive)
    {
        // libzip takes over the source only when opening succeeds. After a failure it is still
        // ours to free; after a success, freeing it here would be a double free.
        zip_source_free(source);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw RUNTIME_EXCEPTION("Zipped description error: the zip does not open: %s", text.c_str());
    }
    zip_error_fini(&error);
    // Closes the archive on every later exit, including the throws below.
    std::unique_ptr<zip_t, int (*)(zip_t*)> guard(archive, zip_close);

    zip_int64_t count = zip_get_num_entries(archive, 0);
    zip_int64_t chosen = -1, firstMember = -1;
    // The first member ending in .xml wins, in upper or lower case, and ends the loop. Given
    // "readme.txt" and "Cam.XML", the second is chosen; without any .xml name, the first member
    // that is not clutter serves.
    for (zip_int64_t i = 0; i < count && chosen < 0; ++i)
    {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        if (!name || IsArchiveClutter(name))
            continue;
        if (firstMember < 0)
            firstMember = i;
        std::string lower(name);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".xml") == 0)
            chosen = i;
    }
    if (chosen < 0)
        chosen = firstMember;
    if (chosen < 0)
        throw RUNTIME_EXCEPTION("Zipped description error: the zip holds no file");

    zip_stat_t st;
    zip_stat_init(&st);
    // libzip may succeed without knowing the size, so the flag is tested before st.size is used.
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(chosen), 0, &st) != 0 ||
        !(st.valid & ZIP_STAT_SIZE))
        throw RUNTIME_EXCEPTION("Zipped description error: %s", zip_strerror(archive));
    // Must come before the string below is allocated with that size.
    if (st.size > kMaxUnzippedSize)
        throw RUNTIME_EXCEPTION("Zipped description error: the description is too large (%llu bytes)",
                                static_cast<unsigned long long>(st.size));
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(chosen), 0);
    if (!file)
        throw RUNTIME_EXCEPTION("Zipped description error: %s", zip_strerror(archive));
    std::string text(static_cast<size_t>(st.size), '\0');
    zip_uint64_t done = 0;
    // zip_fread may deliver less than was asked for, so reading goes on until the stated size is
    // reached. Zero or a negative count ends it early, which the comparison after the loop turns
    // into an error.
    while (done < st.size)
    {
        zip_int64_t n = zip_fread(file, &text[done], st.size - done);
        if (n <= 0)
            break;
        done += static_cast<zip_uint64_t>(n);
    }
    // The error text belongs to the open member and has to be fetched before zip_fclose.
    std::string fault = done == st.size ? std::string() : zip_file_strerror(file);
    zip_fclose(file);
    if (done != st.size)
        throw RUNTIME_EXCEPTION("Zipped description error: %s", fault.c_str());
    return text;
}

// Recognises references by spelling: a small p followed by a capital, as in pValue, but not
// "Polarity". Attributes are examined on all elements, whatever the element is called. Names are
// returned in document order, with duplicates, and are not checked to exist.
std::vector<std::string> ReferencedNames(const NodeDesc& desc)
{
    std::vector<std::string> names;
    for (const Prop& p : desc.props)
    {
        if (p.name.size() > 1 && p.name[0] == 'p' && std::isupper(static_cast<unsigned char>(p.name[1])))
            names.push_back(p.value);
        for (const auto& a : p.attrs)
            if (a.first.size() > 1 && a.first[0] == 'p' &&
                std::isupper(static_cast<unsigned char>(a.first[1])))
                names.push_back(a.second);
    }
    return names;
}

} // namespace detail
} // namespace GENAPI_NAMESPACE
