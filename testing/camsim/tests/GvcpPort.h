// A GenApi port over the simulator's control channel (READMEM/WRITEMEM), and the XML download
// through the first URL, so tests drive the simulator as a GenICam host does.
#pragma once

#include "DeviceRegisters.h"
#include "GvcpTestClient.h"

#include <GenApi/GenApi.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace kelva::camsim::testing
{

// Node reads and writes become READMEM and WRITEMEM requests through one client, cut into pieces
// of at most 512 bytes. An unanswered or refused piece throws, so the caller never takes a partly
// filled buffer for a good one.
class GvcpPort : public GenApi::CPortImpl
{
public:
    explicit GvcpPort(GvcpClient& client) : client_(client) {}
    // The port itself restricts nothing. A write without the control privilege is refused by the
    // camera and surfaces as the exception in Write.
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t address, int64_t length) override
    {
        auto* out = static_cast<uint8_t*>(buffer);
        for (int64_t done = 0; done < length;)
        {
            // A read of 1300 bytes goes out as 512, 512 and 276.
            const uint16_t n = uint16_t(std::min<int64_t>(length - done, 512));
            const Answer a = client_.readMemory(uint32_t(address + done), n);
            // The answer repeats the 4-byte address before the data, hence n + 4. A short answer
            // counts as a failure, so the copy below has exactly n bytes to take.
            if (a.status != gvcp::Success || a.payload.size() != size_t(n) + 4)
                throw std::runtime_error("READMEM at " + std::to_string(address + done) +
                                         " failed: " + std::to_string(a.status));
            std::copy(a.payload.begin() + 4, a.payload.end(), out + done);
            done += n;
        }
    }
    void Write(const void* buffer, int64_t address, int64_t length) override
    {
        const auto* in = static_cast<const uint8_t*>(buffer);
        // Pieces go out in rising address order. When one fails, those before it are already in
        // the camera.
        for (int64_t done = 0; done < length;)
        {
            const size_t n = size_t(std::min<int64_t>(length - done, 512));
            std::vector<uint8_t> p(4 + n);
            putU32(p.data(), uint32_t(address + done));
            std::copy(in + done, in + done + n, p.begin() + 4);
            const Answer a = client_.transact(gvcp::WriteMem, p);
            if (a.status != gvcp::Success)
                throw std::runtime_error("WRITEMEM at " + std::to_string(address + done) +
                                         " failed: " + std::to_string(a.status));
            done += int64_t(n);
        }
    }

private:
    // Not owned: the client must outlive the port.
    GvcpClient& client_;
};

// The XML named by the first URL ("Local:name;address;length"), read with READMEM.
inline std::string downloadXml(GvcpClient& client)
{
    GvcpPort port(client);
    std::string url(512, '\0');
    port.Read(url.data(), reg::FirstUrl, 512);
    url.resize(url.find('\0'));
    const auto semi = url.find(';');
    // When the first search fails, semi + 1 wraps to 0 and this search fails too, so both results
    // can be checked together below.
    const auto semi2 = url.find(';', semi + 1);
    if (url.rfind("Local:", 0) != 0 || semi == std::string::npos || semi2 == std::string::npos)
        throw std::runtime_error("unexpected first URL: " + url);
    // Address and length are both hexadecimal without a prefix: "Local:a.xml;10000;1A2B" means
    // 6699 bytes at 0x10000.
    const uint32_t address = uint32_t(std::stoul(url.substr(semi + 1, semi2 - semi - 1), nullptr, 16));
    const size_t length = std::stoul(url.substr(semi2 + 1), nullptr, 16);
    // Memory is read in whole words, so the length is rounded up to a multiple of 4 (6699 becomes
    // 6700) and the padding is cut off again after the read.
    std::string xml((length + 3) & ~size_t(3), '\0');
    port.Read(xml.data(), address, int64_t(xml.size()));
    xml.resize(length);
    return xml;
}

} // namespace kelva::camsim::testing
