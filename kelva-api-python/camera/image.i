// Images handed out by the camera API and the byte buffer through which Python reaches pixels.

%{
#include "IImage.h"
#include "bridges/ByteBuffer.h"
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

// Indexing past the end of a buffer that knows its size.
%exception buffer::__getitem__ {
    KelvaPy::WrapperCall kelva_call;
    try {
        $action
    }
    catch (const std::out_of_range& e) { PyErr_SetString(PyExc_IndexError, e.what()); SWIG_fail; }
    KELVA_CATCH_ALL
}
%exception buffer::__setitem__ {
    KelvaPy::WrapperCall kelva_call;
    try {
        $action
    }
    catch (const std::out_of_range& e) { PyErr_SetString(PyExc_IndexError, e.what()); SWIG_fail; }
    KELVA_CATCH_ALL
}

%newobject buffer::frompointer;
%nodefaultctor buffer;

class buffer
{
public:
    buffer(size_t nelements);
    ~buffer();
    uint8_t __getitem__(size_t index);
    void __setitem__(size_t index, uint8_t value);
    uint8_t* cast();
    static buffer* frompointer(uint8_t* t);
};
