// Flat functions of the node model that the proxy classes do not need but Python code written
// against the module's function table calls by name: the node map of a node, reference setters,
// GenApi's own spellings of two combinators, node-map locks and device information, the batch
// of a write concatenator, selector views, chunk records, and the port faces reached by a
// run-time cast. Included after nodes.i, model.i and ports.i: it extends their classes.


%typemap(out) KelvaPy::VersionAndBuild {
    PyObject* version = SWIG_NewPointerObj(new GENICAM_NAMESPACE::Version_t($1.version), SWIGTYPE_p_GENICAM_NAMESPACE__Version_t, SWIG_POINTER_OWN);
    $result = version ? Py_BuildValue("[Ni]", version, static_cast<int>($1.build)) : nullptr;
    if (!$result)
        SWIG_fail;
}

// ---- node interfaces -----------------------------------------------------------------------

%extend GENAPI_NAMESPACE::INode {
    // Borrowed: valid while the node map lives (the Python layer ties it to the node's owner).
    GENAPI_NAMESPACE::INodeMap* _get_node_map() const { return $self->GetNodeMap(); }
}
KELVA_TIED(GENAPI_NAMESPACE::INode::_get_node_map)

%nodefaultctor GENAPI_NAMESPACE::IReference;
%nodefaultdtor GENAPI_NAMESPACE::IReference;
%nodefaultctor GENAPI_NAMESPACE::IEnumReference;
%nodefaultdtor GENAPI_NAMESPACE::IEnumReference;
%nodefaultctor GENAPI_NAMESPACE::IDeviceInfo;
%nodefaultdtor GENAPI_NAMESPACE::IDeviceInfo;
%nodefaultctor GENAPI_NAMESPACE::CLock;
%nodefaultdtor GENAPI_NAMESPACE::CLock;

namespace GENAPI_NAMESPACE
{
// The node map's lock crosses only as an opaque handle.
class CLock
{
};

class IReference
{
public:
    virtual void SetReference(IBase* pBase) = 0;
};

class IEnumReference
{
public:
    virtual void SetEnumReference(int Index, GENICAM_NAMESPACE::gcstring Name) = 0;
    virtual void SetNumEnums(int NumEnums) = 0;
};

class IDeviceInfo
{
public:
    %extend {
        GENICAM_NAMESPACE::gcstring _get_model_name() { return $self->GetModelName(); }
        GENICAM_NAMESPACE::gcstring _get_vendor_name() { return $self->GetVendorName(); }
        GENICAM_NAMESPACE::gcstring _get_tooltip() { return $self->GetToolTip(); }
        GENICAM_NAMESPACE::gcstring _get_standard_name_space() { return $self->GetStandardNameSpace(); }
        GENICAM_NAMESPACE::gcstring _get_product_guid() { return $self->GetProductGuid(); }
        GENICAM_NAMESPACE::gcstring _get_version_guid() { return $self->GetVersionGuid(); }
        GENICAM_NAMESPACE::Version_t get_schema_version()
        {
            GENICAM_NAMESPACE::Version_t version{};
            $self->GetSchemaVersion(version);
            return version;
        }
        GENICAM_NAMESPACE::Version_t get_device_version()
        {
            GENICAM_NAMESPACE::Version_t version{};
            $self->GetDeviceVersion(version);
            return version;
        }
        KelvaPy::VersionAndBuild _get_genapi_version()
        {
            KelvaPy::VersionAndBuild answer{};
            $self->GetGenApiVersion(answer.version, answer.build);
            return answer;
        }
    }
};
} // namespace GENAPI_NAMESPACE

// ---- predicates ------------------------------------------------------------------------------

%rename(CombineVisibility) KelvaFlat::CombineVisibility;
%rename(CombineCachingMode) KelvaFlat::CombineCachingMode;
%inline %{
namespace KelvaFlat
{
inline int CombineVisibility(int a, int b) { return KelvaPredicates::combine_visibility(a, b); }
inline int CombineCachingMode(int a, int b) { return KelvaPredicates::combine_caching_mode(a, b); }
} // namespace KelvaFlat
%}

