/* Node functions through the C header, compiled as C, on a node map loaded from the test
 * description (NodeUnitTest.cpp): every node kind, enumerations and selectors, wrong kinds and
 * NULL handles, navigation and properties, callbacks, persistence files. */
#include "CCheck.h"

#include <stdlib.h>

/* Gives NULL both when the lookup fails and when the map has no such name, since an unknown name
   succeeds with a NULL handle. Most tests therefore check their handles together before using
   them. */
static NodeHandle node_of(NodeMapHandle map, const char* name)
{
    NodeHandle node = NULL;
    if (NODEMAP_GetNode(map, name, &node) != 0)
        return NULL;
    return node;
}

/* The last-error message contains text. */
static int last_error_has(const char* text)
{
    char message[1024];
    size_t size = sizeof message;
    ERR_GetLastErrorMessage(message, &size);
    return strstr(message, text) != NULL;
}

/* Takes integer, float, boolean, string, register and command nodes through their typed functions.
   The steps build on one another: limits imposed on width stay in force, and later reads expect
   the value of the last accepted write. */
int kc_nodes_every_kind(NodeMapHandle map, char* why, size_t n)
{
    NodeHandle width = node_of(map, "Width");
    NodeHandle rate = node_of(map, "Rate");
    NodeHandle exposure = node_of(map, "Exposure");
    NodeHandle enabled = node_of(map, "Enabled");
    NodeHandle name = node_of(map, "Name");
    NodeHandle blob = node_of(map, "Blob");
    NodeHandle go = node_of(map, "Go");
    NodeHandle goReg = node_of(map, "GoReg");
    int64_t i64 = 0;
    double d = 0;
    bool b = false;
    int e = -1;
    size_t count = 0;
    char text[64];
    size_t size;
    KC_CHECK(width && rate && exposure && enabled && name && blob && go && goReg);

    /* integer */
    KC_OK(NODE_IntegerSetValue(width, 640));
    KC_OK(NODE_IntegerGetValue(width, &i64));
    KC_CHECK(i64 == 640);
    KC_OK(NODE_IntegerGetMin(width, &i64));
    KC_CHECK(i64 == 8);
    KC_OK(NODE_IntegerGetMax(width, &i64));
    KC_CHECK(i64 == 4096);
    KC_OK(NODE_IntegerGetInc(width, &i64));
    KC_CHECK(i64 == 8);
    KC_OK(NODE_IntegerGetIncMode(width, &e));
    KC_OK(NODE_IntegerGetRepresentation(width, &e));
    /* The size word is read as the capacity and written back as the bytes used including the
       terminator: "px" gives 3. It has to be set again before the next text call, or that call
       would see a capacity of 3. */
    size = sizeof text;
    KC_OK(NODE_IntegerGetUnit(width, text, &size));
    KC_CHECK(strcmp(text, "px") == 0 && size == 3);
    KC_OK(NODE_IntegerImposeMax(width, 1024));
    KC_OK(NODE_IntegerImposeMin(width, 16));
    KC_OK(NODE_IntegerGetMax(width, &i64));
    KC_CHECK(i64 == 1024); /* ImposeMax imposes a maximum and keeps the imposed minimum */
    KC_OK(NODE_IntegerGetMin(width, &i64));
    KC_CHECK(i64 == 16);
    /* 2048 is a multiple of 8 and below the original maximum of 4096, so the imposed maximum of
       1024 is what refuses it. The read a few lines down still finds 640: a refused write leaves
       the value alone. */
    KC_CHECK(NODE_IntegerSetValue(width, 2048) != 0);
    i64 = -5;
    KC_CHECK(NODE_IntegerGetValue(width, NULL) == KELVAC_STATUS_INVALID_ARGUMENT);
    KC_OK(NODE_IntegerGetValue(width, &i64));
    KC_CHECK(i64 == 640);
    KC_OK(NODE_IntegerValidValuesNum(width, &count));
    i64 = -5;
    KC_STATUS(KELVAC_STATUS_OTHER, NODE_IntegerGetValidValueByIndex(width, count, &i64));
    KC_CHECK(i64 == -5 && last_error_has("Caught a miscellaneous exception."));
    /* A node need not list valid values, so count may be 0 and there is then no index 0 to ask
       for. A listed value must lie within the imposed limits of 16 and 1024, not the original 8
       and 4096. */
    if (count > 0)
    {
        KC_OK(NODE_IntegerGetValidValueByIndex(width, 0, &i64));
        KC_CHECK(i64 >= 16 && i64 <= 1024);
    }
    KC_OK(NODE_FromString(width, "320"));
    size = sizeof text;
    KC_OK(NODE_ToString(width, text, &size));
    KC_CHECK(strcmp(text, "320") == 0 && size == 4);
    size = 3; /* too small: cut and terminated, size word stays */
    /* "320" needs four bytes with its terminator, more than the capacity of 3, so two characters
       and a terminator fit. The filler keeps leftovers of the earlier text from passing the check. */
    strcpy(text, "xxxxx");
    KC_OK(NODE_ToString(width, text, &size));
    KC_CHECK(strcmp(text, "32") == 0 && size == 3);

    /* float */
    KC_OK(NODE_FloatSetValue(rate, 12.5));
    KC_OK(NODE_FloatGetValue(rate, &d));
    KC_CHECK(d == 12.5);
    KC_OK(NODE_FloatGetMin(rate, &d));
    KC_CHECK(d == 1.0);
    KC_OK(NODE_FloatGetMax(rate, &d));
    KC_CHECK(d == 120.0);
    KC_OK(NODE_FloatImposeMax(rate, 60.0));
    KC_OK(NODE_FloatGetMax(rate, &d));
    KC_CHECK(d == 60.0);
    KC_OK(NODE_FloatHasInc(rate, &b));
    KC_OK(NODE_FloatGetIncMode(rate, &e));
    KC_OK(NODE_FloatGetDisplayNotation(rate, &e));
    KC_OK(NODE_FloatGetDisplayPrecision(rate, &i64));
    KC_OK(NODE_FloatGetRepresentation(rate, &e));
    KC_OK(NODE_FloatValidValuesNum(rate, &count));
    d = -1;
    KC_CHECK(NODE_FloatGetValidValueByIndex(rate, count, &d) != 0 && d == -1);
    size = sizeof text;
    KC_OK(NODE_FloatGetUnit(rate, text, &size));
    KC_CHECK(strcmp(text, "Hz") == 0);
    size = sizeof text;
    strcpy(text, "junk");
    KC_OK(NODE_FloatGetUnit(exposure, text, &size));
    KC_CHECK(text[0] == '\0' && size == 1); /* no unit: an empty text */

    /* boolean */
    KC_OK(NODE_BooleanSetValue(enabled, true));
    b = false;
    KC_OK(NODE_BooleanGetValue(enabled, &b));
    KC_CHECK(b);

    /* string: capacity exact, short, 1 and 0 */
    KC_OK(NODE_StringSetValue(name, "left cam"));
    /* "left cam" has 8 characters, so 9 bytes hold it with the terminator and 5 keep "left". A cut
       text still succeeds, and the size word equals the capacity in both cases, so the size alone
       does not tell a cut from an exact fit. */
    size = 9;
    KC_OK(NODE_StringGetValue(name, text, &size));
    KC_CHECK(strcmp(text, "left cam") == 0 && size == 9);
    size = 5;
    KC_OK(NODE_StringGetValue(name, text, &size));
    KC_CHECK(strcmp(text, "left") == 0 && size == 5);
    /* Capacity 1 has room for the terminator alone. The untouched 'b' behind it shows that the
       call did not write past the capacity. */
    size = 1;
    strcpy(text, "abc");
    KC_OK(NODE_StringGetValue(name, text, &size));
    KC_CHECK(text[0] == '\0' && text[1] == 'b' && size == 1);
    /* With capacity 0 not even a terminator fits, so the call is refused and neither the text nor
       the size word changes. */
    size = 0;
    strcpy(text, "abc");
    KC_STATUS(KELVAC_STATUS_INVALID_ARGUMENT, NODE_StringGetValue(name, text, &size));
    KC_CHECK(strcmp(text, "abc") == 0 && size == 0);
    KC_OK(NODE_StringGetMaxLength(name, &i64));

    /* register */
    {
        const uint8_t written[4] = {1, 2, 3, 4};
        uint8_t read[4] = {0, 0, 0, 0};
        KC_OK(NODE_RegisterSet(blob, written, 4));
        KC_OK(NODE_RegisterGet(blob, read, 4));
        KC_CHECK(memcmp(read, written, 4) == 0);
        KC_OK(NODE_RegisterGetLength(blob, &i64));
        KC_CHECK(i64 == 4);
        KC_OK(NODE_RegisterGetAddress(blob, &i64));
        KC_CHECK(i64 == 0x20);
    }

    /* command: executing writes the command value; done once the device cleared it */
    KC_OK(NODE_CommandExecute(go));
    /* GoReg is the integer the command writes to, so its value 7 shows that the execution reached
       it. Until the test clears it, in place of the device, the command counts as pending. */
    KC_OK(NODE_IntegerGetValue(goReg, &i64));
    KC_CHECK(i64 == 7);
    b = true;
    KC_OK(NODE_CommandIsDone(go, &b));
    KC_CHECK(!b);
    KC_OK(NODE_IntegerSetValue(goReg, 0));
    KC_OK(NODE_CommandIsDone(go, &b));
    KC_CHECK(b);
    return 0;
}

