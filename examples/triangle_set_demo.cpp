// Stores three triangle sets in a mesh body, prints the body, saves the model in the text and the
// binary encoding, reads each file back and checks that every restored set is bit-identical to the
// one saved. Then it deletes what it made and prunes the history.
//
//   triangle_set_demo [path]
//
// The text file goes to `path` (default "triangle_sets.tavi"), the binary one beside it, with
// ".bin" appended. The exit status is 0 when both files read back identical, 1 otherwise.
#include <cstdio>
#include <cstring>
#include <string>

#include "ZEMOTaviMeshDS.h"
#include "tavi_model.h"

namespace {

// Reports a failed call on standard error; true when the call succeeded.
bool succeeded(const outcome& result, const char* what) {
    if (result.ok()) {
        return true;
    }
    const error_info* info = result.get_error_info();
    std::fprintf(stderr, "%s failed: error %d: %s\n", what, result.error_number(),
                 info != nullptr ? info->error_message() : find_err_mess(result.error_number()));
    return false;
}

// One triangle set as the API hands it out: its counts and the set's own arrays.
struct triangle_set {
    int vertex_count = 0;
    double* coordinates = nullptr;
    int triangle_count = 0;
    int* indices = nullptr;
};

bool fetch_set(ENTITY* body, int position, triangle_set& set) {
    return succeeded(
        api_xtavi_mesh_get_triangle_set(body, position, set.vertex_count, set.coordinates,
                                        set.triangle_count, set.indices),
        "reading a triangle set");
}

int count_sets(ENTITY* body) {
    int count = 0;
    succeeded(api_xtavi_mesh_get_number_triangle_sets(body, count), "counting triangle sets");
    return count;
}

// Both arrays compared byte for byte: a restored coordinate must be the very double saved.
bool same_bits(const triangle_set& saved, const triangle_set& restored) {
    if (saved.vertex_count != restored.vertex_count ||
        saved.triangle_count != restored.triangle_count) {
        return false;
    }
    if (saved.coordinates == nullptr || restored.coordinates == nullptr) {
        return saved.coordinates == restored.coordinates && saved.indices == restored.indices;
    }
    return std::memcmp(saved.coordinates, restored.coordinates,
                       3 * sizeof(double) * saved.vertex_count) == 0 &&
           std::memcmp(saved.indices, restored.indices, 3 * sizeof(int) * saved.triangle_count) ==
               0;
}

bool add_sample_sets(ENTITY* body) {
    // A tetrahedron: four vertices, four triangles.
    double tetrahedron_coordinates[] = {0.1,  0.2,  0.3, 1.15, 0.25, 0.35,
                                        0.55, 1.05, 0.3, 0.6,  0.45, 1.2};
    int tetrahedron_indices[] = {0, 2, 1, 0, 1, 3, 1, 2, 3, 2, 0, 3};
    // A slanted quad of two triangles.
    double quad_coordinates[] = {-2.5,  -1.25, 0.125,  -0.75, -1.25, 0.375,
                                 -0.75, 0.333, 0.6875, -2.5,  0.333, 0.4375};
    int quad_indices[] = {0, 1, 2, 0, 2, 3};
    // One triangle with coordinates that no decimal fraction holds exactly.
    double triangle_coordinates[] = {1.0 / 3.0,        2.0 / 7.0,     -1e-9, 3.14159265358979,
                                     2.71828182845905, 6.02214076e23, -0.1,  1e-300,
                                     42.4242};
    int triangle_indices[] = {0, 1, 2};

    return succeeded(api_xtavi_mesh_add_triangle_set(body, 4, tetrahedron_coordinates, 4,
                                                     tetrahedron_indices),
                     "adding the tetrahedron") &&
           succeeded(api_xtavi_mesh_add_triangle_set(body, 4, quad_coordinates, 2, quad_indices),
                     "adding the quad") &&
           succeeded(
               api_xtavi_mesh_add_triangle_set(body, 3, triangle_coordinates, 1, triangle_indices),
               "adding the triangle");
}

// Both files are opened as binary streams: the text encoding is written and read byte for byte.
bool save_model(ENTITY* body, const std::string& path, int text_mode) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    ENTITY_LIST entities;
    entities.add(body);
    const bool saved = succeeded(api_save_entities(file, text_mode, entities), "saving");
    return std::fclose(file) == 0 && saved;
}

