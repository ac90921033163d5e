/*
 * Hands out camera numbers from a mutex-guarded stack, so a number belongs to one holder until it
 * is given back.
 */
#include "IndexProvider.h"

#include "ErrorHandling.h"
#include "GenTL.h"

#include <algorithm>

namespace GenTLCore
{
namespace Kelva
{

IndexProvider::IndexProvider(uint8_t capacity_) : capacity(capacity_)
{
    // Pushed in descending order so that the back holds 1: with capacity 3 the stack is 3, 2, 1
    // and picks give 1, 2, 3.
    for (unsigned index = capacity; index >= 1; --index)
        free_indexes.push_back(static_cast<uint8_t>(index));
}

int32_t IndexProvider::PickIndex(uint8_t& index)
{
    std::lock_guard<std::mutex> guard(lock);
    if (free_indexes.empty())
        return RecordError(GenTL::GC_ERR_NOT_AVAILABLE,
                           "Maximum number of simultaneously open devices has been reached.");
    index = free_indexes.back();
    free_indexes.pop_back();
    return GenTL::GC_ERR_SUCCESS;
}

int32_t IndexProvider::GiveBackIndex(uint8_t& index)
{
    std::lock_guard<std::mutex> guard(lock);
    if (index == 0)
        return GenTL::GC_ERR_SUCCESS;
    // A number out of range or already free is refused, which keeps duplicates out of the pool;
    // `index` is then left unchanged.
    if (index > capacity || std::find(free_indexes.begin(), free_indexes.end(), index) != free_indexes.end())
        return RecordError(GenTL::GC_ERR_ERROR,
                           "A logical error occurred. A device is releasing its index more than once.");
    free_indexes.push_back(index);
    index = 0;
    return GenTL::GC_ERR_SUCCESS;
}

size_t IndexProvider::FreeCount() const
{
    std::lock_guard<std::mutex> guard(lock);
    return free_indexes.size();
}

} // namespace Kelva
} // namespace GenTLCore
