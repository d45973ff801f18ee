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
// set lives. Both are null when either count is 0.
struct TriangleSetView {
    int vertex_count = 0;
    const double* coordinates = nullptr;
    int triangle_count = 0;
    const int* indices = nullptr;
};
