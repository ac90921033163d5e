// The working half of Lanwright: the camera system of the run, the cameras found at start, and
// the procedures that write a camera's static-IP or DHCP configuration or force a temporary
// address onto it through its network adapter.
#pragma once

#include "IpAddress.h"

#include <DeviceInfo.h>
#include <ISystem.h>
#include <InterfaceInfo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelva::tools
{

class Lanwright
{
public:
    Lanwright();
    ~Lanwright();

    // The camera `-c` names: an index into the table at start, a MAC address or a serial number
    // (see ChooseCamera); printed before anything is written.
    void SetCamera(const std::string& choice);
    void SetStaticIpOn();
    void SetStaticIpOff();
    void SetDhcpOn();
    void SetDhcpOff();
    void SetStaticIpConfig(std::string ip, std::string subnet, std::string gateway);
    void ApplyStaticIp();
    void ApplyDhcp();
    // force: move a camera another application holds too (else refused).
    void SetTemporaryIp(const std::string& ip, const std::string& subnet, const std::string& gateway,
                        bool force = false);
    void SetTemporaryIp(uint32_t ip, uint32_t subnet, uint32_t gateway);
    void CreateTemporaryIp(const Kelva::InterfaceInfo& adapter);
    bool NeedTemporary(Kelva::DeviceInfo device);
    static bool IsUnreachable(const Kelva::DeviceInfo& device);
    static bool IsReadWrite(const Kelva::DeviceInfo& device);
    uint32_t GetValidIp(uint32_t ip, uint32_t mask);
    bool IsIpFree(uint32_t address);
    static void PrintRed(const std::string& text);
    void ShowDeviceList(bool silent, bool art);
    void PrintDevices(std::vector<Kelva::DeviceInfo> devices, bool art);

    // Replaces the ICMP probe (tests of the address search).
    void SetProbe(AddressProbe probe) { probe_ = std::move(probe); }

private:
    // A command's lines are held until it writes to a camera or its adapter: a refused command
    // prints only its error, never a success ("Static IP enabled...") it did not have.
    void Say(const std::string& line);
    void StartWriting();
    void RefreshSelected();
    void ReachThroughTemporaryIp();
    struct AddressUse
    {
        enum User
        {
            Free,   // nobody answered (or it is the camera's own)
            Camera, // another listed camera has it
            Host,   // a host answers ICMP echo on it
            Unknown // the probe could not be sent
        } user = Free;
        std::string camera; // Camera: its MAC address
    };
    AddressUse WhoUses(uint32_t ip);
    void CheckAddressFree(uint32_t ip);
    void CheckNotHeld(bool force);
    void WarnIfAddressUsed(uint32_t ip);
    std::shared_ptr<Kelva::IDevice> OpenSelected();

    std::shared_ptr<Kelva::ISystem> system_;
    std::vector<Kelva::DeviceInfo> devices_;
    uint64_t camera_ = 0;
    std::string ip_, subnet_, gateway_;
    bool staticIp_ = false;
    bool dhcp_ = false;
    AddressProbe probe_;
    std::vector<std::string> held_;
    std::vector<std::string> heldWarnings_; // for standard error, held like the lines
    bool writing_ = false;
};

// Prints a line on standard output and flushes.
void PrintLine(const std::string& text);

} // namespace kelva::tools
