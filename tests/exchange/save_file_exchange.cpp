// Save files made on one system and read on another. `write DIR` saves a known model in both
// encodings (DIR/model.txt.tavi, DIR/model.tavi); `read DIR` restores both files and checks that
// every triangle set is bit-identical to the known model and that saving the restored model again
// gives the very bytes read. Built for each system, one side writes and the other reads.
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ZEMOTaviMeshDS.h"
#include "tavi_model.h"

namespace {

// Turns one fixed model into files and files back into comparisons, so the writing and the reading
// system need to share only this source and the directory. write_model stores the sets of
// known_model in one body and hands it to save once per entry of encodings. read_model restores a
// file, has same_as_known compare it set by set, then saves it again and compares the bytes.
// Failures are printed where they occur and travel up as false, which main gathers into one exit
// status.
struct triangle_set {
    std::vector<double> coordinates;
    std::vector<int> indices;
};

// Coordinates that no decimal fraction holds, the extremes of the double range, a subnormal and
// both zeros; then a strip of a few hundred vertices, all from exactly rounded arithmetic so that
// each system computes the same bits.
std::vector<triangle_set> known_model() {
    triangle_set awkward;
    // Eighteen values make six vertices, so the indices below run from 0 to 5 and form three
    // triangles. 9007199254740993 is 2^53 + 1, which lies between two doubles, so the literal is
    // itself rounded before it is stored.
    awkward.coordinates = {1.0 / 3.0,     2.0 / 7.0,
                           -1e-9,         0.1,
                           -0.0,          0.0,
                           DBL_MAX,       -DBL_MAX,
                           DBL_MIN,       -DBL_MIN,
                           4.9e-324,      1e-310,
                           6.02214076e23, 9007199254740993.0,
                           -2.5e-17,      0.30000000000000004,
                           1e308,         123456.789};
    awkward.indices = {0, 1, 2, 2, 3, 4, 5, 4, 3};
    triangle_set strip;
    const int columns = 120;
    // Each column has two vertices, the even index in row 0 and the odd one in row 1. For i = 5,
    // column is 2 and the vertex is (2/7 - 3, 1/3 + 2/1024, -0.002/9).
    for (int i = 0; i < 2 * columns; ++i) {
        const int column = i / 2;
        strip.coordinates.push_back(column / 7.0 - 3.0);
        strip.coordinates.push_back((i % 2) / 3.0 + column / 1024.0);
        strip.coordinates.push_back(-(column * 0.001) / 9.0);
    }
    // Ends one column early because each step joins a column to the next: 119 steps, 238
    // triangles. Column 1 gives a = 2 and the triangles 2, 4, 3 and 3, 4, 5, which share the edge
    // 3-4 and turn the same way. The last step has a = 236 and reaches index 239, the last of the
    // 240 vertices.
    for (int column = 0; column + 1 < columns; ++column) {
        const int a = 2 * column;
        strip.indices.insert(strip.indices.end(), {a, a + 2, a + 1, a + 1, a + 2, a + 3});
    }
    return {awkward, strip};
}

bool succeeded(const outcome& result, const char* what) {
    if (result.ok()) {
        return true;
    }
    // An outcome may carry a number without error information; the text then comes from the number
    // alone.
    const error_info* info = result.get_error_info();
    std::fprintf(stderr, "%s failed: error %d: %s\n", what, result.error_number(),
                 info != nullptr ? info->error_message() : find_err_mess(result.error_number()));
    return false;
}

// The name and the mode belong together: text_mode goes to both the save and the restore call, so
// a file is read in the encoding it was written in.
struct encoding {
    const char* file_name;
    int text_mode;
};
const encoding encodings[] = {{"model.txt.tavi", 1}, {"model.tavi", 0}};

// Saves `entities` to `path`, opened as a binary stream: both encodings go byte for byte.
bool save(const ENTITY_LIST& entities, const std::string& path, int text_mode) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    const bool saved = succeeded(api_save_entities(file, text_mode, entities), "saving");
    // fclose stands first so that the file is closed after a failed save too. Its result counts,
    // since buffered bytes may reach the disk only at this point and fail there.
    return std::fclose(file) == 0 && saved;
}

