// Whether a count fits a triangle set, and the one rule for the triangle arguments that the API
// functions and VOR_MESH::setTriangles accept.
#pragma once

#include <string>

#include "ZEMOTaviMeshSets.h"

inline bool zemo_set_count_fits(long long count) {
    return count >= 0 && count <= zemo_max_set_count;
}

// The one text for a vertex or triangle count that no set can hold.
inline std::string zemo_count_problem(const char* what, long long count) {
    return std::string("expected a ") + what + " count from 0 to " +
           std::to_string(zemo_max_set_count) + ", found " + std::to_string(count);
}

// What is wrong with triangle arguments, or an empty text when they are acceptable: both counts
// fit a set and, since the arrays are read only when both counts are non-zero, both arrays are
// there then.
inline std::string zemo_triangle_argument_problem(int vertex_count, const double* coordinates,
                                                  int triangle_count, const int* indices) {
    if (!zemo_set_count_fits(vertex_count)) {
        return zemo_count_problem("vertex", vertex_count);
    }
    if (!zemo_set_count_fits(triangle_count)) {
        return zemo_count_problem("triangle", triangle_count);
    }
    if (vertex_count != 0 && triangle_count != 0 &&
        (coordinates == nullptr || indices == nullptr)) {
        return "expected coordinates and indices for " + std::to_string(vertex_count) +
               " vertices and " + std::to_string(triangle_count) + " triangles, found a null array";
    }
    return std::string();
}

// What is wrong with the arguments of a set whose arrays a caller's function fills, or an empty
// text: the counts as for copied arrays, and the function must be there.
template <typename Fill>
std::string zemo_filled_triangles_problem(int vertex_count, int triangle_count, Fill* fill) {
    if (fill == nullptr) {
        return "expected a function to fill the arrays, found none";
    }
    const double some_value = 0;
    const int some_index = 0;
    return zemo_triangle_argument_problem(vertex_count, &some_value, triangle_count, &some_index);
}
