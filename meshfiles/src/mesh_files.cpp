// The mesh-file calls on the model: a file read into a new mesh body, and mesh bodies written out
// of their own arrays, through the calls on plain arrays.
#include "ZEMOMeshFiles.h"

#include "ZEMITaviMeshApi.h"
#include "ZEMOTaviMeshSets.h"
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

}  // namespace

ENTITY* read_mesh_file(const std::string& path, const ReadOptions& options, ReadReport& report) {
    return read_mesh_file(path, format_from_extension(path), options, report);
}

ENTITY* read_mesh_file(const std::string& path, Format format, const ReadOptions& options,
                       ReadReport& report) {
    Mesh mesh = read_mesh(path, format, options, report);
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
    const outcome added = api_xtavi_mesh_add_triangle_set(
        body, static_cast<int>(report.vertices), mesh.coordinates.data(),
        static_cast<int>(report.triangles), mesh.indices.data());
    if (!added.ok()) {
        api_delete_entity(body);
        fail_model(path, "cannot store the triangle set", added);
    }
    return body;
}

void write_mesh_file(std::FILE* out, const std::string& name, const std::vector<ENTITY*>& bodies,
                     Format format, const WriteOptions& options, WriteReport& report) {
    write_meshes(out, name, sets_of(name, bodies), format, options, report);
}

void write_mesh_file(const std::string& path, const std::vector<ENTITY*>& bodies, Format format,
                     const WriteOptions& options, WriteReport& report) {
    write_meshes(path, sets_of(path, bodies), format, options, report);
}

}  // namespace meshfiles
