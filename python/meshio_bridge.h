// Conversion between mesh bodies and meshio.Mesh, for the triangle cells.
//
// to_meshio: the points are the sets' vertices one after the other (a copy), and each set with
// arrays gives one "triangle" cell block, its indices moved by the number of points before it. A
// set without arrays (V or T is 0) gives nothing.
//
// from_meshio: one triangle set holding every point and the triangles of every "triangle" block in
// order. Points must be (N, 3); other cell types are refused (ValueError) unless
// skip_other_cells is true, and points without any triangle are refused, since a set keeps
// coordinates only beside triangles.
#pragma once

#include "entities.h"

// Adds MeshBody.to_meshio and MeshBody.from_meshio.
void bind_meshio(mesh_body_class& body);
