// The search for intersecting triangle pairs, within a set and between sets, with exact
// predicates over the boxes that overlap.
#include "mesh_intersections.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/box_intersection_d.h>
#include <CGAL/intersections.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "mesh_checks.h"
#include "vertex_stars.h"

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using Point2 = Kernel::Point_2;
// Boxes of floats, rounded outward: half the memory of doubles for the one array the search keeps
// per triangle, and never a missed overlap.
template <typename Info>
using BoxOf =
    CGAL::Box_intersection_d::Box_with_info_d<float, 3, Info,
                                              CGAL::Box_intersection_d::ID_FROM_BOX_ADDRESS>;
// Within a set a box names its triangle; across sets, the triangle's place among all of them.
using Box = BoxOf<int>;
using ModelBox = BoxOf<long long>;

float float_below(double value) {
    const float rounded = static_cast<float>(value);
    return rounded > value ? std::nextafter(rounded, -std::numeric_limits<float>::infinity())
                           : rounded;
}

float float_above(double value) {
    const float rounded = static_cast<float>(value);
    return rounded < value ? std::nextafter(rounded, std::numeric_limits<float>::infinity())
                           : rounded;
}

template <typename BoxType>
BoxType box_of(const Point* corners, typename BoxType::Info place) {
    float low[3], high[3];
    for (int axis = 0; axis < 3; ++axis) {
        const double least = std::min({corners[0][axis], corners[1][axis], corners[2][axis]});
        const double most = std::max({corners[0][axis], corners[1][axis], corners[2][axis]});
        low[axis] = float_below(least);
        high[axis] = float_above(most);
    }
    return BoxType(low, high, place);
}

// Thrown out of the box search once the limit is reached.
struct LimitReached {};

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
    const Kernel::Triangle_2 p_triangle(p[0], p[1], p[2]), q_triangle(q[0], q[1], q[2]);
    if (shared.count == 0) {
        return CGAL::do_intersect(p_triangle, q_triangle);
    }
    if (shared.count == 1) {
        const int i = shared.p_at[0], j = shared.q_at[0];
        const Kernel::Segment_2 p_opposite(p[(i + 1) % 3], p[(i + 2) % 3]);
        const Kernel::Segment_2 q_opposite(q[(j + 1) % 3], q[(j + 2) % 3]);
        return CGAL::do_intersect(p_triangle, q_opposite) ||
               CGAL::do_intersect(q_triangle, p_opposite);
    }
    if (shared.count == 2) {
        const Point2& a = p[shared.p_at[0]];
        const Point2& b = p[shared.p_at[1]];
        const CGAL::Orientation p_side =
            CGAL::orientation(a, b, p[3 - shared.p_at[0] - shared.p_at[1]]);
        const CGAL::Orientation q_side =
            CGAL::orientation(a, b, q[3 - shared.q_at[0] - shared.q_at[1]]);
        return q_side != CGAL::COLLINEAR && p_side == q_side;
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

// Runs the box search over `boxes`, handing each overlapping pair to `on_overlap`, which throws
// LimitReached to stop it; true when it was stopped.
template <typename BoxType, typename OnOverlap>
bool search_boxes(const std::vector<BoxType>& boxes, OnOverlap on_overlap) {
    std::vector<const BoxType*> pointers;
    pointers.reserve(boxes.size());
    for (const BoxType& box : boxes) {
        pointers.push_back(&box);
    }
    try {
        CGAL::box_self_intersection_d(pointers.begin(), pointers.end(), on_overlap,
                                      std::ptrdiff_t(2000));
    } catch (const LimitReached&) {
        return true;
    }
    return false;
}

}  // namespace

SelfIntersections find_self_intersections(const TriangleSetView& set, int base,
                                          const std::vector<char>& kept, long long limit) {
    SelfIntersections found;
    if (limit <= 0 || kept.empty()) {
        found.limit_reached = limit <= 0;
        return found;
    }
    std::vector<Box> boxes;
    for (int triangle = 0; triangle < set.triangle_count; ++triangle) {
        if (kept[triangle] && has_finite_corners(set, base, triangle) &&
            !is_degenerate(set, base, triangle)) {
            boxes.push_back(box_of<Box>(corners_of_triangle(set, base, triangle).points, triangle));
        }
    }
    found.limit_reached = search_boxes(boxes, [&](const Box* a, const Box* b) {
        const int first = std::min(a->info(), b->info()), second = std::max(a->info(), b->info());
        if (triangles_intersect(corners_of_triangle(set, base, first),
                                corners_of_triangle(set, base, second))) {
            found.pairs.emplace_back(first, second);
            if (static_cast<long long>(found.pairs.size()) >= limit) {
                throw LimitReached();
            }
        }
    });
    std::sort(found.pairs.begin(), found.pairs.end());
    return found;
}

IntersectionsBetweenSets find_intersections_between_sets(const std::vector<PlacedSet>& sets,
                                                         int base, long long limit) {
    IntersectionsBetweenSets found;
    if (sets.size() < 2 || limit <= 0) {
        found.limit_reached = limit <= 0;
        return found;
    }
    // Where each set's triangles start among all of them.
    std::vector<long long> starts;
    long long total = 0;
    for (const PlacedSet& placed : sets) {
        starts.push_back(total);
        total += placed.set.indices ? placed.set.triangle_count : 0;
    }
    auto place_of = [&](long long global) {
        const std::size_t set = static_cast<std::size_t>(
            std::upper_bound(starts.begin(), starts.end(), global) - starts.begin() - 1);
        return std::make_pair(set, static_cast<int>(global - starts[set]));
    };
    std::vector<ModelBox> boxes;
    for (std::size_t index = 0; index < sets.size(); ++index) {
        const TriangleSetView& set = sets[index].set;
        if (set.coordinates == nullptr || set.indices == nullptr) {
            continue;
        }
        for (int triangle = 0; triangle < set.triangle_count; ++triangle) {
            if (indices_in_range(set, base, triangle) && has_finite_corners(set, base, triangle) &&
                !is_degenerate(set, base, triangle)) {
                boxes.push_back(box_of<ModelBox>(corners_of_triangle(set, base, triangle).points,
                                                 starts[index] + triangle));
            }
        }
    }
    found.limit_reached = search_boxes(boxes, [&](const ModelBox* a, const ModelBox* b) {
        const auto first = place_of(std::min(a->info(), b->info()));
        const auto second = place_of(std::max(a->info(), b->info()));
        if (first.first == second.first) {
            return;  // the search within the set finds these
        }
        const PlacedSet& p = sets[first.first];
        const PlacedSet& q = sets[second.first];
        if (triangles_intersect(corners_of_triangle(p.set, base, first.second),
                                corners_of_triangle(q.set, base, second.second))) {
            found.pairs.push_back(
                {{p.body, p.position, first.second}, {q.body, q.position, second.second}});
            if (static_cast<long long>(found.pairs.size()) >= limit) {
                throw LimitReached();
            }
        }
    });
    std::sort(found.pairs.begin(), found.pairs.end());
    return found;
}
