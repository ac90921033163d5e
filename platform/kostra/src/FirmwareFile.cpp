/*
 * Writes and checks firmware files in memory. The header check needs only the first 112 bytes, so
 * a caller can refuse a file before loading its image, and the digest check is separate so that
 * the hash may be computed elsewhere. parseFirmwareFile runs both in that order. Parsing reports a
 * refusal as text and leaves the output untouched, while building throws.
 */
#include "kostra/FirmwareFile.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace kelva::kostra
{
namespace
{

// Copies the characters only; the terminating zero and the padding come from the buffer, which
// must already be zero-filled.
void putText(std::vector<uint8_t>& out, size_t at, const std::string& text)
{
    if (text.empty() || text.size() >= firmwareTextSize)
        throw std::invalid_argument("firmware file text must have 1 to 31 characters: '" + text + "'");
    std::copy(text.begin(), text.end(), out.begin() + long(at));
}

// The text of a zero-padded field; nothing when the field holds no terminating zero (a text
// the camera would refuse at the commit, after the whole transfer).
std::optional<std::string> getText(const uint8_t* p)
{
    // The scan is bounded by the field, so a text without a zero never runs into the next field. A
    // field that starts with a zero gives an empty string, not nullopt.
    size_t n = 0;
    while (n < firmwareTextSize && p[n] != 0)
        ++n;
    if (n == firmwareTextSize)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(p), n);
}

uint64_t getU64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

} // namespace

std::vector<uint8_t> buildFirmwareFile(const std::string& model, const std::string& version,
                                       const std::vector<uint8_t>& image)
{
    // The zero fill is needed: it supplies the text padding and the high bytes of the format
    // version and header size, of which only the low bytes are set below.
    std::vector<uint8_t> out(firmwareHeaderSize, 0);
    out[0] = 'K';
    out[1] = 'V';
    out[2] = 'F';
    out[3] = 'W';
    out[5] = 1;
    out[7] = uint8_t(firmwareHeaderSize);
    putText(out, 8, model);
    putText(out, 40, version);
    const uint64_t length = image.size();
    // Most significant byte first: a length of 300 (0x012C) puts 0x01 at offset 78 and 0x2C at
    // offset 79.
    for (int i = 0; i < 8; ++i)
        out[size_t(72 + i)] = uint8_t(length >> (56 - 8 * i));
    const Sha256::Digest d = Sha256::of(image.data(), image.size());
    std::copy(d.begin(), d.end(), out.begin() + 80);
    out.insert(out.end(), image.begin(), image.end());
    return out;
}

std::string parseFirmwareHeader(const uint8_t* data, uint64_t fileSize, FirmwareHeader& out)
{
    if (!data || fileSize < firmwareHeaderSize)
        return "the file is too short for a firmware header (" + std::to_string(fileSize) + " bytes)";
    if (data[0] != 'K' || data[1] != 'V' || data[2] != 'F' || data[3] != 'W')
        return "the file is not a firmware file (no KVFW header)";
    const unsigned format = (data[4] << 8) | data[5];
    const unsigned header = (data[6] << 8) | data[7];
    if (format != 1)
        return "unknown firmware file format " + std::to_string(format);
    if (header != firmwareHeaderSize)
        return "the firmware file's header size field says " + std::to_string(header) +
               " bytes, format 1 has " + std::to_string(firmwareHeaderSize);
    FirmwareHeader h;
    const auto model = getText(data + 8), version = getText(data + 40);
    if (!model || !version)
        return std::string("the firmware file's ") + (model ? "version" : "model") +
               " fills its 32 bytes with no terminating zero (at most 31 characters)";
    h.model = *model;
    h.version = *version;
    if (h.model.empty() || h.version.empty())
        return "the firmware file names no model or no version";
    h.length = getU64(data + 72);
    if (h.length == 0)
        return "the firmware file holds no image";
    // The subtraction cannot wrap because shorter files were refused above. A file of 1112 bytes
    // must announce exactly 1000.
    if (h.length != fileSize - firmwareHeaderSize)
        return "the firmware file is truncated or padded: its header announces " + std::to_string(h.length) +
               " image bytes, it holds " + std::to_string(fileSize - firmwareHeaderSize);
    std::copy_n(data + 80, 32, h.digest.begin());
    out = std::move(h);
    return {};
}

std::string checkFirmwareDigest(const FirmwareHeader& header, const Sha256::Digest& computed)
{
    if (computed != header.digest)
        return "the firmware image does not match its SHA-256 digest (corrupted file)";
    return {};
}

std::string parseFirmwareFile(const uint8_t* data, uint64_t size, FirmwareFile& out)
{
    FirmwareHeader h;
    // The header must pass first: only then is h.length known to equal size minus 112, which keeps
    // the hash within data.
    std::string problem = parseFirmwareHeader(data, size, h);
    if (problem.empty())
        problem = checkFirmwareDigest(h, Sha256::of(data + firmwareHeaderSize, size_t(h.length)));
    if (!problem.empty())
        return problem;
    FirmwareFile f;
    f.model = std::move(h.model);
    f.version = std::move(h.version);
    f.digest = h.digest;
    f.image.assign(data + firmwareHeaderSize, data + size);
    out = std::move(f);
    return {};
}

} // namespace kelva::kostra