// ---- node maps -------------------------------------------------------------------------------


%nothread GENAPI_NAMESPACE::INodeMap::connect;
%extend GENAPI_NAMESPACE::INodeMap {
    bool connect(PyObject* port, PyObject* name = nullptr) { return kelva_connect_lent_map($self, port, name, false); }
    GENAPI_NAMESPACE::CLock* _get_lock() const { return &$self->GetLock(); }
    GENAPI_NAMESPACE::IDeviceInfo* _get_device_info() { return KelvaPy::DeviceInfoOf($self); }
}
KELVA_TIED(GENAPI_NAMESPACE::INodeMap::_get_device_info)

%rename(NodeMap__get_device_info) KelvaFlat::NodeMap__get_device_info;
%inline %{
namespace KelvaFlat
{
// The flat form hands out the interface; the proxy's _get_device_info gives a dict of it.
inline GENAPI_NAMESPACE::IDeviceInfo* NodeMap__get_device_info(KelvaNodeMap* self)
{
    if (!self)
        KelvaPy::ThrowLogical("Nodemap has no deviceinfo");
    return KelvaPy::DeviceInfoOf(self->Map());
}
} // namespace KelvaFlat
%}

// ---- write concatenators ---------------------------------------------------------------------
// The batch a node map makes never crosses alone: it stays inside the reference that owns it,
// so it cannot be freed twice or used after it was freed. These work on the reference's batch.

%{
namespace KelvaPy
{
inline void AddToBatch(GENAPI_NAMESPACE::CNodeWriteConcatenator* batch, const GENICAM_NAMESPACE::gcstring& name, const WriteValue& value)
{
    switch (value.kind)
    {
    case WriteValue::Bool: batch->Add(name, value.b); break;
    case WriteValue::Int: batch->Add(name, value.i); break;
    case WriteValue::Float: batch->Add(name, value.d); break;
    case WriteValue::Text: batch->Add(name, value.text.c_str()); break;
    }
}
} // namespace KelvaPy
%}

%rename(CNodeWriteConcatenator_add) KelvaFlat::CNodeWriteConcatenator_add;
%rename(CNodeWriteConcatenator_clear) KelvaFlat::CNodeWriteConcatenator_clear;
%rename(CNodeWriteConcatenator_destroy) KelvaFlat::CNodeWriteConcatenator_destroy;
%inline %{
namespace KelvaFlat
{
inline void CNodeWriteConcatenator_add(KelvaWriteConcatenator* batch, const GENICAM_NAMESPACE::gcstring& FeatureName, const KelvaPy::WriteValue& Value)
{
    if (!batch)
        KelvaPy::ThrowLogical("NULL argument batch");
    KelvaPy::AddToBatch(batch->Held(), FeatureName, Value);
}
inline void CNodeWriteConcatenator_clear(KelvaWriteConcatenator* batch)
{
    if (!batch)
        KelvaPy::ThrowLogical("NULL argument batch");
    batch->Held()->Clear();
}
inline void CNodeWriteConcatenator_destroy(KelvaWriteConcatenator* batch)
{
    if (!batch)
        KelvaPy::ThrowLogical("NULL argument batch");
    batch->destroy();
}
} // namespace KelvaFlat
%}

// ---- selectors -----------------------------------------------------------------------------
// No function hands out a bare ISelector: the selector view of any node is reached by a cast.

%{
namespace KelvaPy
{
inline const GENAPI_NAMESPACE::ISelector& SelectorOf(const GENAPI_NAMESPACE::IBase* node)
{
    const GENAPI_NAMESPACE::ISelector* selector = node ? dynamic_cast<const GENAPI_NAMESPACE::ISelector*>(node) : nullptr;
    if (!selector)
        ThrowLogical("The node is no selector node");
    return *selector;
}
inline GENAPI_NAMESPACE::CSelectorSet& DigitOf(KelvaSelectorSet* set)
{
    if (!set)
        ThrowLogical("NULL argument selector set");
    return *set->m_set;
}
} // namespace KelvaPy
%}

