/*
 * Answers identity and address queries for adapters and cameras from records copied out of the
 * library's structures. An interface tag prefers the names of its adapter information object and
 * falls back to the record when that is absent or invalid. A camera is identified by its MAC
 * address text, which both IsSameDevice and UpdateTag compare. IP fields stay in network order in
 * the records and are converted on each query.
 */
#include "GEVTags.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace GenTLCore
{
namespace Kelva
{

namespace
{

// Ends at the first NUL or at the end of the field, so a field filled to its last byte is not read
// past its end.
std::string FieldText(const char* field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

} // namespace

GEVInterfaceTagKelva::GEVInterfaceTagKelva(const ADAPTER_PARAM& adapter_, uint8_t index_,
                                           const SharedPointer<IAdapterInfo>& info_)
    : info(info_), adapter(adapter_), index(index_)
{
    // Changes only the tag's own copy and limits the name to GEV_NAME_SIZE - 1 characters.
    adapter.name[GEV_NAME_SIZE - 1] = '\0';
}

std::string GEVInterfaceTagKelva::GetUniqueString() const
{
    // IsSameInterface compares this result, so a change to either source of the name changes which
    // interfaces count as equal.
    if (info && info->IsValid())
        return info->GetCleanName();
    return FieldText(adapter.name, sizeof adapter.name);
}

std::string GEVInterfaceTagKelva::GetInfoString() const
{
    if (info && info->IsValid())
        return info->GetFriendlyName();
    return "Unknown interface";
}

bool GEVInterfaceTagKelva::IsSameInterface(const InterfaceTag* other) const
{
    // A null pointer or a tag of another class casts to null and compares as different.
    auto* gev = dynamic_cast<const GEVInterfaceTagKelva*>(other);
    return gev && gev->GetUniqueString() == GetUniqueString();
}

uint32_t GEVInterfaceTagKelva::GetAdapterIPAddress() const
{
    return ntohl(adapter.ip);
}

uint32_t GEVInterfaceTagKelva::GetAdapterMask() const
{
    return ntohl(adapter.mask);
}

std::vector<unsigned int> GEVInterfaceTagKelva::GetAdapterGateways() const
{
    return info ? info->GetGatewayList() : std::vector<unsigned int>();
}

std::string GEVInterfaceTagKelva::GetAdapterName() const
{
    return FieldText(adapter.name, sizeof adapter.name);
}

uint64_t GEVInterfaceTagKelva::GetAdapterMacAddress() const
{
    const uint64_t raw = info ? info->GetMacAddress() : 0;
    uint64_t reversed = 0;
    // Moves the lowest octet to the top: raw 0x665544332211 becomes 0x112233445566. Without
    // adapter information the result is 0.
    for (int i = 0; i < 6; ++i)
        reversed = (reversed << 8) | ((raw >> (8 * i)) & 0xFF);
    return reversed;
}

bool GEVInterfaceTagKelva::GetAdapterHasDhcpEnabled(bool& dhcp) const
{
    IpConfiguration_t configuration;
    // Preset so that a successful query which leaves the mode alone reads as DHCP enabled. The
    // caller's flag is written only on success.
    configuration.mode = 1;
    if (!info || !info->GetIpConfiguration(&configuration))
        return false;
    dhcp = configuration.mode == 1;
    return true;
}

GEVDeviceTagKelva::GEVDeviceTagKelva(const DEVICE_PARAM& device_) : device(device_) {}

bool GEVDeviceTagKelva::IsSameDevice(const DeviceTag* other) const
{
    auto* gev = dynamic_cast<const GEVDeviceTagKelva*>(other);
    return gev && gev->GetUniqueString() == GetUniqueString();
}

std::string GEVDeviceTagKelva::GetVendor() const
{
    return FieldText(device.manufacturer, sizeof device.manufacturer);
}

std::string GEVDeviceTagKelva::GetModel() const
{
    return FieldText(device.model, sizeof device.model);
}

std::string GEVDeviceTagKelva::GetVersion() const
{
    return FieldText(device.version, sizeof device.version);
}

std::string GEVDeviceTagKelva::GetSerialNumber() const
{
    return FieldText(device.serial_number, sizeof device.serial_number);
}

std::string GEVDeviceTagKelva::GetUserID() const
{
    return FieldText(device.user_name, sizeof device.user_name);
}

bool GEVDeviceTagKelva::IsMisconfigured() const
{
    // Availability 0 allows control and monitoring, 3 monitoring only, and 2 or 4 mean
    // misconfigured. For other values all three predicates return false.
    return device.availability == 2 || device.availability == 4;
}

bool GEVDeviceTagKelva::IsControlReady() const
{
    return device.availability == 0;
}

bool GEVDeviceTagKelva::IsMonitorReady() const
{
    return device.availability == 0 || device.availability == 3;
}

void GEVDeviceTagKelva::UpdateTag(const DeviceTag* newer)
{
    auto* gev = dynamic_cast<const GEVDeviceTagKelva*>(newer);
    // The record is replaced whole, and only by one with the same MAC address, so an update never
    // changes the tag's identity.
    if (gev && gev != this && gev->GetUniqueString() == GetUniqueString())
        device = gev->device;
}

std::vector<uint8_t> GEVDeviceTagKelva::GetMacAddressAsArray() const
{
    // The record keeps both halves in wire order.
    uint8_t high[2];
    uint8_t low[4];
    std::memcpy(high, &device.mac_high, 2);
    std::memcpy(low, &device.mac_low, 4);
    return {high[0], high[1], low[0], low[1], low[2], low[3]};
}

std::string GEVDeviceTagKelva::GetMacAddressString() const
{
    const std::vector<uint8_t> mac = GetMacAddressAsArray();
    // Six two-digit octets, five colons and the terminator make 18 characters.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

uint64_t GEVDeviceTagKelva::GetMacAddress() const
{
    uint64_t value = 0;
    // The first octet ends in bits 40 to 47, as in the interface's GetAdapterMacAddress:
    // 02:11:22:33:44:55 gives 0x021122334455.
    for (uint8_t octet : GetMacAddressAsArray())
        value = (value << 8) | octet;
    return value;
}

uint32_t GEVDeviceTagKelva::GetAdapterIPAddress() const
{
    return ntohl(device.adapter_ip);
}

uint32_t GEVDeviceTagKelva::GetAdapterMask() const
{
    return ntohl(device.adapter_mask);
}

uint32_t GEVDeviceTagKelva::GetIPAddress() const
{
    return ntohl(device.ip);
}

uint32_t GEVDeviceTagKelva::GetSubnetMask() const
{
    return ntohl(device.subnet_mask);
}

uint32_t GEVDeviceTagKelva::GetGateway() const
{
    return ntohl(device.gateway);
}

std::string GEVDeviceTagKelva::GetAdapterName() const
{
    // Unlike FieldText, this keeps the NUL and whatever follows it, so the string's length is that
    // of the field, not of the name.
    return std::string(device.adapter_name, sizeof device.adapter_name);
}

} // namespace Kelva
} // namespace GenTLCore
