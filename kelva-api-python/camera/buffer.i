// The byte buffer through which Python reaches pixels, and the pointer objects of image data.
//
// A pointer object (the `uint8_t *` handle get_data and cast hand out) carries the store it
// points into: a buffer sharing that store is chained to it, the way SWIG chains the handles
// of one object. So frompointer gives a buffer of known length, and a pointer object keeps the
// bytes it points to alive (a buffer's storage, the image's Python object).

%{
#include "IDevice.h"
#include "IImage.h"
#include "ISystem.h"
#include "bridges/ByteBuffer.h"
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// One record per image that an acquisition delivered or whose data was handed out; removed by
// the image's dispose.
static std::unordered_map<const Kelva::IImage*, std::shared_ptr<KelvaPy::ImageLife>> kelva_image_lives;

// A new `uint8_t *` handle at the store's first byte, chained to a buffer over the store.
static PyObject* kelva_new_byte_pointer(const std::shared_ptr<KelvaPy::ByteStore>& store)
{
    PyObject* pointer = SWIG_NewPointerObj(SWIG_as_voidptr(store->Address()), SWIGTYPE_p_unsigned_char, 0);
    if (!pointer)
        return nullptr;
    buffer* keeper = new buffer(store);
    PyObject* chained = SWIG_Python_NewPointerObj(nullptr, keeper, SWIGTYPE_p_buffer, SWIG_POINTER_OWN | SWIG_POINTER_NOSHADOW);
    if (!chained)
    {
        delete keeper;
        Py_DECREF(pointer);
        return nullptr;
    }
    reinterpret_cast<SwigPyObject*>(pointer)->next = chained;
    return pointer;
}

// Converts a `uint8_t *` argument: None gives a null address; a handle gives its address and,
// when it carries one, its store. Sets the argument TypeError for anything else.
static bool kelva_as_byte_pointer(PyObject* obj, const char* method, int argnum, KelvaPy::BytePointer& out)
{
    void* address = nullptr;
    int res = SWIG_ConvertPtr(obj, &address, SWIGTYPE_p_unsigned_char, 0);
    if (!SWIG_IsOK(res))
    {
        PyErr_Format(SWIG_Python_ErrorType(SWIG_ArgError(res)), "in method '%s', argument %d of type 'uint8_t *'", method, argnum);
        return false;
    }
    out.address = static_cast<uint8_t*>(address);
    SwigPyObject* handle = address ? SWIG_Python_GetSwigThis(obj) : nullptr;
    while (handle && handle->ty != SWIGTYPE_p_unsigned_char)
        handle = reinterpret_cast<SwigPyObject*>(handle->next);
    for (SwigPyObject* link = handle ? reinterpret_cast<SwigPyObject*>(handle->next) : nullptr; link;
         link = reinterpret_cast<SwigPyObject*>(link->next))
    {
        if (link->ty == SWIGTYPE_p_buffer && link->ptr)
        {
            out.store = static_cast<buffer*>(link->ptr)->Store();
            break;
        }
    }
    return true;
}

static const char* const kelva_ended_by_dispose = "the image of this buffer was disposed";
static const char* const kelva_ended_by_stop = "the image of this buffer ended with the stop of its acquisition";
static const char* const kelva_ended_by_device = "the image of this buffer ended with the dispose of its device";
static const char* const kelva_ended_by_system = "the image of this buffer ended with the dispose of the system";
static const char* const kelva_ended_in_child =
    "the image of this buffer belongs to an acquisition of the parent process, and this process is a forked "
    "child of it: a forked child cannot use its parent's images";

// The images acquisitions delivered that are not disposed yet.
static std::unordered_set<const Kelva::IImage*> kelva_acquired_images;

// The images a device delivered since its acquisition last ended. Their memory belongs to the
// acquisition: the stop and the device's or system's dispose take it back. `epoch` counts those
// ends and `ending` is set while one runs, so that an image a grab delivers meanwhile (on
// another thread, without the lock) is known to be ended already.
struct KelvaDeviceImages
{
    std::vector<std::shared_ptr<KelvaPy::ImageLife>> lives;
    uint64_t epoch = 0;
    int ending = 0;
    const char* lastEnd = nullptr; // the reason of the last end, for a wait it woke
};
static std::unordered_map<const Kelva::IDevice*, KelvaDeviceImages> kelva_device_images;

static uint64_t kelva_acquisition_epoch(const Kelva::IDevice* device)
{
    return kelva_device_images[device].epoch;
}

// An image a grab of `device` delivered; `epoch` was read before the grab.
static void kelva_image_acquired(const Kelva::IDevice* device, const Kelva::IImage* image, uint64_t epoch)
{
    KelvaDeviceImages& images = kelva_device_images[device];
    auto life = std::make_shared<KelvaPy::ImageLife>();
    if (images.ending > 0 || images.epoch != epoch)
        life->ended = images.lastEnd ? images.lastEnd : kelva_ended_by_stop;
    auto& lives = images.lives;
    lives.erase(std::remove_if(lives.begin(), lives.end(), [](const auto& l) { return l->ended != nullptr; }), lives.end());
    lives.push_back(life);
    kelva_image_lives[image] = std::move(life);
    kelva_acquired_images.insert(image);
}

// Called with the lock held before the acquisition of `device` ends (every device when null):
// its images end from then on. Refused (BufferError) while any of them is exported, the rule
// of an image's own dispose.
static bool kelva_images_ending(const Kelva::IDevice* device, const char* reason, const char* action)
{
    size_t exports = 0;
    for (auto& entry : kelva_device_images)
        if (!device || entry.first == device)
            for (const auto& life : entry.second.lives)
                if (!life->ended)
                    exports += life->exports;
    if (exports > 0)
    {
        PyErr_Format(PyExc_BufferError,
                     "cannot %s: %zu exported view(s) of the memory of its images (memoryview, numpy array, "
                     "detector frame) still alive; release them, or copy the pixels, first",
                     action, exports);
        return false;
    }
    for (auto& entry : kelva_device_images)
    {
        if (device && entry.first != device)
            continue;
        for (const auto& life : entry.second.lives)
            if (!life->ended)
                life->ended = reason;
        entry.second.lives.clear();
        ++entry.second.epoch;
        ++entry.second.ending;
        entry.second.lastEnd = reason;
    }
    return true;
}

// Closes what a successful kelva_images_ending opened, once the end has run (or failed): an
// image a grab delivered meanwhile has ended too. Lives with the lock held.
class KelvaImagesEnding
{
public:
    KelvaImagesEnding(bool active, const Kelva::IDevice* device, const char* reason)
        : m_active(active), m_device(device), m_reason(reason)
    {
    }
    ~KelvaImagesEnding()
    {
        for (auto& entry : kelva_device_images)
        {
            if (!m_active || (m_device && entry.first != m_device))
                continue;
            for (const auto& life : entry.second.lives)
                if (!life->ended)
                    life->ended = m_reason;
            entry.second.lives.clear();
            ++entry.second.epoch;
            --entry.second.ending;
        }
    }
    KelvaImagesEnding(const KelvaImagesEnding&) = delete;
    KelvaImagesEnding& operator=(const KelvaImagesEnding&) = delete;

private:
    bool m_active;
    const Kelva::IDevice* m_device;
    const char* m_reason;
};

// The data of an image as a pointer object over the bytes the image filled; None when the
// image has no data address. An image whose acquisition ended meanwhile gives ValueError.
static PyObject* kelva_image_data(Kelva::IImage* image, uint8_t* data, PyObject* owner)
{
    if (!data)
        return SWIG_Py_Void();
    size_t filled = 0;
    try
    {
        SWIG_PYTHON_THREAD_BEGIN_ALLOW;
        filled = image->GetBytesFilled();
        SWIG_PYTHON_THREAD_END_ALLOW;
    }
    catch (const GENICAM_NAMESPACE::GenericException& e)
    {
        throw_genapi_exception(&e);
        return nullptr;
    }
    catch (const std::exception& e)
    {
        kelva_set_std_exception(e);
        return nullptr;
    }
    std::shared_ptr<KelvaPy::ImageLife>& life = kelva_image_lives[image];
    if (!life)
        life = std::make_shared<KelvaPy::ImageLife>();
    if (life->ended)
    {
        PyErr_SetString(PyExc_ValueError, life->ended);
        return nullptr;
    }
    return kelva_new_byte_pointer(std::make_shared<KelvaPy::ByteStore>(data, filled, life, owner));
}

// Called with the lock held before an object's dispose: the data of an image is no longer
// readable from then on. An image whose memory is still exported is not disposed (BufferError),
// as Python's own objects refuse to free exported memory. The dispose of a device or of the
// system ends the images of its acquisitions the same way.
// The object is given as what it is (its casts are made once, by the dispose's wrapper).
static bool kelva_image_disposing(Kelva::IDevice* device, const Kelva::ISystem* system, Kelva::IImage* image)
{
    if (device)
        return kelva_images_ending(device, kelva_ended_by_device, "dispose of the device");
    if (system)
        return kelva_images_ending(nullptr, kelva_ended_by_system, "dispose of the system");
    auto it = image ? kelva_image_lives.find(image) : kelva_image_lives.end();
    if (it == kelva_image_lives.end())
    {
        kelva_acquired_images.erase(image);
        return true;
    }
    if (it->second->exports > 0)
    {
        PyErr_Format(PyExc_BufferError,
                     "cannot dispose of the image: %zu exported view(s) of its memory (memoryview, numpy array) "
                     "still alive; release them, or copy the pixels, first",
                     it->second->exports);
        return false;
    }
    if (!it->second->ended)
        it->second->ended = kelva_ended_by_dispose;
    kelva_image_lives.erase(it);
    kelva_acquired_images.erase(image);
    return true;
}

// The buffer protocol of `buffer`: a writable run of unsigned bytes, the store's own memory.
// Each export holds the store until it is released.
static int kelva_buffer_get(PyObject* self, Py_buffer* view, int flags)
{
    void* ptr = nullptr;
    view->obj = nullptr;
    if (!SWIG_IsOK(SWIG_ConvertPtr(self, &ptr, SWIGTYPE_p_buffer, 0)) || !ptr)
    {
        PyErr_SetString(PyExc_ValueError, "the buffer was deleted");
        return -1;
    }
    const std::shared_ptr<KelvaPy::ByteStore>& store = static_cast<buffer*>(ptr)->Store();
    if (!store->Readable())
    {
        PyErr_SetString(PyExc_ValueError, store->Ended());
        return -1;
    }
    if (PyBuffer_FillInfo(view, self, store->Address(), static_cast<Py_ssize_t>(store->Size()), 0, flags) != 0)
        return -1;
    view->internal = new std::shared_ptr<KelvaPy::ByteStore>(store);
    store->AddExport();
    return 0;
}

static void kelva_buffer_release(PyObject*, Py_buffer* view)
{
    auto* held = static_cast<std::shared_ptr<KelvaPy::ByteStore>*>(view->internal);
    (*held)->RemoveExport();
    delete held;
}
%}

