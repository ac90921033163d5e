// Conversions every wrapper of the module shares: GenICam texts, byte buffers, and the object
// of a method, which must never reach the library as a null pointer (None, or an object whose
// library object was disposed or deleted); the runtime functions that tie Python instances and
// classes to wrapped types take only what fits; lists refuse what the vector cannot do.

%{
#include <GCBase/GCString.h>
#include <climits>
#include <cstring>

// bytes: up to the first zero byte; str: its UTF-8 encoding.
static bool kelva_as_gcstring(PyObject* obj, GENICAM_NAMESPACE::gcstring& out)
{
    if (PyBytes_Check(obj))
    {
        out = GENICAM_NAMESPACE::gcstring(PyBytes_AS_STRING(obj));
        return true;
    }
    if (PyUnicode_Check(obj))
    {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
        if (!text)
            return false;
        out = GENICAM_NAMESPACE::gcstring(text, static_cast<size_t>(size));
        return true;
    }
    PyErr_SetString(PyExc_ValueError, "Expected a string");
    return false;
}

static PyObject* kelva_from_gcstring(const GENICAM_NAMESPACE::gcstring& text)
{
    return PyUnicode_DecodeUTF8(text.c_str(), static_cast<Py_ssize_t>(text.size()), "strict");
}
%}

%feature("novaluewrapper") GENICAM_NAMESPACE::gcstring;

%typemap(in) GENICAM_NAMESPACE::gcstring {
    if (!kelva_as_gcstring($input, $1))
        SWIG_fail;
}
%typemap(in) const GENICAM_NAMESPACE::gcstring & (GENICAM_NAMESPACE::gcstring temp) {
    if (!kelva_as_gcstring($input, temp))
        SWIG_fail;
    $1 = &temp;
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_STRING) GENICAM_NAMESPACE::gcstring, const GENICAM_NAMESPACE::gcstring & {
    $1 = (PyBytes_Check($input) || PyUnicode_Check($input)) ? 1 : 0;
}
%typemap(out) GENICAM_NAMESPACE::gcstring {
    $result = kelva_from_gcstring($1);
    if (!$result)
        SWIG_fail;
}

%{
#include <unordered_set>

// Why the handle of a Python object was emptied, kept in the object's dict: a later call names
// it. A cause that is no plain dispose (the exit hook, a fork) stands instead of SWIG's null
// reference text; a dispose is added to that text.
static const char* const kelva_ended_key = "_kelva_ended";
static const char* const kelva_disposed_key = "_kelva_disposed";

static void kelva_record_cause(PyObject* object, const char* name, const char* cause)
{
    PyObject* text = object ? PyUnicode_FromString(cause) : nullptr;
    PyObject* key = text ? PyUnicode_FromString(name) : nullptr;
    // Bypasses the proxy classes' __setattr__, which takes only known attributes. A raw handle
    // has no dict: it keeps the plain text.
    if (!key || PyObject_GenericSetAttr(object, key, text) != 0)
        PyErr_Clear();
    Py_XDECREF(key);
    Py_XDECREF(text);
}

static void kelva_record_end(PyObject* object, const char* cause)
{
    kelva_record_cause(object, kelva_ended_key, cause);
}

static void kelva_record_dispose(PyObject* object, const char* cause)
{
    kelva_record_cause(object, kelva_disposed_key, cause);
}

// The cause recorded under `name` on `self`, a new reference, or null.
static PyObject* kelva_recorded_cause(PyObject* self, const char* name)
{
    PyObject* cause = self ? PyObject_GetAttrString(self, name) : nullptr;
    PyErr_Clear();
    if (cause && !PyUnicode_Check(cause))
        Py_CLEAR(cause);
    return cause;
}

// The ValueError of a call whose object is gone (`self` of the wrapper `method`).
static void kelva_set_gone_error(PyObject* self, const char* method, int argnum, const char* type)
{
    if (PyObject* cause = kelva_recorded_cause(self, kelva_ended_key))
    {
        PyErr_Format(PyExc_ValueError, "in method '%s': %U", method, cause);
        Py_DECREF(cause);
    }
    else if (PyObject* disposed = kelva_recorded_cause(self, kelva_disposed_key))
    {
        PyErr_Format(PyExc_ValueError, "invalid null reference in method '%s', argument %d of type '%s': %U", method,
                     argnum, type, disposed);
        Py_DECREF(disposed);
    }
    else
        PyErr_Format(PyExc_ValueError, "invalid null reference in method '%s', argument %d of type '%s'", method,
                     argnum, type);
}

// In a forked child: the library objects of the parent's systems (devices, acquired images,
// the systems), which the child must neither use nor free. Empty in any other process.
static std::unordered_set<const void*> kelva_inherited_objects;
static const char* const kelva_ended_by_fork =
    "this object belongs to the camera system of the parent process, and this process is a forked child of "
    "it: a forked child cannot use (or dispose of) its parent's systems, devices, node maps or images";

static bool kelva_is_inherited(const void* object)
{
    return !kelva_inherited_objects.empty() && kelva_inherited_objects.count(object) != 0;
}
%}

