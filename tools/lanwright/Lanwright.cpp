#include "Lanwright.h"

#include "Banner.h"
#include "DeviceIdentity.h"
#include "Disposable.h"
#include "Pping.h"
#include "Table.h"
#include "VisibleText.h"

#include <ToString.h>

#include <GenApi/GenApi.h>

#include <iostream>
#include <stdexcept>

namespace kelva::tools
{

using namespace Kelva;

namespace
{

constexpr uint64_t enumerationTimeoutMs = 500;
const char* const reminder =
    "Remember to manually unplug your camera to make sure your configuration will be finalised!";

// Points the adapter's DeviceSelector at the camera with this MAC, so the force-IP features act
// on that camera and no other one on the same adapter.
void SelectDevice(GenApi::INodeMap& adapter, uint64_t mac)
{
    GenApi::CIntegerPtr selector(adapter.GetNode("DeviceSelector"));
    GenApi::CIntegerPtr macNode(adapter.GetNode("GevDeviceMACAddress"));
    const int64_t first = selector->GetMin();
    const int64_t last = selector->GetMax();
    for (int64_t i = first; i <= last; ++i)
    {
        selector->SetValue(i, true);
        if (static_cast<uint64_t>(macNode->GetValue(false, false)) == mac)
            return;
    }
    throw std::runtime_error("ERROR: The network adapter no longer lists the camera " +
                             std::string(MacAddressToString(mac).c_str()) + ".");
}

} // namespace

void PrintLine(const std::string& text)
{
    std::cout << text << std::endl;
}

Lanwright::Lanwright()
    : system_(SmartAssign(CreateSystem())),
      probe_([](const std::string& address) { return pping_easy_ping(address.c_str()); })
{
    devices_ = system_->EnumerateDevices(enumerationTimeoutMs);
}

Lanwright::~Lanwright() = default;

void Lanwright::SetCamera(const std::string& choice)
{
    camera_ = ChooseDevice(choice, devices_,
                           "Wrong index of camera selected: list the devices and/or check the paramenter.");
    Say(DescribeCamera(IdentityOf(devices_[camera_])));
}

void Lanwright::Say(const std::string& line)
{
    if (writing_)
        PrintLine(line);
    else
        held_.push_back(line);
}

void Lanwright::StartWriting()
{
    writing_ = true;
    for (const std::string& line : held_)
        PrintLine(line);
    held_.clear();
    for (const std::string& line : heldWarnings_)
        std::cerr << line << std::endl;
    heldWarnings_.clear();
}

void Lanwright::SetStaticIpOn()
{
    Say("Static IP enabled...");
    staticIp_ = true;
}

void Lanwright::SetStaticIpOff()
{
    Say("Static IP disabled...");
    staticIp_ = false;
}

void Lanwright::SetDhcpOn()
{
    Say("DHCP IP enabled...");
    dhcp_ = true;
}

void Lanwright::SetDhcpOff()
{
    Say("DHCP IP disabled...");
    dhcp_ = false;
}

void Lanwright::SetStaticIpConfig(std::string ip, std::string subnet, std::string gateway)
{
    Say("Static IP parameters set...");
    ip_ = std::move(ip);
    subnet_ = std::move(subnet);
    gateway_ = std::move(gateway);
}

bool Lanwright::IsUnreachable(const DeviceInfo& device)
{
    return device.AccessStatus() == DeviceAccessStatus::Unreachable;
}

bool Lanwright::IsReadWrite(const DeviceInfo& device)
{
    return device.AccessStatus() == DeviceAccessStatus::AvailableReadWrite;
}

bool Lanwright::NeedTemporary(DeviceInfo device)
{
    if (IsUnreachable(device))
    {
        Say("Forcing temporary IP...");
        return true;
    }
    if (IsReadWrite(device))
        return false;
    throw std::runtime_error("ERROR: invalid state of the device, can't access the camera.");
}

bool Lanwright::IsIpFree(uint32_t address)
{
    return probe_(IpUint32ToString(address)) == 2;
}

uint32_t Lanwright::GetValidIp(uint32_t ip, uint32_t mask)
{
    const uint32_t chosen = FindFreeAddress(ip, mask, probe_);
    Say("IP forced to: " + IpUint32ToString(chosen));
    return chosen;
}

void Lanwright::SetTemporaryIp(const std::string& ip, const std::string& subnet, const std::string& gateway,
                               bool force)
{
    const auto g = static_cast<uint32_t>(IpStringToUint64(gateway));
    const auto s = static_cast<uint32_t>(IpStringToUint64(subnet));
    const auto i = static_cast<uint32_t>(IpStringToUint64(ip));
    CheckNetworkSettings(i, s, g);
    CheckNotHeld(force);
    CheckAddressFree(i);
    SetTemporaryIp(i, s, g);
}

// Who else has the address now: another listed camera, or a host that answers ICMP echo. The
// camera's own address is its to keep. A probe that could not be sent (no route to the address,
// no ICMP socket) proves nothing either way.
Lanwright::AddressUse Lanwright::WhoUses(uint32_t ip)
{
    const DeviceInfo& selected = devices_.at(camera_);
    for (const DeviceInfo& d : devices_)
        if (d.MacAddress() != selected.MacAddress() && d.IpAddress() == ip)
            return {AddressUse::Camera, MacAddressToString(d.MacAddress()).c_str()};
    if (selected.IpAddress() == ip)
        return {};
    const int answer = probe_(IpUint32ToString(ip));
    if (answer == 0)
        return {AddressUse::Host, {}};
    return {answer == 2 ? AddressUse::Free : AddressUse::Unknown, {}};
}

// Two devices on one address lose each other's traffic: an address in use is refused, and so is
// one the probe cannot judge, since it may be in use.
void Lanwright::CheckAddressFree(uint32_t ip)
{
    const std::string text = IpUint32ToString(ip);
    const AddressUse use = WhoUses(ip);
    if (use.user == AddressUse::Camera)
        throw std::runtime_error("ERROR: The address " + text + " is in use by the camera " + use.camera +
                                 ": choose a free address.");
    if (use.user == AddressUse::Host)
        throw std::runtime_error(
            "ERROR: The address " + text +
            " answers on the network (ICMP echo): another host uses it, choose a free address.");
    if (use.user == AddressUse::Unknown)
        throw std::runtime_error(ProbeFailedText(text, "choose an address on one of this host's networks."));
}

// A camera another application holds (listed "Busy" or "ReadOnly") loses that application's
// connection when its address changes under it: moved only when the user insists.
void Lanwright::CheckNotHeld(bool force)
{
    const DeviceInfo& device = devices_.at(camera_);
    const DeviceAccessStatus status = device.AccessStatus();
    if (force || (status != DeviceAccessStatus::Busy && status != DeviceAccessStatus::AvailableReadOnly))
        return;
    throw std::runtime_error(
        "ERROR: The camera " + std::string(MacAddressToString(device.MacAddress()).c_str()) +
        " is held by another application (" + std::string(AccessStatusToString(status).c_str()) +
        "): a new address would cut that application off it. Nothing was written; "
        "close that application first, or give --force to move the camera anyway.");
}

void Lanwright::SetTemporaryIp(uint32_t ip, uint32_t subnet, uint32_t gateway)
{
    const DeviceInfo& device = devices_.at(camera_);
    GenApi::INodeMap& adapter = system_->GetInterfaceNodeMap(device.ParentInterfaceInfo());
    SelectDevice(adapter, device.MacAddress());
    StartWriting();
    GenApi::CIntegerPtr(adapter.GetNode("GevDeviceForceIPAddress"))->SetValue(ip, true);
    GenApi::CIntegerPtr(adapter.GetNode("GevDeviceForceSubnetMask"))->SetValue(subnet, true);
    GenApi::CIntegerPtr(adapter.GetNode("GevDeviceForceGateway"))->SetValue(gateway, true);
    GenApi::CCommandPtr(adapter.GetNode("GevDeviceForceIP"))->Execute(true);
}

void Lanwright::CreateTemporaryIp(const InterfaceInfo& adapterInfo)
{
    GenApi::INodeMap& adapter = system_->GetInterfaceNodeMap(adapterInfo);
    GenApi::CIntegerPtr gatewaySelector(adapter.GetNode("GevInterfaceGatewaySelector"));
    GenApi::CIntegerPtr subnetSelector(adapter.GetNode("GevInterfaceSubnetSelector"));
    if (gatewaySelector->GetMax() > 1)
        Say("WARNING: More than one possible networking setup fuond on your Network Interface Card. "
            "First one "
            "automaticcaly selected. ");
    gatewaySelector->SetValue(0, true);
    subnetSelector->SetValue(0, true);
    const auto address = static_cast<uint32_t>(
        GenApi::CIntegerPtr(adapter.GetNode("GevInterfaceSubnetIPAddress"))->GetValue(false, false));
    const auto mask = static_cast<uint32_t>(
        GenApi::CIntegerPtr(adapter.GetNode("GevInterfaceSubnetMask"))->GetValue(false, false));
    SetTemporaryIp(GetValidIp(address, mask), mask, 0);
}

// After a forced address the camera answers at its new address: enumerate again until it is
// listed as reachable, and find it by its MAC (the order of the new list may differ).
void Lanwright::RefreshSelected()
{
    const uint64_t mac = devices_.at(camera_).MacAddress();
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        devices_ = system_->EnumerateDevices(enumerationTimeoutMs);
        for (size_t i = 0; i < devices_.size(); ++i)
            if (devices_[i].MacAddress() == mac && IsReadWrite(devices_[i]))
            {
                camera_ = i;
                return;
            }
    }
    throw std::runtime_error("ERROR: The camera " + std::string(MacAddressToString(mac).c_str()) +
                             " didn't answer at its temporary address.");
}

