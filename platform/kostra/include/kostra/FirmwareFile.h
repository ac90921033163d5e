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

// What the header states; the image itself is not read to learn it.
struct FirmwareHeader
{
    std::string model;
    std::string version;
    uint64_t length = 0; // image bytes
    Sha256::Digest digest{};
};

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

// Checks a header against the size of the whole file, before the image is read: magic, format,
// both texts (1 to 31 characters, zero-terminated) and the length (the file holds exactly the
// image the header announces). `data` holds the file's first min(fileSize, 112) bytes. Returns
// the empty string and fills `out`, or the reason the file is refused.
std::string parseFirmwareHeader(const uint8_t* data, uint64_t fileSize, FirmwareHeader& out);

// The reason an image whose digest was computed is refused, or the empty string.
std::string checkFirmwareDigest(const FirmwareHeader& header, const Sha256::Digest& computed);

// Reads and checks a whole file: the header (parseFirmwareHeader), then the image's digest.
// Returns the empty string and fills `out`, or the reason the file is refused.
std::string parseFirmwareFile(const uint8_t* data, uint64_t size, FirmwareFile& out);

} // namespace kelva::kostra
