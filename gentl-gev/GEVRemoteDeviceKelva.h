// The port of a connected GigE Vision camera: its description files (the first URL register)
// and its registers and memory.
#pragma once

#include "GEVMemory.h"
#include "GenTLRemoteDevice.h"

#include <string>
#include <vector>

namespace GenTLCore
{
namespace Kelva
{

// Largest camera description the producer agrees to serve.
constexpr uint64_t max_description_size = 64ull * 1024 * 1024;

// Parses one first-URL text ("local:name;address;size", hexadecimal numbers). False when the
// text does not have that form or names a description above max_description_size.
bool ParseManifestURL(const uint8_t* text, size_t size, URLInfo_& info);

class GEVRemoteDeviceKelva : public GenTLGenuineRemoteDevice
{
public:
    GEVRemoteDeviceKelva(const SharedPointer<DeviceTag>& tag, SharedPointer<IMemory> memory);
    ~GEVRemoteDeviceKelva() override;

    bool IsLittleEndianPort() const override { return false; }
    bool IsWritablePort() const override { return true; }
    std::vector<URLInfo_> GetManifestTable() override;
    int32_t ReadMemory(uint64_t address, void* buffer, uint64_t& size) override;
    int32_t WriteMemory(uint64_t address, const void* buffer, uint64_t& size) override;

private:
    SharedPointer<IMemory> memory;
};

} // namespace Kelva
} // namespace GenTLCore
