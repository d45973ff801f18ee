// What every benchmark of the suite shares: synthetic meshes, paired timing of an operation against
// its limit, mesh bodies in the model, scratch files and resident-memory probes.
//
// The machines these run on are shared and noisy, so no figure stands alone: each benchmark times
// the operation and its limit in the same iterations, alternating which goes first, and reports
// the ratio as a counter.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ZEMOMeshFilesCore.h"
#include "ZEMOTaviMeshDS.h"
#include "tavi_list.h"

namespace bench {

// The triangle counts the suite runs at.
constexpr long long small_size = 10'000;
constexpr long long middle_size = 2'000'000;
constexpr long long large_size = 20'000'000;

// How one size of a benchmark runs: a fixed number of iterations (0: as many as the library
// chooses) and of repetitions, whose medians the report gives.
struct size_plan {
    long long triangles;
    int iterations;
    int repetitions;
};

// Sizes for operations whose cost grows with the data: the large ones run few times, but always an
// even number, so that the operation and its limit go first equally often (at 20M triangles the
// one that runs second finds the memory and the file system in another state).
inline const std::vector<size_plan> bulk_plans = {
    {small_size, 0, 3}, {middle_size, 4, 3}, {large_size, 2, 3}};
// Sizes for operations whose cost must not grow with the data.
inline const std::vector<size_plan> constant_plans = {
    {small_size, 0, 3}, {middle_size, 0, 3}, {large_size, 0, 3}};

using sized_benchmark = void (*)(benchmark::State& state, long long triangles);

// Registers `function` as "<name>/<triangles>" for each plan, timed manually, in `unit`. Each run
// starts on an empty model and ends by emptying it; a std::exception that leaves the function, or
// tracked memory that emptying the model does not give back (a leak on the paths timed), ends the
// benchmark with an error.
void register_sized(const std::string& name, sized_benchmark function,
                    const std::vector<size_plan>& plans, benchmark::TimeUnit unit);

// A grid of quads, each split into two triangles, over a gently curved height field: V is about
// T/2 and every coordinate has a full mantissa, so text encodings write their longest numbers.
struct synthetic_mesh {
    int vertex_count = 0;
    int triangle_count = 0;
    std::vector<double> coordinates;  // 3V values
    std::vector<int> indices;         // 3T values, counted from 0

