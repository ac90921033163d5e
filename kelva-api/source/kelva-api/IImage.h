// An image handed out by the camera API: an acquired image over a transport buffer, or a free
// image that owns its pixel bytes. Whoever receives an image owns it and frees it by Dispose().
#pragma once

#include "IDisposable.h"
#include "KelvaApiExport.h"

#include <GCBase/GCString.h>
#include <PfncFormat.h>

#include <cstddef>
#include <cstdint>

namespace GENAPI_NAMESPACE
{
class INode;
}

namespace Kelva
{

// The virtual slot order (after Dispose and the destructors) is relied on by the C and Python
// faces; add nothing in between.
//
// An acquired image's Dispose is an end of its own: calls of the image and of its chunk nodes
// running on other threads (a chunk node read, an invalidation, a callback's registration among
// them) finish first, and one begun after the dispose began fails with DisposedException "the
// image was disposed"; none may begin once Dispose returned. A chunk node's callback may dispose
// of its own image, whatever fired it (the end of the acquisition below, which connects the
// chunk nodes to a port that refuses, an invalidation, a write of the node's limit) and on any
// thread: Dispose returns at once and the image goes once the outermost node call of that thread
// returned; call nothing of the image after it (a second Dispose meanwhile does nothing). The
// dispose fires no callback of the chunk nodes.
class KELVA_API IImage : public IDisposable
{
public:
    ~IImage() override = default;

    virtual size_t GetWidth() const = 0;
    virtual size_t GetHeight() const = 0;
    virtual size_t GetOffsetX() const = 0;
    virtual size_t GetOffsetY() const = 0;
    virtual size_t GetPaddingX() const = 0;
    virtual size_t GetPaddingY() const = 0;
    virtual PfncFormat GetPixelFormat() const = 0;
    virtual uint64_t GetFrameID() const = 0;
    virtual uint64_t GetTimestamp() const = 0;
    virtual size_t GetPayloadSize() const = 0;
    virtual bool IsIncomplete() const = 0;
    virtual size_t GetBytesFilled() const = 0;
    // First byte of the image data. For a free image the bytes live until its Dispose. For an
    // acquired image they are the acquisition's buffer and end with the first of: the image's
    // Dispose, the StopAcquisition of its device, the device's Dispose, the system's Dispose.
    // Reading through the pointer after that end reads memory given back (a crash at best).
    // From the moment such an end begins, every call of the image (its Dispose aside) is
    // refused with InvalidArgumentException ("The image ended with the acquisition ..."), also
    // after a later start, and its Dispose gives nothing back to a later acquisition; the end
    // waits only for calls already running. Clone() keeps the bytes longer.
    virtual uint8_t* GetData() const = 0;
    virtual bool HasChunkData() const = 0;
    // The chunk node of that name, or null (always null on a free image). The node lives until
    // the image's Dispose; it reads the acquisition's buffer, so from the image's end above
    // every read of it is refused with the same exception.
    virtual GENAPI_NAMESPACE::INode* GetChunkNode(GENICAM_NAMESPACE::gcstring name) const = 0;
    // A new free image with a copy of the data; the caller owns it.
    virtual IImage* Clone() const = 0;
    // A new free image in `format` through the conversion table; the caller owns it.
    virtual IImage* Convert(PfncFormat format) const = 0;
};

} // namespace Kelva
