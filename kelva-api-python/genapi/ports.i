// Port access from Python: reads and writes through port nodes, recording and replay of port
// writes, and the chunk and event ports that serve caller-held memory to a port node.
//
// Memory crosses only as buffer objects: a raw address is never taken from Python, and every
// length is checked against the buffer it comes with.

%{
namespace KelvaPy
{
} // namespace KelvaPy

// A port over a chunk of caller memory, attached to a chunk port node. Holds the port node's
// object (and through it the node map) and the chunk's buffer.
class KelvaChunkPort
{
public:
    ~KelvaChunkPort()
    {
        m_port.reset();
        m_buffer.Release();
    }
    std::unique_ptr<GENAPI_NAMESPACE::CChunkPort> m_port{new GENAPI_NAMESPACE::CChunkPort()};
    KelvaPy::HeldBuffer m_buffer;
    KelvaPy::Keep m_node;
    std::recursive_mutex m_mutex;
};

class KelvaEventPort
{
public:
    ~KelvaEventPort()
    {
        m_port.reset();
        m_buffer.Release();
    }
    std::unique_ptr<GENAPI_NAMESPACE::CEventPort> m_port{new GENAPI_NAMESPACE::CEventPort()};
    KelvaPy::HeldBuffer m_buffer;
    KelvaPy::Keep m_node;
    std::recursive_mutex m_mutex;
};
%}

// A port node that the receiver keeps: the GenApi port and the Python object holding it.
%typemap(in) (GENAPI_NAMESPACE::IPort* pPort, PyObject* owner) {
    void* ptr = nullptr;
    if ($input == Py_None || !SWIG_IsOK(SWIG_ConvertPtr($input, &ptr, SWIGTYPE_p_GENAPI_NAMESPACE__IPort, 0)) || !ptr)
        SWIG_exception_fail(SWIG_TypeError, "in method '" "$symname" "', argument " "$argnum" " of type 'GENAPI_NAMESPACE::IPort *'");
    $1 = static_cast<GENAPI_NAMESPACE::IPort*>(ptr);
    $2 = $input;
}

%nothread;
%extend GENAPI_NAMESPACE::IPort {
    // `Length` bytes from `Address`.
    PyObject* read(int64_t Address, long long Length)
    {
        if (Length < 0 || Length > INT_MAX)
        {
            PyErr_SetString(PyExc_ValueError, "Invalid Length: 0 >= Length <= INT_MAX");
            throw Swig::DirectorMethodException("");
        }
        PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(Length));
        if (!bytes)
            throw Swig::DirectorMethodException("");
        GENAPI_NAMESPACE::IPort* port = $self;
        char* data = PyBytes_AS_STRING(bytes);
        try
        {
            KelvaPy::Unlocked([&] { port->Read(data, Address, Length); });
        }
        catch (...)
        {
            Py_DECREF(bytes);
            throw;
        }
        return bytes;
    }
    void write(int64_t Address, PyObject* data)
    {
        Py_buffer view;
        if (!KelvaPy::GetView(data, view, false, "IPort_write"))
            throw Swig::DirectorMethodException("");
        std::vector<uint8_t> copy(static_cast<uint8_t*>(view.buf), static_cast<uint8_t*>(view.buf) + view.len);
        PyBuffer_Release(&view);
        GENAPI_NAMESPACE::IPort* port = $self;
        KelvaPy::Unlocked([&] { port->Write(copy.data(), Address, static_cast<int64_t>(copy.size())); });
    }
    // Port nodes record the writes that reach them; the list is kept alive while recording.
    void start_recording(PyObject* write_list)
    {
        void* ptr = nullptr;
        if (!write_list || write_list == Py_None || !SWIG_IsOK(SWIG_ConvertPtr(write_list, &ptr, SWIG_TypeQuery("KelvaPortWriteList *"), 0)) || !ptr)
        {
            PyErr_SetString(PyExc_TypeError, "in method 'IPort_start_recording', argument 2 of type 'PortWriteList'");
            throw Swig::DirectorMethodException("");
        }
        GENAPI_NAMESPACE::IPortRecorder* recorder = dynamic_cast<GENAPI_NAMESPACE::IPortRecorder*>($self);
        if (!recorder)
            KelvaPy::ThrowLogical("The port does not record");
        GENAPI_NAMESPACE::CPortWriteList* list = &static_cast<KelvaPortWriteList*>(ptr)->m_list;
        KelvaPy::Unlocked([&] { recorder->StartRecording(list); });
        std::lock_guard<std::mutex> guard(KelvaPy::RecordingLock());
        PyObject*& kept = KelvaPy::Recordings()[recorder];
        Py_XDECREF(kept);
        Py_INCREF(write_list);
        kept = write_list;
    }
    void stop_recording()
    {
        GENAPI_NAMESPACE::IPortRecorder* recorder = dynamic_cast<GENAPI_NAMESPACE::IPortRecorder*>($self);
        if (!recorder)
            KelvaPy::ThrowLogical("The port does not record");
        KelvaPy::Unlocked([&] { recorder->StopRecording(); });
        std::lock_guard<std::mutex> guard(KelvaPy::RecordingLock());
        auto it = KelvaPy::Recordings().find(recorder);
        if (it != KelvaPy::Recordings().end())
        {
            Py_DECREF(it->second);
            KelvaPy::Recordings().erase(it);
        }
    }
    void replay(KelvaPortWriteList* write_list, bool Invalidate = true)
    {
        if (!write_list)
            KelvaPy::ThrowLogical("NULL argument write_list");
        GENAPI_NAMESPACE::IPortReplay* replay = dynamic_cast<GENAPI_NAMESPACE::IPortReplay*>($self);
        if (!replay)
            KelvaPy::ThrowLogical("The port does not replay");
        KelvaPy::Unlocked([&] { replay->Replay(&write_list->m_list, Invalidate); });
    }
    GENICAM_NAMESPACE::gcstring _get_chunk_id()
    {
        GENAPI_NAMESPACE::INode* node = dynamic_cast<GENAPI_NAMESPACE::INode*>($self);
        GENICAM_NAMESPACE::gcstring id, attribute;
        if (node)
            node->GetProperty("ChunkID", id, attribute);
        return id;
    }
}

