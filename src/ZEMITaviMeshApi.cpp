// The mesh API functions. Each is its body alone inside the kernel's API bracket, which turns a
// kernel error raised in the body into the returned outcome and rolls back what the call changed.
#include "ZEMITaviMeshApi.h"
#include "ZEMITaviMeshFillApi.h"

#include "ZEMOTaviMesh.h"
#include "ZEMOTaviMeshBody.h"
#include "ZEMOTaviMeshLimits.h"
#include "ZEMOTaviMeshLoad.h"
#include "ZEMOTaviMeshOwned.h"
#include "scope_exit.h"
#include "tavi_errors.h"

namespace {

int file_slot = 0;

struct ZEMITaviMeshApi_unit;
memory_manager_user<ZEMITaviMeshApi_unit> memory_manager ZEMO_LOAD_STEP(ZEMO_LOAD_API_MEMORY);

outcome argument_error() {
    return outcome(vortavids_api_errmod.message_code(TAVI_API_ARGUMENT_ERROR));
}

// The API accepts only entities whose own type is MESHBODY; types derived from it answer
// identity(0) with their own code and are refused.
MESHBODY* as_mesh_body(ENTITY* entity) {
    if (entity == nullptr || entity->identity(0) != MESHBODY_TYPE) {
        return nullptr;
    }
    return static_cast<MESHBODY*>(entity);
}

// Appends to the mesh body `entity` a new triangle set that `fill` gives its contents, unless
// `problem` (what is wrong with the arguments) is not empty.
template <typename Fill>
outcome add_new_set(ENTITY* entity, const std::string& problem, const Fill& fill) {
    return api_bracket([&](outcome& result) {
        MESHBODY* body = as_mesh_body(entity);
        if (body == nullptr || !problem.empty()) {
            result = argument_error();
            return;
        }
        // A kernel error while the set is filled or added gives the maker's reference back.
        owned_set_reference set(new (TAVI_MEM_PERMANENT, "ZEMITaviMeshApi", __LINE__, &file_slot)
                                    VOR_MESH());
        fill(*set);
        body->add_mesh(set.get());
        set.release();
    });
}

}  // namespace

outcome api_xtavi_mesh_create_entity(ENTITY*& new_entity) {
    ENTITY* const callers_value = new_entity;
    // A call that fails after its body, or that an exception leaves, has rolled back, and so
    // deleted, the mesh body it made: the caller must not be handed it.
    zemo::scope_exit give_back([&] { new_entity = callers_value; });
    const outcome result = api_bracket([&](outcome&) {
        MESHBODY* body =
            new (TAVI_MEM_PERMANENT, "ZEMITaviMeshApi", __LINE__, &file_slot) MESHBODY();
        new_entity = body;
    });
    if (result.ok()) {
        give_back.release();
    }
    return result;
}

outcome api_xtavi_mesh_add_triangle_set(ENTITY* entity, int vertex_count, double* coordinates,
                                        int triangle_count, int* indices) {
    return add_new_set(
        entity, zemo_triangle_argument_problem(vertex_count, coordinates, triangle_count, indices),
        [&](VOR_MESH& set) {
            set.setTriangles(vertex_count, coordinates, triangle_count, indices);
        });
}

outcome api_xtavi_mesh_add_filled_triangle_set(ENTITY* entity, int vertex_count, int triangle_count,
                                               void (*fill)(void* context, double* coordinates,
                                                            int* indices),
                                               void* context) {
    return add_new_set(
        entity, zemo_filled_triangles_problem(vertex_count, triangle_count, fill),
        [&](VOR_MESH& set) { set.fillTriangles(vertex_count, triangle_count, fill, context); });
}

outcome api_xtavi_mesh_get_number_triangle_sets(ENTITY* entity, int& count) {
    return api_bracket([&](outcome& result) {
        MESHBODY* body = as_mesh_body(entity);
        if (body == nullptr) {
            result = argument_error();
            return;
        }
        count = body->mesh_count();
    });
}

outcome api_xtavi_mesh_get_triangle_set(ENTITY* entity, int position, int& vertex_count,
                                        double*& coordinates, int& triangle_count, int*& indices) {
    return api_bracket([&](outcome& result) {
        MESHBODY* body = as_mesh_body(entity);
        VOR_MESH* set = body == nullptr ? nullptr : body->get_mesh(position);
        if (set == nullptr) {
            result = argument_error();
            return;
        }
        vertex_count = set->vertexCount;
        coordinates = set->vertexCoords;
        triangle_count = set->triangleCount;
        indices = set->triangleIndices;
    });
}

outcome api_xtavi_mesh_is_mesh_entity(ENTITY* entity, int& answer) {
    answer = 0;
    return api_bracket([&](outcome& result) {
        if (entity == nullptr) {
            result = argument_error();
            return;
        }
        answer = entity->identity(0) == MESHBODY_TYPE ? 1 : 0;
    });
}
