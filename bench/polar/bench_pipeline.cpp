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
// Each side runs twice: with fresh outputs on every call (what a caller that keeps nothing pays,
// page faults included) and with every output and temporary kept across iterations (the
// pipeline's own cost, steady on a busy machine). At the end every figure is also given as a
// ratio to the baseline of the same mode measured in the same run; with
// --benchmark_repetitions=N the medians are used. The paired rounds, run first, alternate the two
// sides within each round, which keeps the ratio steady on a busy machine.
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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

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

// The baseline's temporaries; kept across calls in the reused mode.
struct BaselineScratch
{
    cv::Mat pass1, pass2, c1[3], c2[3], i0, i45, i90, i135, magnitude;
};

// Pattern00: TL 90, TR 45, BL 135, BR 0 degrees.
void baseline(const cv::Mat& raw, BaselineScratch& t, Products& out)
{
    // As a Bayer mosaic with "red" at TL: red = 90 deg, blue = 0 deg.
    cv::cvtColor(raw, t.pass1, cv::COLOR_BayerBG2RGB);
    // Shifted one column: "red" = original TR (45 deg), "blue" = original BL (135 deg).
    cv::cvtColor(raw.colRange(1, raw.cols - 1), t.pass2, cv::COLOR_BayerBG2RGB);
    cv::split(t.pass1, t.c1);
    cv::split(t.pass2, t.c2);
    // Align both passes on original columns 1 .. cols - 2.
    const cv::Range cols1(1, raw.cols - 1), cols2(0, raw.cols - 2);
    t.c1[2].colRange(cols1).convertTo(t.i0, CV_32F);
    t.c1[0].colRange(cols1).convertTo(t.i90, CV_32F);
    t.c2[0].colRange(cols2).convertTo(t.i45, CV_32F);
    t.c2[2].colRange(cols2).convertTo(t.i135, CV_32F);
    cv::add(t.i0, t.i45, out.s0);
    cv::add(out.s0, t.i90, out.s0);
    cv::add(out.s0, t.i135, out.s0);
    out.s0.convertTo(out.s0, -1, 0.5);
    cv::subtract(t.i0, t.i90, out.s1);
    cv::subtract(t.i45, t.i135, out.s2);
    cv::magnitude(out.s1, out.s2, t.magnitude);
    cv::divide(t.magnitude, out.s0, out.dolp);
    cv::phase(out.s1, out.s2, out.aolp, true);
    out.aolp.convertTo(out.aolp, -1, 0.5);
}

void baseline(const cv::Mat& raw, Products& out)
{
    BaselineScratch fresh;
    baseline(raw, fresh, out);
}

// The library's intermediate images; kept across calls in the reused mode.
struct LibraryScratch
{
    pfa::PolarizationComponents components;
    pfa::StokesVector stokes;
};

void library(const cv::Mat& raw, pfa::Demosaicing::Algorithm algorithm, LibraryScratch& t, Products& out)
{
    pfa::mono::demosaic(raw, algorithm, pfa::PolarizationArray::Pattern00, t.components);
    pfa::computeStokesVector(t.components, t.stokes);
    pfa::computeLinearPolarizationMatrices(t.stokes, 255, &out.dolp, &out.aolp, nullptr);
    out.s0 = t.stokes.s0;
    out.s1 = t.stokes.s1;
    out.s2 = t.stokes.s2;
}