%rename(PortWriteList) KelvaPortWriteList;
class KelvaPortWriteList
{
public:
    %extend {
        KelvaPortWriteList() { return new KelvaPortWriteList(); }
        ~KelvaPortWriteList() { delete $self; }
        // Records the first `length` bytes (all by default) of a buffer as a write to `address`.
        void write(PyObject* data, int64_t address, long long length = -1)
        {
            Py_buffer view;
            if (length < 0)
            {
                if (!KelvaPy::GetView(data, view, false, "PortWriteList_write"))
                    throw Swig::DirectorMethodException("");
                length = view.len;
            }
            else if (!KelvaPy::GetSizedView(data, view, false, length, "PortWriteList_write"))
                throw Swig::DirectorMethodException("");
            $self->m_list.Write(view.buf, address, length);
            PyBuffer_Release(&view);
        }
        void replay(PyObject* port)
        {
            GENAPI_NAMESPACE::IPort* plain = nullptr;
            GENAPI_NAMESPACE::IPortStacked* stacked = nullptr;
            void* ptr = nullptr;
            if (port && SWIG_IsOK(SWIG_ConvertPtr(port, &ptr, SWIG_TypeQuery("GENAPI_NAMESPACE::IPort *"), 0)) && ptr)
                plain = static_cast<GENAPI_NAMESPACE::IPort*>(ptr);
            else if (!KelvaPy::AsPort(port, plain, stacked))
                throw Swig::DirectorMethodException("");
            GENAPI_NAMESPACE::IPort* target = stacked ? static_cast<GENAPI_NAMESPACE::IPort*>(stacked) : plain;
            GENAPI_NAMESPACE::CPortWriteList* list = &$self->m_list;
            KelvaPy::Unlocked([&] { list->Replay(target); });
        }
        void set_cookie(int64_t Value) { $self->m_list.SetCookie(Value); }
        int64_t _get_cookie() { return $self->m_list.GetCookie(); }
        size_t _get_num_entries() const { return $self->m_list.GetNumEntries(); }
        PyObject* get_entry(size_t index) const
        {
            if (index >= $self->m_list.GetNumEntries())
            {
                PyErr_SetString(PyExc_IndexError, "write list index out of range");
                throw Swig::DirectorMethodException("");
            }
            int64_t address = 0;
            std::vector<uint8_t> data;
            $self->m_list.GetEntry(index, address, data);
            return Py_BuildValue("(Ly#)", static_cast<long long>(address), reinterpret_cast<const char*>(data.data()), static_cast<Py_ssize_t>(data.size()));
        }
    }
};

