// Polarization functions and the records of images they exchange. A record never owns its
// images: each image returned is the caller's to dispose.

%{
#include "Polarization.h"
%}

// The images in a record a function answered were made by that call.
%typemap(ret) Kelva::PolarComponents {
    kelva_polar_components_made($1);
}
%typemap(ret) Kelva::PolarComponentsColor {
    kelva_polar_components_made($1.RedComponents);
    kelva_polar_components_made($1.GreenComponents);
    kelva_polar_components_made($1.BlueComponents);
}
%typemap(ret) Kelva::StokesVectors {
    kelva_image_made($1.S0);
    kelva_image_made($1.S1);
    kelva_image_made($1.S2);
}
%{
static void kelva_polar_components_made(const Kelva::PolarComponents& record)
{
    for (const Kelva::IImage* image : {record.P0, record.P45, record.P90, record.P135})
        kelva_image_made(image);
}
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

// In a forked child, an image the parent acquired is refused like its own calls are.
%typemap(check) const Kelva::IImage* image %{
    if (kelva_is_inherited(static_cast<const void*>($1)))
        SWIG_exception_fail(SWIG_ValueError, (std::string("in method '" "$symname" "': ") + kelva_ended_by_fork).c_str());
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
