// An application's use of the mesh library: make a mesh body, store a triangle set, save the
// model, restore it, write it to an OBJ file and read that back through the mesh-file library
// (where the package has it), undo the change. Exit status 0 when everything reads back as stored.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "VORTaviDs.h"
#include "ZEMOTaviMeshDS.h"
#ifdef CONSUMER_WITH_MESH_FILES
#include "ZEMOMeshFiles.h"
#endif

namespace {

// Runs one round trip in which each comparison goes back to the same two arrays, coordinates and
// indices. failed() prints what went wrong and answers true, so main can chain calls with || and
// stop at the first that fails. The body made at the start stays in use through saving, restoring
// and undoing, because the last checks count its triangle sets and then delete it.
bool failed(const outcome& result, const char* what) {
    if (result.ok()) {
        return false;
    }
    const error_info* info = result.get_error_info();
    std::fprintf(stderr, "%s failed: %s\n", what,
                 info != nullptr ? info->error_message() : find_err_mess(result.error_number()));
    return true;
}

}  // namespace

int main() {
    ZEMOTaviMeshUtil::LoadTaviMeshDummy();

    ENTITY* body = nullptr;
    double coordinates[] = {0.1, 0.2, 0.3, 1.5, 0.25, 0.125, 0.7, 1.9, 0.05};
    int indices[] = {0, 1, 2};
    if (failed(api_xtavi_mesh_create_entity(body), "create") ||
        failed(api_xtavi_mesh_add_triangle_set(body, 3, coordinates, 1, indices), "add")) {
        return 1;
    }

    FILE* file = std::tmpfile();
    ENTITY_LIST saved;
    saved.add(body);
    ENTITY_LIST restored;
    if (failed(api_save_entities(file, 1, saved), "save")) {
        return 1;
    }
    // Besides going back to the first byte, this is the repositioning that C requires between
    // writing to an update stream and reading from it.
    std::rewind(file);
    if (failed(api_restore_entities(file, 1, restored), "restore")) {
        return 1;
    }
    std::fclose(file);

    int vertex_count = 0, triangle_count = 0;
    double* vertices = nullptr;
    int* triangles = nullptr;
    // The order of the tests matters: the counts are looked at only after a successful fetch, and
    // memcmp reads nine doubles and three ints only once the counts are known to be 3 and 1.
    if (failed(api_xtavi_mesh_get_triangle_set(restored[0], 0, vertex_count, vertices,
                                               triangle_count, triangles),
               "fetch") ||
        vertex_count != 3 || triangle_count != 1 ||
        std::memcmp(vertices, coordinates, sizeof(coordinates)) != 0 ||
        std::memcmp(triangles, indices, sizeof(indices)) != 0) {
        std::fprintf(stderr, "the restored triangle set differs from the saved one\n");
        return 1;
    }

#ifdef CONSUMER_WITH_MESH_FILES
    char directory[] = "/tmp/mesh-consumer-XXXXXX";
    if (mkdtemp(directory) == nullptr) {
        return 1;
    }
    const std::string obj = std::string(directory) + "/body.obj";
    try {
        meshfiles::WriteReport written;
        meshfiles::write_mesh_file(obj, {restored[0]}, meshfiles::Format::obj, {}, written);
        meshfiles::ReadReport report;
        const meshfiles::Mesh mesh = meshfiles::read_mesh(obj, meshfiles::Format::obj, {}, report);
        if (mesh.coordinates.size() != 9 ||
            std::memcmp(mesh.coordinates.data(), coordinates, sizeof(coordinates)) != 0) {
            std::fprintf(stderr, "the OBJ file does not hold the stored coordinates\n");
            return 1;
        }
    } catch (const meshfiles::file_error& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::remove(obj.c_str());
    // The file has to go first, since a directory that still holds one cannot be removed.
    std::remove(directory);
#endif

    // Undo the restore and the add: the body is empty again.
    int undone = 0;
    // Starts at a value that no count can have, so a count left unwritten cannot pass for the
    // expected 0.
    int sets = -1;
    if (failed(api_undo(2, undone), "undo") ||
        failed(api_xtavi_mesh_get_number_triangle_sets(body, sets), "count") || sets != 0) {
        std::fprintf(stderr, "undo left %d triangle sets\n", sets);
        return 1;
    }
    std::printf("mesh consumer: saved, restored and undone (%d states)\n", undone);
    // The bool becomes the exit status: false, when neither call failed, gives 0.
    return failed(api_delete_entity(body), "delete") || failed(api_prune_history(), "prune");
}
