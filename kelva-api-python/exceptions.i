// The module's nine exception classes and the handler every wrapper runs its library call in.
// Shared by the camera API part and the node model part of the module.

%{
#include <GCBase/GCException.h>
#include "bridges/CallState.h"
#include "bridges/ThreadAllow.h"

#include <exception>
#include <stdexcept>
#include <string>

static PyObject* kelva_GenericException = nullptr;
static PyObject* kelva_InvalidArgumentException = nullptr;
static PyObject* kelva_OutOfRangeException = nullptr;
static PyObject* kelva_PropertyException = nullptr;
static PyObject* kelva_RuntimeException = nullptr;
static PyObject* kelva_LogicalErrorException = nullptr;
static PyObject* kelva_AccessException = nullptr;
static PyObject* kelva_TimeoutException = nullptr;
static PyObject* kelva_DynamicCastException = nullptr;

// Sets the Python error for a caught GenICam exception: the module's class of the same kind,
// the exception's what() as message. Call with the interpreter lock held.
static void throw_genapi_exception(const GENICAM_NAMESPACE::GenericException* e)
{
    namespace gc = GENICAM_NAMESPACE;
    PyObject* cls = kelva_GenericException;
    // A node call refused, or ended while it waited, because its device or system was disposed:
    // the module's error for ended objects, with the dispose's text.
    if (dynamic_cast<const gc::DisposedException*>(e))
    {
        PyErr_SetString(PyExc_ValueError, e->GetDescription());
        return;
    }
    if (dynamic_cast<const gc::InvalidArgumentException*>(e))
        cls = kelva_InvalidArgumentException;
    else if (dynamic_cast<const gc::OutOfRangeException*>(e))
        cls = kelva_OutOfRangeException;
    else if (dynamic_cast<const gc::PropertyException*>(e))
        cls = kelva_PropertyException;
    else if (dynamic_cast<const gc::RuntimeException*>(e))
        cls = kelva_RuntimeException;
    else if (dynamic_cast<const gc::LogicalErrorException*>(e))
        cls = kelva_LogicalErrorException;
    else if (dynamic_cast<const gc::AccessException*>(e))
        cls = kelva_AccessException;
    else if (dynamic_cast<const gc::TimeoutException*>(e))
        cls = kelva_TimeoutException;
    else if (dynamic_cast<const gc::DynamicCastException*>(e))
        cls = kelva_DynamicCastException;
    PyErr_SetString(cls, e->what());
}

static void kelva_set_std_exception(const std::exception& e)
{
    PyErr_SetString(PyExc_RuntimeError, (std::string("C++ std::exception: ") + e.what()).c_str());
}
%}

// The handler list of every library call, in the order the kinds are tried. A director
// exception carries a Python error the bridge already set. The unwinding that ends a daemon
// thread at the interpreter's exit is passed on (catching it would end the process); a handler
// of abi::__forced_unwind& would bind a reference to its missing C++ object.
%define KELVA_CATCH_ALL
    catch (const GENICAM_NAMESPACE::GenericException& e) { throw_genapi_exception(&e); SWIG_fail; }
    catch (Swig::DirectorException&) { SWIG_fail; }
    catch (const std::exception& e) { kelva_set_std_exception(e); SWIG_fail; }
    catch (...) {
        if (KelvaPy::HandlingThreadEnd())
            throw;
        PyErr_SetString(PyExc_RuntimeError, "C++ anonymous exception");
        SWIG_fail;
    }
%enddef

%exception {
    KelvaPy::WrapperCall kelva_call;
    try {
        $action
    }
    KELVA_CATCH_ALL
}

%init %{
    {
        struct { PyObject** slot; const char* name; bool derived; } kinds[] = {
            {&kelva_GenericException, "GenericException", false},
            {&kelva_InvalidArgumentException, "InvalidArgumentException", true},
            {&kelva_OutOfRangeException, "OutOfRangeException", true},
            {&kelva_PropertyException, "PropertyException", true},
            {&kelva_RuntimeException, "RuntimeException", true},
            {&kelva_LogicalErrorException, "LogicalErrorException", true},
            {&kelva_AccessException, "AccessException", true},
            {&kelva_TimeoutException, "TimeoutException", true},
            {&kelva_DynamicCastException, "DynamicCastException", true},
        };
        for (auto& kind : kinds)
        {
            std::string qualified = std::string("_kelva.") + kind.name;
            *kind.slot = PyErr_NewException(qualified.c_str(), kind.derived ? kelva_GenericException : PyExc_Exception, nullptr);
            PyDict_SetItemString(d, kind.name, *kind.slot);
        }
    }
%}

%pythoncode %{
GenericException = _kelva.GenericException
InvalidArgumentException = _kelva.InvalidArgumentException
OutOfRangeException = _kelva.OutOfRangeException
PropertyException = _kelva.PropertyException
RuntimeException = _kelva.RuntimeException
LogicalErrorException = _kelva.LogicalErrorException
AccessException = _kelva.AccessException
TimeoutException = _kelva.TimeoutException
DynamicCastException = _kelva.DynamicCastException
%}
