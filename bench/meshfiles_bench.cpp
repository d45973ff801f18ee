// Mesh files read into the model and written out of it by the mesh-file library, against the least
// that moving the same bytes costs, in the same iterations:
//   binary STL import - fread of the file into memory (the goal allows twice it: every corner is
//                       merged with those of the same bits), also with the triangles in random
//                       order;
//   binary PLY import - fread of the file plus the API's copy of the arrays;
//   text import       - fread of the file plus std::from_chars of every number in it;
//   binary export     - fwrite of as many bytes;
//   text export       - std::to_chars of every number into a buffer that goes out with fwrite.
// Beside them, for each kind of file: the peak resident memory of an import and of an export in a
// forked child against the model's own bytes, the geometry library's polygon-soup reader that the
// tool used before (the path this library replaces), and the peer mesh library's reader when it
// was found at configure time; and, for binary PLY and OBJ, the whole tool's import and export
// against the whole job's limit.
#include <CGAL/IO/OBJ.h>
#include <CGAL/IO/OFF.h>
#include <CGAL/IO/PLY.h>
#include <CGAL/IO/STL.h>
#include <CGAL/Simple_cartesian.h>

#ifdef ZEMO_BENCH_WITH_PEER
#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#endif

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ZEMOMeshFiles.h"
#include "bench_suite.h"
#include "bench_support.h"
#include "tavi_file_threads.h"
#include "tavi_inspect.h"
#include "tavi_model.h"

