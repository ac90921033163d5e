// Holds of the memory of acquired images: a call that reads whole images (clone, conversion,
// polarization) holds it, and the stop or close of the acquisition that lent the memory waits
// until the call has returned instead of freeing the memory under it.
#pragma once

#include "IImage.h"

#include <initializer_list>
#include <shared_mutex>
#include <vector>

namespace Kelva
{

// An image whose memory an acquisition lends (the acquired image).
class LentMemory
{
public:
    virtual ~LentMemory() = default;
    // Unlocked, for the caller to lock; without a mutex when nothing can take the memory back.
    virtual std::shared_lock<std::shared_mutex> MemoryHold() const = 0;
};

// Holds the lent memory of the images among `images` until destroyed; free images need none.
class ImageMemoryHold
{
public:
    ImageMemoryHold(std::initializer_list<const IImage*> images);

private:
    std::vector<std::shared_lock<std::shared_mutex>> m_holds;
};

} // namespace Kelva
