// The byte-wise address text behind AddressToString and MacAddressToString; not exported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Kelva
{

// The bytes in order, separator between two bytes; decimal or two-digit lower-case hex.
std::string FormatAddress(const std::vector<uint8_t>& bytes, bool hexadecimal, char separator);

} // namespace Kelva