%rename(ISelector_is_selector) KelvaFlat::ISelector_is_selector;
%rename(ISelector__get_selected_features) KelvaFlat::ISelector__get_selected_features;
%rename(ISelector__get_selecting_features) KelvaFlat::ISelector__get_selecting_features;
%rename(ISelectorDigit_set_first) KelvaFlat::ISelectorDigit_set_first;
%rename(ISelectorDigit_set_next) KelvaFlat::ISelectorDigit_set_next;
%rename(ISelectorDigit_restore) KelvaFlat::ISelectorDigit_restore;
%rename(ISelectorDigit_to_string) KelvaFlat::ISelectorDigit_to_string;
%rename(ISelectorDigit_get_selector_list) KelvaFlat::ISelectorDigit_get_selector_list;
%inline %{
namespace KelvaFlat
{
inline bool ISelector_is_selector(const GENAPI_NAMESPACE::IBase* node) { return KelvaPy::SelectorOf(node).IsSelector(); }
inline GENAPI_NAMESPACE::FeatureList_t ISelector__get_selected_features(const GENAPI_NAMESPACE::IBase* node)
{
    GENAPI_NAMESPACE::FeatureList_t features;
    KelvaPy::SelectorOf(node).GetSelectedFeatures(features);
    return features;
}
inline GENAPI_NAMESPACE::FeatureList_t ISelector__get_selecting_features(const GENAPI_NAMESPACE::IBase* node)
{
    GENAPI_NAMESPACE::FeatureList_t features;
    KelvaPy::SelectorOf(node).GetSelectingFeatures(features);
    return features;
}
inline bool ISelectorDigit_set_first(KelvaSelectorSet* digit) { return KelvaPy::DigitOf(digit).SetFirst(); }
inline bool ISelectorDigit_set_next(KelvaSelectorSet* digit, bool Tick = true) { return KelvaPy::DigitOf(digit).SetNext(Tick); }
inline void ISelectorDigit_restore(KelvaSelectorSet* digit) { KelvaPy::DigitOf(digit).Restore(); }
inline GENICAM_NAMESPACE::gcstring ISelectorDigit_to_string(KelvaSelectorSet* digit) { return KelvaPy::DigitOf(digit).ToString(); }
inline GENAPI_NAMESPACE::FeatureList_t ISelectorDigit_get_selector_list(KelvaSelectorSet* digit, bool Incremental = false)
{
    GENAPI_NAMESPACE::FeatureList_t features;
    KelvaPy::DigitOf(digit).GetSelectorList(features, Incremental);
    return features;
}
} // namespace KelvaFlat
%}

// ---- chunk records and the port a chunk or event port serves ---------------------------------

%rename(SingleChunkData) GENAPI_NAMESPACE::SingleChunkData_t;
%rename(chunk_id) GENAPI_NAMESPACE::SingleChunkData_t::ChunkID;
%rename(chunk_offset) GENAPI_NAMESPACE::SingleChunkData_t::ChunkOffset;
%rename(chunk_length) GENAPI_NAMESPACE::SingleChunkData_t::ChunkLength;
%rename(_SingleChunkData) GENAPI_NAMESPACE::SingleChunkDataStr_t;
%naturalvar GENAPI_NAMESPACE::SingleChunkDataStr_t::ChunkID;
namespace GENAPI_NAMESPACE
{
struct SingleChunkData_t
{
    uint64_t ChunkID;
    ptrdiff_t ChunkOffset;
    size_t ChunkLength;
};
struct SingleChunkDataStr_t
{
    GENICAM_NAMESPACE::gcstring ChunkID;
    ptrdiff_t ChunkOffset;
    size_t ChunkLength;
};
} // namespace GENAPI_NAMESPACE

