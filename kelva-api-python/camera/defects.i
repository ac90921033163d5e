// Defective-pixel detection: the detector, its depth and the pixels it finds.

%{
#include "DefectivePixel.h"
#include "IDefectDetection.h"
typedef std::vector<Kelva::DefectivePixel> DefectivePixelList;
%}

// A frame is read through this pointer: a missing frame is refused before the detector runs.
%typemap(check) uint8_t* data %{
    if (!$1)
        SWIG_exception_fail(SWIG_ValueError, "invalid null reference in method '" "$symname" "', argument " "$argnum" " of type '" "uint8_t *" "'");
%}

%nodefaultctor Kelva::IDefectDetection;
%nodefaultdtor Kelva::IDefectDetection;

%rename(_get_x) Kelva::DefectivePixel::X;
%rename(_get_y) Kelva::DefectivePixel::Y;
%rename(_get_type) Kelva::DefectivePixel::Type;
%rename(_get_type_string) Kelva::DefectivePixel::TypeString;
%rename(__eq__) Kelva::DefectivePixel::operator==;
KELVA_EQUALITY(Kelva::DefectivePixel)

namespace Kelva
{

enum class DefectType
{
    Leaky = 0,
    Hot = 1,
    Cold = 2
};

enum class PixelDepth
{
    d8Bit = 0,
    d10Bit = 1,
    d12it = 2
};

class DefectivePixel
{
public:
    DefectivePixel();
    ~DefectivePixel();
    uint64_t X() const;
    uint64_t Y() const;
    DefectType Type() const;
    GENICAM_NAMESPACE::gcstring TypeString() const;
    bool operator==(const DefectivePixel& other);
};

} // namespace Kelva

KELVA_OWNED_LIST(DefectivePixelList, std::vector<Kelva::DefectivePixel>)
%template(DefectivePixelList) std::vector<Kelva::DefectivePixel>;
typedef std::vector<Kelva::DefectivePixel> DefectivePixelList;

namespace Kelva
{

class IDefectDetection : public IDisposable
{
public:
    virtual void AccumulateDark(uint8_t* data) = 0;
    virtual void AccumulateGray(uint8_t* data) = 0;
    virtual void ResetDark() = 0;
    virtual void ResetGray() = 0;
    virtual DefectivePixelList FindLeaky(uint64_t maxFound, float threshold) = 0;
    virtual DefectivePixelList FindHotNCold(uint64_t maxFound, float threshold) = 0;
};

IDefectDetection* CreateDefectDetection(size_t width, size_t height, PixelDepth depth);

} // namespace Kelva
