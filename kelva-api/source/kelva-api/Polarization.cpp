/*
 * Computes polarization products from raw polarized images, from component images or from Stokes
 * images, using OpenCV matrices and the pfa library. The image functions share one path: hold the
 * lent memory of the inputs, wrap them as matrices, make the result images ahead, let the library
 * write into them, and return raw pointers that the caller then owns. Pattern, Bayer layout and
 * intensity divisor are derived from the raw pixel format alone. Results stay in owning wrappers
 * until the whole set exists, so an exception on the way releases what was already made.
 */
#include "Polarization.h"

#include "CvBridge.h"
#include "FImage.h"
#include "FImageStorage.h"
#include "ImageMemoryHold.h"
#include "PolarFormats.h"

#include <GCBase/GCException.h>
#include <pfa/polaranalysis.h>

#include <memory>
#include <string>

namespace Kelva
{

namespace
{
constexpr const char* kSource = "Polarization";

// Callers pass their own __LINE__, so the report names the check that refused and not this helper.
[[noreturn]] void ThrowLogical(unsigned line, const char* text)
{
    throw GENICAM_NAMESPACE::ExceptionReporter<GENICAM_NAMESPACE::LogicalErrorException>(kSource, line,
                                                                                        "LogicalErrorException")
        .Report(std::string(text));
}

// Owns a result image until the whole result is made: a later failure disposes it, so no
// partial result leaks.
struct Disposer
{
    void operator()(IImage* image) const noexcept { image->Dispose(); }
};
using Owned = std::unique_ptr<IImage, Disposer>;

// Wraps the new image at once, so it is disposed if a later step throws.
Owned MakeImage(const cv::Mat& mat, PfncFormat format) { return Owned(ToIImage(mat, format)); }

// A result image made before the work, its storage handed to the library as the output matrix,
// so the library writes the result once, straight into the image. Where the library still
// makes a matrix of another size or type (or no image could be made ahead), its matrix is
// copied into a new image as before.
class Result
{
public:
    // An empty size leaves both members empty: the library then gets an empty matrix to fill, and
    // Take copies whatever it made.
    Result(cv::Size size, int type)
    {
        if (size.width <= 0 || size.height <= 0)
            return;
        // The format is derived from the matrix type, so the format test in Take holds when the
        // library keeps that type.
        m_image.reset(new FImage(static_cast<size_t>(size.width), static_cast<size_t>(size.height),
                                 ToPfncFormat(type), ForOverwrite{}));
        m_matrix = ToMat(m_image.get());
    }

    // The output to hand to the library.
    cv::Mat& Matrix() { return m_matrix; }

    // The image, once the library has written `computed`.
    Owned Take(const cv::Mat& computed, PfncFormat format)
    {
        // The image is handed over only if the library really wrote into it: same buffer, size,
        // type and format. A matrix the library reallocated has another data pointer and fails the
        // first test. Handing over empties m_image, so Take is meant to be called once per result.
        if (m_image && computed.data == m_image->GetData() && computed.size() == m_matrix.size() &&
            computed.type() == m_matrix.type() && format == m_image->GetPixelFormat())
            return Owned(m_image.release());
        return MakeImage(computed, format);
    }
    // For outputs passed by reference: if the library replaced the matrix, m_matrix is already the
    // replacement, and the buffer test sends it to the copy.
    Owned Take() { return Take(m_matrix, ToPfncFormat(m_matrix.type())); }

private:
    // Deleted normally while it is still here; after Take the image is disposed through Owned
    // instead.
    std::unique_ptr<FImage> m_image;
    cv::Mat m_matrix;
};

using Geometry = void (*)(cv::Size, int, pfa::Demosaicing::Algorithm, cv::Size&, int&);

// A component image of `raw`, made ahead in the geometry demosaic gives each component.
Result ComponentResult(const cv::Mat& raw, pfa::Demosaicing::Algorithm algorithm,
                       Geometry geometry = &pfa::mono::componentGeometry)
{
    cv::Size size;
    int type = raw.type();
    // Asks the library for the output size and type before any pixel is computed; a wrong answer
    // costs a copy in Take, not a wrong result.
    geometry(raw.size(), raw.type(), algorithm, size, type);
    return Result(size, type);
}

// The four component images, made ahead for the library to write.
struct ComponentResults
{
    Result p0, p45, p90, p135;

