/*
 * Finds the pairs of triangles in one set that meet where they should not, in two passes. Each
 * usable triangle gets a float box, CGAL searches the boxes for overlaps, and each overlapping
 * pair goes to an exact test chosen by how many corners the two triangles share. The box pass may
 * offer pairs that do not meet but misses none that do, so the exact test alone decides. An
 * exception ends the search at the limit, and the pairs are sorted last because CGAL reports them
 * in an order of its own.
 */
#include "mesh_intersections.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/box_intersection_d.h>
#include <CGAL/intersections.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "mesh_checks.h"
#include "vertex_merge.h"
#include "vertex_stars.h"

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
// Boxes of floats, rounded outward: half the memory of doubles for the one array the search keeps
// per triangle, and never a missed overlap.
using Box =
    CGAL::Box_intersection_d::Box_with_info_d<float, 3, int,
                                              CGAL::Box_intersection_d::ID_FROM_BOX_ADDRESS>;

// The cast rounds to nearest and may land above the value; one step down restores the bound. For
// 0.1 the nearest float is about 0.100000001, so this returns the one beneath it, about
// 0.099999994, while float_above keeps the first.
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

Box box_of(const Point* corners, int triangle) {
    float low[3], high[3];
    for (int axis = 0; axis < 3; ++axis) {
        const double least = std::min({corners[0][axis], corners[1][axis], corners[2][axis]});
        const double most = std::max({corners[0][axis], corners[1][axis], corners[2][axis]});
        low[axis] = float_below(least);
        high[axis] = float_above(most);
    }
    return Box(low, high, triangle);
}

// Thrown out of the box search once the limit is reached.
struct LimitReached {};

class TrianglePairTest {
  public:
    TrianglePairTest(const TriangleSetView& set, int base)
        : set_(set), base_(base), same_point_(first_vertex_with_same_bits(set)) {}

    bool intersect(int first, int second) const;
    Point point(int vertex) const {
        const double* xyz = set_.coordinates + 3 * static_cast<long long>(vertex);
        return Point(xyz[0], xyz[1], xyz[2]);
    }
    // The triangle's corners as points, and as the first vertex at each point.
    void corners(int triangle, Point* points, int* ids) const {
        const Corners corners = corners_from_zero(set_, base_, triangle);
        for (int corner = 0; corner < 3; ++corner) {
            ids[corner] = same_point_[corners.v[corner]];
            points[corner] = point(corners.v[corner]);
        }
    }

  private:
    const TriangleSetView& set_;
    int base_;
    std::vector<int> same_point_;
};

bool TrianglePairTest::intersect(int first, int second) const {
    Point p[3], q[3];
    int p_id[3], q_id[3];
    corners(first, p, p_id);
    corners(second, q, q_id);
    // Matches are stored in step: corner p_at[k] lies on corner q_at[k]. Three slots are enough
    // because degenerate triangles are left out beforehand, so each corner has at most one match.
    int shared = 0, p_at[3], q_at[3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (p_id[i] == q_id[j]) {
                p_at[shared] = i;
                q_at[shared] = j;
                ++shared;
            }
        }
    }
    const Kernel::Triangle_3 p_triangle(p[0], p[1], p[2]), q_triangle(q[0], q[1], q[2]);
    if (shared == 0) {
        return CGAL::do_intersect(p_triangle, q_triangle);
    }
    if (shared == 1) {
        // The shared corner always touches, so testing whole triangles would report each such
        // pair. If they meet elsewhere too, the common part runs from that corner to the opposite
        // edge of one of them, so testing both opposite edges finds it.
        const int i = p_at[0], j = q_at[0];
        const Kernel::Segment_3 p_opposite(p[(i + 1) % 3], p[(i + 2) % 3]);
        const Kernel::Segment_3 q_opposite(q[(j + 1) % 3], q[(j + 2) % 3]);
        return CGAL::do_intersect(p_triangle, q_opposite) ||
               CGAL::do_intersect(q_triangle, p_opposite);
    }
    if (shared == 2) {
        const Point& a = p[p_at[0]];
        const Point& b = p[p_at[1]];
        // Corner indices add up to 3, so shared corners 0 and 2 leave corner 1 as the apex.
        const Point& p_apex = p[3 - p_at[0] - p_at[1]];
        const Point& q_apex = q[3 - q_at[0] - q_at[1]];
        // The coplanar test must come first, as coplanar_orientation requires it. POSITIVE means
        // both apexes lie on the same side of ab: with a (0,0,0), b (1,0,0) and p_apex (0,1,0), a
        // q_apex of (1,1,0) overlaps, while (0,-1,0) is a flat neighbour.
        return CGAL::coplanar(a, b, p_apex, q_apex) &&
               CGAL::coplanar_orientation(a, b, p_apex, q_apex) == CGAL::POSITIVE;
    }
    return false;  // the same three points: a duplicate, reported as one
}

}  // namespace

SelfIntersections find_self_intersections(const TriangleSetView& set, int base,
                                          const std::vector<char>& kept, long long limit) {
    SelfIntersections found;
    if (limit <= 0 || kept.empty()) {
        found.limit_reached = limit <= 0;
        return found;
    }
    const TrianglePairTest test(set, base);
    std::vector<Box> boxes;
    for (int triangle = 0; triangle < set.triangle_count; ++triangle) {
        if (!kept[triangle] || !has_finite_corners(set, base, triangle) ||
            is_degenerate(set, base, triangle)) {
            continue;
        }
        Point p[3];
        int ids[3];
        test.corners(triangle, p, ids);
        boxes.push_back(box_of(p, triangle));
    }
    // Taken only once boxes has stopped growing, since a reallocation would leave the pointers
    // dangling. CGAL reorders the pointers and the boxes stay put, which keeps their addresses
    // usable as identities.
    std::vector<const Box*> pointers;
    pointers.reserve(boxes.size());
    for (const Box& box : boxes) {
        pointers.push_back(&box);
    }
    auto on_overlap = [&](const Box* a, const Box* b) {
        const int first = std::min(a->info(), b->info()), second = std::max(a->info(), b->info());
        if (test.intersect(first, second)) {
            found.pairs.emplace_back(first, second);
            if (static_cast<long long>(found.pairs.size()) >= limit) {
                throw LimitReached();
            }
        }
    };
    try {
        CGAL::box_self_intersection_d(pointers.begin(), pointers.end(), on_overlap,
                                      std::ptrdiff_t(2000));
    } catch (const LimitReached&) {
        found.limit_reached = true;
    }
    // After an early stop these are the first pairs met, not the lowest ones of the set.
    std::sort(found.pairs.begin(), found.pairs.end());
    return found;
}