%nothread KelvaChunkPort::set_port_impl;
%nothread KelvaEventPort::set_port_impl;
%extend KelvaChunkPort {
    // The port behind the chunk registers, handed over by the port node itself.
    void set_port_impl(GENAPI_NAMESPACE::IPort* pPort, PyObject* owner)
    {
        KelvaPy::Guarded($self->m_mutex, [&] {
            $self->m_port->SetPortImpl(pPort);
            $self->m_node.Reset(owner);
        });
    }
}
%extend KelvaEventPort {
    void set_port_impl(GENAPI_NAMESPACE::IPort* pPort, PyObject* owner)
    {
        KelvaPy::Guarded($self->m_mutex, [&] {
            $self->m_port->SetPortImpl(pPort);
            $self->m_node.Reset(owner);
        });
    }
}

// Each event format delivers through its own name as well.
%extend KelvaEventAdapterGEV {
    void deliver_message(const uint8_t* data, int64_t length) { $self->Deliver(data, length); }
}
%extend KelvaEventAdapterU3V {
    void deliver_message(const uint8_t* data, int64_t length) { $self->Deliver(data, length); }
}
%extend KelvaEventAdapterCL {
    void deliver_message(const uint8_t* data, int64_t length) { $self->Deliver(data, length); }
}

// ---- port faces ------------------------------------------------------------------------------


// Not typed by its interface like the node lookups: the node as a plain INode.
%clear GENAPI_NAMESPACE::INode* _get_node;
%extend GENAPI_NAMESPACE::IPort {
    // The port node itself as an INode (borrowed); None for a port that is no node.
    GENAPI_NAMESPACE::INode* _get_node() { return dynamic_cast<GENAPI_NAMESPACE::INode*>($self); }
    int64_t cache_chunk_data() { return KelvaPy::ChunkPortOf($self).CacheChunkData(); }
    int _get_swap_endianess() { return static_cast<int>(KelvaPy::PortConstructOf($self).GetSwapEndianess()); }
}
KELVA_TIED(GENAPI_NAMESPACE::IPort::_get_node)

%rename(IChunkPort__get_chunk_id) KelvaFlat::IChunkPort__get_chunk_id;
%rename(IChunkPort_cache_chunk_data) KelvaFlat::IChunkPort_cache_chunk_data;
%rename(IPortConstruct__get_swap_endianess) KelvaFlat::IPortConstruct__get_swap_endianess;
%inline %{
namespace KelvaFlat
{
// The chunk-port and port-implementation faces of a port object, reached by a cast.
inline GENICAM_NAMESPACE::gcstring IChunkPort__get_chunk_id(GENAPI_NAMESPACE::IPort* port) { return KelvaPy::ChunkPortOf(port).GetChunkID(); }
inline int64_t IChunkPort_cache_chunk_data(GENAPI_NAMESPACE::IPort* port) { return KelvaPy::ChunkPortOf(port).CacheChunkData(); }
inline int IPortConstruct__get_swap_endianess(GENAPI_NAMESPACE::IPort* port)
{
    return static_cast<int>(KelvaPy::PortConstructOf(port).GetSwapEndianess());
}
} // namespace KelvaFlat
%}

// ---- ports implemented in Python -------------------------------------------------------------
// The calls GenApi makes on such a port, made from Python: they run the Python methods the
// subclass supplies, so they keep the interpreter lock.

%{
namespace KelvaPy
{
// `length` bytes read through the port's Python read. Call with the lock held.
template <class Port> PyObject* ReadByPython(Port* port, int64_t address, long long length)
{
    if (length < 0 || length > INT_MAX)
    {
        PyErr_SetString(PyExc_ValueError, "Invalid Length: 0 >= Length <= INT_MAX");
        throw Swig::DirectorMethodException("");
    }
    PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(length));
    if (!bytes)
        throw Swig::DirectorMethodException("");
    try
    {
        port->PyRead(address, PyBytes_AS_STRING(bytes), length);
    }
    catch (...)
    {
        Py_DECREF(bytes);
        throw;
    }
    return bytes;
}
template <class Port> void WriteByPython(Port* port, int64_t address, PyObject* data, const char* what)
{
    Py_buffer view;
    if (!GetView(data, view, false, what))
        throw Swig::DirectorMethodException("");
    std::vector<uint8_t> copy(static_cast<uint8_t*>(view.buf), static_cast<uint8_t*>(view.buf) + view.len);
    PyBuffer_Release(&view);
    port->PyWrite(address, copy.data(), static_cast<int64_t>(copy.size()));
}
// A port a node map may keep calling after Python let go of it: kept, with its Python object,
// for the rest of the process.
inline void KeepForGood(PyObject* object, KelvaPortUse* use)
{
    std::lock_guard<std::mutex> guard(ConnectedLock());
    Py_INCREF(object);
    ++use->connections;
    Connected().push_back(object);
}
} // namespace KelvaPy
%}

