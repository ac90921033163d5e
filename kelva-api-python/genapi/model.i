// Node maps loaded from Python, ports implemented in Python, write concatenators, chunk and
// event adapters, the file access adapter and selector sets.
//
// Whatever GenApi keeps after a call (a port, a node map, a buffer) is held by the object that
// handed it over, as a Python reference or a held buffer view, until it is detached or that
// object is destroyed. Memory is taken only from the buffer protocol, with every length checked
// against the view.

%apply bool KELVA_STRICT_BOOL { bool featureStreaming, bool Tick, bool Incremental, bool cache, bool Invalidate };

%{
namespace KelvaPy
{

// A Python reference kept by a C++ object; dropped with the interpreter lock taken.
class Keep
{
public:
    Keep() = default;
    ~Keep() { Reset(nullptr); }
    Keep(const Keep&) = delete;
    Keep& operator=(const Keep&) = delete;
    // Call with the lock held or not.
    void Reset(PyObject* object)
    {
        GilHold gil;
        Py_XINCREF(object);
        PyObject* old = m_object;
        m_object = object;
        Py_XDECREF(old);
    }
    PyObject* Get() const { return m_object; }

private:
    PyObject* m_object = nullptr;
};

// The GenApi node map behind a NodeMap or an INodeMap object; null with a TypeError set.
static GENAPI_NAMESPACE::INodeMap* AsNodeMap(PyObject* object);

} // namespace KelvaPy

// ---- ports implemented in Python -------------------------------------------------------------

// How many node maps use a Python port: it must not be deleted while one does.
struct KelvaPortUse
{
    std::atomic<int> connections{0};
};

class KelvaAbstractPort : public GENAPI_NAMESPACE::CPyPortImpl, public KelvaPortUse
{
public:
    explicit KelvaAbstractPort(PyObject* self) : m_self(self) {}
    GENAPI_NAMESPACE::EAccessMode GetAccessMode() const override
    {
        return static_cast<GENAPI_NAMESPACE::EAccessMode>(Calls().Enumeration("get_access_mode", "GENAPI_NAMESPACE::EAccessMode"));
    }
    void PyRead(int64_t Address, void* pBuffer, int64_t Length) override { Calls().Read(Address, pBuffer, Length); }
    void PyWrite(int64_t Address, const void* pBuffer, int64_t Length) override { Calls().Write(Address, pBuffer, Length); }
    void invalidate_node() { InvalidateNode(); }

private:
    KelvaPy::PortCalls Calls() const { return KelvaPy::PortCalls(m_self, Py_TYPE(m_self)->tp_name); }
    PyObject* m_self; // borrowed: the Python object owns this port
};

class KelvaAbstractPortStacked : public GENAPI_NAMESPACE::CPyPortStackedImpl, public KelvaPortUse
{
public:
    explicit KelvaAbstractPortStacked(PyObject* self) : m_self(self) {}
    GENAPI_NAMESPACE::EAccessMode GetAccessMode() const override
    {
        return static_cast<GENAPI_NAMESPACE::EAccessMode>(Calls().Enumeration("get_access_mode", "GENAPI_NAMESPACE::EAccessMode"));
    }
    void PyRead(int64_t Address, void* pBuffer, int64_t Length) override { Calls().Read(Address, pBuffer, Length); }
    void PyWrite(int64_t Address, const void* pBuffer, int64_t Length) override { Calls().Write(Address, pBuffer, Length); }
    void PyWrite(GENAPI_NAMESPACE::S_PORT_REGISTER_STACK_ENTRY* pEntries, size_t count) override { Calls().StackedWrite(pEntries, count); }
    void invalidate_node() { InvalidateNode(); }

private:
    KelvaPy::PortCalls Calls() const { return KelvaPy::PortCalls(m_self, Py_TYPE(m_self)->tp_name); }
    PyObject* m_self;
};

namespace KelvaPy
{
// The port behind a Python object: a stacked port first, then a plain one. Call with the lock.
static bool AsPort(PyObject* object, GENAPI_NAMESPACE::IPort*& port, GENAPI_NAMESPACE::IPortStacked*& stacked, KelvaPortUse** use = nullptr)
{
    port = nullptr;
    stacked = nullptr;
    void* ptr = nullptr;
    if (object && object != Py_None)
    {
        if (SWIG_IsOK(SWIG_ConvertPtr(object, &ptr, SWIG_TypeQuery("KelvaAbstractPortStacked *"), 0)) && ptr)
        {
            stacked = static_cast<KelvaAbstractPortStacked*>(ptr);
            if (use)
                *use = static_cast<KelvaAbstractPortStacked*>(ptr);
            return true;
        }
        if (SWIG_IsOK(SWIG_ConvertPtr(object, &ptr, SWIG_TypeQuery("KelvaAbstractPort *"), 0)) && ptr)
        {
            port = static_cast<KelvaAbstractPort*>(ptr);
            if (use)
                *use = static_cast<KelvaAbstractPort*>(ptr);
            return true;
        }
    }
    PyErr_SetString(PyExc_TypeError, "expected a port object (AbstractPort or AbstractPortStacked)");
    return false;
}
} // namespace KelvaPy

// ---- node maps loaded from Python -------------------------------------------------------------

namespace KelvaPy
{
// Ports connected to any node map (also those the camera API hands out) stay alive as long as
// the process: a node map keeps calling its port and cannot be told to stop.
static std::mutex& ConnectedLock()
{
    static std::mutex lock;
    return lock;
}
static std::vector<PyObject*>& Connected()
{
    static std::vector<PyObject*> ports;
    return ports;
}
} // namespace KelvaPy

class KelvaNodeMap
{
public:
    explicit KelvaNodeMap(const GENICAM_NAMESPACE::gcstring& DeviceName = "Device") : m_ref(new GENAPI_NAMESPACE::CNodeMapRef(DeviceName)) {}
    ~KelvaNodeMap()
    {
        // Maps first (they call their ports until they are gone), then the ports.
        m_ref.reset();
        m_retired.clear();
        KelvaPy::GilHold gil;
        for (auto& port : m_ports)
        {
            if (port.second)
                --port.second->connections;
            Py_DECREF(port.first);
        }
    }

    void load_xml_from_file(const GENICAM_NAMESPACE::gcstring& FileName)
    {
        m_ref->_LoadXMLFromFile(FileName);
        CheckLoaded();
    }
    void load_xml_from_string(const GENICAM_NAMESPACE::gcstring& XmlText)
    {
        m_ref->_LoadXMLFromString(XmlText);
        CheckLoaded();
    }
    void load_xml_from_zip_file(const GENICAM_NAMESPACE::gcstring& ZipFileName)
    {
        m_ref->_LoadXMLFromZIPFile(ZipFileName);
        CheckLoaded();
    }
    // Empties the reference. The node map itself lives on until this object is gone, since
    // Python may still hold its nodes.
    void _destroy()
    {
        std::unique_ptr<GENAPI_NAMESPACE::CNodeMapRef> empty(new GENAPI_NAMESPACE::CNodeMapRef("Device"));
        m_retired.push_back(std::move(m_ref));
        m_ref = std::move(empty);
    }
    GENAPI_NAMESPACE::INode* _get_node(const GENICAM_NAMESPACE::gcstring& Name) const { return m_ref->_GetNode(Name); }
    GENAPI_NAMESPACE::NodeList_t _get_nodes() const
    {
        GENAPI_NAMESPACE::NodeList_t nodes;
        m_ref->_GetNodes(nodes);
        return nodes;
    }
    void _invalidate_nodes() const { m_ref->_InvalidateNodes(); }
    void poll(int64_t ElapsedTime) { m_ref->_Poll(ElapsedTime); }
    GENICAM_NAMESPACE::gcstring _get_device_name() const { return m_ref->_GetDeviceName(); }
    uint64_t _get_num_nodes() const
    {
        GENAPI_NAMESPACE::NodeList_t nodes;
        m_ref->_GetNodes(nodes);
        return nodes.size();
    }
    // Connects a port; the node map keeps the port object alive. Call with the lock held.
    bool Connect(PyObject* portObject, GENAPI_NAMESPACE::IPort* port, GENAPI_NAMESPACE::IPortStacked* stacked, const GENICAM_NAMESPACE::gcstring* name, KelvaPortUse* use)
    {
        bool connected = false;
        {
            PyThreadState* state = PyEval_SaveThread();
            try
            {
                if (stacked)
                    connected = name ? m_ref->_Connect(stacked, *name) : m_ref->_Connect(stacked);
                else
                    connected = name ? m_ref->_Connect(port, *name) : m_ref->_Connect(port);
            }
            catch (...)
            {
                PyEval_RestoreThread(state);
                throw;
            }
            PyEval_RestoreThread(state);
        }
        if (connected)
        {
            Py_INCREF(portObject);
            if (use)
                ++use->connections;
            m_ports.emplace_back(portObject, use);
        }
        return connected;
    }
    KelvaPy::FlagAndTexts _cpp__parse_swiss_knives() const
    {
        KelvaPy::FlagAndTexts answer;
        answer.flag = m_ref->_ParseSwissKnifes(&answer.texts);
        return answer;
    }
    GENAPI_NAMESPACE::INodeMap* Map() const { return m_ref->_Ptr; }
    GENAPI_NAMESPACE::CNodeMapRef& Ref() { return *m_ref; }
    GENAPI_NAMESPACE::IDeviceInfo& DeviceInfo() const
    {
        GENAPI_NAMESPACE::INodeMap* map = m_ref->_Ptr;
        if (!map)
            throw ACCESS_EXCEPTION("Feature not present (reference not valid)");
        GENAPI_NAMESPACE::IDeviceInfo* info = dynamic_cast<GENAPI_NAMESPACE::IDeviceInfo*>(map);
        if (!info)
            KelvaPy::ThrowLogical("Nodemap has no deviceinfo");
        return *info;
    }
    // Points the reference at a node map it did not create. The node map it loaded stays held
    // (its nodes may be in use) and is freed with this object, never the one pointed at.
    void PointAt(GENAPI_NAMESPACE::INodeMap* map)
    {
        if (map == m_ref->_Ptr)
            return;
        std::unique_ptr<GENAPI_NAMESPACE::CNodeMapRef> fresh(new GENAPI_NAMESPACE::CNodeMapRef("Device"));
        fresh->_Ptr = map; // only pointed at: no share of it is taken, so it is never destroyed here
        m_retired.push_back(std::move(m_ref));
        m_ref = std::move(fresh);
    }
    static bool clear_xml_cache() { return GENAPI_NAMESPACE::CNodeMapFactory::ClearCache(); }
    // The node map pointed at is about to go with the object that lent it: let go of it, and
    // refuse every later call.
    void ForgetLent()
    {
        PointAt(nullptr);
        m_lentGone = true;
    }
    bool LentGone() const { return m_lentGone; }

private:
    bool m_lentGone = false;
    void CheckLoaded() const
    {
        if (!m_ref->_Ptr)
            throw RUNTIME_EXCEPTION("The node map could not be created from the description");
    }
    std::unique_ptr<GENAPI_NAMESPACE::CNodeMapRef> m_ref;
    std::vector<std::unique_ptr<GENAPI_NAMESPACE::CNodeMapRef>> m_retired;
    std::vector<std::pair<PyObject*, KelvaPortUse*>> m_ports;
};

namespace KelvaPy
{
static GENAPI_NAMESPACE::INodeMap* AsNodeMap(PyObject* object)
{
    void* ptr = nullptr;
    if (object && object != Py_None)
    {
        if (SWIG_IsOK(SWIG_ConvertPtr(object, &ptr, SWIG_TypeQuery("KelvaNodeMap *"), 0)) && ptr)
        {
            GENAPI_NAMESPACE::INodeMap* map = static_cast<KelvaNodeMap*>(ptr)->Map();
            if (!map)
                PyErr_SetString(kelva_AccessException, "Feature not present (reference not valid)");
            return map;
        }
        if (SWIG_IsOK(SWIG_ConvertPtr(object, &ptr, SWIG_TypeQuery("GENAPI_NAMESPACE::INodeMap *"), 0)) && ptr)
            return static_cast<GENAPI_NAMESPACE::INodeMap*>(ptr);
    }
    PyErr_SetString(PyExc_TypeError, "expected a node map (NodeMap or INodeMap)");
    return nullptr;
}
} // namespace KelvaPy

// ---- write concatenators ----------------------------------------------------------------------

namespace KelvaPy
{
struct WriteValue
{
    enum Kind { Bool, Int, Float, Text } kind = Text;
    bool b = false;
    int64_t i = 0;
    double d = 0;
    GENICAM_NAMESPACE::gcstring text;
};
} // namespace KelvaPy

// A batch of feature writes. It owns its batch alone, so the batch cannot be freed twice:
// destroy() empties the reference, and every later use raises.
class KelvaWriteConcatenator
{
public:
    explicit KelvaWriteConcatenator(GENAPI_NAMESPACE::CNodeWriteConcatenator* batch = nullptr) : m_ref(batch) {}
    void add(const GENICAM_NAMESPACE::gcstring& FeatureName, const KelvaPy::WriteValue& Value)
    {
        switch (Value.kind)
        {
        case KelvaPy::WriteValue::Bool: m_ref._Add(FeatureName, Value.b); break;
        case KelvaPy::WriteValue::Int: m_ref._Add(FeatureName, Value.i); break;
        case KelvaPy::WriteValue::Float: m_ref._Add(FeatureName, Value.d); break;
        case KelvaPy::WriteValue::Text: m_ref._Add(FeatureName, Value.text); break;
        }
    }
    void clear() { m_ref._Clear(); }
    void destroy()
    {
        Held();
        GENAPI_NAMESPACE::CNodeWriteConcatenator* batch = m_ref._Ptr;
        m_ref._Ptr = nullptr;
        batch->Destroy();
    }
    GENAPI_NAMESPACE::CNodeWriteConcatenator* Held()
    {
        if (!m_ref._Ptr)
            throw ACCESS_EXCEPTION("Concatenator not present (reference not valid)");
        return m_ref._Ptr;
    }

private:
    GENAPI_NAMESPACE::CNodeWriteConcatenatorRef m_ref;
};
%}

