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
    std::string model;   // as the camera reports it (control characters and all)
    std::string serial;  // as the camera reports it
    std::string address; // dotted IPv4
};

// "02:6b:76:00:00:01" or "02-6B-76-00-00-01" (any case): the 48-bit address; nothing otherwise.
std::optional<uint64_t> ParseMacAddress(const std::string& text);

// The record of the table a `list` printed last, as read back.
struct ListingRecord
{
    enum class State
    {
        Absent,  // nothing at its path (or no path): an index is taken unchecked
        Usable,  // `cameras` holds the table
        Unusable // something is there that cannot be read or parsed: an index is refused
    };
    State state = State::Absent;
    std::vector<CameraIdentity> cameras;
    std::string path;
    std::string problem; // Unusable: "is a directory", "can't be parsed: line 3 is not a camera record"
    std::string mend;    // Unusable: what the user can do, e.g. "remove it, then list the cameras again"
};

// The camera's position in `found` that the text of `-c` names:
// - a MAC address: the camera with that MAC;
// - decimal digits: the position, refused with `wrongIndex` when it is beyond the list; when a
//   listing was recorded, also refused when it named another camera there (or none), and when
//   the record cannot be used. A camera whose serial number is exactly these digits is taken by
//   its serial number, unless the position names another camera (then the choice is ambiguous
//   and refused);
// - anything else: the camera with that serial number, as reported or as shown (Visible).
// An empty text is refused. Every refusal is a std::runtime_error whose text says why and what to do.
size_t ChooseCamera(const std::string& text, const std::vector<CameraIdentity>& found,
                    const ListingRecord& listed, const std::string& wrongIndex);

// "Camera: CamSim, MAC 02:6b:76:00:00:01, IP 192.0.2.2": printed before a command writes.
std::string DescribeCamera(const CameraIdentity& camera);

// The table a `list` printed last, so that a later command can check an index against it. Kept
// in $XDG_CACHE_HOME/kelva/listed-cameras (else ~/.cache/kelva/listed-cameras); empty path when
// neither variable is set.
std::string ListedCamerasPath();
// Replaces the record (written beside it and renamed over it): the empty string, or why it
// could not be written. Model and serial number are stored with their control characters made
// visible (see Visible): one camera a line, its fields apart by tabs.
std::string SaveListedCameras(const std::string& path, const std::vector<CameraIdentity>& cameras);
// Reads the record without ever blocking (a FIFO or device there is not opened for reading).
// Blank lines and line ends of "\r\n" are harmless and skipped.
ListingRecord ReadListingRecord(const std::string& path);
// What a `list` that could not write its record prints on standard error: the reason, and what
// that means for a later `-c INDEX` (checked against nothing, an older table, or refused).
std::string UnrecordedListingWarning(const std::string& path, const std::string& reason);

} // namespace kelva::tools
