// Triangle sets between NumPy and the mesh library.
//
// In: add_triangle_set takes any array-likes of shape (V, 3) and (T, 3) and hands them to
// api_xtavi_mesh_add_triangle_set, which copies them. A C-contiguous float64 array and a
// C-contiguous array of C int pass as they are; other coordinates are converted to float64 only
// where that is exact (floats of at most 64 bits, integers within 2^53), other indices to C int
// only where every value fits (OverflowError otherwise).
//
// Out: a TriangleSet holds one reference on its set (VOR_MESH add/remove), given back by
// release(), at the end of a `with` block, or when the handle goes. Its `vertices` and
// `triangles` are read-only NumPy arrays over the set's own arrays, never copies; each array
// holds a reference of its own through its base object, so it stays valid after the mesh body is
// deleted, rolled back or pruned, and after the TriangleSet is released. Nothing in the module
// refills a set, so the arrays never change under a view.
#pragma once

#include <pybind11/pybind11.h>

#include "entities.h"

// Adds the TriangleSet class and MeshBody's add_triangle_set, __getitem__, triangle_sets and
// _api_arrays.
void bind_triangle_sets(pybind11::module_& module, mesh_body_class& body);
