// The triangles at each vertex of a set, built in linear time by counting, then filling.
#include "vertex_stars.h"

VertexStars::VertexStars(const TriangleSetView& set, int base, const std::vector<char>& kept)
    : offsets_(static_cast<std::size_t>(set.vertex_count) + 1, 0) {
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
    triangles_.resize(static_cast<std::size_t>(offsets_.back()));
    std::vector<std::int64_t> next(offsets_.begin(), offsets_.end() - 1);
    for (int triangle = 0; triangle < set.triangle_count; ++triangle) {
        if (kept[triangle]) {
            const Corners corners = corners_from_zero(set, base, triangle);
            for (int vertex : corners.v) {
                triangles_[next[vertex]++] = triangle;
            }
        }
    }
}
