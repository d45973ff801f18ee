// Soundness of triangle sets: what `check` reports, and what export and rendering must avoid.
#pragma once

#include <string>
#include <vector>

#include "mesh_types.h"

// One problem of a set: where ("triangle 5", "vertex 7") and what is wrong.
struct SetProblem {
    std::string location;
    std::string description;
};

// Every problem of `set` when its indices count from `base` (0 or 1): an index out of range, a NaN
// or infinite coordinate of a vertex a triangle uses (or of a vertex no triangle uses), a repeated
// index and a triangle of zero area. Triangles come in order, each with all of its problems.
std::vector<SetProblem> find_set_problems(const TriangleSetView& set, int base);

// The first triangle with an index outside 0 to V - 1, or -1 when there is none.
int first_triangle_out_of_range(const TriangleSetView& set);

// Whether triangle `triangle` of `set` can be drawn: indices in 0 to V - 1 and finite coordinates.
bool triangle_is_drawable(const TriangleSetView& set, int triangle);
