/*
 * Fronts a module's register port: it checks the consumer's arguments, takes the handle lock and
 * passes the access to the module's hooks. Single accesses go straight to DoReadPort or
 * DoWritePort, stacked ones loop over the same hooks in AccessStacked. URL queries answer from the
 * urls list, and two of them refuse until ConfigurePort has run. Errors found here go through
 * Fail, which records the text and returns the code, while a hook's own status is passed on
 * unchanged.
 */
#include "GenTLPort.h"

#include "ErrorHandling.h"
#include "InfoCommandHandling.h"

#include <cstring>
#include <string>

using namespace GenTL;

namespace GenTLCore
{

namespace
{

int32_t Fail(int32_t code, const std::string& text)
{
    SetTLErrorInfo(code, text);
    return code;
}

int32_t UrlFieldNotAvailable(const char* text)
{
    return Fail(GC_ERR_NOT_AVAILABLE, text);
}

} // namespace

GenTLPort::~GenTLPort() = default;

// A hook failure sets *size to 0, so the caller cannot take the buffer as filled. A rejected
// argument leaves it as it was.
int32_t GenTLPort::ReadPort(uint64_t address, void* buffer, uint64_t* size)
{
    HandleLockGuard guard(*this);
    if (buffer == nullptr || size == nullptr || *size == 0)
        return Fail(GC_ERR_INVALID_PARAMETER, "ReadPort: invalid buffer/size pointer");
    const int32_t status = DoReadPort(address, buffer, *size);
    if (status != GC_ERR_SUCCESS)
        *size = 0;
    return status;
}

int32_t GenTLPort::WritePort(uint64_t address, const void* buffer, uint64_t* size)
{
    HandleLockGuard guard(*this);
    if (buffer == nullptr || size == nullptr || *size == 0)
        return Fail(GC_ERR_INVALID_PARAMETER, "WritePort: invalid buffer/size pointer");
    const int32_t status = DoWritePort(address, buffer, *size);
    if (status != GC_ERR_SUCCESS)
        *size = 0;
    return status;
}

int32_t GenTLPort::ReadPortStacked(S_PORT_REGISTER_STACK_ENTRY* entries, uint64_t* numEntries)
{
    return AccessStacked(entries, numEntries, false);
}

int32_t GenTLPort::WritePortStacked(S_PORT_REGISTER_STACK_ENTRY* entries, uint64_t* numEntries)
{
    return AccessStacked(entries, numEntries, true);
}

// Entries run in order and stop at the first failure, with *numEntries then giving the number
// completed. If the third of five fails it becomes 2, and the effects of the first two remain.
int32_t GenTLPort::AccessStacked(S_PORT_REGISTER_STACK_ENTRY* entries, uint64_t* numEntries, bool write)
{
    const std::string family = write ? "WritePortStacked" : "ReadPortStacked";
    // Held for the whole batch, so no other access under this lock comes between two entries.
    HandleLockGuard guard(*this);
    if (entries == nullptr || numEntries == nullptr)
    {
        if (numEntries != nullptr)
            *numEntries = 0;
        return Fail(GC_ERR_INVALID_PARAMETER, family + ": invalid pointer to register entries or their size");
    }
    // Copied because *numEntries is overwritten with the progress on failure.
    const uint64_t count = *numEntries;
    try
    {
        for (uint64_t i = 0; i < count; ++i)
        {
            S_PORT_REGISTER_STACK_ENTRY& entry = entries[i];
            // A consumer's entry is checked before it reaches a hook that would copy through it.
            if (entry.pBuffer == nullptr || entry.Size == 0)
            {
                *numEntries = i;
                return Fail(GC_ERR_INVALID_PARAMETER, family + ": invalid buffer or size in register entry");
            }
            // The hook works on a local size, so a failed entry keeps the Size the consumer gave
            // it.
            uint64_t size = entry.Size;
            const int32_t status = write ? DoWritePort(entry.Address, entry.pBuffer, size)
                                         : DoReadPort(entry.Address, entry.pBuffer, size);
            if (status != GC_ERR_SUCCESS)
            {
                *numEntries = i;
                return status;
            }
            entry.Size = size;
        }
    }
    catch (...)
    {
        *numEntries = 0;
        // Progress is reported as 0 for an exception, even if earlier entries were done, and the
        // caller above handles it.
        throw;
    }
    return GC_ERR_SUCCESS;
}

int32_t GenTLPort::GetPortInfo(int32_t cmd, int32_t* type, void* buffer, uint64_t* size) const
{
    HandleLockGuard guard(*this);
    return DoGetPortInfo(cmd, type, buffer, size);
}

// A port that was never configured gives an error, while a configured one with an empty list
// succeeds with 0.
int32_t GenTLPort::GetNumPortURLs(uint32_t* num) const
{
    HandleLockGuard guard(*this);
    if (!port_configured)
        return Fail(GC_ERR_NOT_IMPLEMENTED, "GetNumPortURLs: this module does not implement a port");
    if (num == nullptr)
        return Fail(GC_ERR_INVALID_PARAMETER, "GetNumPortURLs: invalid num_urls pointer");
    *num = static_cast<uint32_t>(urls.size());
    return GC_ERR_SUCCESS;
}

int32_t GenTLPort::GetPortURLInfo(uint32_t index, int32_t cmd, int32_t* type, void* buffer,
                                  uint64_t* size) const
{
    HandleLockGuard guard(*this);
    if (!port_configured)
        return Fail(GC_ERR_NOT_IMPLEMENTED, "GetPortURLInfo: this module does not implement a port");
    // With one URL only index 0 is valid. The test also protects the reference taken next.
    if (index >= urls.size())
        return Fail(GC_ERR_INVALID_INDEX, "GetPortURLInfo: invalid URL index, not that many URLs available");
    const URLInfo_& entry = urls[index];
    const bool local = entry.scheme == URL_SCHEME_LOCAL;
    switch (cmd)
    {
    case URL_INFO_URL:
        return ReportStringInfo(type, buffer, size, entry.url);
    case URL_INFO_SCHEMA_VER_MAJOR:
    case URL_INFO_SCHEMA_VER_MINOR:
        // Optional fields carry a has_ flag, so a missing version gives an error and is not
        // mistaken for version 0.
        if (!entry.has_schema_version)
            return UrlFieldNotAvailable("GetPortURLInfo: schema version not available");
        return ReportInt32Info(type, buffer, size,
                               static_cast<int32_t>(cmd == URL_INFO_SCHEMA_VER_MAJOR
                                                        ? entry.schema_version_major
                                                        : entry.schema_version_minor));
    case URL_INFO_FILE_VER_MAJOR:
    case URL_INFO_FILE_VER_MINOR:
    case URL_INFO_FILE_VER_SUBMINOR:
    {
        if (!entry.has_file_version)
            return UrlFieldNotAvailable("GetPortURLInfo: XML version not available");
        const uint32_t value = cmd == URL_INFO_FILE_VER_MAJOR   ? entry.file_version_major
                               : cmd == URL_INFO_FILE_VER_MINOR ? entry.file_version_minor
                                                                : entry.file_version_subminor;
        return ReportInt32Info(type, buffer, size, static_cast<int32_t>(value));
    }
    case URL_INFO_FILE_SHA1_HASH:
    {
        if (!entry.has_sha1)
            return UrlFieldNotAvailable("GetPortURLInfo: SHA1 hash not available");
        // The answer has a fixed 20 bytes. A shorter stored hash is padded with zeros, 16 bytes
        // getting 4, and a longer one is cut, so the copy stays inside both buffers.
        uint8_t digest[20] = {};
        std::memcpy(digest, entry.sha1.data(), entry.sha1.size() < 20 ? entry.sha1.size() : 20);
        return ReportBufferInfo(type, buffer, size, digest, sizeof digest);
    }
    case URL_INFO_FILE_REGISTER_ADDRESS:
    case URL_INFO_FILE_SIZE:
        // Address and size describe XML held in the port's own registers, which only the local
        // scheme refers to.
        if (!local)
            return UrlFieldNotAvailable(
                "GetPortURLInfo: XML file register address/size  available only for local URL scheme");
        return ReportUint64Info(type, buffer, size,
                                cmd == URL_INFO_FILE_REGISTER_ADDRESS ? entry.register_address
                                                                      : entry.file_size);
    case URL_INFO_SCHEME:
        return ReportInt32Info(type, buffer, size, entry.scheme);
    case URL_INFO_FILENAME:
        if (!local && entry.scheme != URL_SCHEME_FILE)
            return UrlFieldNotAvailable(
                "GetPortURLInfo: XML file name available only for local and file URL schemes");
        return ReportStringInfo(type, buffer, size, entry.file_name);
    default:
        return Fail(GC_ERR_NOT_IMPLEMENTED, "GetPortURLInfo: unknown URL info command requested");
    }
}

int32_t GenTLPort::GetPortURL(char* buffer, uint64_t* size) const
{
    HandleLockGuard guard(*this);
    if (size == nullptr)
        return Fail(GC_ERR_INVALID_PARAMETER, "GetPortURL: invalid buffer size pointer");
    if (urls.empty())
        return Fail(GC_ERR_NO_DATA, "GetPortURL: no URL's available for this port");
    std::string answer;
    for (const URLInfo_& entry : urls)
    {
        answer += entry.url;
        answer += "?SchemaVersion=" + std::to_string(entry.schema_version_major) + "." +
                  std::to_string(entry.schema_version_minor) + ".0";
        answer.push_back('\0');
    }
    answer.push_back('\0');
    // A null buffer asks only for the required size, both nulls included.
    if (buffer == nullptr)
    {
        *size = answer.size();
        return GC_ERR_SUCCESS;
    }
    // Nothing is copied and *size is not changed; a call with a null buffer gives the size needed.
    if (*size < answer.size())
        return Fail(GC_ERR_BUFFER_TOO_SMALL, "GetPortURL: the buffer is not sufficient for the URL string.");
    std::memcpy(buffer, answer.data(), answer.size());
    *size = answer.size();
    return GC_ERR_SUCCESS;
}

void GenTLPort::ConfigurePort(const std::vector<URLInfo_>& list)
{
    // The argument may be the port's own list, which needs no copy.
    if (&list != &urls)
        urls = list;
    // Set even for an empty list, after which GetPortURL reports no data.
    port_configured = true;
}

} // namespace GenTLCore
