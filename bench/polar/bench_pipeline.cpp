// The mono polarization pipeline on a 2448 x 2048 Pattern00 frame: demosaic (each method),
// then S0, S1, S2, DoLP and AoLP; against a plain OpenCV baseline written the common way:
// two Bayer cvtColor passes give the four angles (the second on the frame shifted by one
// column), then per-pixel cv::Mat arithmetic.
//
// --keep_heap makes the C allocator keep freed memory instead of returning it to the system,
// so that the frame-sized temporaries of both sides stop paying first-touch page faults on
// every iteration (very costly on virtual machines); run with and without it.
//
// --opencv_threads=N sets OpenCV's parallel loop to N threads for both sides (the library's
// own Stokes fan-out still starts its two workers); useful on a busy machine.
//
// Before timing, the bilinear results are compared with the baseline's on the shared interior.
// The frame's samples are multiples of 4 there, so that the baseline's rounded means and the
// library's truncated ones are the same numbers and only float arithmetic can differ.
#include "pfa/polaranalysis.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr int kWidth = 2448, kHeight = 2048;

cv::Mat testFrame()
{
    cv::Mat raw(kHeight, kWidth, CV_8UC1);
    cv::randu(raw, 0, 64);
    return raw * 4;
}

struct Products
{
    cv::Mat s0, s1, s2, dolp, aolp;
};

// Pattern00: TL 90, TR 45, BL 135, BR 0 degrees.
void baseline(const cv::Mat& raw, Products& out)
{
    cv::Mat pass1, pass2;
    // As a Bayer mosaic with "red" at TL: red = 90 deg, blue = 0 deg.
    cv::cvtColor(raw, pass1, cv::COLOR_BayerBG2RGB);
    // Shifted one column: "red" = original TR (45 deg), "blue" = original BL (135 deg).
    cv::cvtColor(raw.colRange(1, raw.cols - 1), pass2, cv::COLOR_BayerBG2RGB);
    cv::Mat c1[3], c2[3];
    cv::split(pass1, c1);
    cv::split(pass2, c2);
    // Align both passes on original columns 1 .. cols - 2.
    const cv::Range cols1(1, raw.cols - 1), cols2(0, raw.cols - 2);
    cv::Mat i0, i45, i90, i135;
    c1[2].colRange(cols1).convertTo(i0, CV_32F);
    c1[0].colRange(cols1).convertTo(i90, CV_32F);
    c2[0].colRange(cols2).convertTo(i45, CV_32F);
    c2[2].colRange(cols2).convertTo(i135, CV_32F);
    out.s0 = (i0 + i45 + i90 + i135) * 0.5;
    out.s1 = i0 - i90;
    out.s2 = i45 - i135;
    cv::Mat magnitude;
    cv::magnitude(out.s1, out.s2, magnitude);
    cv::divide(magnitude, out.s0, out.dolp);
    cv::phase(out.s1, out.s2, out.aolp, true);
    out.aolp *= 0.5;
}

void library(const cv::Mat& raw, pfa::Demosaicing::Algorithm algorithm, Products& out)
{
    pfa::PolarizationComponents components;
    pfa::mono::demosaic(raw, algorithm, pfa::PolarizationArray::Pattern00, components);
    pfa::StokesVector stokes;
    pfa::computeStokesVector(components, stokes);
    pfa::computeLinearPolarizationMatrices(stokes, 255, &out.dolp, &out.aolp, nullptr);
    out.s0 = stokes.s0;
    out.s1 = stokes.s1;
    out.s2 = stokes.s2;
}

// Library bilinear output (i, j) is centred on raw (i + 1, j + 1); the baseline's (y, x) on
// raw (y, x + 1). Compare away from the borders, where OpenCV extrapolates.
bool verifyBilinear()
{
    const cv::Mat raw = testFrame();
    Products ours, theirs;
    library(raw, pfa::Demosaicing::Bilinear, ours);
    baseline(raw, theirs);
    const cv::Rect inner(2, 2, kWidth - 3 - 4, kHeight - 3 - 4);
    const cv::Rect innerBaseline(inner.x, inner.y + 1, inner.width, inner.height);
    bool ok = true;
    auto compare = [&](const char* name, const cv::Mat& a, const cv::Mat& b, double tolerance)
    {
        const double diff = cv::norm(a(inner), b(innerBaseline), cv::NORM_INF);
        std::printf("  %-5s max |library - baseline| = %g (tolerance %g)\n", name, diff, tolerance);
        ok = ok && diff <= tolerance;
    };
    std::printf("Bilinear results against the OpenCV baseline:\n");
    compare("S0", ours.s0, theirs.s0, 1e-4);
    compare("S1", ours.s1, theirs.s1, 1e-4);
    compare("S2", ours.s2, theirs.s2, 1e-4);
    compare("DoLP", ours.dolp, theirs.dolp, 1e-5);
    // Both use OpenCV's fast arctangent; away from the 0/180 wrap they agree closely.
    cv::Mat wrapped = cv::abs(ours.aolp(inner) - theirs.aolp(innerBaseline));
    cv::Mat folded = cv::min(wrapped, 180.0 - wrapped);
    double aolpDiff = 0;
    cv::minMaxLoc(folded, nullptr, &aolpDiff);
    std::printf("  AoLP  max |library - baseline| = %g deg (mod 180, tolerance 1e-3)\n", aolpDiff);
    ok = ok && aolpDiff <= 1e-3;
    std::printf("  => %s\n\n", ok ? "equal within float tolerance" : "MISMATCH");
    return ok;
}

// CPU time of the whole process (every thread), so that work spread over cores can be
// compared with work done on one.
double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

void reportProcessCpu(benchmark::State& state, double startMs)
{
    state.counters["all_threads_cpu_ms"] =
        benchmark::Counter((processCpuMs() - startMs) / static_cast<double>(state.iterations()));
}

void pipeline(benchmark::State& state)
{
    const cv::Mat raw = testFrame();
    const auto algorithm = static_cast<pfa::Demosaicing::Algorithm>(state.range(0));
    Products out;
    const double startMs = processCpuMs();
    for (auto _ : state)
    {
        library(raw, algorithm, out);
        benchmark::DoNotOptimize(out.aolp.data);
    }
    reportProcessCpu(state, startMs);
    static const char* names[] = {"None", "NearestNeighbour", "Bilinear", "WeightedBilinear"};
    state.SetLabel(names[state.range(0)]);
}

void opencvBaseline(benchmark::State& state)
{
    const cv::Mat raw = testFrame();
    Products out;
    const double startMs = processCpuMs();
    for (auto _ : state)
    {
        baseline(raw, out);
        benchmark::DoNotOptimize(out.aolp.data);
    }
    reportProcessCpu(state, startMs);
}

} // namespace

BENCHMARK(pipeline)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(opencvBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    for (int i = 1; i < argc;)
    {
        if (std::strcmp(argv[i], "--keep_heap") == 0)
        {
            mallopt(M_MMAP_THRESHOLD, 1 << 30);
            mallopt(M_TRIM_THRESHOLD, 1 << 30);
            std::printf("allocator keeps freed memory (--keep_heap)\n");
        }
        else if (std::strncmp(argv[i], "--opencv_threads=", 17) == 0)
        {
            cv::setNumThreads(std::atoi(argv[i] + 17));
            std::printf("OpenCV threads: %d\n", cv::getNumThreads());
        }
        else
        {
            ++i;
            continue;
        }
        for (int j = i; j + 1 < argc; ++j)
            argv[j] = argv[j + 1];
        --argc;
    }
    const bool equal = verifyBilinear();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return equal ? 0 : 1;
}
