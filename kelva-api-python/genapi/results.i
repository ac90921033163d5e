// Result conversions of the node model: typed node lists, optional nodes, text lists, value
// lists and the small answer records. Included before the node interfaces are declared, since
// the methods added to them are generated where they are declared.

%{
#include <GenApi/EnumClasses.h>


static PyObject* kelva_texts(const GENICAM_NAMESPACE::gcstring_vector& texts)
{
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(texts.size()));
    for (size_t i = 0; tuple && i < texts.size(); ++i)
    {
        PyObject* item = kelva_from_gcstring(texts[i]);
        if (!item)
        {
            Py_CLEAR(tuple);
            break;
        }
        PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), item);
    }
    return tuple;
}

// A list of typed nodes; entries that have no typed form are left out.
static PyObject* kelva_node_list(const std::vector<GENAPI_NAMESPACE::INode*>& nodes)
{
    PyObject* list = PyList_New(0);
    for (GENAPI_NAMESPACE::INode* node : nodes)
    {
        if (!list || !node)
            continue;
        PyObject* item = kelva_typed_node(node);
        if (!item)
        {
            Py_CLEAR(list);
            break;
        }
        if (item != Py_None)
            PyList_Append(list, item);
        Py_DECREF(item);
    }
    return list;
}
%}

%typemap(out) KelvaPy::OptionalNode {
    $result = kelva_typed_node($1.node);
}
%typemap(out) GENAPI_NAMESPACE::NodeList_t {
    $result = kelva_node_list($1);
    if (!$result)
        SWIG_fail;
}
%typemap(out) GENAPI_NAMESPACE::FeatureList_t {
    std::vector<GENAPI_NAMESPACE::INode*> nodes;
    for (GENAPI_NAMESPACE::IValue* value : $1)
        nodes.push_back(value ? value->GetNode() : nullptr);
    $result = kelva_node_list(nodes);
    if (!$result)
        SWIG_fail;
}
%typemap(out) GENICAM_NAMESPACE::gcstring_vector {
    $result = kelva_texts($1);
    if (!$result)
        SWIG_fail;
}
%typemap(out) GENAPI_NAMESPACE::int64_autovector_t {
    $result = PyTuple_New(static_cast<Py_ssize_t>($1.size()));
    for (size_t i = 0; $result && i < $1.size(); ++i)
        PyTuple_SET_ITEM($result, static_cast<Py_ssize_t>(i), PyLong_FromLongLong($1[i]));
    if (!$result)
        SWIG_fail;
}
%typemap(out) GENAPI_NAMESPACE::double_autovector_t {
    $result = PyTuple_New(static_cast<Py_ssize_t>($1.size()));
    for (size_t i = 0; $result && i < $1.size(); ++i)
        PyTuple_SET_ITEM($result, static_cast<Py_ssize_t>(i), PyFloat_FromDouble($1[i]));
    if (!$result)
        SWIG_fail;
}
%typemap(out) KelvaPy::FlagAndTexts {
    PyObject* texts = kelva_texts($1.texts);
    $result = texts ? Py_BuildValue("[ON]", $1.flag ? Py_True : Py_False, texts) : nullptr;
    if (!$result)
        SWIG_fail;
}
%typemap(out) KelvaPy::FlagAndValue {
    $result = Py_BuildValue("[OL]", $1.flag ? Py_True : Py_False, static_cast<long long>($1.value));
    if (!$result)
        SWIG_fail;
}
%typemap(out) KelvaPy::PropertyAnswer {
    PyObject* value = kelva_from_gcstring($1.value);
    PyObject* attribute = value ? kelva_from_gcstring($1.attribute) : nullptr;
    $result = attribute ? Py_BuildValue("[ONN]", $1.found ? Py_True : Py_False, value, attribute) : nullptr;
    if (!$result)
    {
        Py_XDECREF(value);
        SWIG_fail;
    }
}

// The Python layer: nodes reached from a node keep what that node keeps alive.
%pythoncode %{
import weakref as _kelva_weakref


def _kelva_keep(item, owner):
    object.__setattr__(item, "_kelva_owner", owner)
    # An owner that lends (a device, system or image) empties the wrappers it lent when it is
    # disposed, so a later use raises instead of reading freed memory.
    lent = vars(owner).get("_kelva_lent")
    if lent is not None:
        key = id(item)
        lent[key] = _kelva_weakref.ref(item, lambda _ref, key=key, lent=lent: lent.pop(key, None))


def _kelva_lender_of(item):
    """The device, system or image whose node map item lives in (through the node maps a NodeMap
    points at), or None."""
    for _ in range(4):
        found = getattr(item, "__dict__", None)
        if found is None:
            return None
        if "_kelva_lent" in found:
            return item
        item = found.get("_kelva_owner") or found.get("_kelva_pointed")
    return None


def _kelva_receive(receiver, lent, forget):
    """Records that receiver was handed something a lender lent (a node map or a node, also
    through a NodeMap pointed at a lent node map): the lender's dispose runs forget(receiver)
    first, while what it lent still exists."""
    lender = _kelva_lender_of(getattr(lent, "__dict__", {}).get("_kelva_owner") or getattr(lent, "__dict__", {}).get("_kelva_pointed"))
    if lender is None:
        return
    receivers = vars(lender).setdefault("_kelva_receivers", {})
    key = id(receiver)
    receivers[key] = (_kelva_weakref.ref(receiver, lambda _ref, key=key, receivers=receivers: receivers.pop(key, None)), forget)


def _kelva_detach_lent(lender):
    receivers = vars(lender).pop("_kelva_receivers", None)
    for ref, forget in list(receivers.values()) if receivers else ():
        receiver = ref()
        if receiver is not None:
            forget(receiver)


def _kelva_destroy_now(receiver):
    # The native object goes now (its destructor detaches from what was lent) and its wrapper
    # is emptied, so a later use raises.
    type(receiver).__swig_destroy__(receiver)


def _kelva_tie(result, source):
    owner = getattr(source, "_kelva_owner", None)
    if owner is None:
        return result
    items = result if isinstance(result, (list, tuple)) else (result,)
    for item in items:
        if item is not None and hasattr(item, "this"):
            _kelva_keep(item, owner)
    return result
%}

