// One defective pixel found by defect detection: a copyable value over its own record.
#pragma once

#include "KelvaApiExport.h"

#include <GCBase/GCString.h>

#include <cstdint>
#include <string>

namespace Kelva
{

enum class DefectType : int32_t
{
    Leaky = 0,
    Hot = 1,
    Cold = 2
};

// The record behind a DefectivePixel.
struct DefectivePixelData
{
    uint64_t X = 0; // column
    uint64_t Y = 0; // row
    DefectType Type = DefectType::Leaky;
    std::string TypeText; // the finder's text for the kind of defect
};

class KELVA_API DefectivePixel
{
public:
    // X 0, Y 0, Leaky, empty text.
    DefectivePixel();
    // Adopts `data` (takes ownership).
    explicit DefectivePixel(DefectivePixelData* data);
    DefectivePixel(const DefectivePixel& other);
    // The other is left without a record: it may then only be destroyed or assigned to.
    DefectivePixel(DefectivePixel&& other) noexcept;
    DefectivePixel& operator=(const DefectivePixel& other);
    DefectivePixel& operator=(DefectivePixel&& other) noexcept;
    ~DefectivePixel();

    uint64_t X() const;
    uint64_t Y() const;
    DefectType Type() const;
    GENICAM_NAMESPACE::gcstring TypeString() const;

    // Equal position; type and text are not compared.
    bool operator==(const DefectivePixel& other) const;

    // The record, for the info bridge.
    DefectivePixelData* GetOp() const;

private:
    DefectivePixelData* m_data;
};

} // namespace Kelva
