// Texts of the description numbers: dotted IPv4 addresses, colon-separated MAC addresses and
// access states.
#pragma once

#include "DeviceInfo.h"
#include "KelvaApiExport.h"

#include <GCBase/GCString.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Kelva
{

// 0xC0A8012A -> "192.168.1.42"
KELVA_API GENICAM_NAMESPACE::gcstring AddressToString(uint32_t address);
// Low 48 bits, most significant first: 0x0A1B2C3D4E5F -> "0a:1b:2c:3d:4e:5f"
KELVA_API GENICAM_NAMESPACE::gcstring MacAddressToString(uint64_t address);
// "Read/Write", "ReadOnly", ...; any other value raises InvalidArgumentException.
KELVA_API GENICAM_NAMESPACE::gcstring AccessStatusToString(DeviceAccessStatus status);

} // namespace Kelva
