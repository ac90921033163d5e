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

// The Python layer: what a call hands out keeps alive what its memory lives in, and is emptied
// by the end of the object that lent that memory.
//
// Every lender (a device, the system, an image) keeps what it lent in `_kelva_lent`; its end
// first marks itself (`_kelva_lent_ended`, the end's text), then takes that record and empties
// everything in it. A registration does the two steps the other way round: it registers first
// and looks at the mark after. Whatever the threads interleave, an item is then either taken by
// the end or sees its mark and is emptied by its own registration, before any other code holds it.
%pythoncode %{
import weakref as _kelva_weakref


def _kelva_lender_of(item):
    """The device, system or image whose memory item lives in (through its owners and the node
    maps a NodeMap points at), or None. A lender whose end began stays one."""
    for _ in range(4):
        found = getattr(item, "__dict__", None)
        if found is None:
            return None
        if "_kelva_lent" in found or "_kelva_lent_ended" in found:
            return item
        item = found.get("_kelva_owner") or found.get("_kelva_pointed")
    return None


def _kelva_keep(item, owner):
    """Ties item to owner, which keeps its memory alive, and registers it with the lender of
    that memory. Answers the text of that lender's end when it has begun: item is emptied then."""
    object.__setattr__(item, "_kelva_owner", owner)
    lender = _kelva_lender_of(owner)
    if lender is None:
        return None
    found = vars(lender)
    lent = found.get("_kelva_lent")
    if lent is not None:
        key = id(item)
        lent[key] = _kelva_weakref.ref(item, lambda _ref, key=key, lent=lent: lent.pop(key, None))
    ended = found.get("_kelva_lent_ended")
    if ended is not None:
        _kelva_clear_handle_disposed(item, ended)
    return ended


def _kelva_receive(receiver, lent, forget):
    """Records that receiver was handed something a lender lent (a node map or a node, also
    through a NodeMap pointed at a lent node map): the lender's dispose runs forget(receiver)
    first, while what it lent still exists. Registered after that dispose's end began, the
    receiver may point into memory already freed: it is emptied without being destroyed then
    (a NodeMap lets go of the map it pointed at, which touches nothing of it)."""
    found = getattr(lent, "__dict__", {})
    lender = _kelva_lender_of(found.get("_kelva_owner") or found.get("_kelva_pointed"))
    if lender is None:
        return
    receivers = vars(lender).setdefault("_kelva_receivers", {})
    key = id(receiver)
    receivers[key] = (_kelva_weakref.ref(receiver, lambda _ref, key=key, receivers=receivers: receivers.pop(key, None)), forget)
    ended = vars(lender).get("_kelva_lent_ended")
    if ended is not None:
        receivers.pop(key, None)
        if forget is _kelva_destroy_now:
            _kelva_clear_handle_disposed(receiver, ended)
        else:
            forget(receiver)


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


def _kelva_results_owner(source):
    """What keeps alive the memory of what a call on source hands out: for a NodeMap the NodeMap,
    for a selector set its node's owner, for any other node model object its own owner."""
    found = getattr(source, "__dict__", None)
    if found is None:
        return None
    node = found.get("_kelva_node")
    if node is not None:
        return getattr(node, "__dict__", {}).get("_kelva_owner")
    if isinstance(source, NodeMap):
        return source
    return found.get("_kelva_owner")


def _kelva_tie(result, source):
    """Ties what a call on source handed out (one object or a list of them) to what keeps its
    memory alive; raises the end's ValueError when the lender of that memory is ending."""
    owner = _kelva_results_owner(source)
    if owner is None:
        return result
    items = result if isinstance(result, (list, tuple)) else (result,)
    ended = None
    for item in items:
        if item is not None and hasattr(item, "this"):
            ended = _kelva_keep(item, owner) or ended
    if ended is not None:
        raise ValueError(ended)
    return result
%}

%{
// The module's Python layer; looked up once, its functions on every call (a test may put a
// function of its own in their place).
static PyObject* kelva_python_layer()
{
    static PyObject* module = nullptr;
    if (!module)
        module = PyImport_ImportModule("kelva");
    return module;
}

// Runs the Python layer's function(first, second); false with the Python error set when it raised.
static bool kelva_run_layer(const char* function, PyObject* first, PyObject* second)
{
    PyObject* module = kelva_python_layer();
    PyObject* done = module ? PyObject_CallMethod(module, function, "OO", first, second) : nullptr;
    Py_XDECREF(done);
    return done != nullptr;
}

// _kelva_tie(result, source) for what a call on source hands out.
static bool kelva_tie_result(PyObject* result, PyObject* source)
{
    return !result || result == Py_None || !source || kelva_run_layer("_kelva_tie", result, source);
}

// _kelva_keep(item, owner): ties item to owner and registers it with its lender.
static bool kelva_keep_with(PyObject* item, PyObject* owner)
{
    return kelva_run_layer("_kelva_keep", item, owner);
}
%}

// Every node model object a call hands out (a node, a list of nodes, a node map, a view or the
// lock of a map) is tied inside the call, while the call still holds the node map: an end of its
// lender that begins meanwhile either empties it with the rest or is seen by the tie, and the
// call raises that end's ValueError. The object of the call is swig_obj[0] (a method's self, a
// flat function's first argument).
%typemap(ret) GENAPI_NAMESPACE::INode*, GENAPI_NAMESPACE::INodeMap*, GENAPI_NAMESPACE::IDeviceInfo*,
              GENAPI_NAMESPACE::CLock*, GENAPI_NAMESPACE::NodeList_t, GENAPI_NAMESPACE::FeatureList_t,
              KelvaPy::OptionalNode %{
    if (!kelva_tie_result($result, swig_obj[0]))
    {
        Py_CLEAR($result);
        SWIG_fail;
    }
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
