// Pairs of triangles that cut or overlap each other: within one set, and between sets.
#pragma once

#include <cstddef>
#include <tuple>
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
// The predicates are exact. With the limit, the pairs kept are the same for every number of
// `threads` (0: the processor count, at most 8).
SelfIntersections find_self_intersections(const TriangleSetView& set, int base,
                                          const std::vector<char>& kept, long long limit,
                                          int threads = 0);

// A triangle set and where it sits in the model.
struct PlacedSet {
    std::size_t body = 0;
    std::size_t position = 0;  // in its body
    TriangleSetView set;
};

// A triangle named by its body, its set within the body and its number within the set.
struct PlacedTriangle {
    std::size_t body = 0;
    std::size_t position = 0;
    int triangle = 0;

    bool operator<(const PlacedTriangle& other) const {
        return std::tie(body, position, triangle) <
               std::tie(other.body, other.position, other.triangle);
    }
};

struct IntersectionsBetweenSets {
    // Each pair once, the triangle of the earlier set first, in increasing order.
    std::vector<std::pair<PlacedTriangle, PlacedTriangle>> pairs;
    bool limit_reached = false;
};

// The intersecting pairs of triangles from different sets of `sets` (of one body or of several),
// up to `limit` pairs, by the same rules as within a set: corners of different sets whose
// coordinates have the same bits count as shared. Triangles with an index out of range,
// a coordinate that is not finite or a zero area are left out.
IntersectionsBetweenSets find_intersections_between_sets(const std::vector<PlacedSet>& sets,
                                                         int base, long long limit,
                                                         int threads = 0);
