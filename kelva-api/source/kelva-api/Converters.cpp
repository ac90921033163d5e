/*
 * Checks a source image and hands its pixels to the pixel library, which writes the result into
 * the caller's buffer. SetSource must come first: it binds the image and computes the output size,
 * and Convert then reads the image again through Source. The sixteen-bit results take 2 bytes per
 * pixel when unpacked and 6 as RGB, the eight-bit RGB ones 3. Packed Bayer sources run through
 * both library steps with a temporary buffer between them. Failures surface as GenICam exceptions,
 * whether found here or reported by the library as a status.
 */
#include "Converters.h"

#include "BayerBilinear8.h"

#include <GCBase/GCException.h>
#include <pelvor/Pelvor.h>

#include <limits>
#include <vector>

namespace Kelva
{

namespace
{
constexpr const char* kSource = "Converters";

// The exception type is a template parameter so that callers can catch by type. The line comes in
// as an argument because __LINE__ has to be expanded in the macro below, at the place of the
// throw.
template <typename E> GENICAM_NAMESPACE::ExceptionReporter<E> Reporter(unsigned line, const char* kind)
{
    return GENICAM_NAMESPACE::ExceptionReporter<E>(kSource, line, kind);
}
#define CONVERTERS_THROW(Kind, text) throw Reporter<GENICAM_NAMESPACE::Kind>(__LINE__, #Kind).Report(text)

// Treats any nonzero status as failure. The status value does not reach the exception text, and
// the reported line is the one in this function, whichever converter made the call.
void CheckStatus(int status)
{
    if (status != 0)
        CONVERTERS_THROW(GenericException, "Conversion failed.");
}

// Bytes that width x height pixels of `bitsPerPixel` occupy, or 0 with `ok` false on overflow.
size_t PackedBytes(size_t width, size_t height, unsigned bitsPerPixel, bool& ok)
{
    ok = true;
    // Must come before the limits below, which divide by height. An empty image needs 0 bytes and
    // is valid, so callers have to read `ok` to tell this 0 from the overflow result.
    if (width == 0 || height == 0)
        return 0;
    constexpr size_t kMax = std::numeric_limits<size_t>::max();
    // Both limits are tested by division so that the test itself cannot wrap. The product in the
    // second half is evaluated only once the first half has shown that it fits, and the 7 is held
    // back for the rounding below.
    if (width > kMax / height || width * height > (kMax - 7) / bitsPerPixel)
    {
        ok = false;
        return 0;
    }
    // Rounds up once for the whole image, not per row, since packed pixels are taken to run on
    // across row ends. A 5 x 3 image at 12 bits has 180 bits, so (180 + 7) / 8 gives 23 bytes;
    // rounding each row would give 24.
    return (width * height * bitsPerPixel + 7) / 8;
}
} // namespace

// --- ConverterBase ---

ConverterBase::ConverterBase(PfncFormat outputFormat) : m_outputFormat(outputFormat) {}

// Keeps the pointer without owning or copying the image, so the image must stay alive until the
// last Convert. Passing null unbinds the source and leaves a payload size of 0.
void ConverterBase::SetSource(const IImage* source)
{
    m_source = source;
    // Cleared first because ComputePayloadSize may throw on overflow; the size of the previous
    // image would otherwise remain next to the new source. The pointer is already set at this
    // point because the computation reads it.
    m_payloadSize = 0;
    m_payloadSize = ComputePayloadSize();
}

// Returns the size stored by the last SetSource. If the image changes its dimensions afterwards,
// this value stays as it was, while ComputePayloadSize works from the current ones.
size_t ConverterBase::GetPayloadSize() const { return m_payloadSize; }

PfncFormat ConverterBase::GetPixelFormat() const { return m_outputFormat; }

// The derived classes call this with 2, 3 or 6; it must not be 0, because the overflow test
// divides by it. For a 4 x 2 image going to RGB10 the result is 4 * 2 * 6 = 48 bytes.
size_t ConverterBase::PayloadFor(size_t bytesPerPixel) const
{
    // A missing source counts as size 0 here and does not throw, which lets SetSource accept null.
    // Source is the strict counterpart used by Convert.
    if (m_source == nullptr)
        return 0;
    const size_t width = m_source->GetWidth();
    const size_t height = m_source->GetHeight();
    if (width == 0 || height == 0)
        return 0;
    constexpr size_t kMax = std::numeric_limits<size_t>::max();
    if (width > kMax / height || width * height > kMax / bytesPerPixel)
        CONVERTERS_THROW(InvalidArgumentException, "Image size too large.");
    return width * height * bytesPerPixel;
}

const IImage& ConverterBase::Source() const
{
    if (m_source == nullptr)
        CONVERTERS_THROW(LogicalErrorException, "No source image set.");
    return *m_source;
}

// Convert calls this before the library reads any pixel, because the library is given only a
// pointer and dimensions and not the buffer's length. A payload larger than needed is accepted.
// For 640 x 480 at 10 bits the minimum is 384000 bytes.
void ConverterBase::CheckSourceSize(unsigned bitsPerPixel) const
{
    const IImage& source = Source();
    bool ok = false;
    const size_t needed = PackedBytes(source.GetWidth(), source.GetHeight(), bitsPerPixel, ok);
    if (!ok)
        CONVERTERS_THROW(InvalidArgumentException, "Image size too large.");
    if (source.GetPayloadSize() < needed)
        CONVERTERS_THROW(InvalidArgumentException,
                         "Source image holds fewer bytes than its size and pixel format need.");
}

// --- DemosaicBase ---

DemosaicBase::DemosaicBase(PfncFormat outputFormat, DemosaicingAlgorithm algorithm)
    : ConverterBase(outputFormat), m_algorithm(algorithm)
{
}

DemosaicingAlgorithm DemosaicBase::GetAlgorithm() const { return m_algorithm; }

// The enum has a fixed underlying type, so a cast can put any 32-bit value into it; the range is
// therefore tested before the number goes to the library unchanged. The direct demosaicers call
// this before they look at the source, the unpack-first ones only after unpacking, so there a bad
// value is reported late.
int DemosaicBase::MappedAlgorithm() const
{
    const auto value = static_cast<int32_t>(m_algorithm);
    if (value < 0 || value > 2)
        CONVERTERS_THROW(LogicalErrorException, "Bad essentials demosaicing algorithm mapping.");
    return value;
}

// --- Unpackers: 16 bits per output pixel ---

#define KELVA_DEFINE_UNPACKER(Name, function, bits)                                                          \
    void Name::Convert(uint8_t* destination)                                                                 \
    {                                                                                                        \
        const IImage& source = Source();                                                                     \
        const size_t height = source.GetHeight();                                                            \
        const size_t width = source.GetWidth();                                                              \
        const uint8_t* data = source.GetData();                                                              \
        CheckSourceSize(bits);                                                                               \
        CheckStatus(function(data, width, height, 0, destination));                                          \
    }                                                                                                        \
    size_t Name::ComputePayloadSize() const { return PayloadFor(2); }

// The last argument is the storage size used for the source check: four pixels take 5 bytes in the
// 10p layout but 6 in the 10Packed layout, hence 12 for a 10-bit format. The Mono functions also
// serve the Bayer and polarized formats, because unpacking treats each pixel alike and only the
// output label from the constructor differs.
KELVA_DEFINE_UNPACKER(Unpack10p, UnpackMono10P, 10)
KELVA_DEFINE_UNPACKER(Unpack10Packed, UnpackMono10Packed, 12)
KELVA_DEFINE_UNPACKER(Unpack12p, UnpackMono12P, 12)
KELVA_DEFINE_UNPACKER(Unpack12Packed, UnpackMono12Packed, 12)
#undef KELVA_DEFINE_UNPACKER

// --- Direct demosaicers ---

// Bilinear goes through the library's own single-pass kernel where the processor runs it (the
// same bytes as the pixel library's); every other method and size through the pixel library.
#define KELVA_DEFINE_DEMOSAIC8(Name, function, ...)                                                          \
    Name::Name(DemosaicingAlgorithm algorithm) : DemosaicBase(PfncFormat::RGB8, algorithm) {}                \
    void Name::Convert(uint8_t* destination)                                                                 \
    {                                                                                                        \
        const int algorithm = MappedAlgorithm();                                                             \
        const IImage& source = Source();                                                                     \
        const size_t height = source.GetHeight();                                                            \
        const size_t width = source.GetWidth();                                                              \
        const uint8_t* data = source.GetData();                                                              \
        CheckSourceSize(8);                                                                                  \
        if (algorithm == PELVOR_BILINEAR &&                                                                  \
            DemosaicBayerBilinear8(data, width, height, BayerColours{__VA_ARGS__}, destination))             \
            return;                                                                                          \
        CheckStatus(function(data, width, height, destination, algorithm));                                  \
    }                                                                                                        \
    size_t Name::ComputePayloadSize() const { return PayloadFor(3); }

// Colours (0 red, 1 green, 2 blue) at even and odd rows and columns.
KELVA_DEFINE_DEMOSAIC8(DemosaicGR8, DemosaicBayerGR8, {{1, 0}, {2, 1}})
KELVA_DEFINE_DEMOSAIC8(DemosaicRG8, DemosaicBayerRG8, {{0, 1}, {1, 2}})
KELVA_DEFINE_DEMOSAIC8(DemosaicGB8, DemosaicBayerGB8, {{1, 2}, {0, 1}})
KELVA_DEFINE_DEMOSAIC8(DemosaicBG8, DemosaicBayerBG8, {{2, 1}, {1, 0}})
#undef KELVA_DEFINE_DEMOSAIC8

#define KELVA_DEFINE_DEMOSAIC16(Name, output, function)                                                      \
    Name::Name(DemosaicingAlgorithm algorithm) : DemosaicBase(PfncFormat::output, algorithm) {}              \
    void Name::Convert(uint8_t* destination)                                                                 \
    {                                                                                                        \
        const int algorithm = MappedAlgorithm();                                                             \
        const IImage& source = Source();                                                                     \
        const size_t height = source.GetHeight();                                                            \
        const size_t width = source.GetWidth();                                                              \
        const uint8_t* data = source.GetData();                                                              \
        CheckSourceSize(16);                                                                                 \
        CheckStatus(function(data, width, height, 0, destination, algorithm));                               \
    }                                                                                                        \
    size_t Name::ComputePayloadSize() const { return PayloadFor(6); }

KELVA_DEFINE_DEMOSAIC16(DemosaicRG10, RGB10, DemosaicBayerRG10)
KELVA_DEFINE_DEMOSAIC16(DemosaicRG12, RGB12, DemosaicBayerRG12)
#undef KELVA_DEFINE_DEMOSAIC16

// --- Unpack-first demosaicers: unpack into a temporary 16-bit Bayer image, then demosaic ---

#define KELVA_DEFINE_UNPACK_DEMOSAIC(Name, output, unpack, bits, demosaic)                                   \
    Name::Name(DemosaicingAlgorithm algorithm) : DemosaicBase(PfncFormat::output, algorithm) {}              \
    void Name::Convert(uint8_t* destination)                                                                 \
    {                                                                                                        \
        const IImage& source = Source();                                                                     \
        const size_t width = source.GetWidth();                                                              \
        const size_t height = source.GetHeight();                                                            \
        std::vector<uint8_t> unpacked(PayloadFor(2));                                                        \
        const uint8_t* data = source.GetData();                                                              \
        CheckSourceSize(bits);                                                                               \
        CheckStatus(unpack(data, width, height, 0, unpacked.data()));                                        \
        const int algorithm = MappedAlgorithm();                                                             \
        CheckStatus(demosaic(unpacked.data(), width, height, 0, destination, algorithm));                    \
    }                                                                                                        \
    size_t Name::ComputePayloadSize() const { return PayloadFor(6); }

KELVA_DEFINE_UNPACK_DEMOSAIC(DemosaicRG10p, RGB10, UnpackMono10P, 10, DemosaicBayerRG10)
KELVA_DEFINE_UNPACK_DEMOSAIC(DemosaicRG10Packed, RGB10, UnpackMono10Packed, 12, DemosaicBayerRG10)
KELVA_DEFINE_UNPACK_DEMOSAIC(DemosaicRG12p, RGB12, UnpackMono12P, 12, DemosaicBayerRG12)
KELVA_DEFINE_UNPACK_DEMOSAIC(DemosaicRG12Packed, RGB12, UnpackMono12Packed, 12, DemosaicBayerRG12)
#undef KELVA_DEFINE_UNPACK_DEMOSAIC

} // namespace Kelva
