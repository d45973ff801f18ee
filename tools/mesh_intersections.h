// Pairs of triangles of one set that cut or overlap each other.
#pragma once

#include <utility>
#include <vector>

#include "mesh_types.h"

struct SelfIntersections {
    // Each pair once, lower triangle first, in increasing order.
    std::vector<std::pair<int, int>> pairs;
    // Whether the search stopped at the limit, so that there may be more.
    bool limit_reached = false;
};

// The intersecting pairs among the triangles `kept` marks that have finite corners and a nonzero
// area (the others are reported as such), up to `limit` pairs. Corners at the same point bit for
// bit count as shared, whether or not the indices are the same, so that a set whose vertices were
// never merged shows no false touching. Triangles that share an edge intersect only where they
// overlap in their plane; triangles that share a corner only where one reaches into the other.
// The predicates are exact.
SelfIntersections find_self_intersections(const TriangleSetView& set, int base,
                                          const std::vector<char>& kept, long long limit);
