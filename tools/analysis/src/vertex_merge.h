// Vertices that are the same point bit for bit. Merging by bit pattern never changes a coordinate:
// +0.0 and -0.0, or two NaNs with different payloads, stay apart.
#pragma once

#include <vector>

#include "mesh_types.h"

// For each vertex of `set`, the first vertex (lowest number, counted from 0) whose three
// coordinates have the same bits as its own; a vertex unlike any before it is its own.
std::vector<int> first_vertex_with_same_bits(const TriangleSetView& set);
