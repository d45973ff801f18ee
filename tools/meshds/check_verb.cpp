// check: the soundness, topology and geometry of every triangle set of a model, of each body and
// of the whole, as lines of text or one JSON document.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "check_report.h"
#include "file_arguments.h"
#include "json_report.h"
#include "mesh_analysis.h"
#include "mesh_intersections.h"
#include "report.h"
#include "tool_error.h"
#include "verb_options.h"
#include "verbs.h"

namespace {

// The bodies the options name: all of them, or the one --body gives.
std::vector<std::size_t> chosen_bodies(const CheckOptions& options, std::size_t body_count) {
    std::vector<std::size_t> chosen;
    // Without --body a model that holds no mesh body gives an empty list and no failure; with it,
    // the same model refuses any number.
    if (!options.body) {
        for (std::size_t body = 0; body < body_count; ++body) {
            chosen.push_back(body);
        }
        return chosen;
    }
    // For a model of two bodies, 0 and 1 pass and 2 fails. The cast further down relies on
    // fail_usage not returning, as does the use of the number as an index into the bodies.
    if (*options.body < 0 || static_cast<std::size_t>(*options.body) >= body_count) {
        fail_usage(options.model + ": --body " + std::to_string(*options.body) +
                   ": the model holds " +
                   counted(static_cast<long long>(body_count), "mesh body", "mesh bodies"));
    }
    chosen.push_back(static_cast<std::size_t>(*options.body));
    return chosen;
}

// Without --require no flag is set, and the verdict then rests on soundness alone. An unknown word
// ends in fail_usage, so a half-filled result does not reach the caller.
RequiredProperties required_of(const CheckOptions& options) {
    RequiredProperties required;
    std::string unknown;
    if (options.require && !parse_required(*options.require, required, unknown)) {
        fail_usage("--require: unknown property '" + unknown +
                   "' (expected closed, manifold, oriented or no-self-intersections)");
    }
    return required;
}

AnalysisOptions analysis_options(const CheckOptions& options, Progress& progress,
                                 const std::string& label) {
    AnalysisOptions analysis;
    analysis.base = options.base;
    analysis.self_intersections = !options.no_self_intersections;
    analysis.intersection_limit = options.intersection_limit;
    // The label is captured by value because the callback outlives this call, and the progress by
    // reference, so the options must not be used after that progress object is gone.
    analysis.progress = [&progress, label](const char* stage, long long done, long long total) {
        // A call with nothing done yet marks the start of a stage and puts its name on the bar,
        // such as "body 0 set 1: " followed by the stage. The update below runs for that call as
        // well.
        if (done == 0) {
            progress.stage(label + ": " + stage, static_cast<std::uint64_t>(total));
        }
        progress.update(static_cast<std::uint64_t>(done), static_cast<std::uint64_t>(total));
    };
    return analysis;
}

// The verdict: the required properties not met, and the exit status. Soundness problems fail the
// check with or without --require.
struct Verdict {
    std::vector<std::string> unmet;
    int status = kExitDone;
};

// Judges the total of the chosen bodies, not each body by itself. With no triangles, `--require
// closed` is unmet whatever the measures say; with no triangles and nothing required, unmet stays
// empty and the status depends on sound() alone.
Verdict verdict_of(const RequiredProperties& required, const MeshMeasures& total) {
    Verdict verdict;
    // A property of a surface is not met where there is no surface.
    verdict.unmet =
        total.triangles == 0 ? property_names(required) : unmet_properties(required, total);
    verdict.status = total.sound() && verdict.unmet.empty() ? kExitDone : kExitProblemsFound;
    return verdict;
}

// The verdict's lines.
std::string verdict_text(const CheckOptions& options, const RequiredProperties& required,
                         const Verdict& verdict, const MeshMeasures& total, std::size_t bodies) {
    const std::string model = options.model + ": ";
    std::string text;
    // The text has one or two lines: first the required properties, if any were asked for, then
    // soundness. They are independent, so a model can meet every required property and still have
    // problems counted below.
    if (!verdict.unmet.empty()) {
        std::string names;
        for (const std::string& name : verdict.unmet) {
            names += (names.empty() ? "" : ", ") + name;
        }
        text += model + "required but not met: " + names +
                (total.triangles == 0 ? " (there are no triangles to have them)" : "") + "\n";
    } else if (required.any()) {
        text += model + "every required property is met\n";
    }
    if (!total.sound()) {
        return text + model + counted(total.problem_lines, "problem", "problems") + " found\n";
    }
    return text + model + "no problems in " +
           counted(static_cast<long long>(bodies), "mesh body", "mesh bodies") + ", " +
           counted(total.sets, "triangle set", "triangle sets") + ", " +
           counted(total.triangles, "triangle", "triangles") + "\n";
}

nlohmann::ordered_json names_json(const std::vector<std::string>& names) {
    // Made an array from the start, since a default JSON value with nothing added would print as
    // null instead of [].
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const std::string& name : names) {
        list.push_back(name);
    }
    return list;
}