std::shared_ptr<IDevice> Lanwright::OpenSelected()
{
    auto device = SmartAssign(system_->CreateDevice(devices_.at(camera_)));
    if (!device)
        throw std::runtime_error("ERROR: The camera can't be opened: no network adapter lists it any more.");
    return device;
}

// Forces a free address of the adapter's subnet onto the selected (unreachable) camera and finds
// it again there. A failure says what was being done: the user asked for another address.
void Lanwright::ReachThroughTemporaryIp()
{
    const DeviceInfo device = devices_.at(camera_);
    const InterfaceInfo adapter = device.ParentInterfaceInfo();
    try
    {
        CreateTemporaryIp(adapter);
    }
    catch (const std::exception& e)
    {
        throw MultiLineError({"ERROR: Forcing temporary IP failed. The camera at " +
                                  std::string(AddressToString(device.IpAddress()).c_str()) +
                                  " is unreachable from its network adapter (" +
                                  std::string(AddressToString(adapter.IpAddress()).c_str()) + "/" +
                                  std::string(AddressToString(adapter.SubnetMask()).c_str()) +
                                  "), so a free address of the adapter's subnet was being chosen and forced "
                                  "onto it first, to reach it and write its configuration:",
                              e.what()});
    }
    RefreshSelected();
}

