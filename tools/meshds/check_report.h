// How `check` words its figures and findings on standard output.
#pragma once

#include <string>
#include <vector>

#include "mesh_analysis.h"
#include "mesh_intersections.h"

// "triangle 5: degenerate: zero area".
std::string problem_text(const SetProblem& problem);

// "body 0, set 0, triangle 3 and body 0, set 1, triangle 9: intersect".
std::string crossing_text(const std::pair<PlacedTriangle, PlacedTriangle>& pair);

// One line of figures: counts, pieces, the four properties, area, volume, Euler characteristic
// and bounds, e.g. "4 vertices, 4 triangles, 6 edges, 1 pieces (1 closed); closed, manifold,
// oriented, no self-intersections; area 1.5, volume 0.166666667, Euler characteristic 2, bounds
// (0, 0, 0) to (1, 1, 1)".
std::string measures_text(const MeshMeasures& measures);

// The properties `--require` can name.
struct RequiredProperties {
    bool closed = false;
    bool manifold = false;
    bool oriented = false;
    bool no_self_intersections = false;

    bool any() const { return closed || manifold || oriented || no_self_intersections; }
};

// Parses "closed,manifold,oriented,no-self-intersections" (any of them, in any order) into
// `required`; false, with the word in `unknown`, for another word.
bool parse_required(const std::string& list, RequiredProperties& required, std::string& unknown);

// The names of the properties `required` names, in the order above.
std::vector<std::string> property_names(const RequiredProperties& required);

// The required properties the measures do not have, by name. Self-intersections not searched for
// count as not met.
std::vector<std::string> unmet_properties(const RequiredProperties& required,
                                          const MeshMeasures& measures);