%typemap(in) const KelvaPy::WriteValue& (KelvaPy::WriteValue temp) {
    // bool before int (bool is an int in Python), int before float, an int beyond int64 as float.
    if (PyBool_Check($input))
    {
        temp.kind = KelvaPy::WriteValue::Bool;
        temp.b = ($input == Py_True);
    }
    else if (PyLong_Check($input))
    {
        int overflow = 0;
        long long value = PyLong_AsLongLongAndOverflow($input, &overflow);
        if (overflow)
        {
            temp.kind = KelvaPy::WriteValue::Float;
            temp.d = PyLong_AsDouble($input);
            if (PyErr_Occurred())
                SWIG_fail;
        }
        else
        {
            temp.kind = KelvaPy::WriteValue::Int;
            temp.i = value;
        }
    }
    else if (PyFloat_Check($input))
    {
        temp.kind = KelvaPy::WriteValue::Float;
        temp.d = PyFloat_AsDouble($input);
    }
    else if (PyUnicode_Check($input) || PyBytes_Check($input))
    {
        temp.kind = KelvaPy::WriteValue::Text;
        if (!kelva_as_gcstring($input, temp.text))
            SWIG_fail;
    }
    else
        SWIG_exception_fail(SWIG_TypeError, "in method '" "$symname" "', argument " "$argnum" " of type 'bool, int, float or str' (None is no value)");
    $1 = &temp;
}


