// info: what a model holds, body by body and set by set.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "file_arguments.h"
#include "json_report.h"
#include "mesh_geometry.h"
#include "report.h"
#include "tavi_model.h"
#include "tool_error.h"
#include "verb_options.h"
#include "verbs.h"

namespace {

// The number is the body's position in the model, counted from 0, as are the set positions below.
// The first line sums all the sets and the bounds enclose them all.
void print_body_info(std::size_t number, const std::vector<TriangleSetView>& sets) {
    Totals totals;
    totals.add(sets);
    std::printf("body %zu: %s, %s held\n", number, totals.text().c_str(),
                byte_text(totals.bytes).c_str());
    std::printf("  bounds %s\n", box_text(bounds_of(sets)).c_str());
    for (std::size_t position = 0; position < sets.size(); ++position) {
        const TriangleSetView& set = sets[position];
        // Such a set has zero in its ordinary counts, because triangle_sets copies the declared
        // ones only when the set holds geometry. The usual line would show it as merely empty, so
        // its declared counts are printed instead.
        if (set.has_counts_without_arrays()) {
            std::printf("  set %zu: %s, %s\n", position, counts_without_arrays_text(set).c_str(),
                        byte_text(set_bytes(set)).c_str());
            continue;
        }
        std::printf("  set %zu: %s, %s, %s\n", position,
                    counted(set.vertex_count, "vertex", "vertices").c_str(),
                    counted(set.triangle_count, "triangle", "triangles").c_str(),
                    byte_text(set_bytes(set)).c_str());
    }
}

// The kernel writes to standard output itself, after what is buffered, and each flush is checked
// where it happens, while errno still says why it failed.
void print_debug_output(const std::string& model, std::size_t number, ENTITY* body) {
    flush_standard_output();
    require_ok(api_debug_entity(body, stdout),
               model + ": cannot print body " + std::to_string(number));
    flush_standard_output();
}

// The figures of some sets, under `number` as "body" when it is not negative.
nlohmann::ordered_json totals_json(long long number, const Totals& totals,
                                   const BoundingBox& bounds) {
    // An ordered object keeps its keys in the order they are added, so the order of these lines is
    // the order in the printed document.
    nlohmann::ordered_json figures = nlohmann::ordered_json::object();
    // Bodies are numbered from 0, so 0 must still be written; the model's total passes -1 and gets
    // no such key.
    if (number >= 0) {
        figures["body"] = number;
    }
    figures["triangle_sets"] = totals.sets;
    figures["vertices"] = totals.vertices;
    figures["triangles"] = totals.triangles;
    figures["bytes"] = totals.bytes;
    figures["bounds"] = box_json(bounds);
    return figures;
}

// Besides returning the body's figures, this widens model_bounds by the body's box. The caller
// passes one box through all the calls and ends with the bounds of the model, without a second
// pass over the vertices.
nlohmann::ordered_json body_json(std::size_t number, const std::vector<TriangleSetView>& sets,
                                 BoundingBox& model_bounds) {
    Totals totals;
    BoundingBox bounds;
    nlohmann::ordered_json sets_json = nlohmann::ordered_json::array();
    for (std::size_t position = 0; position < sets.size(); ++position) {
        const BoundingBox set_bounds = bounds_of(sets[position]);
        bounds.add_box(set_bounds);
        totals.add(sets[position]);
        // Held and declared counts are given side by side. A set that declares 8 vertices but has
        // no arrays shows 0 under vertices and 8 under declared_vertices.
        sets_json.push_back({{"set", position},
                             {"vertices", sets[position].vertex_count},
                             {"triangles", sets[position].triangle_count},
                             {"bytes", set_bytes(sets[position])},
                             {"bounds", box_json(set_bounds)},
                             {"declared_vertices", sets[position].declared_vertex_count},
                             {"declared_triangles", sets[position].declared_triangle_count}});
    }
    model_bounds.add_box(bounds);
    nlohmann::ordered_json body = totals_json(static_cast<long long>(number), totals, bounds);
    // Added after the shared figures, so that the list of sets comes last in the body's object.
    body["sets"] = std::move(sets_json);
    return body;
}

// The same figures as the text, in one document.
void print_info_json(const std::string& model, const RestoredModel& restored,
                     const std::vector<std::vector<TriangleSetView>>& bodies) {
    Totals totals;
    BoundingBox bounds;
    nlohmann::ordered_json bodies_json = nlohmann::ordered_json::array();
    // The loop must finish before the document is built, since the total there needs the sums and
    // bounds of every body.
    for (std::size_t body = 0; body < bodies.size(); ++body) {
        totals.add(bodies[body]);
        bodies_json.push_back(body_json(body, bodies[body], bounds));
    }
    // The restored entities include the mesh bodies, so the subtraction for the others cannot fall
    // below zero. Three entities with two mesh bodies among them leave one.
    const nlohmann::ordered_json document = {
        {"model", model},
        {"encoding", encoding_name(restored.encoding)},
        {"mesh_bodies", bodies.size()},
        {"other_entities", restored.entities.size() - bodies.size()},
        {"total", totals_json(-1, totals, bounds)},
        {"bodies", std::move(bodies_json)}};
    std::printf("%s\n", document.dump(2).c_str());
}

}  // namespace

void declare_info(CLI::App& verb, InfoOptions& options) {
    declare_model(verb, options.model);
    CLI::Option* debug = verb.add_flag("--debug", options.debug,
                                       "also print the kernel's debug output of each body");
    // The kernel's debug output goes to standard output as well and would break up the single JSON
    // document, so the two flags cannot be given together.
    verb.add_flag("--json", options.json, "print one JSON document instead of lines of text")
        ->excludes(debug);
}

int run_info(const InfoOptions& options) {
    // This verb writes no file; the empty output leaves just the check that the model is a regular
    // file.
    check_file_arguments({options.model}, "");
    // Declared before the views taken below, which point into arrays of entities this session
    // holds and deletes at the end.
    ModelSession session;
    RestoredModel restored;
    {
        // The progress display ends with this block, before the first line of the report is
        // printed.
        Progress progress;
        restored = session.restore(options.model, progress);
    }
    const std::vector<std::vector<TriangleSetView>> bodies = sets_of_bodies(restored.bodies);
    if (options.json) {
        print_info_json(options.model, restored, bodies);
        return kExitDone;
    }
    Totals totals;
    for (const std::vector<TriangleSetView>& sets : bodies) {
        totals.add(sets);
    }
    // Every mesh body is also in the list of entities, so what remains is the count of the other
    // kinds.
    const long long others = static_cast<long long>(restored.entities.size() - bodies.size());
    std::printf("%s: %s model, %s, %s\n", options.model.c_str(), encoding_name(restored.encoding),
                counted(static_cast<long long>(bodies.size()), "mesh body", "mesh bodies").c_str(),
                counted(others, "other entity", "other entities").c_str());
    std::printf("total: %s, %s held\n", totals.text().c_str(), byte_text(totals.bytes).c_str());
    // The sets were collected in the order of restored.bodies, so one index serves for both lists,
    // and each body's debug output follows its own figures.
    for (std::size_t body = 0; body < bodies.size(); ++body) {
        print_body_info(body, bodies[body]);
        if (options.debug) {
            print_debug_output(options.model, body, restored.bodies[body]);
        }
    }
    return kExitDone;
}