int kc_nodes_enumerations_and_selectors(NodeMapHandle map, char* why, size_t n)
{
    NodeHandle mode = node_of(map, "Mode");
    NodeHandle selector = node_of(map, "GainSelector");
    NodeHandle gain = node_of(map, "Gain");
    NodeHandle root = node_of(map, "Root");
    NodeHandle empty = node_of(map, "Empty");
    NodeHandle width = node_of(map, "Width");
    NodeHandle entry = NULL, other = NULL, sentinel = (NodeHandle)&n;
    size_t count = 0, i;
    int64_t i64 = 0;
    double d = 0;
    bool b = false, seenOn = false, seenOff = false;
    char text[64];
    size_t size;
    KC_CHECK(mode && selector && gain && root && empty && width);

    KC_OK(NODE_EnumerationGetSymbolicsNum(mode, &count));
    KC_CHECK(count == 2);
    for (i = 0; i < count; ++i)
    {
        size = sizeof text;
        KC_OK(NODE_EnumerationGetSymbolicByIndex(mode, i, text, &size));
        seenOn = seenOn || strcmp(text, "On") == 0;
        seenOff = seenOff || strcmp(text, "Off") == 0;
    }
    KC_CHECK(seenOn && seenOff);
    size = sizeof text;
    strcpy(text, "keep");
    KC_STATUS(KELVAC_STATUS_OTHER, NODE_EnumerationGetSymbolicByIndex(mode, count, text, &size));
    KC_CHECK(strcmp(text, "keep") == 0 && size == sizeof text);
    /* "On" and "Off" both start with O and are longer than one character, so whichever comes first
       is cut to one character plus the terminator. */
    size = 2;
    KC_OK(NODE_EnumerationGetSymbolicByIndex(mode, 0, text, &size));
    KC_CHECK(strlen(text) == 1 && size == 2);

    KC_OK(NODE_EnumerationGetEntriesNum(mode, &count));
    KC_CHECK(count == 2);
    entry = sentinel;
    KC_STATUS(KELVAC_STATUS_OTHER, NODE_EnumerationGetEntryByIndex(mode, 2, &entry));
    KC_CHECK(entry == sentinel);
    KC_OK(NODE_EnumerationGetEntryByIndex(mode, 1, &entry));
    KC_CHECK(entry != NULL && entry != sentinel);

    KC_OK(NODE_FromString(mode, "On"));
    KC_OK(NODE_EnumerationGetIntValue(mode, &i64));
    KC_CHECK(i64 == 1);
    KC_OK(NODE_EnumerationGetCurrentEntry(mode, &entry));
    size = sizeof text;
    KC_OK(NODE_EnumEntryGetSymbolic(entry, text, &size));
    KC_CHECK(strcmp(text, "On") == 0);
    KC_OK(NODE_EnumEntryGetValue(entry, &i64));
    KC_CHECK(i64 == 1);
    /* text still holds "On" from the entry itself. Lookup by name, lookup by value and the current
       entry must hand out the same handle, so handles of one entry can be compared directly. */
    KC_OK(NODE_EnumerationGetEntryByName(mode, text, &other));
    KC_CHECK(other == entry);
    KC_OK(NODE_EnumerationGetEntryByIntValue(mode, 1, &other));
    KC_CHECK(other == entry);
    /* One sentinel serves both failing lookups. An unknown name or value gives the property
       status, while an index out of range gives KELVAC_STATUS_OTHER. */
    other = sentinel;
    KC_STATUS(KELVAC_STATUS_PROPERTY, NODE_EnumerationGetEntryByName(mode, "Nope", &other));
    KC_STATUS(KELVAC_STATUS_PROPERTY, NODE_EnumerationGetEntryByIntValue(mode, 99, &other));
    KC_CHECK(other == sentinel);
    KC_OK(NODE_EnumEntryIsSelfClearing(entry, &b));
    KC_OK(NODE_EnumerationSetIntValue(mode, 0));
    size = sizeof text;
    KC_OK(NODE_ToString(mode, text, &size));
    KC_CHECK(strcmp(text, "Off") == 0);
    /* an entry handle is no enumeration; the entry functions take it */
    i64 = 42;
    KC_STATUS(KELVAC_STATUS_LOGICAL_ERROR, NODE_EnumerationGetIntValue(entry, &i64));
    KC_CHECK(i64 == 42);
    KC_OK(NODE_EnumerationGetEntryByName(selector, "Blue", &entry));
    KC_OK(NODE_EnumEntryGetNumericValue(entry, &d));
    KC_CHECK(d == 1.5);

    /* selector: GainSelector selects Gain, whose values follow it */
    KC_OK(NODE_SelectorIsSelector(selector, &b));
    KC_CHECK(b);
    KC_OK(NODE_SelectorIsSelector(gain, &b));
    KC_CHECK(!b);
    KC_OK(NODE_SelectorGetSelectedFeaturesNum(selector, &count));
    KC_CHECK(count == 1);
    /* The link is checked in both directions: the selector names gain as selected, and gain names
       the selector as selecting. A count of 1 makes index 1 the first invalid one. */
    KC_OK(NODE_SelectorGetSelectedFeatureByIndex(selector, 0, &other));
    KC_CHECK(other == gain);
    other = sentinel;
    KC_STATUS(KELVAC_STATUS_OTHER, NODE_SelectorGetSelectedFeatureByIndex(selector, 1, &other));
    KC_CHECK(other == sentinel);
    KC_OK(NODE_SelectorGetSelectingFeaturesNum(gain, &count));
    KC_CHECK(count == 1);
    KC_OK(NODE_SelectorGetSelectingFeatureByIndex(gain, 0, &other));
    KC_CHECK(other == selector);
    KC_STATUS(KELVAC_STATUS_OTHER, NODE_SelectorGetSelectingFeatureByIndex(gain, 1, &other));
    /* Gain keeps one value per selector position: 11 is written under Red and 22 under Blue. Back
       at Red the read must give 11; 22 would mean that both positions share one value or that an
       old cached value was returned. */
    KC_OK(NODE_FromString(selector, "Red"));
    KC_OK(NODE_IntegerSetValue(gain, 11));
    KC_OK(NODE_FromString(selector, "Blue"));
    KC_OK(NODE_IntegerSetValue(gain, 22));
    KC_OK(NODE_FromString(selector, "Red"));
    KC_OK(NODE_IntegerGetValue(gain, &i64));
    KC_CHECK(i64 == 11);

    /* categories */
    KC_OK(NODE_CategoryGetFeaturesNum(root, &count));
    KC_CHECK(count == 10);
    KC_OK(NODE_CategoryGetFeatureByIndex(root, 0, &other));
    KC_CHECK(other == width);
    other = sentinel;
    KC_STATUS(KELVAC_STATUS_OTHER, NODE_CategoryGetFeatureByIndex(root, count, &other));
    KC_CHECK(other == sentinel);
    KC_OK(NODE_CategoryGetFeaturesNum(empty, &count));
    KC_CHECK(count == 0);
    return 0;
}

