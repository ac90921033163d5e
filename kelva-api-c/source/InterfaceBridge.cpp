// Record conversions. Texts go into the fixed fields like strncpy (a text filling the field keeps
// no NUL) and are read back bounded by the field size.
#include "InterfaceBridge.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace KelvaC
{
namespace
{

// Translates records field by field between the fixed-layout C structs and the camera API's value
// classes. Texts pass through PutText on the way out and GetText on the way in, so both directions
// agree that a full field has no terminator. Images inside polarization records cross as bare
// pointers: no pixels are copied and no reference is taken. Towards C++, device and interface
// values are filled through the data object they own, and an access status is range-checked before
// it becomes an enum.
template <size_t N> void PutText(char (&field)[N], const GENICAM_NAMESPACE::gcstring& text)
{
    // strncpy semantics without its warning: NUL-filled, no terminator when the text fills the field.
    const size_t length = std::min(text.size(), N);
    // With N = 8, a text of 3 bytes copies 3 and clears 5; a text of 10 bytes copies 8 and clears
    // none.
    std::memcpy(field, text.c_str(), length);
    std::memset(field + length, 0, N - length);
}

template <size_t N> GENICAM_NAMESPACE::gcstring GetText(const char (&field)[N])
{
    // The search stops at N bytes, because a text that fills the field has no NUL to find.
    const void* end = std::memchr(field, '\0', N);
    const size_t length = end ? static_cast<size_t>(static_cast<const char*>(end) - field) : N;
    // The std::string in between supplies the terminator that a full field lacks; gcstring reads
    // up to a NUL.
    return GENICAM_NAMESPACE::gcstring(std::string(field, length).c_str());
}

} // namespace

KelvaC::InterfaceInfo ToCInterfaceInfo(const Kelva::InterfaceInfo& info)
{
    KelvaC::InterfaceInfo c;
    // Zeroed first, so no member starts out indeterminate, even one the assignments below do not
    // cover.
    std::memset(&c, 0, sizeof c);
    PutText(c.ID, info.ID());
    PutText(c.DisplayName, info.DisplayName());
    c.IpAddress = info.IpAddress();
    c.MacAddress = info.MacAddress();
    c.SubnetMask = info.SubnetMask();
    return c;
}

KelvaC::DeviceInfo ToCDeviceInfo(const Kelva::DeviceInfo& info)
{
    KelvaC::DeviceInfo c;
    std::memset(&c, 0, sizeof c);
    PutText(c.ID, info.ID());
    PutText(c.Vendor, info.Vendor());
    PutText(c.Model, info.Model());
    PutText(c.DisplayName, info.DisplayName());
    PutText(c.UserDefinedName, info.UserDefinedName());
    PutText(c.SerialNumber, info.SerialNumber());
    PutText(c.Version, info.Version());
    c.AccessStatus = static_cast<int32_t>(info.AccessStatus());
    c.IpAddress = info.IpAddress();
    c.SubnetMask = info.SubnetMask();
    c.DefaultGateway = info.DefaultGateway();
    c.MacAddress = info.MacAddress();
    // The parent is embedded by value, so the record needs no second lookup and holds no pointer
    // to it.
    c.ParentInterface = ToCInterfaceInfo(info.ParentInterfaceInfo());
    return c;
}

Kelva::InterfaceInfo ToCppInterfaceInfo(const KelvaC::InterfaceInfo& info)
{
    auto* data = new Kelva::InterfaceInfoData();
    Kelva::InterfaceInfo value(data); // owns data from here on
    // Filled only after the handover: if a text conversion throws, `value` releases the data.
    data->DisplayName = GetText(info.DisplayName);
    data->ID = GetText(info.ID);
    data->IpAddress = info.IpAddress;
    data->MacAddress = info.MacAddress;
    data->SubnetMask = info.SubnetMask;
    return value;
}

std::vector<Kelva::InterfaceInfo> ToCppInterfaceInfoList(const KelvaC::InterfaceInfo* infos, size_t count)
{
    std::vector<Kelva::InterfaceInfo> list;
    // A count of 0 gives an empty list without reading `infos`.
    list.reserve(count);
    for (size_t i = 0; i < count; ++i)
        list.push_back(ToCppInterfaceInfo(infos[i]));
    return list;
}

Kelva::DeviceAccessStatus ToCppAccessStatus(int status)
{
    // 0 and 6 pass, -1 and 7 throw. The cast below would accept any int, so this is the only range
    // check.
    if (status < 0 || status > 6)
        throw std::domain_error("access status outside 0..6");
    return static_cast<Kelva::DeviceAccessStatus>(status);
}

Kelva::DeviceInfo ToCppDeviceInfo(const KelvaC::DeviceInfo& info)
{
    // Checked before the allocation, so a bad status throws before anything is built.
    const Kelva::DeviceAccessStatus status = ToCppAccessStatus(info.AccessStatus);
    auto* data = new Kelva::DeviceInfoData();
    Kelva::DeviceInfo value(data);
    data->ID = GetText(info.ID);
    data->Vendor = GetText(info.Vendor);
    data->Model = GetText(info.Model);
    data->DisplayName = GetText(info.DisplayName);
    data->UserDefinedName = GetText(info.UserDefinedName);
    data->SerialNumber = GetText(info.SerialNumber);
    data->Version = GetText(info.Version);
    data->AccessStatus = status;
    data->IpAddress = info.IpAddress;
    data->MacAddress = info.MacAddress;
    data->SubnetMask = info.SubnetMask;
    data->DefaultGateway = info.DefaultGateway;
    return value;
}

KelvaC::DefectivePixel ToCDefectivePixel(const Kelva::DefectivePixel& pixel)
{
    KelvaC::DefectivePixel c;
    std::memset(&c, 0, sizeof c);
    c.X = pixel.X();
    c.Y = pixel.Y();
    c.Type = static_cast<int32_t>(pixel.Type());
    PutText(c.TypeString, pixel.TypeString());
    return c;
}

KelvaC::PolarComponents ToCPolarComponents(const Kelva::PolarComponents& components)
{
    // Filled by position, so the order here has to follow the field order of the C record.
    return {components.P0, components.P45, components.P90, components.P135};
}

Kelva::PolarComponents ToCppPolarComponents(const KelvaC::PolarComponents& components)
{
    Kelva::PolarComponents cpp;
    // The cast checks nothing: the handle must stem from an IImage pointer. NULL stays NULL.
    cpp.P0 = static_cast<Kelva::IImage*>(components.P0);
    cpp.P45 = static_cast<Kelva::IImage*>(components.P45);
    cpp.P90 = static_cast<Kelva::IImage*>(components.P90);
    cpp.P135 = static_cast<Kelva::IImage*>(components.P135);
    return cpp;
}

KelvaC::PolarComponentsColor ToCPolarComponentsColor(const Kelva::PolarComponentsColor& components)
{
    // Three colours of four angles each: 12 image handles in one record.
    return {ToCPolarComponents(components.RedComponents), ToCPolarComponents(components.GreenComponents),
            ToCPolarComponents(components.BlueComponents)};
}

KelvaC::StokesVectors ToCStokesVectors(const Kelva::StokesVectors& vectors)
{
    return {vectors.S0, vectors.S1, vectors.S2};
}

Kelva::StokesVectors ToCppStokesVectors(const KelvaC::StokesVectors& vectors)
{
    Kelva::StokesVectors cpp;
    cpp.S0 = static_cast<Kelva::IImage*>(vectors.S0);
    cpp.S1 = static_cast<Kelva::IImage*>(vectors.S1);
    cpp.S2 = static_cast<Kelva::IImage*>(vectors.S2);
    return cpp;
}

} // namespace KelvaC
