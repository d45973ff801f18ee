// What a set measures: surface area, the volume each closed piece encloses, its bounding box.
#pragma once

#include <vector>

#include "mesh_types.h"

struct SetTopology;

// An axis-aligned box; empty (min above max) until a point is added.
struct BoundingBox {
    double min[3];
    double max[3];

    BoundingBox();
    bool empty() const { return !(min[0] <= max[0]); }
    void add_point(const double* xyz);
    void add_box(const BoundingBox& box);
};

// The box around the finite coordinates of every vertex of `set`, used by triangles or not.
BoundingBox bounds_of(const TriangleSetView& set);

struct SetGeometry {
    // Of the counted triangles whose corners are finite.
    double area = 0;
    // Per piece of the topology: the signed volume it encloses, positive when its triangles face
    // outward (counter-clockwise seen from outside); NaN for a piece that bounds no volume (open,
    // or with an edge its triangles run more often one way than the other) or has a corner that
    // is not finite.
    std::vector<double> component_volumes;
    // The sum of the pieces' volumes that are numbers.
    double closed_volume = 0;
    // The pieces without a boundary edge that bound no volume all the same.
    long long closed_without_volume = 0;
    BoundingBox bounds;
};

// Measures the triangles `topology` counts, for indices counting from `base`.
SetGeometry measure_geometry(const TriangleSetView& set, int base, const SetTopology& topology);
