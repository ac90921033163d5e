#include "ImageMemoryHold.h"

#include <algorithm>

namespace Kelva
{

ImageMemoryHold::ImageMemoryHold(std::initializer_list<const IImage*> images)
{
    for (const IImage* image : images)
    {
        auto* lent = dynamic_cast<const LentMemory*>(image);
        if (!lent)
            continue;
        std::shared_lock<std::shared_mutex> hold = lent->MemoryHold();
        // One hold per acquisition: a record may name one image, or images of one stream, more
        // than once, and a shared lock is not taken twice by one thread.
        const bool held = std::any_of(m_holds.begin(), m_holds.end(),
                                      [&](const std::shared_lock<std::shared_mutex>& other) {
                                          return other.mutex() == hold.mutex();
                                      });
        if (!hold.mutex() || held)
            continue;
        hold.lock();
        m_holds.push_back(std::move(hold));
    }
}

} // namespace Kelva
