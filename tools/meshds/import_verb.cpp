// import: one mesh body per mesh file, one triangle set per mesh, saved as a model.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>

#include "ZEMOMeshFiles.h"
#include "file_arguments.h"
#include "report.h"
#include "tool_error.h"
#include "verb_options.h"
#include "verbs.h"

namespace {

// The body belongs to the session as soon as it is read. The kernel's notes about what the reader
// left out are gathered in the report and printed once the read has returned.
ENTITY* read_body(ModelSession& session, const std::string& input, const ImportOptions& options,
                  Progress& progress) {
    progress.stage("reading " + input, std::filesystem::file_size(input));
    meshfiles::ReadOptions read;
    // The option speaks of keeping corners and the reader of merging them, hence the negation.
    read.merge_stl_vertices = !options.keep_stl_corners;
    read.progress = progress.callback();
    meshfiles::ReadReport report;
    // The report is filled by reference inside the call, so its notes can be read only after take
    // has returned.
    ENTITY* body = session.take([&] { return meshfiles::read_mesh_file(input, read, report); });
    for (const std::string& note : report.notes) {
        print_note(input + ": " + note);
    }
    return body;
}

}  // namespace

void declare_import(CLI::App& verb, ImportOptions& options) {
    verb.add_option("INPUT", options.inputs, "STL, OBJ, PLY or OFF files")->required();
    declare_output(verb, options.output, "model file to write");
    declare_encoding(verb, options.encoding, "write a text model",
                     "write a binary model (the default)");
    verb.add_flag("--keep-stl-corners", options.keep_stl_corners,
                  "give every STL triangle three vertices of its own (default: corners with the "
                  "same coordinates, bit for bit, are one vertex)");
    verb.footer(
        "Every coordinate becomes the double the file denotes. Faces of more than three corners "
        "are split into triangles (a fan); what is skipped (lines, points, texture and normal "
        "indices, colours, materials) is said on standard error.");
}

int run_import(const ImportOptions& options) {
    check_file_arguments(options.inputs, options.output);
    for (const std::string& input : options.inputs) {
        // The result is dropped. Running this over all the inputs first lets a name it refuses
        // stop the run before any mesh is read.
        meshfiles::format_from_extension(input);
    }
    const Encoding encoding = options.encoding.value_or(Encoding::binary);
    // The session holds the entities that the bodies list merely points to, and deletes them when
    // it goes out of scope, after the model has been saved and the summary printed.
    ModelSession session;
    std::vector<ENTITY*> bodies;
    Totals totals;
    {
        // The inner block ends the progress display before the summary goes to standard output.
        Progress progress;
        for (const std::string& input : options.inputs) {
            bodies.push_back(read_body(session, input, options, progress));
            totals.add(triangle_sets(bodies.back()));
        }
        // The totals gathered while reading size the bar. One set of 1000 vertices and 2000
        // triangles in binary is expected to take 1024 + 24000 + 24000 + 64 = 49088 bytes.
        save_model_file(options.output, bodies, encoding, expected_model_bytes(totals, encoding),
                        progress);
    }
    std::printf("%s: %s, %s (%s model)\n", options.output.c_str(),
                counted(static_cast<long long>(bodies.size()), "mesh body", "mesh bodies").c_str(),
                totals.text().c_str(), encoding_name(encoding));
    return kExitDone;
}
