// The two shapes in which the tool holds triangles.
#pragma once

#include <vector>

// A mesh the tool owns while it moves it between a file and the model: 3V coordinates, vertex
// after vertex, and 3T vertex indices counted from 0, triangle after triangle.
struct TriangleMesh {
    std::vector<double> coordinates;
    std::vector<int> indices;

    int vertex_count() const { return static_cast<int>(coordinates.size() / 3); }
    int triangle_count() const { return static_cast<int>(indices.size() / 3); }
};

// A triangle set as the model hands it out: the arrays stay the set's own and are valid while the
// set lives. A set keeps arrays only when both its counts are non-zero; one with either count 0
// holds no geometry, whatever its counts say, so its view counts 0 vertices and 0 triangles and
// keeps the set's own counts apart.
struct TriangleSetView {
    int vertex_count = 0;
    const double* coordinates = nullptr;
    int triangle_count = 0;
    const int* indices = nullptr;
    // The counts the set reports (api_xtavi_mesh_get_triangle_set's), with or without arrays.
    int declared_vertex_count = 0;
    int declared_triangle_count = 0;

    bool holds_geometry() const { return coordinates != nullptr && indices != nullptr; }
    // Counts that come without arrays: a set made with vertices and no triangles, or the reverse.
    bool has_counts_without_arrays() const {
        return !holds_geometry() && (declared_vertex_count != 0 || declared_triangle_count != 0);
    }
};
