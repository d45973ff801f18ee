// The mesh-file calls on the model: a file read into a new mesh body, and mesh bodies written out
// of their own arrays, through the calls on plain arrays.
#include "ZEMOMeshFiles.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

#include "ZEMITaviMeshApi.h"
#include "ZEMITaviMeshFillApi.h"
#include "ZEMOTaviMeshSets.h"
#include "tavi_file_threads.h"
#include "tavi_model.h"

namespace meshfiles {

namespace {

[[noreturn]] void fail_model(const std::string& name, const char* what, const outcome& result) {
    const error_info* info = result.get_error_info();
    const char* text = info != nullptr && info->error_message()[0] != '\0'
                           ? info->error_message()
                           : find_err_mess(result.error_number());
    throw file_error(name + ": " + what + ": " + text + " (kernel error " +
                     std::to_string(result.error_number()) + ")");
}

// The triangle sets of the bodies that hold arrays, in order, read in place.
std::vector<MeshView> sets_of(const std::string& name, const std::vector<ENTITY*>& bodies) {
    std::vector<MeshView> sets;
    for (std::size_t body = 0; body < bodies.size(); ++body) {
        if (!zemo_is_mesh_body(bodies[body])) {
            throw file_error("cannot write " + name + ": entity " + std::to_string(body) +
                             " is not a mesh body");
        }
        const ZEMOTaviMeshSets found = zemo_get_triangle_sets(bodies[body]);
        if (!found.result.ok()) {
            fail_model(name,
                       found.failed_position < 0 ? "cannot count triangle sets"
                                                 : "cannot fetch a triangle set",
                       found.result);
        }
        for (const ZEMOTaviMeshSetView& set : found.sets) {
            if (set.coordinates != nullptr && set.indices != nullptr) {
                sets.push_back(
                    {set.vertex_count, set.coordinates, set.triangle_count, set.indices});
            }
        }
    }
    return sets;
}

// The options with the kernel's file threads where they ask for the default: the mesh files of
// the model follow the save file's setting, tavi_set_file_threads() included.
template <typename Options>
Options with_file_threads(const Options& options) {
    Options shared = options;
    if (shared.threads < 1) {
        shared.threads = tavi_file_threads();
    }
    return shared;
}

// Below this many bytes a piece of a copy is not worth a thread of its own.
constexpr std::size_t kLeastCopyPiece = std::size_t(4) << 20;
constexpr std::size_t kPage = 4096;

// Copies `bytes` bytes on up to `threads` threads, the caller's included, in pieces of whole
// pages. The copy into a new set's arrays is mostly the system giving those arrays their pages,
// which it does for several threads at once. A thread that cannot be started leaves its piece to
// the caller.
void copy_on_threads(char* to, const char* from, std::size_t bytes, int threads) {
    const std::size_t pieces = std::clamp<std::size_t>(
        bytes / kLeastCopyPiece, 1, static_cast<std::size_t>(std::min(threads, kMaxFileThreads)));
    const std::size_t piece = ((bytes + pieces - 1) / pieces + kPage - 1) / kPage * kPage;
    const auto copy_piece = [=](std::size_t k) {
        const std::size_t begin = std::min(bytes, k * piece);
        std::memcpy(to + begin, from + begin, std::min(bytes, begin + piece) - begin);
    };
    std::vector<std::thread> helpers;
    for (std::size_t k = 1; k < pieces; ++k) {
        try {
            helpers.emplace_back(copy_piece, k);
        } catch (const std::system_error&) {
            copy_piece(k);
        }
    }
    copy_piece(0);
    for (std::thread& helper : helpers) {
        helper.join();
    }
}

// The arrays read from a file, copied into the set that the model makes for them.
struct ReadArrays {
    const Mesh& mesh;
    int threads;

    static void fill(void* context, double* coordinates, int* indices) {
        const ReadArrays& read = *static_cast<const ReadArrays*>(context);
        copy_on_threads(reinterpret_cast<char*>(coordinates),
                        reinterpret_cast<const char*>(read.mesh.coordinates.data()),
                        read.mesh.coordinates.size() * sizeof(double), read.threads);
        copy_on_threads(reinterpret_cast<char*>(indices),
                        reinterpret_cast<const char*>(read.mesh.indices.data()),
                        read.mesh.indices.size() * sizeof(int), read.threads);
    }
};

}  // namespace

ENTITY* read_mesh_file(const std::string& path, const ReadOptions& options, ReadReport& report) {
    return read_mesh_file(path, format_from_extension(path), options, report);
}

ENTITY* read_mesh_file(const std::string& path, Format format, const ReadOptions& options,
                       ReadReport& report) {
    const ReadOptions shared = with_file_threads(options);
    Mesh mesh = read_mesh(path, format, shared, report);
    if (report.triangles == 0) {
        // A triangle set keeps its arrays only when it has triangles: the points would be lost.
        throw file_error(path + ": no triangles in the file, only " +
                         std::to_string(report.vertices) +
                         (report.vertices == 1 ? " vertex" : " vertices") +
                         " (points or lines), which a mesh body does not hold");
    }
    ENTITY* body = nullptr;
    const outcome created = api_xtavi_mesh_create_entity(body);
    if (!created.ok() || body == nullptr) {
        fail_model(path, "cannot make a mesh body", created);
    }
    ReadArrays arrays{mesh, shared.threads};
    const outcome added = api_xtavi_mesh_add_filled_triangle_set(
        body, static_cast<int>(report.vertices), static_cast<int>(report.triangles),
        ReadArrays::fill, &arrays);
    if (!added.ok()) {
        api_delete_entity(body);
        fail_model(path, "cannot store the triangle set", added);
    }
    return body;
}

void write_mesh_file(std::FILE* out, const std::string& name, const std::vector<ENTITY*>& bodies,
                     Format format, const WriteOptions& options, WriteReport& report) {
    write_meshes(out, name, sets_of(name, bodies), format, with_file_threads(options), report);
}

void write_mesh_file(const std::string& path, const std::vector<ENTITY*>& bodies, Format format,
                     const WriteOptions& options, WriteReport& report) {
    write_meshes(path, sets_of(path, bodies), format, with_file_threads(options), report);
}

}  // namespace meshfiles