// A file that cannot be opened gives an empty string, not an error. read_model calls this only
// after it has opened the one file and saved the other.
std::string bytes_of(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool same_as_known(ENTITY* body, const std::vector<triangle_set>& known, const std::string& path) {
    int count = 0;
    if (!succeeded(api_xtavi_mesh_get_number_triangle_sets(body, count), "counting") ||
        count != static_cast<int>(known.size())) {
        std::fprintf(stderr, "%s: %d triangle sets, %zu expected\n", path.c_str(), count,
                     known.size());
        return false;
    }
    for (int position = 0; position < count; ++position) {
        const triangle_set& expected = known[position];
        int vertex_count = 0, triangle_count = 0;
        double* coordinates = nullptr;
        int* indices = nullptr;
        if (!succeeded(api_xtavi_mesh_get_triangle_set(body, position, vertex_count, coordinates,
                                                       triangle_count, indices),
                       "fetching")) {
            return false;
        }
        // The sizes are compared first, so memcmp never runs past the shorter side. Comparing
        // bytes instead of values tells -0.0 from 0.0, which == would take as equal. The casts
        // keep the multiplication by 3 out of int.
        if (3 * static_cast<std::size_t>(vertex_count) != expected.coordinates.size() ||
            3 * static_cast<std::size_t>(triangle_count) != expected.indices.size() ||
            std::memcmp(coordinates, expected.coordinates.data(),
                        expected.coordinates.size() * sizeof(double)) != 0 ||
            std::memcmp(indices, expected.indices.data(), expected.indices.size() * sizeof(int)) !=
                0) {
            std::fprintf(stderr, "%s: triangle set %d differs from the known model\n", path.c_str(),
                         position);
            return false;
        }
    }
    return true;
}

bool write_model(const std::string& dir) {
    ENTITY* body = nullptr;
    if (!succeeded(api_xtavi_mesh_create_entity(body), "creating the mesh body")) {
        return false;
    }
    bool ok = true;
    for (triangle_set& set : known_model()) {
        // After one failure the && skips the remaining sets, and the loop below then opens no
        // file, so no file is written from a body that lacks a set.
        ok = ok && succeeded(api_xtavi_mesh_add_triangle_set(
                                 body, static_cast<int>(set.coordinates.size() / 3),
                                 set.coordinates.data(), static_cast<int>(set.indices.size() / 3),
                                 set.indices.data()),
                             "adding a triangle set");
    }
    ENTITY_LIST entities;
    entities.add(body);
    for (const encoding& e : encodings) {
        ok = ok && save(entities, dir + "/" + e.file_name, e.text_mode);
    }
    // The deletion stands left of && so that it runs whatever ok holds.
    return succeeded(api_delete_entity(body), "deleting") && ok;
}

bool read_model(const std::string& dir, const encoding& e) {
    const std::string path = dir + "/" + e.file_name;
    const std::string resaved_path = path + ".again";
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    ENTITY_LIST restored;
    bool ok = succeeded(api_restore_entities(file, e.text_mode, restored), "restoring");
    std::fclose(file);
    // The chain stops at the first failure: restored[0] is read only when exactly one entity came
    // back, and the second file is written only from a model that matched.
    ok = ok && restored.count() == 1 && same_as_known(restored[0], known_model(), path) &&
         save(restored, resaved_path, e.text_mode);
    if (ok && bytes_of(resaved_path) != bytes_of(path)) {
        std::fprintf(stderr, "%s: saving the restored model gives other bytes\n", path.c_str());
        ok = false;
    }
    // Reached after a failed check as well, so that the entities of one encoding do not stay in
    // the model while the next is read.
    for (int i = 0; i < restored.count(); ++i) {
        succeeded(api_delete_entity(restored[i]), "deleting");
    }
    // When the second save was never reached there is nothing to remove; the call then fails and
    // its result is ignored.
    std::remove(resaved_path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode != "write" && mode != "read") {
        std::fprintf(stderr, "usage: %s write|read DIR\n", argv[0]);
        return 2;
    }
    bool ok = true;
    if (mode == "write") {
        ok = write_model(argv[2]);
    } else {
        for (const encoding& e : encodings) {
            // read_model stands left of && so that the second encoding is still checked, and its
            // failures printed, when the first has failed.
            ok = read_model(argv[2], e) && ok;
        }
    }
    ok = succeeded(api_prune_history(), "pruning the history") && ok;
    std::printf("%s %s: %s\n", mode.c_str(), argv[2], ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
