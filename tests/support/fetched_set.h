// One triangle set as api_xtavi_mesh_get_triangle_set hands it out, and the fetch that fills it.
#pragma once

#include "ZEMOTaviMeshDS.h"

// Until a fetch fills it, every field holds a value that no fetch gives: a refused fetch shows
// that it wrote nothing.
struct fetched_set {
    int vertex_count = -11;
    double* coordinates = reinterpret_cast<double*>(&untouched_slot);
    int triangle_count = -22;
    int* indices = &untouched_slot;

    static inline int untouched_slot = 0;
};

inline outcome fetch_set(ENTITY* entity, int position, fetched_set& fetched) {
    return api_xtavi_mesh_get_triangle_set(entity, position, fetched.vertex_count,
                                           fetched.coordinates, fetched.triangle_count,
                                           fetched.indices);
}
