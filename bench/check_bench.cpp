// meshds check's analysis of a set (soundness, topology, geometry, and its self-intersection
// search) on the suite's open grid, the same grid laid flat and a closed sphere, against a pass
// that only gathers each triangle's corners: the least that any measure of the surface reads.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "bench_suite.h"
#include "bench_support.h"
#include "mesh_analysis.h"

namespace bench {
namespace {

constexpr double mebibyte = 1024.0 * 1024.0;

// A closed sphere of radius 1 of about `triangles` triangles, every face counter-clockwise seen
// from outside: `rings` bands between the poles, `segments` quads around, the poles' bands fans.
synthetic_mesh make_sphere(long long triangles) {
    const int rings = std::max(3, static_cast<int>(std::sqrt(triangles / 4.0)));
    const int segments = 2 * rings;
    synthetic_mesh mesh;
    // Two poles and rings - 1 rings of vertices; two triangles per quad of the rings - 2 bands
    // between them and one per segment in each of the two fans.
    const std::size_t vertices = 2 + static_cast<std::size_t>(rings - 1) * segments;
    mesh.coordinates.reserve(3 * vertices);
    mesh.indices.reserve(3 * 2 * static_cast<std::size_t>(segments) * (rings - 1));
    const double pi = std::acos(-1.0);
    auto add_vertex = [&mesh](double x, double y, double z) {
        mesh.coordinates.insert(mesh.coordinates.end(), {x, y, z});
    };
    add_vertex(0, 0, 1);
    for (int ring = 1; ring < rings; ++ring) {
        const double polar = pi * ring / rings;
        for (int segment = 0; segment < segments; ++segment) {
            const double azimuth = 2 * pi * segment / segments;
            add_vertex(std::sin(polar) * std::cos(azimuth), std::sin(polar) * std::sin(azimuth),
                       std::cos(polar));
        }
    }
    add_vertex(0, 0, -1);
    const int south = 1 + (rings - 1) * segments;
    auto ring_vertex = [segments](int ring, int segment) {
        return 1 + (ring - 1) * segments + segment % segments;
    };
    auto add_triangle = [&mesh](int a, int b, int c) {
        mesh.indices.insert(mesh.indices.end(), {a, b, c});
    };
    for (int segment = 0; segment < segments; ++segment) {
        add_triangle(0, ring_vertex(1, segment), ring_vertex(1, segment + 1));
        add_triangle(south, ring_vertex(rings - 1, segment + 1), ring_vertex(rings - 1, segment));
        for (int ring = 1; ring + 1 < rings; ++ring) {
            const int a = ring_vertex(ring, segment), b = ring_vertex(ring, segment + 1);
            const int c = ring_vertex(ring + 1, segment), d = ring_vertex(ring + 1, segment + 1);
            add_triangle(a, c, d);
            add_triangle(a, d, b);
        }
    }
    mesh.vertex_count = static_cast<int>(mesh.coordinates.size() / 3);
    mesh.triangle_count = static_cast<int>(mesh.indices.size() / 3);
    return mesh;
}

synthetic_mesh& sphere_of_size(long long triangles) {
    return kept_mesh(make_sphere, triangles);
}

// The suite's grid laid flat (every z exactly 0): each triangle's neighbours lie in its plane,
// the case that only exact arithmetic decides in space.
synthetic_mesh make_flat_grid(long long triangles) {
    synthetic_mesh mesh = mesh_of_size(triangles);
    for (std::size_t value = 2; value < mesh.coordinates.size(); value += 3) {
        mesh.coordinates[value] = 0;
    }
    return mesh;
}

enum class shape { grid, sphere, flat };

synthetic_mesh& mesh_of(shape kind, long long triangles) {
    switch (kind) {
        case shape::grid:
            return mesh_of_size(triangles);
        case shape::sphere:
            return sphere_of_size(triangles);
        case shape::flat:
            break;
    }
    return kept_mesh(make_flat_grid, triangles);
}

TriangleSetView view_of(synthetic_mesh& mesh) {
    return {mesh.vertex_count, mesh.coordinate_data(), mesh.triangle_count, mesh.index_data()};
}

// Sums the corners of every triangle: the gather that area and volume cannot do without.
double gather_corners(const synthetic_mesh& mesh) {
    double sum = 0;
    for (std::size_t corner = 0; corner < mesh.indices.size(); ++corner) {
        const double* xyz =
            mesh.coordinates.data() + 3 * static_cast<long long>(mesh.indices[corner]);
        sum += xyz[0] + xyz[1] + xyz[2];
    }
    return sum;
}

void set_measure_counters(benchmark::State& state, const SetAnalysis& analysis) {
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
    SetAnalysis analysis;
    double sink = 0;
    for (auto _ : state) {
        totals.time_pair(
            state, [&] { analysis = analyse_set(view_of(mesh), options); },
            [&] { sink += gather_corners(mesh); });
    }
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
    long long rise = -1;
    for (auto _ : state) {
        state.SetIterationTime(seconds_of(
            [&] { rise = peak_rise_in_child([&] { analyse_set(view_of(mesh), options); }); }));
    }
    if (rise < 0) {
        throw std::runtime_error("the child that measured resident memory failed");
    }
    const double model = static_cast<double>(mesh.payload_bytes());
    state.counters["model_MiB"] = model / mebibyte;
    state.counters["rss_rise_MiB"] = static_cast<double>(rise) / mebibyte;
    state.counters["peak_over_goal"] =
        (model + static_cast<double>(rise)) / (2 * model + 64 * mebibyte);
}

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
    register_sized("peak_memory/check_self_intersections/sphere", peak_searched_sphere, once,
                   benchmark::kMillisecond);
    register_sized("peak_memory/check_self_intersections/flat", peak_searched_flat, once,
                   benchmark::kMillisecond);
}

}  // namespace bench
