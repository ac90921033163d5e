// NODE_Enumeration functions. Look-ups that find no entry fail (property error) instead of
// handing out a node of nothing.
#include "NodeViews.h"

using namespace KelvaC;
using namespace GENAPI_NAMESPACE;

namespace
{

// Reads and sets an enumeration node and reaches its entries by position, by name, by integer
// value or as the current one. The by-index calls fetch the symbolics or entries again each time
// and At checks the index against that fresh list, so an earlier count is no guarantee. The
// look-ups by name, by value and of the current entry pass through EntryNode, which turns a NULL
// entry into an exception before the caller's out-parameter is written. A failed look-up therefore
// leaves *entry as it was.
NodeHandle EntryNode(GENAPI_NAMESPACE::IEnumEntry* entry, const char* what)
{
    if (!entry)
        throw PROPERTY_EXCEPTION("%s", what);
    return NodeOf(entry);
}

} // namespace

// Count and by-index text both rely on the order GetSymbolics delivers. Valid indexes run from 0
// to count - 1: with 3 symbolics, index 2 is the last and index 3 makes At throw.
KELVAC_NODE_FUNCTION(NODE_EnumerationGetSymbolicsNum, IEnumeration, (NodeHandle node, size_t* count),
    IEnumeration& n = *p;
    Out(count, "count");
    GENICAM_NAMESPACE::gcstring_vector symbolics;
    n.GetSymbolics(symbolics);
    *count = symbolics.size();)

KELVAC_NODE_FUNCTION(NODE_EnumerationGetSymbolicByIndex, IEnumeration,
                     (NodeHandle node, size_t index, char* symbolic, size_t* size),
    IEnumeration& n = *p;
    const TextOut out(symbolic, size, "symbolic");
    GENICAM_NAMESPACE::gcstring_vector symbolics;
    n.GetSymbolics(symbolics);
    const GENICAM_NAMESPACE::gcstring name = At(symbolics, index);
    out.Write(name);)

KELVAC_NODE_FUNCTION(NODE_EnumerationGetEntriesNum, IEnumeration, (NodeHandle node, size_t* count),
    IEnumeration& n = *p;
    Out(count, "count");
    node_vector entries;
    n.GetEntries(entries);
    *count = entries.size();)

KELVAC_NODE_FUNCTION(NODE_EnumerationGetEntryByIndex, IEnumeration, (NodeHandle node, size_t index, NodeHandle* entry),
    IEnumeration& n = *p;
    Out(entry, "entry");
    node_vector entries;
    n.GetEntries(entries);
    NodeHandle result = ToHandle(At(entries, index));
    *entry = result;)

KELVAC_NODE_FUNCTION(NODE_EnumerationSetIntValue, IEnumeration, (NodeHandle node, int64_t value),
    p->SetIntValue(value, true);)

KELVAC_NODE_GETTER(NODE_EnumerationGetIntValue, IEnumeration, int64_t, n.GetIntValue(false, false))

KELVAC_NODE_FUNCTION(NODE_EnumerationGetEntryByName, IEnumeration, (NodeHandle node, const char* name, NodeHandle* entry),
    IEnumeration& n = *p;
    const GENICAM_NAMESPACE::gcstring symbolic(InText(name, "name"));
    Out(entry, "entry");
    NodeHandle result = EntryNode(n.GetEntryByName(symbolic), "No enumeration entry of that name");
    *entry = result;)

KELVAC_NODE_FUNCTION(NODE_EnumerationGetEntryByIntValue, IEnumeration, (NodeHandle node, int64_t value, NodeHandle* entry),
    IEnumeration& n = *p;
    Out(entry, "entry");
    NodeHandle result = EntryNode(n.GetEntry(value), "No enumeration entry of that value");
    *entry = result;)

KELVAC_NODE_FUNCTION(NODE_EnumerationGetCurrentEntry, IEnumeration, (NodeHandle node, NodeHandle* entry),
    IEnumeration& n = *p;
    Out(entry, "entry");
    NodeHandle result = EntryNode(n.GetCurrentEntry(false, false), "Enumeration value cannot be read, entry NULL");
    *entry = result;)
