// Value classes of enumeration: DeviceInfo, InterfaceInfo, their lists and the texts of
// addresses and access states.

%{
#include "DeviceInfo.h"
#include "InterfaceInfo.h"
#include "ToString.h"
#include <vector>

typedef std::vector<Kelva::DeviceInfo> DeviceInfoList;
typedef std::vector<Kelva::InterfaceInfo> InterfaceInfoList;
%}

// Equality: another kind of object answers NotImplemented (Python then decides), None as the
// other value is a null reference.
%define KELVA_EQUALITY(CLASS)
%feature("python:maybecall", "0") CLASS::operator==;
%typemap(in) const CLASS& other (void* kelva_argp = nullptr, int kelva_res = 0) {
    kelva_res = SWIG_ConvertPtr($input, &kelva_argp, $descriptor, 0);
    if (!SWIG_IsOK(kelva_res))
    {
        Py_INCREF(Py_NotImplemented);
        return Py_NotImplemented;
    }
    if (!kelva_argp)
        SWIG_exception_fail(SWIG_ValueError, "invalid null reference in method '" "$symname" "', argument " "$argnum" " of type '" "$type" "'");
    $1 = reinterpret_cast<$ltype>(kelva_argp);
}
%enddef

KELVA_EQUALITY(Kelva::InterfaceInfo)
KELVA_EQUALITY(Kelva::DeviceInfo)

namespace Kelva
{

enum class DeviceAccessStatus
{
    Unknown = 0,
    AvailableReadWrite = 1,
    AvailableReadOnly = 2,
    Unreachable = 3,
    Busy = 4,
    AlreadyOpenReadWrite = 5,
    AlreadyOpenReadOnly = 6
};

%rename(_get_id) InterfaceInfo::ID;
%rename(_get_display_name) InterfaceInfo::DisplayName;
%rename(_get_ip_address) InterfaceInfo::IpAddress;
%rename(_get_subnet_mask) InterfaceInfo::SubnetMask;
%rename(_get_mac_address) InterfaceInfo::MacAddress;
%rename(__eq__) InterfaceInfo::operator==;

class InterfaceInfo
{
public:
    InterfaceInfo();
    ~InterfaceInfo();
    bool operator==(const InterfaceInfo& other);
    GENICAM_NAMESPACE::gcstring ID() const;
    GENICAM_NAMESPACE::gcstring DisplayName() const;
    uint32_t IpAddress() const;
    uint32_t SubnetMask() const;
    uint64_t MacAddress() const;
    %extend {
        GENICAM_NAMESPACE::gcstring _get_ip_address_as_string() { return Kelva::AddressToString($self->IpAddress()); }
        GENICAM_NAMESPACE::gcstring _get_subnet_mask_as_string() { return Kelva::AddressToString($self->SubnetMask()); }
        GENICAM_NAMESPACE::gcstring _get_mac_address_as_string() { return Kelva::MacAddressToString($self->MacAddress()); }
    }
};

%rename(_get_id) DeviceInfo::ID;
%rename(_get_vendor) DeviceInfo::Vendor;
%rename(_get_model) DeviceInfo::Model;
%rename(_get_display_name) DeviceInfo::DisplayName;
%rename(_get_user_defined_name) DeviceInfo::UserDefinedName;
%rename(_get_serial_number) DeviceInfo::SerialNumber;
%rename(_get_version) DeviceInfo::Version;
%rename(_get_access_status) DeviceInfo::AccessStatus;
%rename(_get_ip_address) DeviceInfo::IpAddress;
%rename(_get_subnet_mask) DeviceInfo::SubnetMask;
%rename(_get_default_gateway) DeviceInfo::DefaultGateway;
%rename(_get_mac_address) DeviceInfo::MacAddress;
%rename(_get_parental_interface_info) DeviceInfo::ParentInterfaceInfo;
%rename(__eq__) DeviceInfo::operator==;

class DeviceInfo
{
public:
    DeviceInfo();
    ~DeviceInfo();
    bool operator==(const DeviceInfo& other);
    GENICAM_NAMESPACE::gcstring ID() const;
    GENICAM_NAMESPACE::gcstring Vendor() const;
    GENICAM_NAMESPACE::gcstring Model() const;
    GENICAM_NAMESPACE::gcstring DisplayName() const;
    GENICAM_NAMESPACE::gcstring UserDefinedName() const;
    GENICAM_NAMESPACE::gcstring SerialNumber() const;
    GENICAM_NAMESPACE::gcstring Version() const;
    DeviceAccessStatus AccessStatus() const;
    uint32_t IpAddress() const;
    uint32_t SubnetMask() const;
    uint32_t DefaultGateway() const;
    uint64_t MacAddress() const;
    InterfaceInfo ParentInterfaceInfo() const;
    %extend {
        GENICAM_NAMESPACE::gcstring _get_ip_address_as_string() { return Kelva::AddressToString($self->IpAddress()); }
        GENICAM_NAMESPACE::gcstring _get_subnet_mask_as_string() { return Kelva::AddressToString($self->SubnetMask()); }
        GENICAM_NAMESPACE::gcstring _get_default_gateway_as_string() { return Kelva::AddressToString($self->DefaultGateway()); }
        GENICAM_NAMESPACE::gcstring _get_mac_address_as_string() { return Kelva::MacAddressToString($self->MacAddress()); }
    }
};

GENICAM_NAMESPACE::gcstring AddressToString(uint32_t address);
GENICAM_NAMESPACE::gcstring MacAddressToString(uint64_t address);
GENICAM_NAMESPACE::gcstring AccessStatusToString(DeviceAccessStatus status);

} // namespace Kelva