%typemap(out) KelvaPy::Version3 {
    if ($1.build < 0)
        $result = Py_BuildValue("(iii)", $1.major, $1.minor, $1.subminor);
    else
        $result = Py_BuildValue("[(iii)i]", $1.major, $1.minor, $1.subminor, $1.build);
    if (!$result)
        SWIG_fail;
}

// A NodeMap whose lent node map went with its lender refuses every call but its release.
%typemap(check) KelvaNodeMap *self %{
    if (std::strncmp("$symname", "delete_", 7) != 0 && (!$1 || $1->LentGone()))
    {
        kelva_set_gone_error($1 ? nullptr : swig_obj[0], "$symname", $argnum, "$1_type");
        SWIG_fail;
    }
%}

// The device name of a new node map: a str, or None, which then fails as no text; bytes fit
// no constructor.
%typemap(typecheck, precedence=SWIG_TYPECHECK_STRING) const GENICAM_NAMESPACE::gcstring& DeviceName {
    $1 = (PyUnicode_Check($input) || $input == Py_None) ? 1 : 0;
}
%rename(NodeMap) KelvaNodeMap;
%rename(_NodeWriteConcatenator) KelvaWriteConcatenator;
%rename(AbstractPort) KelvaAbstractPort;
%rename(AbstractPortStacked) KelvaAbstractPortStacked;

// Nodes from a NodeMap keep it alive (tied as every node a call hands out is, results.i).
%apply GENAPI_NAMESPACE::INode* KELVA_TYPED_NODE { GENAPI_NAMESPACE::INode* _get_node, GENAPI_NAMESPACE::INode* get_node };
%feature("pythonappend") KelvaNodeMap::pointer_get %{
    val = _kelva_tie(val, self)
%}

%nothread KelvaNodeMap::_connect;
%nothread KelvaNodeMap::pointer_set;
%nothread KelvaNodeMap::pointer_get;
%nothread KelvaAbstractPort::KelvaAbstractPort;
%nothread KelvaAbstractPortStacked::KelvaAbstractPortStacked;
%nothread connect_node_map;

class KelvaAbstractPort
{
public:
    %feature("shadow") KelvaAbstractPort %{
    def __init__(self):
        if type(self) is AbstractPort:
            raise RuntimeError("accessing abstract class or protected constructor")
        _kelva.AbstractPort_swiginit(self, _kelva.new_AbstractPort(self))
    %}
    KelvaAbstractPort(PyObject* self);
    void invalidate_node();
    %extend {
        ~KelvaAbstractPort()
        {
            if (!$self)
                return;
            if ($self->connections > 0)
                KelvaPy::ThrowLogical("The port is connected to a node map and stays until the node map is gone");
            delete $self;
        }
    }
};

class KelvaAbstractPortStacked
{
public:
    %feature("shadow") KelvaAbstractPortStacked %{
    def __init__(self):
        if type(self) is AbstractPortStacked:
            raise RuntimeError("accessing abstract class or protected constructor")
        _kelva.AbstractPortStacked_swiginit(self, _kelva.new_AbstractPortStacked(self))
    %}
    KelvaAbstractPortStacked(PyObject* self);
    void invalidate_node();
    %extend {
        ~KelvaAbstractPortStacked()
        {
            if (!$self)
                return;
            if ($self->connections > 0)
                KelvaPy::ThrowLogical("The port is connected to a node map and stays until the node map is gone");
            delete $self;
        }
    }
};

class KelvaWriteConcatenator
{
public:
    KelvaWriteConcatenator();
    void add(const GENICAM_NAMESPACE::gcstring& FeatureName, const KelvaPy::WriteValue& Value);
    void clear();
    void destroy();
};

class KelvaNodeMap
{
public:
    KelvaNodeMap(const GENICAM_NAMESPACE::gcstring& DeviceName = "Device");
    ~KelvaNodeMap();
    void load_xml_from_file(const GENICAM_NAMESPACE::gcstring& FileName);
    void load_xml_from_string(const GENICAM_NAMESPACE::gcstring& XmlText);
    void load_xml_from_zip_file(const GENICAM_NAMESPACE::gcstring& ZipFileName);
    void _destroy();
    GENAPI_NAMESPACE::INode* _get_node(const GENICAM_NAMESPACE::gcstring& Name) const;
    GENAPI_NAMESPACE::NodeList_t _get_nodes() const;
    void _invalidate_nodes() const;
    void poll(int64_t ElapsedTime);
    GENICAM_NAMESPACE::gcstring _get_device_name() const;
    uint64_t _get_num_nodes() const;
    KelvaPy::FlagAndTexts _cpp__parse_swiss_knives() const;
    static bool clear_xml_cache();
    %extend {
        GENAPI_NAMESPACE::INode* get_node(const GENICAM_NAMESPACE::gcstring& Name) const { return $self->_get_node(Name); }
        // Connects a Python port (a stacked one through its stacked write), under the port
        // node "Device" or the one named.
        bool _connect(PyObject* port, PyObject* name = nullptr)
        {
            GENAPI_NAMESPACE::IPort* plain = nullptr;
            GENAPI_NAMESPACE::IPortStacked* stacked = nullptr;
            KelvaPortUse* use = nullptr;
            if (!KelvaPy::AsPort(port, plain, stacked, &use))
                throw Swig::DirectorMethodException("");
            GENICAM_NAMESPACE::gcstring text;
            if (name && name != Py_None && !kelva_as_gcstring(name, text))
                throw Swig::DirectorMethodException("");
            return $self->Connect(port, plain, stacked, (name && name != Py_None) ? &text : nullptr, use);
        }
        KelvaWriteConcatenator* _create_new_write_concatenator()
        {
            return new KelvaWriteConcatenator($self->Ref()._NewNodeWriteConcatenator());
        }
        KelvaPy::FlagAndTexts _cpp__concatenated_write(KelvaWriteConcatenator* concatenator, bool featureStreaming = true)
        {
            if (!concatenator)
                KelvaPy::ThrowLogical("NULL argument concatenator");
            KelvaPy::FlagAndTexts answer;
            answer.flag = $self->Ref()._ConcatenatedWrite(concatenator->Held(), featureStreaming, &answer.texts);
            return answer;
        }
        GENICAM_NAMESPACE::gcstring _get_model_name() { return $self->DeviceInfo().GetModelName(); }
        GENICAM_NAMESPACE::gcstring _get_vendor_name() { return $self->DeviceInfo().GetVendorName(); }
        GENICAM_NAMESPACE::gcstring _get_tooltip() { return $self->DeviceInfo().GetToolTip(); }
        GENICAM_NAMESPACE::gcstring _get_standard_name_space() { return $self->DeviceInfo().GetStandardNameSpace(); }
        GENICAM_NAMESPACE::gcstring _get_product_guid() { return $self->DeviceInfo().GetProductGuid(); }
        GENICAM_NAMESPACE::gcstring _get_version_guid() { return $self->DeviceInfo().GetVersionGuid(); }
        KelvaPy::Version3 get_schema_version()
        {
            GENICAM_NAMESPACE::Version_t v{};
            $self->DeviceInfo().GetSchemaVersion(v);
            return KelvaPy::Version3{v.Major, v.Minor, v.SubMinor, -1};
        }
        KelvaPy::Version3 get_device_version()
        {
            GENICAM_NAMESPACE::Version_t v{};
            $self->DeviceInfo().GetDeviceVersion(v);
            return KelvaPy::Version3{v.Major, v.Minor, v.SubMinor, -1};
        }
        KelvaPy::Version3 _get_genapi_version()
        {
            GENICAM_NAMESPACE::Version_t v{};
            uint16_t build = 0;
            $self->DeviceInfo().GetGenApiVersion(v, build);
            return KelvaPy::Version3{v.Major, v.Minor, v.SubMinor, build};
        }
        void _forget_lent() { $self->ForgetLent(); }
        // The node map the reference points at (borrowed, kept alive by this object), or None.
        PyObject* pointer_get()
        {
            GENAPI_NAMESPACE::INodeMap* map = $self->Map();
            if (!map)
                Py_RETURN_NONE;
            return SWIG_NewPointerObj(map, SWIG_TypeQuery("GENAPI_NAMESPACE::INodeMap *"), 0);
        }
        // Points the reference at another node map (one the camera API handed out); a release
        // never destroys it.
        void pointer_set(PyObject* map)
        {
            void* ptr = nullptr;
            if (!map || map == Py_None || !SWIG_IsOK(SWIG_ConvertPtr(map, &ptr, SWIG_TypeQuery("GENAPI_NAMESPACE::INodeMap *"), 0)) || !ptr)
            {
                PyErr_SetString(PyExc_TypeError, "in method 'NodeMap_pointer_set', argument 2 of type 'GENAPI_NAMESPACE::INodeMap *'");
                throw Swig::DirectorMethodException("");
            }
            $self->PointAt(static_cast<GENAPI_NAMESPACE::INodeMap*>(ptr));
        }
    }
};

