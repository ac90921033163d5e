// Flat functions of the node model over nodes and node maps that the proxy classes do not need
// but Python code written against the module's function table calls by name: the node map of a
// node, reference setters, GenApi's own spellings of two combinators, node-map locks and device
// information, the batch of a write concatenator and selector views. Included after nodes.i,
// model.i and ports.i: it extends their classes.

// GenApi's own version: [Version, build].
%typemap(out) KelvaPy::VersionAndBuild {
    PyObject* version = SWIG_NewPointerObj(new GENICAM_NAMESPACE::Version_t($1.version), SWIGTYPE_p_GENICAM_NAMESPACE__Version_t, SWIG_POINTER_OWN);
    $result = version ? Py_BuildValue("[Ni]", version, static_cast<int>($1.build)) : nullptr;
    if (!$result)
        SWIG_fail;
}

// ---- node interfaces -----------------------------------------------------------------------

%extend GENAPI_NAMESPACE::INode {
    // Borrowed: valid while the node map lives (tied to the node's owner as every result is).
    GENAPI_NAMESPACE::INodeMap* _get_node_map() const { return $self->GetNodeMap(); }
}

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
