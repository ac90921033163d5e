// The module's `buffer`: a run of unsigned bytes reached by index from Python.
//
// A buffer made by its constructor owns exactly `size` zeroed bytes and checks every index
// against them. A buffer made by frompointer() is a view over memory someone else owns (image
// data, another buffer): it never frees that memory and, knowing no extent, checks no index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

class buffer
{
public:
    explicit buffer(size_t nelements) : m_data(new uint8_t[nelements ? nelements : 1]()), m_size(nelements), m_owned(true) {}
    ~buffer()
    {
        if (m_owned)
            delete[] m_data;
    }
    buffer(const buffer&) = delete;
    buffer& operator=(const buffer&) = delete;

    uint8_t __getitem__(size_t index) const { return m_data[Checked(index)]; }
    void __setitem__(size_t index, uint8_t value) { m_data[Checked(index)] = value; }
    uint8_t* cast() const { return m_data; }
    // A new view over `t`; null for a null pointer.
    static buffer* frompointer(uint8_t* t) { return t ? new buffer(t) : nullptr; }

private:
    explicit buffer(uint8_t* view) : m_data(view), m_size(0), m_owned(false) {}
    size_t Checked(size_t index) const
    {
        if (m_owned && index >= m_size)
            throw std::out_of_range("buffer index out of range");
        return index;
    }

    uint8_t* m_data;
    size_t m_size;
    bool m_owned;
};
