// Defective-pixel detection: the detector, its depth and the pixels it finds.

%{
#include "DefectivePixel.h"
#include "IDefectDetection.h"
#include "bridges/ByteBuffer.h"
#include <unordered_map>
typedef std::vector<Kelva::DefectivePixel> DefectivePixelList;

// The bytes one frame of each live detector holds (width x height x bytes per sample): the
// detector reads that many through the frame pointer, so a shorter frame is refused first.
static std::unordered_map<const Kelva::IDefectDetection*, size_t> kelva_detector_frames;

static size_t kelva_frame_bytes(size_t width, size_t height, Kelva::PixelDepth depth)
{
    const size_t sample = depth == Kelva::PixelDepth::d8Bit ? 1 : 2;
    if (height != 0 && width > SIZE_MAX / height / sample)
        return SIZE_MAX;
    return width * height * sample;
}

static void kelva_detector_disposed(const Kelva::IDefectDetection* detector)
{
    if (detector)
        kelva_detector_frames.erase(detector);
}

// Sets the Python error and returns false unless the frame holds one whole frame of the
// detector and its bytes can still be read.
static bool kelva_check_frame(const char* method, const Kelva::IDefectDetection* detector, const KelvaPy::BytePointer& frame)
{
    auto it = kelva_detector_frames.find(detector);
    if (!frame.store || it == kelva_detector_frames.end())
    {
        PyErr_Format(kelva_InvalidArgumentException, "%s: the size of the frame is unknown", method);
        return false;
    }
    if (!frame.store->Readable())
    {
        PyErr_SetString(PyExc_ValueError, frame.store->Ended());
        return false;
    }
    if (frame.store->Size() < it->second)
    {
        PyErr_Format(kelva_InvalidArgumentException, "%s: the frame holds %zu bytes, the detector reads %zu", method,
                     frame.store->Size(), it->second);
        return false;
    }
    return true;
}
%}

// A frame is read through this pointer: a missing frame, or one shorter than the detector
// reads, is refused before the detector runs. While the detector reads (without the lock), the
// frame counts as an export of its image, so the image cannot be disposed under it.
%typemap(in) uint8_t* data (KelvaPy::BytePointer kelva_frame, bool kelva_counted = false) {
    if (!kelva_as_byte_pointer($input, "$symname", $argnum, kelva_frame))
        SWIG_fail;
    $1 = kelva_frame.address;
}
%typemap(check) uint8_t* data %{
    if (!$1)
        SWIG_exception_fail(SWIG_ValueError, "invalid null reference in method '" "$symname" "', argument " "$argnum" " of type '" "uint8_t *" "'");
    if (!kelva_check_frame("$symname", arg1, kelva_frame$argnum))
        SWIG_fail;
    kelva_frame$argnum.store->AddExport();
    kelva_counted$argnum = true;
%}
%typemap(freearg) uint8_t* data %{
    if (kelva_counted$argnum)
        kelva_frame$argnum.store->RemoveExport();
%}

%exception Kelva::CreateDefectDetection {
    KelvaPy::WrapperCall kelva_call;
    try {
        $action
    }
    KELVA_CATCH_ALL
    if (result)
        kelva_detector_frames[result] = kelva_frame_bytes(arg1, arg2, arg3);
}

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
// Every method of a list keeps the interpreter lock (conventions.i).
%nothreadallow;
%template(DefectivePixelList) std::vector<Kelva::DefectivePixel>;
%clearnothreadallow;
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
