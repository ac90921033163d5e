// Register and memory access to one open camera over the control channel, shared by the local
// device, its remote device port and its data stream.
#pragma once

#include <cstdint>

namespace GenTLCore
{
namespace Kelva
{

class IMemory
{
public:
    explicit IMemory(uint8_t index_) : index(index_) {}
    virtual ~IMemory() = default;
    // Block access, bytes as in the camera. Any address and size: partial words are read from
    // their containing registers; a write must cover whole aligned words (else 0x8005).
    virtual uint16_t Read(uint32_t address, uint8_t* buffer, uint32_t size) = 0;
    virtual uint16_t Write(uint32_t address, uint8_t* buffer, uint32_t size) = 0;
    // One register, host byte order.
    virtual uint16_t Read(uint32_t address, uint32_t* value) = 0;
    virtual uint16_t Write(uint32_t address, uint32_t* value) = 0;

    uint8_t GetIndex() const { return index; }

protected:
    uint8_t index;
};

class GevLegacyMemory : public IMemory
{
public:
    explicit GevLegacyMemory(uint8_t index_) : IMemory(index_) {}
    uint16_t Read(uint32_t address, uint8_t* buffer, uint32_t size) override;
    uint16_t Write(uint32_t address, uint8_t* buffer, uint32_t size) override;
    uint16_t Read(uint32_t address, uint32_t* value) override;
    uint16_t Write(uint32_t address, uint32_t* value) override;
};

} // namespace Kelva
} // namespace GenTLCore
