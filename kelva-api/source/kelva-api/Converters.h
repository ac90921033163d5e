// Converters: unpack 10- and 12-bit packed formats into 16 bits per pixel, or demosaic Bayer
// formats into RGB, through the pixel library. Created only by the factories of
// ConversionFactory.h; used as SetSource, GetPixelFormat, Convert, then destroyed.
#pragma once

#include "IImage.h"

#include <PfncFormat.h>

#include <cstddef>
#include <cstdint>

namespace Kelva
{

// The pixel library's Bayer demosaicing method. 0, 1 and 2 are accepted; conversion of images
// always uses 0.
enum class DemosaicingAlgorithm : int32_t
{
    Bilinear = 0,
    EdgeAware = 1,
    VariableNumberOfGradients = 2
};

class IConverter
{
public:
    virtual void SetSource(const IImage* source) = 0;
    virtual size_t GetPayloadSize() const = 0;
    virtual PfncFormat GetPixelFormat() const = 0;
    // Writes the converted pixels of the whole source; `destination` holds at least
    // width x height x bytes per output pixel.
    virtual void Convert(uint8_t* destination) = 0;
    virtual size_t ComputePayloadSize() const = 0;
    // Owners destroy converters through this interface.
    virtual ~IConverter() = default;
};

class ConverterBase : public IConverter
{
public:
    void SetSource(const IImage* source) override;
    size_t GetPayloadSize() const override;
    PfncFormat GetPixelFormat() const override;

protected:
    explicit ConverterBase(PfncFormat outputFormat);
    // Width x height x bytes, checked against overflow.
    size_t PayloadFor(size_t bytesPerPixel) const;
    // The bound source; refuses a call before SetSource.
    const IImage& Source() const;
    // Refuses a source whose payload holds fewer bytes than width x height pixels of
    // `bitsPerPixel` bits need, so the pixel library never reads past the image.
    void CheckSourceSize(unsigned bitsPerPixel) const;

    const IImage* m_source = nullptr;
    size_t m_payloadSize = 0;
    PfncFormat m_outputFormat;
};

class DemosaicBase : public ConverterBase
{
public:
    virtual DemosaicingAlgorithm GetAlgorithm() const;

protected:
    DemosaicBase(PfncFormat outputFormat, DemosaicingAlgorithm algorithm);
    // The pixel library's value for the algorithm; throws for anything but 0, 1 and 2.
    int MappedAlgorithm() const;

    DemosaicingAlgorithm m_algorithm;
};

#define KELVA_DECLARE_UNPACKER(Name)                                                                         \
    class Name : public ConverterBase                                                                        \
    {                                                                                                        \
    public:                                                                                                  \
        explicit Name(PfncFormat outputFormat) : ConverterBase(outputFormat) {}                              \
        void Convert(uint8_t* destination) override;                                                         \
        size_t ComputePayloadSize() const override;                                                          \
    }

KELVA_DECLARE_UNPACKER(Unpack10p);
KELVA_DECLARE_UNPACKER(Unpack10Packed);
KELVA_DECLARE_UNPACKER(Unpack12p);
KELVA_DECLARE_UNPACKER(Unpack12Packed);
#undef KELVA_DECLARE_UNPACKER

#define KELVA_DECLARE_DEMOSAICER(Name)                                                                       \
    class Name : public DemosaicBase                                                                         \
    {                                                                                                        \
    public:                                                                                                  \
        explicit Name(DemosaicingAlgorithm algorithm);                                                       \
        void Convert(uint8_t* destination) override;                                                         \
        size_t ComputePayloadSize() const override;                                                          \
    }

KELVA_DECLARE_DEMOSAICER(DemosaicGR8);
KELVA_DECLARE_DEMOSAICER(DemosaicRG8);
KELVA_DECLARE_DEMOSAICER(DemosaicGB8);
KELVA_DECLARE_DEMOSAICER(DemosaicBG8);
KELVA_DECLARE_DEMOSAICER(DemosaicRG10);
KELVA_DECLARE_DEMOSAICER(DemosaicRG12);
KELVA_DECLARE_DEMOSAICER(DemosaicRG10p);
KELVA_DECLARE_DEMOSAICER(DemosaicRG10Packed);
KELVA_DECLARE_DEMOSAICER(DemosaicRG12p);
KELVA_DECLARE_DEMOSAICER(DemosaicRG12Packed);
#undef KELVA_DECLARE_DEMOSAICER

} // namespace Kelva
