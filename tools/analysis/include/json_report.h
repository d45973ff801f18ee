// The JSON documents of `check --json` and `info --json`: one object per body and set, figures
// under the same keys at every level, numbers as exact as a double prints.
#pragma once

#include <nlohmann/json.hpp>

#include "mesh_analysis.h"
#include "mesh_intersections.h"

// {"kind": "degenerate", "triangle": 5, "text": "degenerate: zero area"}; an edge is
// "edge": [1, 2], a pair "triangles": [3, 9].
nlohmann::ordered_json problem_json(const SetProblem& problem);

// {"kind": "self_intersection", "triangles": [{"body": 0, "set": 0, "triangle": 3}, {"body": 0,
// "set": 1, "triangle": 9}], "text": "intersect"}: a pair from two sets.
nlohmann::ordered_json crossing_json(const std::pair<PlacedTriangle, PlacedTriangle>& pair);

// {"min": [x, y, z], "max": [x, y, z]}, or null for an empty box.
nlohmann::ordered_json box_json(const BoundingBox& box);

// Every figure of MeshMeasures, and the four properties as booleans ("self_intersecting" is null
// where the search was not made, and so is "self_intersections").
nlohmann::ordered_json measures_json(const MeshMeasures& measures);

// {"set": N, "measures": {...}, "closed_volumes": [...], "problems": [...]}.
nlohmann::ordered_json set_json(int position, const SetAnalysis& analysis);
