// A per-frame GenTL call pays one pool lookup; with tracing installed but below its threshold it
// should cost no more than two threshold tests on top.
#include "ErrorHandling.h"
#include "GenTL.h"
#include "GenTLCore.h"
#include "GenTLSrvLogged.h"

#include <benchmark/benchmark.h>

using namespace GenTL;

namespace
{

struct OpenSystem
{
    TL_HANDLE system = nullptr;
    OpenSystem()
    {
        GCInitLib();
        TLOpen(&system);
    }
    ~OpenSystem() { GCCloseLib(); }
};

void BM_HandleLookupCall(benchmark::State& state)
{
    OpenSystem open;
    uint32_t count = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(TLGetNumInterfaces(open.system, &count));
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_HandleLookupCall);

void BM_TracingLayerBelowThreshold(benchmark::State& state)
{
    OpenSystem open;
    GenTLCore::GenTLSrvLogged tracer(GenTLCore::srv);
    uint32_t count = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(tracer.TLGetNumInterfaces(open.system, &count));
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_TracingLayerBelowThreshold);

void BM_RecordError(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(
            GenTLCore::SetTLErrorInfo(GC_ERR_TIMEOUT, "GetEventData: wait operation timed out"));
}
BENCHMARK(BM_RecordError);

} // namespace