%pythoncode %{
def _kelva_nodemap_get_device_info(self):
    """The device information of the description as a dict."""
    return {
        "model_name": self._get_model_name(),
        "vendor_name": self._get_vendor_name(),
        "tooltip": self._get_tooltip(),
        "standard_name_space": self._get_standard_name_space(),
        "product_guid": self._get_product_guid(),
        "version_guid": self._get_version_guid(),
        "schema_version": self.get_schema_version(),
        "device_version": self.get_device_version(),
        "genapi_version": self._get_genapi_version(),
    }
NodeMap._get_device_info = _kelva_nodemap_get_device_info

def _kelva_nodemap_pointer_set(self, map, _set=NodeMap.pointer_set):
    _set(self, map)
    # The node map pointed at belongs to whoever handed it out: keep that object alive, and
    # let go of it when that object is disposed.
    object.__setattr__(self, "_kelva_pointed", map)
    _kelva_receive(self, map, NodeMap._forget_lent)
NodeMap.pointer_set = _kelva_nodemap_pointer_set

def _kelva_nodemap_connect(self, port, name=None, _connect=NodeMap._connect):
    return _connect(self, port, name)
NodeMap.connect = _kelva_nodemap_connect
%}

// ---- chunk adapters ----------------------------------------------------------------------------

%{

// One chunk adapter of any layout, holding its node map's object and the attached buffer.
class KelvaChunkAdapter
{
public:
    enum Layout { GEV, U3V, GenDC, Generic };
    explicit KelvaChunkAdapter(Layout layout, int64_t MaxChunkCacheSize) : m_generic(nullptr)
    {
        switch (layout)
        {
        case GEV: m_adapter.reset(new GENAPI_NAMESPACE::CChunkAdapterGEV(nullptr, MaxChunkCacheSize)); break;
        case U3V: m_adapter.reset(new GENAPI_NAMESPACE::CChunkAdapterU3V(nullptr, MaxChunkCacheSize)); break;
        case GenDC: m_adapter.reset(new GENAPI_NAMESPACE::CChunkAdapterGenDC(nullptr, MaxChunkCacheSize)); break;
        case Generic:
            m_generic = new GENAPI_NAMESPACE::CChunkAdapterGeneric(nullptr, MaxChunkCacheSize);
            m_adapter.reset(m_generic);
            break;
        }
    }
    ~KelvaChunkAdapter()
    {
        // The ports let go of the memory before it is released.
        try
        {
            m_adapter->DetachNodeMap();
        }
        catch (...)
        {
        }
        m_adapter.reset();
        m_buffer.Release();
    }
    void AttachNodeMap(GENAPI_NAMESPACE::INodeMap* map, PyObject* owner)
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        m_adapter->AttachNodeMap(map);
        m_buffer.Release();
        m_map.Reset(owner);
    }
    void DetachNodeMap()
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        m_adapter->DetachNodeMap();
        m_buffer.Release();
        m_map.Reset(nullptr);
    }
    bool CheckBufferLayout(const uint8_t* data, int64_t length)
    {
        // A private copy: the check must not depend on memory Python may change meanwhile.
        std::vector<uint8_t> copy(data, data + length);
        return m_adapter->CheckBufferLayout(copy.data(), length);
    }
    GENAPI_NAMESPACE::AttachStatistics_t AttachBuffer(Py_buffer& view, int64_t length)
    {
        GENAPI_NAMESPACE::AttachStatistics_t stats{};
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        m_adapter->DetachBuffer();
        m_buffer.Adopt(view);
        try
        {
            m_adapter->AttachBuffer(m_buffer.Data(), length, &stats);
        }
        catch (...)
        {
            m_adapter->DetachBuffer();
            m_buffer.Release();
            throw;
        }
        return stats;
    }
    template <class Record>
    GENAPI_NAMESPACE::AttachStatistics_t AttachRecords(Py_buffer& view, std::vector<Record>& records)
    {
        GENAPI_NAMESPACE::AttachStatistics_t stats{};
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        m_adapter->DetachBuffer();
        m_buffer.Adopt(view);
        try
        {
            m_generic->AttachBuffer(m_buffer.Data(), records.data(), static_cast<int64_t>(records.size()), &stats);
        }
        catch (...)
        {
            m_adapter->DetachBuffer();
            m_buffer.Release();
            throw;
        }
        return stats;
    }
    void DetachBuffer()
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        m_adapter->DetachBuffer();
        m_buffer.Release();
    }
    // The same chunks at the same offsets in another buffer, at least as long as the attached one.
    void UpdateBuffer(Py_buffer& view)
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        if (!m_buffer.Held() || view.len < m_buffer.Size())
        {
            int64_t needed = m_buffer.Size();
            KelvaPy::GilHold gil;
            PyBuffer_Release(&view);
            if (!needed)
                KelvaPy::ThrowLogical("No buffer attached");
            KelvaPy::ThrowLogical("The new buffer is shorter than the attached one");
        }
        m_adapter->UpdateBuffer(static_cast<uint8_t*>(view.buf));
        m_buffer.Adopt(view);
    }
    void ClearCaches()
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        m_adapter->ClearCaches();
    }
    bool IsGeneric() const { return m_generic != nullptr; }

private:
    std::unique_ptr<GENAPI_NAMESPACE::CChunkAdapter> m_adapter;
    GENAPI_NAMESPACE::CChunkAdapterGeneric* m_generic;
    KelvaPy::HeldBuffer m_buffer;
    KelvaPy::Keep m_map;
    // Calls come with the interpreter lock released, possibly from several threads at once.
    std::recursive_mutex m_mutex;
};

struct KelvaChunkAdapterGEV : KelvaChunkAdapter
{
    KelvaChunkAdapterGEV(int64_t MaxChunkCacheSize = -1) : KelvaChunkAdapter(GEV, MaxChunkCacheSize) {}
};
struct KelvaChunkAdapterU3V : KelvaChunkAdapter
{
    KelvaChunkAdapterU3V(int64_t MaxChunkCacheSize = -1) : KelvaChunkAdapter(U3V, MaxChunkCacheSize) {}
};
struct KelvaChunkAdapterGenDC : KelvaChunkAdapter
{
    KelvaChunkAdapterGenDC(int64_t MaxChunkCacheSize = -1) : KelvaChunkAdapter(GenDC, MaxChunkCacheSize) {}
};
struct KelvaChunkAdapterGeneric : KelvaChunkAdapter
{
    KelvaChunkAdapterGeneric(int64_t MaxChunkCacheSize = -1) : KelvaChunkAdapter(Generic, MaxChunkCacheSize) {}
    // Records checked against a writable buffer, then attached. Call with the lock held.
    GENAPI_NAMESPACE::AttachStatistics_t AttachPythonRecords(PyObject* buffer, PyObject* records, const char* what);
};

