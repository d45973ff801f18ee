// A sixth way in, beside the five API functions: a new triangle set whose arrays the caller writes
// itself (on threads of its own, say) instead of having copies made of arrays it already holds.
// The mesh-file library fills the sets it reads this way, so that the arrays are written once, on
// the file threads. Runs inside the kernel's API bracket and returns an outcome as the API
// functions of ZEMITaviMeshApi.h do; the library itself still starts no thread.
#pragma once

#include "ZEMOTaviMeshExport.h"
#include "tavi_api.h"
#include "tavi_entity.h"

// api_xtavi_mesh_add_triangle_set for a caller that writes the new set's arrays itself, rather
// than have copies made of arrays of its own: VOR_MESH::fillTriangles hands them to `fill`.
// Refused as api_xtavi_mesh_add_triangle_set refuses, and for a null `fill`.
ZEMO_TAVI_MESH_API outcome api_xtavi_mesh_add_filled_triangle_set(
    ENTITY* entity, int vertex_count, int triangle_count,
    void (*fill)(void* context, double* coordinates, int* indices), void* context);
