// Flat functions of the node model over ports: chunk records, the port a chunk or event port
// serves, each event format's delivery, the faces of a port reached by a run-time cast, the calls
// GenApi makes on a Python-implemented port, and the recorder, replay and write-list names.
// Included after flat_nodes.i.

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
