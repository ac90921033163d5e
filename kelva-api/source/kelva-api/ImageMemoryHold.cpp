#include "ImageMemoryHold.h"

#include <GCBase/GCException.h>

namespace Kelva
{

ImageMemoryHold::ImageMemoryHold(std::initializer_list<const IImage*> images)
{
    if (images.size() > kMost)
        throw LOGICAL_ERROR_EXCEPTION("An image memory hold takes at most %zu images.", kMost);
    try
    {
        for (const IImage* image : images)
        {
            auto* lent = dynamic_cast<const LentMemory*>(image);
            if (!lent)
                continue;
            // One image, or images of one acquisition, may come more than once: each enter counts.
            lent->EnterRead();
            m_held[m_count++] = lent;
        }
    }
    catch (...)
    {
        Release();
        throw;
    }
}

ImageMemoryHold::~ImageMemoryHold()
{
    Release();
}

void ImageMemoryHold::Release() noexcept
{
    while (m_count > 0)
        m_held[--m_count]->LeaveRead();
}

} // namespace Kelva
