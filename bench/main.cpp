// Runs the whole suite; every Google Benchmark flag applies (--benchmark_filter picks a part).
#include <benchmark/benchmark.h>

#include "bench_suite.h"

int main(int argc, char** argv) {
    bench::register_api_benchmarks();
    bench::register_savefile_benchmarks();
    bench::register_meshfiles_benchmarks();
#ifdef ZEMO_BENCH_WITH_PEER
    bench::register_peer_benchmarks();
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
