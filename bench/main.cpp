// Runs the whole suite; every Google Benchmark flag applies (--benchmark_filter picks a part).
#include "bench_suite.h"
#include "bench_support.h"

int main(int argc, char** argv) {
    bench::register_api_benchmarks();
    bench::register_savefile_benchmarks();
    bench::register_meshfiles_benchmarks();
#ifdef ZEMO_BENCH_WITH_CHECK
    bench::register_check_benchmarks();
#endif
#ifdef ZEMO_BENCH_WITH_PEER
    bench::register_peer_benchmarks();
#endif
    return bench::run_registered_benchmarks(argc, argv);
}
