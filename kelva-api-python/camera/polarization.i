// Polarization functions and the records of images they exchange. A record never owns its
// images: each image returned is the caller's to dispose.

%{
#include "Polarization.h"
%}

// The images in a record a function answered were made by that call; the record handed to
// Python (a copy) holds them in its members.
%typemap(ret) Kelva::PolarComponents, Kelva::PolarComponentsColor, Kelva::StokesVectors {
    kelva_record_made($result, sizeof($1_ltype));
}
%{
// `object` is the new record of `size` bytes: each image in it is new, and its member holds it.
static void kelva_record_made(PyObject* object, size_t size)
{
    SwigPyObject* handle = object ? SWIG_Python_GetSwigThis(object) : nullptr;
    if (!handle || !handle->ptr)
        return;
    for (size_t offset = 0; offset + sizeof(Kelva::IImage*) <= size; offset += sizeof(Kelva::IImage*))
    {
        auto* slot = reinterpret_cast<Kelva::IImage* const*>(static_cast<const char*>(handle->ptr) + offset);
        kelva_image_made(*slot);
        kelva_member_set(slot, *slot);
    }
}

// The calls on the images of a record argument, counted while the function runs. A member whose
// image was disposed since it was set is refused (its address may hold another image by now).
class KelvaRecordCalls
{
public:
    template <class Record> bool Enter(const Record* record, const char* method)
    {
        static_assert(sizeof(Record) % sizeof(Kelva::IImage*) == 0 && sizeof(Record) / sizeof(Kelva::IImage*) <= 4,
                      "a record of image pointers");
        if (!record)
            return true;
        auto* slots = reinterpret_cast<Kelva::IImage* const*>(record);
        for (size_t i = 0; i < sizeof(Record) / sizeof(Kelva::IImage*); ++i)
        {
            if (!slots[i])
                continue;
            if (!kelva_member_alive(&slots[i]))
            {
                PyErr_Format(PyExc_ValueError, "in method '%s': an image of the record was disposed", method);
                return false;
            }
            if (!m_calls[i].Enter(slots[i], method))
                return false;
        }
        return true;
    }

private:
    KelvaImageCall m_calls[4];
};
%}

// Records hold references to images, never the images: their members are tracked (image.i) and
// their accessors keep the interpreter lock, so that a member read never races its write.
%define KELVA_IMAGE_MEMBER(RECORD, MEMBER)
%nothreadallow RECORD::MEMBER;
%typemap(memberin) Kelva::IImage* MEMBER %{
    $1 = $input;
    kelva_member_set(&$1, $input);
%}
%typemap(out) Kelva::IImage* MEMBER {
    (void)$1; // read again from the slot, whose address keys the member
    $result = kelva_member_object(&arg1->MEMBER);
    if (!$result)
        SWIG_fail;
}
%enddef
KELVA_IMAGE_MEMBER(Kelva::PolarComponents, P0)
KELVA_IMAGE_MEMBER(Kelva::PolarComponents, P45)
KELVA_IMAGE_MEMBER(Kelva::PolarComponents, P90)
KELVA_IMAGE_MEMBER(Kelva::PolarComponents, P135)
KELVA_IMAGE_MEMBER(Kelva::StokesVectors, S0)
KELVA_IMAGE_MEMBER(Kelva::StokesVectors, S1)
KELVA_IMAGE_MEMBER(Kelva::StokesVectors, S2)
%nothreadallow Kelva::PolarComponentsColor::RedComponents;
%nothreadallow Kelva::PolarComponentsColor::GreenComponents;
%nothreadallow Kelva::PolarComponentsColor::BlueComponents;
%typemap(memberin) Kelva::PolarComponents RedComponents, Kelva::PolarComponents GreenComponents,
                   Kelva::PolarComponents BlueComponents %{
    $1 = *$input;
    kelva_members_copied(&$1, $input, sizeof(Kelva::PolarComponents));
%}
%define KELVA_RECORD_FREED(RECORD)
%nothreadallow Kelva::RECORD::RECORD;
%nothreadallow Kelva::RECORD::~RECORD;
%exception Kelva::RECORD::~RECORD {
    KelvaPy::WrapperCall kelva_call;
    kelva_members_forgotten(arg1, sizeof(Kelva::RECORD));
    try {
        $action
    }
    KELVA_CATCH_ALL
}
%enddef
KELVA_RECORD_FREED(PolarComponents)
KELVA_RECORD_FREED(PolarComponentsColor)
KELVA_RECORD_FREED(StokesVectors)

