// repair: the chosen plain repairs of every triangle set, written as a new model of the repaired
// bodies. Coordinates keep their bits; only triangles are dropped, re-indexed or flipped, and
// vertices merged with their bit-identical twins or dropped when unused.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <utility>

#include "file_arguments.h"
#include "mesh_checks.h"
#include "mesh_repair.h"
#include "report.h"
#include "tool_error.h"
#include "verb_options.h"
#include "verbs.h"

namespace {

// Rewrites a model with its triangle sets repaired. The flags are folded into one RepairOptions,
// then run_repair takes the bodies one at a time: each set is checked, repaired into a mesh of its
// own and stored in a fresh body that replaces the input body. RepairCounts and Totals gather
// figures over all bodies, the first for the printed report, the second also for the expected file
// size. Saving comes after the last body, so a set that fails its check ends the run before an
// output model is written.
RepairOptions chosen_repairs(const RepairVerbOptions& options) {
    RepairOptions repairs;
    repairs.merge_vertices = options.all || options.merge_vertices;
    repairs.drop_degenerate = options.all || options.drop_degenerate;
    repairs.drop_duplicates = options.all || options.drop_duplicates;
    repairs.drop_unreferenced = options.all || options.drop_unreferenced;
    repairs.orient = options.all || options.orient;
    // Tested on the folded result, so --all passes without a case of its own and a command with no
    // repair flag stops here.
    if (!repairs.merge_vertices && !repairs.drop_degenerate && !repairs.drop_duplicates &&
        !repairs.drop_unreferenced && !repairs.orient) {
        fail_usage(
            "repair: choose a repair (--merge-vertices, --drop-degenerate, "
            "--drop-duplicates, --drop-unreferenced, --orient) or --all");
    }
    return repairs;
}

// Adds one set's counts to the running total of the whole model. A count added to RepairCounts has
// to be summed here as well, or the report would leave it at zero.
void add_counts(RepairCounts& total, const RepairCounts& counts) {
    total.merged_vertices += counts.merged_vertices;
    total.degenerate += counts.degenerate;
    total.duplicates += counts.duplicates;
    total.unreferenced += counts.unreferenced;
    total.flipped += counts.flipped;
    total.split_vertices += counts.split_vertices;
}

// A repair works on indices; one out of range cannot be mended without guessing.
void require_indices_in_range(const std::string& model, std::size_t body, std::size_t position,
                              const TriangleSetView& set, int base) {
    // A negative result means that no bad triangle was found; 0 is a real hit, the first triangle.
    // The base matters because the same index can be valid counting from 0 and out of range
    // counting from 1.
    const int triangle = first_triangle_out_of_range(set, base);
    if (triangle >= 0) {
        fail_work(model + ": body " + std::to_string(body) + ", set " + std::to_string(position) +
                  ", triangle " + std::to_string(triangle) +
                  " has a vertex index out of range, which no repair can mend; run 'meshds check " +
                  model + "'");
    }
}

// Prints one line for each chosen repair, even when its count is zero, so the user can tell a
// repair that found nothing from one that was not asked for.
void print_counts(const RepairOptions& repairs, const RepairCounts& counts) {
    if (repairs.merge_vertices) {
        std::printf("  merge vertices: %s merged into a vertex of the same bits\n",
                    counted(counts.merged_vertices, "vertex", "vertices").c_str());
    }
    if (repairs.drop_degenerate) {
        std::printf("  drop degenerate: %s dropped\n",
                    counted(counts.degenerate, "triangle", "triangles").c_str());
    }
    if (repairs.drop_duplicates) {
        std::printf("  drop duplicates: %s dropped\n",
                    counted(counts.duplicates, "triangle", "triangles").c_str());
    }
    if (repairs.drop_unreferenced) {
        std::printf("  drop unreferenced: %s dropped\n",
                    counted(counts.unreferenced, "vertex", "vertices").c_str());
    }
    if (repairs.orient) {
        std::printf("  orient: %s flipped, %s split where the surface was not a manifold\n",
                    counted(counts.flipped, "triangle", "triangles").c_str(),
                    counted(counts.split_vertices, "vertex", "vertices").c_str());
    }
}

// Repairs every set of `body` into meshes of the tool's own, which outlive the body.
std::vector<TriangleMesh> repaired_sets(const RepairVerbOptions& options,
                                        const RepairOptions& repairs, std::size_t body,
                                        const std::vector<TriangleSetView>& sets,
                                        Progress& progress, RepairCounts& counts) {
    std::vector<TriangleMesh> repaired;
    for (std::size_t position = 0; position < sets.size(); ++position) {
        // Has to come before repair_set, which works on the indices. The position counts from 0
        // within the body, as the messages show it.
        require_indices_in_range(options.model, body, position, sets[position], options.base);
        // Such a set is noted but not left out: it still goes through repair_set and takes its
        // place in the result, so later sets keep their positions.
        if (sets[position].has_counts_without_arrays()) {
            print_note(options.model + ": body " + std::to_string(body) + ", set " +
                       std::to_string(position) + ": " +
                       counts_without_arrays_text(sets[position]) +
                       "; its repaired set has counts 0 and 0");
        }
        // Short, to leave room for the bar on a narrow terminal.
        const std::string label =
            "body " + std::to_string(body) + " set " + std::to_string(position);
        // The callback holds label and progress by reference, so both must live until repair_set
        // returns. Each stage it reports is shown under the set's name, such as "body 0 set 2: "
        // followed by the stage.
        RepairedSet set = repair_set(
            sets[position], options.base, repairs,
            [&progress, &label](const char* stage) { progress.stage(label + ": " + stage, 0); });
        add_counts(counts, set.counts);
        // Moved, not copied, so a large mesh is not held twice; the counts have been read from the
        // set by now.
        repaired.push_back(std::move(set.mesh));
    }
    return repaired;
}

}  // namespace