// The object of a method: None and disposed objects stop here, and in a forked child the
// parent's objects. Destructors accept None; they destroy only an object the caller owns (a
// borrowed one is refused) and empty the handle they were given, so that a later use, or a
// second delete, raises instead of reaching freed memory. A call on a node model object of an
// image's chunk node map counts as a call on the image, and every node model call holds its map
// (image.i).
%typemap(in) SWIGTYPE *self (void* argp = 0, int res = 0) {
    res = SWIG_ConvertPtr($input, &argp, $descriptor, std::strncmp("$symname", "delete_", 7) == 0 ? SWIG_POINTER_RELEASE : 0);
    if (!SWIG_IsOK(res))
        SWIG_exception_fail(SWIG_ArgError(res), "in method '" "$symname" "', argument " "$argnum" " of type '" "$type" "'");
    $1 = reinterpret_cast<$ltype>(argp);
}
%typemap(check) SWIGTYPE *self (KelvaImageCall kelva_image_call, KelvaNodeMapCall kelva_map_call) %{
    if (!$1 && std::strncmp("$symname", "delete_", 7) != 0)
    {
        kelva_set_gone_error(swig_obj[0], "$symname", $argnum, "$1_type");
        SWIG_fail;
    }
    if (kelva_is_inherited(static_cast<const void*>($1)))
        SWIG_exception_fail(SWIG_ValueError, (std::string("in method '" "$symname" "': ") + kelva_ended_by_fork).c_str());
    if (!kelva_image_call.EnterNodeModel($1, "$symname", $argnum, "$1_type"))
        SWIG_fail;
    if (!kelva_map_call.Enter($1, "$symname"))
        SWIG_fail;
%}

%{
// Ties a new Python instance to its handle: anything but a handle as the second argument is
// refused here (the runtime would append it to the instance's handles unchecked).
static PyObject* (*const kelva_swig_init_shadow_instance)(PyObject*) = SWIG_Python_InitShadowInstance;
static PyObject* kelva_init_shadow_instance(PyObject* args)
{
    PyObject* objects[2];
    if (!SWIG_Python_UnpackTuple(args, "swiginit", 2, 2, objects))
        return nullptr;
    if (!SwigPyObject_Check(objects[1]))
    {
        PyErr_SetString(PyExc_TypeError, "swiginit: argument 2 is not the handle ('this') of a wrapped object");
        return nullptr;
    }
    return kelva_swig_init_shadow_instance(args);
}
#define SWIG_Python_InitShadowInstance kelva_init_shadow_instance

// Registers the Python class of a wrapped type: only a class is taken; anything else raises and
// leaves the registration as it was.
static SwigPyClientData* kelva_new_client_data(PyObject* cls)
{
    if (!PyType_Check(cls))
    {
        PyErr_SetString(PyExc_TypeError, "swigregister: argument 1 is not a class");
        return nullptr;
    }
    return SwigPyClientData_New(cls);
}
static bool kelva_register_class(swig_type_info* type, SwigPyClientData* data)
{
    if (data)
        SWIG_TypeNewClientData(type, data);
    return data != nullptr;
}
#undef SWIG_NewClientData
#define SWIG_NewClientData kelva_new_client_data
// Used only as the statement of a _swigregister function that registers the class.
#define SWIG_TypeNewClientData(type, data)                                                                  \
    if (!kelva_register_class(type, data))                                                                   \
    return nullptr
%}