// The first mesh body among the entities that restoring `path` made; null when there is none.
// Every entity made is added to `restored`, so that the caller can delete them.
ENTITY* restore_model(const std::string& path, int text_mode, ENTITY_LIST& restored) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return nullptr;
    }
    const bool read = succeeded(api_restore_entities(file, text_mode, restored), "restoring");
    std::fclose(file);
    if (!read) {
        return nullptr;
    }
    for (int i = 0; i < restored.count(); ++i) {
        int is_mesh = 0;
        if (api_xtavi_mesh_is_mesh_entity(restored[i], is_mesh).ok() && is_mesh == 1) {
            return restored[i];
        }
    }
    std::fprintf(stderr, "%s holds no mesh body\n", path.c_str());
    return nullptr;
}

bool same_triangle_sets(ENTITY* saved, ENTITY* restored, const std::string& path) {
    const int count = count_sets(saved);
    const int restored_count = count_sets(restored);
    if (restored_count != count) {
        std::fprintf(stderr, "%s: %d triangle sets read back, %d saved\n", path.c_str(),
                     restored_count, count);
        return false;
    }
    for (int position = 0; position < count; ++position) {
        triangle_set before;
        triangle_set after;
        if (!fetch_set(saved, position, before) || !fetch_set(restored, position, after)) {
            return false;
        }
        if (!same_bits(before, after)) {
            std::fprintf(stderr, "%s: triangle set %d differs from the one saved\n", path.c_str(),
                         position);
            return false;
        }
    }
    return true;
}

// Saves the body in one encoding and reads it back; true when every set came back bit-identical.
bool round_trip(ENTITY* body, const std::string& path, int text_mode) {
    if (!save_model(body, path, text_mode)) {
        return false;
    }
    ENTITY_LIST restored;
    ENTITY* restored_body = restore_model(path, text_mode, restored);
    const bool identical =
        restored_body != nullptr && same_triangle_sets(body, restored_body, path);
    for (int i = 0; i < restored.count(); ++i) {
        succeeded(api_delete_entity(restored[i]), "deleting a restored entity");
    }
    return identical;
}

void print_summary(ENTITY* body, const std::string& text_path, const std::string& binary_path) {
    const int count = count_sets(body);
    int vertices = 0;
    int triangles = 0;
    for (int position = 0; position < count; ++position) {
        triangle_set set;
        if (fetch_set(body, position, set)) {
            vertices += set.vertex_count;
            triangles += set.triangle_count;
        }
    }
    std::printf("%d triangle sets, %d vertices, %d triangles\n", count, vertices, triangles);
    std::printf("saved to %s (text) and %s (binary); both read back bit-identical\n",
                text_path.c_str(), binary_path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string text_path = argc > 1 ? argv[1] : "triangle_sets.tavi";
    const std::string binary_path = text_path + ".bin";

    ENTITY* body = nullptr;
    if (!succeeded(api_xtavi_mesh_create_entity(body), "creating the mesh body")) {
        return 1;
    }
    bool ok = add_sample_sets(body) && succeeded(api_debug_entity(body, stdout), "printing") &&
              round_trip(body, text_path, 1) && round_trip(body, binary_path, 0);
    if (ok) {
        print_summary(body, text_path, binary_path);
    }

    ok = succeeded(api_delete_entity(body), "deleting the mesh body") && ok;
    ok = succeeded(api_prune_history(), "pruning the history") && ok;
    return ok ? 0 : 1;
}
