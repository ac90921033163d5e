// GenApi node model of the module.
//
// THE NODE MODEL WRAPPERS GO HERE: node interfaces, node maps, chunk and event adapters, ports
// subclassed in Python, enumeration classes and selectors. What is here now is what the camera
// API part needs: node maps and nodes as the camera API hands them out (typed by their
// principal interface), the basic value access of each node interface, the node callback
// bridge, the register and enumeration helpers of IInteger and IEnumeration, and the C++ port
// bridges. It is included by kelva.i after exceptions.i and conventions.i.

%{
#include <GenApi/GenApi.h>
#include "bridges/PyPort.h"
#include "genapi/NodeModel.h"

// Defined with the node maps; methods added to INodeMap are generated before them.
static bool kelva_connect_lent_map(GENAPI_NAMESPACE::INodeMap* target, PyObject* port, PyObject* name, bool stackedFace);
// Defined with the flat functions; used by methods added to the Python-implemented ports.
namespace KelvaPy
{
template <class Port> PyObject* ReadByPython(Port* port, int64_t address, long long length);
template <class Port> void WriteByPython(Port* port, int64_t address, PyObject* data, const char* what);
} // namespace KelvaPy
%}

// Registered callbacks are recorded, so that only live handles reach GenApi's Deregister. The
// callback now lives inside the node's map: it is tied as a result of the call is (results.i).
%exception GENAPI_NAMESPACE::INode::RegisterCallback {
    KelvaPy::WrapperCall kelva_call;
    try {
        $action
        KelvaPy::LiveCallbacks::Add(result);
    }
    KELVA_CATCH_ALL
    if (!kelva_tie_result(swig_obj[1], swig_obj[0]))
        SWIG_fail;
}

// A callback remembers the owner of the node it was made for, to which it ties each node it
// hands to the callable (see PyNodeCallback).
%exception GENAPI_NAMESPACE::PyNodeCallback::PyNodeCallback {
    KelvaPy::WrapperCall kelva_call;
    try {
        $action
    }
    KELVA_CATCH_ALL
    result->SetOwner(swig_obj[0]);
}
%feature("pythonappend") GENAPI_NAMESPACE::PyNodeCallback::PyNodeCallback %{
    _kelva_tie(self, pNode)
%}

%constant int CHUNK_BASE_ADDRESS_REGISTER_LEN = 8;
%constant int CHUNK_LENGTH_REGISTER_LEN = 8;

%{
// The Python object for a node: its principal interface's class, borrowed; None for an
// interface outside the table or a failed cast. Call with the interpreter lock held.
static PyObject* kelva_typed_node(GENAPI_NAMESPACE::INode* node)
{
    namespace ga = GENAPI_NAMESPACE;
    void* ptr = nullptr;
    const char* type = nullptr;
    if (node)
    {
        switch (node->GetPrincipalInterfaceType())
        {
        case ga::intfIValue: ptr = dynamic_cast<ga::IValue*>(node); type = "GENAPI_NAMESPACE::IValue *"; break;
        case ga::intfIBase: ptr = static_cast<ga::IBase*>(node); type = "GENAPI_NAMESPACE::IBase *"; break;
        case ga::intfIInteger: ptr = dynamic_cast<ga::IInteger*>(node); type = "GENAPI_NAMESPACE::IInteger *"; break;
        case ga::intfIBoolean: ptr = dynamic_cast<ga::IBoolean*>(node); type = "GENAPI_NAMESPACE::IBoolean *"; break;
        case ga::intfICommand: ptr = dynamic_cast<ga::ICommand*>(node); type = "GENAPI_NAMESPACE::ICommand *"; break;
        case ga::intfIFloat: ptr = dynamic_cast<ga::IFloat*>(node); type = "GENAPI_NAMESPACE::IFloat *"; break;
        case ga::intfIString: ptr = dynamic_cast<ga::IString*>(node); type = "GENAPI_NAMESPACE::IString *"; break;
        case ga::intfIRegister: ptr = dynamic_cast<ga::IRegister*>(node); type = "GENAPI_NAMESPACE::IRegister *"; break;
        case ga::intfICategory: ptr = dynamic_cast<ga::ICategory*>(node); type = "GENAPI_NAMESPACE::ICategory *"; break;
        case ga::intfIEnumeration: ptr = dynamic_cast<ga::IEnumeration*>(node); type = "GENAPI_NAMESPACE::IEnumeration *"; break;
        case ga::intfIEnumEntry: ptr = dynamic_cast<ga::IEnumEntry*>(node); type = "GENAPI_NAMESPACE::IEnumEntry *"; break;
        case ga::intfIPort: ptr = dynamic_cast<ga::IPort*>(node); type = "GENAPI_NAMESPACE::IPort *"; break;
        default: break;
        }
    }
    swig_type_info* info = type ? SWIG_TypeQuery(type) : nullptr;
    if (!ptr || !info)
        Py_RETURN_NONE;
    return SWIG_NewPointerObj(ptr, info, 0);
}
%}