/* Typed functions on NULL or a node of another kind: status 7, nothing called or written. */
int kc_nodes_wrong_kind_and_null(NodeMapHandle map, char* why, size_t n)
{
    NodeHandle width = node_of(map, "Width");
    NodeHandle rate = node_of(map, "Rate");
    NodeHandle goReg = node_of(map, "GoReg");
    NodeHandle none = (NodeHandle)&n, handle;
    /* Recognisable starting values. Several failing calls share i64 before it is checked, so a
       wrong store by one of them stays visible at the later check; a reset in between would hide
       it. */
    int64_t i64 = 77;
    double d = 7.5;
    bool b = true;
    uint8_t buffer[4] = {9, 9, 9, 9};
    char text[16] = "keep";
    size_t size = sizeof text;
    int e = 5;
    KC_CHECK(width && rate && goReg);

    KC_STATUS(KELVAC_STATUS_LOGICAL_ERROR, NODE_IntegerGetValue(rate, &i64));
    KC_CHECK(i64 == 77 && last_error_has("NULL pointer dereferenced"));
    KC_STATUS(KELVAC_STATUS_LOGICAL_ERROR, NODE_FloatGetValue(width, &d));
    KC_CHECK(d == 7.5);
    KC_STATUS(KELVAC_STATUS_LOGICAL_ERROR, NODE_BooleanGetValue(NULL, &b));
    KC_STATUS(KELVAC_STATUS_LOGICAL_ERROR, NODE_BooleanGetValue(width, &b));
    KC_CHECK(b);
    KC_STATUS(KELVAC_STATUS_LOGICAL_ERROR, NODE_StringGetValue(width, text, &size));
    KC_CHECK(strcmp(text, "keep") == 0 && size == sizeof text);
    KC_STATUS(KELVAC_STATUS_LOGICAL_ERROR, NODE_RegisterGet(NULL, buffer, 4));
    KC_CHECK(buffer[0] == 9 && buffer[3] == 9);
    KC_STATUS(KELVAC_STATUS_LOGICAL_ERROR, NODE_EnumerationGetIntValue(width, &i64));
    KC_STATUS(KELVAC_STATUS_LOGICAL_ERROR, NODE_EnumEntryGetValue(width, &i64));
    /* size doubles as the count output here. The failing call must leave it alone, since the calls
       with text further down pass it on as the capacity. */
    KC_STATUS(KELVAC_STATUS_LOGICAL_ERROR, NODE_CategoryGetFeaturesNum(width, &size));
    KC_STATUS(KELVAC_STATUS_LOGICAL_ERROR, NODE_SelectorIsSelector(NULL, &b));
    KC_STATUS(KELVAC_STATUS_LOGICAL_ERROR, NODE_IntegerSetValue(NULL, 1));
    KC_CHECK(i64 == 77);
    /* a command on an integer executes nothing */
    KC_OK(NODE_IntegerSetValue(goReg, 3));
    KC_STATUS(KELVAC_STATUS_LOGICAL_ERROR, NODE_CommandExecute(goReg));
    KC_OK(NODE_IntegerGetValue(goReg, &i64));
    KC_CHECK(i64 == 3);
    /* generic and value views */
    KC_STATUS(KELVAC_STATUS_LOGICAL_ERROR, NODE_GetName(NULL, text, &size));
    KC_STATUS(KELVAC_STATUS_LOGICAL_ERROR, NODE_GetAccessMode(NULL, &e));
    KC_CHECK(e == 5);
    KC_STATUS(KELVAC_STATUS_LOGICAL_ERROR, NODE_ToString(NULL, text, &size));
    KC_STATUS(KELVAC_STATUS_LOGICAL_ERROR, NODE_FromString(NULL, "1"));
    KC_STATUS(KELVAC_STATUS_LOGICAL_ERROR, NODE_IsValueCacheValid(NULL, &b));
    KC_CHECK(strcmp(text, "keep") == 0);
    /* predicates answer false for NULL */
    b = true;
    /* The four predicates differ from the typed functions: a NULL handle is a successful call with
       the answer false. b is set to true before each, or the false from the previous one would
       satisfy the check. */
    KC_OK(IsNodeReadable(NULL, &b));
    KC_CHECK(!b);
    b = true;
    KC_OK(IsNodeWritable(NULL, &b));
    KC_CHECK(!b);
    b = true;
    KC_OK(IsNodeImplemented(NULL, &b));
    KC_CHECK(!b);
    b = true;
    KC_OK(IsNodeAvailable(NULL, &b));
    KC_CHECK(!b);
    /* node maps: NULL refused, unknown names answer NULL */
    handle = none;
    KC_STATUS(KELVAC_STATUS_INVALID_ARGUMENT, NODEMAP_GetNode(NULL, "Width", &handle));
    KC_CHECK(handle == none);
    /* An unknown name succeeds and overwrites handle with NULL, whereas the NULL map before left
       the sentinel. Callers must therefore test the handle and not just the status. */
    KC_OK(NODEMAP_GetNode(map, "NoSuchNode", &handle));
    KC_CHECK(handle == NULL);
    return 0;
}

