// Facts about one host network adapter beyond what the protocol library's adapter list holds:
// whether it still exists, its names, hardware address and IPv4 gateways.
#pragma once

#include <net/if.h>

#include <cstdint>
#include <string>
#include <vector>

namespace GenTLCore
{
namespace Kelva
{

struct IpConfiguration_t
{
    uint32_t mode = 0; // 1: DHCP
};

class IAdapterInfo
{
public:
    virtual ~IAdapterInfo() = default;
    virtual std::string GetFriendlyName() = 0;
    virtual std::string GetCleanName() = 0;
    // Six octets, octet 0 (first transmitted) in bits 0..7.
    virtual uint64_t GetMacAddress() = 0;
    // Gateways, first octet most significant.
    virtual std::vector<unsigned int> GetGatewayList() = 0;
    virtual bool GetIpConfiguration(IpConfiguration_t* configuration) = 0;
    virtual bool IsValid() = 0;
    virtual void Update() = 0;
};

class LinuxAdapterInfo : public virtual IAdapterInfo
{
public:
    explicit LinuxAdapterInfo(std::string name);

    std::string GetFriendlyName() override;
    std::string GetCleanName() override;
    uint64_t GetMacAddress() override;
    std::vector<unsigned int> GetGatewayList() override;
    bool GetIpConfiguration(IpConfiguration_t* configuration) override;
    bool IsValid() override { return valid; }
    void Update() override;

private:
    struct ifreq request;
    std::string requested_name;
    bool valid = false;
};

// Parses the kernel's IPv4 routing table text (/proc/net/route layout) and returns the gateways
// of routes through `interfaceName`, default routes first, each once.
std::vector<unsigned int> ParseRouteTableGateways(const std::string& table, const std::string& interfaceName);

} // namespace Kelva
} // namespace GenTLCore