// A list returned by value reaches Python as a new list object it owns (not a tuple).
%define KELVA_OWNED_LIST(LIST, VECTOR)
%typemap(out) LIST {
    $result = SWIG_NewPointerObj(new VECTOR(std::move(static_cast<VECTOR&>($1))), $descriptor(VECTOR*), SWIG_POINTER_OWN);
}
KELVA_CHECKED_LIST(VECTOR)
%enddef
KELVA_OWNED_LIST(DeviceInfoList, std::vector<Kelva::DeviceInfo>)
KELVA_OWNED_LIST(InterfaceInfoList, std::vector<Kelva::InterfaceInfo>)

// Every method of a list keeps the interpreter lock (conventions.i).
%nothreadallow;
%template(InterfaceInfoList) std::vector<Kelva::InterfaceInfo>;
%template(DeviceInfoList) std::vector<Kelva::DeviceInfo>;
%clearnothreadallow;
typedef std::vector<Kelva::DeviceInfo> DeviceInfoList;
typedef std::vector<Kelva::InterfaceInfo> InterfaceInfoList;

// A list of interfaces is taken only as an InterfaceInfoList, never from a Python sequence.
%typemap(in) InterfaceInfoList (void* kelva_argp = nullptr, int kelva_res = 0) {
    kelva_res = SWIG_ConvertPtr($input, &kelva_argp, $descriptor(std::vector<Kelva::InterfaceInfo>*), 0);
    if (!SWIG_IsOK(kelva_res))
        SWIG_exception_fail(SWIG_ArgError(kelva_res), "in method '" "$symname" "', argument " "$argnum" " of type '" "InterfaceInfoList" "'");
    if (!kelva_argp)
        SWIG_exception_fail(SWIG_ValueError, "invalid null reference in method '" "$symname" "', argument " "$argnum" " of type '" "InterfaceInfoList" "'");
    $1 = *static_cast<std::vector<Kelva::InterfaceInfo>*>(kelva_argp);
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_POINTER) InterfaceInfoList {
    void* kelva_vptr = nullptr;
    $1 = SWIG_CheckState(SWIG_ConvertPtr($input, &kelva_vptr, $descriptor(std::vector<Kelva::InterfaceInfo>*), SWIG_POINTER_NO_NULL));
}

