// Images handed out by the camera API; their bytes are reached through buffer.i.

%{
#include "IImage.h"
%}

%nodefaultctor Kelva::IImage;
%nodefaultdtor Kelva::IImage;

%rename(_get_width) Kelva::IImage::GetWidth;
%rename(_get_height) Kelva::IImage::GetHeight;
%rename(_get_offset_x) Kelva::IImage::GetOffsetX;
%rename(_get_offset_y) Kelva::IImage::GetOffsetY;
%rename(_get_padding_x) Kelva::IImage::GetPaddingX;
%rename(_get_padding_y) Kelva::IImage::GetPaddingY;
%rename(_get_pixel_format) Kelva::IImage::GetPixelFormat;
%rename(_get_frame_id) Kelva::IImage::GetFrameID;
%rename(_get_timestamp) Kelva::IImage::GetTimestamp;
%rename(_get_payload_size) Kelva::IImage::GetPayloadSize;
%rename(_get_is_incomplete) Kelva::IImage::IsIncomplete;
%rename(_get_bytes_filled) Kelva::IImage::GetBytesFilled;
%rename(_get_has_chunk_data) Kelva::IImage::HasChunkData;

// The data comes out as a pointer object over the bytes filled (buffer.i).
%typemap(out) uint8_t* GetData {
    $result = kelva_image_data(arg1, $1, swig_obj[0]);
    if (!$result)
        SWIG_fail;
}

// A chunk node comes out typed by its principal interface; no node is an error.
%apply GENAPI_NAMESPACE::INode* KELVA_TYPED_NODE { GENAPI_NAMESPACE::INode* GetChunkNode };
// Chunk nodes live inside the image: they keep it alive and are emptied by its dispose.
%feature("pythonappend") Kelva::IImage::GetChunkNode %{
    val = _kelva_lend(val, self)
%}

namespace Kelva
{

class IImage : public IDisposable
{
public:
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
    virtual uint8_t* GetData() = 0;
    virtual bool HasChunkData() const = 0;
    virtual GENAPI_NAMESPACE::INode* GetChunkNode(GENICAM_NAMESPACE::gcstring name) = 0;
    virtual IImage* Clone() const = 0;
    virtual IImage* Convert(PfncFormat format) const = 0;
};

} // namespace Kelva
