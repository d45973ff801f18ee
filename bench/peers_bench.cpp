// Our mesh-file readers and check's self-intersection search beside the open ones users pick for
// speed, on the same files and meshes, in the same iterations (which goes first alternates):
//   OBJ         - a reader that parses on one thread per processor the system reports (floats);
//   PLY         - a single-threaded binary and ASCII reader, with its fast path for files whose
//                 faces are all triangles;
//   binary STL  - a reader that merges the corners through the triangles' neighbours (floats);
//   self-intersections - the geometry library's does_self_intersect on a surface mesh of the
//                 same triangles (on one core unless the library was built with its task
//                 scheduler).
// Each runs with the process held to N processors (`threads:N`), ours with N threads too: the OBJ
// reader's thread count cannot be set, so holding every thread to N processors is what makes the
// two runs use the same cores. `ratio` = our time / theirs, so below 1 is faster than the peer;
// `ours_keeps_bits`, `theirs_keeps_bits`: 1 when every coordinate read holds the file's bits.
// Each peer is built only when its sources or package were found at configure time.
#include <sched.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZEMOMeshFiles.h"
#include "bench_support.h"
#include "tavi_inspect.h"

#ifdef ZEMO_BENCH_WITH_RAPIDOBJ
#include <rapidobj/rapidobj.hpp>
#endif
#ifdef ZEMO_BENCH_WITH_MINIPLY
#include <miniply.h>
#endif
#ifdef ZEMO_BENCH_WITH_ADMESH
#include <admesh/stl.h>
#endif
#if defined(ZEMO_BENCH_WITH_RAPIDOBJ) || defined(ZEMO_BENCH_WITH_MINIPLY) || \
    defined(ZEMO_BENCH_WITH_ADMESH)
#define ZEMO_BENCH_WITH_PEER_READERS
#endif
#ifdef ZEMO_BENCH_WITH_CHECK
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>

#include "mesh_analysis.h"
#endif

namespace bench {
namespace {

using meshfiles::Encoding;
using meshfiles::Format;

// Every thread of the process held to the first `cores` processors it may run on, for the
// object's life; threads started meanwhile inherit the hold from the thread that starts them.
class held_to_cores {
  public:
    explicit held_to_cores(int cores) {
        if (sched_getaffinity(0, sizeof allowed_, &allowed_) != 0) {
            throw std::runtime_error("cannot read the processors this process may run on");
        }
        CPU_ZERO(&held_);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
            if (CPU_ISSET(cpu, &allowed_)) {
                CPU_SET(cpu, &held_);
                ++taken;
            }
        }
        if (taken < cores) {
            throw std::runtime_error("fewer processors than the benchmark's threads");
        }
        hold_every_thread(held_);
    }
    ~held_to_cores() { hold_every_thread(allowed_); }
    held_to_cores(const held_to_cores&) = delete;
    held_to_cores& operator=(const held_to_cores&) = delete;

  private:
    // Threads that end while this runs are passed over: their hold no longer matters.
    static void hold_every_thread(const cpu_set_t& cores) {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            const pid_t thread = static_cast<pid_t>(std::stol(task.path().filename().string()));
            sched_setaffinity(thread, sizeof cores, &cores);
        }
    }
    cpu_set_t allowed_;
    cpu_set_t held_;
};

// Runs ours and theirs, each timing itself and tidying up after, in alternating order.
template <typename Ours, typename Theirs>
void alternate(benchmark::State& state, paired_totals& totals, Ours&& ours, Theirs&& theirs) {
    long long iteration = 0;
    for (auto _ : state) {
        double our_seconds = 0;
        double their_seconds = 0;
        if (iteration++ % 2 == 0) {
            their_seconds = theirs();
            our_seconds = ours();
        } else {
            our_seconds = ours();
            their_seconds = theirs();
        }
        totals.add(state, our_seconds, their_seconds);
    }
}

#ifdef ZEMO_BENCH_WITH_PEER_READERS
template <typename Value>
bool same_bits(Value read, double expected) {
    const auto kept = static_cast<Value>(expected);
    return static_cast<double>(kept) == expected && std::memcmp(&read, &kept, sizeof kept) == 0;
}

// Whether `coordinates`, x y z of each vertex in the mesh's order, hold the mesh's bits.
template <typename Value>
bool holds_coordinates(const Value* coordinates, std::size_t count, const synthetic_mesh& mesh) {
    if (count != mesh.coordinates.size()) {
        return false;
    }
    for (std::size_t value = 0; value < count; ++value) {
        if (!same_bits(coordinates[value], mesh.coordinates[value])) {
            return false;
        }
    }
    return true;
}

