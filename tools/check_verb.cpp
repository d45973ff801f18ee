// check: the problems of every triangle set of a model, one line each.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "file_arguments.h"
#include "mesh_checks.h"
#include "report.h"
#include "tool_error.h"
#include "verb_options.h"
#include "verbs.h"

void declare_check(CLI::App& verb, CheckOptions& options) {
    declare_model(verb, options.model);
    // Any other value is refused while the command line is parsed, so run_check only sees a base
    // of 0 or 1 from here.
    verb.add_option("--base", options.base, "the index of a set's first vertex (default: 0)")
        ->check(CLI::IsMember({0, 1}));
}

// Problems go to standard output as they are found, and the exit code tells a model with problems
// from one without.
int run_check(const CheckOptions& options) {
    check_file_arguments({options.model}, "");
    ModelSession session;
    // Declared outside the block so that the restored model outlives the progress display, which
    // is destroyed before the first result line is printed.
    RestoredModel restored;
    {
        Progress progress;
        restored = session.restore(options.model, progress);
    }
    const std::vector<std::vector<TriangleSetView>> bodies = sets_of_bodies(restored.bodies);
    long long problems = 0;
    Totals totals;
    for (std::size_t body = 0; body < bodies.size(); ++body) {
        for (std::size_t position = 0; position < bodies[body].size(); ++position) {
            // Each set is counted before it is checked, but the totals are printed only when no
            // set has a problem.
            totals.add(bodies[body][position]);
            for (const SetProblem& problem :
                 find_set_problems(bodies[body][position], options.base)) {
                std::printf("%s: body %zu, set %zu, %s: %s\n", options.model.c_str(), body,
                            position, problem.location.c_str(), problem.description.c_str());
                ++problems;
            }
        }
    }
    // One problem anywhere is enough for the other exit code; the sets after it are still checked
    // and listed first.
    if (problems > 0) {
        std::printf("%s: %s found\n", options.model.c_str(),
                    counted(problems, "problem", "problems").c_str());
        return kExitProblemsFound;
    }
    std::printf("%s: no problems in %s, %s, %s\n", options.model.c_str(),
                counted(static_cast<long long>(bodies.size()), "mesh body", "mesh bodies").c_str(),
                counted(totals.sets, "triangle set", "triangle sets").c_str(),
                counted(totals.triangles, "triangle", "triangles").c_str());
    return kExitDone;
}
