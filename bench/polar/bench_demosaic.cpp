// BayerRG8 2448 x 2048 to RGB8: the pixel library's entry point against cv::cvtColor
// called directly with the same conversion. BayerRG12 to RGB12 with each algorithm (the
// gradient-directed one is the library's own at 16 bits).
#include "pelvor/Pelvor.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace
{

// Times Bayer-to-RGB conversion on random full-size mosaics, with input and output allocated
// before each timed loop so that the loops reuse the same memory. Every benchmark counts pixels as
// items, which makes their rates directly comparable.
constexpr int kWidth = 2448, kHeight = 2048;

cv::Mat randomMosaic()
{
    cv::Mat raw(kHeight, kWidth, CV_8UC1);
    // The upper bound of randu is exclusive, so samples span 0 to 255.
    cv::randu(raw, 0, 256);
    return raw;
}

void pelvorDemosaicRG8(benchmark::State& state)
{
    const cv::Mat raw = randomMosaic();
    cv::Mat rgb(kHeight, kWidth, CV_8UC3);
    for (auto _ : state)
    {
        if (DemosaicBayerRG8(raw.data, kWidth, kHeight, rgb.data, PELVOR_BILINEAR) != PELVOR_OK)
            state.SkipWithError("demosaic failed");
        benchmark::ClobberMemory();
    }
    // One iteration is 2448 * 2048 = 5,013,504 pixels; the product passes the signed 32-bit range
    // at iteration 429, hence the 64-bit arithmetic.
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void opencvCvtColorRG8(benchmark::State& state)
{
    const cv::Mat raw = randomMosaic();
    cv::Mat rgb(kHeight, kWidth, CV_8UC3);
    for (auto _ : state)
    {
        // OpenCV names the pattern from the second row and column, so an RG mosaic takes the BG
        // code. The matching size and type of rgb let cvtColor write into the existing buffer.
        cv::cvtColor(raw, rgb, cv::COLOR_BayerBG2RGB);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void pelvorDemosaicRG12(benchmark::State& state)
{
    cv::Mat raw(kHeight, kWidth, CV_16UC1);
    // Keeps samples within 12 bits, 0 to 4095, in 16-bit elements.
    cv::randu(raw, 0, 4096);
    cv::Mat rgb(kHeight, kWidth, CV_16UC3);
    const int algorithm = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        if (DemosaicBayerRG12(raw.data, kWidth, kHeight, 0, rgb.data, algorithm) != PELVOR_OK)
            state.SkipWithError("demosaic failed");
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
    // Indexed by the benchmark argument, so extending the registered range of 0 to 2 needs a name
    // here too.
    static const char* names[] = {"bilinear", "edge-aware", "gradients"};
    state.SetLabel(names[algorithm]);
}

} // namespace

BENCHMARK(pelvorDemosaicRG12)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(pelvorDemosaicRG8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(opencvCvtColorRG8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