// The base class that gives `buffer` the buffer protocol (a Python class cannot).
%init %{
    {
        PyType_Slot slots[] = {
            {Py_bf_getbuffer, reinterpret_cast<void*>(kelva_buffer_get)},
            {Py_bf_releasebuffer, reinterpret_cast<void*>(kelva_buffer_release)},
            {0, nullptr},
        };
        PyType_Spec spec = {"_kelva._BufferProtocol", 0, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
        PyObject* protocol = PyType_FromSpec(&spec);
        if (!protocol || PyDict_SetItemString(d, "_BufferProtocol", protocol) != 0)
            return NULL;
        Py_DECREF(protocol);
    }
%}

%typemap(out) uint8_t* cast {
    (void)$1; // the store's first byte
    $result = kelva_new_byte_pointer(arg1->Store());
    if (!$result)
        SWIG_fail;
}
%typemap(in) KelvaPy::BytePointer {
    if (!kelva_as_byte_pointer($input, "$symname", $argnum, $1))
        SWIG_fail;
}

// Byte access keeps the interpreter lock: it takes nanoseconds, and holding the lock orders it
// against a dispose of the image in another thread.
%nothreadallow buffer::__getitem__;
%nothreadallow buffer::__setitem__;
%nothreadallow buffer::__len__;
%nothreadallow buffer::cast;
%nothreadallow buffer::frompointer;
%nothreadallow buffer::~buffer;

%define KELVA_BUFFER_ACCESS(METHOD)
%exception METHOD {
    KelvaPy::WrapperCall kelva_call;
    try {
        $action
    }
    catch (const KelvaPy::IndexOutOfRange& e) { PyErr_SetString(PyExc_IndexError, e.what()); SWIG_fail; }
    catch (const KelvaPy::BytesGone& e) { PyErr_SetString(PyExc_ValueError, e.what()); SWIG_fail; }
    KELVA_CATCH_ALL
}
%enddef
KELVA_BUFFER_ACCESS(buffer::__getitem__)
KELVA_BUFFER_ACCESS(buffer::__setitem__)
KELVA_BUFFER_ACCESS(buffer::frompointer)

%newobject buffer::frompointer;
%nodefaultctor buffer;

class buffer
{
public:
    buffer(size_t nelements);
    ~buffer();
    uint8_t __getitem__(size_t index);
    void __setitem__(size_t index, uint8_t value);
    size_t __len__();
    uint8_t* cast();
    static buffer* frompointer(KelvaPy::BytePointer t);
};

%pythoncode %{
class buffer(_kelva._BufferProtocol, buffer):
    """Unsigned bytes: owned storage, or a view of an image's data as long as the image filled.
    Indexing checks the length; memoryview(b) and numpy.frombuffer(b, ...) read the bytes in
    place.

    A view of an image's data lives no longer than the image's memory: that ends with the
    image's dispose and, for an image an acquisition delivered, also with the stop of that
    acquisition and the dispose of its device or of the system. While an export of the memory
    (memoryview, numpy array, a frame a defect detector reads) is alive, each of these ends is
    refused with BufferError and nothing is changed; after the end, every use of the view (and
    of its pointer object, also as a detector frame) raises ValueError. Copy the pixels (bytes(),
    numpy.array(), image.clone()) to keep them longer."""


_kelva.buffer_swigregister(buffer)
%}
