// The triangles at each vertex of a set, built in linear time by counting, then filling.
#include "vertex_stars.h"

#include <algorithm>

VertexStars::VertexStars(const TriangleSetView& set, int base, const std::vector<char>& kept)
    : offsets_(static_cast<std::size_t>(set.vertex_count) + 1) {
    for (int triangle = 0; triangle < set.triangle_count; ++triangle) {
        if (kept[triangle]) {
            const Corners corners = corners_from_zero(set, base, triangle);
            for (int vertex : corners.v) {
                ++offsets_[vertex + 1];
            }
        }
    }
    for (std::size_t vertex = 1; vertex < offsets_.size(); ++vertex) {
        offsets_[vertex] += offsets_[vertex - 1];
    }
    triangles_ = ZeroedArray<int>(static_cast<std::size_t>(offsets_[offsets_.size() - 1]));
    // Each vertex's start moves on as its triangles are filled in, to where the next vertex's
    // starts; moved up by one, the ends become the starts again.
    for (int triangle = 0; triangle < set.triangle_count; ++triangle) {
        if (kept[triangle]) {
            const Corners corners = corners_from_zero(set, base, triangle);
            for (int vertex : corners.v) {
                triangles_[offsets_[vertex]++] = triangle;
            }
        }
    }
    std::copy_backward(offsets_.begin(), offsets_.end() - 1, offsets_.end());
    offsets_[0] = 0;
}
