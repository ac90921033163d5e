// Memory the producer allocates for a buffer (DSAllocAndAnnounceBuffer, and auxiliary buffers
// it grows): zero-filled, and for frame-sized buffers aligned to huge pages and asked to be
// backed by them, so that writing a frame into it packet by packet costs fewer TLB misses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace GenTLCore
{
class BufferMemory
{
public:
    BufferMemory() = default;
    BufferMemory(const BufferMemory&) = delete;
    BufferMemory& operator=(const BufferMemory&) = delete;
    ~BufferMemory();

    // Zero-filled memory of `size` bytes in place of what was held; throws std::bad_alloc.
    void Allocate(size_t size);
    // Grows to `size` bytes, keeping the first `keep` bytes of `from` (which may be this
    // memory's own data); what is new is zero-filled. Throws std::bad_alloc.
    void Grow(size_t size, const uint8_t* from, size_t keep);

    uint8_t* Data() const { return data_; }
    bool Empty() const { return data_ == nullptr; }

private:
    uint8_t* data_ = nullptr;
};
} // namespace GenTLCore