void declare_repair(CLI::App& verb, RepairVerbOptions& options) {
    declare_model(verb, options.model);
    declare_output(verb, options.output, "model file to write the repaired bodies to");
    declare_encoding(verb, options.encoding, "write a text model (default: as the input)",
                     "write a binary model (default: as the input)");
    // Only 0 and 1 are accepted, and a single base holds for every set of the model.
    verb.add_option("--base", options.base, "the index of a set's first vertex (default: 0)")
        ->check(CLI::IsMember({0, 1}));
    verb.add_flag("--merge-vertices", options.merge_vertices,
                  "make vertices whose coordinates have the same bits one vertex");
    verb.add_flag("--drop-degenerate", options.drop_degenerate,
                  "drop triangles with a repeated index or zero area");
    verb.add_flag("--drop-duplicates", options.drop_duplicates,
                  "drop triangles with the same three vertices as an earlier one");
    verb.add_flag("--drop-unreferenced", options.drop_unreferenced,
                  "drop vertices no triangle uses");
    verb.add_flag("--orient", options.orient,
                  "orient each piece consistently, closed pieces bounding a volume: outward, "
                  "or inward for the wall of a cavity in another");
    verb.add_flag("--all", options.all, "all of the repairs, in the order above");
}

int run_repair(const RepairVerbOptions& options) {
    // Both this check and the choice of repairs come before the session starts, so a wrong command
    // line fails without loading the model.
    check_file_arguments({options.model}, options.output);
    const RepairOptions repairs = chosen_repairs(options);
    RepairCounts counts;
    Totals totals;
    std::size_t body_count = 0;
    Encoding encoding = Encoding::binary;
    {
        // The session lives only inside this block. What the summary needs (totals, encoding,
        // body_count) is declared outside and filled in here, because the bodies cannot be used
        // once the session is gone.
        ModelSession session;
        Progress progress;
        const RestoredModel restored = session.restore_with_bodies(options.model, progress);
        std::vector<ENTITY*> repaired_bodies;
        for (std::size_t body = 0; body < restored.bodies.size(); ++body) {
            // The views from triangle_sets point into the input body and last only for this
            // statement. Nothing may keep them, as the body is discarded next; the returned meshes
            // own their arrays.
            std::vector<TriangleMesh> repaired = repaired_sets(
                options, repairs, body, triangle_sets(restored.bodies[body]), progress, counts);
            // The input body goes before its repaired copy is stored, and each repaired mesh
            // once the body holds its copy, so that a body's arrays are never held three times.
            session.discard(restored.bodies[body]);
            ENTITY* repaired_body = session.create_body();
            for (TriangleMesh& mesh : repaired) {
                session.add_triangle_set(repaired_body, mesh);
                mesh = TriangleMesh();
            }
            // Counted from the stored body and not from the input, so the summary and the expected
            // size describe what is saved.
            totals.add(triangle_sets(repaired_body));
            repaired_bodies.push_back(repaired_body);
        }
        // Without an encoding option the output follows the input: a text model stays text, a
        // binary one binary.
        encoding = options.encoding.value_or(restored.encoding);
        // The expected size depends on the totals of all bodies, so this cannot move into the
        // loop.
        save_model_file(options.output, repaired_bodies, encoding,
                        expected_model_bytes(totals, encoding), progress);
        body_count = repaired_bodies.size();
    }
    // Reached only when saving has returned without an error, so the line never announces a model
    // that failed to be written.
    std::printf("%s: %s, %s (%s model)\n", options.output.c_str(),
                counted(static_cast<long long>(body_count), "mesh body", "mesh bodies").c_str(),
                totals.text().c_str(), encoding_name(encoding));
    print_counts(repairs, counts);
    return kExitDone;
}
