/*
 * Walks the indices and coordinates of a triangle set, either to list its problems or to answer a
 * single question about it. find_set_problems passes each triangle to check_triangle, which adds
 * to a shared list and marks the vertices it visits; a last pass reports bad coordinates of the
 * vertices left unmarked. The other two entry points use the same small helpers, but count indices
 * from 0 and stop at the first finding. Throughout, an index is tested against the vertex count
 * before it is used to reach a coordinate.
 */
#include "mesh_checks.h"

#include <cmath>

namespace {

const double* vertex_of(const TriangleSetView& set, long long vertex) {
    return set.coordinates + 3 * vertex;
}

// Multiplies in long long, since three times a large triangle number can exceed an int.
const int* corners_of(const TriangleSetView& set, int triangle) {
    return set.indices + 3 * static_cast<long long>(triangle);
}

bool has_arrays(const TriangleSetView& set) {
    return set.coordinates != nullptr && set.indices != nullptr;
}

bool in_range(long long vertex, const TriangleSetView& set) {
    return vertex >= 0 && vertex < set.vertex_count;
}

// "", "a NaN coordinate" or "an infinite coordinate".
const char* non_finite_kind(const double* xyz) {
    // NaN is looked for on all three axes before infinity, so (infinity, NaN, 0) counts as NaN.
    for (int axis = 0; axis < 3; ++axis) {
        if (std::isnan(xyz[axis])) {
            return "a NaN coordinate";
        }
    }
    for (int axis = 0; axis < 3; ++axis) {
        if (std::isinf(xyz[axis])) {
            return "an infinite coordinate";
        }
    }
    return "";
}

// Takes the cross product of two edges and compares it with exactly zero, without a tolerance:
// (0,0,0), (1,0,0), (2,0,0) has zero area, while a thin sliver with any nonzero component does
// not. A NaN compares unequal to zero, so the answer means something only for finite corners.
bool has_zero_area(const double* a, const double* b, const double* c) {
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    return u[1] * v[2] - u[2] * v[1] == 0.0 && u[2] * v[0] - u[0] * v[2] == 0.0 &&
           u[0] * v[1] - u[1] * v[0] == 0.0;
}

void check_triangle(const TriangleSetView& set, int triangle, int base,
                    std::vector<char>& vertex_used, std::vector<SetProblem>& problems) {
    const std::string location = "triangle " + std::to_string(triangle);
    const int* corners = corners_of(set, triangle);
    bool all_in_range = true;
    for (int corner = 0; corner < 3; ++corner) {
        // Widened before subtracting, because the lowest int minus a base of 1 would overflow.
        const long long vertex = static_cast<long long>(corners[corner]) - base;
        if (!in_range(vertex, set)) {
            all_in_range = false;
            // The message gives the index as stored and the range in the same counting: 8 vertices
            // with base 1 print as 1 to 8.
            problems.push_back({location, "vertex index " + std::to_string(corners[corner]) +
                                              " is out of range (" + std::to_string(base) + " to " +
                                              std::to_string(set.vertex_count - 1 + base) + ")"});
        }
    }
    bool all_finite = all_in_range;
    for (int corner = 0; corner < 3 && all_in_range; ++corner) {
        const long long vertex = corners[corner] - base;
        vertex_used[vertex] = 1;
        // A corner that repeats an earlier one has had its coordinates reported already; this
        // keeps the same line from appearing twice for one triangle.
        const bool repeated =
            (corner == 1 && corners[1] == corners[0]) ||
            (corner == 2 && (corners[2] == corners[0] || corners[2] == corners[1]));
        const char* kind = non_finite_kind(vertex_of(set, vertex));
        if (*kind != '\0') {
            all_finite = false;
            if (!repeated) {
                problems.push_back(
                    {location, "vertex " + std::to_string(corners[corner]) + " has " + kind});
            }
        }
    }
    // The tests below read coordinates through all three indices, so one bad index ends the work
    // on this triangle.
    if (!all_in_range) {
        return;
    }
    // A repeated index also means zero area, so only the more exact of the two messages is given.
    if (corners[0] == corners[1] || corners[1] == corners[2] || corners[0] == corners[2]) {
        problems.push_back({location, "degenerate: a vertex index is repeated (" +
                                          std::to_string(corners[0]) + " " +
                                          std::to_string(corners[1]) + " " +
                                          std::to_string(corners[2]) + ")"});
    } else if (all_finite &&
               has_zero_area(vertex_of(set, corners[0] - base), vertex_of(set, corners[1] - base),
                             vertex_of(set, corners[2] - base))) {
        problems.push_back({location, "degenerate: zero area"});
    }
}

}  // namespace

std::vector<SetProblem> find_set_problems(const TriangleSetView& set, int base) {
    std::vector<SetProblem> problems;
    // Without both arrays there is nothing to read, and the list stays empty.
    if (!has_arrays(set)) {
        return problems;
    }
    std::vector<char> vertex_used(static_cast<std::size_t>(set.vertex_count), 0);
    for (int triangle = 0; triangle < set.triangle_count; ++triangle) {
        check_triangle(set, triangle, base, vertex_used, problems);
    }
    for (int vertex = 0; vertex < set.vertex_count; ++vertex) {
        const char* kind = non_finite_kind(vertex_of(set, vertex));
        if (!vertex_used[vertex] && *kind != '\0') {
            problems.push_back({"vertex " + std::to_string(vertex + base),
                                std::string("has ") + kind + " (used by no triangle)"});
        }
    }
    return problems;
}

int first_triangle_out_of_range(const TriangleSetView& set) {
    if (!has_arrays(set)) {
        return -1;
    }
    for (int triangle = 0; triangle < set.triangle_count; ++triangle) {
        const int* corners = corners_of(set, triangle);
        // Indices are taken as counted from 0 here, whatever base a check was asked to use.
        if (!in_range(corners[0], set) || !in_range(corners[1], set) ||
            !in_range(corners[2], set)) {
            return triangle;
        }
    }
    return -1;
}

// Needs a set with both arrays and a triangle number below triangle_count; neither is tested here.
// The range test stands before the coordinate test so that a bad index is never followed. A
// triangle of zero area still counts as drawable.
bool triangle_is_drawable(const TriangleSetView& set, int triangle) {
    const int* corners = corners_of(set, triangle);
    for (int corner = 0; corner < 3; ++corner) {
        if (!in_range(corners[corner], set) ||
            *non_finite_kind(vertex_of(set, corners[corner])) != '\0') {
            return false;
        }
    }
    return true;
}
