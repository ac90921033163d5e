// The kit's firmware file: a fixed header followed by the image.
//
//   offset  size  field
//        0     4  magic "KVFW"
//        4     2  format version (1), big-endian
//        6     2  header size (112), big-endian
//        8    32  target model: 1 to 31 characters, zero-padded (the camera's DeviceModelName)
//       40    32  firmware version: 1 to 31 characters, zero-padded (becomes DeviceFirmwareVersion)
//       72     8  image length in bytes, big-endian
//       80    32  SHA-256 of the image
//      112     -  the image
#pragma once

#include "Sha256.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelva::kostra
{

constexpr size_t firmwareHeaderSize = 112;
constexpr size_t firmwareTextSize = 32;

struct FirmwareFile
{
    std::string model;
    std::string version;
    std::vector<uint8_t> image;
    Sha256::Digest digest{}; // as the header states it
};

// The file for an image (the digest is computed here). Throws std::invalid_argument when a text
// does not fit its field.
std::vector<uint8_t> buildFirmwareFile(const std::string& model, const std::string& version,
                                       const std::vector<uint8_t>& image);

// Reads and checks a file: magic, format, both texts (1 to 31 characters, zero-terminated),
// sizes (the file holds exactly the image the header announces) and the image's digest. Returns the empty string and fills `out`, or the reason
// the file is refused.
std::string parseFirmwareFile(const uint8_t* data, uint64_t size, FirmwareFile& out);

} // namespace kelva::kostra
