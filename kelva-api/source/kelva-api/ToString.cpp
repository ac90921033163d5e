/*
 * Number addresses are split into bytes, highest first, and joined by one shared formatter, while
 * access states map to fixed texts.
 */
#include "ToString.h"

#include "AddressFormat.h"

#include <GCBase/GCException.h>

#include <iomanip>
#include <sstream>

namespace Kelva
{

// No bytes give an empty string; decimal bytes are not padded, so 0x0A prints as "10", or as "0a"
// in hexadecimal.
std::string FormatAddress(const std::vector<uint8_t>& bytes, bool hexadecimal, char separator)
{
    std::ostringstream out;
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        if (i)
            out << separator;
        // The width lasts for one output only, so it is set again for each byte; without the cast
        // a byte would print as a character.
        if (hexadecimal)
            out << std::hex << std::setw(2) << std::setfill('0') << static_cast<unsigned>(bytes[i]);
        else
            out << std::dec << static_cast<unsigned>(bytes[i]);
    }
    return out.str();
}

GENICAM_NAMESPACE::gcstring AddressToString(uint32_t address)
{
    std::vector<uint8_t> bytes;
    // The shift must be signed: it ends the loop at -8, where an unsigned one would wrap.
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<uint8_t>(address >> shift));
    return FormatAddress(bytes, false, '.').c_str();
}

GENICAM_NAMESPACE::gcstring MacAddressToString(uint64_t address)
{
    std::vector<uint8_t> bytes;
    for (int shift = 40; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<uint8_t>(address >> shift));
    return FormatAddress(bytes, true, ':').c_str();
}

GENICAM_NAMESPACE::gcstring AccessStatusToString(DeviceAccessStatus status)
{
    switch (status)
    {
    case DeviceAccessStatus::Unknown:
        return "Unknown";
    case DeviceAccessStatus::AvailableReadWrite:
        return "Read/Write";
    case DeviceAccessStatus::AvailableReadOnly:
        return "ReadOnly";
    case DeviceAccessStatus::Unreachable:
        return "Unreachable";
    case DeviceAccessStatus::Busy:
        return "Busy";
    case DeviceAccessStatus::AlreadyOpenReadWrite:
        return "Already open in read/write mode";
    case DeviceAccessStatus::AlreadyOpenReadOnly:
        return "Already open in read only mode";
    }
    // Reached by a number cast to the enum without a check, as device enumeration does.
    throw INVALID_ARGUMENT_EXCEPTION("Invalid DeviceAccessStatus value.");
}

} // namespace Kelva
