/*
 * Carries out the import, export, info, check, convert and render commands, each in a model
 * session of its own that stays open until the command returns. Import builds bodies from mesh
 * files and saves them; the others restore a model first and then work on it, mostly through views
 * of its triangle sets grouped by body. Counts are summed over those views for the closing line on
 * standard output, while side remarks go through print_note. Commands return 0 when they finish,
 * except that check returns 1 when it has found problems.
 */
#include "commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "mesh_checks.h"
#include "mesh_files.h"
#include "report.h"
#include "tavi_model.h"
#include "tool_error.h"

namespace {

// Tells the user where the imported mesh differs from its file; a file read without splits or
// omissions gives no note.
void note_read_changes(const std::string& path, const ReadReport& report) {
    if (report.split_polygons > 0) {
        print_note(path + ": " + std::to_string(report.split_polygons) +
                   " faces with more than three corners split into " +
                   std::to_string(report.triangles_from_splits) + " triangles");
    }
    if (report.skipped_faces > 0) {
        print_note(path + ": " + std::to_string(report.skipped_faces) +
                   " faces with fewer than three corners left out");
    }
}

// For export and render, which have nothing to produce without a body; info, check and convert
// restore directly and accept such a model.
RestoredModel restore_with_bodies(ModelSession& session, const std::string& model) {
    RestoredModel restored = session.restore(model);
    if (restored.bodies.empty()) {
        fail_work(model + ": the model holds no mesh bodies");
    }
    return restored;
}

// A body without sets still gets its empty entry, so an index here is also the body's index in
// `bodies` and the number shown in messages.
std::vector<std::vector<TriangleSetView>> sets_of_bodies(const std::vector<ENTITY*>& bodies) {
    std::vector<std::vector<TriangleSetView>> sets;
    for (ENTITY* body : bodies) {
        sets.push_back(triangle_sets(body));
    }
    return sets;
}

// Sums are 64-bit because the int counts of several sets can together pass what an int holds.
struct Totals {
    long long sets = 0, vertices = 0, triangles = 0, bytes = 0;

    void add(const TriangleSetView& set) {
        ++sets;
        vertices += set.vertex_count;
        triangles += set.triangle_count;
        bytes += set_bytes(set);
    }
};

Totals totals_of(const std::vector<TriangleSetView>& sets) {
    Totals totals;
    for (const TriangleSetView& set : sets) {
        totals.add(set);
    }
    return totals;
}

// The box around the finite coordinates of the sets; empty (min > max) when there are none.
struct Box {
    double min[3], max[3];
};

// Each coordinate is judged alone, so a vertex with a NaN in x still widens the box in y and z.
Box bounds_of(const std::vector<TriangleSetView>& sets) {
    Box box;
    // Starting from inverted infinities lets the first finite coordinate on an axis become both
    // its minimum and its maximum.
    std::fill(box.min, box.min + 3, std::numeric_limits<double>::infinity());
    std::fill(box.max, box.max + 3, -std::numeric_limits<double>::infinity());
    for (const TriangleSetView& set : sets) {
        if (set.coordinates == nullptr) {
            continue;
        }
        // The coordinates lie as x, y, z for one vertex after another, so the remainder by 3 is
        // the axis: value 7 is the y of vertex 2. The 3LL keeps the product from overflowing an
        // int.
        for (long long value = 0; value < 3LL * set.vertex_count; ++value) {
            const double coordinate = set.coordinates[value];
            if (std::isfinite(coordinate)) {
                box.min[value % 3] = std::min(box.min[value % 3], coordinate);
                box.max[value % 3] = std::max(box.max[value % 3], coordinate);
            }
        }
    }
    return box;
}

std::string box_text(const Box& box) {
    // A box nothing was added to still has +infinity as its minimum and -infinity as its maximum,
    // so the comparison fails.
    if (!(box.min[0] <= box.max[0])) {
        return "none";
    }
    // Ample room: a number in %.9g takes at most 16 characters, as in -1.23456789e-308, so six of
    // them and 16 characters of punctuation make 112.
    char text[256];
    std::snprintf(text, sizeof text, "(%.9g, %.9g, %.9g) to (%.9g, %.9g, %.9g)", box.min[0],
                  box.min[1], box.min[2], box.max[0], box.max[1], box.max[2]);
    return text;
}

void print_body_info(int number, const std::vector<TriangleSetView>& sets) {
    const Totals totals = totals_of(sets);
    std::printf("body %d: %lld triangle sets, %lld vertices, %lld triangles, %s held\n", number,
                totals.sets, totals.vertices, totals.triangles, byte_text(totals.bytes).c_str());
    std::printf("  bounds %s\n", box_text(bounds_of(sets)).c_str());
    for (std::size_t position = 0; position < sets.size(); ++position) {
        const TriangleSetView& set = sets[position];
        std::printf("  set %zu: %d vertices, %d triangles, %s\n", position, set.vertex_count,
                    set.triangle_count, byte_text(set_bytes(set)).c_str());
    }
}

// Export writes indices into the file as positions: one out of range would make it corrupt.
void require_indices_in_range(const std::string& model,
                              const std::vector<std::vector<TriangleSetView>>& bodies) {
    for (std::size_t body = 0; body < bodies.size(); ++body) {
        for (std::size_t position = 0; position < bodies[body].size(); ++position) {
            // A negative result means every index is in range; 0 is a real triangle, hence the
            // test with >= below.
            const int triangle = first_triangle_out_of_range(bodies[body][position]);
            if (triangle >= 0) {
                fail_work(model + ": body " + std::to_string(body) + ", set " +
                          std::to_string(position) + ", triangle " + std::to_string(triangle) +
                          " has a vertex index out of range; run 'meshds check " + model + "'");
            }
        }
    }
}

}  // namespace