int kc_nodes_navigation(NodeMapHandle map, char* why, size_t n)
{
    /* Pairs a node name with the principal interface type that node must report. The loop below
       takes its length from the table, so a further kind needs just another row. */
    static const struct
    {
        const char* name;
        int interfaceType;
    } kinds[] = {{"Width", KELVAC_INTF_IINTEGER}, {"Rate", KELVAC_INTF_IFLOAT},   {"Enabled", KELVAC_INTF_IBOOLEAN},
                 {"Name", KELVAC_INTF_ISTRING},   {"Blob", KELVAC_INTF_IREGISTER}, {"Root", KELVAC_INTF_ICATEGORY},
                 {"Mode", KELVAC_INTF_IENUMERATION}, {"Go", KELVAC_INTF_ICOMMAND}, {"Device", KELVAC_INTF_IPORT}};
    NodeHandle width = node_of(map, "Width");
    NodeHandle widthReg = node_of(map, "WidthReg");
    NodeHandle handle, sentinel = (NodeHandle)&n;
    NodeMapHandle owner = NULL;
    char text[128], attribute[128];
    size_t size, attributeSize, count = 0, i;
    uint64_t nodes = 0;
    int e = -1;
    int64_t i64;
    bool b, readable, writable, implemented, available;
    KC_CHECK(width && widthReg);

    for (i = 0; i < sizeof kinds / sizeof kinds[0]; ++i)
    {
        e = -1;
        KC_OK(NODE_GetPrincipalInterfaceType(node_of(map, kinds[i].name), &e));
        KC_CHECK(e == kinds[i].interfaceType);
    }
    size = sizeof text;
    KC_OK(NODE_GetName(width, text, &size));
    KC_CHECK(strcmp(text, "Width") == 0 && size == 6);
    size = sizeof text;
    KC_OK(NODE_GetDisplayName(width, text, &size));
    KC_CHECK(strcmp(text, "Image Width") == 0);
    size = sizeof text;
    KC_OK(NODE_GetToolTip(width, text, &size));
    KC_CHECK(strcmp(text, "Width of the image") == 0);
    size = sizeof text;
    KC_OK(NODE_GetDescription(width, text, &size));
    size = sizeof text;
    KC_OK(NODE_GetDeviceName(width, text, &size));
    size = sizeof text;
    KC_OK(NODE_GetEventId(width, text, &size));
    size = sizeof text;
    KC_OK(NODE_GetDocuURL(width, text, &size));
    KC_OK(NODE_GetNameSpace(width, &e));
    KC_OK(NODE_GetVisibility(width, &e));
    KC_OK(NODE_GetCachingMode(width, &e));
    KC_OK(NODE_GetPollingTime(width, &i64));
    KC_OK(NODE_IsCachable(width, &b));
    KC_OK(NODE_IsAccessModeCacheable(width, &b));
    KC_OK(NODE_IsDeprecated(width, &b));
    KC_OK(NODE_IsValueCacheValid(width, &b));
    KC_OK(NODE_IsStreamable(width, &b));
    KC_CHECK(b);
    KC_OK(NODE_IsFeature(width, &b));
    KC_CHECK(b);
    KC_OK(NODE_GetAccessMode(width, &e));
    KC_CHECK(e == KELVAC_AM_RW);
    KC_OK(IsNodeReadable(width, &readable));
    KC_OK(IsNodeWritable(width, &writable));
    KC_OK(IsNodeImplemented(width, &implemented));
    KC_OK(IsNodeAvailable(width, &available));
    KC_CHECK(readable && writable && implemented && available);
    /* Imposing read-only takes away the write access of a node that was RW but leaves it readable.
       It is not lifted again, so nothing later in this function may write width. */
    KC_OK(NODE_ImposedAccessMode(width, KELVAC_AM_RO));
    KC_OK(IsNodeWritable(width, &writable));
    KC_OK(IsNodeReadable(width, &readable));
    KC_CHECK(!writable && readable);
    KC_OK(NODE_ImposedVisibility(width, 2));
    KC_OK(NODE_InvalidateNode(width));

    /* graph */
    KC_OK(NODE_GetChildrenNum(width, 1 /* reading children */, &count));
    KC_CHECK(count >= 1);
    /* The index comes before the link type here, while the count call above takes the type right
       after the node. With two plain numbers side by side the order is easy to swap. */
    KC_OK(NODE_GetChildrenByIndex(width, 0, 1, &handle));
    KC_CHECK(handle == widthReg);
    handle = sentinel;
    KC_STATUS(KELVAC_STATUS_OTHER, NODE_GetChildrenByIndex(width, count, 1, &handle));
    KC_CHECK(handle == sentinel);
    KC_OK(NODE_GetParentNum(widthReg, &count));
    KC_CHECK(count >= 1);
    b = false;
    for (i = 0; i < count; ++i)
    {
        KC_OK(NODE_GetParentByIndex(widthReg, i, &handle));
        b = b || handle == width;
    }
    KC_CHECK(b);
    handle = sentinel;
    KC_STATUS(KELVAC_STATUS_OTHER, NODE_GetParentByIndex(widthReg, count, &handle));
    KC_CHECK(handle == sentinel);
    KC_OK(NODE_GetNodeMap(width, &owner));
    KC_CHECK(owner == map);
    handle = sentinel;
    KC_OK(NODE_GetAlias(width, &handle));
    KC_CHECK(handle == NULL);
    handle = sentinel;
    KC_OK(NODE_GetCastAlias(width, &handle));
    KC_CHECK(handle == NULL);

    /* properties */
    KC_OK(NODE_GetPropertyNamesNum(width, &count));
    KC_CHECK(count > 0);
    size = sizeof text;
    KC_OK(NODE_GetPropertyNameByIndex(width, 0, text, &size));
    size = sizeof text;
    strcpy(text, "keep");
    KC_STATUS(KELVAC_STATUS_OTHER, NODE_GetPropertyNameByIndex(width, count, text, &size));
    KC_CHECK(strcmp(text, "keep") == 0);
    size = sizeof text;
    /* A property has a value and an attribute, each with its own capacity word, and both words
       must be set again before the next call. An unknown property succeeds with two empty texts of
       size 1, so the status does not tell whether it exists. */
    attributeSize = sizeof attribute;
    KC_OK(NODE_GetProperty(width, "ToolTip", text, &size, attribute, &attributeSize));
    KC_CHECK(strcmp(text, "Width of the image") == 0);
    size = sizeof text;
    attributeSize = sizeof attribute;
    KC_OK(NODE_GetProperty(width, "Nothing", text, &size, attribute, &attributeSize));
    KC_CHECK(text[0] == '\0' && size == 1 && attribute[0] == '\0' && attributeSize == 1);

    /* node map */
    KC_OK(NODEMAP_GetNumNodes(map, &nodes));
    KC_CHECK(nodes > 10);
    KC_OK(NODEMAP_GetNodeByIndex(map, 0, &handle));
    KC_CHECK(handle != NULL);
    handle = sentinel;
    KC_STATUS(KELVAC_STATUS_OTHER, NODEMAP_GetNodeByIndex(map, (size_t)nodes, &handle));
    KC_CHECK(handle == sentinel);
    size = sizeof text;
    KC_OK(NODEMAP_GetDeviceName(map, text, &size));
    KC_CHECK(strcmp(text, "Device") == 0);
    size = 3;
    KC_OK(NODEMAP_GetDeviceName(map, text, &size));
    KC_CHECK(strcmp(text, "De") == 0 && size == 3);
    KC_OK(NODEMAP_InvalidateNodes(map));
    KC_OK(NODEMAP_Poll(map, 100));
    return 0;
}

