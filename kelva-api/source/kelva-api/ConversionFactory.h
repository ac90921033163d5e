// Which conversions exist and which converter performs each. One UnpackerFactory, one
// DemosaicerFactory and one FormatConversionLookup over them live per process (ImagingServices.h).
// Every converter returned is a new object owned by the caller.
#pragma once

#include "Converters.h"

#include <PfncFormat.h>

#include <functional>
#include <unordered_map>

namespace Kelva
{

class IUnpackerFactory
{
public:
    virtual IConverter* Create(PfncFormat source) = 0;
    virtual ~IUnpackerFactory() = default;
};

class IDemosaicerFactory
{
public:
    virtual IConverter* Create(PfncFormat source, DemosaicingAlgorithm algorithm) = 0;
    virtual ~IDemosaicerFactory() = default;
};

struct PfncFormatHash
{
    size_t operator()(PfncFormat format) const noexcept { return std::hash<uint32_t>()(static_cast<uint32_t>(format)); }
};

template <typename V> using FormatMap = std::unordered_map<PfncFormat, V, PfncFormatHash>;

// Packed 10- and 12-bit formats to 16 bits per pixel (40 sources).
class UnpackerFactory : public IUnpackerFactory
{
public:
    UnpackerFactory();
    IConverter* Create(PfncFormat source) override;

private:
    FormatMap<std::function<IConverter*()>> m_creators;
};

// Bayer formats to RGB: six that demosaic the bytes as they are, four that unpack first.
class DemosaicerFactory : public IDemosaicerFactory
{
public:
    DemosaicerFactory();
    IConverter* Create(PfncFormat source, DemosaicingAlgorithm algorithm) override;

private:
    using Creator = std::function<IConverter*(DemosaicingAlgorithm)>;
    FormatMap<Creator> m_direct;
    FormatMap<Creator> m_unpackFirst;
};

// The permitted (source, destination) pairs over both factories (44 pairs).
class FormatConversionLookup
{
public:
    // Both factories must outlive the lookup.
    FormatConversionLookup(IDemosaicerFactory& demosaicer, IUnpackerFactory& unpacker);

    IConverter* CreateConverter(PfncFormat source, PfncFormat destination, DemosaicingAlgorithm algorithm);

private:
    using UnpackCreator = std::function<IConverter*(PfncFormat)>;
    using DemosaicCreator = std::function<IConverter*(PfncFormat, DemosaicingAlgorithm)>;

    IDemosaicerFactory& m_demosaicer;
    IUnpackerFactory& m_unpacker;
    FormatMap<FormatMap<UnpackCreator>> m_unpacking;
    FormatMap<FormatMap<DemosaicCreator>> m_demosaicing;
};

} // namespace Kelva
