// Which triangles meet at each vertex: the one adjacency that the checks, the topology and the
// repairs walk, built once per set in linear time.
#pragma once

#include <cstdint>
#include <vector>

#include "mesh_types.h"
#include "zeroed_array.h"

// The triangles of a set, each listed under its three vertices, for the triangles a mask keeps.
// Vertex numbers count from 0 (the set's base already taken off).
class VertexStars {
  public:
    // `kept[t]` is nonzero for the triangles to list; each must have three different indices in
    // range once `base` is taken off.
    VertexStars(const TriangleSetView& set, int base, const std::vector<char>& kept);

    // The kept triangles at `vertex`, in increasing order.
    const int* begin(int vertex) const { return triangles_.data() + offsets_[vertex]; }
    const int* end(int vertex) const { return triangles_.data() + offsets_[vertex + 1]; }
    int size(int vertex) const { return static_cast<int>(offsets_[vertex + 1] - offsets_[vertex]); }
    int vertex_count() const { return static_cast<int>(offsets_.size()) - 1; }

  private:
    ZeroedArray<std::int64_t> offsets_;  // three entries a triangle can pass what an int holds
    ZeroedArray<int> triangles_;
};

// The corners of triangle `triangle` of `set` with `base` taken off.
struct Corners {
    int v[3];
};
inline Corners corners_from_zero(const TriangleSetView& set, int base, int triangle) {
    const int* corner = set.indices + 3 * static_cast<long long>(triangle);
    return {{corner[0] - base, corner[1] - base, corner[2] - base}};
}
