// The camera API's image-processing front at full sensor size (2448 x 2048), each path against
// a plain OpenCV baseline in the same run:
//   - Convert of a Mono12p image to Mono12 (free image in, free image out, through the
//     conversion table and the pixel library); baseline: the 12p bit layout taken apart with
//     OpenCV matrix operations;
//   - Convert of a BayerRG8 image to RGB8; baseline: cv::cvtColor into a new matrix;
//   - the polarization pipeline through the camera API: a Polarized00Mono8 frame to its four
//     components, the three Stokes images, DoLP, AoLP and intensity, every result a new image
//     that is then disposed; besides it the same work on the polarization library's matrices
//     (no image copies) and the OpenCV baseline (two Bayer passes and matrix arithmetic);
//   - the colour polarization front (twelve components of a Polarized BayerRG8 frame) through
//     the API and on the library's matrices.
// --keep_heap makes the C allocator keep freed memory instead of returning it to the system, so
// that frame-sized results and temporaries stop paying first-touch page faults on every call
// (very costly on virtual machines); run with and without it.
//
// Time is wall time; CPU is the whole process's CPU time (every thread), so work spread over
// cores compares with work done on one. A ratio table to the baseline of each group follows.
#include "FImage.h"
#include "ImagingServices.h"
#include "Polarization.h"

#include "pfa/polaranalysis.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

constexpr int kWidth = 2448, kHeight = 2048;

struct Disposer
{
    void operator()(Kelva::IImage* image) const { image->Dispose(); }
};
using ImagePtr = std::unique_ptr<Kelva::IImage, Disposer>;

std::vector<uint8_t> RandomBytes(size_t count)
{
    cv::Mat bytes(1, static_cast<int>(count), CV_8UC1);
    cv::randu(bytes, 0, 256);
    return std::vector<uint8_t>(bytes.data, bytes.data + count);
}

// --- Convert Mono12p -> Mono12 ---