// An address another camera or a host has now is stored all the same (the static address takes
// effect only when the camera restarts, perhaps on another network), with a warning. One the
// probe cannot reach is not judged: it may well be on the network the camera goes to.
void Lanwright::WarnIfAddressUsed(uint32_t ip)
{
    const AddressUse use = WhoUses(ip);
    std::string who;
    if (use.user == AddressUse::Camera)
        who = "is in use by the camera " + use.camera;
    else if (use.user == AddressUse::Host)
        who = "answers on the network (ICMP echo): another host uses it";
    else
        return;
    heldWarnings_.push_back(
        "WARNING: The address " + IpUint32ToString(ip) + " " + who +
        ". The camera takes it when it restarts, and then one of the two can't be reached "
        "there: choose a free address, unless that one is given up first.");
}

void Lanwright::ApplyStaticIp()
{
    // All three texts, the mask and the gateway are checked before anything is written, on the
    // camera or its adapter.
    uint64_t ip = 0, subnet = 0, gateway = 0;
    if (staticIp_)
    {
        ip = IpStringToUint64(ip_);
        subnet = IpStringToUint64(subnet_);
        gateway = IpStringToUint64(gateway_);
        CheckNetworkSettings(static_cast<uint32_t>(ip), static_cast<uint32_t>(subnet),
                             static_cast<uint32_t>(gateway));
    }
    if (NeedTemporary(devices_.at(camera_)))
        ReachThroughTemporaryIp();
    if (staticIp_)
        WarnIfAddressUsed(static_cast<uint32_t>(ip));
    Say("Setting up Static IP...");
    {
        auto device = OpenSelected();
        GenApi::INodeMap& map = *device->GetNodeMap();
        StartWriting();
        if (staticIp_)
        {
            GenApi::CIntegerPtr(map.GetNode("GevPersistentIPAddress"))
                ->SetValue(static_cast<int64_t>(ip), true);
            GenApi::CIntegerPtr(map.GetNode("GevPersistentSubnetMask"))
                ->SetValue(static_cast<int64_t>(subnet), true);
            GenApi::CIntegerPtr(map.GetNode("GevPersistentDefaultGateway"))
                ->SetValue(static_cast<int64_t>(gateway), true);
        }
        GenApi::CBooleanPtr(map.GetNode("GevCurrentIPConfigurationPersistentIP"))->SetValue(staticIp_, true);
        PrintRed(reminder);
    }
}

