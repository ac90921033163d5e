/*
 * Converts IPv4 addresses between dotted text and 32-bit values, vets the address, mask and
 * gateway meant for a camera, and searches a subnet for an unused address. The first octet is the
 * most significant byte throughout, so masks, host parts and ranges work as plain integers. The
 * checks throw to refuse and return nothing on success. The search gives each candidate to the
 * caller's probe, and words a failure from what the thread's last ICMP probe recorded.
 */
#include "IpAddress.h"

#include "Pping.h"

#include <stdexcept>

namespace kelva::tools
{

uint64_t IpStringToUint64(const std::string& text)
{
    const std::invalid_argument bad("Invalid IP address format");
    uint64_t result = 0;
    size_t pos = 0;
    for (int part = 0; part < 4; ++part)
    {
        if (part > 0)
        {
            if (pos >= text.size() || text[pos] != '.')
                throw bad;
            ++pos;
        }
        unsigned value = 0;
        size_t digits = 0;
        // Taking up to four digits is what lets the check below refuse "0001" by its length. The
        // bound also keeps value at 9999 at most, so a long run of digits can't overflow it.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4)
        {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255)
            throw bad;
        result = (result << 8) | value;
    }
    if (pos != text.size())
        throw bad;
    return result;
}

std::string IpUint32ToString(uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

bool IsContiguousMask(uint32_t mask)
{
    // The inverted mask of a contiguous one is a run of low one bits: adding 1 carries through it.
    const uint32_t host = ~mask;
    return (host & (host + 1)) == 0;
}

namespace
{

std::string Subnet(uint32_t ip, uint32_t mask)
{
    return IpUint32ToString(ip & mask) + "/" + IpUint32ToString(mask);
}

// Refuses an address no camera can hold as its own (or use as its gateway) on this subnet. A /31
// or /32 subnet has no network or broadcast address to keep free.
void CheckHostAddress(const std::string& role, uint32_t address, uint32_t mask)
{
    const std::string text = IpUint32ToString(address);
    const char* kind = nullptr;
    if (address == 0)
        kind = "the unspecified address";
    else if ((address >> 24) == 127)
        kind = "a loopback address";
    else if ((address >> 28) == 0xE)
        kind = "a multicast address";
    else if (address == 0xFFFFFFFF)
        kind = "the broadcast address";
    if (kind != nullptr)
        throw std::invalid_argument("ERROR: The " + role + " " + text + " is " + kind +
                                    ": no camera can use it.");
    const uint32_t host = ~mask;
    if (host <= 1)
        return;
    if ((address & host) == 0)
        throw std::invalid_argument("ERROR: The " + role + " " + text + " is the network address of " +
                                    Subnet(address, mask) + ": no camera can use it.");
    if ((address & host) == host)
        throw std::invalid_argument("ERROR: The " + role + " " + text + " is the broadcast address of " +
                                    Subnet(address, mask) + ": no camera can use it.");
}

} // namespace

void CheckNetworkSettings(uint32_t ip, uint32_t mask, uint32_t gateway)
{
    // Contiguity comes first because the host-part tests in CheckHostAddress treat ~mask as a run
    // of low bits.
    if (!IsContiguousMask(mask))
        throw std::invalid_argument("ERROR: Invalid subnet mask " + IpUint32ToString(mask) +
                                    ": its one bits must be contiguous (e.g. 255.255.255.0).");
    if (mask == 0)
        throw std::invalid_argument(
            "ERROR: Invalid subnet mask 0.0.0.0: it puts every address in the camera's "
            "subnet (e.g. 255.255.255.0).");
    CheckHostAddress("address", ip, mask);
    // Zero has to leave here: CheckHostAddress would refuse it as the unspecified address.
    if (gateway == 0)
        return;
    if (gateway == ip)
        throw std::invalid_argument(
            "ERROR: The gateway " + IpUint32ToString(gateway) +
            " is the camera's own address: give the router's address, or 0.0.0.0 for none.");
    if ((gateway & mask) != (ip & mask))
        throw std::invalid_argument("ERROR: The gateway " + IpUint32ToString(gateway) +
                                    " is outside the subnet of " + IpUint32ToString(ip) + "/" +
                                    IpUint32ToString(mask) + ": the camera could not reach it.");
    CheckHostAddress("gateway", gateway, mask);
}

uint32_t FindFreeAddress(uint32_t ip, uint32_t mask, const AddressProbe& probe)
{
    const uint32_t network = ip & mask;
    const uint32_t broadcast = ~mask | ip;
    if (network == broadcast)
        throw std::invalid_argument(
            "WARNING: Invalid subnet configuration: Network and broadcast addresses are the same.");
    const uint32_t span = broadcast - network;
    if (span == 1)
        throw std::invalid_argument(
            "ERROR: Invalid subnet configuration: a /31 subnet has no address to spare.");
    for (uint32_t candidate = network + 1; candidate < broadcast; ++candidate)
    {
        if (candidate == ip)
            continue;
        const std::string text = IpUint32ToString(candidate);
        const int result = probe(text);
        if (result == 2)
            return candidate;
        // ProbeFailedText reads what the last probe on this thread recorded, so it must run before
        // another probe does. Throwing ends the search at once instead of moving on to the next
        // address.
        if (result != 0)
            throw std::runtime_error(ProbeFailedText(text, "check the network adapter's address and mask."));
    }
    throw std::runtime_error("ERROR: No free address found in the subnet of the network adapter.");
}

} // namespace kelva::tools