namespace KelvaPy
{
// A chunk record as Python gives it: (chunk ID as int or str, offset, length), checked to lie
// inside the buffer.
struct ChunkRecords
{
    bool textual = false;
    std::vector<GENAPI_NAMESPACE::SingleChunkData_t> numeric;
    std::vector<GENAPI_NAMESPACE::SingleChunkDataStr_t> text;
};
static bool ParseRecords(PyObject* sequence, Py_ssize_t bufferLength, ChunkRecords& out)
{
    PyObject* fast = PySequence_Fast(sequence, "chunk records: expected a sequence of (chunk ID, offset, length)");
    if (!fast)
        return false;
    Py_ssize_t count = PySequence_Fast_GET_SIZE(fast);
    bool ok = true;
    for (Py_ssize_t i = 0; ok && i < count; ++i)
    {
        PyObject* item = PySequence_Fast_GET_ITEM(fast, i);
        PyObject* id = nullptr;
        long long offset = 0, length = 0;
        void* recordPtr = nullptr;
        static swig_type_info* recordType = SWIG_TypeQuery("GENAPI_NAMESPACE::SingleChunkData_t *");
        if (!PyTuple_Check(item) && SWIG_IsOK(SWIG_ConvertPtr(item, &recordPtr, recordType, 0)) && recordPtr)
        {
            // A SingleChunkData record: its fields are copied, and checked like a tuple's.
            const auto* record = static_cast<const GENAPI_NAMESPACE::SingleChunkData_t*>(recordPtr);
            if (record->ChunkOffset < 0 || record->ChunkOffset > bufferLength || record->ChunkLength > static_cast<size_t>(bufferLength - record->ChunkOffset))
            {
                PyErr_SetString(PyExc_ValueError, "chunk records: a chunk lies outside the buffer");
                ok = false;
                break;
            }
            if (i > 0 && out.textual)
            {
                PyErr_SetString(PyExc_TypeError, "chunk records: chunk IDs are either all ints or all texts");
                ok = false;
                break;
            }
            out.numeric.push_back(*record);
            continue;
        }
        if (!PyTuple_Check(item) || !PyArg_ParseTuple(item, "OLL", &id, &offset, &length))
        {
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, "chunk records: each record is a tuple (chunk ID, offset, length)");
            ok = false;
            break;
        }
        if (offset < 0 || length < 0 || offset > bufferLength || length > bufferLength - offset)
        {
            PyErr_SetString(PyExc_ValueError, "chunk records: a chunk lies outside the buffer");
            ok = false;
            break;
        }
        bool isText = PyUnicode_Check(id) || PyBytes_Check(id);
        if (i == 0)
            out.textual = isText;
        else if (out.textual != isText)
        {
            PyErr_SetString(PyExc_TypeError, "chunk records: chunk IDs are either all ints or all texts");
            ok = false;
            break;
        }
        if (isText)
        {
            GENAPI_NAMESPACE::SingleChunkDataStr_t record;
            if (!kelva_as_gcstring(id, record.ChunkID))
            {
                ok = false;
                break;
            }
            record.ChunkOffset = static_cast<ptrdiff_t>(offset);
            record.ChunkLength = static_cast<size_t>(length);
            out.text.push_back(record);
        }
        else
        {
            unsigned long long value = PyLong_Check(id) ? PyLong_AsUnsignedLongLong(id) : 0;
            if (!PyLong_Check(id) || PyErr_Occurred())
            {
                PyErr_Clear();
                PyErr_SetString(PyExc_TypeError, "chunk records: a chunk ID is an unsigned 64-bit int or a text");
                ok = false;
                break;
            }
            out.numeric.push_back(GENAPI_NAMESPACE::SingleChunkData_t{value, static_cast<ptrdiff_t>(offset), static_cast<size_t>(length)});
        }
    }
    Py_DECREF(fast);
    return ok;
}
} // namespace KelvaPy

GENAPI_NAMESPACE::AttachStatistics_t KelvaChunkAdapterGeneric::AttachPythonRecords(PyObject* buffer, PyObject* records, const char* what)
{
    Py_buffer view;
    if (!KelvaPy::GetView(buffer, view, true, what))
        throw Swig::DirectorMethodException("");
    KelvaPy::ChunkRecords parsed;
    if (!KelvaPy::ParseRecords(records, view.len, parsed))
    {
        PyBuffer_Release(&view);
        throw Swig::DirectorMethodException("");
    }
    GENAPI_NAMESPACE::AttachStatistics_t stats{};
    KelvaPy::Unlocked([&] { stats = parsed.textual ? AttachRecords(view, parsed.text) : AttachRecords(view, parsed.numeric); });
    return stats;
}
%}

%typemap(out) GENAPI_NAMESPACE::AttachStatistics_t {
    $result = Py_BuildValue("{sisisi}", "num_chunk_ports", $1.NumChunkPorts, "num_chunks", $1.NumChunks, "num_attached_chunks", $1.NumAttachedChunks);
    if (!$result)
        SWIG_fail;
}

// A node map argument that the receiver keeps: the GenApi map and the Python object holding it.
%typemap(in) (GENAPI_NAMESPACE::INodeMap* pNodeMap, PyObject* owner) {
    $1 = KelvaPy::AsNodeMap($input);
    if (!$1)
        SWIG_fail;
    $2 = $input;
}

// Readable memory for the length of the call.
%typemap(in) (const uint8_t* data, int64_t length) (Py_buffer view, bool viewed = false) {
    if (!KelvaPy::GetView($input, view, false, "$symname"))
        SWIG_fail;
    viewed = true;
    $1 = ($1_ltype)view.buf;
    $2 = static_cast<int64_t>(view.len);
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_POINTER) (const uint8_t* data, int64_t length) {
    $1 = PyObject_CheckBuffer($input) ? 1 : 0;
}
%typemap(freearg) (const uint8_t* data, int64_t length) {
    if (viewed$argnum)
        PyBuffer_Release(&view$argnum);
}

// Writable memory the receiver keeps: the view is handed over (and released by the receiver).
%typemap(in) Py_buffer& KELVA_KEPT_VIEW (Py_buffer view) {
    if (!KelvaPy::GetView($input, view, true, "$symname"))
        SWIG_fail;
    $1 = &view;
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_POINTER) Py_buffer& KELVA_KEPT_VIEW {
    $1 = PyObject_CheckBuffer($input) ? 1 : 0;
}

%rename(_ChunkAdapter) KelvaChunkAdapter;
%rename(_ChunkAdapterGEV) KelvaChunkAdapterGEV;
%rename(_ChunkAdapterU3V) KelvaChunkAdapterU3V;
%rename(_ChunkAdapterGenDC) KelvaChunkAdapterGenDC;
%rename(_ChunkAdapterGeneric) KelvaChunkAdapterGeneric;

// The counts of an attach, read through getters only.
%rename(AttachStatistics) GENAPI_NAMESPACE::AttachStatistics_t;
%rename(num_chunk_ports) GENAPI_NAMESPACE::AttachStatistics_t::NumChunkPorts;
%rename(num_chunks) GENAPI_NAMESPACE::AttachStatistics_t::NumChunks;
%rename(num_attached_chunks) GENAPI_NAMESPACE::AttachStatistics_t::NumAttachedChunks;
%immutable GENAPI_NAMESPACE::AttachStatistics_t::NumChunkPorts;
%immutable GENAPI_NAMESPACE::AttachStatistics_t::NumChunks;
%immutable GENAPI_NAMESPACE::AttachStatistics_t::NumAttachedChunks;
namespace GENAPI_NAMESPACE
{
struct AttachStatistics_t
{
    int NumChunkPorts;
    int NumChunks;
    int NumAttachedChunks;
};
}

