// Polarization functions: turn raw images of polarizer-mosaic sensors into angle components,
// Stokes images, degree and angle of linear polarization, intensity and a quadrants view.
//
// Every image returned, alone or inside a record, is a new image owned by the caller and freed
// with Dispose(); a record owns nothing. Input images are read in place and must stay alive and
// unchanged during the call. Packed raw formats must be converted to their unpacked form first.
#pragma once

#include "IImage.h"
#include "KelvaApiExport.h"

#include <PfncFormat.h>

#include <cstdint>

namespace Kelva
{

enum class PolarComponent : int32_t
{
    P0 = 0,
    P45 = 1,
    P90 = 2,
    P135 = 3
};

enum class PolarDemosaicingAlgorithm : int32_t
{
    None = 0,             // sub-image of each mosaic position, half width and height
    NearestNeighbour = 1, // (W - 2) x (H - 2)
    Bilinear = 2,         // (W - 3) x (H - 3)
    WeightedBilinear = 3  // (W - 4) x (H - 4), 32-bit float
};

struct PolarComponents
{
    IImage* P0 = nullptr;
    IImage* P45 = nullptr;
    IImage* P90 = nullptr;
    IImage* P135 = nullptr;
};

struct PolarComponentsColor
{
    PolarComponents RedComponents;
    PolarComponents GreenComponents;
    PolarComponents BlueComponents;
};

struct StokesVectors
{
    IImage* S0 = nullptr;
    IImage* S1 = nullptr;
    IImage* S2 = nullptr;
};

KELVA_API IImage* ExtractPolarComponent(const IImage* image, PolarComponent component,
                                        PolarDemosaicingAlgorithm algorithm);
KELVA_API PolarComponents ExtractAllPolarComponents(const IImage* image, PolarDemosaicingAlgorithm algorithm);
KELVA_API PolarComponentsColor ExtractAllPolarComponentsColor(const IImage* image,
                                                              PolarDemosaicingAlgorithm algorithm);

KELVA_API IImage* ComputeStokesS0(const PolarComponents& polarComponents);
KELVA_API IImage* ComputeStokesS1(const PolarComponents& polarComponents);
KELVA_API IImage* ComputeStokesS2(const PolarComponents& polarComponents);
KELVA_API StokesVectors ComputeAllStokes(const PolarComponents& polarComponents);

KELVA_API IImage* ComputeAoLP(const StokesVectors& stokesVectors);
KELVA_API IImage* ComputeDoLP(const StokesVectors& stokesVectors);
// `rawImagePixelFormat` is the format of the raw image the Stokes images came from; it selects
// the divisor (the largest sample value).
KELVA_API IImage* ComputeIntensity(const StokesVectors& stokesVectors, PfncFormat rawImagePixelFormat);

KELVA_API IImage* ComputeAoLP(const IImage* image, PolarDemosaicingAlgorithm algorithm);
KELVA_API IImage* ComputeDoLP(const IImage* image, PolarDemosaicingAlgorithm algorithm);
KELVA_API IImage* ComputeIntensity(const IImage* image, PolarDemosaicingAlgorithm algorithm);

// The four mosaic sub-images side by side; any 8- or 16-bit single-channel image of even size.
KELVA_API IImage* ComputePolarQuadrantsImage(const IImage* image);

} // namespace Kelva
