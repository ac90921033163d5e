// The virtual camera's remote device: its description and the custom registers that drive the
// scene (size, frame rate, pixel format, acquisition start/stop and the logo commands).
#pragma once

#include "GenTLRemoteDevice.h"
#include "VirtualScene.h"

namespace GenTLCore
{
namespace Kelva
{

class GenTLRemoteDeviceKVC : public GenTLVirtualRemoteDevice
{
public:
    GenTLRemoteDeviceKVC(const SharedPointer<DeviceTag>& tag, const SharedPointer<SharedDeviceInfo>& scene);

    void AddCustomRegisters() override;
    using GenTLVirtualRemoteDevice::DoReadCustomRegister;
    using GenTLVirtualRemoteDevice::DoWriteCustomRegister;
    int32_t DoReadCustomRegister(uint32_t id, uint32_t& value) override;
    int32_t DoWriteCustomRegister(uint32_t id, uint32_t value) override;

private:
    SharedPointer<SharedDeviceInfo> scene;
};

} // namespace Kelva
} // namespace GenTLCore
