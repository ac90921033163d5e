/*
 * Turns a source format, and in the lookup a destination too, into a newly built converter. One
 * table of unpacking rows feeds both the unpacker factory and the lookup. The lookup decides only
 * whether a pair is permitted, then asks a factory through its interface to build the object. The
 * maps are filled in the constructors and only searched afterwards, and a format that is absent
 * ends in an InvalidArgumentException, not a null pointer.
 */
#include "ConversionFactory.h"

#include <GCBase/GCException.h>

#include <utility>

namespace Kelva
{

namespace
{
// A macro, so that __LINE__ is the line of the throw; a helper function would report its own line
// for each failure.
#define CONVERSION_THROW(text)                                                                               \
    throw GENICAM_NAMESPACE::ExceptionReporter<GENICAM_NAMESPACE::InvalidArgumentException>(                 \
        "ConversionFactory", __LINE__, "InvalidArgumentException")                                           \
        .Report(text)

using F = PfncFormat;

// The unpacker entries: source, converter kind, output format.
enum class Packing
{
    P10,
    Packed10,
    P12,
    Packed12
};
struct UnpackEntry
{
    F source;
    Packing packing;
    F output;
    // When false, the source stays out of the unpacking map, which CreateConverter searches first.
    // If it were true for BayerRG10p, the source would be found there with BayerRG10 as its sole
    // destination, and a request for RGB10 would throw before the demosaicing map was searched.
    bool inLookup; // the four packed BayerRG sources go to demosaicing in the lookup
};

// clang-format off
const UnpackEntry kUnpackEntries[] = {
    {F::Mono10p, Packing::P10, F::Mono10, true},
    {F::Mono10Packed, Packing::Packed10, F::Mono10, true},
    {F::Mono12p, Packing::P12, F::Mono12, true},
    {F::Mono12Packed, Packing::Packed12, F::Mono12, true},
    {F::BayerRG10p, Packing::P10, F::BayerRG10, false},
    {F::BayerRG10Packed, Packing::Packed10, F::BayerRG10, false},
    {F::BayerRG12p, Packing::P12, F::BayerRG12, false},
    {F::BayerRG12Packed, Packing::Packed12, F::BayerRG12, false},
    {F::Polarized00Mono10p, Packing::P10, F::Polarized00Mono10, true},
    {F::Polarized01Mono10p, Packing::P10, F::Polarized01Mono10, true},
    {F::Polarized10Mono10p, Packing::P10, F::Polarized10Mono10, true},
    {F::Polarized11Mono10p, Packing::P10, F::Polarized11Mono10, true},
    {F::Polarized00Mono10Packed, Packing::Packed10, F::Polarized00Mono10, true},
    {F::Polarized01Mono10Packed, Packing::Packed10, F::Polarized01Mono10, true},
    {F::Polarized10Mono10Packed, Packing::Packed10, F::Polarized10Mono10, true},
    {F::Polarized11Mono10Packed, Packing::Packed10, F::Polarized11Mono10, true},
    {F::Polarized00Mono12p, Packing::P12, F::Polarized00Mono12, true},
    {F::Polarized01Mono12p, Packing::P12, F::Polarized01Mono12, true},
    {F::Polarized10Mono12p, Packing::P12, F::Polarized10Mono12, true},
    {F::Polarized11Mono12p, Packing::P12, F::Polarized11Mono12, true},
    {F::Polarized00Mono12Packed, Packing::Packed12, F::Polarized00Mono12, true},
    {F::Polarized01Mono12Packed, Packing::Packed12, F::Polarized01Mono12, true},
    {F::Polarized10Mono12Packed, Packing::Packed12, F::Polarized10Mono12, true},
    {F::Polarized11Mono12Packed, Packing::Packed12, F::Polarized11Mono12, true},
    {F::Polarized00BayerRG10p, Packing::P10, F::Polarized00BayerRG10, true},
    {F::Polarized01BayerGR10p, Packing::P10, F::Polarized01BayerGR10, true},
    {F::Polarized10BayerGB10p, Packing::P10, F::Polarized10BayerGB10, true},
    {F::Polarized11BayerBG10p, Packing::P10, F::Polarized11BayerBG10, true},
    {F::Polarized00BayerRG10Packed, Packing::Packed10, F::Polarized00BayerRG10, true},
    {F::Polarized01BayerGR10Packed, Packing::Packed10, F::Polarized01BayerGR10, true},
    {F::Polarized10BayerGB10Packed, Packing::Packed10, F::Polarized10BayerGB10, true},
    {F::Polarized11BayerBG10Packed, Packing::Packed10, F::Polarized11BayerBG10, true},
    {F::Polarized00BayerRG12p, Packing::P12, F::Polarized00BayerRG12, true},
    {F::Polarized01BayerGR12p, Packing::P12, F::Polarized01BayerGR12, true},
    {F::Polarized10BayerGB12p, Packing::P12, F::Polarized10BayerGB12, true},
    {F::Polarized11BayerBG12p, Packing::P12, F::Polarized11BayerBG12, true},
    {F::Polarized00BayerRG12Packed, Packing::Packed12, F::Polarized00BayerRG12, true},
    {F::Polarized01BayerGR12Packed, Packing::Packed12, F::Polarized01BayerGR12, true},
    {F::Polarized10BayerGB12Packed, Packing::Packed12, F::Polarized10BayerGB12, true},
    {F::Polarized11BayerBG12Packed, Packing::Packed12, F::Polarized11BayerBG12, true},
};
// clang-format on

// Demosaicing pairs of the lookup.
const std::pair<F, F> kDemosaicPairs[] = {
    {F::BayerGR8, F::RGB8},         {F::BayerRG8, F::RGB8},         {F::BayerGB8, F::RGB8},
    {F::BayerBG8, F::RGB8},         {F::BayerRG10p, F::RGB10},      {F::BayerRG10Packed, F::RGB10},
    {F::BayerRG12p, F::RGB12},      {F::BayerRG12Packed, F::RGB12},
};

// Gives the demosaicer classes one common function signature, so the factory can store them as
// plain function pointers in one map type.
template <typename C> IConverter* MakeDemosaicer(DemosaicingAlgorithm algorithm) { return new C(algorithm); }
} // namespace

UnpackerFactory::UnpackerFactory()
{
    // Takes each row whatever its inLookup flag, so a packed BayerRG source can still be unpacked
    // by calling this factory directly.
    for (const UnpackEntry& entry : kUnpackEntries)
    {
        const F output = entry.output;
        std::function<IConverter*()> creator;
        // There is no default: a new Packing value without a case would store an empty function,
        // and the failure would show only when Create calls it, as std::bad_function_call.
        switch (entry.packing)
        {
        // The output format is captured by value because the creator runs after this loop has
        // ended. It also lets one class serve several formats: Unpack10p is labelled Mono10 for
        // Mono10p and BayerRG10 for BayerRG10p.
        case Packing::P10: creator = [output]() -> IConverter* { return new Unpack10p(output); }; break;
        case Packing::Packed10: creator = [output]() -> IConverter* { return new Unpack10Packed(output); }; break;
        case Packing::P12: creator = [output]() -> IConverter* { return new Unpack12p(output); }; break;
        case Packing::Packed12: creator = [output]() -> IConverter* { return new Unpack12Packed(output); }; break;
        }
        m_creators.emplace(entry.source, std::move(creator));
    }
}

IConverter* UnpackerFactory::Create(PfncFormat source)
{
    const auto it = m_creators.find(source);
    if (it == m_creators.end())
        CONVERSION_THROW("Unpacker for the specified source format not found.");
    return it->second();
}

DemosaicerFactory::DemosaicerFactory()
{
    m_direct.emplace(F::BayerGR8, &MakeDemosaicer<DemosaicGR8>);
    m_direct.emplace(F::BayerRG8, &MakeDemosaicer<DemosaicRG8>);
    m_direct.emplace(F::BayerGB8, &MakeDemosaicer<DemosaicGB8>);
    m_direct.emplace(F::BayerBG8, &MakeDemosaicer<DemosaicBG8>);
    m_direct.emplace(F::BayerRG10, &MakeDemosaicer<DemosaicRG10>);
    m_direct.emplace(F::BayerRG12, &MakeDemosaicer<DemosaicRG12>);
    m_unpackFirst.emplace(F::BayerRG10p, &MakeDemosaicer<DemosaicRG10p>);
    m_unpackFirst.emplace(F::BayerRG10Packed, &MakeDemosaicer<DemosaicRG10Packed>);
    m_unpackFirst.emplace(F::BayerRG12p, &MakeDemosaicer<DemosaicRG12p>);
    m_unpackFirst.emplace(F::BayerRG12Packed, &MakeDemosaicer<DemosaicRG12Packed>);
}

// The two maps share no source, so the order of the searches does not affect the result. BayerRG10
// gets a class that demosaics the bytes directly, BayerRG10p one that unpacks into a temporary
// image first.
IConverter* DemosaicerFactory::Create(PfncFormat source, DemosaicingAlgorithm algorithm)
{
    auto it = m_direct.find(source);
    if (it != m_direct.end())
        return it->second(algorithm);
    it = m_unpackFirst.find(source);
    if (it != m_unpackFirst.end())
        return it->second(algorithm);
    CONVERSION_THROW("Demosaicer for the specified source format not found.");
}

FormatConversionLookup::FormatConversionLookup(IDemosaicerFactory& demosaicer, IUnpackerFactory& unpacker)
    : m_demosaicer(demosaicer), m_unpacker(unpacker)
{
    for (const UnpackEntry& entry : kUnpackEntries)
    {
        if (!entry.inLookup)
            continue;
        // Only the source is handed on and the factory picks the output itself, so the destination
        // used as key here must match what the factory builds. The lambda holds this, so the
        // lookup must stay at the address where it was constructed.
        m_unpacking[entry.source].emplace(entry.output,
                                          [this](PfncFormat source) { return m_unpacker.Create(source); });
    }
    // BayerRG10 and BayerRG12 are not among the pairs, so the lookup refuses them as sources
    // although DemosaicerFactory has entries for them.
    for (const auto& pair : kDemosaicPairs)
        m_demosaicing[pair.first].emplace(pair.second, [this](PfncFormat source, DemosaicingAlgorithm algorithm) {
            return m_demosaicer.Create(source, algorithm);
        });
}

IConverter* FormatConversionLookup::CreateConverter(PfncFormat source, PfncFormat destination,
                                                    DemosaicingAlgorithm algorithm)
{
    // The algorithm plays no part on this path. A source found here does not fall through to
    // demosaicing: Mono10p to RGB8 throws for its destination.
    const auto unpack = m_unpacking.find(source);
    if (unpack != m_unpacking.end())
    {
        const auto creator = unpack->second.find(destination);
        if (creator == unpack->second.end())
            CONVERSION_THROW("Conversion for the specified destination format not found.");
        return creator->second(source);
    }
    const auto demosaic = m_demosaicing.find(source);
    if (demosaic != m_demosaicing.end())
    {
        const auto creator = demosaic->second.find(destination);
        if (creator == demosaic->second.end())
            CONVERSION_THROW("Conversion for the specified destination format not found.");
        return creator->second(source, algorithm);
    }
    CONVERSION_THROW("Conversion for the specified source format not found.");
}

} // namespace Kelva