// A list of the module's values: the element functions of an empty list, and iterators that do
// not point into the list, are refused before they reach the vector.
%define KELVA_NONEMPTY_LIST(VECTOR, METHOD)
%exception VECTOR::METHOD {
    if (arg1->empty())
    {
        PyErr_SetString(PyExc_IndexError, #METHOD " of an empty list");
        SWIG_fail;
    }
    KelvaPy::WrapperCall kelva_call;
    try {
        $action
    }
    KELVA_CATCH_ALL
}
%enddef
%define KELVA_CHECKED_LIST(VECTOR)
// An element comes out as a copy the new object owns: a reference into the list's storage would
// dangle once the list grows or shrinks. Every method of the list keeps the interpreter lock, so
// that a change of the list on one thread never runs while another thread reads it.
%typemap(out, noblock=1) VECTOR::value_type& __getitem__, VECTOR::value_type& front, VECTOR::value_type& back {
    try {
        $result = SWIG_NewPointerObj(new VECTOR::value_type(*$1), $descriptor(VECTOR::value_type*), SWIG_POINTER_OWN);
    }
    KELVA_CATCH_ALL
}
KELVA_NONEMPTY_LIST(VECTOR, pop_back)
KELVA_NONEMPTY_LIST(VECTOR, front)
KELVA_NONEMPTY_LIST(VECTOR, back)
%typemap(check) VECTOR::iterator pos %{
    if (!(arg1->begin() <= $1 && (std::strstr("$symname", "_erase") ? $1 < arg1->end() : $1 <= arg1->end())))
        SWIG_exception_fail(SWIG_ValueError, "in method '" "$symname" "', argument " "$argnum" ": the iterator does not point into this list");
%}
%typemap(check) VECTOR::iterator first %{
    if (!(arg1->begin() <= $1 && $1 <= arg1->end()))
        SWIG_exception_fail(SWIG_ValueError, "in method '" "$symname" "', argument " "$argnum" ": the iterator does not point into this list");
%}
// Iterators the list's methods answer know their list (SWIG's own do not), so that a read
// through one made stale by a change of the list is refused (camera/lists.i).
%typemap(out, noblock=1) VECTOR::iterator begin, VECTOR::iterator end, VECTOR::iterator insert,
                         VECTOR::iterator erase, VECTOR::reverse_iterator rbegin, VECTOR::reverse_iterator rend {
    $result = SWIG_NewPointerObj(swig::make_output_iterator(static_cast<const $type&>($1), swig_obj[0]),
                                 swig::SwigPyIterator::descriptor(), SWIG_POINTER_OWN);
}
%typemap(check) VECTOR::iterator last %{
    if (!(arg2 <= $1 && $1 <= arg1->end()))
        SWIG_exception_fail(SWIG_ValueError, "in method '" "$symname" "', argument " "$argnum" ": the iterator does not point into this list after the first");
%}
%enddef

// Reading through an iterator of a list: one made stale by a change of its list is refused
// (camera/lists.i) before SWIG's iterator reads the element. The read makes the element's
// Python object, so it keeps the interpreter lock.
%define KELVA_ITERATOR_READ(METHOD, BACK)
%nothreadallow swig::SwigPyIterator::METHOD;
%exception swig::SwigPyIterator::METHOD {
    if (!kelva_iterator_reads_its_list(arg1, BACK))
        SWIG_fail;
    KelvaPy::WrapperCall kelva_call;
    try {
        $action
    }
    KELVA_CATCH_ALL
}
%enddef
KELVA_ITERATOR_READ(value, false)
KELVA_ITERATOR_READ(next, false)
KELVA_ITERATOR_READ(__next__, false)
KELVA_ITERATOR_READ(previous, true)

// Output buffer: Python gives the length, the call fills that many bytes, the result is bytes.
%typemap(in, numinputs=1) (uint8_t *pBuffer, int64_t Length) (PyObject* kelva_out = nullptr) {
    long long length = 0;
    if (!PyLong_Check($input))
        SWIG_exception_fail(SWIG_TypeError, "in method '" "$symname" "', argument " "$argnum" " of type '" "(uint8_t *pBuffer, int64_t Length)" "'");
    length = PyLong_AsLongLong($input);
    if ((length == -1 && PyErr_Occurred()) || length < 0 || length > INT_MAX)
    {
        PyErr_Clear();
        PyErr_SetString(PyExc_ValueError, "Invalid Length: 0 >= Length <= INT_MAX");
        SWIG_fail;
    }
    kelva_out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(length));
    if (!kelva_out)
        SWIG_fail;
    $1 = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(kelva_out));
    $2 = static_cast<int64_t>(length);
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_INT64) (uint8_t *pBuffer, int64_t Length) {
    $1 = PyLong_Check($input) ? 1 : 0;
}
%typemap(argout) (uint8_t *pBuffer, int64_t Length) {
    Py_DECREF($result);
    $result = kelva_out$argnum;
    kelva_out$argnum = nullptr;
}
%typemap(freearg) (uint8_t *pBuffer, int64_t Length) {
    Py_XDECREF(kelva_out$argnum);
}

// Input buffer: any contiguous buffer; the view is held until the call has returned.
%typemap(in, numinputs=1) (const uint8_t *pBuffer, int64_t Length) (Py_buffer kelva_view, bool kelva_viewed = false) {
    if (PyObject_GetBuffer($input, &kelva_view, PyBUF_SIMPLE) != 0)
    {
        PyErr_Clear();
        SWIG_exception_fail(SWIG_TypeError, "in method '" "$symname" "', argument " "$argnum" " of type '" "(const uint8_t *pBuffer, int64_t Length)" "'");
    }
    kelva_viewed = true;
    $1 = ($1_ltype)kelva_view.buf;
    $2 = static_cast<int64_t>(kelva_view.len);
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_POINTER) (const uint8_t *pBuffer, int64_t Length) {
    $1 = PyBytes_Check($input) ? 1 : 0;
}
%typemap(freearg) (const uint8_t *pBuffer, int64_t Length) {
    if (kelva_viewed$argnum)
        PyBuffer_Release(&kelva_view$argnum);
}
