/*
 * Maps byte-addressed block access and single-register access onto the camera library's register
 * and memory calls. Single words and short partial reads go through the register calls, whose
 * values are in host order, so the byte-buffer overloads convert them to keep the buffer in camera
 * byte order. Longer transfers use the memory calls and need no conversion. The uint32_t overloads
 * pass host-order values straight through, and library statuses are returned unchanged.
 */
#include "GEVMemory.h"

#include "q7m_gev.h"

#include <arpa/inet.h>

#include <cstring>
#include <vector>

namespace GenTLCore
{
namespace Kelva
{

uint16_t GevLegacyMemory::Read(uint32_t address, uint8_t* buffer, uint32_t size)
{
    if (size == 0)
        return STATUS_INVALID_PARAMETER;
    const uint32_t offset = address & 3u;
    const uint64_t first = address - offset;
    // Rounded up in 64 bits so that a block near the top of the address space cannot wrap. Address
    // 0x1003 with size 6 gives offset 3, first 0x1000, end 0x100C and three words.
    const uint64_t end = (static_cast<uint64_t>(address) + size + 3u) & ~uint64_t(3);
    if (end > 0x100000000ull)
        return STATUS_INVALID_ADDRESS;
    const uint32_t words = static_cast<uint32_t>((end - first) / 4);
    if (offset == 0 && size == 4)
    {
        uint32_t value = 0;
        const uint16_t status = GEVReadRegister(index, address, 1, &value);
        if (status == 0)
        {
            value = htonl(value);
            std::memcpy(buffer, &value, 4);
        }
        return status;
    }
    if (offset == 0 && (size & 3u) == 0)
        return GEVReadMemory(index, address, size, buffer);
    // A partial word: read the words around it and hand out exactly the bytes asked for.
    std::vector<uint8_t> words_read(static_cast<size_t>(words) * 4);
    uint16_t status;
    if (words <= 2)
    {
        uint32_t values[2] = {0, 0};
        status = GEVReadRegister(index, static_cast<uint32_t>(first), words, values);
        for (uint32_t i = 0; status == 0 && i < words; ++i)
        {
            const uint32_t big = htonl(values[i]);
            std::memcpy(words_read.data() + 4 * i, &big, 4);
        }
    }
    else
        status = GEVReadMemory(index, static_cast<uint32_t>(first), words * 4, words_read.data());
    // The caller's buffer is filled only on success; a failed read leaves it untouched.
    if (status == 0)
        std::memcpy(buffer, words_read.data() + offset, size);
    return status;
}

uint16_t GevLegacyMemory::Write(uint32_t address, uint8_t* buffer, uint32_t size)
{
    // The control channel moves whole words: a partial-word write would change bytes the caller
    // did not give.
    if (size == 0 || (address & 3u) != 0 || (size & 3u) != 0)
        return STATUS_BAD_ALIGNMENT;
    if (size == 4)
    {
        uint32_t value;
        std::memcpy(&value, buffer, 4);
        // Undoes the conversion done in Read: bytes 12 34 56 78 become the value 0x12345678.
        value = ntohl(value);
        return GEVWriteRegister(index, address, 1, &value);
    }
    return GEVWriteMemory(index, address, size, buffer);
}

uint16_t GevLegacyMemory::Read(uint32_t address, uint32_t* value)
{
    return GEVReadRegister(index, address, 1, value);
}

uint16_t GevLegacyMemory::Write(uint32_t address, uint32_t* value)
{
    return GEVWriteRegister(index, address, 1, value);
}

} // namespace Kelva
} // namespace GenTLCore