    // 24V + 12T: what the arrays hold, the least that any exact copy of them costs.
    long long payload_bytes() const;
    double* coordinate_data() { return coordinates.data(); }
    int* index_data() { return indices.data(); }
};

// The mesh that `make` makes of about `triangles` triangles, made once and kept for the rest of the
// run (the suite asks for each size many times).
synthetic_mesh& kept_mesh(synthetic_mesh (*make)(long long triangles), long long triangles);

// The grid of about `triangles` triangles, kept; the exact count is the nearest a grid gives.
synthetic_mesh& mesh_of_size(long long triangles);
// That grid with its triangles in random order, kept: no corner is near the last one met with.
synthetic_mesh& shuffled_mesh_of_size(long long triangles);
// That grid laid flat (every z exactly 0), kept: each triangle's neighbours lie in its plane, the
// case that only exact arithmetic decides in space.
synthetic_mesh& flat_grid_of_size(long long triangles);
// A closed sphere of radius 1 of about `triangles` triangles, every face counter-clockwise seen
// from outside, kept.
synthetic_mesh& sphere_of_size(long long triangles);

// Seconds that `operation` takes on the steady clock.
template <typename Operation>
double seconds_of(Operation&& operation) {
    const auto start = std::chrono::steady_clock::now();
    operation();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Totals of an operation and its limit over the iterations of one benchmark run.
class paired_totals {
  public:
    // Times both, the limit first on even iterations and second on odd ones, so that neither
    // always inherits the other's freed memory or warm caches. The iteration's manual time is the
    // operation's.
    template <typename Operation, typename Limit>
    void time_pair(benchmark::State& state, Operation&& operation, Limit&& limit) {
        double operation_time = 0;
        if (pairs_ % 2 == 0) {
            limit_seconds_ += seconds_of(limit);
            operation_time = seconds_of(operation);
        } else {
            operation_time = seconds_of(operation);
            limit_seconds_ += seconds_of(limit);
        }
        add_operation(state, operation_time);
    }
    // For operations whose limit is timed apart: adds one iteration's figures.
    void add(benchmark::State& state, double operation_time, double limit_time) {
        limit_seconds_ += limit_time;
        add_operation(state, operation_time);
    }
    // Sets the counters "<limit_name>_ms" (mean time of the limit per iteration) and "ratio"
    // (operation over limit); with a count of triangles, also "ns_per_tri", the operation's time
    // per triangle, which shows whether the cost grows linearly from one size to the next.
    void report(benchmark::State& state, const std::string& limit_name,
                long long triangles = 0) const;

  private:
    void add_operation(benchmark::State& state, double operation_time) {
        operation_seconds_ += operation_time;
        ++pairs_;
        state.SetIterationTime(operation_time);
    }
    double operation_seconds_ = 0;
    double limit_seconds_ = 0;
    long long pairs_ = 0;
};

// Runs `call(sized)` and `call(reference)` `repeats` times each per iteration and reports the sized
// subject's time over the reference's ("at10k"), and the time of one call ("per_call").
template <typename Subject, typename Call>
void time_against_reference(benchmark::State& state, const Subject& sized, const Subject& reference,
                            int repeats, Call&& call) {
    paired_totals totals;
    for (auto _ : state) {
        totals.time_pair(
            state,
            [&] {
                for (int i = 0; i < repeats; ++i) {
                    call(sized);
                }
            },
            [&] {
                for (int i = 0; i < repeats; ++i) {
                    call(reference);
                }
            });
    }
    totals.report(state, "at10k");
    state.counters["per_call"] =
        benchmark::Counter(static_cast<double>(state.iterations() * repeats),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Model helpers. Each raises std::runtime_error naming the call when the kernel reports a failure,
// which the benchmarks turn into SkipWithError.
void require_ok(const outcome& result, const char* what);
ENTITY* new_mesh_body();
// Adds to `body` a triangle set with copies of `mesh`'s arrays.
void add_copy_of(ENTITY* body, synthetic_mesh& mesh);
// A new mesh body holding one such set.
ENTITY* mesh_body_with(synthetic_mesh& mesh);
// Whether the set at position 0 of `body` holds exactly `mesh`'s counts and bits.
bool holds_bits_of(ENTITY* body, const synthetic_mesh& mesh);

// A file in the scratch directory ($ZEMO_BENCH_DIR, else /dev/shm, else /tmp), deleted with the
// object.
class scratch_file {
  public:
    explicit scratch_file(const std::string& name);
    ~scratch_file();
    scratch_file(const scratch_file&) = delete;
    scratch_file& operator=(const scratch_file&) = delete;

    const std::string& path() const { return path_; }
    // Opens the file with fopen's `mode`; raises std::runtime_error when it cannot.
    FILE* open(const char* mode) const;
    long long size() const;

  private:
    std::string path_;
};

// `mesh` written by the mesh-file library, from a mesh body, to the scratch file `name` in
// `format` and `encoding`.
std::unique_ptr<scratch_file> mesh_file_of(synthetic_mesh& mesh, meshfiles::Format format,
                                           meshfiles::Encoding encoding, const std::string& name);

// A stream on a scratch file, closed with the object.
class open_stream {
  public:
    open_stream(const scratch_file& file, const char* mode) : stream_(file.open(mode)) {}
    ~open_stream() { std::fclose(stream_); }
    open_stream(const open_stream&) = delete;
    open_stream& operator=(const open_stream&) = delete;
    FILE* get() const { return stream_; }

  private:
    FILE* stream_;
};

// A save file is text (Encoding::ascii) or binary.
using meshfiles::Encoding;
// "text" or "binary".
const char* save_file_encoding_name(Encoding mode);
// The text_mode argument of the model services: 1 for text, 0 for binary.
int text_mode_of(Encoding mode);

// The model that the save and restore benchmarks move: one mesh body with one triangle set.
struct saved_model {
    explicit saved_model(synthetic_mesh& source);
    synthetic_mesh& mesh;
    ENTITY_LIST entities;
    long long tracked_bytes = 0;  // what making the model added to the tracked memory
};

// Saves the model to `file` through api_save_entities; the time it took.
double save_model(const saved_model& model, Encoding mode, const scratch_file& file);
// Restores `file` through api_restore_entities (timed into `seconds`), then deletes what it made
// and prunes the history; true when the set read back holds the very bits of `mesh`.
bool restore_and_drop(Encoding mode, const scratch_file& file, const synthetic_mesh& mesh,
                      double& seconds);

// Resident memory of this process in bytes, from /proc/self/status: "VmRSS" now, "VmHWM" the peak.
long long resident_bytes(const char* field);

// Runs `operation` in a forked child and returns by how much the child's resident memory rose at
// its peak above what it had when it started; -1 when the child failed. The child shares the
// parent's pages at the start, and gives the free memory it inherits back to the system before
// it starts counting, so the rise is what the operation itself made resident.
long long peak_rise_in_child(const std::function<void()>& operation);

// Runs the benchmarks registered so far as the program's command line asks (every Google Benchmark
// flag applies); the program's exit status.
int run_registered_benchmarks(int argc, char** argv);

}  // namespace bench
