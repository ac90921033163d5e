// Conversions every wrapper of the module shares: GenICam texts, byte buffers, and the object
// of a method, which must never reach the library as a null pointer (None, or an object whose
// library object was disposed).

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

// The object of a method: None and disposed objects stop here. Destructors accept None.
%typemap(check) SWIGTYPE *self %{
    if (!$1 && std::strncmp("$symname", "delete_", 7) != 0)
        SWIG_exception_fail(SWIG_ValueError, "invalid null reference in method '" "$symname" "', argument " "$argnum" " of type '" "$1_type" "'");
%}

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
