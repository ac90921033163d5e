// IMG_ functions and CreateImage: one camera API call each.
#include "Common.h"

#include "FImage.h"
#include "IImage.h"

#include <PfncFormat.h>

using namespace KelvaC;

// A getter of the image: checks the handle and the out-pointer, calls, writes last.
#define KELVAC_IMAGE_GETTER(name, type, call)                                                              \
    KELVAC_FUNCTION(name, (ImageHandle image, type* value),                                                \
        Kelva::IImage* i = Image(image);                                                                   \
        Out(value, "value");                                                                               \
        type const result = i->call();                                                                     \
        *value = result;)

// Gives C callers access to an image: reading its properties, data and chunk nodes, cloning,
// converting, disposing, and creating one from caller pixels. Apart from IMG_Dispose, the
// functions check the out-pointer, keep the camera API's answer in a local and assign it as the
// last step, so a call that throws never reaches the assignment. IMG_GetData passes on a pointer,
// not a copy of the pixels made here. CreateImage refuses NULL data only when both dimensions are
// above zero: NULL with 640x480 throws, while NULL with 0x480 goes on to the camera API.
KELVAC_IMAGE_GETTER(IMG_GetWidth, size_t, GetWidth)
KELVAC_IMAGE_GETTER(IMG_GetHeight, size_t, GetHeight)
KELVAC_IMAGE_GETTER(IMG_GetOffsetX, size_t, GetOffsetX)
KELVAC_IMAGE_GETTER(IMG_GetOffsetY, size_t, GetOffsetY)
KELVAC_IMAGE_GETTER(IMG_GetPaddingX, size_t, GetPaddingX)
KELVAC_IMAGE_GETTER(IMG_GetPaddingY, size_t, GetPaddingY)
KELVAC_IMAGE_GETTER(IMG_GetPixelFormat, PfncFormat, GetPixelFormat)
KELVAC_IMAGE_GETTER(IMG_GetFrameID, uint64_t, GetFrameID)
KELVAC_IMAGE_GETTER(IMG_GetTimestamp, uint64_t, GetTimestamp)
KELVAC_IMAGE_GETTER(IMG_GetPayloadSize, size_t, GetPayloadSize)
KELVAC_IMAGE_GETTER(IMG_IsIncomplete, bool, IsIncomplete)
KELVAC_IMAGE_GETTER(IMG_GetBytesFilled, size_t, GetBytesFilled)
KELVAC_IMAGE_GETTER(IMG_GetData, uint8_t*, GetData)
KELVAC_IMAGE_GETTER(IMG_HasChunkData, bool, HasChunkData)

KELVAC_FUNCTION(IMG_GetChunkNode, (ImageHandle image, const char* name, NodeHandle* node),
    Kelva::IImage* i = Image(image);
    const GENICAM_NAMESPACE::gcstring chunk(InText(name, "name"));
    Out(node, "node");
    NodeHandle found = ToHandle(i->GetChunkNode(chunk));
    *node = found;)

KELVAC_FUNCTION(IMG_Clone, (ImageHandle image, ImageHandle* clone),
    Kelva::IImage* i = Image(image);
    Out(clone, "clone");
    ImageHandle copy = ToHandle(i->Clone());
    *clone = copy;)

KELVAC_FUNCTION(IMG_Convert, (ImageHandle image, PfncFormat format, ImageHandle* converted),
    Kelva::IImage* i = Image(image);
    Out(converted, "converted");
    ImageHandle result = ToHandle(i->Convert(format));
    *converted = result;)

KELVAC_FUNCTION(IMG_Dispose, (ImageHandle image),
    Image(image)->Dispose();)

KELVAC_FUNCTION(CreateImage, (void* data, size_t width, size_t height, PfncFormat format, ImageHandle* image),
    Out(image, "image");
    if (!data && width > 0 && height > 0)
        throw INVALID_ARGUMENT_EXCEPTION("NULL pixel data for a %zux%zu image", width, height);
    ImageHandle created = ToHandle(Kelva::CreateImage(data, width, height, format));
    *image = created;)
