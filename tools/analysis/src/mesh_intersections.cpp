// The search for intersecting triangle pairs, within a set and between sets, with exact
// predicates over the boxes that overlap, found through a grid of cells on several threads.
#include "mesh_intersections.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/intersections.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>

#include "box_grid.h"
#include "mesh_checks.h"
#include "parallel_parts.h"
#include "vertex_stars.h"

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using Point2 = Kernel::Point_2;

// A triangle's corners as exact-predicate points, and where their coordinates lie, so that two
// corners count as shared when they are the same point, within a set or across sets.
struct TriangleCorners {
    Point points[3];
    const double* xyz[3];
};

TriangleCorners corners_of_triangle(const TriangleSetView& set, int base, int triangle) {
    TriangleCorners corners;
    const Corners vertices = corners_from_zero(set, base, triangle);
    for (int corner = 0; corner < 3; ++corner) {
        const double* xyz = set.coordinates + 3 * static_cast<long long>(vertices.v[corner]);
        corners.xyz[corner] = xyz;
        corners.points[corner] = Point(xyz[0], xyz[1], xyz[2]);
    }
    return corners;
}

// Compared as values, not bits: a corner at -0 is where one at +0 is, though the two stay
// separate vertices.
bool same_point(const double* first, const double* second) {
    return first[0] == second[0] && first[1] == second[1] && first[2] == second[2];
}

// Which corners of two triangles are the same point. Each corner pairs with at most one of the
// other's, so that a triangle with two corners at one point shares no more than three.
struct SharedCorners {
    int count = 0;
    int p_at[3];
    int q_at[3];
};

SharedCorners shared_corners(const TriangleCorners& first, const TriangleCorners& second) {
    SharedCorners shared;
    bool q_taken[3] = {false, false, false};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (!q_taken[j] && same_point(first.xyz[i], second.xyz[j])) {
                shared.p_at[shared.count] = i;
                shared.q_at[shared.count] = j;
                q_taken[j] = true;
                ++shared.count;
                break;
            }
        }
    }
    return shared;
}

// The axis along which all six corners have one coordinate, or -1. Neighbours in a flat region
// aligned with the axes (a floor, a grid, a face of a box) are decided in that plane: in space
// every test of theirs would be an orientation of exactly zero, which only exact arithmetic can
// tell, at many times the cost of the plane's own tests.
int common_axis(const TriangleCorners& first, const TriangleCorners& second) {
    for (int axis = 0; axis < 3; ++axis) {
        const double value = first.xyz[0][axis];
        bool same = true;
        for (int corner = 0; corner < 3 && same; ++corner) {
            same = first.xyz[corner][axis] == value && second.xyz[corner][axis] == value;
        }
        if (same) {
            return axis;
        }
    }
    return -1;
}

// Orientations in the plane, decided in doubles where their error bound allows and exactly only
// where it does not: flat neighbours often have three corners nearly in a line (along a grid's
// diagonals), and those alone pay for exact arithmetic.
struct PlaneOrientation {
    // +1 counter-clockwise, -1 clockwise, 0 collinear: the sign of the exact determinant.
    static int sign(const Point2& a, const Point2& b, const Point2& c) {
        const int quick = quick_sign(a, b, c);
        return quick != 0 ? quick : static_cast<int>(CGAL::orientation(a, b, c));
    }
    // The same, or 0 when doubles cannot tell it apart from collinear.
    static int quick_sign(const Point2& a, const Point2& b, const Point2& c) {
        const double left = (b.x() - a.x()) * (c.y() - a.y());
        const double right = (b.y() - a.y()) * (c.x() - a.x());
        const double determinant = left - right;
        // The forward error bound of this expression (3 + 16 eps) eps, with eps = 2^-53.
        const double bound = 3.3306690738754716e-16 * (std::fabs(left) + std::fabs(right));
        // Below this the products may have lost bits to underflow, which the bound does not cover.
        constexpr double smallest_bounded = 1e-280;
        if (!(bound > smallest_bounded)) {
            return 0;
        }
        return determinant > bound ? 1 : determinant < -bound ? -1 : 0;
    }
};

