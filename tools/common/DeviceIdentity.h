// The identity of a camera the camera API found, and the record of a printed device table:
// shared by the tools, which link the camera API.
#pragma once

#include "CameraChoice.h"
#include "VisibleText.h"

#include <DeviceInfo.h>
#include <InterfaceInfo.h>
#include <ToString.h>

#include <iostream>
#include <vector>

namespace kelva::tools
{

inline CameraIdentity IdentityOf(const Kelva::DeviceInfo& device)
{
    CameraIdentity c;
    c.mac = device.MacAddress();
    c.macText = Kelva::MacAddressToString(device.MacAddress()).c_str();
    c.model = device.Model().c_str();
    c.serial = device.SerialNumber().c_str();
    c.address = Kelva::AddressToString(device.IpAddress()).c_str();
    return c;
}

inline std::vector<CameraIdentity> IdentitiesOf(const std::vector<Kelva::DeviceInfo>& devices)
{
    std::vector<CameraIdentity> cameras;
    for (const Kelva::DeviceInfo& d : devices)
        cameras.push_back(IdentityOf(d));
    return cameras;
}

// The position in `devices` that `-c` names (see ChooseCamera), checked against the last listing.
inline size_t ChooseDevice(const std::string& text, const std::vector<Kelva::DeviceInfo>& devices,
                           const std::string& wrongIndex)
{
    return ChooseCamera(text, IdentitiesOf(devices), ReadListingRecord(ListedCamerasPath()), wrongIndex);
}

// Records the table just printed, for the index check of later commands. When it cannot be
// written, standard error says so and what that means for a later `-c INDEX`.
inline void RecordListing(const std::vector<Kelva::DeviceInfo>& devices)
{
    const std::string path = ListedCamerasPath();
    const std::string failure = SaveListedCameras(path, IdentitiesOf(devices));
    if (!failure.empty())
        std::cerr << UnrecordedListingWarning(path, failure) << std::endl;
}

// What `list` adds when no camera answered: which adapters it searched, so a user can tell a
// camera on another network (or an adapter without an IPv4 address) from no camera at all.
inline std::string NoCameraAnswered(const std::vector<Kelva::InterfaceInfo>& adapters)
{
    if (adapters.empty())
        return "No camera answered: no network adapter with an IPv4 address was found to search on.";
    std::string text = "No camera answered on the network adapters searched: ";
    for (size_t i = 0; i < adapters.size(); ++i)
    {
        const Kelva::InterfaceInfo& a = adapters[i];
        text += (i == 0 ? "" : ", ") + Visible(a.DisplayName().c_str()) + " (" +
                Kelva::AddressToString(a.IpAddress()).c_str() + "/" +
                Kelva::AddressToString(a.SubnetMask()).c_str() + ")";
    }
    return text + ". Check that the cameras are powered and connected to one of them.";
}

} // namespace kelva::tools
