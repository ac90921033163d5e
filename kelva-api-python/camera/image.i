// Images handed out by the camera API; their bytes are reached through buffer.i.

%{
#include "IImage.h"
#include <GenApi/GenApi.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

// Every image alive in Python, from the call that made it to its dispose:
// - the handles ('this') of its Python objects: an image may have several (a record's member
//   read twice, the image it was set from), and a dispose through any of them empties the
//   handles of all, so that no other object reaches the freed image;
// - its generation: a later image at the same address has another, so that a record's member
//   set from this image never hands out that later one;
// - the calls running on it without the interpreter lock, which its dispose waits for: its own
//   methods, and the calls on the nodes of its chunk node map (and on that map);
// - that chunk node map, once a node of it was handed out.
// Touched with the interpreter lock held; the count of calls also by a call that ends without
// it (a thread ended at the interpreter's exit), hence atomic and shared with the call.
struct KelvaImageCalls
{
    std::atomic<int> inside{0};
    bool disposing = false;
};
struct KelvaLiveImage
{
    uint64_t generation = 0;
    std::vector<PyObject*> handles;
    std::shared_ptr<KelvaImageCalls> calls = std::make_shared<KelvaImageCalls>();
    const GENAPI_NAMESPACE::INodeMap* chunkMap = nullptr;
};
static std::unordered_map<const Kelva::IImage*, KelvaLiveImage> kelva_image_handles;
static uint64_t kelva_image_generations = 0;

// The chunk node maps of live images whose nodes were handed out, with the calls of their image.
static std::unordered_map<const GENAPI_NAMESPACE::INodeMap*, std::shared_ptr<KelvaImageCalls>> kelva_chunk_maps;

// The calls this thread is inside (an image's, or its chunk nodes'): a dispose asked for from
// inside one of them (a chunk node's callback disposing of its image) does not wait for itself.
static thread_local std::vector<const KelvaImageCalls*> kelva_calls_of_this_thread;

static void kelva_chunk_map_forgotten(const KelvaLiveImage& live)
{
    auto it = live.chunkMap ? kelva_chunk_maps.find(live.chunkMap) : kelva_chunk_maps.end();
    // Another image may have its map at the same address by now.
    if (it != kelva_chunk_maps.end() && it->second == live.calls)
        kelva_chunk_maps.erase(it);
}

// A node of the image's chunk node map was handed out: calls on that map count as its calls.
static void kelva_chunk_map_lent(const Kelva::IImage* image, const GENAPI_NAMESPACE::INodeMap* map)
{
    auto it = image && map ? kelva_image_handles.find(image) : kelva_image_handles.end();
    if (it == kelva_image_handles.end())
        return;
    it->second.chunkMap = map;
    kelva_chunk_maps[map] = it->second.calls;
}

// Empties the handles of an image's objects: every use of them raises ValueError from now on.
static void kelva_image_handles_emptied(std::vector<PyObject*>& kept)
{
    std::vector<PyObject*> handles;
    handles.swap(kept);
    for (PyObject* handle : handles)
    {
        reinterpret_cast<SwigPyObject*>(handle)->ptr = nullptr;
        Py_DECREF(handle);
    }
}

// An image a call made: known alive from now on, in a generation of its own. An entry still
// at its address is of an image freed without the module (none of ours): it ends.
static void kelva_image_made(const Kelva::IImage* image)
{
    if (!image)
        return;
    KelvaLiveImage& live = kelva_image_handles[image];
    if (live.generation != 0)
    {
        kelva_image_handles_emptied(live.handles);
        kelva_chunk_map_forgotten(live);
        live.chunkMap = nullptr;
        live.calls = std::make_shared<KelvaImageCalls>();
    }
    live.generation = ++kelva_image_generations;
}

// The generation of a live image, 0 for an image not alive.
static uint64_t kelva_image_generation(const Kelva::IImage* image)
{
    auto it = image ? kelva_image_handles.find(image) : kelva_image_handles.end();
    return it == kelva_image_handles.end() ? 0 : it->second.generation;
}

// Keeps the handle of a new object of a live image; forgets handles whose object is gone.
static void kelva_image_handle_kept(const Kelva::IImage* image, PyObject* object)
{
    SwigPyObject* handle = SWIG_Python_GetSwigThis(object);
    if (!handle)
        return;
    std::vector<PyObject*>& handles = kelva_image_handles[image].handles;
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
    handles.swap(it->second.handles);
    kelva_chunk_map_forgotten(it->second);
    kelva_image_handles.erase(it);
    kelva_image_handles_emptied(handles);
}

// In a forked child: no thread runs a call on an image, nor a dispose.
static void kelva_image_calls_forgotten_in_child()
{
    for (auto& entry : kelva_image_handles)
        entry.second.calls = std::make_shared<KelvaImageCalls>();
    kelva_chunk_maps.clear();
    kelva_calls_of_this_thread.clear();
}

// One call on an image, or on its chunk node map, without the interpreter lock: counted in
// (lock held) and, on every way out, counted out. A call that comes while the image's dispose
// runs on another thread is refused with ValueError: the dispose waits only for calls already
// running.
class KelvaImageCall
{
public:
    KelvaImageCall() = default;
    ~KelvaImageCall()
    {
        if (!m_calls)
            return;
        auto& mine = kelva_calls_of_this_thread;
        auto it = std::find(mine.rbegin(), mine.rend(), m_calls.get());
        if (it != mine.rend())
            mine.erase(std::next(it).base());
        --m_calls->inside;
    }
    KelvaImageCall(const KelvaImageCall&) = delete;
    KelvaImageCall& operator=(const KelvaImageCall&) = delete;

    bool Enter(const Kelva::IImage* image, const char* method)
    {
        auto it = image ? kelva_image_handles.find(image) : kelva_image_handles.end();
        if (it == kelva_image_handles.end())
            return true;
        if (it->second.calls->disposing)
        {
            PyErr_Format(PyExc_ValueError, "in method '%s': the image is being disposed by another thread", method);
            return false;
        }
        Count(it->second.calls);
        return true;
    }

    // The object of a method of the node model (conventions.i): a call on a node of a live
    // image's chunk node map, or on that map, counts as a call on the image. Anything else, and
    // every call while no chunk node is handed out, passes untouched.
    template <class T> bool EnterNodeModel(T* self, const char* method, int argnum, const char* type)
    {
        if constexpr (std::is_base_of<GENAPI_NAMESPACE::INodeMap, T>::value ||
                      std::is_base_of<GENAPI_NAMESPACE::IBase, T>::value)
        {
            if (kelva_chunk_maps.empty() || !self)
                return true;
            const GENAPI_NAMESPACE::INodeMap* map = nullptr;
            if constexpr (std::is_base_of<GENAPI_NAMESPACE::INodeMap, T>::value)
                map = self;
            else if (const auto* node = dynamic_cast<const GENAPI_NAMESPACE::INode*>(self))
                map = node->GetNodeMap();
            auto it = map ? kelva_chunk_maps.find(map) : kelva_chunk_maps.end();
            if (it == kelva_chunk_maps.end())
                return true;
            if (it->second->disposing)
            {
                PyErr_Format(PyExc_ValueError, "invalid null reference in method '%s', argument %d of type '%s': %s",
                             method, argnum, type, "the image was disposed");
                return false;
            }
            Count(it->second);
        }
        return true;
    }

private:
    void Count(const std::shared_ptr<KelvaImageCalls>& calls)
    {
        m_calls = calls;
        ++m_calls->inside;
        kelva_calls_of_this_thread.push_back(m_calls.get());
    }

    std::shared_ptr<KelvaImageCalls> m_calls;
};

// A call on a node map or a node (the object of a node model method) holds that map from
// before the interpreter lock is let go to the wrapper's end: an owner's end that another thread
// begins meanwhile (a device's or the system's dispose retiring the maps it lent) waits for the
// call instead of freeing the map under it, and a call that comes after the end began is
// refused with its text (ValueError). Actions a node callback of the call deferred (a dispose)
// run at the end without the interpreter lock, as they would at the end of the node call.
// Whether the object still lives is known from its handle, not from the object: every handle of
// a lent map is emptied by its lender's end before the map goes (results.i), and an emptied
// handle stops the call before this guard; the guard reaches the map only through a live node.
class KelvaNodeMapCall
{
public:
    KelvaNodeMapCall() = default;
    ~KelvaNodeMapCall()
    {
        if (!m_scope)
            return;
        if (GENAPI_NAMESPACE::ActionsAfterNodeCalls())
        {
            Py_BEGIN_ALLOW_THREADS
            m_scope.reset();
            Py_END_ALLOW_THREADS
        }
        m_scope.reset();
    }
    KelvaNodeMapCall(const KelvaNodeMapCall&) = delete;
    KelvaNodeMapCall& operator=(const KelvaNodeMapCall&) = delete;

    // False with the Python error set when the map refuses the call. Destructors pass: one of a
    // map frees it.
    template <class T> bool Enter(T* self, const char* method)
    {
        if constexpr (std::is_base_of<GENAPI_NAMESPACE::INodeMap, T>::value ||
                      std::is_base_of<GENAPI_NAMESPACE::IBase, T>::value)
        {
            if (!self || std::strncmp(method, "delete_", 7) == 0)
                return true;
            const GENAPI_NAMESPACE::INodeMap* map = nullptr;
            if constexpr (std::is_base_of<GENAPI_NAMESPACE::INodeMap, T>::value)
                map = self;
            else if (const auto* node = dynamic_cast<const GENAPI_NAMESPACE::INode*>(self))
                map = node->GetNodeMap();
            if (!map)
                return true;
            m_scope.emplace();
            try
            {
                // Entered once more than left: the thread stays inside the map until the scope ends.
                map->GetLock().Enter();
                map->GetLock().Leave();
            }
            catch (const GENICAM_NAMESPACE::GenericException& e)
            {
                m_scope.reset();
                throw_genapi_exception(&e);
                return false;
            }
        }
        return true;
    }

private:
    std::optional<GENAPI_NAMESPACE::NodeCallScope> m_scope;
};

// The dispose of an image (lock held): Begin() refuses new calls on it and returns once the
// calls running on other threads have returned; a second dispose meanwhile is refused. Undone
// on destruction when the dispose did not happen.
class KelvaImageDisposing
{
public:
    explicit KelvaImageDisposing(const Kelva::IImage* image) : m_image(image) {}
    bool Begin()
    {
        auto it = m_image ? kelva_image_handles.find(m_image) : kelva_image_handles.end();
        if (it == kelva_image_handles.end())
            return true;
        std::shared_ptr<KelvaImageCalls> calls = it->second.calls;
        if (calls->disposing)
        {
            PyErr_SetString(PyExc_ValueError, "the image is being disposed by another thread");
            return false;
        }
        calls->disposing = true;
        m_calls = calls;
        // Calls of this thread (a chunk node's callback disposing of its image) go on.
        const auto& mine = kelva_calls_of_this_thread;
        const int own = static_cast<int>(std::count(mine.begin(), mine.end(), calls.get()));
        while (calls->inside.load() > own)
        {
            SWIG_PYTHON_THREAD_BEGIN_ALLOW;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            SWIG_PYTHON_THREAD_END_ALLOW;
        }
        return true;
    }
    ~KelvaImageDisposing()
    {
        if (m_calls)
            m_calls->disposing = false;
    }
    KelvaImageDisposing(const KelvaImageDisposing&) = delete;
    KelvaImageDisposing& operator=(const KelvaImageDisposing&) = delete;

private:
    const Kelva::IImage* m_image;
    std::shared_ptr<KelvaImageCalls> m_calls;
};

// Before the library disposes of an image (without the lock), the chunk nodes lent through any of
// its objects are emptied, naming the dispose: no thread of the program starts a call on them once
// the dispose is done. (Calls on them that began before have returned: they count as calls of the
// image, and so do the calls that lent them.) An image none of whose chunk nodes was handed out is
// not looked at further, so a dispose costs no more than before.
static bool kelva_image_end_lent(PyObject* object, const Kelva::IImage* image)
{
    auto it = image ? kelva_image_handles.find(image) : kelva_image_handles.end();
    if (it == kelva_image_handles.end() || !it->second.chunkMap)
        return true;
    return kelva_end_lent(object, "the image was disposed", "_kelva_release_image_lent");
}

// The Python object of an image a call made (get_next_image, clone, convert, polarization).
static PyObject* kelva_image_object(Kelva::IImage* image)
{
    PyObject* object = SWIG_NewPointerObj(SWIG_as_voidptr(image), SWIGTYPE_p_Kelva__IImage, 0);
    if (!object || !image)
        return object;
    kelva_image_made(image);
    kelva_image_handle_kept(image, object);
    return object;
}

// Records' members (polarization.i): the image each member slot was set to, with its generation.
// A member whose image was disposed since (even when a later image took its address) gives an
// object whose every use raises, and a call that reads the record refuses it.
struct KelvaMemberImage
{
    const Kelva::IImage* image;
    uint64_t generation;
};
static std::unordered_map<Kelva::IImage* const*, KelvaMemberImage> kelva_member_images;

static void kelva_member_set(Kelva::IImage* const* slot, const Kelva::IImage* image)
{
    const uint64_t generation = kelva_image_generation(image);
    if (generation != 0)
        kelva_member_images[slot] = {image, generation};
    else
        kelva_member_images.erase(slot);
}

// Whether the image in `slot` is the live image the slot was set to.
static bool kelva_member_alive(Kelva::IImage* const* slot)
{
    auto it = kelva_member_images.find(slot);
    return it != kelva_member_images.end() && it->second.image == *slot &&
           it->second.generation == kelva_image_generation(*slot);
}

// A record of `size` bytes at `record` is freed: its slots are forgotten.
static void kelva_members_forgotten(const void* record, size_t size)
{
    for (size_t offset = 0; record && offset + sizeof(Kelva::IImage*) <= size; offset += sizeof(Kelva::IImage*))
        kelva_member_images.erase(reinterpret_cast<Kelva::IImage* const*>(static_cast<const char*>(record) + offset));
}

// The slots of a record copied into another record of the same kind.
static void kelva_members_copied(const void* to, const void* from, size_t size)
{
    for (size_t offset = 0; to && from && offset + sizeof(Kelva::IImage*) <= size; offset += sizeof(Kelva::IImage*))
    {
        auto* source = reinterpret_cast<Kelva::IImage* const*>(static_cast<const char*>(from) + offset);
        auto* target = reinterpret_cast<Kelva::IImage* const*>(static_cast<const char*>(to) + offset);
        auto it = kelva_member_images.find(source);
        if (it != kelva_member_images.end())
            kelva_member_images[target] = it->second;
        else
            kelva_member_images.erase(target);
    }
}

// The Python object of the image in a record's member: None for none; an object whose every
// use raises for an image disposed since the member was set.
static PyObject* kelva_member_object(Kelva::IImage* const* slot)
{
    Kelva::IImage* image = *slot;
    PyObject* object = SWIG_NewPointerObj(SWIG_as_voidptr(image), SWIGTYPE_p_Kelva__IImage, 0);
    if (!object || !image)
        return object;
    if (!kelva_member_alive(slot))
    {
        if (SwigPyObject* handle = SWIG_Python_GetSwigThis(object))
            handle->ptr = nullptr;
        return object;
    }
    kelva_image_handle_kept(image, object);
    return object;
}
%}

