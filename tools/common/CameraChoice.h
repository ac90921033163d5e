// Which camera `-c` names. A position in a table moves when a camera is briefly silent, is added
// or is removed; a MAC address or serial number does not. So `-c` takes either, an index is
// checked against the table the user last saw listed, and each command names the camera it
// acts on before it writes anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelva::tools
{

// A camera as the tools tell cameras apart.
struct CameraIdentity
{
    uint64_t mac = 0;
    std::string macText; // "02:6b:76:00:00:01"
    std::string model;
    std::string serial;
    std::string address; // dotted IPv4
};

// "02:6b:76:00:00:01" or "02-6B-76-00-00-01" (any case): the 48-bit address; nothing otherwise.
std::optional<uint64_t> ParseMacAddress(const std::string& text);

// The camera's position in `found` that the text of `-c` names:
// - a MAC address: the camera with that MAC;
// - decimal digits: the position, refused with `wrongIndex` when it is beyond the list; when a
//   listing was recorded (`listed`), also refused when it named another camera there (or none).
//   A camera whose serial number is exactly these digits is taken by its serial number, unless
//   the position names another camera (then the choice is ambiguous and refused);
// - anything else: the camera with that serial number.
// Every refusal is a std::runtime_error whose text says why and what to do.
size_t ChooseCamera(const std::string& text, const std::vector<CameraIdentity>& found,
                    const std::optional<std::vector<CameraIdentity>>& listed, const std::string& wrongIndex);

// "Camera: CamSim, MAC 02:6b:76:00:00:01, IP 192.0.2.2": printed before a command writes.
std::string DescribeCamera(const CameraIdentity& camera);

// The table a `list` printed last, so that a later command can check an index against it. Kept
// in $XDG_CACHE_HOME/kelva/listed-cameras (else ~/.cache/kelva/listed-cameras); empty path when
// neither variable is set.
std::string ListedCamerasPath();
// Replaces the record (written beside it and renamed over it); false when it cannot be written.
bool SaveListedCameras(const std::string& path, const std::vector<CameraIdentity>& cameras);
// Nothing when no listing was recorded, or the record cannot be read.
std::optional<std::vector<CameraIdentity>> LoadListedCameras(const std::string& path);

} // namespace kelva::tools