%define KELVA_ATTACHABLE_PORT(CLASS, PYNAME, KIND)
    // Reads `length` bytes from `address` of the attached data into a writable buffer.
    void read(PyObject* buffer, int64_t address, long long length)
    {
        Py_buffer view;
        if (!KelvaPy::GetSizedView(buffer, view, true, length, PYNAME "_read"))
            throw Swig::DirectorMethodException("");
        auto* port = $self->m_port.get();
        try
        {
            KelvaPy::Guarded($self->m_mutex, [&] { port->Read(view.buf, address, length); });
        }
        catch (...)
        {
            PyBuffer_Release(&view);
            throw;
        }
        PyBuffer_Release(&view);
    }
    // Hands `length` bytes of a buffer to the port's write (refused: the data is read-only).
    void write(PyObject* buffer, int64_t address, long long length)
    {
        Py_buffer view;
        if (!KelvaPy::GetSizedView(buffer, view, false, length, PYNAME "_write"))
            throw Swig::DirectorMethodException("");
        std::vector<uint8_t> copy(static_cast<uint8_t*>(view.buf), static_cast<uint8_t*>(view.buf) + length);
        PyBuffer_Release(&view);
        auto* port = $self->m_port.get();
        KelvaPy::Guarded($self->m_mutex, [&] { port->Write(copy.data(), address, length); });
    }
    int _get_access_mode()
    {
        int mode = 0;
        KelvaPy::Guarded($self->m_mutex, [&] { mode = static_cast<int>($self->m_port->GetAccessMode()); });
        return mode;
    }
    int _get_principal_interface_type() const { return static_cast<int>($self->m_port->GetPrincipalInterfaceType()); }
    int _get_swap_endianess() { return static_cast<int>($self->m_port->GetSwapEndianess()); }
    void invalidate_node() { KelvaPy::Guarded($self->m_mutex, [&] { $self->m_port->InvalidateNode(); }); }
%enddef

// Ports attached to a lent port node go before the node does.
%feature("pythonappend") KelvaChunkPort::attach_port %{
    _kelva_receive(self, pPort, _kelva_destroy_now)
%}
%feature("pythonappend") KelvaChunkPort::set_port_impl %{
    _kelva_receive(self, pPort, _kelva_destroy_now)
%}
%feature("pythonappend") KelvaEventPort::attach_node %{
    _kelva_receive(self, pPort, _kelva_destroy_now)
%}
%feature("pythonappend") KelvaEventPort::set_port_impl %{
    _kelva_receive(self, pPort, _kelva_destroy_now)
%}

%rename(_ChunkPort) KelvaChunkPort;
class KelvaChunkPort
{
public:
    %extend {
        KelvaChunkPort() { return new KelvaChunkPort(); }
        ~KelvaChunkPort() { delete $self; }
        KELVA_ATTACHABLE_PORT(KelvaChunkPort, "_ChunkPort", chunk)
        // Connects to a chunk port node (an IPort object of a node map).
        bool attach_port(GENAPI_NAMESPACE::IPort* pPort, PyObject* owner)
        {
            bool attached = false;
            KelvaPy::Guarded($self->m_mutex, [&] {
                attached = $self->m_port->AttachPort(pPort);
                if (attached)
                    $self->m_node.Reset(owner);
            });
            return attached;
        }
        void detach_port()
        {
            KelvaPy::Guarded($self->m_mutex, [&] {
                $self->m_port->DetachPort();
                $self->m_node.Reset(nullptr);
            });
        }
        // Serves `length` bytes from `offset` of a writable buffer, which stays held until the
        // chunk is detached.
        void attach_chunk(PyObject* buffer, long long offset, long long length, bool cache = false)
        {
            Py_buffer view;
            if (!KelvaPy::GetView(buffer, view, true, "_ChunkPort_attach_chunk"))
                throw Swig::DirectorMethodException("");
            if (offset < 0 || length < 0 || offset > view.len || length > view.len - offset)
            {
                PyBuffer_Release(&view);
                PyErr_SetString(PyExc_ValueError, "_ChunkPort_attach_chunk: the chunk lies outside the buffer");
                throw Swig::DirectorMethodException("");
            }
            KelvaPy::Guarded($self->m_mutex, [&] {
                $self->m_port->DetachChunk();
                $self->m_buffer.Adopt(view);
                $self->m_port->AttachChunk($self->m_buffer.Data(), offset, length, cache);
            });
        }
        void detach_chunk()
        {
            KelvaPy::Guarded($self->m_mutex, [&] {
                $self->m_port->DetachChunk();
                $self->m_buffer.Release();
            });
        }
        // The same chunk in another buffer, at least as long as the one attached.
        void update_buffer(PyObject* buffer)
        {
            Py_buffer view;
            if (!KelvaPy::GetView(buffer, view, true, "_ChunkPort_update_buffer"))
                throw Swig::DirectorMethodException("");
            bool fits = false;
            KelvaPy::Guarded($self->m_mutex, [&] {
                fits = $self->m_buffer.Held() && view.len >= $self->m_buffer.Size();
                if (!fits)
                    return;
                $self->m_port->UpdateBuffer(static_cast<uint8_t*>(view.buf));
                $self->m_buffer.Adopt(view);
            });
            if (!fits)
            {
                PyBuffer_Release(&view);
                KelvaPy::ThrowLogical("UpdateBuffer: no chunk attached, or the new buffer is shorter");
            }
        }
        int _get_chunk_id_length() { return $self->m_port->GetChunkIDLength(); }
        bool check_chunk_id(uint64_t ChunkID) { return $self->m_port->CheckChunkID(ChunkID); }
        bool check_chunk_id(PyObject* buffer, long long length)
        {
            Py_buffer view;
            if (!KelvaPy::GetSizedView(buffer, view, false, length, "_ChunkPort_check_chunk_id"))
                throw Swig::DirectorMethodException("");
            std::vector<uint8_t> copy(static_cast<uint8_t*>(view.buf), static_cast<uint8_t*>(view.buf) + length);
            PyBuffer_Release(&view);
            return $self->m_port->CheckChunkID(copy.data(), static_cast<int>(length));
        }
        void clear_cache() { KelvaPy::Guarded($self->m_mutex, [&] { $self->m_port->ClearCache(); }); }
    }
};

