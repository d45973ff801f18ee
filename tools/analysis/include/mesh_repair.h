// The plain repairs of a triangle set. None changes a coordinate: vertices are merged only when
// their bits are the same, and otherwise triangles are only dropped, re-indexed or flipped.
#pragma once

#include <functional>

#include "mesh_types.h"

struct RepairOptions {
    bool merge_vertices = false;     // one vertex for each bit pattern
    bool drop_degenerate = false;    // triangles with a repeated index or zero area
    bool drop_duplicates = false;    // triangles with the same vertices as an earlier one
    bool drop_unreferenced = false;  // vertices no triangle uses
    bool orient = false;             // consistent orientation, closed pieces facing outward
};

// What each repair did.
struct RepairCounts {
    long long merged_vertices = 0;  // vertices that became another vertex of the same bits
    long long degenerate = 0;       // triangles dropped
    long long duplicates = 0;       // triangles dropped
    long long unreferenced = 0;     // vertices dropped
    long long flipped = 0;          // triangles whose orientation was reversed
    long long split_vertices = 0;   // vertices copied where orienting had to cut the surface
};

struct RepairedSet {
    TriangleMesh mesh;  // indices counting from the same base as the input's
    RepairCounts counts;
};

// Applies the chosen repairs in the order of RepairOptions' fields to a copy of `set`, whose
// indices count from `base` and must all be in range. Vertices keep their order, less those
// merged away or dropped; triangles keep theirs, less those dropped. Orienting follows the
// geometry library's orientation of polygon soups: where a vertex or an edge joins pieces that
// cannot be oriented together, it copies the vertex (its bits unchanged) for each piece. Then each
// closed piece that encloses a negative volume is turned inside out. `stage`, when given, hears
// the name of each repair as it begins ("merging vertices", "dropping degenerate", "dropping
// duplicates", "dropping unused", "orienting").
RepairedSet repair_set(const TriangleSetView& set, int base, const RepairOptions& options,
                       const std::function<void(const char*)>& stage = {});