void Lanwright::ApplyDhcp()
{
    if (NeedTemporary(devices_.at(camera_)))
        ReachThroughTemporaryIp();
    Say("Setting up DHCP IP...");
    auto device = OpenSelected();
    StartWriting();
    GenApi::CBooleanPtr(device->GetNodeMap()->GetNode("GevCurrentIPConfigurationDHCP"))
        ->SetValue(dhcp_, true);
    PrintRed(reminder);
}

// Yellow on a terminal; plain text into a file or pipe.
void Lanwright::PrintRed(const std::string& text)
{
    if (StandardOutputIsTerminal())
        std::cout << "\033[33m" << text << "\033[0m" << std::endl;
    else
        std::cout << text << std::endl;
}

void Lanwright::ShowDeviceList(bool silent, bool art)
{
    if (silent)
        return;
    PrintDevices(devices_, art);
    RecordListing(devices_);
    if (devices_.empty())
        std::cerr << NoCameraAnswered(system_->EnumerateInterfaces()) << std::endl;
}

void Lanwright::PrintDevices(std::vector<DeviceInfo> devices, bool art)
{
    if (art)
    {
        Table banner;
        banner.addRow({Banner()});
        std::cout << banner << std::endl;
    }
    Table table;
    table.setColours(StandardOutputIsTerminal());
    table.addRow({"Index", "Model", "SN", "MAC Address", "IP", "Subnet", "Adapter IP", "Adapter Subnet",
                  "Access Status"},
                 RowFormat{true, true, true});
    for (size_t i = 0; i < devices.size(); ++i)
    {
        const DeviceInfo& d = devices[i];
        const InterfaceInfo adapter = d.ParentInterfaceInfo();
        table.addRow({std::to_string(i), Visible(d.Model().c_str()), Visible(d.SerialNumber().c_str()),
                      MacAddressToString(d.MacAddress()).c_str(), AddressToString(d.IpAddress()).c_str(),
                      AddressToString(d.SubnetMask()).c_str(), AddressToString(adapter.IpAddress()).c_str(),
                      AddressToString(adapter.SubnetMask()).c_str(),
                      AccessStatusToString(d.AccessStatus()).c_str()});
    }
    std::cout << table << std::endl;
}

} // namespace kelva::tools
