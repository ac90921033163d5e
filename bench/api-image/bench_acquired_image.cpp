// Clone, conversion, polarization and a plain query of an acquired image, per call, at a small
// size (where a per-call cost shows most) and a larger one. The buffer queries are answered from
// memory by a stand-in of the producer, so nothing but the camera API's own work is measured.
#include "Image.h"
#include "Polarization.h"
#include "TLBuffer.h"
#include "TLWrapper.h"

#include "GenTL.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#if __has_include("AcquisitionMemory.h")
#include "AcquisitionMemory.h"
#define KELVA_BENCH_MEMORY() Kelva::AcquisitionMemory::Begin()
#else
#include <shared_mutex>
#define KELVA_BENCH_MEMORY() std::make_shared<std::shared_mutex>()
#endif
#include <vector>

namespace
{

using namespace Kelva;

// One delivered buffer: its bytes and the answers to its queries.
class OneBuffer : public TLWrapper
{
public:
    OneBuffer(size_t width, size_t height, PfncFormat format)
        : m_width(width), m_height(height), m_format(format), m_bytes(width * height)
    {
        for (size_t i = 0; i < m_bytes.size(); ++i)
            m_bytes[i] = static_cast<uint8_t>(i * 7);
    }
    void DSGetBufferInfoValue(void*, void*, int32_t command, int32_t, const char*, void* out,
                              size_t size) const override
    {
        uint64_t value = 0;
        void* pointer = nullptr;
        switch (command)
        {
        case GenTL::BUFFER_INFO_BASE:
            pointer = const_cast<uint8_t*>(m_bytes.data());
            std::memcpy(out, &pointer, sizeof pointer);
            return;
        case GenTL::BUFFER_INFO_WIDTH:
            value = m_width;
            break;
        case GenTL::BUFFER_INFO_HEIGHT:
            value = m_height;
            break;
        case GenTL::BUFFER_INFO_PIXELFORMAT:
            value = static_cast<uint64_t>(m_format);
            break;
        case GenTL::BUFFER_INFO_SIZE:
        case GenTL::BUFFER_INFO_SIZE_FILLED:
        case GenTL::BUFFER_INFO_DATA_SIZE:
            value = m_bytes.size();
            break;
        case GenTL::BUFFER_INFO_FRAMEID:
            value = 7;
            break;
        default:
            value = 0;
        }
        std::memset(out, 0, size);
        std::memcpy(out, &value, std::min(size, sizeof value));
    }
    void DSQueueBuffer(void*, void*) const override {}

private:
    size_t m_width, m_height;
    PfncFormat m_format;
    std::vector<uint8_t> m_bytes;
};

struct Acquired
{
    Acquired(size_t side, PfncFormat format) : producer(side, side, format)
    {
        void* const buffer = reinterpret_cast<void*>(0xB0);
        void* const stream = reinterpret_cast<void*>(0x50);
        image.reset(
            new Image(std::unique_ptr<TLBuffer>(new TLBuffer(producer, buffer, stream, KELVA_BENCH_MEMORY())),
                      GENICAM_NAMESPACE::CLog::GetLogger("KELVA_API")));
    }
    OneBuffer producer;
    std::unique_ptr<Image> image;
};

using Call = void (*)(Image*);

struct Case
{
    const char* name;
    size_t side;
    PfncFormat format;
    Call call;
};

const Case kCases[] = {
    {"Clone/64", 64, PfncFormat::Mono8, [](Image* image) { image->Clone()->Dispose(); }},
    {"Clone/640", 640, PfncFormat::Mono8, [](Image* image) { image->Clone()->Dispose(); }},
    {"ConvertBayer/64", 64, PfncFormat::BayerRG8,
     [](Image* image) { image->Convert(PfncFormat::RGB8)->Dispose(); }},
    {"ConvertBayer/640", 640, PfncFormat::BayerRG8,
     [](Image* image) { image->Convert(PfncFormat::RGB8)->Dispose(); }},
    {"PolarComponent/64", 64, PfncFormat::Polarized00Mono8,
     [](Image* image)
     { ExtractPolarComponent(image, PolarComponent::P90, PolarDemosaicingAlgorithm::None)->Dispose(); }},
    {"PolarComponent/640", 640, PfncFormat::Polarized00Mono8,
     [](Image* image)
     { ExtractPolarComponent(image, PolarComponent::P90, PolarDemosaicingAlgorithm::None)->Dispose(); }},
    {"Width", 64, PfncFormat::Mono8, [](Image* image) { benchmark::DoNotOptimize(image->GetWidth()); }},
};

void Run(benchmark::State& state, const Case& c)
{
    Acquired acquired(c.side, c.format);
    for (auto _ : state)
        c.call(acquired.image.get());
}

// A fixed number of calls, for an instruction count (callgrind: --toggle-collect=RepeatCalls).
extern "C" __attribute__((noinline)) void RepeatCalls(const Case& c, Image* image, long count)
{
    for (long i = 0; i < count; ++i)
        c.call(image);
}

} // namespace

// KELVA_BENCH_REPEAT=N with a case name as the only argument: one call to warm up, then N calls
// inside RepeatCalls, and no timing. Otherwise the Google Benchmark run of every case.
int main(int argc, char** argv)
{
    if (const char* repeat = std::getenv("KELVA_BENCH_REPEAT"))
    {
        for (const Case& c : kCases)
        {
            if (argc < 2 || std::strcmp(argv[1], c.name) != 0)
                continue;
            Acquired acquired(c.side, c.format);
            c.call(acquired.image.get());
            RepeatCalls(c, acquired.image.get(), std::atol(repeat));
            return 0;
        }
        std::fprintf(stderr, "no such case\n");
        return 2;
    }
    for (const Case& c : kCases)
        benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& state) { Run(state, c); });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