%nothread KelvaAbstractPort::get_access_mode;
%nothread KelvaAbstractPort::read;
%nothread KelvaAbstractPort::write;
%nothread KelvaAbstractPortStacked::get_access_mode;
%nothread KelvaAbstractPortStacked::read;
%nothread KelvaAbstractPortStacked::write;
%nothread KelvaAbstractPortStacked::stacked_write;
%extend KelvaAbstractPort {
    int get_access_mode() { return static_cast<int>($self->GetAccessMode()); }
    PyObject* read(int64_t Address, long long Length) { return KelvaPy::ReadByPython($self, Address, Length); }
    void write(int64_t Address, PyObject* data) { KelvaPy::WriteByPython($self, Address, data, "AbstractPort_write"); }
}
%extend KelvaAbstractPortStacked {
    int get_access_mode() { return static_cast<int>($self->GetAccessMode()); }
    PyObject* read(int64_t Address, long long Length) { return KelvaPy::ReadByPython($self, Address, Length); }
    void write(int64_t Address, PyObject* data) { KelvaPy::WriteByPython($self, Address, data, "AbstractPortStacked_write"); }
    // A list of [address, data] pairs, each data a bytes-like object, in entry order.
    void stacked_write(PyObject* entries)
    {
        PyObject* fast = PyList_Check(entries) ? PySequence_Fast(entries, "") : nullptr;
        if (!fast)
        {
            PyErr_SetString(PyExc_TypeError, "in method 'AbstractPortStacked_stacked_write', argument 2: expected a list of [address, data] pairs");
            throw Swig::DirectorMethodException("");
        }
        Py_ssize_t count = PySequence_Fast_GET_SIZE(fast);
        std::vector<std::vector<uint8_t>> data(static_cast<size_t>(count));
        std::vector<GENAPI_NAMESPACE::S_PORT_REGISTER_STACK_ENTRY> stack(static_cast<size_t>(count));
        for (Py_ssize_t i = 0; i < count; ++i)
        {
            PyObject* pair = PySequence_Fast_GET_ITEM(fast, i);
            Py_buffer view;
            long long address = 0;
            bool ok = PyList_Check(pair) && PyList_GET_SIZE(pair) == 2 && PyLong_Check(PyList_GET_ITEM(pair, 0));
            if (ok)
            {
                address = PyLong_AsLongLong(PyList_GET_ITEM(pair, 0));
                ok = !PyErr_Occurred() && PyObject_GetBuffer(PyList_GET_ITEM(pair, 1), &view, PyBUF_SIMPLE) == 0;
            }
            if (ok && view.len > INT_MAX)
            {
                PyBuffer_Release(&view);
                ok = false;
            }
            if (!ok)
            {
                Py_DECREF(fast);
                PyErr_Clear();
                PyErr_Format(PyExc_TypeError, "AbstractPortStacked_stacked_write: entry %zd is no [address, data] pair", i);
                throw Swig::DirectorMethodException("");
            }
            data[i].assign(static_cast<uint8_t*>(view.buf), static_cast<uint8_t*>(view.buf) + view.len);
            PyBuffer_Release(&view);
            stack[i] = GENAPI_NAMESPACE::S_PORT_REGISTER_STACK_ENTRY{static_cast<uint64_t>(address), data[i].data(), static_cast<int>(data[i].size())};
        }
        Py_DECREF(fast);
        $self->PyWrite(stack.data(), stack.size());
    }
}
%pythoncode %{
# The Python methods of a port are the subclass's: the flat calls above call them, so the proxy
# must not offer them as its own (a subclass without one would call itself for ever).
for _kelva_cls in (AbstractPort, AbstractPortStacked):
    for _kelva_name in ("get_access_mode", "read", "write", "stacked_write"):
        if _kelva_name in vars(_kelva_cls):
            delattr(_kelva_cls, _kelva_name)
del _kelva_cls, _kelva_name
%}