// Each input file becomes one body, in the order given. The model is saved only after every input
// has been read and added, so one output holds them all.
int run_import(const std::vector<std::string>& inputs, const std::string& output,
               ModelEncoding encoding) {
    ModelSession session;
    std::vector<ENTITY*> bodies;
    Totals totals;
    for (const std::string& input : inputs) {
        ReadReport report;
        ENTITY* body = nullptr;
        {
            // The inner block frees the mesh as soon as the body has been filled, so that large
            // inputs are not all held in memory at once.
            const TriangleMesh mesh = read_mesh_file(input, report);
            body = session.create_body();
            session.add_triangle_set(body, mesh);
        }
        note_read_changes(input, report);
        // Counted from the body's own sets, after the mesh is gone, so the summary reports what
        // the model holds.
        for (const TriangleSetView& set : triangle_sets(body)) {
            totals.add(set);
        }
        bodies.push_back(body);
    }
    save_model_file(output, bodies, encoding);
    std::printf(
        "%s: %zu mesh bodies, %lld triangle sets, %lld vertices, %lld triangles (%s model)\n",
        output.c_str(), bodies.size(), totals.sets, totals.vertices, totals.triangles,
        encoding_name(encoding));
    return 0;
}

int run_export(const std::string& model, const std::string& output, bool ascii) {
    // The result is dropped; calling this first means that a name it rejects is refused before the
    // model is restored.
    mesh_format_of(output);
    ModelSession session;
    const RestoredModel restored = restore_with_bodies(session, model);
    const std::vector<std::vector<TriangleSetView>> bodies = sets_of_bodies(restored.bodies);
    // Must come before write_mesh_file, which is handed the sets without any further check here.
    require_indices_in_range(model, bodies);
    std::vector<TriangleSetView> all_sets;
    Totals totals;
    for (const std::vector<TriangleSetView>& sets : bodies) {
        for (const TriangleSetView& set : sets) {
            // Flattening drops the division into bodies: the writer gets one list, ordered by body
            // and then by set.
            all_sets.push_back(set);
            totals.add(set);
        }
    }
    WriteOptions options;
    options.ascii = ascii;
    const long long rounded = write_mesh_file(output, all_sets, options);
    if (rounded > 0) {
        print_note(output + ": binary STL holds 32-bit floats; " + std::to_string(rounded) +
                   " coordinates were rounded (use --ascii to keep them exact)");
    }
    std::printf("%s: %lld triangle sets of %zu mesh bodies, %lld vertices, %lld triangles\n",
                output.c_str(), totals.sets, bodies.size(), totals.vertices, totals.triangles);
    return 0;
}

