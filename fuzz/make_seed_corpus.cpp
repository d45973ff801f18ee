// Writes the seed corpora of the restore fuzzers: a few real models saved by the kernel, each in
// the text encoding under <dir>/text and in the binary encoding under <dir>/binary. Seeds are made
// afresh on every run rather than kept as opaque files, so they always match the current format.
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "VORTaviDs.h"
#include "ZEMOTaviMeshDS.h"
#include "tavi_inspect.h"

namespace {

[[noreturn]] void fail(const std::string& what, const outcome& result) {
    const error_info* info = result.get_error_info();
    std::fprintf(stderr, "make_seed_corpus: %s failed: %d %s\n", what.c_str(),
                 result.error_number(), info != nullptr ? info->error_message() : "");
    std::exit(1);
}

void check(const std::string& what, const outcome& result) {
    if (!result.ok()) {
        fail(what, result);
    }
}

ENTITY* new_body() {
    ENTITY* body = nullptr;
    check("creating a mesh body", api_xtavi_mesh_create_entity(body));
    return body;
}

// Adds a set of V vertices and T triangles whose values differ from set to set and include
// negative and out-of-range indices, which the reader must carry unchanged.
void add_set(ENTITY* body, int vertex_count, int triangle_count, double seed) {
    std::vector<double> coordinates;
    for (int i = 0; i < 3 * vertex_count; ++i) {
        coordinates.push_back(seed + i * 0.25 - 1.0 / (i + 3));
    }
    std::vector<int> indices;
    for (int i = 0; i < 3 * triangle_count; ++i) {
        indices.push_back(i % 5 == 4 ? -i : (i * 7) % (vertex_count + 2));
    }
    check("adding a triangle set",
          api_xtavi_mesh_add_triangle_set(body, vertex_count, coordinates.data(), triangle_count,
                                          indices.data()));
}

struct seed_model {
    const char* name;
    std::function<void(ENTITY_LIST&)> build;
};

const std::vector<seed_model>& seed_models() {
    static const std::vector<seed_model> models = {
        {"no_entities", [](ENTITY_LIST&) {}},
        {"empty_body", [](ENTITY_LIST& list) { list.add(new_body()); }},
        {"varied_sets",
         [](ENTITY_LIST& list) {
             ENTITY* body = new_body();
             add_set(body, 3, 1, 1.0);
             add_set(body, 4, 0, 2.0);  // vertices without triangles: no arrays are written
             add_set(body, 0, 2, 3.0);
             add_set(body, 12, 9, 4.0);
             list.add(body);
         }},
        {"two_bodies",
         [](ENTITY_LIST& list) {
             ENTITY* first = new_body();
             add_set(first, 4, 2, 5.0);
             ENTITY* second = nullptr;
             check("copying a mesh body", api_copy_entity(first, second));
             add_set(second, 6, 3, 6.0);
             list.add(first);
             list.add(second);
         }},
    };
    return models;
}

void save(const std::string& path, int text_mode, const ENTITY_LIST& list) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    const outcome result = api_save_entities(file, text_mode, list);
    std::fclose(file);
    check("saving " + path, result);
}

void make_directory(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    make_directory(root);
    make_directory(root + "/text");
    make_directory(root + "/binary");
    for (const seed_model& model : seed_models()) {
        ENTITY_LIST list;
        model.build(list);
        save(root + "/text/" + model.name + ".sav", 1, list);
        save(root + "/binary/" + model.name + ".sav", 0, list);
        tavi_test::clear_model();
    }
    return 0;
}
