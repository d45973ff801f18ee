// Mesh bodies and their triangle sets as counts and arrays: is this entity a mesh body, what sets
// does it hold, and how large may a set be. Code that reads the model (the mesh-file library, the
// tool, the Python module, the benchmarks) asks here rather than over the API functions itself.
// Everything is inline over the API functions of ZEMITaviMeshApi.h, so it adds nothing to the
// library's exports and each call behaves, on failure too, as the API function it makes.
//
// Ownership: nothing is copied and nothing handed over; the model keeps every set. Errors: the
// outcomes of the API functions, unchanged; std::bad_alloc when the list of views cannot grow.
// Threads: as the model, which is not thread-safe; callers serialise calls that touch it.
#pragma once

#include <vector>

#include "ZEMITaviMeshApi.h"
#include "ZEMOTaviMeshBody.h"
#include "ZEMOTaviMeshSetLimit.h"
#include "tavi_api.h"
#include "tavi_entity.h"

// One triangle set as the model hands it out: its counts and its own arrays, not copies. The
// arrays stay the set's and are valid until the set is refilled or deleted (the body deleted, or
// rolled back to before the set). Both are null when either count is 0.
struct ZEMOTaviMeshSetView {
    int vertex_count = 0;
    const double* coordinates = nullptr;
    int triangle_count = 0;
    const int* indices = nullptr;
};

// What zemo_get_triangle_sets found.
struct ZEMOTaviMeshSets {
    // The sets fetched, in the body's order; on failure those before the one that failed.
    std::vector<ZEMOTaviMeshSetView> sets;
    // Success, or the outcome of the API call that failed.
    outcome result;
    // The position whose fetch failed; -1 when the sets could not be counted or nothing failed.
    int failed_position = -1;
};

// True when `entity` is a mesh body (its own type is MESHBODY); false for a null entity, any other
// entity, and when the query itself fails.
inline bool zemo_is_mesh_body(ENTITY* entity) {
    int answer = 0;
    return entity != nullptr && api_xtavi_mesh_is_mesh_entity(entity, answer).ok() && answer == 1;
}

// The triangle set at `position` of the mesh body `body`, as api_xtavi_mesh_get_triangle_set hands
// it out and refuses it (an entity that is not a mesh body, a position at which it holds no set:
// then `set` is left as it was).
inline outcome zemo_get_triangle_set(ENTITY* body, int position, ZEMOTaviMeshSetView& set) {
    int vertex_count = 0;
    int triangle_count = 0;
    double* coordinates = nullptr;
    int* indices = nullptr;
    const outcome fetched = api_xtavi_mesh_get_triangle_set(body, position, vertex_count,
                                                            coordinates, triangle_count, indices);
    if (fetched.ok()) {
        set = {vertex_count, coordinates, triangle_count, indices};
    }
    return fetched;
}

// The triangle set object at `position` of the mesh body `body`, refused as
// zemo_get_triangle_set refuses (then `set` is left as it was). The reference stays the body's: a
// caller that keeps the set past a change of the body takes a reference of its own (VOR_MESH::add).
inline outcome zemo_get_triangle_set_object(ENTITY* body, int position, VOR_MESH*& set) {
    ZEMOTaviMeshSetView view;
    const outcome fetched = zemo_get_triangle_set(body, position, view);
    if (fetched.ok()) {
        // The API has just accepted `body` as a mesh body holding a set at `position`.
        set = static_cast<MESHBODY*>(body)->get_mesh(position);
    }
    return fetched;
}

// Every triangle set of the mesh body `body`, in order. Refused, as the API functions refuse, for
// an entity that is not a mesh body. The views live as ZEMOTaviMeshSetView says.
inline ZEMOTaviMeshSets zemo_get_triangle_sets(ENTITY* body) {
    ZEMOTaviMeshSets found;
    int count = 0;
    found.result = api_xtavi_mesh_get_number_triangle_sets(body, count);
    for (int position = 0; found.result.ok() && position < count; ++position) {
        ZEMOTaviMeshSetView set;
        found.result = zemo_get_triangle_set(body, position, set);
        if (found.result.ok()) {
            found.sets.push_back(set);
        } else {
            found.failed_position = position;
        }
    }
    return found;
}