// A node result typed by its principal interface; no node raises "Node not existing".
%typemap(out) GENAPI_NAMESPACE::INode* KELVA_TYPED_NODE {
    if (!$1)
    {
        PyErr_SetString(kelva_LogicalErrorException, "Node not existing");
        SWIG_fail;
    }
    $result = kelva_typed_node($1);
}

%apply GENAPI_NAMESPACE::INode* KELVA_TYPED_NODE { GENAPI_NAMESPACE::INode* GetNode };
%include "genapi/results.i"

%{
namespace GENAPI_NAMESPACE
{

// A node callback that calls a Python callable with the changed node, for the one callback
// type it was made for. Holds a reference to the callable from construction to destruction.
class PyNodeCallback : public CNodeCallback
{
public:
    PyNodeCallback(INode* pNode, PyObject* callable, int type)
        : CNodeCallback(pNode, static_cast<ECallbackType>(type)), m_callable(callable)
    {
        PyGILState_STATE state = PyGILState_Ensure();
        Py_INCREF(m_callable);
        PyGILState_Release(state);
    }
    ~PyNodeCallback() override
    {
        KelvaPy::LiveCallbacks::Remove(this);
        PyGILState_STATE state = PyGILState_Ensure();
        Py_DECREF(m_callable);
        Py_XDECREF(m_owner);
        PyGILState_Release(state);
    }
    // Remembers (weakly) the owner of the node object the callback was made from: what keeps that
    // node's memory alive. Call with the interpreter lock held.
    void SetOwner(PyObject* nodeObject)
    {
        PyObject* owner = nodeObject ? PyObject_GetAttrString(nodeObject, "_kelva_owner") : nullptr;
        PyErr_Clear();
        if (owner && owner != Py_None)
        {
            Py_XDECREF(m_owner);
            m_owner = PyWeakref_NewRef(owner, nullptr);
            PyErr_Clear();
        }
        Py_XDECREF(owner);
    }
    void operator()(ECallbackType CallbackType) const override
    {
        if (CallbackType != m_CallbackType)
            return;
        PyGILState_STATE state = PyGILState_Ensure();
        PyObject* node = kelva_typed_node(m_pNode);
        // Tied like a node a call hands out, so that it is emptied with the rest when the lender
        // of its map ends; a callback of a call in progress while that end began gets it emptied.
        PyObject* owner = m_owner ? PyWeakref_GetObject(m_owner) : nullptr;
        if (node && owner && owner != Py_None && !kelva_keep_with(node, owner))
            PyErr_Clear();
        PyObject* result = node ? PyObject_CallFunctionObjArgs(m_callable, node, nullptr) : nullptr;
        Py_XDECREF(node);
        if (result)
        {
            Py_DECREF(result);
            PyGILState_Release(state);
            return;
        }
        // Back to the module function that changed the node, or reported here on a thread
        // that does not expect exceptions (the device event thread).
        if (KelvaPy::InWrapperCall())
        {
            Swig::DirectorMethodException failure("error in callback");
            PyGILState_Release(state);
            throw failure;
        }
        KelvaPy::ReportUnraisable(m_callable);
        PyGILState_Release(state);
    }
    void Destroy() override { delete this; }
    INode* _get_node() { return m_pNode; }

private:
    PyObject* m_callable;
    PyObject* m_owner = nullptr; // a weak reference
};

} // namespace GENAPI_NAMESPACE
%}

%typemap(check) PyObject* callable %{
    if (!PyCallable_Check($1))
        SWIG_exception_fail(SWIG_TypeError, "Need a callable object!");
%}
%nothread GENAPI_NAMESPACE::PyNodeCallback::PyNodeCallback;
// A callback registered with a node belongs to the node, which destroys it.
%apply SWIGTYPE *DISOWN { GENAPI_NAMESPACE::CNodeCallback* pCallback };

