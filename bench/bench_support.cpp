// The benchmarks' shared support: synthetic meshes, paired timing, mesh bodies in the model,
// scratch files and resident-memory probes.
#include "bench_support.h"

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <utility>

#include "ZEMOMeshFiles.h"
#include "ZEMOTaviMeshSets.h"
#include "tavi_inspect.h"
#include "tavi_model.h"

namespace bench {

namespace {

// The largest divisor of `cells` that is at most its square root: the grid's shorter side.
long long grid_width(long long cells) {
    // The search starts at the truncated square root and steps down; it ends at 1 at the latest,
    // since 1 divides everything. For 5,000 cells it starts at 70 and stops at 50, giving a grid
    // of 50 by 100. A prime count of cells gives a strip one quad wide.
    long long width = static_cast<long long>(std::sqrt(static_cast<double>(cells)));
    while (width > 1 && cells % width != 0) {
        --width;
    }
    return width;
}

synthetic_mesh make_grid_mesh(long long triangles) {
    // Each quad gives two triangles, so an odd request loses one, and requests below 2 still give
    // one quad. A request for 10,000 gives 5,000 cells, 50 columns, 100 rows and 51 * 101 = 5,151
    // vertices.
    const long long cells = std::max(1LL, triangles / 2);
    const long long columns = grid_width(cells);
    const long long rows = cells / columns;
    const long long row_length = columns + 1;

    synthetic_mesh mesh;
    // The arithmetic is done in long long and narrowed to int here, so the counts must fit an int.
    // At 20,000,000 triangles the grid is 3,125 by 3,200 and has 10,006,326 vertices.
    mesh.vertex_count = static_cast<int>(row_length * (rows + 1));
    mesh.triangle_count = static_cast<int>(2 * cells);
    mesh.coordinates.reserve(3 * static_cast<std::size_t>(mesh.vertex_count));
    // Vertices are stored row by row, so the vertex at (row, column) has the index row *
    // row_length + column. The index loop below relies on this order.
    for (long long row = 0; row <= rows; ++row) {
        for (long long column = 0; column <= columns; ++column) {
            const double x = 0.31830988618379067 + column * 0.0070710678118654752;
            const double y = -0.5772156649015329 + row * 0.0057735026918962576;
            mesh.coordinates.push_back(x);
            mesh.coordinates.push_back(y);
            mesh.coordinates.push_back(0.05 * std::sin(1.7 * x) * std::cos(2.3 * y));
        }
    }
    mesh.indices.reserve(3 * static_cast<std::size_t>(mesh.triangle_count));
    for (long long row = 0; row < rows; ++row) {
        for (long long column = 0; column < columns; ++column) {
            // Both triangles share the edge from corner to diagonal and run counter-clockwise seen
            // from +z. With 51 vertices per row, the first quad gives (0, 1, 52) and (0, 52, 51).
            const int corner = static_cast<int>(row * row_length + column);
            const int right = corner + 1;
            const int above = corner + static_cast<int>(row_length);
            const int diagonal = above + 1;
            mesh.indices.insert(mesh.indices.end(), {corner, right, diagonal});
            mesh.indices.insert(mesh.indices.end(), {corner, diagonal, above});
        }
    }
    return mesh;
}

// `rings` bands between the poles, `segments` quads around, the poles' bands fans.
synthetic_mesh make_sphere(long long triangles) {
    // With twice as many segments as rings the total is 4 * rings * (rings - 1), hence the
    // division by 4 under the root. A request for 10,000 gives 50 rings, 100 segments and 9,800
    // triangles. The minimum of 3 rings gives 6 segments and 24 triangles, however small the
    // request.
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
    // Rings 0 and `rings` would collapse onto the poles, so they are left out and each pole is a
    // single vertex, added before and after this loop.
    for (int ring = 1; ring < rings; ++ring) {
        const double polar = pi * ring / rings;
        for (int segment = 0; segment < segments; ++segment) {
            const double azimuth = 2 * pi * segment / segments;
            add_vertex(std::sin(polar) * std::cos(azimuth), std::sin(polar) * std::sin(azimuth),
                       std::cos(polar));
        }
    }
    add_vertex(0, 0, -1);
    // The south pole is the last vertex added: with 50 rings of 100 segments it has index 1 + 49 *
    // 100 = 4,901.
    const int south = 1 + (rings - 1) * segments;
    auto ring_vertex = [segments](int ring, int segment) {
        // Rings count from 1 because index 0 is the north pole. The modulo maps segment + 1 of the
        // last segment back to segment 0, which closes the seam with shared vertices instead of
        // duplicates.
        return 1 + (ring - 1) * segments + segment % segments;
    };
    auto add_triangle = [&mesh](int a, int b, int c) {
        mesh.indices.insert(mesh.indices.end(), {a, b, c});
    };
    for (int segment = 0; segment < segments; ++segment) {
        add_triangle(0, ring_vertex(1, segment), ring_vertex(1, segment + 1));
        // The two ring vertices come in the opposite order to the northern fan's, because the
        // south pole is seen from below; this keeps the face counter-clockwise from outside.
        add_triangle(south, ring_vertex(rings - 1, segment + 1), ring_vertex(rings - 1, segment));
        for (int ring = 1; ring + 1 < rings; ++ring) {
            // a and b lie on the ring nearer the north pole, c and d on the next one south. The
            // edge from a to d splits the quad, and both triangles keep the outward winding.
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

synthetic_mesh make_flat_grid(long long triangles) {
    // This takes a copy, so flattening it leaves the kept grid as it was for the other benchmarks.
    synthetic_mesh mesh = mesh_of_size(triangles);
    for (std::size_t value = 2; value < mesh.coordinates.size(); value += 3) {
        mesh.coordinates[value] = 0;
    }
    return mesh;
}

synthetic_mesh make_shuffled(long long triangles) {
    synthetic_mesh mesh = mesh_of_size(triangles);
    // Seeding with the requested count gives the same order in every run. The engine's sequence is
    // fixed by the standard, and taking it modulo `last` avoids the library-dependent results of
    // the standard distributions.
    std::mt19937_64 random(triangles);
    // A Fisher-Yates shuffle from the back: each step swaps the triangle at last - 1 with one at
    // or before it, then shrinks the range. Whole triples move, so each triangle keeps its corner
    // order, and the vertices stay where they are.
    for (std::size_t last = static_cast<std::size_t>(mesh.triangle_count); last > 1; --last) {
        const std::size_t other = static_cast<std::size_t>(random() % last);
        std::swap_ranges(mesh.indices.begin() + 3 * static_cast<std::ptrdiff_t>(last - 1),
                         mesh.indices.begin() + 3 * static_cast<std::ptrdiff_t>(last),
                         mesh.indices.begin() + 3 * static_cast<std::ptrdiff_t>(other));
    }
    return mesh;
}

std::string scratch_directory() {
    // A directory named in the environment is taken without a check; if it cannot be used, the
    // failure shows when scratch_file::open raises.
    if (const char* chosen = std::getenv("ZEMO_BENCH_DIR")) {
        return chosen;
    }
    return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
}

void run_on_empty_model(benchmark::State& state, sized_benchmark function, long long triangles) {
    // The model is emptied before the baseline is read, so that entities left by an earlier run
    // are not counted in it.
    tavi_test::clear_model();
    const long long baseline = tavi_tracked_bytes();
    try {
        function(state, triangles);
    } catch (const std::exception& error) {
        // The benchmark already carries an error here, so the model is emptied for the next run
        // and the comparison of tracked bytes is skipped.
        state.SkipWithError(error.what());
        tavi_test::clear_model();
        return;
    }
    // By now the function has returned and its local objects are destroyed, so sets they owned
    // have been released before the tracked bytes are compared.
    tavi_test::clear_model();
    if (tavi_tracked_bytes() != baseline) {
        const std::string leak = "the model held " +
                                 std::to_string(tavi_tracked_bytes() - baseline) +
                                 " tracked bytes more than at the start once emptied";
        state.SkipWithError(leak.c_str());
    }
}

}  // namespace

long long synthetic_mesh::payload_bytes() const {
    // Three 8-byte doubles per vertex and three 4-byte ints per triangle. The 10,000-triangle grid
    // gives 24 * 5,151 + 12 * 10,000 = 243,624 bytes.
    return 24LL * vertex_count + 12LL * triangle_count;
}

synthetic_mesh& kept_mesh(synthetic_mesh (*make)(long long triangles), long long triangles) {
    // The key pairs the generator with the requested count, so different shapes of the same size
    // have separate entries. Callers get a reference to the kept mesh itself: a change made
    // through it would show in every later benchmark that asks for the same entry.
    static std::map<std::pair<synthetic_mesh (*)(long long), long long>,
                    std::unique_ptr<synthetic_mesh>>
        made;
    // This reference must survive the call to `make`, which may itself come back here for the
    // plain grid and insert another entry. A std::map does not move its elements on insertion; a
    // container that does would leave the reference dangling. If `make` throws, the entry stays
    // null and the next request tries again.
    std::unique_ptr<synthetic_mesh>& mesh = made[{make, triangles}];
    if (!mesh) {
        mesh = std::make_unique<synthetic_mesh>(make(triangles));
    }
    return *mesh;
}

synthetic_mesh& mesh_of_size(long long triangles) {
    return kept_mesh(make_grid_mesh, triangles);
}

synthetic_mesh& shuffled_mesh_of_size(long long triangles) {
    return kept_mesh(make_shuffled, triangles);
}

synthetic_mesh& flat_grid_of_size(long long triangles) {
    return kept_mesh(make_flat_grid, triangles);
}

synthetic_mesh& sphere_of_size(long long triangles) {
    return kept_mesh(make_sphere, triangles);
}

int run_registered_benchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize takes the flags it knows out of argv, so whatever remains is a mistyped or
    // unsupported argument and ends the program with status 1 before anything runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

void register_sized(const std::string& name, sized_benchmark function,
                    const std::vector<size_plan>& plans, benchmark::TimeUnit unit) {
    for (const size_plan& plan : plans) {
        // The lambda below runs long after this function has returned, so it captures the count
        // and the function by value and not the reference to the plan.
        const long long triangles = plan.triangles;
        benchmark::internal::Benchmark* registered =
            benchmark::RegisterBenchmark((name + "/" + std::to_string(triangles)).c_str(),
                                         [function, triangles](benchmark::State& state) {
                                             run_on_empty_model(state, function, triangles);
                                         });
        // Manual time means that the library reports what the benchmark passes to
        // SetIterationTime, so set-up, clean-up and the limit inside the loop stay out of the
        // reported time.
        registered->UseManualTime()->Unit(unit)->Repetitions(plan.repetitions);
        registered->ReportAggregatesOnly(plan.repetitions > 1);
        if (plan.iterations > 0) {
            registered->Iterations(plan.iterations);
        }
    }
}

void paired_totals::report(benchmark::State& state, const std::string& limit_name,
                           long long triangles) const {
    // Without a completed pair, or with a limit too short for the clock, the divisions below have
    // no meaning, so the counters are left unset.
    if (pairs_ == 0 || limit_seconds_ <= 0) {
        return;
    }
    const double pairs = static_cast<double>(pairs_);
    state.counters[limit_name + "_ms"] = 1e3 * limit_seconds_ / pairs;
    // This is a ratio of totals, not a mean of ratios, so long iterations weigh more. Operations
    // of 3 and 5 ms against limits of 2 and 2 ms give 8 / 4 = 2, a mean limit of 2 ms and, over
    // 10,000 triangles, 400 ns per triangle.
    state.counters["ratio"] = operation_seconds_ / limit_seconds_;
    if (triangles > 0) {
        state.counters["ns_per_tri"] =
            1e9 * operation_seconds_ / pairs / static_cast<double>(triangles);
    }
}

void require_ok(const outcome& result, const char* what) {
    if (result.ok()) {
        return;
    }
    const error_info* info = result.get_error_info();
    // The error information can be absent; the message then comes from the error number alone.
    throw std::runtime_error(
        std::string(what) + " failed with error " + std::to_string(result.error_number()) + ": " +
        (info != nullptr ? info->error_message() : find_err_mess(result.error_number())));
}

ENTITY* new_mesh_body() {
    ENTITY* body = nullptr;
    require_ok(api_xtavi_mesh_create_entity(body), "api_xtavi_mesh_create_entity");
    return body;
}

void add_copy_of(ENTITY* body, synthetic_mesh& mesh) {
    require_ok(api_xtavi_mesh_add_triangle_set(body, mesh.vertex_count, mesh.coordinate_data(),
                                               mesh.triangle_count, mesh.index_data()),
               "api_xtavi_mesh_add_triangle_set");
}

ENTITY* mesh_body_with(synthetic_mesh& mesh) {
    ENTITY* body = new_mesh_body();
    add_copy_of(body, mesh);
    return body;
}

bool holds_bits_of(ENTITY* body, const synthetic_mesh& mesh) {
    ZEMOTaviMeshSetView set;
    // The order of the tests matters: the arrays are read after the counts have matched, so memcmp
    // stays within both. Comparing bytes rather than values tells 0.0 from -0.0 and accepts equal
    // NaNs.
    return zemo_get_triangle_set(body, 0, set).ok() && set.vertex_count == mesh.vertex_count &&
           set.triangle_count == mesh.triangle_count &&
           std::memcmp(set.coordinates, mesh.coordinates.data(),
                       mesh.coordinates.size() * sizeof(double)) == 0 &&
           std::memcmp(set.indices, mesh.indices.data(), mesh.indices.size() * sizeof(int)) == 0;
}

// The process id keeps concurrent runs apart, but two objects with the same name in one process
// share a path. No file is created until open is called with a writing mode.
scratch_file::scratch_file(const std::string& name)
    : path_(scratch_directory() + "/zemo-bench-" + std::to_string(getpid()) + "-" + name) {}

scratch_file::~scratch_file() {
    std::remove(path_.c_str());
}

FILE* scratch_file::open(const char* mode) const {
    FILE* stream = std::fopen(path_.c_str(), mode);
    if (stream == nullptr) {
        throw std::runtime_error("cannot open " + path_ + ": " + std::strerror(errno));
    }
    return stream;
}

long long scratch_file::size() const {
    std::ifstream file(path_, std::ios::binary | std::ios::ate);
    return file ? static_cast<long long>(file.tellg()) : -1;
}

std::unique_ptr<scratch_file> mesh_file_of(synthetic_mesh& mesh, meshfiles::Format format,
                                           meshfiles::Encoding encoding, const std::string& name) {
    auto file = std::make_unique<scratch_file>(name);
    ENTITY* body = mesh_body_with(mesh);
    {
        // The inner scope closes the stream before the function returns, which flushes it, so that
        // readers of the returned file find it complete.
        open_stream out(*file, "wb");
        meshfiles::WriteOptions options;
        options.encoding = encoding;
        meshfiles::WriteReport report;
        meshfiles::write_mesh_file(out.get(), file->path(), {body}, format, options, report);
    }
    require_ok(api_delete_entity(body), "api_delete_entity");
    require_ok(api_prune_history(), "api_prune_history");
    return file;
}

const char* save_file_encoding_name(Encoding mode) {
    return mode == Encoding::ascii ? "text" : "binary";
}

int text_mode_of(Encoding mode) {
    return mode == Encoding::ascii ? 1 : 0;
}

saved_model::saved_model(synthetic_mesh& source) : mesh(source) {
    // The source mesh exists before this reading, so its own arrays are not part of the
    // difference.
    const long long before = tavi_tracked_bytes();
    entities.add(mesh_body_with(mesh));
    tracked_bytes = tavi_tracked_bytes() - before;
}

double save_model(const saved_model& model, Encoding mode, const scratch_file& file) {
    // The stream is opened before the clock starts and closed after the time is taken, so the
    // flush that fclose does is not part of the result.
    open_stream stream(file, "wb");
    return seconds_of([&] {
        require_ok(api_save_entities(stream.get(), text_mode_of(mode), model.entities),
                   "api_save_entities");
    });
}

bool restore_and_drop(Encoding mode, const scratch_file& file, const synthetic_mesh& mesh,
                      double& seconds) {
    open_stream stream(file, "rb");
    ENTITY_LIST restored;
    seconds = seconds_of([&] {
        require_ok(api_restore_entities(stream.get(), text_mode_of(mode), restored),
                   "api_restore_entities");
    });
    // The count is tested first because restored[0] needs an element, and the comparison comes
    // before the deletions because it reads the restored set in place.
    const bool identical = restored.count() == 1 && holds_bits_of(restored[0], mesh);
    for (int i = 0; i < restored.count(); ++i) {
        require_ok(api_delete_entity(restored[i]), "api_delete_entity");
    }
    require_ok(api_prune_history(), "api_prune_history");
    return identical;
}

long long resident_bytes(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string wanted = std::string(field) + ":";
    std::string name;
    // Each pass reads the first word of a line and, unless it is the wanted one, skips the rest. A
    // line "VmRSS: 1234 kB" gives 1,234 * 1,024 = 1,263,616 bytes. A field that is absent or has
    // no number ends in -1.
    while (status >> name) {
        long long kilobytes = 0;
        if (name == wanted && status >> kilobytes) {
            return 1024 * kilobytes;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

long long peak_rise_in_child(const std::function<void()>& operation) {
    int channel[2];
    if (pipe(channel) != 0) {
        return -1;
    }
    // Output still buffered at the fork would exist in both processes and could be written twice,
    // so all streams are flushed first.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        // Free memory that the parent kept (earlier benchmarks, other threads' arenas) is given
        // back first, so that the operation cannot seem to shrink what it started with.
        malloc_trim(0);
        // The peak starts at the resident size the child then has; resetting it where the kernel
        // allows only makes that certain.
        if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", refs);
            std::fclose(refs);
        }
        long long rise = -1;
        try {
            const long long start = resident_bytes("VmRSS");
            operation();
            rise = resident_bytes("VmHWM") - start;
        } catch (...) {
            // No exception may leave the child: it would unwind the child's copy of the caller's
            // stack and carry on with the benchmarks in a second process. The parent receives -1
            // instead.
            rise = -1;
        }
        const ssize_t sent = write(channel[1], &rise, sizeof(rise));
        // _exit skips the exit handlers, static destructors and stream flushing that belong to the
        // parent. Objects on the caller's stack are not destroyed here either, so a scratch_file
        // of the parent keeps its file.
        _exit(sent == static_cast<ssize_t>(sizeof(rise)) ? 0 : 1);
    }
    // The parent must give up its copy of the writing end before it reads; otherwise a child that
    // died without writing would leave the read waiting forever instead of meeting the end of the
    // pipe.
    close(channel[1]);
    long long rise = -1;
    // A failed fork skips the read, and a short read means that the child ended before it could
    // report; both give -1.
    if (child < 0 || read(channel[0], &rise, sizeof(rise)) != static_cast<ssize_t>(sizeof(rise))) {
        rise = -1;
    }
    close(channel[0]);
    int status = 0;
    if (child > 0) {
        // Waiting reaps the child so that no zombie remains. Its status is not consulted, since
        // the result rests on what came through the pipe.
        waitpid(child, &status, 0);
    }
    return rise;
}

}  // namespace bench
