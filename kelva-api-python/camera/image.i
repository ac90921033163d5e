// Images handed out by the camera API; their bytes are reached through buffer.i.

%{
#include "IImage.h"
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

// The handles ('this') of every Python object of an image, by image, from the call that made
// the image to its dispose: an image may have several objects (a record's member read twice,
// the image it was set from), and a dispose through any of them empties the handles of all, so
// that no other object reaches the freed image. An entry also marks the image as alive for a
// record's member read after the dispose. Touched with the interpreter lock held.
static std::unordered_map<const Kelva::IImage*, std::vector<PyObject*>> kelva_image_handles;

// An image a call made: known alive from now on.
static void kelva_image_made(const Kelva::IImage* image)
{
    if (image)
        kelva_image_handles.emplace(image, std::vector<PyObject*>());
}

// Keeps the handle of a new object of a live image; forgets handles whose object is gone.
static void kelva_image_handle_kept(const Kelva::IImage* image, PyObject* object)
{
    SwigPyObject* handle = SWIG_Python_GetSwigThis(object);
    if (!handle)
        return;
    std::vector<PyObject*>& handles = kelva_image_handles[image];
    std::vector<PyObject*> gone;
    handles.erase(std::remove_if(handles.begin(), handles.end(),
                                 [&](PyObject* kept) {
                                     if (Py_REFCNT(kept) > 1)
                                         return false;
                                     gone.push_back(kept);
                                     return true;
                                 }),
                  handles.end());
    Py_INCREF(reinterpret_cast<PyObject*>(handle));
    handles.push_back(reinterpret_cast<PyObject*>(handle));
    for (PyObject* kept : gone)
        Py_DECREF(kept);
}

// After the image's dispose: every object of it raises ValueError from now on.
static void kelva_image_disposed(const Kelva::IImage* image)
{
    auto it = image ? kelva_image_handles.find(image) : kelva_image_handles.end();
    if (it == kelva_image_handles.end())
        return;
    std::vector<PyObject*> handles;
    handles.swap(it->second);
    kelva_image_handles.erase(it);
    for (PyObject* kept : handles)
    {
        reinterpret_cast<SwigPyObject*>(kept)->ptr = nullptr;
        Py_DECREF(kept);
    }
}

// The Python object of an image a call answered. `member`: read from a record's member, which
// may still hold an image disposed since; that gives an object whose every use raises.
static PyObject* kelva_image_object(Kelva::IImage* image, const char* symname)
{
    PyObject* object = SWIG_NewPointerObj(SWIG_as_voidptr(image), SWIGTYPE_p_Kelva__IImage, 0);
    if (!object || !image)
        return object;
    const size_t length = std::strlen(symname);
    const bool member = length > 4 && std::strcmp(symname + length - 4, "_get") == 0;
    if (!member)
        kelva_image_made(image);
    if (kelva_image_handles.count(image) == 0)
    {
        if (SwigPyObject* handle = SWIG_Python_GetSwigThis(object))
            handle->ptr = nullptr;
        return object;
    }
    kelva_image_handle_kept(image, object);
    return object;
}
%}

%typemap(out) Kelva::IImage* {
    $result = kelva_image_object($1, "$symname");
    if (!$result)
        SWIG_fail;
}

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
