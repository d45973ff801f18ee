/*
 * Moves mesh bodies between the kernel's model and files, and remembers what a run has added to
 * the model. ModelSession records the entities it creates, copies or restores in one list and
 * deletes them in its destructor, so the pointers it hands out are good only while the session
 * lives. Restoring first tells text from binary by the file's opening byte, then picks out the
 * mesh bodies. Saving goes through OutputFile. Kernel failures are raised by require_ok, except in
 * the cleanup and in the mesh-body query.
 */
#include "model_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ZEMOTaviMeshDS.h"
#include "output_file.h"
#include "tavi_model.h"
#include "tool_error.h"

namespace {

// unique_ptr does not call its deleter on null, so fclose never sees the result of a failed open.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using InputFile = std::unique_ptr<FILE, FileCloser>;

InputFile open_for_reading(const std::string& path) {
    InputFile file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        fail_work("cannot read " + path + ": " + std::strerror(errno));
    }
    return file;
}

// A text model starts with a word; a binary one with the length of its first identifier, a small
// binary integer.
ModelEncoding sniff_encoding(const std::string& path, FILE* file) {
    const int first = std::fgetc(file);
    if (first == EOF) {
        fail_work("cannot restore " + path + ": the file is empty");
    }
    // Gives the byte back, since the kernel must read the model from its start.
    std::rewind(file);
    // fgetc gives 0 to 255, so bytes from 0x80 up count as binary; 0x42 means text and 0x04
    // binary.
    const bool printable = first >= 0x20 && first < 0x7f;
    const bool space = first == '\n' || first == '\r' || first == '\t';
    return printable || space ? ModelEncoding::text : ModelEncoding::binary;
}

int text_mode_of(ModelEncoding encoding) {
    return encoding == ModelEncoding::text ? 1 : 0;
}

// A failed query counts as no, so such an entity is still restored but not listed among the
// bodies.
bool is_mesh_body(ENTITY* entity) {
    int answer = 0;
    return api_xtavi_mesh_is_mesh_entity(entity, answer).ok() && answer == 1;
}

}  // namespace

const char* encoding_name(ModelEncoding encoding) {
    return encoding == ModelEncoding::text ? "text" : "binary";
}

ModelSession::~ModelSession() {
    // The outcomes go unchecked here: require_ok throws, and an exception leaving a destructor
    // ends the program.
    for (ENTITY* entity : entities_) {
        api_delete_entity(entity);
    }
    api_prune_history();
}

ENTITY* ModelSession::create_body() {
    ENTITY* body = nullptr;
    require_ok(api_xtavi_mesh_create_entity(body), "cannot make a mesh body");
    // Recorded only after success, so the destructor is never handed a body that was not made.
    entities_.push_back(body);
    return body;
}

void ModelSession::add_triangle_set(ENTITY* body, const TriangleMesh& mesh) {
    // The API takes the arrays as non-const but only copies them.
    require_ok(api_xtavi_mesh_add_triangle_set(
                   body, mesh.vertex_count(), const_cast<double*>(mesh.coordinates.data()),
                   mesh.triangle_count(), const_cast<int*>(mesh.indices.data())),
               "cannot store a triangle set");
}

ENTITY* ModelSession::copy_body(ENTITY* body) {
    ENTITY* copy = nullptr;
    require_ok(api_copy_entity(body, copy), "cannot copy a mesh body");
    entities_.push_back(copy);
    return copy;
}

RestoredModel ModelSession::restore(const std::string& path) {
    InputFile file = open_for_reading(path);
    RestoredModel model;
    model.encoding = sniff_encoding(path, file.get());
    ENTITY_LIST restored;
    require_ok(api_restore_entities(file.get(), text_mode_of(model.encoding), restored),
               "cannot restore " + path + " (" + encoding_name(model.encoding) + " model)");
    restored.init();
    for (ENTITY* entity = restored.next(); entity != nullptr; entity = restored.next()) {
        entities_.push_back(entity);
        model.entities.push_back(entity);
        if (is_mesh_body(entity)) {
            model.bodies.push_back(entity);
        }
    }
    return model;
}

void save_model_file(const std::string& path, const std::vector<ENTITY*>& entities,
                     ModelEncoding encoding) {
    ENTITY_LIST list;
    for (ENTITY* entity : entities) {
        list.add(entity);
    }
    OutputFile file(path);
    // A throw here skips commit, so the temporary file is removed and an existing file at the
    // destination stays as it was.
    require_ok(api_save_entities(file.stream(), text_mode_of(encoding), list),
               "cannot write " + path);
    file.commit();
}

std::vector<TriangleSetView> triangle_sets(ENTITY* body) {
    int count = 0;
    require_ok(api_xtavi_mesh_get_number_triangle_sets(body, count),
               "cannot count the triangle sets of a mesh body");
    std::vector<TriangleSetView> sets;
    for (int position = 0; position < count; ++position) {
        TriangleSetView set;
        double* coordinates = nullptr;
        int* indices = nullptr;
        require_ok(api_xtavi_mesh_get_triangle_set(body, position, set.vertex_count, coordinates,
                                                   set.triangle_count, indices),
                   "cannot read triangle set " + std::to_string(position));
        // No array is copied, and a null one stays null in the view, so readers must test for it.
        set.coordinates = coordinates;
        set.indices = indices;
        sets.push_back(set);
    }
    return sets;
}
