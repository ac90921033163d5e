// The camera's network interface inside its namespace: its MAC and IPv4 configuration.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kelva::camsim
{

struct Ipv4Config
{
    uint32_t address = 0, mask = 0, gateway = 0; // host order
};

class NetInterface
{
public:
    explicit NetInterface(std::string name);
    const std::string& name() const { return name_; }
    std::array<uint8_t, 6> mac() const;
    int mtu() const;
    Ipv4Config ipv4() const; // gateway is what was last set through this object
    // Puts the address and mask on the interface (replacing its primary address).
    void setIpv4(const Ipv4Config& config);

private:
    std::string name_;
    uint32_t gateway_ = 0;
};

std::string formatIpv4(uint32_t hostOrder);
uint32_t parseIpv4(const std::string& text); // throws std::invalid_argument
std::string formatMac(const std::array<uint8_t, 6>& mac);
std::array<uint8_t, 6> parseMac(const std::string& text); // throws std::invalid_argument

} // namespace kelva::camsim