// Record arguments: the images of their members are counted while the function runs.
%typemap(check) const Kelva::PolarComponents& polarComponents (KelvaRecordCalls kelva_record_calls),
                const Kelva::StokesVectors& stokesVectors (KelvaRecordCalls kelva_record_calls) %{
    if (!kelva_record_calls.Enter($1, "$symname"))
        SWIG_fail;
%}

namespace Kelva
{

enum class PolarComponent
{
    P0 = 0,
    P45 = 1,
    P90 = 2,
    P135 = 3
};

enum class PolarDemosaicingAlgorithm
{
    None = 0,
    NearestNeighbour = 1,
    Bilinear = 2,
    WeightedBilinear = 3
};

struct PolarComponents
{
    IImage* P0;
    IImage* P45;
    IImage* P90;
    IImage* P135;
};

// In a forked child, an image the parent acquired is refused like its own calls are. The call
// is counted on the image while it runs (image.i).
%typemap(check) const Kelva::IImage* image (KelvaImageCall kelva_image_call) %{
    if (kelva_is_inherited(static_cast<const void*>($1)))
        SWIG_exception_fail(SWIG_ValueError, (std::string("in method '" "$symname" "': ") + kelva_ended_by_fork).c_str());
    if (!kelva_image_call.Enter($1, "$symname"))
        SWIG_fail;
%}

// A colour record's member is set from a record, which is read: None is refused.
%typemap(check) Kelva::PolarComponents* RedComponents, Kelva::PolarComponents* GreenComponents,
                Kelva::PolarComponents* BlueComponents %{
    if (!$1)
        SWIG_exception_fail(SWIG_ValueError, "invalid null reference in method '" "$symname" "', argument " "$argnum" " of type '" "$1_type" "'");
%}

struct PolarComponentsColor
{
    PolarComponents RedComponents;
    PolarComponents GreenComponents;
    PolarComponents BlueComponents;
};

struct StokesVectors
{
    IImage* S0;
    IImage* S1;
    IImage* S2;
};

IImage* ExtractPolarComponent(const IImage* image, PolarComponent component, PolarDemosaicingAlgorithm algorithm);
PolarComponents ExtractAllPolarComponents(const IImage* image, PolarDemosaicingAlgorithm algorithm);
PolarComponentsColor ExtractAllPolarComponentsColor(const IImage* image, PolarDemosaicingAlgorithm algorithm);
IImage* ComputeStokesS0(const PolarComponents& polarComponents);
IImage* ComputeStokesS1(const PolarComponents& polarComponents);
IImage* ComputeStokesS2(const PolarComponents& polarComponents);
StokesVectors ComputeAllStokes(const PolarComponents& polarComponents);
IImage* ComputeAoLP(const StokesVectors& stokesVectors);
IImage* ComputeAoLP(const IImage* image, PolarDemosaicingAlgorithm algorithm);
IImage* ComputeDoLP(const StokesVectors& stokesVectors);
IImage* ComputeDoLP(const IImage* image, PolarDemosaicingAlgorithm algorithm);
IImage* ComputeIntensity(const StokesVectors& stokesVectors, PfncFormat rawImagePixelFormat);
IImage* ComputeIntensity(const IImage* image, PolarDemosaicingAlgorithm algorithm);
IImage* ComputePolarQuadrantsImage(const IImage* image);

} // namespace Kelva

// A colour record's member is a view into the record: it keeps the record alive, so that a
// member read from a temporary record never outlives the memory it points into.
%pythoncode %{
def _kelva_member_keeping_record(member):
    def get(self):
        val = member.fget(self)
        if val is not None:
            object.__setattr__(val, "_kelva_record", self)
        return val
    return property(get, member.fset, doc=member.__doc__)


for _kelva_name in ("RedComponents", "GreenComponents", "BlueComponents"):
    setattr(PolarComponentsColor, _kelva_name, _kelva_member_keeping_record(vars(PolarComponentsColor)[_kelva_name]))
del _kelva_name
%}
