// The soundness of a triangle set: indices in range, finite corners, degenerate and duplicate
// triangles, vertices no triangle uses.
#include "mesh_checks.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

#include "vertex_stars.h"
#include "zeroed_array.h"

namespace {

// Judges each triangle on its own first, then compares triangles with each other. check_soundness
// passes every triangle through check_triangle, which records problems, marks the vertices in use
// and sets the kept flags, and then lists the unmarked vertices. find_duplicate_triangles runs
// afterwards, clears the flag of each repeat and puts the problems back in order. Triangles are
// numbered from zero, while vertex numbers in messages keep the set's own base. The small tests at
// the end serve other callers and differ in what they expect to be checked beforehand.
const double* vertex_of(const TriangleSetView& set, long long vertex) {
    return set.coordinates + 3 * vertex;
}

// Widened before multiplying, because three times a triangle number above 715827882 does not fit
// an int.
const int* corners_of(const TriangleSetView& set, int triangle) {
    return set.indices + 3 * static_cast<long long>(triangle);
}

bool has_arrays(const TriangleSetView& set) {
    return set.coordinates != nullptr && set.indices != nullptr;
}

// Takes a vertex counted from zero. Callers subtract the base in long long, so that an extreme
// index cannot overflow on the way: with base 1 and 10 vertices, index 10 becomes 9 and passes,
// index 0 becomes -1 and fails.
bool in_range(long long vertex, const TriangleSetView& set) {
    return vertex >= 0 && vertex < set.vertex_count;
}

// "", "a NaN coordinate" or "an infinite coordinate".
const char* non_finite_kind(const double* xyz) {
    for (int axis = 0; axis < 3; ++axis) {
        if (std::isnan(xyz[axis])) {
            return "a NaN coordinate";
        }
    }
    // A separate loop, so that NaN on any axis wins over an infinity on an earlier one: (inf, 0,
    // NaN) is reported as NaN.
    for (int axis = 0; axis < 3; ++axis) {
        if (std::isinf(xyz[axis])) {
            return "an infinite coordinate";
        }
    }
    return "";
}

// Exact, so that the answer does not depend on which corner a triangle starts at: a flipped or
// rotated sliver stays what it was.
bool has_zero_area(const double* a, const double* b, const double* c) {
    using Point = CGAL::Exact_predicates_inexact_constructions_kernel::Point_3;
    return CGAL::collinear(Point(a[0], a[1], a[2]), Point(b[0], b[1], b[2]),
                           Point(c[0], c[1], c[2]));
}

// Compares the indices as given, so neither the base nor the range matters here.
bool has_repeated_index(const int* corners) {
    return corners[0] == corners[1] || corners[1] == corners[2] || corners[0] == corners[2];
}

SetProblem triangle_problem(const char* kind, int triangle, std::string description) {
    return {kind, Place::triangle, triangle, 0, std::move(description)};
}

// Adds at most one to each count per triangle, though it may record several problems. With base 1
// and 4 vertices, the triangle 0 9 2 gives two problem lines and one out_of_range, and its index 2
// still marks that vertex as used, even though the triangle is not kept.
void check_triangle(const TriangleSetView& set, int triangle, int base,
                    ZeroedArray<char>& vertex_used, SetSoundness& soundness) {
    const int* corners = corners_of(set, triangle);
    bool all_in_range = true;
    for (int corner = 0; corner < 3; ++corner) {
        const long long vertex = static_cast<long long>(corners[corner]) - base;
        if (in_range(vertex, set)) {
            vertex_used[vertex] = 1;
        } else {
            all_in_range = false;
            soundness.problems.push_back(
                triangle_problem("index_out_of_range", triangle,
                                 "vertex index " + std::to_string(corners[corner]) +
                                     " is out of range (" + std::to_string(base) + " to " +
                                     std::to_string(set.vertex_count - 1 + base) + ")"));
        }
    }
    // Corners in range are examined even if another corner is not, so one triangle can count as
    // both out of range and non-finite.
    bool all_finite = true;
    for (int corner = 0; corner < 3; ++corner) {
        const long long vertex = static_cast<long long>(corners[corner]) - base;
        // A vertex named twice is reported once: for corners 5 5 7 with a NaN at vertex 5, the
        // second 5 adds no line.
        const bool repeated =
            (corner == 1 && corners[1] == corners[0]) ||
            (corner == 2 && (corners[2] == corners[0] || corners[2] == corners[1]));
        const char* kind = in_range(vertex, set) ? non_finite_kind(vertex_of(set, vertex)) : "";
        if (*kind != '\0') {
            all_finite = false;
            if (!repeated) {
                soundness.problems.push_back(
                    triangle_problem("non_finite", triangle,
                                     "vertex " + std::to_string(corners[corner]) + " has " + kind));
            }
        }
    }
    soundness.non_finite += all_finite ? 0 : 1;
    if (!all_in_range) {
        ++soundness.out_of_range;
        return;
    }
    // Such a triangle has collapsed to an edge or a point, so it returns before being kept and the
    // later stages do not see it.
    if (has_repeated_index(corners)) {
        ++soundness.degenerate;
        soundness.problems.push_back(triangle_problem(
            "degenerate", triangle,
            "degenerate: a vertex index is repeated (" + std::to_string(corners[0]) + " " +
                std::to_string(corners[1]) + " " + std::to_string(corners[2]) + ")"));
        return;
    }
    // Set before the area is tested, so a zero-area triangle with three distinct indices is
    // counted as degenerate yet stays in the topology. Dropping it would open a gap between its
    // neighbours. A non-finite triangle is kept for the same reason.
    soundness.kept[triangle] = 1;
    // The exact collinearity test needs finite numbers, hence the guard.
    if (all_finite &&
        has_zero_area(vertex_of(set, corners[0] - base), vertex_of(set, corners[1] - base),
                      vertex_of(set, corners[2] - base))) {
        ++soundness.degenerate;
        soundness.problems.push_back(
            triangle_problem("degenerate", triangle, "degenerate: zero area"));
    }
}

// Triangles before vertices, each place in increasing order; a place's problems keep their order.
void sort_by_place(std::vector<SetProblem>& problems) {
    // The order of places is that of the enumerators of Place. The sort must be stable because
    // several problems of one triangle compare equal and should stay in the order they were found.
    std::stable_sort(
        problems.begin(), problems.end(), [](const SetProblem& a, const SetProblem& b) {
            return std::make_tuple(a.place, a.first) < std::make_tuple(b.place, b.first);
        });
}

}  // namespace

