// Base of every object a consumer can use as a GenTL port: argument checks, the lock, the URL
// list under which the port offers its GenApi XML, and the stacked loops. Register access and
// port information are left to three hooks.
#pragma once

#include "GenTL.h"
#include "GenTLHandle.h"

#include <cstdint>
#include <string>
#include <vector>

namespace GenTLCore
{

// One entry of a port's URL list.
struct URLInfo_
{
    std::string url;
    uint32_t file_version_major = 0;
    uint32_t file_version_minor = 0;
    uint32_t file_version_subminor = 0;
    uint32_t schema_version_major = 0;
    uint32_t schema_version_minor = 0;
    std::vector<uint8_t> sha1;
    int32_t scheme = 0; // 0 local, 1 http, 2 file
    uint64_t register_address = 0;
    uint64_t file_size = 0;
    std::string file_name;
    bool has_file_version = false;
    bool has_schema_version = false;
    bool has_sha1 = false;
};

class GenTLPort : public GenTLHandle
{
public:
    ~GenTLPort() override = 0;

    virtual int32_t DoReadPort(uint64_t address, void* buffer, uint64_t& size) = 0;
    virtual int32_t DoWritePort(uint64_t address, const void* buffer, uint64_t& size) = 0;
    virtual int32_t DoGetPortInfo(int32_t cmd, int32_t* type, void* buffer, uint64_t* size) const = 0;

    int32_t ReadPort(uint64_t address, void* buffer, uint64_t* size);
    int32_t WritePort(uint64_t address, const void* buffer, uint64_t* size);
    int32_t ReadPortStacked(GenTL::S_PORT_REGISTER_STACK_ENTRY* entries, uint64_t* numEntries);
    int32_t WritePortStacked(GenTL::S_PORT_REGISTER_STACK_ENTRY* entries, uint64_t* numEntries);
    int32_t GetPortInfo(int32_t cmd, int32_t* type, void* buffer, uint64_t* size) const;
    int32_t GetNumPortURLs(uint32_t* num) const;
    int32_t GetPortURLInfo(uint32_t index, int32_t cmd, int32_t* type, void* buffer, uint64_t* size) const;
    int32_t GetPortURL(char* buffer, uint64_t* size) const;

    // Runs during post-construction, before the port is shared; takes no lock.
    void ConfigurePort(const std::vector<URLInfo_>& list);

protected:
    std::vector<URLInfo_> urls;
    bool port_configured = false;

private:
    int32_t AccessStacked(GenTL::S_PORT_REGISTER_STACK_ENTRY* entries, uint64_t* numEntries, bool write);
};

} // namespace GenTLCore
