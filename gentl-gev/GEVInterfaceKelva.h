// The interface module of one host adapter: discovery, the devices it creates, its custom
// information and the custom features 12001..12021 (subnet switch, addresses, force-IP, action
// commands).
#pragma once

#include "GEVTags.h"
#include "GenTLInterface.h"
#include "IndexProvider.h"

#include <cstdint>

namespace GenTLCore
{
namespace Kelva
{

// A usable host address of the adapter's subnet to offer as the default force-IP address: never
// the network address, the broadcast address or the adapter's own address; 0 when the subnet has
// no other host address.
uint32_t DefaultForceIpAddress(uint32_t adapterAddress, uint32_t adapterMask);

class GEVInterfaceKelva : public GenTLInterface
{
public:
    GEVInterfaceKelva(const SharedPointer<GEVInterfaceTagKelva>& tag, SharedPointer<IndexProvider> pool);

    int32_t GetInterfaceInfoCustom(int32_t cmd, int32_t* type, void* buffer, size_t* size) const override;
    int32_t ListCurrentDevices(std::vector<SharedPointer<DeviceTag>>& tags, uint64_t timeout) override;
    SharedPointer<GenTLLocalDevice> CreateDevice(const SharedPointer<DeviceTag>& tag) override;

    void AddCustomRegisters() override;
    int32_t DoReadCustomRegister(uint32_t id, uint32_t& value) override;
    int32_t DoReadCustomRegister(uint32_t id, uint64_t& value) override;
    int32_t DoWriteCustomRegister(uint32_t id, uint32_t value) override;
    int32_t DoWriteCustomRegister(uint32_t id, uint64_t value) override;

private:
    const GEVDeviceTagKelva* SelectedTag();
    int32_t ForceIp();
    int32_t SendActionCommand();

    SharedPointer<GEVInterfaceTagKelva> gev_tag;
    SharedPointer<IndexProvider> pool;
    bool ignore_subnet = true;
    uint32_t force_ip_address = 0;
    uint32_t force_ip_mask = 0;
    uint32_t force_ip_gateway = 0;
    uint32_t action_device_key = 0;
    uint32_t action_group_key = 0;
    uint32_t action_group_mask = 0;
    bool action_scheduled = false;
    uint64_t action_time = 0;
    uint32_t action_destination = 0;
};

} // namespace Kelva
} // namespace GenTLCore