%rename(disown_AbstractPort) KelvaFlat::disown_AbstractPort;
%rename(disown_AbstractPortStacked) KelvaFlat::disown_AbstractPortStacked;
%rename(delete_IPortStacked) KelvaFlat::delete_IPortStacked;
%rename(delete_IPortStackedConstruct) KelvaFlat::delete_IPortStackedConstruct;
%nothread KelvaFlat::disown_AbstractPort;
%nothread KelvaFlat::disown_AbstractPortStacked;
%nothread KelvaFlat::delete_IPortStacked;
%nothread KelvaFlat::delete_IPortStackedConstruct;
%inline %{
namespace KelvaFlat
{
// Handing a port to the native side keeps it and its Python object for the rest of the process:
// a node map cannot be told to stop calling it.
inline void disown_AbstractPort(PyObject* port)
{
    void* ptr = nullptr;
    if (port == Py_None)
        return;
    if (!SWIG_IsOK(SWIG_ConvertPtr(port, &ptr, SWIG_TypeQuery("KelvaAbstractPort *"), 0)) || !ptr)
    {
        PyErr_SetString(PyExc_TypeError, "in method 'disown_AbstractPort', argument 1 of type 'GENAPI_NAMESPACE::CPyPortImpl *'");
        throw Swig::DirectorMethodException("");
    }
    KelvaPy::KeepForGood(port, static_cast<KelvaAbstractPort*>(ptr));
}
inline void disown_AbstractPortStacked(PyObject* port)
{
    void* ptr = nullptr;
    if (port == Py_None)
        return;
    if (!SWIG_IsOK(SWIG_ConvertPtr(port, &ptr, SWIG_TypeQuery("KelvaAbstractPortStacked *"), 0)) || !ptr)
    {
        PyErr_SetString(PyExc_TypeError, "in method 'disown_AbstractPortStacked', argument 1 of type 'GENAPI_NAMESPACE::CPyPortStackedImpl *'");
        throw Swig::DirectorMethodException("");
    }
    KelvaPy::KeepForGood(port, static_cast<KelvaAbstractPortStacked*>(ptr));
}
// The module hands out no stacked port that Python owns: every one it hands out belongs to a
// node map or to a Python port object, so destroying it here would free what others use.
inline void delete_IPortStacked(PyObject* port)
{
    if (port != Py_None)
        KelvaPy::ThrowLogical("The stacked port is not owned by Python: it is destroyed by its owner");
}
inline void delete_IPortStackedConstruct(PyObject* port)
{
    if (port != Py_None)
        KelvaPy::ThrowLogical("The stacked port is not owned by Python: it is destroyed by its owner");
}
} // namespace KelvaFlat
%}

// Operations of the recorder, replay and write-list faces, the same calls as those of the port
// and write-list objects that carry them.
%init %{
{
    static const char* const aliases[][2] = {
        {"IPortRecorder_start_recording", "IPort_start_recording"},
        {"IPortRecorder_stop_recording", "IPort_stop_recording"},
        {"IPortReplay_replay", "IPort_replay"},
        {"IPortWriteList_write", "PortWriteList_write"},
        {"IPortWriteList_replay", "PortWriteList_replay"},
        {"IPortWriteList_set_cookie", "PortWriteList_set_cookie"},
        {"IPortWriteList__get_cookie", "PortWriteList__get_cookie"},
    };
    PyObject* names = PyModule_GetDict(m);
    for (const auto& alias : aliases)
    {
        PyObject* function = PyDict_GetItemString(names, alias[1]);
        if (function)
            PyDict_SetItemString(names, alias[0], function);
    }
}
%}
