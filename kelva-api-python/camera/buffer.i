// The byte buffer through which Python reaches pixels, and the pointer objects of image data.
//
// A pointer object (the `uint8_t *` handle get_data and cast hand out) carries the store it
// points into: a buffer sharing that store is chained to it, the way SWIG chains the handles
// of one object. So frompointer gives a buffer of known length, and a pointer object keeps the
// bytes it points to alive (a buffer's storage, the image's Python object).

%{
#include "IImage.h"
#include "bridges/ByteBuffer.h"
#include <unordered_map>

// One record per image whose data was handed out; removed by the image's dispose.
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

// The data of an image as a pointer object over the bytes the image filled; None when the
// image has no data address.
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
    return kelva_new_byte_pointer(std::make_shared<KelvaPy::ByteStore>(data, filled, life, owner));
}

// Called with the lock held before an object's dispose: the data of an image is no longer
// readable from then on. An image whose memory is still exported is not disposed (BufferError),
// as Python's own objects refuse to free exported memory.
static bool kelva_image_disposing(Kelva::IDisposable* object)
{
    auto* image = dynamic_cast<Kelva::IImage*>(object);
    auto it = image ? kelva_image_lives.find(image) : kelva_image_lives.end();
    if (it == kelva_image_lives.end())
        return true;
    if (it->second->exports > 0)
    {
        PyErr_Format(PyExc_BufferError,
                     "cannot dispose of the image: %zu exported view(s) of its memory (memoryview, numpy array) "
                     "still alive; release them, or copy the pixels, first",
                     it->second->exports);
        return false;
    }
    it->second->disposed = true;
    kelva_image_lives.erase(it);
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
        PyErr_SetString(PyExc_ValueError, KelvaPy::ImageDisposed().what());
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

// A deleted buffer's handle is emptied, so a later use raises instead of reaching freed memory.
%exception buffer::~buffer {
    KelvaPy::WrapperCall kelva_call;
    try {
        $action
    }
    KELVA_CATCH_ALL
    for (SwigPyObject* handle = arg1 ? SWIG_Python_GetSwigThis(swig_obj[0]) : nullptr; handle;
         handle = reinterpret_cast<SwigPyObject*>(handle->next))
        if (handle->ptr == arg1 && handle->ty == SWIGTYPE_p_buffer)
            handle->ptr = nullptr;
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
    size_t __len__();
    uint8_t* cast();
    static buffer* frompointer(KelvaPy::BytePointer t);
};

%pythoncode %{
class buffer(_kelva._BufferProtocol, buffer):
    """Unsigned bytes: owned storage, or a view of an image's data as long as the image filled.
    Indexing checks the length; memoryview(b) and numpy.frombuffer(b, ...) read the bytes in
    place (an image is not disposed while such a view is alive)."""


_kelva.buffer_swigregister(buffer)
%}
