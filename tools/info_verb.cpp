// info: what a model holds, body by body and set by set.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "file_arguments.h"
#include "report.h"
#include "tavi_model.h"
#include "tool_error.h"
#include "verb_options.h"
#include "verbs.h"

namespace {

// Bodies and sets are numbered from 0. The heading gives the totals over the sets whose lines
// follow it.
void print_body_info(std::size_t number, const std::vector<TriangleSetView>& sets) {
    Totals totals;
    totals.add(sets);
    std::printf("body %zu: %s, %s held\n", number, totals.text().c_str(),
                byte_text(totals.bytes).c_str());
    std::printf("  bounds %s\n", box_text(bounds_of(sets)).c_str());
    for (std::size_t position = 0; position < sets.size(); ++position) {
        const TriangleSetView& set = sets[position];
        std::printf("  set %zu: %s, %s, %s\n", position,
                    counted(set.vertex_count, "vertex", "vertices").c_str(),
                    counted(set.triangle_count, "triangle", "triangles").c_str(),
                    byte_text(set_bytes(set)).c_str());
    }
}

// The kernel prints straight to stdout. The first flush puts out what is already printed about the
// body even if the call then fails; the second does the same for the kernel's text before the next
// body starts.
void print_debug_output(const std::string& model, std::size_t number, ENTITY* body) {
    std::fflush(stdout);
    require_ok(api_debug_entity(body, stdout),
               model + ": cannot print body " + std::to_string(number));
    std::fflush(stdout);
}

}  // namespace

void declare_info(CLI::App& verb, InfoOptions& options) {
    declare_model(verb, options.model);
    verb.add_flag("--debug", options.debug, "also print the kernel's debug output of each body");
}

int run_info(const InfoOptions& options) {
    check_file_arguments({options.model}, "");
    ModelSession session;
    RestoredModel restored;
    {
        Progress progress;
        // restored is declared outside the block because it is needed after the Progress has
        // ended.
        restored = session.restore(options.model, progress);
    }
    // Entry i must describe restored.bodies[i]: the loop at the end takes the sets from one list
    // and the debug output from the other under the same number.
    const std::vector<std::vector<TriangleSetView>> bodies = sets_of_bodies(restored.bodies);
    Totals totals;
    // The totals need a pass of their own because they are printed ahead of the bodies.
    for (const std::vector<TriangleSetView>& sets : bodies) {
        totals.add(sets);
    }
    // The bodies count among the entities, so 5 entities with 2 bodies print as 3 others. The
    // subtraction is unsigned and needs at least as many entities as bodies.
    const long long others = static_cast<long long>(restored.entities.size() - bodies.size());
    std::printf("%s: %s model, %s, %s\n", options.model.c_str(), encoding_name(restored.encoding),
                counted(static_cast<long long>(bodies.size()), "mesh body", "mesh bodies").c_str(),
                counted(others, "other entity", "other entities").c_str());
    std::printf("total: %s, %s held\n", totals.text().c_str(), byte_text(totals.bytes).c_str());
    for (std::size_t body = 0; body < bodies.size(); ++body) {
        print_body_info(body, bodies[body]);
        if (options.debug) {
            print_debug_output(options.model, body, restored.bodies[body]);
        }
    }
    return kExitDone;
}
