/*
 * Serves the port of one camera through the shared memory object. For the description,
 * GetManifestTable reads the text at 0x0200 and ParseManifestURL splits it into file name, address
 * and size. ReadMemory and WriteMemory check the 64-bit range before narrowing it to the 32-bit
 * control channel, then turn a failing camera status into a GenTL error. Without a memory object
 * the table is empty and port accesses report STATUS_CAMERA_NOT_INIT.
 */
#include "GEVRemoteDeviceKelva.h"

#include "ErrorHandling.h"
#include "GevErrorHelper.h"
#include "q7m_gev.h"

#include <cctype>
#include <cstring>

namespace GenTLCore
{
namespace Kelva
{

namespace
{

// Reads a hexadecimal number of [begin, end): optional blanks and "0x", then at least one digit;
// stops at the first other character. False without digits or above 64 bits.
bool ParseHex(const char* begin, const char* end, uint64_t& value)
{
    const char* p = begin;
    while (p < end && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    // The prefix does not count as digits, so a bare "0x" is rejected at the end.
    if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    value = 0;
    int digits = 0;
    for (; p < end && std::isxdigit(static_cast<unsigned char>(*p)); ++p, ++digits)
    {
        // A bit set in the top four would be lost by the next shift. Leading zeros are harmless,
        // so the limit is 16 significant digits, not 16 characters.
        if (value >> 60)
            return false;
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        // Digits sort below letters in ASCII, so one comparison separates them. "1F" gives 1, then
        // 16 + 15 = 31.
        value = (value << 4) | static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return digits > 0;
}

} // namespace

// Splits at the first colon and the two semicolons after it. "Local:cam.zip;10000;2A00" gives the
// name cam.zip, address 0x10000 and size 0x2A00. The caller's info is changed only when the whole
// text is accepted.
bool ParseManifestURL(const uint8_t* raw, size_t size, URLInfo_& info)
{
    const char* text = reinterpret_cast<const char*>(raw);
    // The text may fill the field without a terminator, so every later search is bounded by this
    // length.
    const size_t length = strnlen(text, size);
    const char* end = text + length;
    const char* colon = static_cast<const char*>(std::memchr(text, ':', length));
    if (!colon)
        return false;
    const char* first = static_cast<const char*>(std::memchr(colon, ';', static_cast<size_t>(end - colon)));
    if (!first)
        return false;
    const char* second = static_cast<const char*>(std::memchr(first + 1, ';', static_cast<size_t>(end - first - 1)));
    if (!second)
        return false;
    uint64_t address = 0;
    uint64_t file_size = 0;
    // The size field runs to the end of the text, but ParseHex stops at the first other character,
    // so a suffix such as "?SchemaVersion=1.1.0" is ignored.
    if (!ParseHex(first + 1, second, address) || !ParseHex(second + 1, end, file_size))
        return false;
    // Both numbers are bounded before they are added, so the sum cannot wrap. A sum of exactly
    // 0x100000000 is allowed: the last byte then lies at 0xFFFFFFFF.
    if (address > 0xFFFFFFFFull || file_size == 0 || file_size > max_description_size ||
        address + file_size > 0x100000000ull)
        return false;
    // Clears what the caller's object held before, so fields not assigned below have their
    // defaults.
    info = URLInfo_();
    info.url.assign(text, length);
    info.file_name.assign(colon + 1, first);
    info.register_address = address;
    info.file_size = file_size;
    info.scheme = 0;
    return true;
}

GEVRemoteDeviceKelva::GEVRemoteDeviceKelva(const SharedPointer<DeviceTag>& tag, SharedPointer<IMemory> memory_)
    : GenTLGenuineRemoteDevice(tag), memory(memory_)
{
}

GEVRemoteDeviceKelva::~GEVRemoteDeviceKelva() = default;

// Returns one entry or none. A failed read and an unusable text both give an empty table, but only
// the unusable text is logged here.
std::vector<URLInfo_> GEVRemoteDeviceKelva::GetManifestTable()
{
    std::vector<URLInfo_> table;
    if (!memory)
        return table;
    uint8_t text[512];
    std::memset(text, 0, sizeof text);
    if (memory->Read(0x0200, text, sizeof text) != 0)
        return table;
    URLInfo_ info;
    if (ParseManifestURL(text, sizeof text, info))
        table.push_back(info);
    else
        KELVA_GEV_LOG("LowLevel", TLLogWarning,
                      "The camera's first URL is not a usable local description URL: "
                          << std::string(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), 512)));
    return table;
}

int32_t GEVRemoteDeviceKelva::ReadMemory(uint64_t address, void* buffer, uint64_t& size)
{
    if (address > 0xFFFFFFFFull)
        return RecordError(GenTL::GC_ERR_INVALID_ADDRESS, "Address was too big for memory read");
    if (size > 0xFFFFFFFFull)
        return RecordError(GenTL::GC_ERR_INVALID_VALUE, "Size was too big for memory read");
    // The two checks above keep this sum far below 64 bits. Address 0xFFFFFFFC with size 4 passes;
    // with size 8 it fails.
    if (address + size > 0x100000000ull)
        return RecordError(GenTL::GC_ERR_INVALID_ADDRESS, "Address was too big for memory read");
    if (!memory)
        return GevErrorHelper::Report(STATUS_CAMERA_NOT_INIT);
    const uint16_t status = memory->Read(static_cast<uint32_t>(address), static_cast<uint8_t*>(buffer),
                                         static_cast<uint32_t>(size));
    if (status != 0)
    {
        KELVA_GEV_LOG("LowLevel", TLLogError,
                      "Read from remote device memory failed. " << GevErrorHelper::GevErrorMessage(status));
        // The camera status becomes the GenTL error code returned to the caller; the log entry
        // above is separate from that.
        return GevErrorHelper::Report(status);
    }
    return GenTL::GC_ERR_SUCCESS;
}

int32_t GEVRemoteDeviceKelva::WriteMemory(uint64_t address, const void* buffer, uint64_t& size)
{
    if (address > 0xFFFFFFFFull)
        return RecordError(GenTL::GC_ERR_INVALID_ADDRESS, "Address was too big for memory write");
    if (size > 0xFFFFFFFFull)
        return RecordError(GenTL::GC_ERR_INVALID_VALUE, "Size was too big for memory write");
    if (address + size > 0x100000000ull)
        return RecordError(GenTL::GC_ERR_INVALID_ADDRESS, "Address was too big for memory write");
    // The control channel writes whole registers only; a partial word would overwrite bytes the
    // caller never gave.
    if ((address & 3u) != 0 || (size & 3u) != 0)
        return RecordError(GenTL::GC_ERR_INVALID_PARAMETER,
                           "WritePort: a write to the device must cover whole 4-byte aligned registers");
    if (!memory)
        return GevErrorHelper::Report(STATUS_CAMERA_NOT_INIT);
    // The memory layer never changes the bytes it is given.
    const uint16_t status = memory->Write(static_cast<uint32_t>(address),
                                          static_cast<uint8_t*>(const_cast<void*>(buffer)),
                                          static_cast<uint32_t>(size));
    if (status != 0)
    {
        KELVA_GEV_LOG("LowLevel", TLLogError,
                      "Write to remote device memory failed. " << GevErrorHelper::GevErrorMessage(status));
        return GevErrorHelper::Report(status);
    }
    return GenTL::GC_ERR_SUCCESS;
}

} // namespace Kelva
} // namespace GenTLCore