/* Record that on_change fills through the context pointer given at registration. It must outlive
   the registration, since that address is used again whenever the node reports a change. */
struct Fired
{
    int count;
    NodeHandle node;
};

static void on_change(NodeHandle node, void* context)
{
    struct Fired* fired = (struct Fired*)context;
    ++fired->count;
    fired->node = node;
}

/* Registers two recorders on one node and shows by their counts that each handle controls its own
   registration. 72 differs from the 64 written before and is also a multiple of 8, so the second
   write is a real and valid change. */
int kc_nodes_callbacks(NodeMapHandle map, char* why, size_t n)
{
    NodeHandle width = node_of(map, "Width");
    struct Fired first = {0, NULL}, second = {0, NULL};
    NodeCallbackHandle one = 0, two = 0;
    int before;
    KC_CHECK(width);
    KC_OK(NODE_RegisterCallback(width, on_change, &first, &one));
    KC_OK(NODE_IntegerSetValue(width, 64));
    KC_CHECK(first.count >= 1 && first.node == width);
    KC_OK(NODE_RegisterCallback(width, on_change, &second, &two));
    KC_CHECK(one != two);
    KC_OK(NODE_DeregisterCallback(width, one));
    KC_STATUS(KELVAC_STATUS_OTHER, NODE_DeregisterCallback(width, one));
    KC_CHECK(last_error_has("Caught a miscellaneous exception."));
    /* The count is remembered because the earlier write already raised it; equality after the next
       write shows that the deregistered callback stays silent while the second one is called. */
    before = first.count;
    KC_OK(NODE_IntegerSetValue(width, 72));
    KC_CHECK(first.count == before && second.count >= 1);
    KC_STATUS(KELVAC_STATUS_INVALID_ARGUMENT, NODE_RegisterCallback(width, NULL, &first, &one));
    /* second lives on this function's stack, so its callback has to be gone before the return. */
    KC_OK(NODE_DeregisterCallback(width, two));
    return 0;
}