// A node map given to an adapter's constructor: a NodeMap or an INodeMap.
%typemap(typecheck, precedence=SWIG_TYPECHECK_POINTER) (GENAPI_NAMESPACE::INodeMap* pNodeMap, PyObject* owner) {
    void* ptr = nullptr;
    $1 = ($input != Py_None && (SWIG_IsOK(SWIG_ConvertPtr($input, &ptr, SWIG_TypeQuery("KelvaNodeMap *"), 0))
                                || SWIG_IsOK(SWIG_ConvertPtr($input, &ptr, SWIG_TypeQuery("GENAPI_NAMESPACE::INodeMap *"), 0)))) ? 1 : 0;
}

// The layout check and the attach of every layout adapter. The attach takes the first `length`
// bytes (all of them by default) of a writable buffer, which stays held, and cannot be resized,
// until it is detached; the counts go into the statistics record when one is given and come
// back as a dict as well.
%define KELVA_CHUNK_LAYOUT_CALLS
        bool check_buffer_layout(const uint8_t* data, int64_t length) { return $self->CheckBufferLayout(data, length); }
        GENAPI_NAMESPACE::AttachStatistics_t attach_buffer(Py_buffer& KELVA_KEPT_VIEW, int64_t length = -1, GENAPI_NAMESPACE::AttachStatistics_t* pAttachStatistics = nullptr)
        {
            Py_buffer& view = KELVA_KEPT_VIEW;
            if (length < 0)
                length = static_cast<int64_t>(view.len);
            const long long available = static_cast<long long>(view.len);
            if (length > available)
            {
                { KelvaPy::GilHold gil; PyBuffer_Release(&view); }
                throw OUT_OF_RANGE_EXCEPTION("Length %lld exceeds the buffer's %lld bytes", static_cast<long long>(length), available);
            }
            GENAPI_NAMESPACE::AttachStatistics_t stats = $self->AttachBuffer(view, length);
            if (pAttachStatistics)
                *pAttachStatistics = stats;
            return stats;
        }
%enddef

// Built without a node map, or attached to the one given, with an optional chunk cache size.
%define KELVA_CHUNK_ADAPTER_CONSTRUCTORS(CLASS)
        CLASS() { return new CLASS(); }
        CLASS(GENAPI_NAMESPACE::INodeMap* pNodeMap, PyObject* owner, int64_t MaxChunkCacheSize = -1)
        {
            std::unique_ptr<CLASS> adapter(new CLASS(MaxChunkCacheSize));
            adapter->AttachNodeMap(pNodeMap, owner);
            return adapter.release();
        }
%enddef

// Adapters attached to a lent node map go before the node map does.
%feature("pythonappend") KelvaChunkAdapter::attach_node_map %{
    _kelva_receive(self, pNodeMap, _kelva_destroy_now)
%}
%feature("pythonappend") KelvaChunkAdapterGEV::KelvaChunkAdapterGEV %{
    _kelva_receive(self, args[0] if args else None, _kelva_destroy_now)
%}
%feature("pythonappend") KelvaChunkAdapterU3V::KelvaChunkAdapterU3V %{
    _kelva_receive(self, args[0] if args else None, _kelva_destroy_now)
%}
%feature("pythonappend") KelvaChunkAdapterGenDC::KelvaChunkAdapterGenDC %{
    _kelva_receive(self, args[0] if args else None, _kelva_destroy_now)
%}
%feature("pythonappend") KelvaChunkAdapterGeneric::KelvaChunkAdapterGeneric %{
    _kelva_receive(self, args[0] if args else None, _kelva_destroy_now)
%}
%nodefaultctor KelvaChunkAdapter;
class KelvaChunkAdapter
{
public:
    ~KelvaChunkAdapter();
    %extend {
        void attach_node_map(GENAPI_NAMESPACE::INodeMap* pNodeMap, PyObject* owner) { $self->AttachNodeMap(pNodeMap, owner); }
        void detach_node_map() { $self->DetachNodeMap(); }
        KELVA_CHUNK_LAYOUT_CALLS
        void detach_buffer() { $self->DetachBuffer(); }
        void update_buffer(Py_buffer& KELVA_KEPT_VIEW) { $self->UpdateBuffer(KELVA_KEPT_VIEW); }
        void clear_caches() { $self->ClearCaches(); }
    }
};

%nodefaultctor KelvaChunkAdapterGEV;
class KelvaChunkAdapterGEV : public KelvaChunkAdapter
{
public:
    %extend {
        KELVA_CHUNK_ADAPTER_CONSTRUCTORS(KelvaChunkAdapterGEV)
        KELVA_CHUNK_LAYOUT_CALLS
    }
};
%nodefaultctor KelvaChunkAdapterU3V;
class KelvaChunkAdapterU3V : public KelvaChunkAdapter
{
public:
    %extend {
        KELVA_CHUNK_ADAPTER_CONSTRUCTORS(KelvaChunkAdapterU3V)
        KELVA_CHUNK_LAYOUT_CALLS
    }
};
%nodefaultctor KelvaChunkAdapterGenDC;
class KelvaChunkAdapterGenDC : public KelvaChunkAdapter
{
public:
    %extend {
        KELVA_CHUNK_ADAPTER_CONSTRUCTORS(KelvaChunkAdapterGenDC)
        KELVA_CHUNK_LAYOUT_CALLS
    }
};
%nothread KelvaChunkAdapterGeneric::attach_chunks;
%nothread KelvaChunkAdapterGeneric::attach_buffer;
%nodefaultctor KelvaChunkAdapterGeneric;
class KelvaChunkAdapterGeneric : public KelvaChunkAdapter
{
public:
    %extend {
        KELVA_CHUNK_ADAPTER_CONSTRUCTORS(KelvaChunkAdapterGeneric)
        // The whole buffer is checked.
        bool check_buffer_layout(const uint8_t* data, int64_t length) { return $self->CheckBufferLayout(data, length); }
        // Attaches chunks located by the caller: records (chunk ID, offset, length), each inside
        // the buffer.
        GENAPI_NAMESPACE::AttachStatistics_t attach_chunks(PyObject* buffer, PyObject* records)
        {
            return $self->AttachPythonRecords(buffer, records, "_ChunkAdapterGeneric_attach_chunks");
        }
        // The whole writable buffer, laid out as the adapter finds it, or the chunks a non-empty
        // sequence of records locates in it; a statistics record (or None) may follow either.
        GENAPI_NAMESPACE::AttachStatistics_t attach_buffer(PyObject* buffer, PyObject* second = nullptr, PyObject* third = nullptr)
        {
            static swig_type_info* statsType = SWIG_TypeQuery("GENAPI_NAMESPACE::AttachStatistics_t *");
            auto asStats = [](PyObject* object, GENAPI_NAMESPACE::AttachStatistics_t*& out) {
                void* ptr = nullptr;
                out = nullptr;
                return object == Py_None || (SWIG_IsOK(SWIG_ConvertPtr(object, &ptr, statsType, 0)) && (out = static_cast<GENAPI_NAMESPACE::AttachStatistics_t*>(ptr), true));
            };
            GENAPI_NAMESPACE::AttachStatistics_t* target = nullptr;
            GENAPI_NAMESPACE::AttachStatistics_t stats{};
            bool records = second && second != Py_None && PySequence_Check(second) && !PyBytes_Check(second) && !PyUnicode_Check(second)
                           && PySequence_Size(second) > 0;
            PyErr_Clear();
            if (records)
            {
                if (third && !asStats(third, target))
                {
                    PyErr_SetString(PyExc_TypeError, "in method '_ChunkAdapterGeneric_attach_buffer', argument 4 of type 'GENAPI_NAMESPACE::AttachStatistics_t *'");
                    throw Swig::DirectorMethodException("");
                }
                stats = $self->AttachPythonRecords(buffer, second, "_ChunkAdapterGeneric_attach_buffer");
            }
            else
            {
                if ((third && third != Py_None) || (second && !asStats(second, target)))
                {
                    PyErr_SetString(PyExc_TypeError, "Wrong number or type of arguments for overloaded function '_ChunkAdapterGeneric_attach_buffer'.\n"
                                                     "  Possible forms are: (adapter, buffer[, statistics]) and (adapter, buffer, records[, statistics])");
                    throw Swig::DirectorMethodException("");
                }
                Py_buffer view;
                if (!KelvaPy::GetView(buffer, view, true, "_ChunkAdapterGeneric_attach_buffer"))
                    throw Swig::DirectorMethodException("");
                KelvaChunkAdapter* adapter = $self;
                KelvaPy::Unlocked([&] { stats = adapter->AttachBuffer(view, static_cast<int64_t>(view.len)); });
            }
            if (target)
                *target = stats;
            return stats;
        }
    }
};

