// Node interfaces: the rest of each interface beyond its basic value access, the node
// predicates, the callback handles and the GenApi enumeration classes.
//
// Enumeration values cross as ints. Node results are typed by their principal interface; the
// Python layer ties each node to the object it came from, so that a node keeps its node map
// alive.

%extend GENAPI_NAMESPACE::INode {
    int _get_name_space() const { return static_cast<int>($self->GetNameSpace()); }
    int _get_visibility() const { return static_cast<int>($self->GetVisibility()); }
    void invalidate_node() { $self->InvalidateNode(); }
    bool is_cachable() const { return $self->IsCachable(); }
    int is_access_mode_cacheable() const { return static_cast<int>($self->IsAccessModeCacheable()); }
    int _get_caching_mode() const { return static_cast<int>($self->GetCachingMode()); }
    int64_t _get_polling_time() const { return $self->GetPollingTime(); }
    GENICAM_NAMESPACE::gcstring _get_tooltip() const { return $self->GetToolTip(); }
    GENICAM_NAMESPACE::gcstring _get_description() const { return $self->GetDescription(); }
    GENICAM_NAMESPACE::gcstring _get_device_name() const { return $self->GetDeviceName(); }
    GENICAM_NAMESPACE::gcstring _get_event_id() const { return $self->GetEventID(); }
    GENICAM_NAMESPACE::gcstring _get_docu_url() const { return $self->GetDocuURL(); }
    GENAPI_NAMESPACE::NodeList_t _get_children(int LinkType = 1) const
    {
        GENAPI_NAMESPACE::NodeList_t nodes;
        $self->GetChildren(nodes, static_cast<GENAPI_NAMESPACE::ELinkType>(LinkType));
        return nodes;
    }
    GENAPI_NAMESPACE::NodeList_t _get_parents() const
    {
        GENAPI_NAMESPACE::NodeList_t nodes;
        $self->GetParents(nodes);
        return nodes;
    }
    bool is_streamable() const { return $self->IsStreamable(); }
    GENICAM_NAMESPACE::gcstring_vector _get_property_names() const
    {
        GENICAM_NAMESPACE::gcstring_vector names;
        $self->GetPropertyNames(names);
        return names;
    }
    KelvaPy::PropertyAnswer get_property(const GENICAM_NAMESPACE::gcstring& PropertyName)
    {
        KelvaPy::PropertyAnswer answer;
        answer.found = $self->GetProperty(PropertyName, answer.value, answer.attribute);
        return answer;
    }
    void impose_access_mode(int Mode) { $self->ImposeAccessMode(static_cast<GENAPI_NAMESPACE::EAccessMode>(Mode)); }
    void impose_visibility(int Visibility) { $self->ImposeVisibility(static_cast<GENAPI_NAMESPACE::EVisibility>(Visibility)); }
    KelvaPy::OptionalNode _get_alias() const { return KelvaPy::OptionalNode{$self->GetAlias()}; }
    KelvaPy::OptionalNode _get_cast_alias() const { return KelvaPy::OptionalNode{$self->GetCastAlias()}; }
    bool is_deprecated() const { return $self->IsDeprecated(); }
    bool is_feature() const { return $self->IsFeature(); }
    bool is_selector() const
    {
        const GENAPI_NAMESPACE::ISelector* selector = dynamic_cast<const GENAPI_NAMESPACE::ISelector*>($self);
        return selector && selector->IsSelector();
    }
    GENAPI_NAMESPACE::FeatureList_t _get_selected_features() const
    {
        GENAPI_NAMESPACE::FeatureList_t features;
        if (const GENAPI_NAMESPACE::ISelector* selector = dynamic_cast<const GENAPI_NAMESPACE::ISelector*>($self))
            selector->GetSelectedFeatures(features);
        return features;
    }
    GENAPI_NAMESPACE::FeatureList_t _get_selecting_features() const
    {
        GENAPI_NAMESPACE::FeatureList_t features;
        if (const GENAPI_NAMESPACE::ISelector* selector = dynamic_cast<const GENAPI_NAMESPACE::ISelector*>($self))
            selector->GetSelectingFeatures(features);
        return features;
    }
}

%extend GENAPI_NAMESPACE::IValue {
    bool is_value_cache_valid() const { return $self->IsValueCacheValid(); }
    // The value's node typed by its principal interface (the node as its own kind).
    KelvaPy::OptionalNode _get_typed_node() { return KelvaPy::OptionalNode{$self->GetNode()}; }
}