%rename(EventPort) KelvaEventPort;
class KelvaEventPort
{
public:
    %extend {
        KelvaEventPort() { return new KelvaEventPort(); }
        ~KelvaEventPort() { delete $self; }
        KELVA_ATTACHABLE_PORT(KelvaEventPort, "EventPort", event)
        // Connects to an event port node (given as a node of a node map).
        bool attach_node(GENAPI_NAMESPACE::IPort* pPort, PyObject* owner)
        {
            GENAPI_NAMESPACE::INode* node = dynamic_cast<GENAPI_NAMESPACE::INode*>(pPort);
            bool attached = false;
            KelvaPy::Guarded($self->m_mutex, [&] {
                attached = node && $self->m_port->AttachNode(node);
                if (attached)
                    $self->m_node.Reset(owner);
            });
            return attached;
        }
        void detach_node()
        {
            KelvaPy::Guarded($self->m_mutex, [&] {
                $self->m_port->DetachNode();
                $self->m_node.Reset(nullptr);
            });
        }
        // Serves the first `length` bytes (all by default) of a writable buffer as the event's
        // data until the event is detached.
        void attach_event(PyObject* buffer, long long length = -1)
        {
            Py_buffer view;
            if (!KelvaPy::GetView(buffer, view, true, "EventPort_attach_event"))
                throw Swig::DirectorMethodException("");
            if (length < 0)
                length = view.len;
            if (length > view.len)
            {
                PyBuffer_Release(&view);
                PyErr_SetString(PyExc_ValueError, "EventPort_attach_event: length exceeds the buffer");
                throw Swig::DirectorMethodException("");
            }
            KelvaPy::Guarded($self->m_mutex, [&] {
                $self->m_port->DetachEvent();
                $self->m_buffer.Adopt(view);
                $self->m_port->AttachEvent($self->m_buffer.Data(), length);
            });
        }
        void detach_event()
        {
            KelvaPy::Guarded($self->m_mutex, [&] {
                $self->m_port->DetachEvent();
                $self->m_buffer.Release();
            });
        }
        int _get_event_id_length() { return $self->m_port->GetEventIDLength(); }
        bool check_event_id(uint64_t EventID) { return $self->m_port->CheckEventID(EventID); }
        bool check_event_id(PyObject* buffer, long long length)
        {
            Py_buffer view;
            if (!KelvaPy::GetSizedView(buffer, view, false, length, "EventPort_check_event_id"))
                throw Swig::DirectorMethodException("");
            std::vector<uint8_t> copy(static_cast<uint8_t*>(view.buf), static_cast<uint8_t*>(view.buf) + length);
            PyBuffer_Release(&view);
            return $self->m_port->CheckEventID(copy.data(), static_cast<int>(length));
        }
    }
};
%thread;

// The INodeMap the camera API hands out: its nodes, and a Python port connected to it.
%extend GENAPI_NAMESPACE::INodeMap {
    GENAPI_NAMESPACE::NodeList_t _get_nodes() const
    {
        GENAPI_NAMESPACE::NodeList_t nodes;
        $self->GetNodes(nodes);
        return nodes;
    }
}