int run_info(const std::string& model, bool debug) {
    ModelSession session;
    const RestoredModel restored = session.restore(model);
    const std::vector<std::vector<TriangleSetView>> bodies = sets_of_bodies(restored.bodies);
    Totals totals;
    for (const std::vector<TriangleSetView>& sets : bodies) {
        for (const TriangleSetView& set : sets) {
            totals.add(set);
        }
    }
    // Restored bodies are counted among the entities, so 5 entities with 2 bodies give 3 others;
    // the unsigned difference would wrap if they were not.
    std::printf("%s: %s model, %zu mesh bodies, %zu other entities\n", model.c_str(),
                encoding_name(restored.encoding), bodies.size(),
                restored.entities.size() - restored.bodies.size());
    std::printf("total: %lld triangle sets, %lld vertices, %lld triangles, %s held\n", totals.sets,
                totals.vertices, totals.triangles, byte_text(totals.bytes).c_str());
    for (std::size_t body = 0; body < bodies.size(); ++body) {
        print_body_info(static_cast<int>(body), bodies[body]);
        if (debug) {
            // Flushing before and after the call keeps the debug text between this body's lines
            // and the next body's, even if it does not pass through the same buffer.
            std::fflush(stdout);
            require_ok(api_debug_entity(restored.bodies[body], stdout),
                       model + ": cannot print body " + std::to_string(body));
            std::fflush(stdout);
        }
    }
    return 0;
}

// Body and set numbers in the output count from 0, as in the message export gives for an index out
// of range. `base` is passed on to the check unchanged.
int run_check(const std::string& model, int base) {
    ModelSession session;
    const RestoredModel restored = session.restore(model);
    const std::vector<std::vector<TriangleSetView>> bodies = sets_of_bodies(restored.bodies);
    long long problems = 0;
    Totals totals;
    for (std::size_t body = 0; body < bodies.size(); ++body) {
        for (std::size_t position = 0; position < bodies[body].size(); ++position) {
            totals.add(bodies[body][position]);
            for (const SetProblem& problem :
                 check_soundness(bodies[body][position], base).problems) {
                std::printf("%s: body %zu, set %zu, %s: %s\n", model.c_str(), body, position,
                            problem.location().c_str(), problem.description.c_str());
                ++problems;
            }
        }
    }
    // The return value 1 lets a script tell a model with problems from one without; the totals are
    // shown only in the latter case.
    if (problems > 0) {
        std::printf("%s: %lld problems found\n", model.c_str(), problems);
        return 1;
    }
    std::printf("%s: no problems in %zu mesh bodies, %lld triangle sets, %lld triangles\n",
                model.c_str(), bodies.size(), totals.sets, totals.triangles);
    return 0;
}

int run_convert(const std::string& model, const std::string& output, ModelEncoding encoding) {
    ModelSession session;
    const RestoredModel restored = session.restore(model);
    // Saves all restored entities, not just the mesh bodies, so converting keeps the rest of the
    // model, and a model without bodies can be converted too.
    save_model_file(output, restored.entities, encoding);
    std::printf("%s: %s model, %zu mesh bodies, %zu entities\n", output.c_str(),
                encoding_name(encoding), restored.bodies.size(), restored.entities.size());
    return 0;
}

int run_render(const std::string& model, const std::string& output, ImageSize size) {
    ModelSession session;
    const RestoredModel restored = restore_with_bodies(session, model);
    const RenderReport report = render_png(output, sets_of_bodies(restored.bodies), size);
    // Skipped triangles lead to a note, not a failure: the picture is already written and the
    // command still returns 0.
    if (report.skipped > 0) {
        print_note(model + ": " + std::to_string(report.skipped) +
                   " triangles with an index out of range or a coordinate that is not finite "
                   "left out of the picture; run 'meshds check " +
                   model + "'");
    }
    std::printf("%s: %dx%d picture of %zu mesh bodies, %lld triangles drawn\n", output.c_str(),
                size.width, size.height, restored.bodies.size(), report.drawn);
    return 0;
}