    ComponentResults(const cv::Mat& raw, pfa::Demosaicing::Algorithm algorithm,
                     Geometry geometry = &pfa::mono::componentGeometry)
        : p0(ComponentResult(raw, algorithm, geometry)), p45(ComponentResult(raw, algorithm, geometry)),
          p90(ComponentResult(raw, algorithm, geometry)), p135(ComponentResult(raw, algorithm, geometry))
    {
    }

    // Copying a cv::Mat copies the header and shares the pixels, so the library writes into the
    // images through these. If it reallocates one, only the header in `outputs` changes, which is
    // why the outputs, not the Results, must be passed on to Take.
    pfa::PolarizationComponents Outputs()
    {
        pfa::PolarizationComponents outputs;
        outputs.i0 = p0.Matrix();
        outputs.i45 = p45.Matrix();
        outputs.i90 = p90.Matrix();
        outputs.i135 = p135.Matrix();
        return outputs;
    }
};

// A product of the Stokes or component images: their size, always 32-bit float.
Result FloatResult(const IImage* like)
{
    // A null image is not dereferenced here; it gives an empty result with nothing made ahead.
    if (like == nullptr)
        return Result(cv::Size(), CV_32FC1);
    return Result(cv::Size(static_cast<int>(like->GetWidth()), static_cast<int>(like->GetHeight())), CV_32FC1);
}

// Casts by number, so both enums must keep the same values in the same places.
pfa::Demosaicing::Algorithm ToPfa(PolarDemosaicingAlgorithm algorithm)
{
    return static_cast<pfa::Demosaicing::Algorithm>(static_cast<int>(algorithm));
}

// Throws for a format whose name carries no polarization pattern, so callers refuse such images
// before the library runs.
pfa::PolarizationArray::Pattern PatternOf(const IImage* image)
{
    return static_cast<pfa::PolarizationArray::Pattern>(PolarizationPatternOf(image->GetPixelFormat()));
}

// The member order fixes which angle each image stands for; swapping two would give wrong products
// without an error.
pfa::PolarizationComponents Wrap(const PolarComponents& components)
{
    pfa::PolarizationComponents wrapped;
    wrapped.i0 = ToMat(components.P0);
    wrapped.i45 = ToMat(components.P45);
    wrapped.i90 = ToMat(components.P90);
    wrapped.i135 = ToMat(components.P135);
    return wrapped;
}

pfa::StokesVector Wrap(const StokesVectors& stokes)
{
    pfa::StokesVector wrapped;
    wrapped.s0 = ToMat(stokes.S0);
    wrapped.s1 = ToMat(stokes.S1);
    wrapped.s2 = ToMat(stokes.S2);
    return wrapped;
}

// Four component images, owned until the whole result is made.
struct OwnedComponents
{
    Owned p0, p45, p90, p135;

    // If a later Take throws, the members already filled are destroyed and dispose their images.
    OwnedComponents(const pfa::PolarizationComponents& components, ComponentResults& results)
    {
        // One format, taken from the first component, serves all four.
        const PfncFormat format = ToPfncFormat(components.i0.type());
        p0 = results.p0.Take(components.i0, format);
        p45 = results.p45.Take(components.i45, format);
        p90 = results.p90.Take(components.i90, format);
        p135 = results.p135.Take(components.i135, format);
    }

