// The inline set queries: which entities are mesh bodies, and a body's triangle sets handed out as
// the body's own arrays and objects, with the API functions' refusals and failures passed on.
#include <string>
#include <vector>

#include "ZEMOTaviMeshDS.h"
#include "tavi_fixture.h"
#include "test_node.h"

namespace {

// The address of this slot is passed to the kernel's placement new along with the file name and
// line.
int test_file_slot = 0;

// Values such as 0.1 and 1.0 / 3.0 have no exact binary form, so a detour through float or short
// decimal text would change them.
double first_coordinates[9] = {0.1, -2.35, 7.125e-3, 1.0 / 3.0, 4.2, -0.7, 9.81, 2.7, -1e-7};
int first_indices[3] = {0, 1, 2};
double second_coordinates[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12.5};
int second_indices[6] = {0, 1, 2, 0, 2, 3};

// A failed creation is recorded but does not stop the test, so the returned pointer can still be
// null.
ENTITY* new_body() {
    ENTITY* body = nullptr;
    EXPECT_TRUE(api_xtavi_mesh_create_entity(body).ok());
    return body;
}

// A body of three sets: a triangle, an empty set of four vertices, and a square.
ENTITY* three_set_body() {
    // The middle set is given null arrays, which is allowed with no triangles even though it
    // counts four vertices.
    ENTITY* body = new_body();
    EXPECT_TRUE(api_xtavi_mesh_add_triangle_set(body, 3, first_coordinates, 1, first_indices).ok());
    EXPECT_TRUE(api_xtavi_mesh_add_triangle_set(body, 4, nullptr, 0, nullptr).ok());
    EXPECT_TRUE(
        api_xtavi_mesh_add_triangle_set(body, 4, second_coordinates, 2, second_indices).ok());
    return body;
}

using MeshSets = TaviFixture;

TEST_F(MeshSets, OnlyMeshBodiesAreMeshBodies) {
    ENTITY* plain =
        new (TAVI_MEM_PERMANENT, "ZEMOTaviMeshSets_test", __LINE__, &test_file_slot) ENTITY();
    EXPECT_TRUE(zemo_is_mesh_body(new_body()));
    EXPECT_FALSE(zemo_is_mesh_body(plain));
    EXPECT_FALSE(zemo_is_mesh_body(TestNode::make()));
    EXPECT_FALSE(zemo_is_mesh_body(nullptr));
}

TEST_F(MeshSets, EverySetInOrderAsTheBodysOwnArrays) {
    ENTITY* body = three_set_body();
    const ZEMOTaviMeshSets found = zemo_get_triangle_sets(body);
    ASSERT_TRUE(found.result.ok());
    // -1 means that no particular set failed; a successful call gives it too, so check result
    // first.
    EXPECT_EQ(found.failed_position, -1);
    ASSERT_EQ(found.sets.size(), 3u);
    MESHBODY* mesh_body = static_cast<MESHBODY*>(body);
    for (int position = 0; position < 3; ++position) {
        SCOPED_TRACE(position);
        VOR_MESH* set = mesh_body->get_mesh(position);
        const ZEMOTaviMeshSetView& view = found.sets[position];
        EXPECT_EQ(view.vertex_count, set->getVertexCount());
        EXPECT_EQ(view.triangle_count, set->getTriangleCount());
        // Pointers are compared, not contents: the view borrows the body's arrays and is of use
        // only while the body holds the set.
        EXPECT_EQ(view.coordinates, set->getVertices());
        EXPECT_EQ(view.indices, set->getTriangles());
    }
    EXPECT_EQ(found.sets[0].coordinates[3], 1.0 / 3.0);
    EXPECT_EQ(found.sets[1].coordinates, nullptr);
    EXPECT_EQ(found.sets[2].indices[5], 3);
}

TEST_F(MeshSets, RefusalsAndFailuresArePassedOnWithWhereTheyHappened) {
    const err_mess_type refused = vortavids_api_errmod.message_code(TAVI_API_ARGUMENT_ERROR);
    for (ENTITY* not_a_body :
         {static_cast<ENTITY*>(nullptr), static_cast<ENTITY*>(TestNode::make())}) {
        const ZEMOTaviMeshSets found = zemo_get_triangle_sets(not_a_body);
        EXPECT_EQ(found.result.error_number(), refused);
        // The entity was refused as a whole, so there is no position to report.
        EXPECT_EQ(found.failed_position, -1);
        EXPECT_TRUE(found.sets.empty());
    }

    ENTITY* body = three_set_body();
    // Filled with values that match no set of the body, so a partial write by the refused call
    // would show. Position 3 is one past the last set.
    ZEMOTaviMeshSetView untouched{7, first_coordinates, 9, first_indices};
    EXPECT_EQ(zemo_get_triangle_set(body, 3, untouched).error_number(), refused);
    EXPECT_EQ(untouched.vertex_count, 7);
    EXPECT_EQ(untouched.coordinates, first_coordinates);

    // Makes a kernel call fail during an otherwise valid query. The injected error number must
    // come through unchanged, with no sets delivered.
    tavi_test::fail_call("TAVIExceptionCheck");
    const ZEMOTaviMeshSets failed = zemo_get_triangle_sets(body);
    EXPECT_EQ(failed.result.error_number(),
              vortavids_kernel_errmod.message_code(TAVI_INJECTED_FAULT));
    EXPECT_EQ(failed.failed_position, -1);
    EXPECT_TRUE(failed.sets.empty());
}

TEST_F(MeshSets, SetObjectsAreTheBodysOwnWithoutANewReference) {
    ENTITY* body = three_set_body();
    VOR_MESH* set = nullptr;
    ASSERT_TRUE(zemo_get_triangle_set_object(body, 2, set).ok());
    EXPECT_EQ(set, static_cast<MESHBODY*>(body)->get_mesh(2));
    // The one reference is the body's own. A caller who wants to keep the set longer than the body
    // must add a reference.
    EXPECT_EQ(set->ref_count(), 1);

    // A refused call must leave the output pointer alone, both for a bad position and for an
    // entity that is no mesh body.
    VOR_MESH* kept = set;
    EXPECT_FALSE(zemo_get_triangle_set_object(body, -1, set).ok());
    EXPECT_FALSE(zemo_get_triangle_set_object(TestNode::make(), 0, set).ok());
    EXPECT_EQ(set, kept);
}

}  // namespace