static int write_file(const char* path, const char* content)
{
    /* Binary mode keeps CRLF and LF as given, which the line-ending cases need, and opening for
       writing drops the content of the previous case. */
    FILE* file = fopen(path, "wb");
    if (!file)
        return 0;
    fputs(content, file);
    fclose(file);
    return 1;
}

static int read_file(const char* path, char* content, size_t capacity)
{
    FILE* file = fopen(path, "rb");
    size_t got;
    if (!file)
        return 0;
    /* One byte is held back for the terminator. A file longer than capacity - 1 is cut without
       notice, so the buffer must be larger than the file if its whole text is to be searched. */
    got = fread(content, 1, capacity - 1, file);
    content[got] = '\0';
    fclose(file);
    return 1;
}

static int file_exists(const char* path)
{
    FILE* file = fopen(path, "rb");
    if (file)
        fclose(file);
    return file != NULL;
}

/* A file of 64 MiB and one byte starting with `head`; the rest is a hole (no disk used). */
static int write_oversized_file(const char* path, const char* head)
{
    FILE* file = fopen(path, "wb");
    int ok;
    if (!file)
        return 0;
    ok = fputs(head, file) >= 0 && fseek(file, 64L * 1024 * 1024, SEEK_SET) == 0 && fputc('\n', file) != EOF;
    /* fclose stands first so that the file is closed even when ok is 0; its result counts too,
       because buffered data may fail to be written as late as here. */
    return fclose(file) == 0 && ok;
}