void library(const cv::Mat& raw, pfa::Demosaicing::Algorithm algorithm, Products& out)
{
    LibraryScratch fresh;
    library(raw, algorithm, fresh, out);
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

const char* const kAlgorithmNames[] = {"None", "NearestNeighbour", "Bilinear", "WeightedBilinear"};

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
    state.SetLabel(kAlgorithmNames[state.range(0)]);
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

void pipelineReused(benchmark::State& state)
{
    const cv::Mat raw = testFrame();
    const auto algorithm = static_cast<pfa::Demosaicing::Algorithm>(state.range(0));
    LibraryScratch scratch;
    Products out;
    library(raw, algorithm, scratch, out); // first touch of every buffer, outside the timing
    const double startMs = processCpuMs();
    for (auto _ : state)
    {
        library(raw, algorithm, scratch, out);
        benchmark::DoNotOptimize(out.aolp.data);
    }
    reportProcessCpu(state, startMs);
    state.SetLabel(kAlgorithmNames[state.range(0)]);
}

void opencvBaselineReused(benchmark::State& state)
{
    const cv::Mat raw = testFrame();
    BaselineScratch scratch;
    Products out;
    baseline(raw, scratch, out);
    const double startMs = processCpuMs();
    for (auto _ : state)
    {
        baseline(raw, scratch, out);
        benchmark::DoNotOptimize(out.aolp.data);
    }
    reportProcessCpu(state, startMs);
}

double medianOf(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Baseline and pipeline (outputs reused) timed in alternating order within every round, so that
// both see the same load; the figure is the median of the per-round ratios.
void pairedRounds(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const cv::Mat raw = testFrame();
    const auto algorithm = static_cast<pfa::Demosaicing::Algorithm>(state.range(0));
    LibraryScratch libraryScratch;
    BaselineScratch baselineScratch;
    Products ours, theirs;
    library(raw, algorithm, libraryScratch, ours);
    baseline(raw, baselineScratch, theirs);
    std::vector<double> ratios, libraryMs, baselineMs;
    bool baselineFirst = true;
    for (auto _ : state)
    {
        double ms[2];
        for (int side = 0; side < 2; ++side)
        {
            const bool runBaseline = (side == 0) == baselineFirst;
            const auto start = Clock::now();
            if (runBaseline)
                baseline(raw, baselineScratch, theirs);
            else
                library(raw, algorithm, libraryScratch, ours);
            ms[runBaseline ? 0 : 1] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
        baselineFirst = !baselineFirst;
        state.SetIterationTime((ms[0] + ms[1]) / 1e3);
        baselineMs.push_back(ms[0]);
        libraryMs.push_back(ms[1]);
        ratios.push_back(ms[1] / ms[0]);
    }
    state.counters["baseline_ms"] = medianOf(baselineMs);
    state.counters["pipeline_ms"] = medianOf(libraryMs);
    state.counters["ratio"] = medianOf(ratios);
    state.SetLabel(kAlgorithmNames[state.range(0)]);
}

// The console report, plus a table at the end: every figure over the baseline of its mode.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            const std::string name =
                run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
            if (run.run_type == Run::RT_Iteration && !medians.count(name))
                order.push_back(name), times[name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[name] = run.GetAdjustedRealTime();
            if (run.run_type == Run::RT_Iteration && !labels.count(name))
                labels[name] = run.report_label;
            if (run.run_type == Run::RT_Iteration && run.counters.count("ratio"))
                paired[name].push_back(run.counters.at("ratio"));
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios()
    {
        auto figure = [&](const std::string& name)
        { return medians.count(name) ? medians[name] : times[name]; };
        std::printf("\nRatio to the OpenCV baseline of the same mode, same run (lower is faster):\n");
        std::vector<std::string> seen;
        for (const std::string& name : order)
        {
            if (std::find(seen.begin(), seen.end(), name) != seen.end())
                continue;
            seen.push_back(name);
            const bool reused = name.find("Reused") != std::string::npos;
            const std::string base = reused ? "opencvBaselineReused" : "opencvBaseline";
            if (!times.count(base) || paired.count(name))
                continue;
            std::printf("  %-26s %-17s %9.2f ms  %5.2f x baseline (%s)\n", name.c_str(), labels[name].c_str(),
                        figure(name), figure(name) / figure(base),
                        reused ? "outputs reused" : "fresh outputs");
        }
        if (!paired.empty())
            std::printf("\nPaired rounds, outputs reused (median of per-round pipeline/baseline ratios):\n");
        for (auto& [name, ratios] : paired)
            std::printf("  %-26s %-17s %5.2f x baseline (median over %zu repetition(s))\n", name.c_str(),
                        labels[name].c_str(), medianOf(ratios), ratios.size());
    }

private:
    std::map<std::string, std::vector<double>> paired;
    std::vector<std::string> order;
    std::map<std::string, double> times, medians;
    std::map<std::string, std::string> labels;
};

} // namespace

BENCHMARK(pairedRounds)->DenseRange(0, 3)->Iterations(15)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(opencvBaselineReused)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(pipelineReused)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(opencvBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(pipeline)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return equal ? 0 : 1;
}
