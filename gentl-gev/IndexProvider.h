// The pool of the protocol library's camera numbers (1..capacity) shared by every GigE Vision
// device of one system. The number given back last is the next one picked.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace GenTLCore
{
namespace Kelva
{

class IndexProvider
{
public:
    explicit IndexProvider(uint8_t capacity);
    int32_t PickIndex(uint8_t& index);
    // 0 (nothing held) succeeds without change; on success sets `index` to 0.
    int32_t GiveBackIndex(uint8_t& index);
    size_t FreeCount() const;

private:
    uint8_t capacity;
    std::vector<uint8_t> free_indexes;
    mutable std::mutex lock;
};

} // namespace Kelva
} // namespace GenTLCore
