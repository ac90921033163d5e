// The library's own small GVCP host: finds a camera by MAC with a subnet-directed discovery on
// each IPv4 adapter, and reads and writes its registers and memory with retries and a bounded
// PENDING_ACK budget per call.
#pragma once

#include <GenApi/GenApi.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelva::kostra
{

struct FoundCamera
{
    uint32_t ip = 0; // host order
    std::string model;
    std::string version;
};

// A camera with this MAC (48 bits), after `attempts` rounds of 500 ms; nothing when none answers.
std::optional<FoundCamera> findCamera(uint64_t mac, int attempts);

class LinkError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class GvcpLink
{
public:
    // Time PENDING_ACKs may add to one call (a memory transfer's pieces share it), as the
    // protocol library allows.
    static constexpr std::chrono::milliseconds defaultPendingBudget{120000};

    explicit GvcpLink(uint32_t cameraIp, std::chrono::milliseconds pendingBudget = defaultPendingBudget);
    ~GvcpLink();
    GvcpLink(const GvcpLink&) = delete;
    GvcpLink& operator=(const GvcpLink&) = delete;

    // Throw LinkError when the camera does not answer or answers with an error status.
    uint32_t readRegister(uint32_t address);
    void writeRegister(uint32_t address, uint32_t value);
    void readMemory(uint32_t address, uint8_t* data, uint32_t length);        // whole words
    void writeMemory(uint32_t address, const uint8_t* data, uint32_t length); // whole words

private:
    std::vector<uint8_t> transact(uint16_t command, const std::vector<uint8_t>& body,
                                  std::chrono::milliseconds& pendingUsed);
    std::chrono::milliseconds pendingBudget_;
    int fd_ = -1;
    uint16_t requestId_ = 0;
};

// A GenApi port over the link.
class LinkPort : public GenApi::CPortImpl
{
public:
    explicit LinkPort(GvcpLink& link) : link_(link) {}
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t address, int64_t length) override;
    void Write(const void* buffer, int64_t address, int64_t length) override;

private:
    GvcpLink& link_;
};

} // namespace kelva::kostra