%extend GENAPI_NAMESPACE::IInteger {
    int64_t __call__() { return $self->GetValue(); }
    GENICAM_NAMESPACE::gcstring _get_unit() const { return $self->GetUnit(); }
    int _get_inc_mode() { return static_cast<int>($self->GetIncMode()); }
    GENAPI_NAMESPACE::int64_autovector_t _get_list_of_valid_values(bool Bounded = true) { return $self->GetListOfValidValues(Bounded); }
    int _get_representation() { return static_cast<int>($self->GetRepresentation()); }
    void impose_min(int64_t Value) { $self->ImposeMin(Value); }
    void impose_max(int64_t Value) { $self->ImposeMax(Value); }
    KelvaPy::OptionalNode _get_float_alias()
    {
        GENAPI_NAMESPACE::INode* node = $self->GetNode();
        GENAPI_NAMESPACE::INode* alias = node ? node->GetCastAlias() : nullptr;
        if (!alias || alias->GetPrincipalInterfaceType() != GENAPI_NAMESPACE::intfIFloat)
            KelvaPy::ThrowLogical("Int node as no Float alias");
        return KelvaPy::OptionalNode{alias};
    }
    int64_t _get_length()
    {
        GENAPI_NAMESPACE::IRegister* reg = dynamic_cast<GENAPI_NAMESPACE::IRegister*>($self);
        if (!reg)
            KelvaPy::ThrowLogical("Pure Integer has no Length");
        return reg->GetLength();
    }
    int64_t _get_address()
    {
        GENAPI_NAMESPACE::IRegister* reg = dynamic_cast<GENAPI_NAMESPACE::IRegister*>($self);
        if (!reg)
            KelvaPy::ThrowLogical("Pure Integer has no Address");
        return reg->GetAddress();
    }
}

%extend GENAPI_NAMESPACE::IFloat {
    double __call__() { return $self->GetValue(); }
    bool has_inc() { return $self->HasInc(); }
    int _get_inc_mode() { return static_cast<int>($self->GetIncMode()); }
    double _get_inc() { return $self->GetInc(); }
    GENAPI_NAMESPACE::double_autovector_t _get_list_of_valid_values(bool Bounded = true) { return $self->GetListOfValidValues(Bounded); }
    int _get_representation() { return static_cast<int>($self->GetRepresentation()); }
    int _get_display_notation() const { return static_cast<int>($self->GetDisplayNotation()); }
    int64_t _get_display_precision() const { return $self->GetDisplayPrecision(); }
    void impose_min(double Value) { $self->ImposeMin(Value); }
    void impose_max(double Value) { $self->ImposeMax(Value); }
    KelvaPy::OptionalNode _get_int_alias()
    {
        GENAPI_NAMESPACE::INode* node = $self->GetNode();
        GENAPI_NAMESPACE::INode* alias = node ? node->GetAlias() : nullptr;
        if (!alias || alias->GetPrincipalInterfaceType() != GENAPI_NAMESPACE::intfIInteger)
            KelvaPy::ThrowLogical("Float node as no Int alias");
        return KelvaPy::OptionalNode{alias};
    }
    KelvaPy::OptionalNode _get_enum_alias()
    {
        GENAPI_NAMESPACE::INode* node = $self->GetNode();
        GENAPI_NAMESPACE::INode* alias = node ? node->GetAlias() : nullptr;
        if (!alias || alias->GetPrincipalInterfaceType() != GENAPI_NAMESPACE::intfIEnumeration)
            KelvaPy::ThrowLogical("Float node as no Enum alias");
        return KelvaPy::OptionalNode{alias};
    }
}

%extend GENAPI_NAMESPACE::IBoolean {
    bool __call__() const { return $self->GetValue(); }
}

%extend GENAPI_NAMESPACE::ICommand {
    void __call__() { $self->Execute(); }
}

%extend GENAPI_NAMESPACE::IString {
    GENICAM_NAMESPACE::gcstring __call__() { return $self->GetValue(); }
    int64_t _get_max_length() { return $self->GetMaxLength(); }
    int64_t _get_length()
    {
        GENAPI_NAMESPACE::IRegister* reg = dynamic_cast<GENAPI_NAMESPACE::IRegister*>($self);
        if (!reg)
            KelvaPy::ThrowLogical("Pure string has no Length");
        return reg->GetLength();
    }
}

