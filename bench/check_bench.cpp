// meshds check's analysis of a set (soundness, topology, geometry, and its self-intersection
// search) on the suite's open grid, the same grid laid flat and a closed sphere, against a pass
// that only gathers each triangle's corners: the least that any measure of the surface reads.
#include <stdexcept>

#include "bench_suite.h"
#include "bench_support.h"
#include "mesh_analysis.h"

namespace bench {
namespace {

constexpr double mebibyte = 1024.0 * 1024.0;

enum class shape { grid, sphere, flat };

// The mesh comes back by reference and the callers keep it as a reference, so nothing here copies
// or frees its arrays.
synthetic_mesh& mesh_of(shape kind, long long triangles) {
    switch (kind) {
        case shape::grid:
            return mesh_of_size(triangles);
        case shape::sphere:
            return sphere_of_size(triangles);
        case shape::flat:
            // Flat leaves the switch for the return below it, so that every path out of the
            // function returns a mesh. With no default label, a compiler can still warn when a new
            // shape has no case.
            break;
    }
    return flat_grid_of_size(triangles);
}

TriangleSetView view_of(synthetic_mesh& mesh) {
    // The values are matched by position: the vertex count goes with the coordinates, then the
    // triangle count with the indices.
    return {mesh.vertex_count, mesh.coordinate_data(), mesh.triangle_count, mesh.index_data()};
}

// Sums the corners of every triangle: the gather that area and volume cannot do without.
double gather_corners(const synthetic_mesh& mesh) {
    double sum = 0;
    for (std::size_t corner = 0; corner < mesh.indices.size(); ++corner) {
        // An index counts vertices of three doubles each, so vertex 5 starts at coordinate 15. It
        // is widened first so that the product is formed in 64 bits.
        const double* xyz =
            mesh.coordinates.data() + 3 * static_cast<long long>(mesh.indices[corner]);
        sum += xyz[0] + xyz[1] + xyz[2];
    }
    return sum;
}

void set_measure_counters(benchmark::State& state, const SetAnalysis& analysis) {
    // Counters hold doubles, so closedness is shown as 1 or 0.
    state.counters["closed"] = analysis.measures.closed() ? 1 : 0;
    state.counters["holes"] = static_cast<double>(analysis.measures.boundary_loops);
    state.counters["volume"] = analysis.measures.volume;
    state.counters["self_intersections"] =
        static_cast<double>(analysis.measures.self_intersections);
}

void check(benchmark::State& state, long long triangles, shape kind, bool intersections) {
    synthetic_mesh& mesh = mesh_of(kind, triangles);
    AnalysisOptions options;
    options.self_intersections = intersections;
    paired_totals totals;
    // Declared outside the loop because the counters set after it describe the last iteration's
    // result.
    SetAnalysis analysis;
    double sink = 0;
    for (auto _ : state) {
        totals.time_pair(
            state, [&] { analysis = analyse_set(view_of(mesh), options); },
            [&] { sink += gather_corners(mesh); });
    }
    // The sum has to be used somewhere, or the compiler could drop the gather and leave nothing to
    // compare the analysis with.
    benchmark::DoNotOptimize(sink);
    totals.report(state, "gather", mesh.triangle_count);
    set_measure_counters(state, analysis);
}

// Peak resident memory of one analysis in a forked child, against the goal of twice the model's
// arrays and 64 MiB for the process that holds the model and analyses it.
void peak_memory(benchmark::State& state, long long triangles, shape kind, bool intersections) {
    synthetic_mesh& mesh = mesh_of(kind, triangles);
    AnalysisOptions options;
    options.self_intersections = intersections;
    // A negative rise means failure, so starting below zero also makes a run that measured nothing
    // end in the exception.
    long long rise = -1;
    for (auto _ : state) {
        // The time reported covers the whole child run, not the analysis alone. The mesh already
        // exists by then, which is why its bytes are added separately below.
        state.SetIterationTime(seconds_of(
            [&] { rise = peak_rise_in_child([&] { analyse_set(view_of(mesh), options); }); }));
    }
    if (rise < 0) {
        throw std::runtime_error("the child that measured resident memory failed");
    }
    const double model = static_cast<double>(mesh.payload_bytes());
    state.counters["model_MiB"] = model / mebibyte;
    state.counters["rss_rise_MiB"] = static_cast<double>(rise) / mebibyte;
    // At most 1 meets the goal. A model of 100 MiB with a rise of 120 MiB gives 220 / 264, about
    // 0.83; the analysis itself may thus add the model's size plus 64 MiB.
    state.counters["peak_over_goal"] =
        (model + static_cast<double>(rise)) / (2 * model + 64 * mebibyte);
}

// This wrapper and those below fix the shape and the search flag, leaving the two-parameter form
// that register_sized is given.
void check_grid(benchmark::State& state, long long triangles) {
    check(state, triangles, shape::grid, false);
}
void check_sphere(benchmark::State& state, long long triangles) {
    check(state, triangles, shape::sphere, false);
}
void intersections_grid(benchmark::State& state, long long triangles) {
    check(state, triangles, shape::grid, true);
}
void intersections_sphere(benchmark::State& state, long long triangles) {
    check(state, triangles, shape::sphere, true);
}
void check_flat(benchmark::State& state, long long triangles) {
    check(state, triangles, shape::flat, false);
}
void intersections_flat(benchmark::State& state, long long triangles) {
    check(state, triangles, shape::flat, true);
}
void peak_grid(benchmark::State& state, long long triangles) {
    peak_memory(state, triangles, shape::grid, false);
}
void peak_sphere(benchmark::State& state, long long triangles) {
    peak_memory(state, triangles, shape::sphere, false);
}
void peak_searched_sphere(benchmark::State& state, long long triangles) {
    peak_memory(state, triangles, shape::sphere, true);
}
void peak_searched_flat(benchmark::State& state, long long triangles) {
    peak_memory(state, triangles, shape::flat, true);
}

}  // namespace

void register_check_benchmarks() {
    const std::vector<size_plan> once = {
        {small_size, 1, 1}, {middle_size, 1, 1}, {large_size, 1, 1}};
    const std::vector<size_plan> searched = {
        {small_size, 0, 3}, {middle_size, 2, 3}, {large_size, 1, 3}};
    // The benchmark filter matches any part of a name, so "check/grid" also picks
    // "peak_memory/check/grid".
    register_sized("check/grid", check_grid, bulk_plans, benchmark::kMillisecond);
    register_sized("check/sphere", check_sphere, bulk_plans, benchmark::kMillisecond);
    register_sized("check/flat", check_flat, bulk_plans, benchmark::kMillisecond);
    register_sized("check_self_intersections/grid", intersections_grid, searched,
                   benchmark::kMillisecond);
    register_sized("check_self_intersections/sphere", intersections_sphere, searched,
                   benchmark::kMillisecond);
    register_sized("check_self_intersections/flat", intersections_flat, searched,
                   benchmark::kMillisecond);
    register_sized("peak_memory/check/grid", peak_grid, once, benchmark::kMillisecond);
    register_sized("peak_memory/check/sphere", peak_sphere, once, benchmark::kMillisecond);
    // With the search on, memory is measured on the sphere and the flat grid; without it, on the
    // open grid and the sphere.
    register_sized("peak_memory/check_self_intersections/sphere", peak_searched_sphere, once,
                   benchmark::kMillisecond);
    register_sized("peak_memory/check_self_intersections/flat", peak_searched_flat, once,
                   benchmark::kMillisecond);
}

}  // namespace bench