// What check found, gathered while the progress bar runs and printed once it is gone: the lines of
// text, or the JSON document's parts.
struct CheckReport {
    // Filled only without --json, while the two arrays below are filled only with it. The total is
    // gathered either way, because the verdict needs it.
    std::string text;
    nlohmann::ordered_json bodies = nlohmann::ordered_json::array();
    nlohmann::ordered_json between_sets = nlohmann::ordered_json::array();
    // Gathered in two steps: the measures of each chosen body, then the pairs that lie between two
    // bodies.
    MeshMeasures total;
    // The number of bodies checked, which is 1 under --body however many the model holds.
    std::size_t body_count = 0;
};

void check_set(const CheckOptions& options, Progress& progress, std::size_t body,
               std::size_t position, const TriangleSetView& set, MeshMeasures& body_measures,
               nlohmann::ordered_json& sets_json, CheckReport& report) {
    // The bar's label is short, to leave room for the bar on a narrow terminal.
    const std::string stage_label =
        "body " + std::to_string(body) + " set " + std::to_string(position);
    const SetAnalysis analysis = analyse_set(set, analysis_options(options, progress, stage_label));
    // Added before the two kinds of output part ways, so that text and JSON rest on the same
    // figures.
    body_measures.add(analysis.measures);
    if (options.json) {
        nlohmann::ordered_json entry = set_json(static_cast<int>(position), analysis);
        // The declared counts come from the set's view and not from the analysis, so they are
        // added to the entry here.
        entry["declared_vertices"] = set.declared_vertex_count;
        entry["declared_triangles"] = set.declared_triangle_count;
        sets_json.push_back(std::move(entry));
        return;
    }
    const std::string place =
        options.model + ": body " + std::to_string(body) + ", set " + std::to_string(position);
    // Within a set the lines go from missing arrays to single problems to the figures, each
    // starting with the model and the place so that it can be read alone.
    if (set.has_counts_without_arrays()) {
        report.text += place + ": " + counts_without_arrays_text(set) + "\n";
    }
    for (const SetProblem& problem : analysis.problems) {
        report.text += place + ", " + problem_text(problem) + "\n";
    }
    report.text += place + ": " + measures_text(analysis.measures) + "\n";
}

// The search between the chosen sets, of one body or of two, where there are two sets or more.
IntersectionsBetweenSets search_between_sets(
    const CheckOptions& options, Progress& progress,
    const std::vector<std::vector<TriangleSetView>>& bodies,
    const std::vector<std::size_t>& chosen) {
    std::vector<PlacedSet> sets;
    for (std::size_t body : chosen) {
        for (std::size_t position = 0; position < bodies[body].size(); ++position) {
            // Keeps the body's number in the model, not its place among the chosen, so that
            // reports name the right body under --body.
            sets.push_back({body, position, bodies[body][position]});
        }
    }
    // A lone set has no other to meet, and its own pairs are the work of analyse_set. The empty
    // result counts as no pairs and no early stop, so callers need no special case.
    if (options.no_self_intersections || sets.size() < 2) {
        return {};
    }
    // The total is 0 because the search takes no progress callback and so cannot say how far it
    // has come.
    progress.stage("between sets: self-intersections", 0);
    return find_intersections_between_sets(sets, options.base, options.intersection_limit);
}

// Counts the pairs between sets: those of one body in its figures, those of two bodies in the
// whole's only; and where the search stopped early, every count may be short.
void count_between_sets(const IntersectionsBetweenSets& found, std::size_t body,
                        MeshMeasures& body_measures) {
    // With pairs inside body 0, between bodies 0 and 1, and inside body 1, each body counts one.
    // The middle pair belongs to neither and is left for report_between_sets, which brings the
    // whole to three.
    for (const auto& pair : found.pairs) {
        body_measures.self_intersections +=
            pair.first.body == body && pair.second.body == body ? 1 : 0;
    }
    body_measures.intersection_limit_reached |= found.limit_reached;
}

void report_between_sets(const CheckOptions& options, const IntersectionsBetweenSets& found,
                         CheckReport& report) {
    // Runs once, after the bodies have been added to the total. Pairs within one body are already
    // in it through that body's measures, so counting them here would count them twice; they are
    // still listed with the others.
    for (const auto& pair : found.pairs) {
        if (pair.first.body != pair.second.body) {
            ++report.total.self_intersections;
        }
        if (options.json) {
            report.between_sets.push_back(crossing_json(pair));
        } else {
            report.text += options.model + ": " + crossing_text(pair) + "\n";
        }
    }
    report.total.intersection_limit_reached |= found.limit_reached;
}