%feature("pythonappend") KelvaEventAdapter::attach_node_map %{
    _kelva_receive(self, pNodeMap, _kelva_destroy_now)
%}
%feature("pythonappend") KelvaFileAdapter::attach %{
    _kelva_receive(self, pNodeMap, _kelva_destroy_now)
%}

%pythoncode %{
# The adapters under their short names as well.
ChunkAdapter = _ChunkAdapter
ChunkAdapterGEV = _ChunkAdapterGEV
ChunkAdapterU3V = _ChunkAdapterU3V
ChunkAdapterGenDC = _ChunkAdapterGenDC
ChunkAdapterGeneric = _ChunkAdapterGeneric
%}

// ---- event adapters ----------------------------------------------------------------------------

%{
class KelvaEventAdapter
{
public:
    enum Format { GEV, U3V, CL, Generic };
    explicit KelvaEventAdapter(Format format)
    {
        switch (format)
        {
        case GEV: m_adapter.reset(new GENAPI_NAMESPACE::CEventAdapterGEV()); break;
        case U3V: m_adapter.reset(new GENAPI_NAMESPACE::CEventAdapterU3V()); break;
        case CL: m_adapter.reset(new GENAPI_NAMESPACE::CEventAdapterCL()); break;
        case Generic: m_adapter.reset(new GENAPI_NAMESPACE::CEventAdapterGeneric()); break;
        }
    }
    ~KelvaEventAdapter()
    {
        m_adapter.reset();
    }
    void AttachNodeMap(GENAPI_NAMESPACE::INodeMap* map, PyObject* owner)
    {
        m_adapter->AttachNodeMap(map);
        m_map.Reset(owner);
    }
    void DetachNodeMap()
    {
        m_adapter->DetachNodeMap();
        m_map.Reset(nullptr);
    }
    // The message is copied: GenApi reads it only during the delivery.
    void Deliver(const uint8_t* data, int64_t length)
    {
        std::vector<uint8_t> copy(data, data + length);
        m_adapter->DeliverMessage(copy.data(), static_cast<uint32_t>(copy.size()));
    }
    GENAPI_NAMESPACE::CEventAdapterGeneric* AsGeneric()
    {
        return dynamic_cast<GENAPI_NAMESPACE::CEventAdapterGeneric*>(m_adapter.get());
    }

private:
    std::unique_ptr<GENAPI_NAMESPACE::CEventAdapter> m_adapter;
    KelvaPy::Keep m_map;
};
struct KelvaEventAdapterGEV : KelvaEventAdapter
{
    KelvaEventAdapterGEV() : KelvaEventAdapter(GEV) {}
};
struct KelvaEventAdapterU3V : KelvaEventAdapter
{
    KelvaEventAdapterU3V() : KelvaEventAdapter(U3V) {}
};
struct KelvaEventAdapterCL : KelvaEventAdapter
{
    KelvaEventAdapterCL() : KelvaEventAdapter(CL) {}
};
struct KelvaEventAdapterGeneric : KelvaEventAdapter
{
    KelvaEventAdapterGeneric() : KelvaEventAdapter(Generic) {}
    void DeliverWithId(const uint8_t* data, int64_t length, uint64_t id)
    {
        std::vector<uint8_t> copy(data, data + length);
        AsGeneric()->DeliverMessage(copy.data(), static_cast<uint32_t>(copy.size()), id);
    }
    void DeliverWithId(const uint8_t* data, int64_t length, const GENICAM_NAMESPACE::gcstring& id)
    {
        std::vector<uint8_t> copy(data, data + length);
        AsGeneric()->DeliverMessage(copy.data(), static_cast<uint32_t>(copy.size()), id);
    }
};
%}

%rename(EventAdapter) KelvaEventAdapter;
%rename(EventAdapterGEV) KelvaEventAdapterGEV;
%rename(EventAdapterU3V) KelvaEventAdapterU3V;
%rename(EventAdapterCL) KelvaEventAdapterCL;
%rename(EventAdapterGeneric) KelvaEventAdapterGeneric;


%nodefaultctor KelvaEventAdapter;
class KelvaEventAdapter
{
public:
    ~KelvaEventAdapter();
    %extend {
        void attach_node_map(GENAPI_NAMESPACE::INodeMap* pNodeMap, PyObject* owner) { $self->AttachNodeMap(pNodeMap, owner); }
        void detach_node_map() { $self->DetachNodeMap(); }
        void deliver_message(const uint8_t* data, int64_t length) { $self->Deliver(data, length); }
    }
};
class KelvaEventAdapterGEV : public KelvaEventAdapter
{
public:
    KelvaEventAdapterGEV();
};
class KelvaEventAdapterU3V : public KelvaEventAdapter
{
public:
    KelvaEventAdapterU3V();
};
class KelvaEventAdapterCL : public KelvaEventAdapter
{
public:
    KelvaEventAdapterCL();
};
class KelvaEventAdapterGeneric : public KelvaEventAdapter
{
public:
    KelvaEventAdapterGeneric();
    %extend {
        void deliver_message(const uint8_t* data, int64_t length, uint64_t EventID) { $self->DeliverWithId(data, length, EventID); }
        void deliver_message(const uint8_t* data, int64_t length, const GENICAM_NAMESPACE::gcstring& EventID) { $self->DeliverWithId(data, length, EventID); }
    }
};

// ---- file access adapter ---------------------------------------------------------------------

%{
namespace KelvaPy
{
struct ReadAnswer
{
    int64_t count;
    std::vector<char> data;
};
} // namespace KelvaPy

class KelvaFileAdapter
{
public:
    ~KelvaFileAdapter() { m_adapter.reset(); }
    bool Attach(GENAPI_NAMESPACE::INodeMap* map, PyObject* owner)
    {
        bool attached = m_adapter->attach(map);
        if (attached)
            m_map.Reset(owner);
        return attached;
    }
    std::unique_ptr<GENAPI_NAMESPACE::FileProtocolAdapter> m_adapter{new GENAPI_NAMESPACE::FileProtocolAdapter()};

private:
    KelvaPy::Keep m_map;
};

// The open mode by the first character: 'r' reads, 'w' writes; anything else is no mode.
static bool kelva_file_mode(const GENICAM_NAMESPACE::gcstring& text, std::ios_base::openmode& mode)
{
    if (text.size() > 0 && text.c_str()[0] == 'r')
        mode = std::ios_base::in;
    else if (text.size() > 0 && text.c_str()[0] == 'w')
        mode = std::ios_base::out;
    else
        return false;
    return true;
}
%}

%typemap(out) KelvaPy::ReadAnswer {
    // Only the bytes read; a failure (negative count) gives no bytes.
    Py_ssize_t n = $1.count > 0 ? static_cast<Py_ssize_t>($1.count) : 0;
    $result = Py_BuildValue("[Ly#]", static_cast<long long>($1.count), $1.data.data(), n);
    if (!$result)
        SWIG_fail;
}

