// The JSON documents of `check --json` and `info --json`, built from the analysis' figures.
#include "json_report.h"

#include <utility>

// Turns the analysis' figures into JSON values that nest: set_json wraps one measures_json and a
// problem_json for each problem, and measures_json holds a box_json. The ordered type keeps keys
// in the order they are written here, so moving an entry moves it in the output. A figure whose
// search was skipped, or a volume that is not known, becomes null and stays distinct from a real
// zero.
nlohmann::ordered_json problem_json(const SetProblem& problem) {
    nlohmann::ordered_json entry = {{"kind", problem.kind}};
    switch (problem.place) {
        case Place::triangle:
            entry["triangle"] = problem.first;
            break;
        case Place::vertex:
            entry["vertex"] = problem.first;
            break;
        case Place::edge:
            // Two numbers in braces become a JSON array, so the edge between 4 and 9 is written as
            // [4, 9].
            entry["edge"] = {problem.first, problem.second};
            break;
        case Place::triangle_pair:
            entry["triangles"] = {problem.first, problem.second};
            break;
    }
    entry["text"] = problem.description;
    return entry;
}

// Under the key "triangles" this puts two objects naming body, set and triangle, because a
// triangle number alone is ambiguous across sets; problem_json puts two plain numbers under the
// same key.
nlohmann::ordered_json crossing_json(const std::pair<PlacedTriangle, PlacedTriangle>& pair) {
    auto placed_json = [](const PlacedTriangle& placed) {
        return nlohmann::ordered_json{
            {"body", placed.body}, {"set", placed.position}, {"triangle", placed.triangle}};
    };
    return {{"kind", "self_intersection"},
            {"triangles", {placed_json(pair.first), placed_json(pair.second)}},
            {"text", "intersect"}};
}

nlohmann::ordered_json box_json(const BoundingBox& box) {
    // An empty box still holds its starting infinities, which JSON has no number for.
    if (box.empty()) {
        return nullptr;
    }
    return {{"min", {box.min[0], box.min[1], box.min[2]}},
            {"max", {box.max[0], box.max[1], box.max[2]}}};
}

nlohmann::ordered_json measures_json(const MeshMeasures& measures) {
    // When the search was skipped, the count and the yes-or-no answer both become null. Both
    // branches of each conditional are wrapped in the JSON type because a number and nullptr have
    // no common type.
    const bool searched = measures.intersections_checked;
    return {
        {"sets", measures.sets},
        {"vertices", measures.vertices},
        {"triangles", measures.triangles},
        {"indices_out_of_range", measures.out_of_range},
        {"non_finite_triangles", measures.non_finite},
        {"degenerate_triangles", measures.degenerate},
        {"duplicate_triangles", measures.duplicates},
        {"unreferenced_vertices", measures.unreferenced},
        {"problems", measures.problem_lines},
        {"edges", measures.edges},
        {"components", measures.components},
        {"closed_components", measures.closed_components},
        {"boundary_edges", measures.boundary_edges},
        {"holes", measures.boundary_loops},
        {"open_chains", measures.open_chains},
        {"non_manifold_edges", measures.non_manifold_edges},
        {"non_manifold_vertices", measures.non_manifold_vertices},
        {"orientation_disagreements", measures.orientation_disagreements},
        {"self_intersections", searched ? nlohmann::ordered_json(measures.self_intersections)
                                        : nlohmann::ordered_json(nullptr)},
        {"self_intersection_limit_reached", measures.intersection_limit_reached},
        {"closed", measures.closed()},
        {"manifold", measures.manifold()},
        {"oriented", measures.oriented()},
        {"self_intersecting", searched ? nlohmann::ordered_json(measures.self_intersections > 0)
                                       : nlohmann::ordered_json(nullptr)},
        {"area", measures.area},
        {"volume", measures.volume_known() ? nlohmann::ordered_json(measures.volume)
                                           : nlohmann::ordered_json(nullptr)},
        {"euler_characteristic", measures.euler_characteristic()},
        {"bounds", box_json(measures.bounds)},
    };
}

// The key "problems" occurs twice with different meanings: inside "measures" it is the count taken
// after the soundness checks, here it is the full list. With 3 soundness problems, no topology
// findings and 2 crossings, the count is 3 and the list has 5 entries.
nlohmann::ordered_json set_json(int position, const SetAnalysis& analysis) {
    nlohmann::ordered_json problems = nlohmann::ordered_json::array();
    for (const SetProblem& problem : analysis.problems) {
        problems.push_back(problem_json(problem));
    }
    return {{"set", position},
            {"measures", measures_json(analysis.measures)},
            {"closed_volumes", analysis.closed_volumes},
            {"problems", std::move(problems)}};
}