// Whether the set at position 0 of `body` holds, for every corner of the mesh, the float that a
// binary STL file stores for it, widened exactly to double.
bool holds_stl_corners_of(ENTITY* body, const synthetic_mesh& mesh) {
    int vertices = 0, triangles = 0;
    double* coordinates = nullptr;
    int* indices = nullptr;
    if (!api_xtavi_mesh_get_triangle_set(body, 0, vertices, coordinates, triangles, indices).ok() ||
        triangles != mesh.triangle_count) {
        return false;
    }
    for (std::size_t corner = 0; corner < mesh.indices.size(); ++corner) {
        const double* read = coordinates + 3 * static_cast<std::size_t>(indices[corner]);
        const double* expected =
            &mesh.coordinates[3 * static_cast<std::size_t>(mesh.indices[corner])];
        for (int axis = 0; axis < 3; ++axis) {
            if (!same_bits(read[axis], static_cast<float>(expected[axis]))) {
                return false;
            }
        }
    }
    return true;
}

// Our import of `file` on `threads` threads, timed; `keeps_bits` is cleared when the body read
// does not hold the file's bits: the mesh's arrays, or for STL (which numbers its merged corners
// in the order it meets them) each corner's floats.
double our_import(const scratch_file& file, Format format, int threads, const synthetic_mesh& mesh,
                  bool& keeps_bits) {
    meshfiles::ReadOptions options;
    options.threads = threads;
    meshfiles::ReadReport report;
    ENTITY* body = nullptr;
    const double seconds =
        seconds_of([&] { body = meshfiles::read_mesh_file(file.path(), format, options, report); });
    keeps_bits =
        keeps_bits && body != nullptr &&
        (format == Format::stl ? holds_stl_corners_of(body, mesh) : holds_bits_of(body, mesh));
    tavi_test::clear_model();
    return seconds;
}

void set_thread_counters(benchmark::State& state, int threads, bool ours_keep, bool theirs_keep) {
    state.counters["threads"] = threads;
    state.counters["ours_keeps_bits"] = ours_keep;
    state.counters["theirs_keeps_bits"] = theirs_keep;
}

const std::vector<size_plan> file_plans = {{middle_size, 2, 3}};
#endif

template <void (*Benchmark)(benchmark::State&, long long, int), int Threads>
void on_cores(benchmark::State& state, long long triangles) {
    const held_to_cores hold(Threads);
    Benchmark(state, triangles, Threads);
}

template <void (*Benchmark)(benchmark::State&, long long, int)>
void register_on_cores(const std::string& name, const std::vector<size_plan>& plans) {
    register_sized(name + "/threads:1", on_cores<Benchmark, 1>, plans, benchmark::kMillisecond);
    register_sized(name + "/threads:8", on_cores<Benchmark, 8>, plans, benchmark::kMillisecond);
}

#ifdef ZEMO_BENCH_WITH_RAPIDOBJ
void obj_benchmark(benchmark::State& state, long long triangles, int threads) {
    synthetic_mesh& mesh = mesh_of_size(triangles);
    const auto file = mesh_file_of(mesh, Format::obj, Encoding::ascii, "peers.obj");
    paired_totals totals;
    bool ours_keep = true;
    bool theirs_keep = true;
    alternate(
        state, totals, [&] { return our_import(*file, Format::obj, threads, mesh, ours_keep); },
        [&] {
            rapidobj::Result result;
            const double seconds = seconds_of([&] { result = rapidobj::ParseFile(file->path()); });
            if (result.error.code) {
                throw std::runtime_error("the peer could not read the OBJ file");
            }
            const auto& positions = result.attributes.positions;
            theirs_keep = theirs_keep && result.shapes.size() == 1 &&
                          result.shapes[0].mesh.indices.size() == mesh.indices.size() &&
                          holds_coordinates(positions.data(), positions.size(), mesh);
            return seconds;
        });
    totals.report(state, "rapidobj", triangles);
    set_thread_counters(state, threads, ours_keep, theirs_keep);
}
#endif

#ifdef ZEMO_BENCH_WITH_MINIPLY
// The peer's reading of a triangle-only PLY file into its own arrays, the faces through its fast
// path for lists of a known length; false when it cannot.
bool miniply_read(const scratch_file& file, std::vector<double>& points,
                  std::vector<int>& corners) {
    miniply::PLYReader reader(file.path().c_str());
    if (!reader.valid()) {
        return false;
    }
    miniply::PLYElement* faces = reader.get_element(reader.find_element(miniply::kPLYFaceElement));
    if (faces == nullptr) {
        return false;
    }
    std::uint32_t face_columns[3];
    faces->convert_list_to_fixed_size(faces->find_property("vertex_indices"), 3, face_columns);
    bool got_points = false, got_corners = false;
    for (; reader.has_element() && !(got_points && got_corners); reader.next_element()) {
        std::uint32_t point_columns[3];
        if (reader.element_is(miniply::kPLYVertexElement) && reader.load_element() &&
            reader.find_pos(point_columns)) {
            points.resize(3 * static_cast<std::size_t>(reader.num_rows()));
            got_points = reader.extract_properties(point_columns, 3,
                                                   miniply::PLYPropertyType::Double, points.data());
        } else if (reader.element_is(miniply::kPLYFaceElement) && reader.load_element()) {
            corners.resize(3 * static_cast<std::size_t>(reader.num_rows()));
            got_corners = reader.extract_properties(face_columns, 3, miniply::PLYPropertyType::Int,
                                                    corners.data());
        }
    }
    return got_points && got_corners;
}

