// Big-endian field access for GVCP/GVSP datagrams. Readers check the datagram size before
// every field; writers work on buffers the caller sized for the packet kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelva::camsim
{

inline void putU8(uint8_t* p, uint8_t v) { p[0] = v; }
inline void putU16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void putU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline void putU64(uint8_t* p, uint64_t v)
{
    putU32(p, uint32_t(v >> 32));
    putU32(p + 4, uint32_t(v));
}
inline uint16_t getU16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t getU32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t getU64(const uint8_t* p) { return (uint64_t(getU32(p)) << 32) | getU32(p + 4); }

// A received datagram. Every accessor throws MalformedPacket when the field lies beyond the
// bytes received, so a short or hostile packet can never be read past its end.
class MalformedPacket : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class WireReader
{
public:
    WireReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t size() const { return size_; }
    bool has(size_t offset, size_t length) const { return offset <= size_ && length <= size_ - offset; }
    uint8_t u8(size_t offset) const { return check(offset, 1)[0]; }
    uint16_t u16(size_t offset) const { return getU16(check(offset, 2)); }
    uint32_t u32(size_t offset) const { return getU32(check(offset, 4)); }
    uint64_t u64(size_t offset) const { return getU64(check(offset, 8)); }
    const uint8_t* bytes(size_t offset, size_t length) const { return check(offset, length); }

private:
    const uint8_t* check(size_t offset, size_t length) const
    {
        if (!has(offset, length))
            throw MalformedPacket("datagram of " + std::to_string(size_) + " bytes has no field at " +
                                  std::to_string(offset) + "+" + std::to_string(length));
        return data_ + offset;
    }
    const uint8_t* data_;
    size_t size_;
};

} // namespace kelva::camsim
