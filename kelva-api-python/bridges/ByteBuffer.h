// The module's `buffer`: a run of unsigned bytes reached by index (and through Python's buffer
// protocol) from Python.
//
// Every buffer is a window on a ByteStore, which it shares with the other buffers and pointer
// objects made from it. A store is either storage of its own (made by the constructor, freed
// with the last buffer sharing it) or the data of an image, of the length the image filled;
// image data is valid only until the image ends (its dispose; for an acquired image also the
// stop of its acquisition and the dispose of its device or system), which the store learns
// through the image's ImageLife. Every index is checked against the store's length. Touch these objects
// only with the interpreter lock held.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace KelvaPy
{

// Raised for a byte access past the end of a store (IndexError in Python).
struct IndexOutOfRange : std::out_of_range
{
    using std::out_of_range::out_of_range;
};

// Raised for bytes that can no longer be reached (ValueError in Python).
struct BytesGone : std::logic_error
{
    using std::logic_error::logic_error;
};

// What the buffers over one image's data know of the image: why it ended (null while it lives),
// and how many exports of its memory (memoryviews, numpy arrays, frames a detector reads) are
// alive, which hold back every end of the image.
struct ImageLife
{
    const char* ended = nullptr;
    size_t exports = 0;
};

class ByteStore
{
public:
    // Storage of its own: `size` bytes, all zero.
    explicit ByteStore(size_t size)
        : m_storage(new uint8_t[size ? size : 1]()), m_data(m_storage.get()), m_size(size)
    {
    }

    // The data of an image: `size` bytes at `data`, valid while `life` says the image lives.
    // Holds a reference to the image's Python object, `owner`.
    ByteStore(uint8_t* data, size_t size, std::shared_ptr<ImageLife> life, PyObject* owner)
        : m_data(data), m_size(size), m_life(std::move(life)), m_owner(owner)
    {
        Py_XINCREF(m_owner);
    }

    ~ByteStore() { Py_XDECREF(m_owner); }
    ByteStore(const ByteStore&) = delete;
    ByteStore& operator=(const ByteStore&) = delete;

    size_t Size() const { return m_size; }
    uint8_t* Address() const { return m_data; }
    bool Readable() const { return !m_life || !m_life->ended; }
    // Why the bytes can no longer be reached; call when not Readable().
    const char* Ended() const { return m_life->ended; }

    // The address of the bytes, once the end of their image and the index are checked.
    uint8_t* At(size_t index) const
    {
        if (!Readable())
            throw BytesGone(Ended());
        if (index >= m_size)
            throw IndexOutOfRange("buffer index " + std::to_string(index) + " out of range (length " +
                                  std::to_string(m_size) + ")");
        return m_data + index;
    }

    void AddExport()
    {
        if (m_life)
            ++m_life->exports;
    }
    void RemoveExport()
    {
        if (m_life && m_life->exports > 0)
            --m_life->exports;
    }

private:
    std::unique_ptr<uint8_t[]> m_storage;
    uint8_t* m_data;
    size_t m_size;
    std::shared_ptr<ImageLife> m_life;
    PyObject* m_owner = nullptr;
};

// A `uint8_t *` argument: the address, and the store it points into when the pointer object
// carries one.
struct BytePointer
{
    uint8_t* address = nullptr;
    std::shared_ptr<ByteStore> store;
};

} // namespace KelvaPy

class buffer
{
public:
    explicit buffer(size_t nelements) : m_store(std::make_shared<KelvaPy::ByteStore>(nelements)) {}
    explicit buffer(std::shared_ptr<KelvaPy::ByteStore> store) : m_store(std::move(store)) {}
    buffer(const buffer&) = delete;
    buffer& operator=(const buffer&) = delete;

    uint8_t __getitem__(size_t index) const { return *m_store->At(index); }
    void __setitem__(size_t index, uint8_t value) { *m_store->At(index) = value; }
    size_t __len__() const { return m_store->Size(); }
    uint8_t* cast() const { return m_store->Address(); }
    // A new buffer over the store a pointer object points into; null for a null pointer.
    static buffer* frompointer(const KelvaPy::BytePointer& pointer)
    {
        if (!pointer.address)
            return nullptr;
        if (!pointer.store)
            throw KelvaPy::BytesGone("the buffer behind this pointer was deleted");
        return new buffer(pointer.store);
    }

    const std::shared_ptr<KelvaPy::ByteStore>& Store() const { return m_store; }

private:
    std::shared_ptr<KelvaPy::ByteStore> m_store;
};
