// Ports whose reads and writes are done by Python objects.
//
// CPyPortImpl and CPyPortStackedImpl turn GenApi's port operations into the abstract PyRead and
// PyWrite (and the stacked PyWrite), which the module's directors implement by calling methods
// of a Python object. KelvaPy::PortCalls holds those calls with their checks; it uses the
// binding runtime (director exceptions), so this header is included only by the module's
// wrapper source.
#pragma once

#include <GenApi/PortImpl.h>
#include <Python.h>

#include <climits>
#include <cstring>
#include <string>

namespace GENAPI_NAMESPACE
{

class CPyPortImpl : public CPortImpl
{
public:
    void Read(void* pBuffer, int64_t Address, int64_t Length) override { PyRead(Address, pBuffer, Length); }
    void Write(const void* pBuffer, int64_t Address, int64_t Length) override { PyWrite(Address, pBuffer, Length); }
    virtual void PyRead(int64_t Address, void* pBuffer, int64_t Length) = 0;
    virtual void PyWrite(int64_t Address, const void* pBuffer, int64_t Length) = 0;
};

class CPyPortStackedImpl : public CPortStackedImpl
{
public:
    using CPortStackedImpl::Read;
    using CPortStackedImpl::Write;
    void Read(void* pBuffer, int64_t Address, int64_t Length) override { PyRead(Address, pBuffer, Length); }
    void Write(const void* pBuffer, int64_t Address, int64_t Length) override { PyWrite(Address, pBuffer, Length); }
    void Write(S_PORT_REGISTER_STACK_ENTRY* pEntries, size_t count) override { PyWrite(pEntries, count); }
    virtual void PyRead(int64_t Address, void* pBuffer, int64_t Length) = 0;
    virtual void PyWrite(int64_t Address, const void* pBuffer, int64_t Length) = 0;
    virtual void PyWrite(S_PORT_REGISTER_STACK_ENTRY* pEntries, size_t count) = 0;
};

} // namespace GENAPI_NAMESPACE

namespace KelvaPy
{

// The calls a port director makes on its Python object. Each takes the interpreter lock for
// the whole call and throws a director exception when the Python side failed; the caller's
// buffer is written only after every check passed.
class PortCalls
{
public:
    PortCalls(PyObject* self, const char* className) : m_self(self), m_class(className) {}

    void Read(int64_t address, void* buffer, int64_t length) const
    {
        CheckLength(length);
        Gil gil;
        PyObject* result = Call("read", "(LL)", static_cast<long long>(address), static_cast<long long>(length));
        if (!PyBytes_Check(result))
            Fail(result, "Method must return a buffer");
        if (PyBytes_GET_SIZE(result) != length)
            Fail(result, "Method must return exactly Length byte");
        std::memcpy(buffer, PyBytes_AS_STRING(result), static_cast<size_t>(length));
        Py_DECREF(result);
    }

    void Write(int64_t address, const void* buffer, int64_t length) const
    {
        CheckLength(length);
        Gil gil;
        PyObject* bytes = PyBytes_FromStringAndSize(static_cast<const char*>(buffer), static_cast<Py_ssize_t>(length));
        if (!bytes)
            Fail(nullptr, "Error detected when calling '" + Name("write") + "'");
        PyObject* result = Call("write", "(LN)", static_cast<long long>(address), bytes);
        Py_DECREF(result);
    }

    // One list of [address, bytes] pairs in entry order. A negative entry size is refused:
    // it would otherwise be read as a huge length.
    void StackedWrite(GENAPI_NAMESPACE::S_PORT_REGISTER_STACK_ENTRY* entries, size_t count) const
    {
        for (size_t i = 0; i < count; ++i)
            if (entries[i].Size < 0)
                throw Swig::DirectorMethodException("Length too large ");
        Gil gil;
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(count));
        for (size_t i = 0; list && i < count; ++i)
        {
            PyObject* pair = Py_BuildValue("[Ly#]", static_cast<long long>(entries[i].Address),
                                           static_cast<const char*>(entries[i].pBuffer),
                                           static_cast<Py_ssize_t>(entries[i].Size));
            if (!pair)
            {
                Py_CLEAR(list);
                break;
            }
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), pair);
        }
        if (!list)
            Fail(nullptr, "Error detected when calling '" + Name("stacked_write") + "'");
        PyObject* result = Call("stacked_write", "(N)", list);
        Py_DECREF(result);
    }

    // get_access_mode and _get_swap_endianess: an int of the 32-bit range.
    int Enumeration(const char* method, const char* typeText) const
    {
        Gil gil;
        PyObject* result = Call(method, nullptr);
        if (!PyLong_Check(result))
        {
            Py_DECREF(result);
            throw Swig::DirectorTypeMismatchException(PyExc_TypeError, (std::string("in output value of type '") + typeText + "'").c_str());
        }
        long value = PyLong_AsLong(result);
        Py_DECREF(result);
        if ((value == -1 && PyErr_Occurred()) || value < INT_MIN || value > INT_MAX)
        {
            PyErr_Clear();
            throw Swig::DirectorTypeMismatchException(PyExc_OverflowError, (std::string("in output value of type '") + typeText + "'").c_str());
        }
        return static_cast<int>(value);
    }

private:
    struct Gil
    {
        Gil() : state(PyGILState_Ensure()) {}
        ~Gil() { PyGILState_Release(state); }
        PyGILState_STATE state;
    };

    static void CheckLength(int64_t length)
    {
        if (static_cast<uint64_t>(length) > static_cast<uint64_t>(INT_MAX))
            throw Swig::DirectorMethodException("Length too large ");
    }

    std::string Name(const char* method) const { return std::string(m_class) + "." + method; }

    // The method's result (a new reference); a failed call throws with the Python error kept.
    template <typename... Args> PyObject* Call(const char* method, const char* format, Args... args) const
    {
        PyObject* result = PyObject_CallMethod(m_self, method, format, args...);
        if (!result)
            throw Swig::DirectorMethodException(("Error detected when calling '" + Name(method) + "'").c_str());
        return result;
    }

    [[noreturn]] static void Fail(PyObject* drop, const std::string& text)
    {
        Py_XDECREF(drop);
        throw Swig::DirectorMethodException(text.c_str());
    }

    PyObject* m_self;
    const char* m_class;
};

} // namespace KelvaPy