// Calls on an image (its methods, and the polarization functions that read one) are counted
// while they run, so that its dispose on another thread waits for them.
%typemap(check) Kelva::IImage *self (KelvaImageCall kelva_image_call), Kelva::IImage const *self (KelvaImageCall kelva_image_call) %{
    if (!$1)
    {
        kelva_set_gone_error(swig_obj[0], "$symname", $argnum, "$1_type");
        SWIG_fail;
    }
    if (kelva_is_inherited(static_cast<const void*>($1)))
        SWIG_exception_fail(SWIG_ValueError, (std::string("in method '" "$symname" "': ") + kelva_ended_by_fork).c_str());
    if (!kelva_image_call.Enter($1, "$symname"))
        SWIG_fail;
%}

%typemap(out) Kelva::IImage* {
    $result = kelva_image_object($1);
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
// From then on, calls on its node map count as calls on the image (its dispose waits for them).
// Chunk nodes live inside the image: they keep it alive and are emptied by its dispose. Lent here,
// inside the call, which the image's dispose waits for.
%typemap(ret) GENAPI_NAMESPACE::INode* GetChunkNode %{
    if ($1)
        kelva_chunk_map_lent(arg1, $1->GetNodeMap());
    if (!kelva_lend_result($result, swig_obj[0]))
    {
        Py_CLEAR($result);
        SWIG_fail;
    }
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
