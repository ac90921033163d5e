/*
 * Composes the text IDs and URLs of the producer's modules and offers small path, string and dump
 * helpers. The IDs start with the branding's module prefix unless the branding supplies a complete
 * device or stream ID, or the system ID is the file path. Buffer IDs extend the stream ID, so a
 * custom stream ID carries over into them.
 */
#include "MiscUtils.h"

#include "GenTLBranding.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <dlfcn.h>

namespace GenTLCore
{

// Falls back to the prefix form when the path is wanted but cannot be determined, so the path
// lookup failing never gives an empty result.
std::string BuildSystemID(bool usePath)
{
    if (usePath)
    {
        std::string path = GetCtiPath();
        if (!path.empty())
            return path;
    }
    return GetBranding().ModIDPrefix() + "_SYSTEM";
}

std::string BuildInterfaceID(const std::string& unique)
{
    return GetBranding().ModIDPrefix() + "_ITF_" + unique;
}

// An empty answer from the branding means it has no ID of its own for this device, and the default
// form is used.
std::string BuildDeviceID(const std::string& unique, const std::string& vendor, std::string model)
{
    std::string custom = GetBranding().DevID(unique, vendor, model);
    if (!custom.empty())
        return custom;
    return GetBranding().ModIDPrefix() + "_DEV_" + unique;
}

// With prefix P, device D and stream 0 the default is "P_STM0_D"; buffer 2 of that stream then
// becomes "P_STM0_D_BUF2".
std::string BuildStreamID(const std::string& deviceUnique, const std::string& streamUnique)
{
    std::string custom = GetBranding().StmID(deviceUnique, streamUnique);
    if (!custom.empty())
        return custom;
    return GetBranding().ModIDPrefix() + "_STM" + streamUnique + "_" + deviceUnique;
}

std::string BuildRemoteID(const std::string& unique)
{
    return GetBranding().ModIDPrefix() + "_RMT_" + unique;
}

std::string BuildEventID(int eventType)
{
    static const char* const words[] = {"err", "newbuf", "ftrinv", "ftrchn", "rmtdev", "mod"};
    // The range test guards the table: type 1 gives "newbuf", while -1 or 6 gives "unknown".
    // Adding a word means raising the upper limit too.
    const char* word = (eventType >= 0 && eventType <= 5) ? words[eventType] : "unknown";
    return GetBranding().ModIDPrefix() + "_EVT" + word;
}

std::string BuildBufferID(const std::string& deviceUnique, const std::string& streamUnique, size_t number)
{
    return BuildStreamID(deviceUnique, streamUnique) + "_BUF" + std::to_string(number);
}

std::string BuildLocalURL(const std::string& fileName, const std::string& content, uint64_t address)
{
    std::ostringstream url;
    // std::hex stays in force, so the length is hexadecimal as well, and neither number has a 0x:
    // 42 bytes at 0x1000 end in ";1000;2a".
    url << "local:" << fileName << ";" << std::hex << address << ";" << content.size();
    return url.str();
}

std::string BuildRemoteURLBaseName(const std::vector<uint8_t>& bytes)
{
    std::ostringstream name;
    name << GetBranding().XMLNamePrefixRemoteDevice() << std::hex;
    // Without the cast a uint8_t would be streamed as a character instead of a number.
    for (uint8_t byte : bytes)
        name << static_cast<unsigned>(byte);
    return name.str();
}

std::string GetCtiPath()
{
    Dl_info info{};
    // Looking up the address of a function in this code names the file it was loaded from, which
    // need not be the main executable.
    if (dladdr(reinterpret_cast<void*>(&GetCtiPath), &info) == 0 || !info.dli_fname)
        return {};
    char resolved[PATH_MAX + 1];
    // If the path cannot be made canonical, the name as the loader knows it is returned.
    if (realpath(info.dli_fname, resolved))
        return resolved;
    return info.dli_fname;
}

namespace
{
// Accepts both slash styles, also mixed in one path; the last of either kind counts.
size_t LastSeparator(const std::string& path)
{
    return path.find_last_of("/\\");
}
} // namespace

std::string FilenameFromPath(const std::string& path)
{
    size_t pos = LastSeparator(path);
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

// Both "name" and "/name" give an empty directory, since the separator itself is not kept.
std::string DirectoryFromPath(const std::string& path)
{
    size_t pos = LastSeparator(path);
    return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

// Copies the byte at the lowest address of the value 1, which is 1 only when the low byte is
// stored first.
bool IsLittleEndian()
{
    const uint16_t probe = 1;
    uint8_t first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

// The text ends at the first NUL or after size characters, so the array needs no terminator.
std::string StringFromArray(const char* chars, size_t size)
{
    if (!chars || size == 0)
        return {};
    return std::string(chars, strnlen(chars, size));
}

// Shows at most eight bytes: two bytes 1 and 255 give "{ 01 ff }", a ninth adds "... ", and size 0
// gives "{ }".
std::string DumpBufferContents(const void* data, size_t size)
{
    if (!data)
        return "{ null }";
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::string text = "{ ";
    char pair[4];
    for (size_t i = 0; i < size && i < 8; ++i)
    {
        std::snprintf(pair, sizeof pair, "%02x ", bytes[i]);
        text += pair;
    }
    if (size > 8)
        text += "... ";
    text += "}";
    return text;
}

// Empty pieces are skipped: "a;;b;" split at ';' gives "a" and "b". Earlier contents of tokens are
// lost even if text is empty.
void TokenizeString(const std::string& text, char delimiter, std::vector<std::string>& tokens)
{
    tokens.clear();
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find(delimiter, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            tokens.push_back(text.substr(start, end - start));
        // When no delimiter is left, end equals the text size, so this moves start past it and
        // ends the loop.
        start = end + 1;
    }
}

} // namespace GenTLCore