%extend GENAPI_NAMESPACE::IRegister {
    void get(uint8_t *pBuffer, int64_t Length, bool Verify = false, bool IgnoreCache = false)
    {
        $self->Get(pBuffer, Length, Verify, IgnoreCache);
    }
    void set(const uint8_t *pBuffer, int64_t Length, bool Verify = true) { $self->Set(pBuffer, Length, Verify); }
    int64_t _get_length() { return $self->GetLength(); }
    int64_t _get_address() { return $self->GetAddress(); }
}

%extend GENAPI_NAMESPACE::ICategory {
    GENAPI_NAMESPACE::FeatureList_t _get_features() const
    {
        GENAPI_NAMESPACE::FeatureList_t features;
        $self->GetFeatures(features);
        return features;
    }
}

%extend GENAPI_NAMESPACE::IEnumeration {
    GENICAM_NAMESPACE::gcstring __call__()
    {
        GENAPI_NAMESPACE::IEnumEntry* entry = $self->GetCurrentEntry();
        if (!entry)
            throw GENICAM_NAMESPACE::ExceptionReporter<GENICAM_NAMESPACE::PropertyException>("KelvaPYTHON_wrap", __LINE__, "PropertyException").Report("Enumeration value cannot be read, entry NULL");
        return entry->GetSymbolic();
    }
    GENICAM_NAMESPACE::gcstring_vector _get_symbolics()
    {
        GENAPI_NAMESPACE::StringList_t symbolics;
        $self->GetSymbolics(symbolics);
        return symbolics;
    }
    GENAPI_NAMESPACE::NodeList_t _get_entries()
    {
        GENAPI_NAMESPACE::NodeList_t entries;
        $self->GetEntries(entries);
        return entries;
    }
    KelvaPy::OptionalNode get_entry_by_name(const GENICAM_NAMESPACE::gcstring& Symbolic)
    {
        GENAPI_NAMESPACE::IEnumEntry* entry = $self->GetEntryByName(Symbolic);
        return KelvaPy::OptionalNode{entry ? entry->GetNode() : nullptr};
    }
    KelvaPy::OptionalNode get_entry(int64_t IntValue)
    {
        GENAPI_NAMESPACE::IEnumEntry* entry = $self->GetEntry(IntValue);
        return KelvaPy::OptionalNode{entry ? entry->GetNode() : nullptr};
    }
    KelvaPy::OptionalNode get_current_entry(bool Verify = false, bool IgnoreCache = false)
    {
        GENAPI_NAMESPACE::IEnumEntry* entry = $self->GetCurrentEntry(Verify, IgnoreCache);
        return KelvaPy::OptionalNode{entry ? entry->GetNode() : nullptr};
    }
}

%extend GENAPI_NAMESPACE::IEnumEntry {
    double _get_numeric_value() { return $self->GetNumericValue(); }
    bool is_self_clearing() { return $self->IsSelfClearing(); }
}