std::string SetProblem::location() const {
    switch (place) {
        case Place::triangle:
            return "triangle " + std::to_string(first);
        case Place::vertex:
            return "vertex " + std::to_string(first);
        case Place::edge:
            return "edge " + std::to_string(first) + " " + std::to_string(second);
        case Place::triangle_pair:
            return "triangles " + std::to_string(first) + " and " + std::to_string(second);
    }
    return "";
}

// Without arrays the result has no kept flags at all; otherwise there is one per triangle,
// starting at 0. The problems come out in place order already, as triangles are visited before
// vertices and both in increasing order.
SetSoundness check_soundness(const TriangleSetView& set, int base) {
    SetSoundness soundness;
    if (!has_arrays(set)) {
        return soundness;
    }
    soundness.kept.assign(static_cast<std::size_t>(set.triangle_count), 0);
    ZeroedArray<char> vertex_used(static_cast<std::size_t>(set.vertex_count));
    for (int triangle = 0; triangle < set.triangle_count; ++triangle) {
        check_triangle(set, triangle, base, vertex_used, soundness);
    }
    for (int vertex = 0; vertex < set.vertex_count; ++vertex) {
        if (!vertex_used[vertex]) {
            // Coordinates are only looked at through triangles above, so an unused vertex gets its
            // test here. It goes into the message but not into the non_finite count.
            const char* kind = non_finite_kind(vertex_of(set, vertex));
            ++soundness.unreferenced;
            soundness.problems.push_back(
                {"unreferenced", Place::vertex, vertex + base, 0,
                 *kind == '\0' ? std::string("used by no triangle")
                               : std::string("has ") + kind + " (used by no triangle)"});
        }
    }
    return soundness;
}

