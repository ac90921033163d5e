/*
 * Serves one host adapter: it lists the cameras found through it, wraps a chosen one in a local
 * device, and backs the registers 12001 to 12021. Most register writes only store a value in a
 * member. Writes to 12013 and 12015 send a command built from those stored values, so the
 * parameters have to be written first; discovery picks up the stored subnet switch in the same
 * way. Addresses stay in host byte order here and go through htonl at each library call. Registers
 * about a device follow the current selection and fail when there is none.
 */
#include "GEVInterfaceKelva.h"

#include "ErrorHandling.h"
#include "GEVLocalDeviceKelva.h"
#include "GevErrorHelper.h"
#include "InfoCommandHandling.h"
#include "RegisterMaps.h"
#include "q7m_gev.h"

#include <arpa/inet.h>

#include <cstring>

namespace GenTLCore
{
namespace Kelva
{

using namespace GenTL;

uint32_t DefaultForceIpAddress(uint32_t address, uint32_t mask)
{
    // With mask 0xFFFFFF00 and an adapter whose last byte is 10, the network ends in 0 and the
    // broadcast in 255, so the search below offers the host ending in 1. If the adapter itself
    // ended in 1, it would offer 2.
    const uint32_t network = address & mask;
    const uint32_t broadcast = network | ~mask;
    // A mask of all ones makes network and broadcast equal to the adapter's own address, so there
    // is no other host to offer.
    if (mask == 0xFFFFFFFFu)
        return 0;
    // Here network + 1 already equals broadcast, so the loop would find nothing. Flipping the
    // lowest bit turns an address ending in 4 into 5, and 5 into 4.
    if (mask == 0xFFFFFFFEu) // a point-to-point pair: the other end
        return address ^ 1u;
    // This takes two passes at the most, because the adapter's own address is the one value that
    // can be skipped. With mask 0xFFFFFFFC and an adapter ending in 1, the candidates are 1 and 2,
    // and 2 is returned.
    for (uint32_t candidate = network + 1; candidate < broadcast; ++candidate)
        if (candidate != address)
            return candidate;
    return 0;
}

GEVInterfaceKelva::GEVInterfaceKelva(const SharedPointer<GEVInterfaceTagKelva>& tag, SharedPointer<IndexProvider> pool_)
    : GenTLInterface(SharedPointer<InterfaceTag>(tag)), gev_tag(tag), pool(pool_)
{
    // The defaults are taken from the adapter once, at construction, and a later change of its
    // address does not alter them. Address and mask are seeded together so that they describe the
    // same subnet; the gateway starts at 0.
    force_ip_address = DefaultForceIpAddress(gev_tag->GetAdapterIPAddress(), gev_tag->GetAdapterMask());
    force_ip_mask = gev_tag->GetAdapterMask();
}

int32_t GEVInterfaceKelva::GetInterfaceInfoCustom(int32_t cmd, int32_t* type, void* buffer, size_t* size) const
{
    switch (cmd)
    {
    case 5480:
        return ReportUint32Info(type, buffer, size, gev_tag->GetAdapterIPAddress());
    case 5481:
        return ReportUint64Info(type, buffer, size, gev_tag->GetAdapterMacAddress());
    case 5482:
        return ReportUint32Info(type, buffer, size, gev_tag->GetAdapterMask());
    // One query answers both commands, which are opposites: with DHCP on, 5483 reports false and
    // 5484 true. If the query fails, control leaves the switch and ends in the not-implemented
    // error, so no guessed state is reported.
    case 5483:
    case 5484:
    {
        bool dhcp = false;
        if (gev_tag->GetAdapterHasDhcpEnabled(dhcp))
            return ReportBool8Info(type, buffer, size, cmd == 5483 ? !dhcp : dhcp);
        break;
    }
    default:
        break;
    }
    return RecordError(GC_ERR_NOT_IMPLEMENTED, "GetInterfaceInfo: unknown interface info command requested");
}

// The list is emptied before anything can fail, so after an error the caller holds no tags from an
// earlier discovery.
int32_t GEVInterfaceKelva::ListCurrentDevices(std::vector<SharedPointer<DeviceTag>>& tags, uint64_t timeout)
{
    tags.clear();
    // The library call takes a 32-bit timeout. Without this check 0x100000000 would be cut to 0;
    // 0xFFFFFFFF is the largest value let through.
    if (timeout > 0xFFFFFFFFull)
        return RecordError(GC_ERR_INVALID_PARAMETER, "Timeout was too big for discovery");
    ADAPTER_PARAM adapter{};
    adapter.ip = htonl(gev_tag->GetAdapterIPAddress());
    adapter.mask = htonl(gev_tag->GetAdapterMask());
    const std::string name = gev_tag->GetAdapterName();
    // The structure was zeroed above and one byte is held back, so a name that is too long is cut
    // and still ends in a terminator.
    std::memcpy(adapter.name, name.data(), std::min(name.size(), sizeof adapter.name - 1));
    // The list is large (255 records): not on the stack of a consumer thread.
    std::unique_ptr<DEVICE_LIST> list(new DEVICE_LIST());
    const GEV_STATUS status = GEVDiscoveryAdapter(list.get(), &adapter, nullptr, static_cast<uint32_t>(timeout),
                                                  ignore_subnet ? 1 : 0, 0);
    if (status != 0)
        return GevErrorHelper::Report(static_cast<uint16_t>(status));
    // Both limits are needed: count says how many records were filled, and GEV_MAX_DEVICES stops
    // the loop if count is larger than that.
    for (unsigned i = 0; i < list->count && i < GEV_MAX_DEVICES; ++i)
        tags.push_back(SharedPointer<DeviceTag>(new GEVDeviceTagKelva(list->device[i])));
    return GC_ERR_SUCCESS;
}

// A tag of another kind gives an empty pointer, which the caller has to check. The new device
// shares this interface's pool and draws its camera number from it when it connects, not here.
SharedPointer<GenTLLocalDevice> GEVInterfaceKelva::CreateDevice(const SharedPointer<DeviceTag>& tag)
{
    SharedPointer<GEVDeviceTagKelva> gev = DynamicPointerCast<GEVDeviceTagKelva>(tag);
    if (!gev)
        return SharedPointer<GenTLLocalDevice>();
    return SharedPointer<GenTLLocalDevice>(new GEVLocalDeviceKelva(gev, pool));
}

// --- custom registers -------------------------------------------------------------------------

void GEVInterfaceKelva::AddCustomRegisters()
{
    // The table is built once and shared by all interfaces, while the values live in each object.
    // Each address is the previous one plus its length: 12003 at 0x50000008 is 8 long, so 12004
    // sits at 0x50000010. A new row also needs a case in the read or write overload that matches
    // its type and access, or it ends in the internal error there.
    static const std::vector<RegisterInfo_> rows = {
        {12001, UINT32, 0x50000000, 4, RW}, {12002, UINT32, 0x50000004, 4, RO}, {12003, UINT64, 0x50000008, 8, RO},
        {12004, UINT32, 0x50000010, 4, RO}, {12005, UINT32, 0x50000014, 4, RO}, {12006, UINT32, 0x50000018, 4, RO},
        {12007, UINT32, 0x5000001C, 4, RO}, {12008, UINT32, 0x50000020, 4, RO}, {12009, UINT64, 0x50000024, 8, RO},
        {12010, UINT32, 0x5000002C, 4, RW}, {12011, UINT32, 0x50000030, 4, RW}, {12012, UINT32, 0x50000034, 4, RW},
        {12013, UINT32, 0x50000038, 4, WO}, {12014, UINT32, 0x5000003C, 4, RO}, {12015, UINT32, 0x50000040, 4, WO},
        {12016, UINT32, 0x50000044, 4, RW}, {12017, UINT32, 0x50000048, 4, RW}, {12018, UINT32, 0x5000004C, 4, RW},
        {12019, UINT32, 0x50000050, 4, RW}, {12020, UINT64, 0x50000054, 8, RW}, {12021, UINT32, 0x5000005C, 4, RW},
    };
    AddRegisterSet(rows);
}

// The result is null when nothing is selected and also when the selected device is of another
// class. The pointer is borrowed from that device, so use it at once and do not store it.
const GEVDeviceTagKelva* GEVInterfaceKelva::SelectedTag()
{
    auto* device = dynamic_cast<GEVLocalDeviceKelva*>(GetSelectedDevice());
    return device ? device->GetGevTag() : nullptr;
}

namespace
{

int32_t NoDeviceSelected()
{
    return RecordError(GC_ERR_NOT_AVAILABLE, "No device is selected: the interface's device list is empty.");
}

} // namespace

int32_t GEVInterfaceKelva::DoReadCustomRegister(uint32_t id, uint32_t& value)
{
    switch (id)
    {
    case 12001:
        value = ignore_subnet ? 1 : 0;
        return GC_ERR_SUCCESS;
    case 12002:
    {
        const std::vector<unsigned int> gateways = gev_tag->GetAdapterGateways();
        // Only the first gateway is reported; an adapter without one reads as 0.
        value = gateways.empty() ? 0 : gateways.front();
        return GC_ERR_SUCCESS;
    }
    case 12004:
        value = gev_tag->GetAdapterIPAddress();
        return GC_ERR_SUCCESS;
    case 12005:
        value = gev_tag->GetAdapterMask();
        return GC_ERR_SUCCESS;
    case 12006:
    case 12007:
    case 12008:
    {
        const GEVDeviceTagKelva* tag = SelectedTag();
        if (!tag)
            return NoDeviceSelected();
        value = id == 12006 ? tag->GetIPAddress() : id == 12007 ? tag->GetSubnetMask() : tag->GetGateway();
        return GC_ERR_SUCCESS;
    }
    case 12010:
        value = force_ip_address;
        return GC_ERR_SUCCESS;
    case 12011:
        value = force_ip_mask;
        return GC_ERR_SUCCESS;
    case 12012:
        value = force_ip_gateway;
        return GC_ERR_SUCCESS;
    case 12014:
        value = 1;
        return GC_ERR_SUCCESS;
    case 12016:
        value = action_device_key;
        return GC_ERR_SUCCESS;
    case 12017:
        value = action_group_key;
        return GC_ERR_SUCCESS;
    case 12018:
        value = action_group_mask;
        return GC_ERR_SUCCESS;
    case 12019:
        value = action_scheduled ? 1 : 0;
        return GC_ERR_SUCCESS;
    case 12021:
        value = action_destination;
        return GC_ERR_SUCCESS;
    default:
        return RecordError(GC_ERR_ERROR, "Internal error: cannot identify the local device uint32 register to be read");
    }
}

int32_t GEVInterfaceKelva::DoReadCustomRegister(uint32_t id, uint64_t& value)
{
    switch (id)
    {
    case 12003:
        value = gev_tag->GetAdapterMacAddress();
        return GC_ERR_SUCCESS;
    case 12009:
    {
        const GEVDeviceTagKelva* tag = SelectedTag();
        if (!tag)
            return NoDeviceSelected();
        value = tag->GetMacAddress();
        return GC_ERR_SUCCESS;
    }
    case 12020:
        value = action_time;
        return GC_ERR_SUCCESS;
    default:
        return RecordError(GC_ERR_ERROR, "Internal error: cannot identify the local device uint64 register to be read");
    }
}

int32_t GEVInterfaceKelva::DoWriteCustomRegister(uint32_t id, uint32_t value)
{
    switch (id)
    {
    case 12001:
        // Any nonzero value counts as on, so writing 5 reads back as 1.
        ignore_subnet = value != 0;
        return GC_ERR_SUCCESS;
    case 12010:
        force_ip_address = value;
        return GC_ERR_SUCCESS;
    case 12011:
        force_ip_mask = value;
        return GC_ERR_SUCCESS;
    case 12012:
        force_ip_gateway = value;
        return GC_ERR_SUCCESS;
    case 12013:
        // The written value is ignored here and for 12015: the write itself is the trigger, and
        // its result is the result of the command.
        return ForceIp();
    case 12015:
        return SendActionCommand();
    case 12016:
        action_device_key = value;
        return GC_ERR_SUCCESS;
    case 12017:
        action_group_key = value;
        return GC_ERR_SUCCESS;
    case 12018:
        action_group_mask = value;
        return GC_ERR_SUCCESS;
    case 12019:
        action_scheduled = value != 0;
        return GC_ERR_SUCCESS;
    case 12021:
        action_destination = value;
        return GC_ERR_SUCCESS;
    default:
        return RecordError(GC_ERR_ERROR,
                           "Internal error: cannot identify the local device uint32 register to be written");
    }
}

int32_t GEVInterfaceKelva::DoWriteCustomRegister(uint32_t id, uint64_t value)
{
    if (id == 12020)
    {
        action_time = value;
        return GC_ERR_SUCCESS;
    }
    return RecordError(GC_ERR_ERROR, "Internal error: cannot identify the local device uint64 register to be written");
}

int32_t GEVInterfaceKelva::ForceIp()
{
    const GEVDeviceTagKelva* tag = SelectedTag();
    if (!tag)
        return NoDeviceSelected();
    // The camera is addressed by its hardware address, since its IP address is the thing being
    // changed. The vector has to stay alive through the call because the library gets a pointer
    // into it.
    const std::vector<uint8_t> mac = tag->GetMacAddressAsArray();
    const GEV_STATUS status = GEVForceIp(htonl(force_ip_address), htonl(force_ip_mask), htonl(force_ip_gateway),
                                         mac.data(), htonl(gev_tag->GetAdapterIPAddress()));
    if (status != 0)
    {
        KELVA_GEV_LOG("LowLevel", TLLogError, "Failed to force IP address.");
        // The failure is the write's answer: a consumer must not take a failed force-IP for done.
        return GevErrorHelper::Report(static_cast<uint16_t>(status));
    }
    return GC_ERR_SUCCESS;
}

int32_t GEVInterfaceKelva::SendActionCommand()
{
    const uint32_t address = gev_tag->GetAdapterIPAddress();
    const uint32_t mask = gev_tag->GetAdapterMask();
    // A stored time is kept while scheduling is off, but 0 is sent instead.
    const uint64_t time = action_scheduled ? action_time : 0;
    // The flag is set when the destination is the broadcast address of the adapter's subnet: with
    // mask 0xFFFFFF00, the adapter's first three bytes followed by 255.
    const bool broadcast = action_destination == (address | ~mask);
    const GEV_STATUS status =
        GEVSetActionCommandIpAbsolute(htonl(address), htonl(action_destination), action_device_key, action_group_key,
                                      action_group_mask, time, broadcast ? 1 : 0);
    if (status != 0)
        return GevErrorHelper::Report(static_cast<uint16_t>(status));
    return GC_ERR_SUCCESS;
}

} // namespace Kelva
} // namespace GenTLCore