void ApiConvertMono12p(benchmark::State& state)
{
    const auto packed = RandomBytes(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
    Kelva::FImage image(const_cast<uint8_t*>(packed.data()), kWidth, kHeight, PfncFormat::Mono12p);
    for (auto _ : state)
    {
        ImagePtr converted(image.Convert(PfncFormat::Mono12));
        benchmark::DoNotOptimize(converted->GetData());
    }
}

// Mono12p: pixel pairs in three bytes, LSB first: p0 = b0 | (b1 & 0x0F) << 8,
// p1 = b1 >> 4 | b2 << 4. Written with matrix operations only.
void OpenCvUnpack12p(const cv::Mat& bytes, cv::Mat& out)
{
    const cv::Mat triples = bytes.reshape(3, 1); // one 3-channel element per pixel pair
    cv::Mat b[3], low, high, p0, p1;
    cv::split(triples, b);
    b[0].convertTo(p0, CV_16U);
    b[2].convertTo(p1, CV_16U, 16.0);
    cv::bitwise_and(b[1], cv::Scalar(0x0F), low);
    cv::bitwise_and(b[1], cv::Scalar(0xF0), high);
    low.convertTo(low, CV_16U, 256.0);
    high.convertTo(high, CV_16U, 1.0 / 16.0);
    cv::add(p0, low, p0);
    cv::add(p1, high, p1);
    const cv::Mat pair[] = {p0, p1};
    cv::merge(pair, 2, out); // interleaved: pixel order
}

void OpenCvUnpackMono12p(benchmark::State& state)
{
    const auto packed = RandomBytes(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
    const cv::Mat bytes(1, static_cast<int>(packed.size()), CV_8UC1, const_cast<uint8_t*>(packed.data()));
    for (auto _ : state)
    {
        cv::Mat out;
        OpenCvUnpack12p(bytes, out);
        benchmark::DoNotOptimize(out.data);
    }
}

// --- Convert BayerRG8 -> RGB8 ---

void ApiConvertBayerRG8(benchmark::State& state)
{
    const auto raw = RandomBytes(static_cast<size_t>(kWidth) * kHeight);
    Kelva::FImage image(const_cast<uint8_t*>(raw.data()), kWidth, kHeight, PfncFormat::BayerRG8);
    for (auto _ : state)
    {
        ImagePtr converted(image.Convert(PfncFormat::RGB8));
        benchmark::DoNotOptimize(converted->GetData());
    }
}

void OpenCvDemosaicBayerRG8(benchmark::State& state)
{
    const auto bytes = RandomBytes(static_cast<size_t>(kWidth) * kHeight);
    const cv::Mat raw(kHeight, kWidth, CV_8UC1, const_cast<uint8_t*>(bytes.data()));
    for (auto _ : state)
    {
        cv::Mat rgb;
        cv::cvtColor(raw, rgb, cv::COLOR_BayerBG2RGB); // OpenCV names RG one cell further in
        benchmark::DoNotOptimize(rgb.data);
    }
}

// --- Polarization pipeline ---

cv::Mat PolarFrame()
{
    cv::Mat raw(kHeight, kWidth, CV_8UC1);
    cv::randu(raw, 0, 256);
    return raw;
}

void ApiPolarPipeline(benchmark::State& state)
{
    const cv::Mat raw = PolarFrame();
    Kelva::FImage image(raw.data, kWidth, kHeight, PfncFormat::Polarized00Mono8);
    const auto algorithm = static_cast<Kelva::PolarDemosaicingAlgorithm>(state.range(0));
    for (auto _ : state)
    {
        Kelva::PolarComponents components = Kelva::ExtractAllPolarComponents(&image, algorithm);
        Kelva::StokesVectors stokes = Kelva::ComputeAllStokes(components);
        ImagePtr dolp(Kelva::ComputeDoLP(stokes));
        ImagePtr aolp(Kelva::ComputeAoLP(stokes));
        ImagePtr intensity(Kelva::ComputeIntensity(stokes, image.GetPixelFormat()));
        benchmark::DoNotOptimize(aolp->GetData());
        for (Kelva::IImage* i : {components.P0, components.P45, components.P90, components.P135, stokes.S0,
                                 stokes.S1, stokes.S2})
            i->Dispose();
    }
}

void LibraryPolarPipeline(benchmark::State& state)
{
    const cv::Mat raw = PolarFrame();
    const auto algorithm = static_cast<pfa::Demosaicing::Algorithm>(state.range(0));
    for (auto _ : state)
    {
        pfa::PolarizationComponents components;
        pfa::StokesVector stokes;
        cv::Mat dolp, aolp, intensity;
        pfa::mono::demosaic(raw, algorithm, pfa::PolarizationArray::Pattern00, components);
        pfa::computeStokesVector(components, stokes);
        pfa::computeLinearPolarizationMatrices(stokes, 255, &dolp, &aolp, &intensity);
        benchmark::DoNotOptimize(aolp.data);
    }
}

// The colour polarization front: a Polarized00BayerRG8 frame to its twelve components (three
// colours, four angles), through the API (results written into new images) and on the
// library's matrices.
void ApiPolarColour(benchmark::State& state)
{
    const cv::Mat raw = PolarFrame();
    Kelva::FImage image(raw.data, kWidth, kHeight, PfncFormat::Polarized00BayerRG8);
    const auto algorithm = static_cast<Kelva::PolarDemosaicingAlgorithm>(state.range(0));
    for (auto _ : state)
    {
        Kelva::PolarComponentsColor colour = Kelva::ExtractAllPolarComponentsColor(&image, algorithm);
        benchmark::DoNotOptimize(colour.BlueComponents.P135->GetData());
        for (const Kelva::PolarComponents* c : {&colour.RedComponents, &colour.GreenComponents, &colour.BlueComponents})
            for (Kelva::IImage* i : {c->P0, c->P45, c->P90, c->P135})
                i->Dispose();
    }
}

void LibraryPolarColour(benchmark::State& state)
{
    const cv::Mat raw = PolarFrame();
    const auto algorithm = static_cast<pfa::Demosaicing::Algorithm>(state.range(0));
    for (auto _ : state)
    {
        pfa::PolarizationComponents red, green, blue;
        pfa::color::demosaic(raw, algorithm, pfa::BayerArray::RG, pfa::PolarizationArray::Pattern00, red, green,
                             blue);
        benchmark::DoNotOptimize(blue.i135.data);
    }
}

// Pattern00 (TL 90, TR 45, BL 135, BR 0) read as a Bayer mosaic twice: "red" at TL, then shifted
// by one column; four angle images per pixel, then matrix arithmetic.
void OpenCvPolarPipeline(benchmark::State& state)
{
    const cv::Mat raw = PolarFrame();
    for (auto _ : state)
    {
        cv::Mat pass1, pass2, c1[3], c2[3], i0, i45, i90, i135, s0, s1, s2, magnitude, dolp, aolp, intensity;
        cv::cvtColor(raw, pass1, cv::COLOR_BayerBG2RGB);
        cv::cvtColor(raw.colRange(1, raw.cols - 1), pass2, cv::COLOR_BayerBG2RGB);
        cv::split(pass1, c1);
        cv::split(pass2, c2);
        const cv::Range cols1(1, raw.cols - 1), cols2(0, raw.cols - 2);
        c1[2].colRange(cols1).convertTo(i0, CV_32F);
        c1[0].colRange(cols1).convertTo(i90, CV_32F);
        c2[0].colRange(cols2).convertTo(i45, CV_32F);
        c2[2].colRange(cols2).convertTo(i135, CV_32F);
        cv::add(i0, i45, s0);
        cv::add(s0, i90, s0);
        cv::add(s0, i135, s0);
        s0.convertTo(s0, -1, 0.5);
        cv::subtract(i0, i90, s1);
        cv::subtract(i45, i135, s2);
        cv::magnitude(s1, s2, magnitude);
        cv::divide(magnitude, s0, dolp);
        cv::phase(s1, s2, aolp, true);
        aolp.convertTo(aolp, -1, 0.5);
        intensity = s0 / 255.0;
        benchmark::DoNotOptimize(aolp.data);
    }
}

// Both sides of each conversion compute the same pixels.
bool VerifyConversions()
{
    const auto packed = RandomBytes(static_cast<size_t>(kWidth) * 8 * 3 / 2);
    Kelva::FImage packedImage(const_cast<uint8_t*>(packed.data()), kWidth, 8, PfncFormat::Mono12p);
    ImagePtr unpacked(packedImage.Convert(PfncFormat::Mono12));
    cv::Mat reference;
    OpenCvUnpack12p(cv::Mat(1, static_cast<int>(packed.size()), CV_8UC1, const_cast<uint8_t*>(packed.data())),
                    reference);
    const bool unpackEqual =
        std::memcmp(reference.data, unpacked->GetData(), unpacked->GetPayloadSize()) == 0 &&
        reference.total() * reference.elemSize() == unpacked->GetPayloadSize();

    const auto bayer = RandomBytes(static_cast<size_t>(kWidth) * 8);
    Kelva::FImage bayerImage(const_cast<uint8_t*>(bayer.data()), kWidth, 8, PfncFormat::BayerRG8);
    ImagePtr rgb(bayerImage.Convert(PfncFormat::RGB8));
    cv::Mat expected;
    cv::cvtColor(cv::Mat(8, kWidth, CV_8UC1, const_cast<uint8_t*>(bayer.data())), expected, cv::COLOR_BayerBG2RGB);
    const bool demosaicEqual = std::memcmp(expected.data, rgb->GetData(), rgb->GetPayloadSize()) == 0;
    std::printf("Mono12p unpacking equal to the baseline: %s; BayerRG8 demosaicing equal: %s\n\n",
                unpackEqual ? "yes" : "NO", demosaicEqual ? "yes" : "NO");
    return unpackEqual && demosaicEqual;
}

const char* const kAlgorithmNames[] = {"None", "NearestNeighbour", "Bilinear", "WeightedBilinear"};

// The console report, then each figure over the baseline of its group.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            const std::string name =
                run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration && medians.count(name) == 0)
            {
                if (!wall.count(name))
                    order.push_back(name);
                wall[name] = run.GetAdjustedRealTime();
                cpu[name] = run.GetAdjustedCPUTime();
            }
            if (median)
            {
                if (!wall.count(name))
                    order.push_back(name);
                medians.insert(name);
                wall[name] = run.GetAdjustedRealTime();
                cpu[name] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios()
    {
        std::printf("\nAgainst the OpenCV baseline of the same group (the colour front: against the library\n"
                    "alone), same run (lower is faster; medians with --benchmark_repetitions):\n");
        std::printf("  %-28s %10s %10s %8s %8s\n", "benchmark", "wall ms", "cpu ms", "wall x", "cpu x");
        for (const std::string& name : order)
        {
            // The colour front has no OpenCV baseline: the API against the library alone.
            const std::string base = name.rfind("ApiConvertMono12p", 0) == 0    ? "OpenCvUnpackMono12p"
                                     : name.rfind("ApiConvertBayerRG8", 0) == 0 ? "OpenCvDemosaicBayerRG8"
                                     : name.rfind("OpenCv", 0) == 0             ? name
                                     : name.rfind("LibraryPolarColour", 0) == 0 ? name
                                     : name.rfind("ApiPolarColour", 0) == 0     ? "Library" + name.substr(3)
                                                                                : "OpenCvPolarPipeline";
            if (!wall.count(base))
                continue;
            std::string label = name;
            const auto slash = name.find('/');
            if (slash != std::string::npos)
                label = name.substr(0, slash) + "/" + kAlgorithmNames[std::stoi(name.substr(slash + 1))];
            std::printf("  %-28s %10.2f %10.2f %8.2f %8.2f\n", label.c_str(), wall[name], cpu[name],
                        wall[name] / wall[base], cpu[name] / cpu[base]);
        }
    }

private:
    std::vector<std::string> order;
    std::map<std::string, double> wall, cpu;
    std::set<std::string> medians;
};

} // namespace

BENCHMARK(OpenCvUnpackMono12p)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(ApiConvertMono12p)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(OpenCvDemosaicBayerRG8)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(ApiConvertBayerRG8)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(OpenCvPolarPipeline)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(LibraryPolarPipeline)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(ApiPolarPipeline)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(LibraryPolarColour)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(ApiPolarColour)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--keep_heap") == 0)
        {
            mallopt(M_MMAP_THRESHOLD, 1 << 30);
            mallopt(M_TRIM_THRESHOLD, 1 << 30);
            std::printf("allocator keeps freed memory (--keep_heap)\n");
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            break;
        }
    Kelva::RegisterImagingServices();
    const bool equal = VerifyConversions();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return equal ? 0 : 1;
}