// Sorting the corners makes winding irrelevant: 2 5 9 and 9 5 2 are the same triangle. The stars
// must list only triangles whose indices are in range, since the corners are read without a check.
void find_duplicate_triangles(const TriangleSetView& set, int base, const VertexStars& stars,
                              SetSoundness& soundness) {
    // Two triangles with the same vertices share their lowest one: each is compared only with the
    // triangles listed under that vertex whose lowest vertex it is too.
    std::vector<std::array<int, 3>> candidates;  // middle vertex, highest vertex, triangle
    const std::size_t problems_before = soundness.problems.size();
    for (int vertex = 0; vertex < stars.vertex_count(); ++vertex) {
        candidates.clear();
        for (const int* triangle = stars.begin(vertex); triangle != stars.end(vertex); ++triangle) {
            Corners corners = corners_from_zero(set, base, *triangle);
            std::sort(corners.v, corners.v + 3);
            // A triangle is listed under each of its vertices, and this lets it take part only
            // once.
            if (corners.v[0] == vertex) {
                candidates.push_back({corners.v[1], corners.v[2], *triangle});
            }
        }
        // The triangle number is the last sort key, so the lowest-numbered copy leads its run and
        // is the one that stays. If triangles 20, 4 and 11 all use 2 5 9, the order is 4, 11, 20,
        // and both 11 and 20 are reported as duplicates of 4.
        std::sort(candidates.begin(), candidates.end());
        std::size_t original = 0;  // the first of the run of equal vertices
        for (std::size_t i = 1; i < candidates.size(); ++i) {
            if (candidates[i][0] != candidates[original][0] ||
                candidates[i][1] != candidates[original][1]) {
                original = i;
                continue;
            }
            const int repeat = candidates[i][2];
            soundness.kept[repeat] = 0;
            ++soundness.duplicates;
            soundness.problems.push_back(triangle_problem(
                "duplicate", repeat,
                "duplicate of triangle " + std::to_string(candidates[original][2])));
        }
    }
    // Repeats were found in order of their lowest vertex and appended after the vertex problems,
    // so the list needs sorting, but only if something was added.
    if (soundness.problems.size() > problems_before) {
        sort_by_place(soundness.problems);
    }
}

// Reads coordinates without checking the indices, and tests exactly, so the corners must be in
// range and finite first; the intersection searches call has_finite_corners before it for that
// reason.
bool is_degenerate(const TriangleSetView& set, int base, int triangle) {
    const int* corners = corners_of(set, triangle);
    return has_repeated_index(corners) ||
           has_zero_area(vertex_of(set, corners[0] - base), vertex_of(set, corners[1] - base),
                         vertex_of(set, corners[2] - base));
}

// Expects indices in range, as it reads the coordinates straight away.
bool has_finite_corners(const TriangleSetView& set, int base, int triangle) {
    const int* corners = corners_of(set, triangle);
    for (int corner = 0; corner < 3; ++corner) {
        if (*non_finite_kind(vertex_of(set, corners[corner] - base)) != '\0') {
            return false;
        }
    }
    return true;
}

// Stops at the first bad index. A result of -1 also covers a set without arrays, so it does not
// show that there is anything to read.
int first_triangle_out_of_range(const TriangleSetView& set, int base) {
    if (!has_arrays(set)) {
        return -1;
    }
    for (int triangle = 0; triangle < set.triangle_count; ++triangle) {
        const int* corners = corners_of(set, triangle);
        for (int corner = 0; corner < 3; ++corner) {
            if (!in_range(static_cast<long long>(corners[corner]) - base, set)) {
                return triangle;
            }
        }
    }
    return -1;
}

// Takes indices counted from zero, without a base. The range test comes first so that a bad index
// never reaches the coordinates. Zero-area triangles pass, and both arrays must be present.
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