// Whether `point` lies in the closed triangle `t` (not degenerate).
bool in_closed_triangle(const Point2 (&t)[3], const Point2& point) {
    const int turn = PlaneOrientation::sign(t[0], t[1], t[2]);
    bool unsure[3] = {false, false, false};
    for (int edge = 0; edge < 3; ++edge) {
        const int side = PlaneOrientation::quick_sign(t[edge], t[(edge + 1) % 3], point);
        if (side == -turn) {
            return false;
        }
        unsure[edge] = side == 0;
    }
    for (int edge = 0; edge < 3; ++edge) {
        if (unsure[edge] && PlaneOrientation::sign(t[edge], t[(edge + 1) % 3], point) == -turn) {
            return false;
        }
    }
    return true;
}

// Whether the closed segments ab and cd meet.
bool closed_segments_meet(const Point2& a, const Point2& b, const Point2& c, const Point2& d) {
    const int c_side = PlaneOrientation::quick_sign(a, b, c);
    const int d_side = PlaneOrientation::quick_sign(a, b, d);
    if (c_side != 0 && c_side == d_side) {
        return false;
    }
    const int a_side = PlaneOrientation::quick_sign(c, d, a);
    const int b_side = PlaneOrientation::quick_sign(c, d, b);
    if (a_side != 0 && a_side == b_side) {
        return false;
    }
    const int exact[4] = {PlaneOrientation::sign(a, b, c), PlaneOrientation::sign(a, b, d),
                          PlaneOrientation::sign(c, d, a), PlaneOrientation::sign(c, d, b)};
    if (exact[0] * exact[1] < 0 && exact[2] * exact[3] < 0) {
        return true;
    }
    return (exact[0] == 0 && CGAL::collinear_are_ordered_along_line(a, c, b)) ||
           (exact[1] == 0 && CGAL::collinear_are_ordered_along_line(a, d, b)) ||
           (exact[2] == 0 && CGAL::collinear_are_ordered_along_line(c, a, d)) ||
           (exact[3] == 0 && CGAL::collinear_are_ordered_along_line(c, b, d));
}

bool segment_meets_triangle(const Point2& a, const Point2& b, const Point2 (&t)[3]) {
    if (in_closed_triangle(t, a) || in_closed_triangle(t, b)) {
        return true;
    }
    for (int edge = 0; edge < 3; ++edge) {
        if (closed_segments_meet(a, b, t[edge], t[(edge + 1) % 3])) {
            return true;
        }
    }
    return false;
}

bool triangles_meet(const Point2 (&p)[3], const Point2 (&q)[3]) {
    for (int edge = 0; edge < 3; ++edge) {
        if (segment_meets_triangle(p[edge], p[(edge + 1) % 3], q)) {
            return true;
        }
    }
    return in_closed_triangle(p, q[0]);
}

// The same rules as in space, for two triangles that lie in the plane where coordinate `axis` is
// constant, seen in the other two coordinates (the view keeps every side and every overlap).
bool intersect_in_plane(const TriangleCorners& first, const TriangleCorners& second,
                        const SharedCorners& shared, int axis) {
    const int u = axis == 0 ? 1 : 0, v = axis == 2 ? 1 : 2;
    Point2 p[3], q[3];
    for (int corner = 0; corner < 3; ++corner) {
        p[corner] = Point2(first.xyz[corner][u], first.xyz[corner][v]);
        q[corner] = Point2(second.xyz[corner][u], second.xyz[corner][v]);
    }
    if (shared.count == 0) {
        return triangles_meet(p, q);
    }
    if (shared.count == 1) {
        const int i = shared.p_at[0], j = shared.q_at[0];
        return segment_meets_triangle(q[(j + 1) % 3], q[(j + 2) % 3], p) ||
               segment_meets_triangle(p[(i + 1) % 3], p[(i + 2) % 3], q);
    }
    if (shared.count == 2) {
        const Point2& a = p[shared.p_at[0]];
        const Point2& b = p[shared.p_at[1]];
        const int p_side = PlaneOrientation::sign(a, b, p[3 - shared.p_at[0] - shared.p_at[1]]);
        const int q_side = PlaneOrientation::sign(a, b, q[3 - shared.q_at[0] - shared.q_at[1]]);
        return q_side != 0 && p_side == q_side;
    }
    return false;
}

