// The identity of a camera the camera API found, and the record of a printed device table:
// shared by the tools, which link the camera API.
#pragma once

#include "CameraChoice.h"

#include <DeviceInfo.h>
#include <ToString.h>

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
    return ChooseCamera(text, IdentitiesOf(devices), LoadListedCameras(ListedCamerasPath()), wrongIndex);
}

// Records the table just printed, for the index check of later commands. A record that cannot be
// written leaves indexes unchecked, which the camera named before each write still shows.
inline void RecordListing(const std::vector<Kelva::DeviceInfo>& devices)
{
    SaveListedCameras(ListedCamerasPath(), IdentitiesOf(devices));
}

} // namespace kelva::tools
