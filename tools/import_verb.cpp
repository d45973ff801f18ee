// import: one mesh body per mesh file, one triangle set per mesh, saved as a model.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "file_arguments.h"
#include "mesh_files.h"
#include "report.h"
#include "tool_error.h"
#include "verb_options.h"
#include "verbs.h"

namespace {

// Prints at most two notes, and nothing for a file whose faces all have three corners. A single
// face of five corners gives a note of 1 face split into 3 triangles.
void note_read_changes(const std::string& path, const ReadReport& report) {
    if (report.split_polygons > 0) {
        print_note(path + ": " +
                   counted(report.split_polygons, "face with more than three corners",
                           "faces with more than three corners") +
                   " split into " + counted(report.triangles_from_splits, "triangle", "triangles"));
    }
    if (report.skipped_faces > 0) {
        print_note(path + ": " +
                   counted(report.skipped_faces, "face with fewer than three corners",
                           "faces with fewer than three corners") +
                   " left out");
    }
}

// The report starts fresh for each file, so the counts in a note belong to that file alone.
// Reading comes before create_body: a file that cannot be read raises before a body is made for
// it.
ENTITY* read_body(ModelSession& session, const std::string& input, Progress& progress) {
    ReadReport report;
    const TriangleMesh mesh = read_mesh_file(input, report, progress);
    ENTITY* body = session.create_body();
    session.add_triangle_set(body, mesh);
    note_read_changes(input, report);
    return body;
}

}  // namespace

void declare_import(CLI::App& verb, ImportOptions& options) {
    verb.add_option("INPUT", options.inputs, "STL, OBJ, PLY or OFF files")->required();
    declare_output(verb, options.output, "model file to write");
    declare_encoding(verb, options.encoding, "write a text model",
                     "write a binary model (the default)");
    verb.footer(
        "Faces of more than three corners are split into triangles (a fan), and the tool says so "
        "on standard error.");
}

int run_import(const ImportOptions& options) {
    check_file_arguments(options.inputs, options.output);
    // The format returned is dropped; the call is made because it raises on an unknown extension.
    // A wrong name in third place thus stops the import before the first file is read.
    for (const std::string& input : options.inputs) {
        mesh_format_of(input);
    }
    const Encoding encoding = options.encoding.value_or(Encoding::binary);
    ModelSession session;
    std::vector<ENTITY*> bodies;
    Totals totals;
    {
        // The block ends the Progress before the summary is printed.
        Progress progress;
        for (const std::string& input : options.inputs) {
            bodies.push_back(read_body(session, input, progress));
            // Counts the sets as the body now holds them, not the mesh as it was read.
            totals.add(triangle_sets(bodies.back()));
        }
        // Saving waits until all inputs are read, so a failure on the last one leaves no save
        // begun.
        save_model_file(options.output, bodies, encoding, progress);
    }
    std::printf("%s: %s, %s (%s model)\n", options.output.c_str(),
                counted(static_cast<long long>(bodies.size()), "mesh body", "mesh bodies").c_str(),
                totals.text().c_str(), encoding_name(encoding));
    return kExitDone;
}