namespace bench {

namespace {

using meshfiles::Encoding;
using meshfiles::Format;

constexpr double mebibyte = 1024.0 * 1024.0;
constexpr std::size_t buffer_bytes = 1 << 20;

enum class limit_kind { fread_only, fread_and_copy, fread_and_parse };

struct file_kind {
    const char* name;
    Format format;
    Encoding encoding;
    limit_kind import_limit;
    double import_goal;
};

const file_kind kinds[] = {
    {"stl_binary", Format::stl, Encoding::binary, limit_kind::fread_only, 2},
    {"ply_binary", Format::ply, Encoding::binary, limit_kind::fread_and_copy, 1.5},
    {"obj", Format::obj, Encoding::ascii, limit_kind::fread_and_parse, 1.5},
    {"ply_ascii", Format::ply, Encoding::ascii, limit_kind::fread_and_parse, 1.5},
    {"stl_ascii", Format::stl, Encoding::ascii, limit_kind::fread_and_parse, 1.5},
    {"off", Format::off, Encoding::ascii, limit_kind::fread_and_parse, 1.5},
};

const char* extension_of(Format format) {
    switch (format) {
        case Format::stl:
            return ".stl";
        case Format::obj:
            return ".obj";
        case Format::ply:
            return ".ply";
        case Format::off:
            return ".off";
    }
    return "";
}

bool is_binary(const file_kind& kind) {
    return kind.encoding != Encoding::ascii;
}

// The file of `mesh` in `kind`, written by the library from a mesh body.
std::unique_ptr<scratch_file> file_of(const file_kind& kind, synthetic_mesh& mesh) {
    return mesh_file_of(mesh, kind.format, kind.encoding,
                        std::string("meshfiles-") + kind.name + extension_of(kind.format));
}

// The whole file, read with one fread into memory fresh from the allocator.
struct file_bytes {
    char* data = nullptr;
    std::size_t size = 0;
    explicit file_bytes(const scratch_file& file) : size(static_cast<std::size_t>(file.size())) {
        data = static_cast<char*>(std::malloc(size + 1));
        if (data == nullptr) {
            throw std::runtime_error("no memory for the file");
        }
        open_stream in(file, "rb");
        if (std::fread(data, 1, size, in.get()) != size) {
            throw std::runtime_error("fread failed");
        }
        data[size] = '\0';
    }
    ~file_bytes() { std::free(data); }
    file_bytes(const file_bytes&) = delete;
    file_bytes& operator=(const file_bytes&) = delete;
};

bool starts_number(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
}

// std::from_chars of every number of a text file; returns their sum so that none is skipped.
double parse_every_number(const file_bytes& bytes) {
    const char* at = bytes.data;
    const char* end = bytes.data + bytes.size;
    double sum = 0;
    while (at < end) {
        if (!starts_number(*at)) {
            ++at;
            continue;
        }
        double value = 0;
        const auto parsed = std::from_chars(at + (*at == '+'), end, value);
        sum += value;
        at = parsed.ptr == at ? at + 1 : parsed.ptr;
    }
    return sum;
}

void import_limit(const file_kind& kind, const scratch_file& file, synthetic_mesh& mesh) {
    const file_bytes bytes(file);
    switch (kind.import_limit) {
        case limit_kind::fread_only:
            benchmark::DoNotOptimize(bytes.data);
            return;
        case limit_kind::fread_and_copy: {
            ENTITY* body = mesh_body_with(mesh);
            benchmark::DoNotOptimize(body);
            return;
        }
        case limit_kind::fread_and_parse:
            benchmark::DoNotOptimize(parse_every_number(bytes));
            return;
    }
}

ENTITY* import_file(const file_kind& kind, const scratch_file& file) {
    meshfiles::ReadReport report;
    return meshfiles::read_mesh_file(file.path(), kind.format, {}, report);
}

// What an import must give: the mesh's own arrays, bit for bit, except that STL merges corners
// into vertices in the order it first meets them.
void check_import(ENTITY* body, const file_kind& kind, const synthetic_mesh& mesh) {
    if (kind.format != Format::stl ? !holds_bits_of(body, mesh) : false) {
        throw std::runtime_error("the import does not hold the mesh's bits");
    }
    int vertices = 0, triangles = 0;
    double* coordinates = nullptr;
    int* indices = nullptr;
    require_ok(api_xtavi_mesh_get_triangle_set(body, 0, vertices, coordinates, triangles, indices),
               "api_xtavi_mesh_get_triangle_set");
    if (vertices != mesh.vertex_count || triangles != mesh.triangle_count) {
        throw std::runtime_error("the import does not hold the mesh's counts");
    }
}

void drop_model() {
    tavi_test::clear_model();
}

// Runs the operation and its limit in alternating order, the model emptied after each.
template <typename Operation, typename Limit>
void alternate(benchmark::State& state, paired_totals& totals, Operation&& operation,
               Limit&& limit) {
    long long iteration = 0;
    for (auto _ : state) {
        double operation_seconds = 0;
        double limit_seconds = 0;
        if (iteration++ % 2 == 0) {
            limit_seconds = seconds_of(limit);
            drop_model();
            operation_seconds = seconds_of(operation);
        } else {
            operation_seconds = seconds_of(operation);
            drop_model();
            limit_seconds = seconds_of(limit);
        }
        drop_model();
        totals.add(state, operation_seconds, limit_seconds);
    }
}

// The peak rise of resident memory in a forked child running `operation`, the free memory of the
// parent's heap given back first: otherwise the child reuses pages that earlier benchmarks left
// resident, and the rise shows less than the operation needs.
long long fresh_peak_rise(const std::function<void()>& operation) {
    malloc_trim(0);
    return peak_rise_in_child(operation);
}

void set_memory_counters(benchmark::State& state, const std::string& prefix, long long peak,
                         const synthetic_mesh& mesh) {
    const double model = static_cast<double>(mesh.payload_bytes());
    state.counters[prefix + "peak_MiB"] = static_cast<double>(peak) / mebibyte;
    state.counters[prefix + "peak_over_model"] = static_cast<double>(peak) / model;
    state.counters[prefix + "within_goal"] = peak >= 0 && peak <= 2 * model + 64 * mebibyte;
}

void import_benchmark(benchmark::State& state, long long triangles, const file_kind& kind) {
    synthetic_mesh& mesh = mesh_of_size(triangles);
    const auto file = file_of(kind, mesh);
    paired_totals totals;
    ENTITY* checked = import_file(kind, *file);
    check_import(checked, kind, mesh);
    drop_model();
    alternate(
        state, totals, [&] { benchmark::DoNotOptimize(import_file(kind, *file)); },
        [&] { import_limit(kind, *file, mesh); });
    totals.report(state,
                  kind.import_limit == limit_kind::fread_only       ? "fread"
                  : kind.import_limit == limit_kind::fread_and_copy ? "fread_copy"
                                                                    : "fread_from_chars",
                  triangles);
    state.counters["goal"] = kind.import_goal;
    state.counters["file_MiB"] = static_cast<double>(file->size()) / mebibyte;
    set_memory_counters(state, "", fresh_peak_rise([&] { import_file(kind, *file); }), mesh);
}

void shuffled_stl_import_benchmark(benchmark::State& state, long long triangles) {
    const file_kind& kind = kinds[0];
    synthetic_mesh& mesh = shuffled_mesh_of_size(triangles);
    const auto file = file_of(kind, mesh);
    paired_totals totals;
    check_import(import_file(kind, *file), kind, mesh);
    drop_model();
    alternate(
        state, totals, [&] { benchmark::DoNotOptimize(import_file(kind, *file)); },
        [&] { import_limit(kind, *file, mesh); });
    totals.report(state, "fread", triangles);
    state.counters["goal"] = kind.import_goal;
    set_memory_counters(state, "", fresh_peak_rise([&] { import_file(kind, *file); }), mesh);
}

// std::to_chars of every number the text file holds, out through fwrite: the vertices and the
// indices, or for STL the normal and the three corners of every triangle.
void format_every_number(const synthetic_mesh& mesh, Format format, FILE* out) {
    std::vector<char> buffer(buffer_bytes);
    std::size_t used = 0;
    auto room = [&] {
        if (buffer.size() - used < 64) {
            std::fwrite(buffer.data(), 1, used, out);
            used = 0;
        }
    };
    auto put = [&](auto value) {
        room();
        used = static_cast<std::size_t>(
            std::to_chars(buffer.data() + used, buffer.data() + buffer.size(), value).ptr -
            buffer.data());
        buffer[used++] = ' ';
    };
    if (format == Format::stl) {
        for (int corner = 0; corner < 3 * mesh.triangle_count; ++corner) {
            if (corner % 3 == 0) {
                put(0), put(0), put(0);
            }
            const double* xyz =
                &mesh.coordinates[3 * static_cast<std::size_t>(mesh.indices[corner])];
            put(xyz[0]), put(xyz[1]), put(xyz[2]);
        }
    } else {
        for (double value : mesh.coordinates) {
            put(value);
        }
        for (int value : mesh.indices) {
            put(value);
        }
    }
    std::fwrite(buffer.data(), 1, used, out);
    std::fflush(out);
}

void fwrite_bytes(const file_bytes& bytes, FILE* out) {
    for (std::size_t done = 0; done < bytes.size; done += buffer_bytes) {
        std::fwrite(bytes.data + done, 1, std::min(buffer_bytes, bytes.size - done), out);
    }
    std::fflush(out);
}

void export_benchmark(benchmark::State& state, long long triangles, const file_kind& kind) {
    synthetic_mesh& mesh = mesh_of_size(triangles);
    const auto reference = file_of(kind, mesh);
    const std::unique_ptr<file_bytes> content =
        is_binary(kind) ? std::make_unique<file_bytes>(*reference) : nullptr;
    const scratch_file target(std::string("meshfiles-export-") + kind.name +
                              extension_of(kind.format));
    ENTITY* body = mesh_body_with(mesh);
    meshfiles::WriteOptions options;
    options.encoding = kind.encoding;
    auto export_body = [&] {
        open_stream out(target, "wb");
        meshfiles::WriteReport report;
        meshfiles::write_mesh_file(out.get(), target.path(), {body}, kind.format, options, report);
    };
    paired_totals totals;
    for (auto _ : state) {
        const double limit = seconds_of([&] {
            open_stream out(target, "wb");
            if (content) {
                fwrite_bytes(*content, out.get());
            } else {
                format_every_number(mesh, kind.format, out.get());
            }
        });
        totals.add(state, seconds_of(export_body), limit);
    }
    totals.report(state, is_binary(kind) ? "fwrite" : "to_chars", triangles);
    state.counters["goal"] = 1.5;
    set_memory_counters(state, "", fresh_peak_rise(export_body), mesh);
}

#ifdef ZEMO_BENCH_MESHDS
// The whole tool: `meshds import` and `meshds export` run as a user runs them, in a process of
// their own, against the whole job's limit: the library's limit for the file (as above) with the
// model's bytes read or written beside it, every output made durable and put in place as the
// tool's are.

// Runs meshds with `arguments`, its report sent to /dev/null; raises when it does not succeed.
void run_meshds(std::vector<std::string> arguments) {
    std::vector<char*> argv{const_cast<char*>(ZEMO_BENCH_MESHDS)};
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, ZEMO_BENCH_MESHDS, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        throw std::runtime_error("meshds " + arguments.front() + " failed");
    }
}

// Writes `file` as the tool writes an output: to a new file beside it through `write`, flushed to
// the disk, then renamed over it.
template <typename Write>
void write_durably(const scratch_file& file, Write&& write) {
    const std::string partial = file.path() + ".partial";
    FILE* out = std::fopen(partial.c_str(), "wb");
    if (out == nullptr) {
        throw std::runtime_error("cannot open " + partial);
    }
    write(out);
    const bool written = std::fflush(out) == 0 && fsync(fileno(out)) == 0;
    if (std::fclose(out) != 0 || !written ||
        std::rename(partial.c_str(), file.path().c_str()) != 0) {
        throw std::runtime_error("cannot write " + file.path());
    }
}

void set_tool_goal(benchmark::State& state, const file_kind& kind) {
    state.counters["goal"] = is_binary(kind) ? 1.2 : 0.5;
}

void tool_import_benchmark(benchmark::State& state, long long triangles, const file_kind& kind) {
    synthetic_mesh& mesh = mesh_of_size(triangles);
    const auto input = file_of(kind, mesh);
    const scratch_file model("meshds-import.tavi");
    const scratch_file limit_model("meshds-import-limit.tavi");
    run_meshds({"import", input->path(), "-o", model.path()});
    const file_bytes model_bytes(model);
    paired_totals totals;
    alternate(
        state, totals,
        [&] {
            run_meshds({"import", input->path(), "-o", model.path()});
        },
        [&] {
            import_limit(kind, *input, mesh);
            write_durably(limit_model, [&](FILE* out) { fwrite_bytes(model_bytes, out); });
        });
    totals.report(state, "whole_job", triangles);
    set_tool_goal(state, kind);
}

void tool_export_benchmark(benchmark::State& state, long long triangles, const file_kind& kind) {
    synthetic_mesh& mesh = mesh_of_size(triangles);
    const auto input = file_of(kind, mesh);
    const scratch_file model("meshds-export.tavi");
    const scratch_file output(std::string("meshds-export") + extension_of(kind.format));
    const scratch_file limit_output(std::string("meshds-export-limit") + extension_of(kind.format));
    run_meshds({"import", input->path(), "-o", model.path()});
    const std::unique_ptr<file_bytes> content =
        is_binary(kind) ? std::make_unique<file_bytes>(*input) : nullptr;
    paired_totals totals;
    alternate(
        state, totals,
        [&] {
            run_meshds({"export", model.path(), "-o", output.path()});
        },
        [&] {
            const file_bytes model_bytes(model);
            benchmark::DoNotOptimize(model_bytes.data);
            write_durably(limit_output, [&](FILE* out) {
                if (content) {
                    fwrite_bytes(*content, out);
                } else {
                    format_every_number(mesh, kind.format, out);
                }
            });
        });
    totals.report(state, "whole_job", triangles);
    set_tool_goal(state, kind);
}
#endif

// The geometry library's polygon-soup readers, as the tool called them before.
using cgal_point = CGAL::Simple_cartesian<double>::Point_3;

using first_point = std::array<double, 3>;

bool cgal_read(const file_kind& kind, const scratch_file& file, first_point& first) {
    std::ifstream in(file.path(), std::ios::binary);
    CGAL::IO::set_mode(in, is_binary(kind) ? CGAL::IO::BINARY : CGAL::IO::ASCII);
    std::vector<cgal_point> points;
    std::vector<std::vector<std::size_t>> polygons;
    const auto quiet = CGAL::parameters::verbose(false);
    bool read = false;
    switch (kind.format) {
        case Format::stl: {
            std::vector<std::array<std::size_t, 3>> triangles;
            read = CGAL::IO::read_STL(in, points, triangles, quiet);
            break;
        }
        case Format::obj:
            read = CGAL::IO::read_OBJ(in, points, polygons, quiet);
            break;
        case Format::ply:
            read = CGAL::IO::read_PLY(in, points, polygons, quiet);
            break;
        case Format::off:
            read = CGAL::IO::read_OFF(in, points, polygons, quiet);
            break;
    }
    if (read && !points.empty()) {
        first = {points[0].x(), points[0].y(), points[0].z()};
    }
    return read;
}

#ifdef ZEMO_BENCH_WITH_PEER
// The peer mesh library's reader, with double-precision points; it builds its half-edge
// connectivity as it reads, which is part of what its users pay.
struct double_precision : OpenMesh::DefaultTraits {
    typedef OpenMesh::Vec3d Point;
    typedef OpenMesh::Vec3d Normal;
};
using peer_mesh = OpenMesh::TriMesh_ArrayKernelT<double_precision>;

bool peer_read(const file_kind& kind, const scratch_file& file, first_point& first) {
    peer_mesh mesh;
    OpenMesh::IO::Options options;
    if (is_binary(kind)) {
        options += OpenMesh::IO::Options::Binary;
    }
    if (!OpenMesh::IO::read_mesh(mesh, file.path(), options) || mesh.n_faces() == 0) {
        return false;
    }
    const peer_mesh::Point& point = mesh.point(peer_mesh::VertexHandle(0));
    first = {point[0], point[1], point[2]};
    return true;
}
#endif

// Whether `first`, a reader's first vertex, has the bits the file holds: those of the mesh's first
// vertex (for STL the first triangle's first corner), rounded to float by binary STL.
bool holds_file_bits(const first_point& first, const file_kind& kind, const synthetic_mesh& mesh) {
    const std::size_t vertex =
        kind.format == Format::stl ? static_cast<std::size_t>(mesh.indices[0]) : 0;
    for (int axis = 0; axis < 3; ++axis) {
        double expected = mesh.coordinates[3 * vertex + axis];
        if (kind.format == Format::stl && is_binary(kind)) {
            expected = static_cast<float>(expected);
        }
        if (std::memcmp(&first[axis], &expected, sizeof expected) != 0) {
            return false;
        }
    }
    return true;
}

// A reader of another library against the same limit as ours, with its peak memory and whether
// it keeps the file's coordinates bit for bit (`keeps_bits`).
template <bool (*Read)(const file_kind&, const scratch_file&, first_point&)>
void compare_import(benchmark::State& state, long long triangles, const file_kind& kind) {
    synthetic_mesh& mesh = mesh_of_size(triangles);
    const auto file = file_of(kind, mesh);
    paired_totals totals;
    first_point first{};
    for (auto _ : state) {
        const double limit = seconds_of([&] { import_limit(kind, *file, mesh); });
        drop_model();
        bool read = false;
        totals.add(state, seconds_of([&] { read = Read(kind, *file, first); }), limit);
        if (!read) {
            throw std::runtime_error("the other library could not read the file");
        }
    }
    totals.report(state, "limit", triangles);
    state.counters["keeps_bits"] = holds_file_bits(first, kind, mesh);
    set_memory_counters(state, "", fresh_peak_rise([&] { Read(kind, *file, first); }), mesh);
}

void cgal_import_benchmark(benchmark::State& state, long long triangles, const file_kind& kind) {
    compare_import<cgal_read>(state, triangles, kind);
}

#ifdef ZEMO_BENCH_WITH_PEER
void peer_import_benchmark(benchmark::State& state, long long triangles, const file_kind& kind) {
    compare_import<peer_read>(state, triangles, kind);
}
#endif

// One run of each: the 20M-triangle files are large and their runs long. ASCII STL repeats every
// corner in 60-odd bytes, so its 20M-triangle file (4.6 GiB, and as much again for the limit's
// copy of it in memory) is left out.
const std::vector<size_plan> file_plans = {
    {small_size, 0, 3}, {middle_size, 2, 3}, {large_size, 2, 1}};
const std::vector<size_plan> ascii_stl_plans = {{small_size, 0, 3}, {middle_size, 2, 3}};
const std::vector<size_plan> comparison_plans = {{small_size, 0, 1}, {middle_size, 1, 1}};

template <void (*Benchmark)(benchmark::State&, long long, const file_kind&), int Kind>
void run_kind(benchmark::State& state, long long triangles) {
    Benchmark(state, triangles, kinds[Kind]);
}

// The same with the file threads set to `Threads` for the run (the limits run on one core).
template <void (*Benchmark)(benchmark::State&, long long, const file_kind&), int Kind, int Threads>
void run_kind_on_threads(benchmark::State& state, long long triangles) {
    struct file_threads_for_the_run {
        file_threads_for_the_run() { tavi_set_file_threads(Threads); }
        ~file_threads_for_the_run() { tavi_set_file_threads(0); }
    } setting;
    Benchmark(state, triangles, kinds[Kind]);
    state.counters["file_threads"] = Threads;
}

const std::vector<size_plan> thread_plans = {{middle_size, 2, 3}};

template <int Kind, int Threads>
void register_text_kind_on_threads() {
    const std::string suffix = "/threads:" + std::to_string(Threads);
    register_sized("meshfiles/import/" + std::string(kinds[Kind].name) + suffix,
                   run_kind_on_threads<import_benchmark, Kind, Threads>, thread_plans,
                   benchmark::kMillisecond);
    register_sized("meshfiles/export/" + std::string(kinds[Kind].name) + suffix,
                   run_kind_on_threads<export_benchmark, Kind, Threads>, thread_plans,
                   benchmark::kMillisecond);
}

template <int Kind>
void register_kind() {
    const std::string name = kinds[Kind].name;
    const bool ascii_stl =
        kinds[Kind].format == Format::stl && kinds[Kind].encoding == Encoding::ascii;
    const std::vector<size_plan>& plans = ascii_stl ? ascii_stl_plans : file_plans;
    register_sized("meshfiles/import/" + name, run_kind<import_benchmark, Kind>, plans,
                   benchmark::kMillisecond);
    register_sized("meshfiles/export/" + name, run_kind<export_benchmark, Kind>, plans,
                   benchmark::kMillisecond);
    register_sized("meshfiles/cgal_import/" + name, run_kind<cgal_import_benchmark, Kind>,
                   comparison_plans, benchmark::kMillisecond);
#ifdef ZEMO_BENCH_WITH_PEER
    register_sized("meshfiles/peer_import/" + name, run_kind<peer_import_benchmark, Kind>,
                   comparison_plans, benchmark::kMillisecond);
#endif
    if (!is_binary(kinds[Kind])) {
        register_text_kind_on_threads<Kind, 1>();
        register_text_kind_on_threads<Kind, 8>();
    }
}

#ifdef ZEMO_BENCH_MESHDS
template <int Kind>
void register_tool_kind() {
    const std::string name = kinds[Kind].name;
    register_sized("meshds/import/" + name, run_kind<tool_import_benchmark, Kind>, thread_plans,
                   benchmark::kMillisecond);
    register_sized("meshds/export/" + name, run_kind<tool_export_benchmark, Kind>, thread_plans,
                   benchmark::kMillisecond);
}
#endif

}  // namespace

void register_meshfiles_benchmarks() {
    register_sized("meshfiles/import/stl_binary_shuffled", shuffled_stl_import_benchmark,
                   file_plans, benchmark::kMillisecond);
    register_kind<0>();
    register_kind<1>();
    register_kind<2>();
    register_kind<3>();
    register_kind<4>();
    register_kind<5>();
#ifdef ZEMO_BENCH_MESHDS
    register_tool_kind<1>();
    register_tool_kind<2>();
#endif
}

}  // namespace bench
