// Surface area, the volume each closed piece encloses, and bounding boxes of triangle sets.
#include "mesh_geometry.h"

#include <cmath>
#include <limits>

#include "mesh_topology.h"
#include "vertex_stars.h"

namespace {

// Measures a set in one pass over its triangles, adding each one's area to the total and its
// signed volume to its component. The box comes first, because its centre is the point the volumes
// are taken about. Triangles that topology assigned to no component are skipped, and NaN marks a
// component whose volume cannot be given.
bool is_finite_point(const double* xyz) {
    return std::isfinite(xyz[0]) && std::isfinite(xyz[1]) && std::isfinite(xyz[2]);
}

void subtract(const double* a, const double* b, double* out) {
    for (int axis = 0; axis < 3; ++axis) {
        out[axis] = a[axis] - b[axis];
    }
}

// The output must not be one of the inputs, as each component is written while the others are
// still to be read.
void cross(const double* u, const double* v, double* out) {
    out[0] = u[1] * v[2] - u[2] * v[1];
    out[1] = u[2] * v[0] - u[0] * v[2];
    out[2] = u[0] * v[1] - u[1] * v[0];
}

double dot(const double* u, const double* v) {
    return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
}

}  // namespace

// Starting inside out lets the first point set both limits on every axis without a special case.
BoundingBox::BoundingBox() {
    for (int axis = 0; axis < 3; ++axis) {
        min[axis] = std::numeric_limits<double>::infinity();
        max[axis] = -std::numeric_limits<double>::infinity();
    }
}

// fmin and fmax pass over a NaN, but an infinity would stretch the box for good, so bounds_of
// admits finite points only.
void BoundingBox::add_point(const double* xyz) {
    for (int axis = 0; axis < 3; ++axis) {
        min[axis] = std::fmin(min[axis], xyz[axis]);
        max[axis] = std::fmax(max[axis], xyz[axis]);
    }
}

void BoundingBox::add_box(const BoundingBox& box) {
    // Adding the corners of an empty box would bring in its infinities and make this box
    // unbounded.
    if (!box.empty()) {
        add_point(box.min);
        add_point(box.max);
    }
}

// Goes over vertices, not triangles, so a finite vertex that no triangle uses still widens the
// box.
BoundingBox bounds_of(const TriangleSetView& set) {
    BoundingBox box;
    if (set.coordinates == nullptr) {
        return box;
    }
    for (long long vertex = 0; vertex < set.vertex_count; ++vertex) {
        const double* xyz = set.coordinates + 3 * vertex;
        if (is_finite_point(xyz)) {
            box.add_point(xyz);
        }
    }
    return box;
}

SetGeometry measure_geometry(const TriangleSetView& set, int base, const SetTopology& topology) {
    SetGeometry geometry;
    geometry.bounds = bounds_of(set);
    geometry.component_volumes.assign(topology.component_closed.size(), 0.0);
    // Volumes are summed about the box's centre: the terms stay small where the part sits far
    // from the origin, and a closed piece's volume does not depend on the point.
    double centre[3] = {0, 0, 0};
    if (!geometry.bounds.empty()) {
        for (int axis = 0; axis < 3; ++axis) {
            // Each limit is halved before adding, since the sum of two very large coordinates
            // could overflow.
            centre[axis] = geometry.bounds.min[axis] / 2 + geometry.bounds.max[axis] / 2;
        }
    }
    for (int triangle = 0; triangle < set.triangle_count; ++triangle) {
        const int piece = topology.component_of.empty() ? -1 : topology.component_of[triangle];
        if (piece < 0) {
            continue;
        }
        const Corners corners = corners_from_zero(set, base, triangle);
        const double* a = set.coordinates + 3 * static_cast<long long>(corners.v[0]);
        const double* b = set.coordinates + 3 * static_cast<long long>(corners.v[1]);
        const double* c = set.coordinates + 3 * static_cast<long long>(corners.v[2]);
        if (!is_finite_point(a) || !is_finite_point(b) || !is_finite_point(c)) {
            // NaN survives every later addition, so one bad corner withdraws the volume of the
            // whole piece, while its finite triangles still count towards the area.
            geometry.component_volumes[piece] = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        double ab[3], ac[3], normal[3], ra[3];
        subtract(b, a, ab);
        subtract(c, a, ac);
        cross(ab, ac, normal);
        geometry.area += std::sqrt(dot(normal, normal)) / 2;
        subtract(a, centre, ra);
        // The signed volume of the tetrahedron from the centre to this triangle, positive if the
        // triangle faces away from it. For the corner tetrahedron of the unit cube, about (0.5,
        // 0.5, 0.5), the three axis faces give 1/12 each and the slanted one -1/12, together 1/6.
        // A piece wound inwards comes out negative.
        geometry.component_volumes[piece] += dot(ra, normal) / 6;
    }
    for (std::size_t piece = 0; piece < geometry.component_volumes.size(); ++piece) {
        // The sum of a piece that bounds no volume depends on the chosen centre, so it is
        // discarded. Only closed pieces are counted as lacking a volume here; one spoilt by a
        // non-finite corner is not.
        if (!topology.component_bounds_volume[piece]) {
            geometry.component_volumes[piece] = std::numeric_limits<double>::quiet_NaN();
            geometry.closed_without_volume += topology.component_closed[piece] ? 1 : 0;
        }
        if (!std::isnan(geometry.component_volumes[piece])) {
            geometry.closed_volume += geometry.component_volumes[piece];
        }
    }
    return geometry;
}