bool intersect_in_space(const TriangleCorners& first, const TriangleCorners& second,
                        const SharedCorners& shared) {
    const Point* p = first.points;
    const Point* q = second.points;
    const Kernel::Triangle_3 p_triangle(p[0], p[1], p[2]), q_triangle(q[0], q[1], q[2]);
    if (shared.count == 0) {
        return CGAL::do_intersect(p_triangle, q_triangle);
    }
    if (shared.count == 1) {
        const int i = shared.p_at[0], j = shared.q_at[0];
        const Kernel::Segment_3 p_opposite(p[(i + 1) % 3], p[(i + 2) % 3]);
        const Kernel::Segment_3 q_opposite(q[(j + 1) % 3], q[(j + 2) % 3]);
        return CGAL::do_intersect(p_triangle, q_opposite) ||
               CGAL::do_intersect(q_triangle, p_opposite);
    }
    if (shared.count == 2) {
        const Point& a = p[shared.p_at[0]];
        const Point& b = p[shared.p_at[1]];
        const Point& p_apex = p[3 - shared.p_at[0] - shared.p_at[1]];
        const Point& q_apex = q[3 - shared.q_at[0] - shared.q_at[1]];
        return CGAL::coplanar(a, b, p_apex, q_apex) &&
               CGAL::coplanar_orientation(a, b, p_apex, q_apex) == CGAL::POSITIVE;
    }
    return false;  // the same three points: a duplicate, reported as one
}

bool triangles_intersect(const TriangleCorners& first, const TriangleCorners& second) {
    const SharedCorners shared = shared_corners(first, second);
    const int axis = common_axis(first, second);
    return axis >= 0 ? intersect_in_plane(first, second, shared, axis)
                     : intersect_in_space(first, second, shared);
}

bool indices_in_range(const TriangleSetView& set, int base, int triangle) {
    for (int corner = 0; corner < 3; ++corner) {
        const long long vertex = static_cast<long long>(set.indices[3 * triangle + corner]) - base;
        if (vertex < 0 || vertex >= set.vertex_count) {
            return false;
        }
    }
    return true;
}

// Where a triangle's corners lie, in doubles kept within the grid's range, for placing it.
void place_triangle(const TriangleSetView& set, int base, int triangle,
                    box_grid::Placement& placed) {
    const Corners vertices = corners_from_zero(set, base, triangle);
    for (int axis = 0; axis < 3; ++axis) {
        double least = std::numeric_limits<double>::infinity(), most = -least;
        for (int corner = 0; corner < 3; ++corner) {
            const double value =
                set.coordinates[3 * static_cast<long long>(vertices.v[corner]) + axis];
            least = std::min(least, value);
            most = std::max(most, value);
        }
        placed.low[axis] = std::clamp(least, -1e300, 1e300);
        placed.high[axis] = std::clamp(most, -1e300, 1e300);
    }
}

int search_threads(int asked) {
    constexpr int most_threads = 8;
    return asked > 0
               ? asked
               : std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, most_threads);
}

}  // namespace

