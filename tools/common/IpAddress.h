// IPv4 addresses as the tools handle them: 32-bit values with the first octet in the most
// significant byte (192.168.1.42 is 0xC0A8012A), the form the camera API reports.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kelva::tools
{

// Strict dotted quad: four decimal numbers of at most 255, one to three digits each, separated
// by single dots, nothing before or after. Anything else: std::invalid_argument
// "Invalid IP address format".
uint64_t IpStringToUint64(const std::string& text);
std::string IpUint32ToString(uint32_t address);

// True when the mask's one bits are contiguous from the top (255.255.240.0 yes, 255.0.255.0 no).
bool IsContiguousMask(uint32_t mask);

// Refuses settings that would cut a camera off its network, before anything is written: a
// subnet mask whose one bits are not contiguous or that is 0.0.0.0; an address no camera can
// use (0.0.0.0, loopback, multicast, 255.255.255.255, the subnet's network or broadcast
// address); a gateway equal to the address, outside its subnet or itself unusable (0.0.0.0
// means no gateway). Throws std::invalid_argument with the reason.
void CheckNetworkSettings(uint32_t ip, uint32_t mask, uint32_t gateway);

// Probe of one dotted address: 0 answered, 2 silent, anything else the probe failed.
using AddressProbe = std::function<int(const std::string&)>;

// First address of the adapter's subnet (network + 1 upwards, the adapter's own address
// skipped) on which the probe hears no answer. Throws std::invalid_argument for a /31 or /32
// mask, std::runtime_error when a probe fails (an address it cannot judge is never taken) or
// when every address answers.
uint32_t FindFreeAddress(uint32_t adapterAddress, uint32_t adapterMask, const AddressProbe& probe);

} // namespace kelva::tools