// Restores the model, searches between the sets, then analyses each set and sums upwards from set
// to body to total. It prints nothing itself; run_check does that with the report returned.
CheckReport check_model(const CheckOptions& options) {
    ModelSession session;
    // Being local, the progress ends when this function returns, which is before run_check writes
    // to standard output.
    Progress progress;
    const RestoredModel restored = session.restore(options.model, progress);
    // These are views that reach their coordinates by pointer, so session and restored must stay
    // in scope for as long as the sets are read.
    const std::vector<std::vector<TriangleSetView>> bodies = sets_of_bodies(restored.bodies);
    CheckReport report;
    // The --body number can be checked only now, as the count of bodies is not known before the
    // model is restored.
    const std::vector<std::size_t> chosen = chosen_bodies(options, bodies.size());
    report.body_count = chosen.size();
    // Done ahead of the loop because each body's figures include its pairs between sets, and those
    // figures are written at the end of that body's turn.
    const IntersectionsBetweenSets between = search_between_sets(options, progress, bodies, chosen);
    for (std::size_t body : chosen) {
        MeshMeasures body_measures;
        nlohmann::ordered_json sets_json = nlohmann::ordered_json::array();
        for (std::size_t position = 0; position < bodies[body].size(); ++position) {
            check_set(options, progress, body, position, bodies[body][position], body_measures,
                      sets_json, report);
        }
        // Must come before the body is added to the total and before its figures are written;
        // otherwise both would lack the pairs between its sets.
        count_between_sets(between, body, body_measures);
        report.total.add(body_measures);
        if (options.json) {
            report.bodies.push_back({{"body", body},
                                     {"measures", measures_json(body_measures)},
                                     {"sets", std::move(sets_json)}});
        } else {
            report.text += options.model + ": body " + std::to_string(body) + ": " +
                           measures_text(body_measures) + "\n";
        }
    }
    report_between_sets(options, between, report);
    return report;
}

}  // namespace

// CLI11 writes the parsed values straight into `options`, so the object must live until parsing is
// over. --body and --require are optional values that stay empty unless given, which is how
// chosen_bodies and required_of tell that they were left out.
void declare_check(CLI::App& verb, CheckOptions& options) {
    declare_model(verb, options.model);
    verb.add_option("--body", options.body, "check only this mesh body (counted from 0)");
    // With base 1, index 1 in the file names the first vertex; the one value is used for every
    // set, within sets and between them.
    verb.add_option("--base", options.base, "the index of a set's first vertex (default: 0)")
        ->check(CLI::IsMember({0, 1}));
    verb.add_flag("--json", options.json, "print one JSON document instead of lines of text");
    verb.add_option("--require", options.require,
                    "exit 1 unless the model has these properties: a comma-separated list of "
                    "closed (no boundary edge), manifold (no edge of three or more triangles, "
                    "no pinched vertex), oriented, no-self-intersections; closed,manifold asks "
                    "for every edge to have exactly two triangles");
    verb.add_flag("--no-self-intersections", options.no_self_intersections,
                  "skip the search for intersecting triangles, within each set and between "
                  "the sets of every body and of different bodies (the dearest measure)");
    // The limit holds for each search by itself: at 1000, three sets may yield up to 1000 pairs
    // each and the search between them 1000 more. Zero is refused here, so find_self_intersections
    // does not meet its own case of no search from this option.
    verb.add_option("--intersection-limit", options.intersection_limit,
                    "stop searching a set, or between sets, after this many intersecting pairs "
                    "(default: 1000)")
        ->check(CLI::PositiveNumber);
}

// The --require list is parsed before the model is restored, so that a misspelt property fails at
// once and not after a long analysis. The status returned is the same one the JSON document
// carries.
int run_check(const CheckOptions& options) {
    check_file_arguments({options.model}, "");
    const RequiredProperties required = required_of(options);
    CheckReport report = check_model(options);
    const Verdict verdict = verdict_of(required, report.total);
    if (options.json) {
        // An ordered object, so the keys print in the order written here. The two arrays are moved
        // out of the report and must not be read afterwards; the total is only read and stays
        // whole.
        const nlohmann::ordered_json document = {{"model", options.model},
                                                 {"bodies", std::move(report.bodies)},
                                                 {"between_sets", std::move(report.between_sets)},
                                                 {"total", measures_json(report.total)},
                                                 {"required", names_json(property_names(required))},
                                                 {"unmet", names_json(verdict.unmet)},
                                                 {"status", verdict.status}};
        std::printf("%s\n", document.dump(2).c_str());
    } else {
        // Written with fputs, and the model's name below through "%s", so that a percent sign in a
        // file name is not taken for a format.
        std::fputs(report.text.c_str(), stdout);
        std::printf("%s: all: %s\n", options.model.c_str(), measures_text(report.total).c_str());
        std::fputs(
            verdict_text(options, required, verdict, report.total, report.body_count).c_str(),
            stdout);
    }
    return verdict.status;
}
