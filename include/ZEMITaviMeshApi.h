// The mesh API functions. Each runs inside the kernel's API bracket and returns an outcome: error
// number 0 on success; the kernel's argument error (message 0 of vortavids_api_errmod) for a
// refusal; otherwise the number of the kernel error that was caught. A failed call leaves the model
// as it was (what it changed is rolled back); an out-argument written before the error keeps what
// was written, except that api_xtavi_mesh_create_entity puts back the caller's value, since the
// roll-back deleted the mesh body it made.
#pragma once

#include "ZEMOTaviMeshExport.h"
#include "tavi_api.h"
#include "tavi_entity.h"

// Makes a new, empty mesh body; `new_entity` receives it. The kernel owns it.
ZEMO_TAVI_MESH_API outcome api_xtavi_mesh_create_entity(ENTITY*& new_entity);

// Appends to the mesh body `entity` a new triangle set holding copies of the caller's arrays:
// 3 * vertex_count coordinates and 3 * triangle_count indices, read only when both counts are
// non-zero (either array may then be null). Refused for an entity that is not a mesh body, a
// negative count, a count whose triple does not fit in an int, or a null array when both counts
// are non-zero.
ZEMO_TAVI_MESH_API outcome api_xtavi_mesh_add_triangle_set(ENTITY* entity, int vertex_count,
                                                           double* coordinates, int triangle_count,
                                                           int* indices);

// `count` receives the number of triangle sets of the mesh body `entity`.
ZEMO_TAVI_MESH_API outcome api_xtavi_mesh_get_number_triangle_sets(ENTITY* entity, int& count);

// Hands out the triangle set at `position` of the mesh body: its counts and its own arrays (not
// copies; valid until the set is refilled or deleted). Refused, writing nothing, for an entity
// that is not a mesh body or a position at which it holds no set.
ZEMO_TAVI_MESH_API outcome api_xtavi_mesh_get_triangle_set(ENTITY* entity, int position,
                                                           int& vertex_count, double*& coordinates,
                                                           int& triangle_count, int*& indices);

// `answer` receives 1 when `entity`'s own type is MESHBODY, else 0. Refused for a null entity.
ZEMO_TAVI_MESH_API outcome api_xtavi_mesh_is_mesh_entity(ENTITY* entity, int& answer);
