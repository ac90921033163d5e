// Holds of the memory of acquired images: a call that reads whole images (clone, conversion,
// polarization) holds it, and the end of the acquisition that lent the memory (stop, close,
// dispose) waits until the call has returned instead of freeing the memory under it. Once that
// end has begun, a new hold is refused, so threads that keep reading cannot hold the end off.
#pragma once

#include "IImage.h"

#include <cstddef>
#include <initializer_list>

namespace Kelva
{

// An image whose memory an acquisition lends (the acquired image).
class LentMemory
{
public:
    virtual ~LentMemory() = default;
    // Refused with an exception once the acquisition has begun to end; each successful enter
    // is left once.
    virtual void EnterRead() const = 0;
    virtual void LeaveRead() const noexcept = 0;
};

// Holds the lent memory of the images among `images` (at most four) until destroyed; free
// images need none. Refused, holding nothing, when an image's acquisition has ended.
class ImageMemoryHold
{
public:
    ImageMemoryHold(std::initializer_list<const IImage*> images);
    ~ImageMemoryHold();
    ImageMemoryHold(const ImageMemoryHold&) = delete;
    ImageMemoryHold& operator=(const ImageMemoryHold&) = delete;

private:
    void Release() noexcept;

    static constexpr size_t kMost = 4;
    const LentMemory* m_held[kMost] = {};
    size_t m_count = 0;
};

} // namespace Kelva
