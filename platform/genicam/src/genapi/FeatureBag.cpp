/*
 * Captures the streamable features of a node map as ordered name/value lines, writes them back to
 * a node map, and converts the lines to and from a tab-separated text stream. Names and values sit
 * in two parallel vectors, and line order matters: a selector's line must come before the lines of
 * the features it selects, because loading replays the lines from first to last. Storing walks
 * each persisted selector through its values on the live device and then puts the original value
 * back. Reading a stream requires the magic GUID in the first line.
 */
#include <GenApi/FeatureBag.h>

#include <GenApi/Pointer.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <istream>
#include <ostream>
#include <sstream>
#include <unordered_set>

namespace GENAPI_NAMESPACE
{

// Written into the first line of a saved stream and searched for there when one is read, so
// changing it makes existing streams unreadable.
const char* const CFeatureBag::MagicGUID = "{05D8C294-F295-4dfb-9D01-096BD04049F4}";
// Recognised on reading just to give a more helpful error; such streams are refused too.
const char* const CFeatureBag::BaggerMagicGUID = "{4709CB3C-7322-4460-84C3-DA11DDA09939}";

namespace
{

// Caps the walk over an integer selector: a range of 0 to 1000 in steps of 1 yields 0 to 255.
constexpr int64_t kMaxSelectorValues = 256;

// A node map without the command, or with one that is not writable now, is passed over silently,
// so the bracketing commands are optional.
void ExecuteIfPresent(INodeMap* map, const char* name)
{
    CCommandPtr command(map->GetNode(name));
    if (command && IsWritable(command.get()))
        command->Execute(true);
}

// Readability and writability hold for the current device state alone, which is why store() tests
// them again after a selector has moved.
bool Persistable(INode* node)
{
    if (!node->IsStreamable())
        return false;
    switch (node->GetPrincipalInterfaceType())
    {
    case intfIInteger:
    case intfIFloat:
    case intfIBoolean:
    case intfIEnumeration:
    case intfIString:
    case intfIRegister:
        break;
    default:
        return false;
    }
    return IsReadable(node) && IsWritable(node);
}

// Features in category order from "Root" when there is one, else in node-map order.
std::vector<INode*> FeatureOrder(INodeMap* map)
{
    std::vector<INode*> order;
    // Guards against a feature listed in several categories, and against categories that contain
    // each other.
    std::unordered_set<INode*> seen;
    CCategoryPtr root(map->GetNode("Root"));
    if (root)
    {
        std::vector<INode*> stack{root->GetNode()};
        while (!stack.empty())
        {
            INode* node = stack.back();
            stack.pop_back();
            if (!seen.insert(node).second)
                continue;
            if (ICategory* category = dynamic_cast<ICategory*>(node))
            {
                FeatureList_t features;
                category->GetFeatures(features);
                // Pushed in reverse so that the stack pops them in listed order. With Root holding
                // A, category B and D, and B holding C, the result is A, C, D.
                for (auto it = features.rbegin(); it != features.rend(); ++it)
                    stack.push_back((*it)->GetNode());
            }
            else
            {
                order.push_back(node);
            }
        }
    }
    NodeList_t all;
    map->GetNodes(all);
    // Features that no category reaches are appended after the others, so they are not lost.
    for (INode* node : all)
        if (seen.insert(node).second && node->GetPrincipalInterfaceType() != intfICategory)
            order.push_back(node);
    return order;
}

// Lists the texts to feed to the selector's FromString. A selector that is neither an enumeration
// nor an integer gives an empty list, and StoreToBag then stores just its current value.
std::vector<gcstring> SelectorValues(INode* selector)
{
    std::vector<gcstring> values;
    if (IEnumeration* e = dynamic_cast<IEnumeration*>(selector))
    {
        StringList_t symbolics;
        e->GetSymbolics(symbolics);
        values.assign(symbolics.begin(), symbolics.end());
    }
    else if (IInteger* i = dynamic_cast<IInteger*>(selector))
    {
        int64_t min = i->GetMin(), max = i->GetMax(), inc = i->GetInc();
        for (int64_t v = min, n = 0; v <= max && n < kMaxSelectorValues; ++n)
        {
            values.push_back(gcstring(std::to_string(v)));
            // Testing the remaining distance before adding keeps v from overflowing near the top
            // of the int64 range. For 0 to 10 in steps of 4 it yields 0, 4, 8 and stops, as 10 - 8
            // is less than 4.
            if (max - v < inc)
                break;
            v += inc;
        }
    }
    return values;
}

} // namespace

void CFeatureBag::Clear()
{
    m_Names.clear();
    m_Values.clear();
    m_Info.clear();
}

// Duplicate names are kept on purpose: a selector and its features appear once per selector value.
void CFeatureBag::Add(const gcstring& Name, const gcstring& Value)
{
    m_Names.push_back(Name);
    m_Values.push_back(Value);
}

// Returns the number of lines stored. A negative maximum means no limit, zero stores nothing, and
// a null filter admits all persistable features. The bag's previous content is dropped first.
int64_t CFeatureBag::StoreToBag(INodeMap* pNodeMap, const int MaxNumPersistScriptEntries,
                                gcstring_vector* pFeatureFilter)
{
    NodeCallScope calls; // what a callback defers runs after the whole walk
    if (!pNodeMap)
        throw INVALID_ARGUMENT_EXCEPTION("NULL argument pNodeMap");
    Clear();
    if (IDeviceInfo* info = dynamic_cast<IDeviceInfo*>(pNodeMap))
        m_Info = info->GetVendorName() + gcstring(" ") + info->GetModelName();
    ExecuteIfPresent(pNodeMap, "DeviceFeaturePersistenceStart");

    auto wanted = [&](INode* node)
    {
        if (!Persistable(node))
            return false;
        if (!pFeatureFilter)
            return true;
        return std::find(pFeatureFilter->begin(), pFeatureFilter->end(), node->GetName()) !=
               pFeatureFilter->end();
    };
    auto full = [&]()
    {
        return MaxNumPersistScriptEntries >= 0 &&
               static_cast<int64_t>(m_Names.size()) >= MaxNumPersistScriptEntries;
    };
    // The access check is repeated here because the selector value just written can change what is
    // readable or writable.
    auto store = [&](INode* node)
    {
        if (full())
            return;
        try
        {
            IValue* value = dynamic_cast<IValue*>(node);
            if (value && IsReadable(node) && IsWritable(node))
                Add(node->GetName(), value->ToString(false, false));
        }
        catch (const GENICAM_NAMESPACE::GenericException&)
        {
            // A feature that cannot be read in the current state is not stored.
        }
    };

    std::vector<INode*> order = FeatureOrder(pNodeMap);
    // Features that a persisted selector selects are stored once per selector value, right
    // after the selector's own line, so that loading writes the selector first.
    std::unordered_set<INode*> selectedBySelector;
    // This pass must finish before anything is stored, since a selected feature may come earlier
    // in the order than its selector. Features of a selector that is filtered out are not
    // collected, so they are stored once, under its current value.
    for (INode* node : order)
    {
        ISelector* selector = dynamic_cast<ISelector*>(node);
        if (!selector || !selector->IsSelector() || !wanted(node))
            continue;
        FeatureList_t selected;
        selector->GetSelectedFeatures(selected);
        for (IValue* v : selected)
            selectedBySelector.insert(v->GetNode());
    }
    for (INode* node : order)
    {
        if (full())
            break;
        ISelector* selector = dynamic_cast<ISelector*>(node);
        if (selector && selector->IsSelector() && wanted(node))
        {
            IValue* selectorValue = dynamic_cast<IValue*>(node);
            // Kept so that the device's selection can be put back after the walk.
            gcstring original = selectorValue->ToString(false, false);
            FeatureList_t selected;
            selector->GetSelectedFeatures(selected);
            for (const gcstring& v : SelectorValues(node))
            {
                try
                {
                    selectorValue->FromString(v, true);
                }
                catch (const GENICAM_NAMESPACE::GenericException&)
                {
                    // A value the device refuses now is skipped along with its features, as
                    // storing them would record them under the wrong selector value.
                    continue;
                }
                store(node);
                for (IValue* s : selected)
                    if (wanted(s->GetNode()) && s->GetNode() != node)
                        store(s->GetNode());
            }
            // Storing the selector once more makes loading end on the original selection too. A
            // selector S with values A and B, originally A, and a feature F gives the lines S=A,
            // F, S=B, F, S=A.
            selectorValue->FromString(original, false);
            store(node);
        }
        else if (!selectedBySelector.count(node) && wanted(node))
        {
            store(node);
        }
    }
    ExecuteIfPresent(pNodeMap, "DeviceFeaturePersistenceEnd");
    return static_cast<int64_t>(m_Names.size());
}

// Keeps going after a failed line. With an error list, each failure adds a text and the result is
// false; without one, the first GenICam exception is rethrown at the end, while missing or
// unwritable nodes show only in the result.
bool CFeatureBag::LoadFromBag(INodeMap* pNodeMap, bool Verify, gcstring_vector* pErrorList)
{
    NodeCallScope calls; // what a callback defers runs after the whole walk
    if (!pNodeMap)
        throw INVALID_ARGUMENT_EXCEPTION("NULL argument pNodeMap");
    std::exception_ptr first;
    bool ok = true;
    auto fail = [&](const std::string& text)
    {
        ok = false;
        if (pErrorList)
            pErrorList->push_back(gcstring(text));
    };
    ExecuteIfPresent(pNodeMap, "DeviceRegistersStreamingStart");
    for (size_t i = 0; i < m_Names.size() && i < m_Values.size(); ++i)
    {
        INode* node = pNodeMap->GetNode(m_Names[i]);
        if (!node)
        {
            fail("Node '" + m_Names[i].str() + "' not found");
            continue;
        }
        IValue* value = dynamic_cast<IValue*>(node);
        // Checked line by line, not up front, because earlier lines can change which nodes are
        // writable.
        if (!value || !IsWritable(node))
        {
            fail("Node '" + m_Names[i].str() + "' is not writable");
            continue;
        }
        try
        {
            value->FromString(m_Values[i], Verify);
        }
        catch (const GENICAM_NAMESPACE::GenericException& e)
        {
            fail(e.GetDescription());
            if (!first)
                first = std::current_exception();
        }
    }
    // Runs before the rethrow, so a failed line does not leave the device without the end command.
    ExecuteIfPresent(pNodeMap, "DeviceRegistersStreamingEnd");
    if (!pErrorList && first)
        std::rethrow_exception(first);
    return ok;
}

gcstring CFeatureBag::ToString() const
{
    std::ostringstream os;
    os << *this;
    return gcstring(os.str());
}

std::ostream& operator<<(std::ostream& os, const CFeatureBag& bag)
{
    os << "# " << CFeatureBag::MagicGUID << "\n";
    if (!bag.m_Info.empty())
    {
        os << "# GenApi persistence file (version " << GENICAM_VERSION_MAJOR << "." << GENICAM_VERSION_MINOR
           << "." << GENICAM_VERSION_SUBMINOR << ")\n";
        os << "# " << bag.m_Info << "\n";
    }
    // One line per entry, name, tab, value; operator>> depends on this layout.
    for (size_t i = 0; i < bag.m_Names.size() && i < bag.m_Values.size(); ++i)
        os << bag.m_Names[i] << "\t" << bag.m_Values[i] << "\n";
    return os;
}

std::istream& operator>>(std::istream& is, CFeatureBag& bag)
{
    bag.m_Names.clear();
    bag.m_Values.clear();
    char line[1024] = {0};
    is.getline(line, sizeof line);
    if (!std::strstr(line, CFeatureBag::MagicGUID))
    {
        if (std::strstr(line, CFeatureBag::BaggerMagicGUID))
            throw RUNTIME_EXCEPTION(
                "The stream has been created using the CFeatureBagger class thus must be restored "
                "using the CFeatureBagger class as well");
        throw RUNTIME_EXCEPTION(
            "The stream is not a GenApi feature stream since it is missing the magic GUID in the "
            "first line");
    }
    // Needed before each entry, since a '#' line would otherwise be read as a name. The peek also
    // sets the end-of-file flag after the last newline, which ends the loop below.
    auto skipComments = [&]()
    {
        while (is.peek() == '#')
            is.ignore(1024, '\n');
    };
    if (!is.eof())
        skipComments();
    while (!is.eof())
    {
        char name[1024];
        is.getline(name, sizeof name, '\t');
        if (is.fail())
            break;
        std::string value;
        // The value runs to the end of the line, so it may contain tabs and has no fixed length
        // limit. A last line without a newline still counts, because getline fails only if it
        // extracts nothing.
        std::getline(is, value, '\n');
        if (is.fail())
            break;
        bag.m_Names.push_back(gcstring(name));
        bag.m_Values.push_back(gcstring(value));
        if (!is.eof())
            skipComments();
    }
    return is;
}

} // namespace GENAPI_NAMESPACE