%define KELVA_TIED(METHOD)
%feature("pythonappend") METHOD %{
    val = _kelva_tie(val, self)
%}
%enddef

KELVA_TIED(GENAPI_NAMESPACE::INode::_get_children)
KELVA_TIED(GENAPI_NAMESPACE::IValue::_get_node)
KELVA_TIED(GENAPI_NAMESPACE::INode::_get_parents)
KELVA_TIED(GENAPI_NAMESPACE::INode::_get_alias)
KELVA_TIED(GENAPI_NAMESPACE::INode::_get_cast_alias)
KELVA_TIED(GENAPI_NAMESPACE::INode::_get_selected_features)
KELVA_TIED(GENAPI_NAMESPACE::INode::_get_selecting_features)
KELVA_TIED(GENAPI_NAMESPACE::IValue::_get_typed_node)
KELVA_TIED(GENAPI_NAMESPACE::ICategory::_get_features)
KELVA_TIED(GENAPI_NAMESPACE::IInteger::_get_float_alias)
KELVA_TIED(GENAPI_NAMESPACE::IFloat::_get_int_alias)
KELVA_TIED(GENAPI_NAMESPACE::IFloat::_get_enum_alias)
KELVA_TIED(GENAPI_NAMESPACE::IEnumeration::_get_entries)
KELVA_TIED(GENAPI_NAMESPACE::IEnumeration::get_entry_by_name)
KELVA_TIED(GENAPI_NAMESPACE::IEnumeration::get_entry)
KELVA_TIED(GENAPI_NAMESPACE::IEnumeration::get_current_entry)
// Nodes of a node map the camera API lent keep its lender alive.
KELVA_TIED(GENAPI_NAMESPACE::INodeMap::GetNode)
KELVA_TIED(GENAPI_NAMESPACE::INodeMap::_get_nodes)
// A callback registered with a node now lives inside that node's map.
%feature("pythonappend") GENAPI_NAMESPACE::INode::RegisterCallback %{
    _kelva_tie(pCallback, self)
%}

// Deleting through a flat delete_ function: only an object the caller owns is destroyed (a
// borrowed one is refused), and the wrapper's pointer is cleared, so later calls on it raise
// instead of reaching freed memory.
%define KELVA_RELEASING_DELETE(TYPE)
%typemap(in) TYPE *self (void *argp = 0, int res = 0) {
    res = SWIG_ConvertPtr($input, &argp, $descriptor, std::strncmp("$symname", "delete_", 7) == 0 ? SWIG_POINTER_RELEASE : 0);
    if (!SWIG_IsOK(res))
        SWIG_exception_fail(SWIG_ArgError(res), "in method '" "$symname" "', argument " "$argnum" " of type '" "$type" "'");
    $1 = reinterpret_cast<$ltype>(argp);
}
%enddef
KELVA_RELEASING_DELETE(GENAPI_NAMESPACE::PyNodeCallback)
KELVA_RELEASING_DELETE(KelvaNodeMap)
KELVA_RELEASING_DELETE(KelvaWriteConcatenator)
KELVA_RELEASING_DELETE(KelvaAbstractPort)
KELVA_RELEASING_DELETE(KelvaAbstractPortStacked)
KELVA_RELEASING_DELETE(KelvaChunkAdapter)
KELVA_RELEASING_DELETE(KelvaChunkAdapterGEV)
KELVA_RELEASING_DELETE(KelvaChunkAdapterU3V)
KELVA_RELEASING_DELETE(KelvaChunkAdapterGenDC)
KELVA_RELEASING_DELETE(KelvaChunkAdapterGeneric)
KELVA_RELEASING_DELETE(KelvaEventAdapter)
KELVA_RELEASING_DELETE(KelvaEventAdapterGEV)
KELVA_RELEASING_DELETE(KelvaEventAdapterU3V)
KELVA_RELEASING_DELETE(KelvaEventAdapterCL)
KELVA_RELEASING_DELETE(KelvaEventAdapterGeneric)
KELVA_RELEASING_DELETE(KelvaFileAdapter)
KELVA_RELEASING_DELETE(KelvaSelectorSet)
KELVA_RELEASING_DELETE(KelvaPortWriteList)
KELVA_RELEASING_DELETE(KelvaChunkPort)
KELVA_RELEASING_DELETE(KelvaEventPort)

// Strict flags: True and False only (1 and 0 are refused), for the node model's own classes.
%typemap(in) bool KELVA_STRICT_BOOL {
    if (!PyBool_Check($input))
        SWIG_exception_fail(SWIG_TypeError, "in method '" "$symname" "', argument " "$argnum" " of type 'bool'");
    $1 = ($input == Py_True);
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_BOOL) bool KELVA_STRICT_BOOL {
    $1 = PyBool_Check($input) ? 1 : 0;
}