// ---- predicates ----------------------------------------------------------------------------
// A node (any interface; None answers false) or an access mode as an int.
%inline %{
namespace KelvaPredicates
{
inline bool is_readable(GENAPI_NAMESPACE::IBase* node) { return GENAPI_NAMESPACE::IsReadable(node); }
inline bool is_readable(int mode) { return GENAPI_NAMESPACE::IsReadable(static_cast<GENAPI_NAMESPACE::EAccessMode>(mode)); }
inline bool is_writable(GENAPI_NAMESPACE::IBase* node) { return GENAPI_NAMESPACE::IsWritable(node); }
inline bool is_writable(int mode) { return GENAPI_NAMESPACE::IsWritable(static_cast<GENAPI_NAMESPACE::EAccessMode>(mode)); }
inline bool is_implemented(GENAPI_NAMESPACE::IBase* node) { return GENAPI_NAMESPACE::IsImplemented(node); }
inline bool is_implemented(int mode) { return GENAPI_NAMESPACE::IsImplemented(static_cast<GENAPI_NAMESPACE::EAccessMode>(mode)); }
inline bool is_available(GENAPI_NAMESPACE::IBase* node) { return GENAPI_NAMESPACE::IsAvailable(node); }
inline bool is_available(int mode) { return GENAPI_NAMESPACE::IsAvailable(static_cast<GENAPI_NAMESPACE::EAccessMode>(mode)); }
inline int combine(int a, int b)
{
    return static_cast<int>(GENAPI_NAMESPACE::Combine(static_cast<GENAPI_NAMESPACE::EAccessMode>(a), static_cast<GENAPI_NAMESPACE::EAccessMode>(b)));
}
inline bool is_visible(int visibility, int max)
{
    return GENAPI_NAMESPACE::IsVisible(static_cast<GENAPI_NAMESPACE::EVisibility>(visibility), static_cast<GENAPI_NAMESPACE::EVisibility>(max));
}
inline int combine_visibility(int a, int b)
{
    return static_cast<int>(GENAPI_NAMESPACE::CombineVisibility(static_cast<GENAPI_NAMESPACE::EVisibility>(a), static_cast<GENAPI_NAMESPACE::EVisibility>(b)));
}
inline bool is_cacheable(int mode) { return GENAPI_NAMESPACE::IsCacheable(static_cast<GENAPI_NAMESPACE::ECachingMode>(mode)); }
inline int combine_caching_mode(int a, int b)
{
    return static_cast<int>(GENAPI_NAMESPACE::CombineCachingMode(static_cast<GENAPI_NAMESPACE::ECachingMode>(a), static_cast<GENAPI_NAMESPACE::ECachingMode>(b)));
}

// Only a handle that a registration returned and that is still registered is passed on;
// anything else would make GenApi destroy an address that is no callback.
inline void deregister(GENAPI_NAMESPACE::CallbackHandleType hCallback)
{
    if (!KelvaPy::LiveCallbacks::Deregister(hCallback))
        throw GENICAM_NAMESPACE::ExceptionReporter<GENICAM_NAMESPACE::InvalidArgumentException>("KelvaPYTHON_wrap", __LINE__, "InvalidArgumentException").Report("Not a registered callback handle");
}
} // namespace KelvaPredicates
%}

// ---- GenApi enumeration classes --------------------------------------------------------------
// <Class>_to_string(value) gives the standard text (the undefined text for unknown values);
// <Class>_from_string(text) gives [found, value].
%define KELVA_ENUM_CLASS(NAME)
%rename(NAME ## Class_to_string) NAME ## Class_to_string;
%rename(NAME ## Class_from_string) NAME ## Class_from_string;
%inline %{
namespace KelvaEnumClasses
{
// The value pointer form, tried first: None reaches GenApi as a null pointer, which it refuses.
inline GENICAM_NAMESPACE::gcstring NAME ## Class_to_string(GENAPI_NAMESPACE::NAME* pValue)
{
    GENICAM_NAMESPACE::gcstring text;
    GENAPI_NAMESPACE::NAME ## Class::ToString(text, pValue);
    return text;
}
inline GENICAM_NAMESPACE::gcstring NAME ## Class_to_string(int Value)
{
    return GENAPI_NAMESPACE::NAME ## Class::ToString(static_cast<GENAPI_NAMESPACE::NAME>(Value));
}
// [found, value] for a standard text (exact, case-sensitive).
inline KelvaPy::FlagAndValue NAME ## Class_from_string(const GENICAM_NAMESPACE::gcstring& ValueStr)
{
    GENAPI_NAMESPACE::NAME value{};
    KelvaPy::FlagAndValue answer;
    answer.flag = GENAPI_NAMESPACE::NAME ## Class::FromString(ValueStr, &value);
    answer.value = static_cast<int64_t>(value);
    return answer;
}
}
%}
// The class itself holds no state; Python code may still make and free one.
namespace GENAPI_NAMESPACE
{
class NAME ## Class
{
public:
    NAME ## Class();
    ~NAME ## Class();
};
}
%enddef

KELVA_ENUM_CLASS(ESign)
KELVA_ENUM_CLASS(EEndianess)
KELVA_ENUM_CLASS(ERepresentation)
KELVA_ENUM_CLASS(EVisibility)
KELVA_ENUM_CLASS(EAccessMode)
KELVA_ENUM_CLASS(ECachingMode)
KELVA_ENUM_CLASS(ENameSpace)
KELVA_ENUM_CLASS(EYesNo)
KELVA_ENUM_CLASS(EStandardNameSpace)
KELVA_ENUM_CLASS(ESlope)
KELVA_ENUM_CLASS(EDisplayNotation)
KELVA_ENUM_CLASS(EInputDirection)

// ---- version records ---------------------------------------------------------------------------
%rename(Version) GENICAM_NAMESPACE::Version_t;
namespace GENICAM_NAMESPACE
{
struct Version_t
{
    uint16_t Major;
    uint16_t Minor;
    uint16_t SubMinor;
};
}
