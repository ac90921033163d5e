#include "BufferMemory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace GenTLCore
{
namespace
{
constexpr size_t kHugePage = size_t(2) << 20;

uint8_t* allocate_zeroed(size_t size)
{
    if (size < kHugePage)
    {
        auto* p = static_cast<uint8_t*>(std::calloc(1, size ? size : 1));
        if (!p)
            throw std::bad_alloc();
        return p;
    }
    if (size > SIZE_MAX - 4095)
        throw std::bad_alloc(); // the rounding below would wrap to a tiny block
    const size_t rounded = (size + 4095) & ~size_t(4095);
    // posix_memalign takes any size; aligned_alloc wants a multiple of the alignment, which a
    // frame rarely is (and a sanitizer refuses the call).
    void* block = nullptr;
    if (posix_memalign(&block, kHugePage, rounded) != 0)
        throw std::bad_alloc();
    auto* p = static_cast<uint8_t*>(block);
    // Only a hint: where the system gives no huge pages the memory works as any other.
    madvise(p, rounded, MADV_HUGEPAGE);
    std::memset(p, 0, size);
    return p;
}
} // namespace

BufferMemory::~BufferMemory() { std::free(data_); }

void BufferMemory::Allocate(size_t size)
{
    uint8_t* fresh = allocate_zeroed(size);
    std::free(data_);
    data_ = fresh;
}

void BufferMemory::Grow(size_t size, const uint8_t* from, size_t keep)
{
    uint8_t* fresh = allocate_zeroed(size);
    if (from && keep)
        std::memcpy(fresh, from, keep < size ? keep : size);
    std::free(data_);
    data_ = fresh;
}
} // namespace GenTLCore
