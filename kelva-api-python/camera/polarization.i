// Polarization functions and the records of images they exchange. A record never owns its
// images: each image returned is the caller's to dispose.

%{
#include "Polarization.h"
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
