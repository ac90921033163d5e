// The polarization functions: one camera API call each; images and records come back only
// when the call succeeded.
#include "Common.h"
#include "InterfaceBridge.h"

#include "Polarization.h"

using namespace KelvaC;

namespace
{

// Splits polarization images into their angle components and computes Stokes, AoLP, DoLP,
// intensity and quadrant images from them. Data can take two routes: step by step, where a
// components record feeds the Stokes functions and a Stokes record feeds ComputeAoLP, ComputeDoLP
// and ComputeIntensity, or straight from the raw image through the Instant functions. Records are
// converted by the bridge functions on the way in and out, and they carry image handles, not
// pixels, so the images behind an input record must still exist during the call.
Kelva::PolarDemosaicingAlgorithm Algorithm(KelvaC_PolarDemosaicingAlgorithm algorithm)
{
    // A plain cast without a range check: the numbers of the C enum have to match those of the
    // camera API's enum, and an unlisted number is passed on as it is.
    return static_cast<Kelva::PolarDemosaicingAlgorithm>(algorithm);
}

// Turns a record pointer into a reference after the NULL check. `what` only fills the error text:
// the functions made by KELVAC_POLAR_FROM_RECORD pass the record's type name, while
// ComputeAllStokes and ComputeIntensity pass the parameter's name.
template <class Record> const Record& In(const Record* record, const char* what)
{
    if (!record)
        throw INVALID_ARGUMENT_EXCEPTION("NULL record given for '%s'", what);
    // Still the caller's record, not a copy; the conversions read it straight away and keep no
    // reference to it.
    return *record;
}

} // namespace

// The image handle and the out-pointer are checked before the extraction starts, so a bad argument
// costs no computation and leaves no new image without an owner. `component` is cast as unchecked
// as `algorithm` is. Where one angle is enough this gives a single image;
// ExtractAllPolarComponents fills a record of 4, and the colour variant one of 12.
KELVAC_FUNCTION(ExtractPolarComponent, (ImageHandle image, KelvaC_PolarComponent component,
                                        KelvaC_PolarDemosaicingAlgorithm algorithm, ImageHandle* outImage),
    Kelva::IImage* i = Image(image);
    Out(outImage, "outImage");
    ImageHandle result = ToHandle(Kelva::ExtractPolarComponent(
        i, static_cast<Kelva::PolarComponent>(component), Algorithm(algorithm)));
    *outImage = result;)

KELVAC_FUNCTION(ExtractAllPolarComponents, (ImageHandle image, KelvaC_PolarDemosaicingAlgorithm algorithm,
                                            KelvaC_PolarComponents* outComponents),
    Kelva::IImage* i = Image(image);
    Out(outComponents, "outComponents");
    const KelvaC::PolarComponents result =
        ToCPolarComponents(Kelva::ExtractAllPolarComponents(i, Algorithm(algorithm)));
    *outComponents = result;)

KELVAC_FUNCTION(ExtractAllPolarComponentsColor, (ImageHandle image, KelvaC_PolarDemosaicingAlgorithm algorithm,
                                                 KelvaC_PolarComponentsColor* outComponents),
    Kelva::IImage* i = Image(image);
    Out(outComponents, "outComponents");
    const KelvaC::PolarComponentsColor result =
        ToCPolarComponentsColor(Kelva::ExtractAllPolarComponentsColor(i, Algorithm(algorithm)));
    *outComponents = result;)

// A function of a read record giving one image.
#define KELVAC_POLAR_FROM_RECORD(name, record, convert, call)                                             \
    KELVAC_FUNCTION(name, (const record* input, ImageHandle* outImage),                                    \
        const auto value = convert(In(input, #record));                                                    \
        Out(outImage, "outImage");                                                                         \
        ImageHandle result = ToHandle(Kelva::call(value));                                                 \
        *outImage = result;)

KELVAC_POLAR_FROM_RECORD(ComputeStokesS0, KelvaC_PolarComponents, ToCppPolarComponents, ComputeStokesS0)
KELVAC_POLAR_FROM_RECORD(ComputeStokesS1, KelvaC_PolarComponents, ToCppPolarComponents, ComputeStokesS1)
KELVAC_POLAR_FROM_RECORD(ComputeStokesS2, KelvaC_PolarComponents, ToCppPolarComponents, ComputeStokesS2)
KELVAC_POLAR_FROM_RECORD(ComputeAoLP, KelvaC_StokesVectors, ToCppStokesVectors, ComputeAoLP)
KELVAC_POLAR_FROM_RECORD(ComputeDoLP, KelvaC_StokesVectors, ToCppStokesVectors, ComputeDoLP)

KELVAC_FUNCTION(ComputeAllStokes, (const KelvaC_PolarComponents* polarComponents,
                                   KelvaC_StokesVectors* outStokesVectors),
    const Kelva::PolarComponents value = ToCppPolarComponents(In(polarComponents, "polarComponents"));
    Out(outStokesVectors, "outStokesVectors");
    const KelvaC::StokesVectors result = ToCStokesVectors(Kelva::ComputeAllStokes(value));
    *outStokesVectors = result;)

KELVAC_FUNCTION(ComputeIntensity, (const KelvaC_StokesVectors* stokesVectors, PfncFormat rawImagePixelFormat,
                                   ImageHandle* outImage),
    const Kelva::StokesVectors value = ToCppStokesVectors(In(stokesVectors, "stokesVectors"));
    Out(outImage, "outImage");
    ImageHandle result = ToHandle(Kelva::ComputeIntensity(value, rawImagePixelFormat));
    *outImage = result;)

KELVAC_FUNCTION(ComputePolarQuadrantsImage, (ImageHandle image, ImageHandle* outImage),
    Kelva::IImage* i = Image(image);
    Out(outImage, "outImage");
    ImageHandle result = ToHandle(Kelva::ComputePolarQuadrantsImage(i));
    *outImage = result;)

// The one-call products straight from the raw image.
#define KELVAC_POLAR_INSTANT(name, call)                                                                   \
    KELVAC_FUNCTION(name, (ImageHandle image, KelvaC_PolarDemosaicingAlgorithm algorithm, ImageHandle* outImage), \
        Kelva::IImage* i = Image(image);                                                                   \
        Out(outImage, "outImage");                                                                         \
        ImageHandle result = ToHandle(Kelva::call(i, Algorithm(algorithm)));                               \
        *outImage = result;)

KELVAC_POLAR_INSTANT(InstantComputeAoLP, ComputeAoLP)
KELVAC_POLAR_INSTANT(InstantComputeDoLP, ComputeDoLP)
KELVAC_POLAR_INSTANT(InstantComputeIntensity, ComputeIntensity)
