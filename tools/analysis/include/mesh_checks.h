// Soundness of triangle sets: indices, coordinates, degenerate and repeated triangles, unused
// vertices. What `check` reports first, and what export and rendering must avoid.
#pragma once

#include <string>
#include <vector>

#include "mesh_types.h"

class VertexStars;

// Where a problem sits: a triangle (counted from 0), a vertex or an edge (as the indices the set
// stores, base included), or a pair of triangles.
enum class Place { triangle, vertex, edge, triangle_pair };

// One problem of a set: its kind (a fixed word such as "degenerate"), where, and what is wrong.
struct SetProblem {
    const char* kind = "";
    Place place = Place::triangle;
    long long first = 0;
    long long second = 0;  // an edge's second vertex, a pair's second triangle
    std::string description;

    // "triangle 5", "vertex 7", "edge 1 2" or "triangles 3 and 9".
    std::string location() const;
};

// The soundness of one set and the triangles the topology may count.
struct SetSoundness {
    // Triangles in order, each with all of its problems, then vertices in order.
    std::vector<SetProblem> problems;
    // Per triangle: nonzero when its indices are in range and different, and it repeats no
    // earlier triangle. The topology and geometry measures count only these, so that a repeat or a
    // collapsed triangle is reported once, as itself, and not again as a non-manifold edge.
    std::vector<char> kept;
    long long out_of_range = 0;  // triangles with an index out of range
    long long non_finite = 0;    // triangles using a NaN or infinite coordinate
    long long degenerate = 0;    // a repeated index or zero area
    long long duplicates = 0;    // the same three vertices as an earlier triangle, in any order
    long long unreferenced = 0;  // vertices no triangle uses
};

// Every problem of `set` but repeated triangles, for indices counting from `base` (0 or 1): an
// index out of range, a NaN or infinite coordinate of a vertex a triangle uses, a repeated index,
// a triangle of zero area, and a vertex no triangle uses (with its coordinate's fault, if any).
SetSoundness check_soundness(const TriangleSetView& set, int base);

// Adds the triangles that repeat an earlier one (the same three vertices, in any order and either
// orientation) to `soundness`, and takes them out of its kept triangles. `stars` lists the kept
// triangles of the same set.
void find_duplicate_triangles(const TriangleSetView& set, int base, const VertexStars& stars,
                              SetSoundness& soundness);

// Whether a triangle whose indices are in range has a repeated index or zero area (its corners
// are exactly collinear).
bool is_degenerate(const TriangleSetView& set, int base, int triangle);

// Whether every coordinate of the triangle's corners (indices in range) is finite.
bool has_finite_corners(const TriangleSetView& set, int base, int triangle);

// The first triangle with an index outside 0 to V - 1 once `base` is taken off, or -1 when there
// is none.
int first_triangle_out_of_range(const TriangleSetView& set, int base = 0);

// Whether triangle `triangle` of `set` can be drawn: indices in 0 to V - 1 and finite coordinates.
bool triangle_is_drawable(const TriangleSetView& set, int triangle);