void ply_benchmark(benchmark::State& state, long long triangles, int threads, Encoding encoding) {
    synthetic_mesh& mesh = mesh_of_size(triangles);
    const auto file = mesh_file_of(mesh, Format::ply, encoding, "peers.ply");
    paired_totals totals;
    bool ours_keep = true;
    bool theirs_keep = true;
    alternate(
        state, totals, [&] { return our_import(*file, Format::ply, threads, mesh, ours_keep); },
        [&] {
            std::vector<double> points;
            std::vector<int> corners;
            bool read = false;
            const double seconds = seconds_of([&] { read = miniply_read(*file, points, corners); });
            if (!read) {
                throw std::runtime_error("the peer could not read the PLY file");
            }
            theirs_keep = theirs_keep && corners == mesh.indices &&
                          holds_coordinates(points.data(), points.size(), mesh);
            return seconds;
        });
    totals.report(state, "miniply", triangles);
    set_thread_counters(state, threads, ours_keep, theirs_keep);
}

void binary_ply_benchmark(benchmark::State& state, long long triangles, int threads) {
    ply_benchmark(state, triangles, threads, Encoding::binary);
}
void ascii_ply_benchmark(benchmark::State& state, long long triangles, int threads) {
    ply_benchmark(state, triangles, threads, Encoding::ascii);
}
#endif

#ifdef ZEMO_BENCH_WITH_ADMESH
// Whether every corner the peer read holds the float the file stores for it.
bool admesh_holds_corners(const stl_file& stl, const synthetic_mesh& mesh) {
    if (stl.stats.number_of_facets != mesh.triangle_count) {
        return false;
    }
    for (std::size_t corner = 0; corner < mesh.indices.size(); ++corner) {
        const stl_vertex& read = stl.facet_start[corner / 3].vertex[corner % 3];
        const double* expected =
            &mesh.coordinates[3 * static_cast<std::size_t>(mesh.indices[corner])];
        const float values[3] = {read.x, read.y, read.z};
        for (int axis = 0; axis < 3; ++axis) {
            if (!same_bits(values[axis], static_cast<float>(expected[axis]))) {
                return false;
            }
        }
    }
    return true;
}

// The peer's reading of a binary STL and its shared vertices, which it numbers by walking round
// each corner through the triangles' neighbours (found first, by exact matching of edges).
void stl_benchmark(benchmark::State& state, long long triangles, int threads,
                   synthetic_mesh& mesh) {
    const auto file = mesh_file_of(mesh, Format::stl, Encoding::binary, "peers.stl");
    paired_totals totals;
    bool ours_keep = true;
    bool theirs_keep = true;
    double their_read_seconds = 0;
    int their_vertices = 0;
    alternate(
        state, totals, [&] { return our_import(*file, Format::stl, threads, mesh, ours_keep); },
        [&] {
            stl_file stl{};
            std::string path = file->path();
            double read_seconds = 0;
            const double seconds = seconds_of([&] {
                read_seconds = seconds_of([&] { stl_open(&stl, path.data()); });
                stl_check_facets_exact(&stl);
                stl_generate_shared_vertices(&stl);
            });
            if (stl_get_error(&stl) != 0) {
                throw std::runtime_error("the peer could not read the STL file");
            }
            their_read_seconds += read_seconds;
            their_vertices = stl.stats.shared_vertices;
            theirs_keep = theirs_keep && admesh_holds_corners(stl, mesh);
            stl_close(&stl);
            return seconds;
        });
    totals.report(state, "admesh", triangles);
    set_thread_counters(state, threads, ours_keep, theirs_keep);
    state.counters["admesh_read_ms"] = 1e3 * their_read_seconds / state.iterations();
    state.counters["their_vertices_over_ours"] =
        static_cast<double>(their_vertices) / mesh.vertex_count;
}

void grid_stl_benchmark(benchmark::State& state, long long triangles, int threads) {
    stl_benchmark(state, triangles, threads, mesh_of_size(triangles));
}
void shuffled_stl_benchmark(benchmark::State& state, long long triangles, int threads) {
    stl_benchmark(state, triangles, threads, shuffled_mesh_of_size(triangles));
}
#endif

#ifdef ZEMO_BENCH_WITH_CHECK
using cgal_kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using cgal_mesh = CGAL::Surface_mesh<cgal_kernel::Point_3>;