/* Saves, changes and reloads three features, then loads handwritten files from the same path. The
   cases run in order and lean on one another: a refused file must leave the width that the last
   accepted file set. */
int kc_persistence(NodeMapHandle map, const char* directory, char* why, size_t n)
{
    NodeHandle width = node_of(map, "Width");
    NodeHandle name = node_of(map, "Name");
    NodeHandle mode = node_of(map, "Mode");
    char path[1024], missing[1024], content[8192], text[64];
    const char* line;
    size_t size;
    int64_t i64;
    KC_CHECK(width && name && mode);
    snprintf(path, sizeof path, "%s/features.txt", directory);
    snprintf(missing, sizeof missing, "%s/no/such/dir/features.txt", directory);

    /* round trip */
    KC_OK(NODE_IntegerSetValue(width, 640));
    KC_OK(NODE_StringSetValue(name, "left\tcam"));
    KC_OK(NODE_FromString(mode, "On"));
    KC_OK(NODEMAP_SaveToFile(map, path));
    KC_CHECK(read_file(path, content, sizeof content));
    KC_CHECK(strncmp(content, "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n", 41) == 0);
    for (line = strchr(content, '\n') + 1; *line; line = strchr(line, '\n') + 1)
    {
        const char* end = strchr(line, '\n');
        /* strchr does not stop at the line end and may find a TAB in a later line, hence the test
           tab < end. tab > line demands a name that is not empty. */
        const char* tab = strchr(line, '\t');
        KC_CHECK(end != NULL);
        KC_CHECK(line[0] == '#' || (tab != NULL && tab < end && tab > line));
    }
    /* The line feed in front ties the match to the start of a line, so a name that merely ends in
       Width can't satisfy it. */
    KC_CHECK(strstr(content, "\nWidth\t640\n") != NULL);
    /* All three features get other values than the saved ones; without this the load could do
       nothing and still pass. */
    KC_OK(NODE_IntegerSetValue(width, 320));
    KC_OK(NODE_StringSetValue(name, "other"));
    KC_OK(NODE_FromString(mode, "Off"));
    KC_OK(NODEMAP_LoadFromFile(map, path));
    KC_OK(NODE_IntegerGetValue(width, &i64));
    KC_CHECK(i64 == 640);
    size = sizeof text;
    KC_OK(NODE_StringGetValue(name, text, &size));
    KC_CHECK(strcmp(text, "left\tcam") == 0); /* a TAB inside a value survives */
    size = sizeof text;
    KC_OK(NODE_ToString(mode, text, &size));
    KC_CHECK(strcmp(text, "On") == 0);

    /* a CRLF file loads the same values, comments are skipped */
    KC_CHECK(write_file(path, "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\r\n# a comment\r\nWidth\t328\r\n"
                              "# between\r\nName\tcrlf\r\n"));
    KC_OK(NODEMAP_LoadFromFile(map, path));
    KC_OK(NODE_IntegerGetValue(width, &i64));
    KC_CHECK(i64 == 328);
    size = sizeof text;
    KC_OK(NODE_StringGetValue(name, text, &size));
    KC_CHECK(strcmp(text, "crlf") == 0);

    /* a last line without a TAB ends the reading; what came before is applied */
    KC_CHECK(write_file(path, "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\nWidth\t336\nName\tbroken\nWidth 344"));
    /* The last line has a space in place of the TAB, so it is no name and value pair: 336 stays
       and 344 is not applied, yet the load succeeds. */
    KC_OK(NODEMAP_LoadFromFile(map, path));
    KC_OK(NODE_IntegerGetValue(width, &i64));
    KC_CHECK(i64 == 336);
    size = sizeof text;
    KC_OK(NODE_StringGetValue(name, text, &size));
    KC_CHECK(strcmp(text, "broken") == 0);

    /* first-line failures leave the node map alone */
    KC_CHECK(write_file(path, "# {4709CB3C-7322-4460-84C3-DA11DDA09939}\nWidth\t400\n"));
    KC_STATUS(KELVAC_STATUS_RUNTIME, NODEMAP_LoadFromFile(map, path));
    KC_CHECK(last_error_has("CFeatureBagger class as well"));
    KC_CHECK(write_file(path, "Width\t400\n"));
    KC_STATUS(KELVAC_STATUS_RUNTIME, NODEMAP_LoadFromFile(map, path));
    KC_CHECK(last_error_has("missing the magic GUID in the first line"));
    KC_CHECK(write_file(path, ""));
    KC_STATUS(KELVAC_STATUS_RUNTIME, NODEMAP_LoadFromFile(map, path));
    /* One read covers all three refusals: the first two files carry 400, a multiple of 8 that
       would show if applied, and 336 is left from the last accepted file. */
    KC_OK(NODE_IntegerGetValue(width, &i64));
    KC_CHECK(i64 == 336);
    /* a file of another kind (here a device) is refused unread: only regular files are settings */
    KC_STATUS(KELVAC_STATUS_RUNTIME, NODEMAP_LoadFromFile(map, "/dev/zero"));
    KC_CHECK(last_error_has("'/dev/zero' is not a regular file"));
    /* a settings file larger than any node map's is refused, nothing applied */
    KC_CHECK(write_oversized_file(path, "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\nWidth\t400\n"));
    KC_STATUS(KELVAC_STATUS_RUNTIME, NODEMAP_LoadFromFile(map, path));
    KC_CHECK(last_error_has("too large for a feature persistence file"));
    /* The head of the large file is well formed and holds 400, so applying even its first lines
       before the refusal would show here. */
    KC_OK(NODE_IntegerGetValue(width, &i64));
    KC_CHECK(i64 == 336);

    /* files that cannot be opened */
    KC_STATUS(KELVAC_STATUS_OTHER, NODEMAP_SaveToFile(map, missing));
    KC_CHECK(last_error_has("Caught a miscellaneous exception.") && !file_exists(missing));
    KC_STATUS(KELVAC_STATUS_OTHER, NODEMAP_LoadFromFile(map, missing));

    /* a value with a line break would load as something else: refused, no file written */
    remove(path);
    /* The file holds one feature per line, so this value would split into a Name line ending in
       "two" and a line "lines" without a TAB, which ends the reading as shown above. */
    KC_OK(NODE_StringSetValue(name, "two\nlines"));
    KC_STATUS(KELVAC_STATUS_RUNTIME, NODEMAP_SaveToFile(map, path));
    /* The path was removed beforehand, so a file found here would have to come from this save. */
    KC_CHECK(last_error_has("line break") && !file_exists(path));
    return 0;
}