%rename(FileProtocolAdapter) KelvaFileAdapter;
class KelvaFileAdapter
{
public:
    ~KelvaFileAdapter();
    %extend {
        KelvaFileAdapter() { return new KelvaFileAdapter(); }
        bool attach(GENAPI_NAMESPACE::INodeMap* pNodeMap, PyObject* owner) { return $self->Attach(pNodeMap, owner); }
        bool open_file(const GENICAM_NAMESPACE::gcstring& FileName, const GENICAM_NAMESPACE::gcstring& Mode)
        {
            std::ios_base::openmode mode;
            return kelva_file_mode(Mode, mode) && $self->m_adapter->openFile(FileName.c_str(), mode);
        }
        bool close_file(const GENICAM_NAMESPACE::gcstring& FileName) { return $self->m_adapter->closeFile(FileName.c_str()); }
        int64_t write(const uint8_t* data, int64_t length, int64_t Offset, const GENICAM_NAMESPACE::gcstring& FileName)
        {
            std::vector<char> copy(data, data + length);
            return $self->m_adapter->write(copy.data(), Offset, length, FileName.c_str());
        }
        KelvaPy::ReadAnswer read(int64_t Length, int64_t Offset, const GENICAM_NAMESPACE::gcstring& FileName)
        {
            if (Length < 0 || Length > INT_MAX)
                throw OUT_OF_RANGE_EXCEPTION("Invalid Length: 0 >= Length <= INT_MAX");
            KelvaPy::ReadAnswer answer;
            answer.data.assign(static_cast<size_t>(Length) + 1, 0);
            answer.count = $self->m_adapter->read(answer.data.data(), Offset, Length, FileName.c_str());
            if (answer.count > Length)
                answer.count = Length;
            return answer;
        }
        int64_t get_buf_size(const GENICAM_NAMESPACE::gcstring& FileName, const GENICAM_NAMESPACE::gcstring& Mode)
        {
            std::ios_base::openmode mode;
            if (!kelva_file_mode(Mode, mode))
                return -1;
            return $self->m_adapter->getBufSize(FileName.c_str(), mode);
        }
        bool delete_file(const GENICAM_NAMESPACE::gcstring& FileName) { return $self->m_adapter->deleteFile(FileName.c_str()); }
    }
};

// ---- selector sets --------------------------------------------------------------------------

%{
// The selectors of one feature, counted through like the digits of a number. Holds the
// feature's Python object (and through it the node map).
class KelvaSelectorSet
{
public:
    KelvaSelectorSet(GENAPI_NAMESPACE::IBase* base, PyObject* owner) : m_set(new GENAPI_NAMESPACE::CSelectorSet(base)) { m_node.Reset(owner); }
    ~KelvaSelectorSet() { m_set.reset(); }
    std::unique_ptr<GENAPI_NAMESPACE::CSelectorSet> m_set;

private:
    KelvaPy::Keep m_node;
};
%}

%typemap(in) (GENAPI_NAMESPACE::IBase* pBase, PyObject* owner) {
    void* ptr = nullptr;
    if ($input == Py_None || !SWIG_IsOK(SWIG_ConvertPtr($input, &ptr, SWIGTYPE_p_GENAPI_NAMESPACE__IBase, 0)) || !ptr)
        SWIG_exception_fail(SWIG_TypeError, "in method '" "$symname" "', argument " "$argnum" " of type 'GENAPI_NAMESPACE::IBase *'");
    $1 = static_cast<GENAPI_NAMESPACE::IBase*>(ptr);
    $2 = $input;
}


%rename(SelectorSet) KelvaSelectorSet;
class KelvaSelectorSet
{
public:
    KelvaSelectorSet(GENAPI_NAMESPACE::IBase* pBase, PyObject* owner);
    ~KelvaSelectorSet();
    %extend {
        bool is_empty() { return $self->m_set->IsEmpty(); }
        bool set_first() { return $self->m_set->SetFirst(); }
        bool set_next(bool Tick = true) { return $self->m_set->SetNext(Tick); }
        void restore() { $self->m_set->Restore(); }
        GENICAM_NAMESPACE::gcstring to_string() { return $self->m_set->ToString(); }
        GENAPI_NAMESPACE::FeatureList_t get_selector_list(bool Incremental = false)
        {
            GENAPI_NAMESPACE::FeatureList_t list;
            $self->m_set->GetSelectorList(list, Incremental);
            return list;
        }
    }
};

%pythoncode %{
def _kelva_selector_set_init(self, node, _init=SelectorSet.__init__):
    _init(self, node)
    object.__setattr__(self, "_kelva_node", node)
    _kelva_receive(self, node, _kelva_destroy_now)
SelectorSet.__init__ = _kelva_selector_set_init
%}

// ---- connecting ports to node maps the camera API hands out ------------------------------------

%{
// Connects a Python port to a node map the camera API (or a node) handed out, a stacked port by
// its stacked face when asked; the port is kept alive for the rest of the process, since such a
// node map keeps calling it.
static bool kelva_connect_lent_map(GENAPI_NAMESPACE::INodeMap* target, PyObject* port, PyObject* name, bool stackedFace)
{
    GENAPI_NAMESPACE::IPort* plain = nullptr;
    GENAPI_NAMESPACE::IPortStacked* stacked = nullptr;
    KelvaPortUse* use = nullptr;
    if (!KelvaPy::AsPort(port, plain, stacked, &use))
        throw Swig::DirectorMethodException("");
    GENICAM_NAMESPACE::gcstring text;
    bool named = name && name != Py_None;
    if (named && !kelva_as_gcstring(name, text))
        throw Swig::DirectorMethodException("");
    bool connected = false;
    KelvaPy::Unlocked([&] {
        if (stacked && stackedFace)
            connected = named ? target->Connect(stacked, text) : target->Connect(stacked);
        else
        {
            GENAPI_NAMESPACE::IPort* face = stacked ? static_cast<GENAPI_NAMESPACE::IPort*>(stacked) : plain;
            connected = named ? target->Connect(face, text) : target->Connect(face);
        }
    });
    if (connected)
    {
        std::lock_guard<std::mutex> guard(KelvaPy::ConnectedLock());
        Py_INCREF(port);
        if (use)
            ++use->connections; // for good: such a node map never lets go of it
        KelvaPy::Connected().push_back(port);
    }
    return connected;
}
%}

%inline %{
// Connects a Python port to any node map (NodeMap or INodeMap).
bool connect_node_map(PyObject* map, PyObject* port, PyObject* name = nullptr)
{
    void* ptr = nullptr;
    if (map && SWIG_IsOK(SWIG_ConvertPtr(map, &ptr, SWIG_TypeQuery("KelvaNodeMap *"), 0)) && ptr)
    {
        KelvaNodeMap* own = static_cast<KelvaNodeMap*>(ptr);
        GENAPI_NAMESPACE::IPort* plain = nullptr;
        GENAPI_NAMESPACE::IPortStacked* stacked = nullptr;
        KelvaPortUse* use = nullptr;
        if (!KelvaPy::AsPort(port, plain, stacked, &use))
            throw Swig::DirectorMethodException("");
        GENICAM_NAMESPACE::gcstring text;
        if (name && name != Py_None && !kelva_as_gcstring(name, text))
            throw Swig::DirectorMethodException("");
        return own->Connect(port, plain, stacked, (name && name != Py_None) ? &text : nullptr, use);
    }
    GENAPI_NAMESPACE::INodeMap* target = KelvaPy::AsNodeMap(map);
    if (!target)
        throw Swig::DirectorMethodException("");
    return kelva_connect_lent_map(target, port, name, true);
}
%}