%nodefaultctor GENAPI_NAMESPACE::IBase;
%nodefaultdtor GENAPI_NAMESPACE::IBase;
%nodefaultctor GENAPI_NAMESPACE::INode;
%nodefaultdtor GENAPI_NAMESPACE::INode;
%nodefaultctor GENAPI_NAMESPACE::IValue;
%nodefaultdtor GENAPI_NAMESPACE::IValue;
%nodefaultctor GENAPI_NAMESPACE::IInteger;
%nodefaultdtor GENAPI_NAMESPACE::IInteger;
%nodefaultctor GENAPI_NAMESPACE::IFloat;
%nodefaultdtor GENAPI_NAMESPACE::IFloat;
%nodefaultctor GENAPI_NAMESPACE::IBoolean;
%nodefaultdtor GENAPI_NAMESPACE::IBoolean;
%nodefaultctor GENAPI_NAMESPACE::ICommand;
%nodefaultdtor GENAPI_NAMESPACE::ICommand;
%nodefaultctor GENAPI_NAMESPACE::IString;
%nodefaultdtor GENAPI_NAMESPACE::IString;
%nodefaultctor GENAPI_NAMESPACE::IRegister;
%nodefaultdtor GENAPI_NAMESPACE::IRegister;
%nodefaultctor GENAPI_NAMESPACE::ICategory;
%nodefaultdtor GENAPI_NAMESPACE::ICategory;
%nodefaultctor GENAPI_NAMESPACE::IEnumeration;
%nodefaultdtor GENAPI_NAMESPACE::IEnumeration;
%nodefaultctor GENAPI_NAMESPACE::IEnumEntry;
%nodefaultdtor GENAPI_NAMESPACE::IEnumEntry;
%nodefaultctor GENAPI_NAMESPACE::IPort;
%nodefaultdtor GENAPI_NAMESPACE::IPort;
%nodefaultctor GENAPI_NAMESPACE::INodeMap;
%nodefaultdtor GENAPI_NAMESPACE::INodeMap;
%nodefaultctor GENAPI_NAMESPACE::CNodeCallback;
%nodefaultdtor GENAPI_NAMESPACE::CNodeCallback;

%rename(_primary_get_name) GENAPI_NAMESPACE::INode::GetName;
%rename(_get_principal_interface_type) GENAPI_NAMESPACE::INode::GetPrincipalInterfaceType;
%rename(_get_display_name) GENAPI_NAMESPACE::INode::GetDisplayName;
%rename(_primary_get_value) GetValue;
%rename(_primary_set_value) SetValue;
%rename(_get_min) GetMin;
%rename(_get_max) GetMax;
%rename(_get_inc) GetInc;
%rename(_get_unit) GetUnit;
%rename(_get_symbolic) GENAPI_NAMESPACE::IEnumEntry::GetSymbolic;
%rename(_get_num_nodes) GENAPI_NAMESPACE::INodeMap::GetNumNodes;
%rename(_get_device_name) GENAPI_NAMESPACE::INodeMap::GetDeviceName;
%rename(_primary_get_value) GENAPI_NAMESPACE::IEnumeration::GetValue;
%rename(get) GENAPI_NAMESPACE::IInteger::Get;
%rename(set) GENAPI_NAMESPACE::IInteger::Set;