    // Gives up all four at once and cannot throw, so ownership passes to the caller whole.
    PolarComponents Release() noexcept
    {
        PolarComponents result;
        result.P0 = p0.release();
        result.P45 = p45.release();
        result.P90 = p90.release();
        result.P135 = p135.release();
        return result;
    }
};

enum class Product
{
    AoLP,
    DoLP,
    Intensity
};

// One product of linear polarization from the Stokes images; divisor only for the intensity.
void Compute(const pfa::StokesVector& stokes, Product product, int divisor, cv::Mat& out)
{
    switch (product)
    {
    // The three output slots are DoLP, AoLP and intensity, in that order; the two not wanted are
    // null. The divisor is 0 where no intensity is asked for.
    case Product::AoLP: pfa::computeLinearPolarizationMatrices(stokes, 0, nullptr, &out, nullptr); break;
    case Product::DoLP: pfa::computeLinearPolarizationMatrices(stokes, 0, &out, nullptr, nullptr); break;
    case Product::Intensity: pfa::computeLinearPolarizationMatrices(stokes, divisor, nullptr, nullptr, &out); break;
    }
}

// The raw-image products: each stage is released as soon as the next has used it.
IImage* ComputeFromRaw(const IImage* image, PolarDemosaicingAlgorithm algorithm, Product product)
{
    // Declared outside the lambda, so the memory is held until all the work on it has ended.
    const ImageMemoryHold hold{image};
    return CvCall([&] {
        cv::Mat raw = ToMat(image);
        const pfa::PolarizationArray::Pattern pattern = PatternOf(image);
        pfa::PolarizationComponents components;
        pfa::mono::demosaic(raw, ToPfa(algorithm), pattern, components);
        // The components are computed by now, so the raw matrix is no longer needed.
        raw.release();
        pfa::StokesVector stokes;
        pfa::computeStokesVector(components, stokes);
        components = pfa::PolarizationComponents();
        // Only the intensity looks up a divisor, so AoLP and DoLP do not refuse a format that has
        // none. For the intensity the refusal comes after the demosaicing.
        const int divisor = product == Product::Intensity ? IntensityDivisorOf(image->GetPixelFormat()) : 0;
        // Sized from the Stokes matrix, not from the raw image, since demosaicing may change the
        // size.
        Result result(stokes.s0.size(), CV_32FC1);
        Compute(stokes, product, divisor, result.Matrix());
        stokes = pfa::StokesVector();
        return result.Take().release();
    });
}

IImage* ComputeFromStokes(const StokesVectors& stokesVectors, Product product, PfncFormat rawFormat)
{
    // A null pointer among the images is skipped by the hold, as is an image without lent memory.
    const ImageMemoryHold hold{stokesVectors.S0, stokesVectors.S1, stokesVectors.S2};
    return CvCall([&] {
        const pfa::StokesVector stokes = Wrap(stokesVectors);
        // The Stokes images do not tell the raw bit depth, so the caller's raw format decides; an
        // unsupported one throws before anything is computed.
        const int divisor = product == Product::Intensity ? IntensityDivisorOf(rawFormat) : 0;
        Result result = FloatResult(stokesVectors.S0);
        Compute(stokes, product, divisor, result.Matrix());
        return result.Take().release();
    });
}

using StokesFunction = void (*)(const pfa::PolarizationComponents&, cv::Mat&);

// The shared body of the three single Stokes functions, which differ only in the library function
// passed as `compute`.
IImage* ComputeStokes(const PolarComponents& polarComponents, StokesFunction compute)
{
    const ImageMemoryHold hold{polarComponents.P0, polarComponents.P45, polarComponents.P90, polarComponents.P135};
    return CvCall([&] {
        const pfa::PolarizationComponents components = Wrap(polarComponents);
        Result result = FloatResult(polarComponents.P0);
        compute(components, result.Matrix());
        return result.Take().release();
    });
}
} // namespace

// Returns the pfa enum value as an int, which PatternOf casts back.
int PolarizationPatternOf(PfncFormat format)
{
    const std::string name = kelva::pfnc::GetPixelFormatName(format);
    const size_t at = name.find("Polarized");
    if (at == std::string::npos)
        ThrowLogical(__LINE__, "Trying to get the polarization pattern from an invalid or non-polarized format");
    // "Polarized" has nine letters, so a name containing "Polarized01" yields "01" and Pattern01.
    // A name that ends too early gives a shorter string, matches nothing and reaches the last
    // throw.
    const std::string pair = name.substr(at + 9, 2);
    if (pair == "00")
        return pfa::PolarizationArray::Pattern00;
    if (pair == "01")
        return pfa::PolarizationArray::Pattern01;
    if (pair == "10")
        return pfa::PolarizationArray::Pattern10;
    if (pair == "11")
        return pfa::PolarizationArray::Pattern11;
    ThrowLogical(__LINE__, "Invalid bayer pattern found.");
}

int BayerLayoutOf(PfncFormat format)
{
    const std::string name = kelva::pfnc::GetPixelFormatName(format);
    const size_t at = name.find("Bayer");
    if (at == std::string::npos)
        ThrowLogical(__LINE__, "Trying to get the bayer pattern from an invalid or non-bayer format");
    // "Bayer" has five letters, so "BayerRG" yields "RG"; any other pair reaches the throw at the
    // end.
    const std::string pair = name.substr(at + 5, 2);
    if (pair == "RG")
        return pfa::BayerArray::RG;
    if (pair == "BG")
        return pfa::BayerArray::BG;
    if (pair == "GB")
        return pfa::BayerArray::GB;
    if (pair == "GR")
        return pfa::BayerArray::GR;
    ThrowLogical(__LINE__, "Invalid bayer pattern found");
}

// Matches numeric format codes, not names. For example 0x8110002D misses the 255 range and both
// 1023 ranges, then falls in 0x8110002C to 0x8110002F and gives 4095, which is 2^12 - 1.
int IntensityDivisorOf(PfncFormat format)
{
    const uint32_t code = static_cast<uint32_t>(format);
    // Polarized Mono8 only: the Polarized Bayer 8 formats have no divisor.
    if (code >= 0x81080000u && code <= 0x81080003u)
        return 255;
    if ((code >= 0x81100028u && code <= 0x8110002Bu) || (code >= 0x81100030u && code <= 0x81100033u))
        return 1023;
    if ((code >= 0x8110002Cu && code <= 0x8110002Fu) || (code >= 0x81100034u && code <= 0x81100037u))
        return 4095;
    ThrowLogical(__LINE__, "Trying to get the normalization depth for an invalid or non-polarized format");
}

IImage* ExtractPolarComponent(const IImage* image, PolarComponent component, PolarDemosaicingAlgorithm algorithm)
{
    const ImageMemoryHold hold{image};
    return CvCall([&] {
        const cv::Mat raw = ToMat(image);
        const pfa::PolarizationArray::Pattern pattern = PatternOf(image);
        Result result = ComponentResult(raw, ToPfa(algorithm));
        // The component is also cast by number, so PolarComponent must match the library's angle
        // values.
        pfa::mono::extractComponent(raw, static_cast<pfa::Polarization::Angle>(static_cast<int>(component)),
                                    ToPfa(algorithm), pattern, result.Matrix());
        return result.Take().release();
    });
}

PolarComponents ExtractAllPolarComponents(const IImage* image, PolarDemosaicingAlgorithm algorithm)
{
    const ImageMemoryHold hold{image};
    return CvCall([&] {
        const cv::Mat raw = ToMat(image);
        const pfa::PolarizationArray::Pattern pattern = PatternOf(image);
        ComponentResults results(raw, ToPfa(algorithm));
        pfa::PolarizationComponents components = results.Outputs();
        pfa::mono::demosaic(raw, ToPfa(algorithm), pattern, components);
        // `components` is passed back because the library may have replaced a matrix in it;
        // `results` still owns the images made ahead.
        return OwnedComponents(components, results).Release();
    });
}

PolarComponentsColor ExtractAllPolarComponentsColor(const IImage* image, PolarDemosaicingAlgorithm algorithm)
{
    const ImageMemoryHold hold{image};
    return CvCall([&] {
        const cv::Mat raw = ToMat(image);
        const PfncFormat format = image->GetPixelFormat();
        // Both lookups can throw, so a format that is not both polarized and Bayer is refused
        // before twelve images are allocated.
        const auto pattern = static_cast<pfa::PolarizationArray::Pattern>(PolarizationPatternOf(format));
        const auto layout = static_cast<pfa::BayerArray::Pattern>(BayerLayoutOf(format));
        // Twelve images made ahead, written once by the library (copied only where it makes
        // another geometry).
        ComponentResults redResults(raw, ToPfa(algorithm), &pfa::color::componentGeometry);
        ComponentResults greenResults(raw, ToPfa(algorithm), &pfa::color::componentGeometry);
        ComponentResults blueResults(raw, ToPfa(algorithm), &pfa::color::componentGeometry);
        pfa::PolarizationComponents red = redResults.Outputs(), green = greenResults.Outputs(),
                                    blue = blueResults.Outputs();
        pfa::color::demosaic(raw, ToPfa(algorithm), layout, pattern, red, green, blue);

        // All three sets are taken before the first is released: if the blue one fails, red and
        // green are still owned and get disposed.
        OwnedComponents ownedRed(red, redResults);
        OwnedComponents ownedGreen(green, greenResults);
        OwnedComponents ownedBlue(blue, blueResults);
        PolarComponentsColor result;
        result.RedComponents = ownedRed.Release();
        result.GreenComponents = ownedGreen.Release();
        result.BlueComponents = ownedBlue.Release();
        return result;
    });
}

IImage* ComputeStokesS0(const PolarComponents& polarComponents)
{
    return ComputeStokes(polarComponents, &pfa::StokesVector::computeS0);
}

IImage* ComputeStokesS1(const PolarComponents& polarComponents)
{
    return ComputeStokes(polarComponents, &pfa::StokesVector::computeS1);
}

IImage* ComputeStokesS2(const PolarComponents& polarComponents)
{
    return ComputeStokes(polarComponents, &pfa::StokesVector::computeS2);
}

StokesVectors ComputeAllStokes(const PolarComponents& polarComponents)
{
    const ImageMemoryHold hold{polarComponents.P0, polarComponents.P45, polarComponents.P90, polarComponents.P135};
    return CvCall([&] {
        const pfa::PolarizationComponents components = Wrap(polarComponents);
        // All three take their size from P0.
        Result r0 = FloatResult(polarComponents.P0), r1 = FloatResult(polarComponents.P0),
               r2 = FloatResult(polarComponents.P0);
        pfa::StokesVector stokes;
        stokes.s0 = r0.Matrix();
        stokes.s1 = r1.Matrix();
        stokes.s2 = r2.Matrix();
        // Computes the three images in one call; its outputs share pixels with r0, r1 and r2
        // unless the library reallocates them.
        pfa::computeStokesVector(components, stokes);
        const PfncFormat format = ToPfncFormat(stokes.s0.type());
        // Released only after all three exist, so a failure in a later Take disposes the earlier
        // images.
        Owned s0 = r0.Take(stokes.s0, format);
        Owned s1 = r1.Take(stokes.s1, format);
        Owned s2 = r2.Take(stokes.s2, format);
        StokesVectors result;
        result.S0 = s0.release();
        result.S1 = s1.release();
        result.S2 = s2.release();
        return result;
    });
}

IImage* ComputeAoLP(const StokesVectors& stokesVectors)
{
    // The invalid format is a filler: it would be read only for the intensity.
    return ComputeFromStokes(stokesVectors, Product::AoLP, PfncFormat::InvalidPixelFormat);
}

IImage* ComputeDoLP(const StokesVectors& stokesVectors)
{
    return ComputeFromStokes(stokesVectors, Product::DoLP, PfncFormat::InvalidPixelFormat);
}

IImage* ComputeIntensity(const StokesVectors& stokesVectors, PfncFormat rawImagePixelFormat)
{
    // `rawImagePixelFormat` must be the format of the raw image the Stokes images came from, as it
    // sets the divisor.
    return ComputeFromStokes(stokesVectors, Product::Intensity, rawImagePixelFormat);
}

IImage* ComputeAoLP(const IImage* image, PolarDemosaicingAlgorithm algorithm)
{
    // The raw overloads keep the components and Stokes data as temporary matrices and return just
    // the final image.
    return ComputeFromRaw(image, algorithm, Product::AoLP);
}

IImage* ComputeDoLP(const IImage* image, PolarDemosaicingAlgorithm algorithm)
{
    return ComputeFromRaw(image, algorithm, Product::DoLP);
}

IImage* ComputeIntensity(const IImage* image, PolarDemosaicingAlgorithm algorithm)
{
    return ComputeFromRaw(image, algorithm, Product::Intensity);
}

IImage* ComputePolarQuadrantsImage(const IImage* image)
{
    const ImageMemoryHold hold{image};
    return CvCall([&] {
        const cv::Mat raw = ToMat(image);
        // The quadrants image has the raw image's size and type.
        Result result(raw.size(), raw.type());
        // No pattern is looked up on this path, so the format's name is not checked here.
        pfa::mono::computeBlockMatrix(raw, result.Matrix());
        return result.Take().release();
    });
}

} // namespace Kelva