#ifdef CGAL_LINKED_WITH_TBB
using cgal_concurrency = CGAL::Parallel_tag;
#else
using cgal_concurrency = CGAL::Sequential_tag;
#endif

// The peer's surface mesh of the same triangles, built before the timing (ours reads the arrays
// as they are).
cgal_mesh cgal_mesh_of(const synthetic_mesh& mesh) {
    cgal_mesh made;
    made.reserve(static_cast<cgal_mesh::size_type>(mesh.vertex_count),
                 static_cast<cgal_mesh::size_type>(3 * mesh.triangle_count / 2 + mesh.vertex_count),
                 static_cast<cgal_mesh::size_type>(mesh.triangle_count));
    for (std::size_t value = 0; value < mesh.coordinates.size(); value += 3) {
        made.add_vertex(
            {mesh.coordinates[value], mesh.coordinates[value + 1], mesh.coordinates[value + 2]});
    }
    for (std::size_t corner = 0; corner < mesh.indices.size(); corner += 3) {
        made.add_face(cgal_mesh::Vertex_index(mesh.indices[corner]),
                      cgal_mesh::Vertex_index(mesh.indices[corner + 1]),
                      cgal_mesh::Vertex_index(mesh.indices[corner + 2]));
    }
    return made;
}

// Our whole check with its search against the peer's search alone; `our_search_ms`, the check
// with the search less the check without it, is the part that matches the peer's work.
void self_intersection_benchmark(benchmark::State& state, int threads, synthetic_mesh& mesh) {
    const cgal_mesh theirs = cgal_mesh_of(mesh);
    const TriangleSetView view{mesh.vertex_count, mesh.coordinate_data(), mesh.triangle_count,
                               mesh.index_data()};
    AnalysisOptions options;
    options.threads = threads;
    paired_totals totals;
    long long our_intersections = -1;
    bool their_intersections = true;
    double unsearched_seconds = 0;
    double searched_seconds = 0;
    alternate(
        state, totals,
        [&] {
            options.self_intersections = false;
            unsearched_seconds += seconds_of([&] { analyse_set(view, options); });
            options.self_intersections = true;
            SetAnalysis analysis;
            const double seconds = seconds_of([&] { analysis = analyse_set(view, options); });
            our_intersections = analysis.measures.self_intersections;
            searched_seconds += seconds;
            return seconds;
        },
        [&] {
            return seconds_of([&] {
                their_intersections =
                    CGAL::Polygon_mesh_processing::does_self_intersect<cgal_concurrency>(theirs);
            });
        });
    totals.report(state, "cgal", mesh.triangle_count);
    state.counters["threads"] = threads;
    state.counters["cgal_parallel"] = std::is_same_v<cgal_concurrency, CGAL::Parallel_tag>;
    state.counters["our_search_ms"] =
        1e3 * (searched_seconds - unsearched_seconds) / static_cast<double>(state.iterations());
    state.counters["ours_found"] = static_cast<double>(our_intersections);
    state.counters["theirs_found"] = their_intersections;
}

void sphere_intersection_benchmark(benchmark::State& state, long long triangles, int threads) {
    self_intersection_benchmark(state, threads, sphere_of_size(triangles));
}
void flat_intersection_benchmark(benchmark::State& state, long long triangles, int threads) {
    self_intersection_benchmark(state, threads, flat_grid_of_size(triangles));
}
#endif

void register_peers_benchmarks() {
#ifdef ZEMO_BENCH_WITH_RAPIDOBJ
    register_on_cores<obj_benchmark>("peers/obj/rapidobj", file_plans);
#endif
#ifdef ZEMO_BENCH_WITH_MINIPLY
    register_on_cores<binary_ply_benchmark>("peers/ply_binary/miniply", file_plans);
    register_on_cores<ascii_ply_benchmark>("peers/ply_ascii/miniply", file_plans);
#endif
#ifdef ZEMO_BENCH_WITH_ADMESH
    register_on_cores<grid_stl_benchmark>("peers/stl_binary/admesh", file_plans);
    register_on_cores<shuffled_stl_benchmark>("peers/stl_binary_shuffled/admesh", file_plans);
#endif
#ifdef ZEMO_BENCH_WITH_CHECK
    // The peer's search takes some 20 s on the flat grid: one iteration of each.
    const std::vector<size_plan> search_plans = {{middle_size, 1, 3}};
    register_on_cores<sphere_intersection_benchmark>("peers/check_self_intersections/sphere/cgal",
                                                     search_plans);
    register_on_cores<flat_intersection_benchmark>("peers/check_self_intersections/flat/cgal",
                                                   search_plans);
#endif
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    bench::register_peers_benchmarks();
    return bench::run_registered_benchmarks(argc, argv);
}
