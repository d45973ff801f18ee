// The tool's part of the kernel's model: mesh bodies it makes, model files it restores and saves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ZEMOMeshFilesCore.h"
#include "mesh_types.h"
#include "progress.h"
#include "report.h"
#include "tavi_entity.h"

// How a file the tool writes is encoded: models, and mesh formats that have both forms. A text
// model is Encoding::ascii; the tool never asks for binary_big_endian.
using Encoding = meshfiles::Encoding;

// "text" or "binary", as the tool names a model's encoding.
const char* encoding_name(Encoding encoding);

// What a model file held: every entity in file order, and those of them that are mesh bodies.
struct RestoredModel {
    Encoding encoding = Encoding::binary;
    std::uint64_t file_bytes = 0;  // the file's size, 0 when it could not be told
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

// What a model file of mesh bodies holding `held` takes in `encoding`, to size a progress bar
// from counts the caller has at hand: exact enough for binary (24 bytes a vertex, 12 a triangle),
// a fair guess for text, whose numbers take as many digits as they need.
std::uint64_t expected_model_bytes(const Totals& held, Encoding encoding);

// Saves the entities (and what they refer to) to `path` in `encoding`, as a stage of `progress`
// measured in bytes written; the file appears whole or not at all. `expected_bytes` sizes the bar
// (0 when the caller cannot tell, and the stage then shows no total), which grows if the file
// turns out larger; the stage's last report is the bytes written, of as many.
void save_model_file(const std::string& path, const std::vector<ENTITY*>& entities,
                     Encoding encoding, std::uint64_t expected_bytes, Progress& progress);

// The triangle sets of a mesh body, in order, as views into the sets' own arrays; a set without
// arrays counts no vertices and no triangles.
std::vector<TriangleSetView> triangle_sets(ENTITY* body);
// The triangle sets of each body.
std::vector<std::vector<TriangleSetView>> sets_of_bodies(const std::vector<ENTITY*>& bodies);