namespace GENAPI_NAMESPACE
{

enum ECallbackType
{
    cbPostInsideLock = 1,
    cbPostOutsideLock = 2
};

enum EAccessMode
{
    NI,
    NA,
    WO,
    RO,
    RW,
    _UndefinedAccesMode,
    _CycleDetectAccesMode
};

enum EInterfaceType
{
    intfIValue = 0,
    intfIBase = 1,
    intfIInteger = 2,
    intfIBoolean = 3,
    intfICommand = 4,
    intfIFloat = 5,
    intfIString = 6,
    intfIRegister = 7,
    intfICategory = 8,
    intfIEnumeration = 9,
    intfIEnumEntry = 10,
    intfIPort = 11
};

// The handle is the callback's address: 64 bits whatever width stdint.i gives intptr_t here
// (without SWIGWORDSIZE64 it is an int, which cuts addresses above 4 GiB).
typedef long long CallbackHandleType;

class IBase
{
public:
    virtual EAccessMode GetAccessMode() const = 0;
};

class CNodeCallback;

class INode : virtual public IBase
{
public:
    virtual GENICAM_NAMESPACE::gcstring GetName(bool FullQualified = false) const = 0;
    virtual GENICAM_NAMESPACE::gcstring GetDisplayName() const = 0;
    virtual EInterfaceType GetPrincipalInterfaceType() const = 0;
    virtual CallbackHandleType RegisterCallback(CNodeCallback* pCallback) = 0;
    virtual bool DeregisterCallback(CallbackHandleType hCallback) = 0;
};

class IValue : virtual public IBase
{
public:
    %extend {
        // The value's node as a plain INode (not typed by its interface).
        INode* _get_node() { return $self->GetNode(); }
    }
    virtual GENICAM_NAMESPACE::gcstring ToString(bool Verify = false, bool IgnoreCache = false) = 0;
    virtual void FromString(const GENICAM_NAMESPACE::gcstring& ValueStr, bool Verify = true) = 0;
};

class IInteger : virtual public IValue
{
public:
    virtual void SetValue(int64_t Value, bool Verify = true) = 0;
    virtual int64_t GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
    virtual int64_t GetMin() = 0;
    virtual int64_t GetMax() = 0;
    virtual int64_t GetInc() = 0;
    %extend {
        // The bytes of an integer node that is also a register.
        void Get(uint8_t *pBuffer, int64_t Length, bool Verify = false, bool IgnoreCache = false)
        {
            GENAPI_NAMESPACE::IRegister* reg = $self ? dynamic_cast<GENAPI_NAMESPACE::IRegister*>($self) : nullptr;
            if (!reg)
                throw GENICAM_NAMESPACE::ExceptionReporter<GENICAM_NAMESPACE::LogicalErrorException>("KelvaPYTHON_wrap", __LINE__, "LogicalErrorException").Report("Pure Integer has no Set");
            reg->Get(pBuffer, Length, Verify, IgnoreCache);
        }
        void Set(const uint8_t *pBuffer, int64_t Length, bool Verify = true)
        {
            GENAPI_NAMESPACE::IRegister* reg = $self ? dynamic_cast<GENAPI_NAMESPACE::IRegister*>($self) : nullptr;
            if (!reg)
                throw GENICAM_NAMESPACE::ExceptionReporter<GENICAM_NAMESPACE::LogicalErrorException>("KelvaPYTHON_wrap", __LINE__, "LogicalErrorException").Report("Pure Integer has no Set");
            reg->Set(pBuffer, Length, Verify);
        }
    }
};

class IFloat : virtual public IValue
{
public:
    virtual void SetValue(double Value, bool Verify = true) = 0;
    virtual double GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
    virtual double GetMin() = 0;
    virtual double GetMax() = 0;
    virtual GENICAM_NAMESPACE::gcstring GetUnit() const = 0;
};

class IBoolean : virtual public IValue
{
public:
    virtual void SetValue(bool Value, bool Verify = true) = 0;
    virtual bool GetValue(bool Verify = false, bool IgnoreCache = false) const = 0;
};

class ICommand : virtual public IValue
{
public:
    virtual void Execute(bool Verify = true) = 0;
    virtual bool IsDone(bool Verify = true) = 0;
};

class IString : virtual public IValue
{
public:
    virtual void SetValue(const GENICAM_NAMESPACE::gcstring& Value, bool Verify = true) = 0;
    virtual GENICAM_NAMESPACE::gcstring GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
};

class IRegister : virtual public IValue
{
public:
};

class ICategory : virtual public IValue
{
public:
};

class IEnumEntry : virtual public IValue
{
public:
    virtual int64_t GetValue() = 0;
    virtual GENICAM_NAMESPACE::gcstring GetSymbolic() const = 0;
};

class IEnumeration : virtual public IValue
{
public:
    virtual void SetIntValue(int64_t Value, bool Verify = true) = 0;
    virtual int64_t GetIntValue(bool Verify = false, bool IgnoreCache = false) = 0;
    %extend {
        // The symbolic name of the current entry.
        GENICAM_NAMESPACE::gcstring GetValue(bool Verify = false, bool IgnoreCache = false)
        {
            GENAPI_NAMESPACE::IEnumEntry* entry = $self->GetCurrentEntry(Verify, IgnoreCache);
            if (!entry)
                throw GENICAM_NAMESPACE::ExceptionReporter<GENICAM_NAMESPACE::PropertyException>("KelvaPYTHON_wrap", __LINE__, "PropertyException").Report("Enumeration value cannot be read, entry NULL");
            return entry->GetSymbolic();
        }
        void _primary_set_value(const GENICAM_NAMESPACE::gcstring& Value, bool Verify = true)
        {
            $self->FromString(Value, Verify);
        }
    }
};

class IPort : virtual public IBase
{
public:
};

class INodeMap
{
public:
    virtual INode* GetNode(const GENICAM_NAMESPACE::gcstring& Name) const = 0;
    virtual void InvalidateNodes() const = 0;
    virtual GENICAM_NAMESPACE::gcstring GetDeviceName() = 0;
    virtual void Poll(int64_t ElapsedTime) = 0;
    virtual uint64_t GetNumNodes() const = 0;
};

class CNodeCallback
{
public:
};

class PyNodeCallback : public CNodeCallback
{
public:
    PyNodeCallback(INode* pNode, PyObject* callable, int type);
    ~PyNodeCallback();
    INode* _get_node();
};

} // namespace GENAPI_NAMESPACE

// The rest of the node model: node interfaces, node maps, ports, adapters, selectors.
%include "genapi/nodes.i"
%include "genapi/model.i"
%include "genapi/ports.i"
%include "genapi/flat_nodes.i"
%include "genapi/flat_ports.i"
