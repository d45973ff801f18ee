// export: the triangle sets of a model's mesh bodies (or of one of them) written into one mesh
// file.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <limits>

#include "ZEMOMeshFiles.h"
#include "file_arguments.h"
#include "mesh_checks.h"
#include "report.h"
#include "tool_error.h"
#include "verb_options.h"
#include "verbs.h"

namespace {

// The number is the body's place in the model, not in the chosen list: with --body 3 the list has
// one entry, at 0, and messages must still say 3.
struct ChosenBody {
    std::size_t number;
    ENTITY* body;
    std::vector<TriangleSetView> sets;
};

// Without --body the whole model is chosen, and a model with no bodies gives an empty list. With
// it, a model of three bodies accepts 0 to 2.
std::vector<ChosenBody> chosen_bodies(const ExportOptions& options, const RestoredModel& model) {
    const std::vector<std::vector<TriangleSetView>> sets = sets_of_bodies(model.bodies);
    if (!options.body) {
        std::vector<ChosenBody> all;
        for (std::size_t body = 0; body < sets.size(); ++body) {
            all.push_back({body, model.bodies[body], sets[body]});
        }
        return all;
    }
    // The cast cannot wrap, since the option's range check refuses negative numbers during
    // parsing.
    const std::size_t body = static_cast<std::size_t>(*options.body);
    if (body >= sets.size()) {
        // The indexing below relies on fail_usage not returning.
        fail_usage("--body " + std::to_string(body) + ": " + options.model + " has " +
                   counted(static_cast<long long>(sets.size()), "mesh body", "mesh bodies") +
                   " (numbered from 0)");
    }
    return {{body, model.bodies[body], sets[body]}};
}

// Export writes indices into the file as positions: one out of range would make it corrupt.
void require_indices_in_range(const std::string& model, const std::vector<ChosenBody>& bodies) {
    for (const ChosenBody& body : bodies) {
        for (std::size_t position = 0; position < body.sets.size(); ++position) {
            // A negative result means that no triangle of the set is out of range; 0 is a real
            // triangle.
            const int triangle = first_triangle_out_of_range(body.sets[position]);
            if (triangle >= 0) {
                fail_work(model + ": body " + std::to_string(body.number) + ", set " +
                          std::to_string(position) + ", triangle " + std::to_string(triangle) +
                          " has a vertex index out of range; run 'meshds check " + model + "'");
            }
        }
    }
}

// An encoding that was not given compares unequal to both values. So OBJ and OFF quietly become
// text, STL and PLY become binary, and --binary is refused only when it was asked for with a text
// format.
meshfiles::Encoding file_encoding(const ExportOptions& options, meshfiles::Format format) {
    const bool text_only = format == meshfiles::Format::obj || format == meshfiles::Format::off;
    if (text_only && options.encoding == Encoding::binary) {
        fail_usage(options.output + ": OBJ and OFF files are text; --binary is for STL and PLY");
    }
    return text_only || options.encoding == Encoding::ascii ? Encoding::ascii : Encoding::binary;
}

}  // namespace

void declare_export(CLI::App& verb, ExportOptions& options) {
    declare_model(verb, options.model);
    declare_output(verb, options.output,
                   "mesh file; its extension (.stl, .obj, .ply, .off) names the format");
    declare_encoding(verb, options.encoding, "write STL or PLY as text (OBJ and OFF always are)",
                     "write STL or PLY as binary (the default)");
    verb.add_option("--body", options.body,
                    "write only mesh body N (numbered from 0, as info numbers them)")
        ->type_name("N")
        ->check(CLI::Range(0, std::numeric_limits<int>::max()));
}

int run_export(const ExportOptions& options) {
    check_file_arguments({options.model}, options.output);
    // The format and encoding are settled before the model is restored, so a conflict between them
    // costs no reading.
    const meshfiles::Format format = meshfiles::format_from_extension(options.output);
    meshfiles::WriteOptions write;
    write.encoding = file_encoding(options, format);
    // Declared before the bodies, and so destroyed after them: they hold pointers to its entities
    // and views of their sets.
    ModelSession session;
    std::vector<ChosenBody> bodies;
    Totals totals;
    meshfiles::WriteReport report;
    {
        // The block ends the progress before the note and the summary are printed.
        Progress progress;
        const RestoredModel restored = session.restore_with_bodies(options.model, progress);
        bodies = chosen_bodies(options, restored);
        // Must come before the output file is opened and the entities are handed to the writer.
        require_indices_in_range(options.model, bodies);
        std::vector<ENTITY*> entities;
        for (const ChosenBody& body : bodies) {
            entities.push_back(body.body);
            totals.add(body.sets);
        }
        progress.stage("writing " + options.output, 0);
        write.progress = progress.callback();
        meshfiles::OutputFile file(options.output);
        meshfiles::write_mesh_file(file.stream(), options.output, entities, format, write, report);
        // Comes last, so an exception while writing skips the commit.
        progress.commit(file, options.output);
    }
    // The writer counts the coordinates that a float could not hold exactly; the note is left out
    // when there were none.
    if (report.coordinates_rounded_to_float > 0) {
        print_note(
            options.output + ": binary STL holds 32-bit floats; " +
            counted(report.coordinates_rounded_to_float, "coordinate was", "coordinates were") +
            " rounded (use --text to keep them exact)");
    }
    std::printf("%s: %s, %s\n", options.output.c_str(),
                counted(static_cast<long long>(bodies.size()), "mesh body", "mesh bodies").c_str(),
                totals.text().c_str());
    return kExitDone;
}
