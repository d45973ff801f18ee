// The tool's part of the kernel's model: mesh bodies it makes, model files it restores and saves.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mesh_types.h"
#include "progress.h"
#include "tavi_entity.h"

// How a file the tool writes is encoded: models, and mesh formats that have both forms.
enum class Encoding { text, binary };

const char* encoding_name(Encoding encoding);

// What a model file held: every entity in file order, and those of them that are mesh bodies.
struct RestoredModel {
    Encoding encoding = Encoding::binary;
    std::vector<ENTITY*> entities;
    std::vector<ENTITY*> bodies;
};

// Every entity the tool made or restored in this run. The kernel owns them; the destructor deletes
// them (api_delete_entity) and prunes the history, so a run leaves the model as empty as it found
// it. Failures raise fail_work with the outcome's text.
class ModelSession {
  public:
    ModelSession() = default;
    ~ModelSession();
    ModelSession(const ModelSession&) = delete;
    ModelSession& operator=(const ModelSession&) = delete;

    // A new, empty mesh body.
    ENTITY* create_body();
    // Appends to `body` a triangle set holding copies of the mesh's arrays.
    void add_triangle_set(ENTITY* body, const TriangleMesh& mesh);
    // Runs `make`, which hands over an entity it made in the model, and keeps that entity.
    ENTITY* take(const std::function<ENTITY*()>& make);
    // A copy of `body` made by the kernel; it lists the same triangle sets.
    ENTITY* copy_body(ENTITY* body);
    // Deletes `entity`, one this session holds and no other entity refers to, and prunes the
    // history, so that its memory is given back now rather than at the end of the run. Views into
    // its arrays are invalid from here on.
    void discard(ENTITY* entity);

    // Restores the model file at `path`, whose encoding is told from its first byte, as a stage
    // of `progress` measured in bytes read.
    RestoredModel restore(const std::string& path, Progress& progress);
    // The same, for verbs that need mesh bodies: fail_work when the model holds none.
    RestoredModel restore_with_bodies(const std::string& path, Progress& progress);

  private:
    std::vector<ENTITY*> entities_;
};

// Saves the entities (and what they refer to) to `path` in `encoding`, as a stage of `progress`
// measured in bytes written; the file appears whole or not at all.
void save_model_file(const std::string& path, const std::vector<ENTITY*>& entities,
                     Encoding encoding, Progress& progress);

// The triangle sets of a mesh body, in order, as views into the sets' own arrays; a set without
// arrays counts no vertices and no triangles.
std::vector<TriangleSetView> triangle_sets(ENTITY* body);
// The triangle sets of each body.
std::vector<std::vector<TriangleSetView>> sets_of_bodies(const std::vector<ENTITY*>& bodies);
