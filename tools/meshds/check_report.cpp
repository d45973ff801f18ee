// How `check` words its findings and figures as lines of text, and the properties `--require`
// names and which of them fail.
#include "check_report.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "report.h"

namespace {

// Nine significant digits at most, with trailing zeros dropped: 1.5 stays "1.5" and a sixth
// becomes "0.166666667". The longest result, with sign, point and exponent, fits well within the
// 32 characters.
std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

std::string bounds_text(const BoundingBox& bounds) {
    Box box;
    std::copy(bounds.min, bounds.min + 3, box.min);
    std::copy(bounds.max, bounds.max + 3, box.max);
    return box_text(box);
}

// Boundary edges are told apart by whether they close into loops or end in open chains. Eight
// edges in two loops and two chains give "open (8 boundary edges around 2 holes and in 2 open
// chains)".
std::string closed_text(const MeshMeasures& measures) {
    if (measures.closed()) {
        return "closed";
    }
    std::string where;
    // The hole clause is also written when both counts are zero, so that the text never leaves out
    // where the edges lie. With chains alone it is skipped and the next clause starts with " in "
    // instead of " and in ".
    if (measures.boundary_loops > 0 || measures.open_chains == 0) {
        where = " around " + counted(measures.boundary_loops, "hole", "holes");
    }
    if (measures.open_chains > 0) {
        where += (where.empty() ? " in " : " and in ") +
                 counted(measures.open_chains, "open chain", "open chains");
    }
    return "open (" + counted(measures.boundary_edges, "boundary edge", "boundary edges") + where +
           ")";
}

// Both counts are given even if one of them is zero, since either kind of fault is enough to lose
// the property.
std::string manifold_text(const MeshMeasures& measures) {
    if (measures.manifold()) {
        return "manifold";
    }
    return "not manifold (" + counted(measures.non_manifold_edges, "edge", "edges") +
           " of three or more triangles, " +
           counted(measures.non_manifold_vertices, "pinched vertex", "pinched vertices") + ")";
}

std::string oriented_text(const MeshMeasures& measures) {
    if (measures.oriented()) {
        return "oriented";
    }
    return "not oriented (" + counted(measures.orientation_disagreements, "edge", "edges") +
           " where neighbours disagree)";
}

std::string intersections_text(const MeshMeasures& measures) {
    // Asked first, because a count of zero says nothing when no search was made.
    if (!measures.intersections_checked) {
        return "self-intersections not searched for";
    }
    if (measures.self_intersections == 0) {
        return "no self-intersections";
    }
    return (measures.intersection_limit_reached ? "at least " : "") +
           counted(measures.self_intersections, "self-intersecting pair",
                   "self-intersecting pairs");
}

// A volume is printed only when it is known; otherwise the text tells how many closed pieces stand
// in the way, so that a meaningless figure is not taken for a measurement.
std::string volume_text(const MeshMeasures& measures) {
    if (!measures.volume_known()) {
        return "no volume (" +
               counted(measures.closed_without_volume, "closed piece", "closed pieces") +
               " not bounding one)";
    }
    return "volume " + number_text(measures.volume);
}

std::string placed_text(const PlacedTriangle& placed) {
    return "body " + std::to_string(placed.body) + ", set " + std::to_string(placed.position) +
           ", triangle " + std::to_string(placed.triangle);
}

}  // namespace

std::string crossing_text(const std::pair<PlacedTriangle, PlacedTriangle>& pair) {
    return placed_text(pair.first) + " and " + placed_text(pair.second) + ": intersect";
}

std::string problem_text(const SetProblem& problem) {
    return problem.location() + ": " + problem.description;
}

// The same line serves a set, a body and the whole model. Semicolons part the counts, the four
// properties and the sizes. It has no line break and no place name; the caller adds both.
std::string measures_text(const MeshMeasures& measures) {
    return counted(measures.vertices, "vertex", "vertices") + ", " +
           counted(measures.triangles, "triangle", "triangles") + ", " +
           counted(measures.edges, "edge", "edges") + ", " +
           counted(measures.components, "piece", "pieces") + " (" +
           std::to_string(measures.closed_components) + " closed); " + closed_text(measures) +
           ", " + manifold_text(measures) + ", " + oriented_text(measures) + ", " +
           intersections_text(measures) + "; area " + number_text(measures.area) + ", " +
           volume_text(measures) + ", Euler characteristic " +
           std::to_string(measures.euler_characteristic()) + ", bounds " +
           bounds_text(measures.bounds);
}

// Words must match exactly, with no trimming, so "closed, manifold" fails on " manifold". Flags
// set before an unknown word stay set, so `required` is of use only when the result is true.
bool parse_required(const std::string& list, RequiredProperties& required, std::string& unknown) {
    std::size_t start = 0;
    // The `<=` lets an empty last word be seen: "closed," leaves start at 7, equal to the size,
    // and the empty word is refused. Plain "closed" moves start to 7, past its size of 6, and the
    // loop ends. An empty list is refused too.
    while (start <= list.size()) {
        // Without a further comma, find gives npos, which min cuts down to the end of the list.
        const std::size_t end = std::min(list.find(',', start), list.size());
        const std::string word = list.substr(start, end - start);
        if (word == "closed") {
            required.closed = true;
        } else if (word == "manifold") {
            required.manifold = true;
        } else if (word == "oriented") {
            required.oriented = true;
        } else if (word == "no-self-intersections") {
            required.no_self_intersections = true;
        } else {
            unknown = word;
            return false;
        }
        start = end + 1;
    }
    return true;
}

std::vector<std::string> property_names(const RequiredProperties& required) {
    std::vector<std::string> names;
    // The order of this table is the order of the names returned. The words must stay the same as
    // in parse_required and unmet_properties, because the JSON document shows the required and the
    // unmet names side by side.
    const std::pair<bool, const char*> properties[] = {
        {required.closed, "closed"},
        {required.manifold, "manifold"},
        {required.oriented, "oriented"},
        {required.no_self_intersections, "no-self-intersections"}};
    for (const auto& property : properties) {
        if (property.first) {
            names.push_back(property.second);
        }
    }
    return names;
}

std::vector<std::string> unmet_properties(const RequiredProperties& required,
                                          const MeshMeasures& measures) {
    std::vector<std::string> unmet;
    if (required.closed && !measures.closed()) {
        unmet.push_back("closed");
    }
    if (required.manifold && !measures.manifold()) {
        unmet.push_back("manifold");
    }
    if (required.oriented && !measures.oriented()) {
        unmet.push_back("oriented");
    }
    // One pair is enough to fail, so a count cut short by the limit still settles the matter.
    if (required.no_self_intersections &&
        (!measures.intersections_checked || measures.self_intersections > 0)) {
        unmet.push_back("no-self-intersections");
    }
    return unmet;
}