SelfIntersections find_self_intersections(const TriangleSetView& set, int base,
                                          const std::vector<char>& kept, long long limit,
                                          int threads) {
    SelfIntersections found;
    if (limit <= 0 || kept.empty()) {
        found.limit_reached = limit <= 0;
        return found;
    }
    const int parts = search_threads(threads);
    std::vector<char> searched(static_cast<std::size_t>(set.triangle_count));
    zemo::run_parts(parts, [&](int part) {
        const int end =
            static_cast<int>(static_cast<long long>(set.triangle_count) * (part + 1) / parts);
        for (int triangle =
                 static_cast<int>(static_cast<long long>(set.triangle_count) * part / parts);
             triangle < end; ++triangle) {
            searched[static_cast<std::size_t>(triangle)] =
                kept[static_cast<std::size_t>(triangle)] &&
                has_finite_corners(set, base, triangle) && !is_degenerate(set, base, triangle);
        }
    });
    using Item = std::uint32_t;
    const box_grid::Grid<Item> grid(
        static_cast<Item>(set.triangle_count),
        [&](Item triangle, box_grid::Placement& placed) {
            if (!searched[triangle]) {
                return false;
            }
            place_triangle(set, base, static_cast<int>(triangle), placed);
            return true;
        },
        parts);
    std::vector<char>().swap(searched);
    const box_grid::Pairs<Item> pairs = grid.pairs(
        [&](Item first, Item second) {
            return triangles_intersect(corners_of_triangle(set, base, static_cast<int>(first)),
                                       corners_of_triangle(set, base, static_cast<int>(second)));
        },
        limit, parts);
    found.limit_reached = pairs.limit_reached;
    found.pairs.reserve(pairs.pairs.size());
    for (const auto& pair : pairs.pairs) {
        found.pairs.emplace_back(static_cast<int>(pair.first), static_cast<int>(pair.second));
    }
    return found;
}

IntersectionsBetweenSets find_intersections_between_sets(const std::vector<PlacedSet>& sets,
                                                         int base, long long limit, int threads) {
    IntersectionsBetweenSets found;
    if (sets.size() < 2 || limit <= 0) {
        found.limit_reached = limit <= 0;
        return found;
    }
    // Where each set's triangles start among all of them.
    using Item = std::uint64_t;
    std::vector<Item> starts;
    Item total = 0;
    for (const PlacedSet& placed : sets) {
        starts.push_back(total);
        total += placed.set.indices ? static_cast<Item>(placed.set.triangle_count) : 0;
    }
    auto place_of = [&](Item global) {
        const std::size_t set = static_cast<std::size_t>(
            std::upper_bound(starts.begin(), starts.end(), global) - starts.begin() - 1);
        return std::make_pair(set, static_cast<int>(global - starts[set]));
    };
    std::vector<char> searched(static_cast<std::size_t>(total));
    for (std::size_t index = 0; index < sets.size(); ++index) {
        const TriangleSetView& set = sets[index].set;
        if (set.coordinates == nullptr || set.indices == nullptr) {
            continue;
        }
        for (int triangle = 0; triangle < set.triangle_count; ++triangle) {
            searched[starts[index] + static_cast<Item>(triangle)] =
                indices_in_range(set, base, triangle) && has_finite_corners(set, base, triangle) &&
                !is_degenerate(set, base, triangle);
        }
    }
    const box_grid::Grid<Item> grid(
        total,
        [&](Item global, box_grid::Placement& placed) {
            if (!searched[global]) {
                return false;
            }
            const auto place = place_of(global);
            place_triangle(sets[place.first].set, base, place.second, placed);
            return true;
        },
        search_threads(threads));
    std::vector<char>().swap(searched);
    const box_grid::Pairs<Item> pairs = grid.pairs(
        [&](Item first_global, Item second_global) {
            const auto first = place_of(first_global);
            const auto second = place_of(second_global);
            if (first.first == second.first) {
                return false;  // the search within the set finds these
            }
            return triangles_intersect(
                corners_of_triangle(sets[first.first].set, base, first.second),
                corners_of_triangle(sets[second.first].set, base, second.second));
        },
        limit, search_threads(threads));
    found.limit_reached = pairs.limit_reached;
    for (const auto& pair : pairs.pairs) {
        const auto first = place_of(pair.first);
        const auto second = place_of(pair.second);
        const PlacedSet& p = sets[first.first];
        const PlacedSet& q = sets[second.first];
        found.pairs.push_back(
            {{p.body, p.position, first.second}, {q.body, q.position, second.second}});
    }
    return found;
}
