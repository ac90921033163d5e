/*
 * A value type over one heap record that each object owns alone: copies duplicate the record,
 * moves hand the pointer over. The getters and both copy operations read through Record, so an
 * object whose pointer is null still works as a source.
 */
#include "DefectivePixel.h"

#include <utility>

namespace Kelva
{

namespace
{
// A moved-from value reads as a default one instead of dereferencing null.
const DefectivePixelData& Record(const DefectivePixelData* data)
{
    static const DefectivePixelData empty;
    return data ? *data : empty;
}
} // namespace

DefectivePixel::DefectivePixel() : m_data(new DefectivePixelData()) {}

// A null pointer is accepted and reads as the default record.
DefectivePixel::DefectivePixel(DefectivePixelData* data) : m_data(data) {}

DefectivePixel::DefectivePixel(const DefectivePixel& other) : m_data(new DefectivePixelData(Record(other.m_data))) {}

DefectivePixel::DefectivePixel(DefectivePixel&& other) noexcept : m_data(std::exchange(other.m_data, nullptr)) {}

DefectivePixel& DefectivePixel::operator=(const DefectivePixel& other)
{
    if (this != &other)
    {
        // Copy first: if that fails, this value keeps its record.
        auto* copy = new DefectivePixelData(Record(other.m_data));
        delete m_data;
        m_data = copy;
    }
    return *this;
}

// The old record goes to the other object, which frees it later; moving a value onto itself
// changes nothing.
DefectivePixel& DefectivePixel::operator=(DefectivePixel&& other) noexcept
{
    std::swap(m_data, other.m_data);
    return *this;
}

DefectivePixel::~DefectivePixel() { delete m_data; }

uint64_t DefectivePixel::X() const { return Record(m_data).X; }
uint64_t DefectivePixel::Y() const { return Record(m_data).Y; }
DefectType DefectivePixel::Type() const { return Record(m_data).Type; }
GENICAM_NAMESPACE::gcstring DefectivePixel::TypeString() const
{
    const std::string& text = Record(m_data).TypeText;
    return GENICAM_NAMESPACE::gcstring(text.data(), text.size());
}

bool DefectivePixel::operator==(const DefectivePixel& other) const { return X() == other.X() && Y() == other.Y(); }

// Ownership stays with this object; the result is null after a move from it.
DefectivePixelData* DefectivePixel::GetOp() const { return m_data; }

} // namespace Kelva
